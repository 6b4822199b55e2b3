/*
 * Checks how a folder of .prj files becomes a catalogue of named systems, each with its text and
 * code. The tests build a temporary folder, load it with KnownSystems::Load and compare the
 * resulting entries. Names come from the file names without their extension, texts from the file
 * contents, and codes from a separate tab-separated file in the same folder.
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
    // The folder is never created here, so Load has to report its absence as an empty catalogue,
    // not as an exception.
    EXPECT_TRUE(KnownSystems::Load(dir.At("polska_uklady")).Empty());
}

TEST(KnownSystems, ReadsEveryPrjFileInNameOrderSkippingOthers) {
    const TempDir dir("known-systems");
    const std::filesystem::path folder = dir.At("polska_uklady");
    std::filesystem::create_directory(folder);
    dir.Write("polska_uklady/uklad_2000_strefa_6.prj", "PROJCS[\"2000 / 6\"]");
    // Text kept byte for byte: line breaks and Windows-1250 bytes included.
    dir.Write("polska_uklady/Uklad_1992.PRJ", "PROJCS[\"1992\"]\r\n\xB9");
    // An empty file still counts as a system, with an empty text.
    dir.Write("polska_uklady/ABC.prj", "");
    // The next four entries must be left out: a name starting with a dot, another extension, a
    // name that is just "prj" without a dot, and a directory whose name ends in .prj.
    dir.Write("polska_uklady/.ukryty.prj", "hidden");
    dir.Write("polska_uklady/opis.txt", "not a system");
    dir.Write("polska_uklady/prj", "no extension");
    std::filesystem::create_directory(folder / "katalog.prj");

    const KnownSystems catalogue = KnownSystems::Load(folder);

    // Asserted, not expected, because the indexing below needs three entries.
    ASSERT_EQ(catalogue.Systems().size(), 3u);
    EXPECT_EQ(catalogue.Systems()[0].Name, "ABC");
    EXPECT_EQ(catalogue.Systems()[0].Text, "");
    EXPECT_EQ(catalogue.Systems()[1].Name, "Uklad_1992");
    EXPECT_EQ(catalogue.Systems()[1].Text, "PROJCS[\"1992\"]\r\n\xB9");
    EXPECT_EQ(catalogue.Systems()[2].Name, "uklad_2000_strefa_6");
    EXPECT_EQ(catalogue.Systems()[2].Text, "PROJCS[\"2000 / 6\"]");
}

// kody_epsg.txt gives each named system its code; lines it cannot use give none.
TEST(KnownSystems, CodesComeFromTheCodesFile) {
    const TempDir dir("known-systems");
    const std::filesystem::path folder = dir.At("polska_uklady");
    std::filesystem::create_directory(folder);
    dir.Write("polska_uklady/PUWG 1992.prj", "PROJCS[\"1992\"]");
    dir.Write("polska_uklady/PUWG 1992 (MIF).prj", "CoordSys Earth");
    dir.Write("polska_uklady/Układ 1942 strefa 3.prj", "PROJCS[\"1942\"]");
    dir.Write("polska_uklady/Lokalny.prj", "PROJCS[\"L\"]");
    dir.Write("polska_uklady/Inny.prj", "PROJCS[\"I\"]");
    // Line ends are mixed on purpose, and one code serves two names. Unusable lines are the
    // comment, the codes "x12" and "-5", a name with no .prj file, a space in place of the tab,
    // and "Lokalny " whose trailing space stops it matching.
    dir.Write("polska_uklady/kody_epsg.txt",
              "# comment\t1\r\n2180\tPUWG 1992\r\n2180\tPUWG 1992 (MIF)\n\n28403\tUkład 1942 "
              "strefa 3\nx12\tLokalny\n-5\tInny\n2177\tNie ma takiego\n2176 PUWG 1992\n2180\t"
              "Lokalny ");

    const KnownSystems catalogue = KnownSystems::Load(folder);

    std::vector<std::pair<std::string, int>> codes;
    for (const auto& system : catalogue.Systems())
        codes.emplace_back(system.Name, system.Epsg);
    // In listing order: names ignoring case, " (" before ".prj".
    const std::vector<std::pair<std::string, int>> expected = {{"Inny", 0},
                                                               {"Lokalny", 0},
                                                               {"PUWG 1992 (MIF)", 2180},
                                                               {"PUWG 1992", 2180},
                                                               {"Układ 1942 strefa 3", 28403}};
    // Zero stands for no code, as for Inny and Lokalny.
    EXPECT_EQ(codes, expected);

    // The codes file is optional: without it the same five systems load, all with code 0.
    std::filesystem::remove(folder / "kody_epsg.txt");
    const KnownSystems withoutCodes = KnownSystems::Load(folder);
    ASSERT_EQ(withoutCodes.Systems().size(), 5u);
    for (const auto& system : withoutCodes.Systems())
        EXPECT_EQ(system.Epsg, 0) << system.Name;
}

}  // namespace
