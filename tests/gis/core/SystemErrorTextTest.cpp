/*
 * Checks the Polish texts for system error numbers, given either as a plain errno value or as a
 * std::error_code. Related causes share one text, and a number without its own text falls back to
 * the system's message in parentheses.
 */
#include "gis/core/SystemErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace gis {
namespace {

TEST(SystemErrorTextTest, CommonCausesReadInPolishAndOthersKeepTheSystemsText) {
    struct Case {
        int value;
        const char* text;
    };
    const Case cases[] = {
        {ENOENT, "nie ma takiego pliku ani katalogu"},
        {EACCES, "brak uprawnień"},
        {EPERM, "brak uprawnień"},
        {ENOTDIR, "to nie jest katalog"},
        {EEXIST, "istnieje już plik o tej nazwie"},
        {ENOSPC, "brak miejsca na dysku"},
        {EFBIG, "brak miejsca na dysku"},
        {EROFS, "system plików tylko do odczytu"},
        {EMFILE, "błąd systemu (Too many open files)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemErrorText(c.value), c.text) << c.value;
    }
}

TEST(SystemErrorTextTest, ErrorsOfTheFileSystemLibraryAreRecognised) {
    std::error_code error;
    // The parent directory does not exist, so the call fails with ENOENT and reports it through
    // the error code without throwing.
    std::filesystem::create_directory("/nonexistent-trasolit-dir/sub", error);
    ASSERT_TRUE(error);
    EXPECT_EQ(SystemErrorText(error), "nie ma takiego pliku ani katalogu");
}

}  // namespace
}  // namespace gis
