/*
 * Checks how CompileCatalogue turns a directory tree, a format list, a depth and the chosen
 * directory and layer names into a DirectoryFilter. The scan tests build a small tree in a TempDir
 * and read the filter's parallel lists. In Entries and Checks, position 0 of a layer's list is a
 * marker and occurrences start at 1, while Extensions starts with the first occurrence at 0.
 * FileList and StoreChecks flatten the occurrences layer by layer into one order.
 * ProposedOutputDirectory is checked apart on plain paths.
 */
#include "selection/DirectoryFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "selection/SourceScan.h"
#include "selection/TreeBuilder.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

using selection_test::MakeTree;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The order counts: where one directory holds a layer in both formats, the earlier entry wins.
const std::vector<std::string> kShpMif = {"shp", "mif"};

// The occurrences of one layer as "directory relative to the root + file name".
std::vector<std::string> Occurrences(const DirectoryFilter& f, const std::string& name,
                                     const std::filesystem::path& root) {
    std::vector<std::string> result;
    const int i = f.FindName(name);
    // A negative index means an unknown layer, which reads as a layer without occurrences.
    if (i < 0)
        return result;
    // Starts at 1 to pass over the "T" marker at position 0.
    for (size_t k = 1; k < f.Entries[static_cast<size_t>(i)].size(); ++k) {
        result.push_back(
            f.OccurrenceFile(i, static_cast<int>(k)).lexically_relative(root).generic_string());
    }
    return result;
}

TEST(DirectoryFilterTest, OccurrencesFollowTheWalkWithTheSourceDirectoryFirst) {
    TempDir root;
    MakeTree(root.Path(),
             {"B/drogi.shp", "drogi.shp", "A/Drogi.mif", "A/X/drogi.shp", "C/lasy.shp"});
    const DirectoryFilter f =
        CompileCatalogue(root.Path(), kShpMif, kWholeTreeDepth, {"A", "B", "X"}, {"DROGI"});
    // Stops the test if the layer is absent, since index 0 is read directly below. "DROGI" was
    // asked for, so layers are matched ignoring case while the catalogue keeps the spelling found
    // on disk.
    ASSERT_THAT(f.Names, ElementsAre("drogi"));
    // An occurrence's file takes the layer name as first met: opening it resolves the case.
    EXPECT_THAT(Occurrences(f, "drogi", root.Path()),
                ElementsAre("drogi.shp", "A/drogi.mif", "A/X/drogi.shp", "B/drogi.shp"));
    // The parallel lists and their markers.
    EXPECT_THAT(f.Entries[0], ElementsAre("T", root.Path().string(), root.At("A").string(),
                                          root.At("A/X").string(), root.At("B").string()));
    EXPECT_THAT(f.Checks[0], ElementsAre("T", "T", "T", "T", "T"));
    EXPECT_THAT(f.Extensions[0], ElementsAre(".shp", ".mif", ".shp", ".shp"));
    EXPECT_THAT(f.Paths, ElementsAre(root.Path().string()));
    // Checks[0] holds five "T", but the marker is not a file, which leaves 4.
    EXPECT_EQ(f.SelectedFileCount(), 4);
}

TEST(DirectoryFilterTest, OneOccurrencePerDirectoryTheFirstFormatWinning) {
    TempDir root;
    MakeTree(root.Path(), {"A/roads.mif", "A/roads.shp", "B/ROADS.MIF"});
    const DirectoryFilter both =
        CompileCatalogue(root.Path(), kShpMif, kWholeTreeDepth, {"A", "B"}, {"roads"});
    EXPECT_THAT(Occurrences(both, "roads", root.Path()), ElementsAre("A/roads.shp", "B/roads.MIF"));
    EXPECT_THAT(both.Names, ElementsAre("roads"));
    // With "shp" out of the format list, the .mif in A that lost above becomes the occurrence of
    // that directory.
    const DirectoryFilter mifOnly =
        CompileCatalogue(root.Path(), {"mif"}, kWholeTreeDepth, {"A", "B"}, {"roads"});
    EXPECT_THAT(Occurrences(mifOnly, "roads", root.Path()),
                ElementsAre("A/roads.mif", "B/roads.MIF"));
}

