// The sample tree data/Dane_testowe installed beside the program: what a new user sees on the
// first page, and both runs over the whole tree, as the manual walks through them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "coordcheck/CoordinateCheck.h"
#include "coordcheck/KnownSystems.h"
#include "merge/MergeRun.h"
#include "selection/SourceScan.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const fs::path kSourceDir = TRASOLIT_SOURCE_DIR;
const fs::path kTree = kSourceDir / "data" / "Dane_testowe";

// Lets the run pass silently, keeping only its log lines.
class LogObserver : public test_support::LogObserver {
public:
    std::vector<std::string> Failures() const {
        std::vector<std::string> failures;
        std::copy_if(log.begin(), log.end(), std::back_inserter(failures),
                     [](const std::string& line) { return line.starts_with("Błąd"); });
        return failures;
    }
    bool Logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

std::shared_ptr<DirectoryFilter> WholeTreeCatalogue() {
    return test_support::WholeTreeCatalogue(kTree);
}

// "Gmina Łęknica/2009/dzialki.shp" per occurrence of the layer `name`.
std::vector<std::string> Occurrences(const DirectoryFilter& catalogue, const std::string& name) {
    std::vector<std::string> files;
    for (size_t i = 0; i < catalogue.Names.size(); ++i) {
        if (catalogue.Names[i] != name)
            continue;
        for (size_t k = 1; k < catalogue.Entries[i].size(); ++k) {
            files.push_back(fs::relative(catalogue.Entries[i][k], kTree).generic_string() + "/" +
                            name + catalogue.Extensions[i][k - 1]);
        }
    }
    return files;
}

TEST(SampleTree, ScansToItsLayerNamesDirectoriesAndOccurrences) {
    SourceScan scan;
    scan.Run(kTree, ScanExtensionsFor(true, true, false), kWholeTreeDepth);
    EXPECT_THAT(scan.UniqueLayerNames(), ElementsAre("budynki", "drogi", "dzialki", "użytki"));
    EXPECT_THAT(scan.LevelDirectoryLists(), ElementsAre(ElementsAre("Gmina Łęknica", "Gmina Żary"),
                                                        ElementsAre("2009", "2010")));
    EXPECT_EQ(MaxDirectoryLevel(1, kTree), 3);

    const auto catalogue = WholeTreeCatalogue();
    EXPECT_THAT(Occurrences(*catalogue, "drogi"),
                ElementsAre("Gmina Łęknica/2009/drogi.mif", "Gmina Łęknica/2010/drogi.shp",
                            "Gmina Żary/2010/drogi.mif"));
    EXPECT_THAT(Occurrences(*catalogue, "użytki"),
                ElementsAre("Gmina Łęknica/2009/użytki.shp", "Gmina Łęknica/2010/użytki.shp",
                            "Gmina Żary/2010/użytki.mif"));
    EXPECT_THAT(Occurrences(*catalogue, "budynki"),
                ElementsAre("Gmina Łęknica/2009/budynki.shp", "Gmina Łęknica/2010/budynki.shp"));
    EXPECT_EQ(catalogue->SelectedFileCount(), 11);
}

// The committed tree is what the script makes: regenerated, it is the same byte for byte.
TEST(SampleTree, IsWhatTheScriptGenerates) {
    TempDir work("trasolit-sample");
    const test_support::ToolRun run =
        test_support::RunTool("python3 " + Quoted(kSourceDir / "scripts" / "make-sample-tree.py") +
                                  " " + Quoted(work.At("tree")),
                              work.Path());
    if (run.status == -1 || run.status == 127)
        GTEST_SKIP() << "python3 cannot be run";
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::string> committed, generated;
    for (const auto& [root, files] :
         {std::pair{kTree, &committed}, {work.At("tree"), &generated}}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file())
                (*files)[fs::relative(entry.path(), root).generic_string()] =
                    test_support::ReadBytes(entry.path());
        }
    }
    EXPECT_EQ(committed.size(), 45u);
    EXPECT_TRUE(committed == generated) << "run scripts/make-sample-tree.py and commit the tree";
}

TEST(SampleTree, CoordinateCheckNamesEverySystemAndFindsTheDifferences) {
    TempDir out("trasolit-sample-check");
    CoordinateCheckSettings settings;
    settings.catalogue = WholeTreeCatalogue();
    settings.mainDirectory = kTree.string();
    settings.runDirectory = out.Path();
    settings.startTime = "2026-12-21 14:05:09";
    settings.openReport = false;
    CoordinateCheck check(settings, KnownSystems::Load(kSourceDir / "data" / "polska_uklady"));
    LogObserver observer;
    std::atomic<bool> stop{false};
    check.Start(observer);
    check.ScanDirsForPrjs(observer, stop);

    EXPECT_THAT(observer.Failures(), IsEmpty());
    // Every definition of the tree is one of the catalogue's, none an unknown one; in the order
    // met: the layers in catalogue order (budynki, dzialki, użytki, drogi), Shapefiles first.
    EXPECT_THAT(check.Report().SystemNames,
                ElementsAre("PUWG 1992", "PUWG 2000 strefa 5", "PUWG 2000 strefa 5 (MIF)",
                            "PUWG 1992 (MIF)"));
    const std::string& rows = check.Report().Rows;
    EXPECT_EQ(check.Report().LayerCount, 4);
    // budynki: a missing .prj leaves the Shapefiles "identical" and shows in the detail row.
    EXPECT_THAT(rows, HasSubstr("SHP [2/2] - Identyczne"));
    EXPECT_THAT(rows, HasSubstr("<center>PUWG 1992<br/>Brak prj<br/></center>"));
    // dzialki: Żary in another system; drogi: two MIF occurrences in different systems beside
    // one Shapefile; użytki: the two Shapefiles agree.
    EXPECT_THAT(rows, HasSubstr("SHP [3/3] - Różne"));
    EXPECT_THAT(rows, HasSubstr("MIF [2/3] - Różne"));
    EXPECT_THAT(rows, HasSubstr("SHP [2/3] - Identyczne"));
    EXPECT_TRUE(fs::is_regular_file(out.At("raport_prjs.html")));
}

