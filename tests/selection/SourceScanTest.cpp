/*
 * The tests lay out small trees in fresh temporary directories, run a SourceScan over them and
 * compare the name lists it then holds. Run comes first: it fills the layer and directory lists,
 * and a second Run on the same object replaces them. LayersOfDirectories answers from the last run
 * and also changes the directory list. MaxDirectoryLevel needs no scan, just a start level and a
 * path.
 */
#include "selection/SourceScan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "selection/TreeBuilder.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

using selection_test::MakeTree;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kShpMif = {"shp", "mif"};

TEST(SourceScanTest, OneLevelReadsOnlyTheSourceDirectory) {
    TempDir root;
    MakeTree(root.Path(), {"drogi.shp", "lasy.mif", "A/rzeki.shp", "A/B/wody.mif"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, 1);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy"));
    EXPECT_THAT(scan.UniqueDirectoryNames(), IsEmpty());
    EXPECT_THAT(scan.LevelDirectoryLists(), IsEmpty());

    // Depth counts the source directory as 1, so 2 adds rzeki from A, while wody in A/B is at
    // level 3 and needs the whole tree.
    scan.Run(root.Path(), kShpMif, 2);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy", "rzeki"));
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("drogi", "lasy", "rzeki", "wody"));
}

TEST(SourceScanTest, TheFirstFileMetGivesTheNameItsCase) {
    // The walk: the source directory's files (Shapefiles before MIF files), then each
    // subdirectory with its whole subtree, in name order.
    struct Case {
        std::initializer_list<std::string> files;
        const char* expected;
    };
    // In the last row a comes before A2 when case is ignored, and its whole subtree is walked
    // first, so dRogi at level 3 wins over Drogi at level 2.
    const Case cases[] = {
        {{"A/Drogi.shp", "B/drogi.MIF"}, "Drogi"},
        {{"A/drogi.MIF", "B/Drogi.shp"}, "drogi"},
        {{"DROGI.mif", "drogi.SHP"}, "drogi"},  // same directory: shp is looked for first
        {{"a/B/dRogi.shp", "A2/Drogi.shp"}, "dRogi"},
    };
    for (const Case& c : cases) {
        TempDir root;
        MakeTree(root.Path(), c.files);
        SourceScan scan;
        scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
        EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre(c.expected)) << *c.files.begin();
    }
}

TEST(SourceScanTest, DirectoryNamesStandUnderTheLevelWhereTheWalkMeetsThemFirst) {
    TempDir root;
    MakeTree(root.Path(), {"A/B/", "B/", "C/A/A/D/", "c/e/"});
    SourceScan scan;
    // The list at index i belongs to level i + 2: D in C/A/A/D is at level 5 and stands at index
    // 3, and level 4 keeps an empty list to hold its place.
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // A\B is met before the second subdirectory B; C\A\A repeats A at levels 3 and 4; c and C
    // are one name (case of the first met).
    EXPECT_THAT(
        scan.LevelDirectoryLists(),
        ElementsAre(ElementsAre("A", "C"), ElementsAre("B", "e"), IsEmpty(), ElementsAre("D")));
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "B", "C", "D", "e"));
    EXPECT_EQ(LevelHeading(0), "#Poziom 2:");
    EXPECT_EQ(LevelHeading(2), "#Poziom 4:");
}

TEST(SourceScanTest, WhatCountsAsALayerFile) {
    TempDir root;
    MakeTree(root.Path(), {"x.shp/", "roads.SHP", "plan.Mif", "mapa.dxf", ".ukryta.shp", "a.shx",
                           "shp", ".hidden/w.shp", "A/.git/z.shp", "Ł/ąka.shp"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // Hidden files count, hidden directories are neither listed nor entered.
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre(".ukryta", "ąka", "plan", "roads"));
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "Ł", "x.shp"));

    // The flags choose shp, mif and dxf in that order, so this run drops roads and picks up mapa.
    scan.Run(root.Path(), ScanExtensionsFor(false, true, true), kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("mapa", "plan"));
    scan.Run(root.Path(), ScanExtensionsFor(false, false, false), kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), IsEmpty());
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "Ł", "x.shp"));
}