TEST(DirectoryFilterTest, DirectoryNamesSelectEveryDirectoryOfThatNameAtEveryLevel) {
    TempDir root;
    MakeTree(root.Path(), {"w.shp", "A/w.shp", "A/B/w.shp", "B/w.shp", "C/A/w.shp", "C/D/B/w.shp"});
    const auto compile = [&](std::vector<std::string> dirs, int depth = kWholeTreeDepth) {
        return Occurrences(CompileCatalogue(root.Path(), kShpMif, depth, dirs, {"w"}), "w",
                           root.Path());
    };
    // A/B and C/D/B are taken although A, C and D are not chosen: the walk goes on through
    // directories that are not selected themselves. The source directory's own file is there in
    // all these results, even for an empty choice.
    EXPECT_THAT(compile({"B"}), ElementsAre("w.shp", "A/B/w.shp", "B/w.shp", "C/D/B/w.shp"));
    EXPECT_THAT(compile({"A"}), ElementsAre("w.shp", "A/w.shp", "C/A/w.shp"));
    EXPECT_THAT(compile({}), ElementsAre("w.shp"));
    // The source directory is level 1 and its children level 2, so depth 2 drops A/B and C/A. At
    // depth 1 only the source directory is left and the names make no difference.
    EXPECT_THAT(compile({"A", "B"}, 2), ElementsAre("w.shp", "A/w.shp", "B/w.shp"));
    EXPECT_THAT(compile({"b"}, 1), ElementsAre("w.shp"));
    EXPECT_THAT(CompileCatalogue(root.Path(), kShpMif, kWholeTreeDepth, {}, {}).Names, IsEmpty());
}

TEST(DirectoryFilterTest, FileChoicesBecomeFlagsInListOrder) {
    TempDir root;
    MakeTree(root.Path(), {"a.shp", "b.shp", "A/a.shp", "A/b.mif", "B/a.shp"});
    DirectoryFilter f =
        CompileCatalogue(root.Path(), kShpMif, kWholeTreeDepth, {"A", "B"}, {"a", "b"});
    // Layer "a" with its three files comes first, then the two of "b". StoreChecks reads its flags
    // by these same positions.
    const std::vector<std::string> files = f.FileList();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], (root.Path() / "a.shp").string());
    EXPECT_EQ(files[1], (root.Path() / "A" / "a.shp").string());
    EXPECT_EQ(files[2], (root.Path() / "B" / "a.shp").string());
    EXPECT_EQ(files[3], (root.Path() / "b.shp").string());
    EXPECT_EQ(files[4], (root.Path() / "A" / "b.mif").string());

    // The first three flags go to "a" as T, N, T and the last two to "b" as N, T. Each list keeps
    // its leading "T" marker, and the return value is the number of files taken.
    EXPECT_EQ(f.StoreChecks({true, false, true, false, true}), 3);
    EXPECT_THAT(f.Checks[0], ElementsAre("T", "T", "N", "T"));
    EXPECT_THAT(f.Checks[1], ElementsAre("T", "N", "T"));
    EXPECT_EQ(f.SelectedFileCount(), 3);
    EXPECT_EQ(f.StoreChecks({true}), 1);  // items not given are not taken
    EXPECT_THAT(f.Checks[1], ElementsAre("T", "N", "N"));
}

TEST(DirectoryFilterTest, TheProposedOutputDirectoryIsTheSourcesParent) {
    EXPECT_EQ(ProposedOutputDirectory("/dane/projekt"), "/dane");
    // A trailing slash must not count as a level of its own, or the proposal would be the source
    // directory itself.
    EXPECT_EQ(ProposedOutputDirectory("/dane/projekt/"), "/dane");
    EXPECT_EQ(ProposedOutputDirectory("/dane"), "/");
    EXPECT_EQ(ProposedOutputDirectory("/"), "/");
    // The path is normalized first, to /dane/projekt, and only then is the parent taken.
    EXPECT_EQ(ProposedOutputDirectory("/dane/./a/../projekt"), "/dane");
}

}  // namespace
}  // namespace trasolit