// The GDAL view of an output layer: one map of values per feature.
std::vector<std::map<std::string, std::string>> ReadFeatures(const fs::path& shp,
                                                             const fs::path& work) {
    const auto rows = test_support::ParseCsv(
        test_support::RunOk("ogr2ogr -f CSV /vsistdout/ " + Quoted(shp), work));
    std::vector<std::map<std::string, std::string>> features;
    for (size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> values;
        for (size_t c = 0; c < rows[r].size() && c < rows[0].size(); ++c)
            values[rows[0][c]] = rows[r][c];
        features.push_back(values);
    }
    return features;
}

struct MergeCase {
    const char* name;
    FieldMergeMode mode;
    std::vector<FieldRule> rules;
    int parcelNumberFields;  // output fields holding a parcel number (NR_DZIALKI, NR_DZ)
};
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleTreeMerge : public testing::TestWithParam<MergeCase> {};

// Joining with both checks on, as the manual's walk-through does; the wizard, when asked, is
// cancelled (nobody answers it here) and the fields are then added.
TEST_P(SampleTreeMerge, CompletesWithoutAFailedOccurrenceAndJoinsAcrossTheSheetEdge) {
    TempDir work("trasolit-sample-merge");
    test_support::AssertGdalToolsRun(work.Path());
    MergeSettings settings =
        test_support::MergeSettingsFor(WholeTreeCatalogue(), kTree, work.At("run"));
    settings.joinSimilar = settings.touchCheck = settings.intersectionCheck = true;
    settings.openReport = false;
    settings.fieldMode = GetParam().mode;
    settings.ruleList = GetParam().rules;
    MergeRun run(settings);
    LogObserver observer;
    std::atomic<bool> stop{false};
    run.Start(observer);
    run.TransferDirs(observer, stop);

    EXPECT_THAT(observer.Failures(), IsEmpty());
    EXPECT_EQ(run.MergedLayerCount(), 4);
    for (const char* layer : {"budynki", "drogi", "dzialki", "użytki"}) {
        // Each layer's first occurrence lies in .../2009, so its output goes to run/2009.
        EXPECT_TRUE(fs::is_regular_file(work.At("run") / "2009" / (std::string(layer) + ".shp")))
            << layer;
    }

    // 60 parcels, of which the four cut by the sheet edge come out whole.
    const auto parcels = ReadFeatures(work.At("run") / "2009" / "dzialki.shp", work.Path());
    EXPECT_EQ(parcels.size(), 56u);
    int whole = 0;
    for (const auto& parcel : parcels) {
        if (parcel.at("MOX_SCAL") == "2") {
            ++whole;
            EXPECT_THAT(parcel.at("NR_DZIALKI"), ::testing::MatchesRegex("50[0-3]"));
        }
    }
    EXPECT_EQ(whole, 4);
    EXPECT_EQ(parcels.front().size() - 4, static_cast<size_t>(GetParam().parcelNumberFields))
        << "fields besides the number: OBREB, POW_M2, KW, MOX_SCAL";
    EXPECT_EQ(parcels.back().at("OBREB"), "Żary - obręb 5");

    // The 2010 forest contour that reaches 5 m into 2009 is joined and recorded as overlapping.
    EXPECT_TRUE(observer.Logged("Znaleziono 2 nachodzących na siebie obiektów: {2, 1},"));
    // ul. Leśna continues across the edge and becomes one line.
    const auto roads = ReadFeatures(work.At("run") / "2009" / "drogi.shp", work.Path());
    EXPECT_EQ(std::count_if(roads.begin(), roads.end(),
                            [](const auto& road) { return road.at("NAZWA") == "ul. Leśna"; }),
              1);
    EXPECT_EQ(roads.size(), 7u);
    // The bus stop among Żary's roads goes to a companion layer of points.
    const auto stops = ReadFeatures(work.At("run") / "2009" / "drogi_punkty.shp", work.Path());
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].at("NAZWA"), "przystanek Żary Rynek");
    // The output's .prj is that of the last occurrence with one: Żary's, in another system.
    EXPECT_EQ(
        test_support::ReadBytes(work.At("run") / "2009" / "dzialki.prj"),
        test_support::ReadBytes(kSourceDir / "data" / "polska_uklady" / "PUWG 2000 strefa 5.prj"));
}

INSTANTIATE_TEST_SUITE_P(
    FieldModes, SampleTreeMerge,
    testing::Values(MergeCase{"WizardCancelled", FieldMergeMode::RunWizard, {}, 2},
                    MergeCase{"AddNewFields", FieldMergeMode::AddNewFields, {}, 2},
                    MergeCase{"Rules", FieldMergeMode::CopyByRule,
                              ParseRuleList("[NR_DZIALKI]=[NR_DZ]"), 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trasolit
