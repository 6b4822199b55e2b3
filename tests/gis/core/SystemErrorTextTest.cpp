/*
 * Checks the Polish wording of system errors, given as errno values or as a std::error_code, and
 * the sentence FailureText builds from a GisException that carries one.
 */
#include "gis/core/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "gis/core/GisException.h"

namespace gis {
namespace {

TEST(SystemErrorTextTest, CommonCausesReadInPolishAndOthersKeepTheSystemsText) {
    struct Case {
        int value;
        const char* text;
    };
    // Some causes share a wording, such as EACCES with EPERM and ENOSPC with EFBIG. EMFILE stands
    // for the values without a Polish text: the system's own message appears in brackets.
    const Case cases[] = {
        {ENOENT, "nie ma takiego pliku ani katalogu"},
        {EACCES, "brak uprawnień"},
        {EPERM, "brak uprawnień"},
        {ENOTDIR, "to nie jest katalog"},
        {EEXIST, "istnieje już plik o tej nazwie"},
        {ENOSPC, "brak miejsca na dysku"},
        {EFBIG, "brak miejsca na dysku"},
        {EROFS, "system plików tylko do odczytu"},
        {EISDIR, "to jest katalog, nie plik"},
        {ESPIPE, "to nie jest zwykły plik"},
        {EMFILE, "błąd systemu (Too many open files)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemErrorText(c.value), c.text) << c.value;
    }
}

TEST(SystemErrorTextTest, AFileThatCannotBeOpenedIsNamedWithTheReasonWhenThereIsOne) {
    EXPECT_EQ(FailureText(GisException(GisError::FileMapping, "/a/b.dbf", ESPIPE)),
              "nie można otworzyć pliku „/a/b.dbf”: to nie jest zwykły plik");
    EXPECT_EQ(FailureText(GisException(GisError::FileMapping, "/a/b.dbf", EACCES)),
              "nie można otworzyć pliku „/a/b.dbf”: brak uprawnień");
    // With error 0 there is no reason to give, so the sentence ends after the file name, without
    // the colon.
    EXPECT_EQ(FailureText(GisException(GisError::FileMapping, "/a/b.dbf", 0)),
              "nie można otworzyć pliku „/a/b.dbf”");
}

TEST(SystemErrorTextTest, ErrorsOfTheFileSystemLibraryAreRecognised) {
    std::error_code error;
    // create_directory makes only the last directory of a path, so the absent parent makes it fail
    // with ENOENT. The overload taking an error_code reports this without throwing.
    std::filesystem::create_directory("/nonexistent-trasolit-dir/sub", error);
    ASSERT_TRUE(error);
    EXPECT_EQ(SystemErrorText(error), "nie ma takiego pliku ani katalogu");
}

}  // namespace
}  // namespace gis