TEST(SourceScanTest, NamesSortByPolishRulesIgnoringCase) {
    TempDir root;
    // Comparing bytes would put Zakola first, as capital ASCII letters come before small ones.
    MakeTree(root.Path(), {"żuławy.shp", "Łąka.shp", "lasy.shp", "Zakola.shp", "ala.mif"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, 1);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("ala", "lasy", "Łąka", "Zakola", "żuławy"));
}

TEST(SourceScanTest, LayersOfCheckedDirectoriesLeaveOutTheSourceDirectory) {
    TempDir root;
    MakeTree(root.Path(), {"tylko_zrodlo.shp", "A/a.shp", "A/B/ab.shp", "B/b.mif", "C/c.shp"});
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    // b matches both A/B and B whatever the case, and ab is found although A is not checked. The
    // directory list then holds the name as it was passed in.
    EXPECT_THAT(scan.LayersOfDirectories({"b"}), ElementsAre("ab", "b"));
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("b"));
    // These names are looked up in the whole scan, not in the list narrowed above. A/B is not
    // checked here, so checking A does not bring in ab.
    EXPECT_THAT(scan.LayersOfDirectories({"A", "C"}), ElementsAre("a", "c"));
    EXPECT_THAT(scan.LayersOfDirectories({}), IsEmpty());

    scan.Run(root.Path(), kShpMif, 2);  // A/B is below the scan depth
    EXPECT_THAT(scan.LayersOfDirectories({"A", "B"}), ElementsAre("a", "b"));
}

TEST(SourceScanTest, ALinkBackToAnAncestorIsNotEntered) {
    TempDir root;
    MakeTree(root.Path(), {"A/a.shp", "B/b.shp"});
    // wstecz leads back to the root, so following it would walk the same tree again; doB leads to
    // a sibling and counts as a directory at level 3.
    std::filesystem::create_directory_symlink(root.Path(), root.At("A/wstecz"));
    std::filesystem::create_directory_symlink(root.At("B"), root.At("A/doB"));
    SourceScan scan;
    scan.Run(root.Path(), kShpMif, kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueDirectoryNames(), ElementsAre("A", "B", "doB"));
    EXPECT_EQ(MaxDirectoryLevel(1, root.Path()), 3);
}

TEST(SourceScanTest, MaxDirectoryLevelIsTheDeepestDirectory) {
    TempDir root;
    EXPECT_EQ(MaxDirectoryLevel(1, root.Path()), 1);
    MakeTree(root.Path(), {"A/B/C/plik.shp", "D/", "E/F/G/H/"});
    EXPECT_EQ(MaxDirectoryLevel(1, root.Path()), 5);
    // The first argument is the level of the given directory itself: A at 3 puts A/B/C at 5. A
    // missing path gives the start level back.
    EXPECT_EQ(MaxDirectoryLevel(3, root.At("A")), 5);
    EXPECT_EQ(MaxDirectoryLevel(1, root.At("brak")), 1);
}

TEST(SourceScanTest, AnUnreadableDirectoryEndsTheScanWithEmptyLists) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    TempDir root;
    MakeTree(root.Path(), {"a.shp", "A/b.shp", "Z/c.shp"});
    std::filesystem::permissions(root.At("A"), std::filesystem::perms::none);
    SourceScan scan;
    // a.shp in the root can be read, yet its name must not remain: a failed scan leaves no partial
    // lists.
    EXPECT_THROW(scan.Run(root.Path(), kShpMif, kWholeTreeDepth), ScanError);
    EXPECT_THAT(scan.UniqueLayerNames(), IsEmpty());
    EXPECT_THAT(scan.UniqueDirectoryNames(), IsEmpty());
    // Without formats nothing needs reading there.
    EXPECT_NO_THROW(scan.Run(root.Path(), {}, kWholeTreeDepth));
    // The checks above are non-fatal, so this line is reached even when they fail; without these
    // permissions b.shp could not be deleted from A.
    std::filesystem::permissions(root.At("A"), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace trasolit
