#include "gis/core/FileNames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed after the test.
class FileNamesTest : public testing::Test {
protected:
    // The temporary stream is closed at the end of its statement, so the file is on disk before
    // the path is returned. Its content is its own name. A name that differs only in case reuses
    // the same file where the file system ignores case.
    fs::path Touch(const std::string& name) const {
        const fs::path p = dir_ / name;
        std::ofstream(p) << name;
        return p;
    }

    // Keeps the order of ListDirectorySorted and drops the directory part, so the result can be
    // compared with plain names.
    std::vector<std::string> ListedNames() const {
        std::vector<std::string> names;
        for (const fs::path& p : ListDirectorySorted(dir_))
            names.push_back(p.filename().string());
        return names;
    }

    const test_support::TempDir tmp_{"trasolit-filenames"};
    // Must stay below tmp_, since members are initialised in declaration order and this one reads
    // tmp_.Path().
    const fs::path dir_ = tmp_.Path();
};

TEST_F(FileNamesTest, CompanionFilesResolveIgnoringCase) {
    // No two of these names are equal when case is ignored, so each lookup below has at most one
    // possible match.
    for (const char* name : {"ROADS.SHP", "roads.shx", "Roads.Dbf", "Łąka.TAB", "rivers.shp"}) {
        Touch(name);
    }
    fs::create_directory(dir_ / "Mapy");

    // When nothing matches, the path comes back as asked, so resolved then repeats asked and
    // isFile is false.
    struct Case {
        const char* asked;
        const char* resolved;
        bool isFile;
    };
    const Case cases[] = {
        {"roads.shp", "ROADS.SHP", true},
        {"ROADS.SHP", "ROADS.SHP", true},
        {"ROADS.SHX", "roads.shx", true},
        {"roads.dbf", "Roads.Dbf", true},
        {"ROADS.DBF", "Roads.Dbf", true},
        {"ŁĄKA.tab", "Łąka.TAB", true},  // non-ASCII letters fold too
        {"łąka.tab", "Łąka.TAB", true},
        {"LAKA.TAB", "LAKA.TAB", false},  // but accents are not dropped
        {"Rivers.SHP", "rivers.shp", true},
        {"MAPY", "Mapy", false},  // a directory resolves, but is no file
        {"roads.prj", "roads.prj", false},
        {"roads.sh", "roads.sh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(ResolveFileName(dir_ / c.asked), dir_ / c.resolved);
        EXPECT_EQ(FileExistsIgnoreCase(dir_ / c.asked), c.isFile);
    }
}

TEST_F(FileNamesTest, ExactNameWinsThenTheFirstInNameOrder) {
    for (const char* name : {"roads.shp", "Roads.shp", "ROADS.SHP"})
        Touch(name);
    // Where case is ignored, the three calls write one file and the listing has fewer than three
    // names, which leaves nothing to choose between.
    if (ListedNames().size() != 3)
        GTEST_SKIP() << "the temporary directory ignores case";

    for (const char* exact : {"roads.shp", "Roads.shp", "ROADS.SHP"}) {
        EXPECT_EQ(ResolveFileName(dir_ / exact), dir_ / exact);
    }
    // No exact match: of the three equal names, "ROADS.SHP" comes first in byte order.
    EXPECT_EQ(ResolveFileName(dir_ / "rOADS.shp"), dir_ / "ROADS.SHP");
    EXPECT_TRUE(FileExistsIgnoreCase(dir_ / "rOADS.shp"));
}

TEST_F(FileNamesTest, ARegularFileWinsOverAPipeOrADirectorySpelledAlike) {
    // In name order the pipe and the directory come first; the companion is the file.
    ASSERT_EQ(::mkfifo((dir_ / "ROADS.DBF").c_str(), 0600), 0);
    fs::create_directory(dir_ / "ROADS.Dbf");
    Touch("roads.Dbf");
    if (ListedNames().size() != 3)
        GTEST_SKIP() << "the temporary directory ignores case";
    ASSERT_EQ(::mkfifo((dir_ / "RZEKI.DBF").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "roads.Dbf", dir_ / "Rzeki.dbf");
    ASSERT_EQ(::mkfifo((dir_ / "LASY.DBF").c_str(), 0600), 0);
    struct Case {
        const char* asked;
        const char* resolved;
        bool isFile;
    };
    const Case cases[] = {
        {"roads.dbf", "roads.Dbf", true},
        {"rzeki.DBF", "Rzeki.dbf", true},   // a link to a regular file is one
        {"lasy.dbf", "LASY.DBF", false},    // the pipe alone: named, but no companion
        {"ROADS.DBF", "ROADS.DBF", false},  // the exact name still comes first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(ResolveFileName(dir_ / c.asked), dir_ / c.resolved);
        EXPECT_EQ(FileExistsIgnoreCase(dir_ / c.asked), c.isFile);
    }
}

TEST_F(FileNamesTest, PathsOutsideAReadableDirectoryComeBackUnchanged) {
    // This file serves twice: as the non-directory in the middle of a path, and as the match that
    // "roads.shp" would find if the trailing separator of the third path were ignored.
    Touch("ROADS.SHP");
    const fs::path cases[] = {
        dir_ / "missing" / "roads.shp",    // the directory does not exist
        dir_ / "ROADS.SHP" / "roads.shp",  // a file where a directory should be
        dir_ / "roads.shp" / "",           // no file name
    };
    for (const fs::path& p : cases) {
        EXPECT_EQ(ResolveFileName(p), p) << p;
        EXPECT_FALSE(FileExistsIgnoreCase(p)) << p;
    }
    // A listing that can't be made is empty and throws nothing, so the result alone does not tell
    // it from an empty directory.
    EXPECT_TRUE(ListDirectorySorted(dir_ / "missing").empty());
    EXPECT_TRUE(ListDirectorySorted(dir_ / "ROADS.SHP").empty());
}

TEST_F(FileNamesTest, RelativePathResolvesAgainstTheWorkingDirectory) {
    Touch("ROADS.SHP");
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before the fixture removes the directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const fs::path resolved = ResolveFileName("roads.shp");
    const bool exists = FileExistsIgnoreCase("roads.shp");
    fs::current_path(before);
    // The result stays relative and gains no "./", which would count as an extra element when
    // paths are compared.
    EXPECT_EQ(resolved, fs::path("ROADS.SHP"));
    EXPECT_TRUE(exists);
}

// Upper-cased names compared by code point: '_' (0x5F) follows the capital letters, "ß" has no
// single upper-case letter and stays where U+00DF is, and every letter beyond ASCII follows 'Z'.
const std::vector<std::string> kWindowsOrder = {
    "10", "9", "aab", "ABC", "a_b", "B", "b", "Z", "zz", "~x", "Ä", "é", "ß", "ł", "Łąka",
};

TEST(FileNameLessTest, UpperCasedCodePointOrder) {
    std::vector<std::string> names(kWindowsOrder.rbegin(), kWindowsOrder.rend());
    // Reversing and then rotating by four starts the input at "Ä", so it is neither sorted nor
    // simply backwards.
    std::rotate(names.begin(), names.begin() + 4, names.end());
    std::sort(names.begin(), names.end(), FileNameLess);
    EXPECT_EQ(names, kWindowsOrder);

    // Sorting compares only some of the pairs, so each pair is checked here too: no name precedes
    // itself or an earlier one.
    for (size_t i = 0; i < kWindowsOrder.size(); ++i) {
        EXPECT_FALSE(FileNameLess(kWindowsOrder[i], kWindowsOrder[i])) << kWindowsOrder[i];
        for (size_t j = i + 1; j < kWindowsOrder.size(); ++j) {
            EXPECT_FALSE(FileNameLess(kWindowsOrder[j], kWindowsOrder[i]))
                << kWindowsOrder[j] << " / " << kWindowsOrder[i];
        }
    }
}

TEST(FileNameLessTest, MalformedNamesOrderTotally) {
    // 0xC5 is the first byte of the two-byte "ł" (C5 82), so "a\xC5" breaks off inside a letter,
    // while 0xFE and 0xFF occur nowhere in UTF-8.
    const std::vector<std::string> names = {"a\xFF", "A\xFE", "a", "A", "a\xC5", "ł", "\xFF"};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            if (a == b) {
                EXPECT_FALSE(FileNameLess(a, b));
            } else {
                // Exactly one direction must hold for different names, even if they differ only in
                // case or in a malformed byte; a tie would leave their order to the sort.
                EXPECT_NE(FileNameLess(a, b), FileNameLess(b, a))
                    << testing::PrintToString(a) << " / " << testing::PrintToString(b);
            }
        }
    }
    EXPECT_TRUE(FileNameLess("ł", "\xFF"));  // any code point before a malformed byte
}

TEST_F(FileNamesTest, ListingIsSortedAsWindowsListsIt) {
    for (const std::string& name : kWindowsOrder)
        Touch(name);
    fs::create_directory(dir_ / "SUB");
    std::vector<std::string> expected = kWindowsOrder;
    // Directories are listed among the files, not ahead of them: "SUB" falls after "b", compared
    // as "B", and before "Z".
    expected.insert(std::find(expected.begin(), expected.end(), "Z"), "SUB");

    if (ListedNames().size() != expected.size()) {
        GTEST_SKIP() << "the temporary directory ignores case";
    }
    EXPECT_EQ(ListedNames(), expected);
    // The listing returns whole paths, each made of the directory that was passed in and the
    // entry's name.
    for (const fs::path& p : ListDirectorySorted(dir_))
        EXPECT_EQ(p.parent_path(), dir_);
}

}  // namespace
}  // namespace gis
