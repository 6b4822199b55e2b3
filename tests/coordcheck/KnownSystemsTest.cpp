/*
 * Checks how a folder of .prj files is loaded as a catalogue of known systems: which entries are
 * taken, how they are named and ordered, and that their text is kept unchanged. A missing folder
 * is no error and gives an empty catalogue.
 */
#include "coordcheck/KnownSystems.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"

namespace {

using test_support::TempDir;
using trasolit::KnownSystems;

TEST(KnownSystems, MissingFolderGivesEmptyCatalogue) {
    const TempDir dir("known-systems");
    EXPECT_TRUE(KnownSystems::Load(dir.At("polska_uklady")).Empty());
}

TEST(KnownSystems, ReadsEveryPrjFileInNameOrderSkippingOthers) {
    const TempDir dir("known-systems");
    const std::filesystem::path folder = dir.At("polska_uklady");
    std::filesystem::create_directory(folder);
    dir.Write("polska_uklady/uklad_2000_strefa_6.prj", "PROJCS[\"2000 / 6\"]");
    // Text kept byte for byte: line breaks and Windows-1250 bytes included.
    dir.Write("polska_uklady/Uklad_1992.PRJ", "PROJCS[\"1992\"]\r\n\xB9");
    dir.Write("polska_uklady/ABC.prj", "");
    dir.Write("polska_uklady/.ukryty.prj", "hidden");
    dir.Write("polska_uklady/opis.txt", "not a system");
    dir.Write("polska_uklady/prj", "no extension");
    std::filesystem::create_directory(folder / "katalog.prj");

    const KnownSystems catalogue = KnownSystems::Load(folder);

    // Three of seven entries remain. The hidden file, the .txt file, the file named just "prj" and
    // the directory with a .prj ending are skipped, while the empty ABC.prj counts with an empty
    // text and the capital .PRJ is accepted.
    ASSERT_EQ(catalogue.Systems().size(), 3u);
    EXPECT_EQ(catalogue.Systems()[0].Name, "ABC");
    EXPECT_EQ(catalogue.Systems()[0].Text, "");
    EXPECT_EQ(catalogue.Systems()[1].Name, "Uklad_1992");
    EXPECT_EQ(catalogue.Systems()[1].Text, "PROJCS[\"1992\"]\r\n\xB9");
    EXPECT_EQ(catalogue.Systems()[2].Name, "uklad_2000_strefa_6");
    EXPECT_EQ(catalogue.Systems()[2].Text, "PROJCS[\"2000 / 6\"]");
}

}  // namespace
