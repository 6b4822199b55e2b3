// trasolit-batch against the window's runs: the same tree merged (and checked) by the engine
// driven as the window drives it and by the batch gives the same files and reports; the options
// file, the field rules and the layer and file choice do what the window's controls do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "BatchFixture.h"
#include "batch/BatchRun.h"
#include "coordcheck/CoordinateCheck.h"
#include "merge/MergeRun.h"
#include "options/OptionsFile.h"
#include "selection/NamingRules.h"
#include "support/GdalTools.h"
#include "support/RunFixtures.h"

namespace trasolit::batch::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The log a window run shows, line by line.
class LogObserver : public SilentRunObserver {
public:
    std::vector<std::string> log;
    void LogLine(const std::string& line) override { log.push_back(line); }
    void AppendToLastLine(const std::string& text) override { log.back() += text; }
};

// The catalogue the window compiles with every directory, layer and file chosen.
std::shared_ptr<DirectoryFilter> WholeCatalogue(const fs::path& source) {
    auto catalogue = test_support::WholeTreeCatalogue(source);
    catalogue->StoreChecks(std::vector<bool>(catalogue->FileList().size(), true));
    return catalogue;
}

// The log lines of a batch run's standard output, up to the end of the run's own log.
std::vector<std::string> RunLogOf(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (line == "---------- Zakończono sklejanie ----------")
            break;
    }
    return lines;
}

std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines,
                                      const fs::path& runDirectory) {
    std::vector<std::string> result;
    for (const std::string& line : lines)
        result.push_back(test::WithoutTimes(line, runDirectory));
    return result;
}

class BatchMergeTest : public BatchFixture {
protected:
    // A tree of the kinds the window meets: a layer in a first-level and a deeper directory
    // (mirrored under the run directory), a MIF sheet in Windows-1250 with a .prj, a sheet with
    // one more field, touching and overlapping squares, a layer only in the source directory.
    void WriteTree() {
        const std::string types = "\"WKT\",\"String(40)\",\"Integer(9)\",\"String(10)\"\n";
        GdalShapefile("A/drogi.shp",
                      "WKT,NAZWA,KOD,OPIS\n"
                      "\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",Łąka,1,x\n"
                      "\"POLYGON((10 0,10 10,20 10,20 0,10 0))\",Łąka,1,x\n",
                      types);
        File("A/drogi.prj", "PROJCS[\"A\"]");
        GdalShapefile("B/2009/drogi.shp",
                      "WKT,NAZWA,KOD,NOWE\n"
                      "\"POLYGON((15 5,15 15,25 15,25 5,15 5))\",Łąka,1,n\n"
                      "\"POLYGON((40 0,40 10,50 10,50 0,40 0))\",Kraków,2,m\n",
                      types);
        File("C/drogi.mif",
             "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 2\n"
             "  NAZWA Char(40)\n  KOD Integer\nData\n\n"
             "Region 1\n 5\n60 0\n60 10\n70 10\n70 0\n60 0\n");
        File("C/drogi.mid", "\"\xAF\xF3\xB3w\",3\n");  // "Żółw" in Windows-1250
        File("C/drogi.prj", "PROJCS[\"C\"]");
        GdalShapefile("B/2009/lasy.shp", "WKT,NAZWA\n\"POLYGON((0 0,0 1,1 1,1 0,0 0))\",las\n",
                      "\"WKT\",\"String(20)\"\n");
        GdalShapefile("D/lasy.shp", "WKT,NAZWA\n\"POLYGON((0 0,0 1,1 1,1 0,0 0))\",las\n",
                      "\"WKT\",\"String(20)\"\n");
        GdalShapefile("rzeki.shp", "WKT,NAZWA\n\"LINESTRING(0 0,5 5)\",Wisła\n",
                      "\"WKT\",\"String(20)\"\n", "LINESTRING");
    }

    // The window's merge of the whole tree into a run directory under `resultDir`.
    fs::path MergeLikeTheWindow(MergeSettings settings, const fs::path& resultDir,
                                LogObserver& observer) {
        fs::create_directories(resultDir);
        const auto catalogue = WholeCatalogue(source_.Path());
        settings.catalogue = catalogue;
        settings.mainDirectory = source_.Path().string();
        settings.dateText = "21.12.2026";
        settings.timeText = "14:05:09";
        settings.startText = "2026-12-21 14:05:09";
        settings.runDirectory =
            PrepareRunDirectory(resultDir, source_.Path(), settings.dateText, settings.timeText);
        settings.selectedFileCount = catalogue->SelectedFileCount();
        settings.openReport = false;
        MergeRun run(settings);
        std::atomic<bool> stop{false};
        run.Start(observer);
        run.TransferDirs(observer, stop);
        return settings.runDirectory;
    }
};

struct SameAsWindowCase {
    const char* name;
    std::vector<std::string> batchArgs;
    std::function<void(MergeSettings&)> windowSettings;
    std::vector<std::string> outputs;  // some of the layers' files, by the patterns
};
void PrintTo(const SameAsWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchSameAsWindowTest : public BatchMergeTest,
                              public ::testing::WithParamInterface<SameAsWindowCase> {};

TEST_P(BatchSameAsWindowTest, GivesTheWindowsFilesReportAndLog) {
    WriteTree();
    const fs::path rules = work_.Write("reguly.txt", "[OPIS]=[NOWE]\n");
    MergeSettings settings;
    settings.newLayerName = "[Oryginalna]";
    settings.newDirName = "[Oryginalna]";
    settings.fieldMode = FieldMergeMode::AddNewFields;
    GetParam().windowSettings(settings);
    LogObserver window;
    const fs::path windowRun = MergeLikeTheWindow(settings, out_.At("okno"), window);

    std::vector<std::string> args = {"merge", source_.Path().string(), out_.At("batch").string()};
    for (const std::string& arg : GetParam().batchArgs)
        args.push_back(arg == "{rules}" ? rules.string() : arg);
    const BatchOutcome batch = RunBatch(args);
    ASSERT_EQ(batch.status, kStatusDone) << batch.err;
    const fs::path batchRun = RunDirectoryIn(out_.At("batch"));

    ExpectSameRunOutput(windowRun, batchRun);
    EXPECT_EQ(WithoutTimes(RunLogOf(batch.out), batchRun), WithoutTimes(window.log, windowRun));
    // With joining the summary names the map page too.
    const bool joins = std::find(args.begin(), args.end(), "--join") != args.end();
    EXPECT_EQ(batch.out.find("\nMapa: " + (batchRun / "raport_mapa.html").string() + "\n") !=
                  std::string::npos,
              joins)
        << batch.out;
    // Not two empty outputs: the layers are there as GDAL reads them, mirrored where due.
    for (const std::string& file : GetParam().outputs)
        EXPECT_TRUE(fs::exists(batchRun / file)) << file;
    const std::string info = test_support::RunOk(
        "ogrinfo -so -al " + test_support::Quoted(batchRun / GetParam().outputs[0]), work_.Path());
    EXPECT_THAT(info, HasSubstr("Feature Count: "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchSameAsWindowTest,
    ::testing::Values(
        SameAsWindowCase{
            "Defaults", {}, [](MergeSettings&) {}, {"drogi.shp", "2009/lasy.shp", "rzeki.shp"}},
        SameAsWindowCase{
            "JoiningWithRulesAndPatterns",
            {"--join", "--touch", "--overlap", "--no-tolerate", "--rules", "{rules}",
             "--layer-pattern", "[Oryginalna]_wynik", "--dir-pattern", "r_[oryginalna]", "-j", "3"},
            [](MergeSettings& s) {
                s.joinSimilar = true;
                s.touchCheck = true;
                s.intersectionCheck = true;
                s.tolerate = false;
                s.fieldMode = FieldMergeMode::CopyByRule;
                s.ruleList = ParseRuleList("[OPIS]=[NOWE]\n");
                s.newLayerName = "[Oryginalna]_wynik";
                s.newDirName = "r_[oryginalna]";
            },
            {"drogi_wynik.shp", "r_2009/lasy_wynik.shp", "rzeki_wynik.shp"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An options file of the window: every setting taken from it; its wizard choice becomes "add"
// with one warning; the field rules and patterns it holds are used.
TEST_F(BatchMergeTest, TakesEverySettingFromTheWindowsOptionsFile) {
    WriteTree();
    Options wizard;  // the window's first options: the wizard chosen
    wizard.JoinSimilar = true;
    wizard.CheckTouching = true;
    const fs::path wizardFile = work_.Write("wizard.ini", FormatOptions(wizard));
    const BatchOutcome fromWizardFile =
        RunBatch({"merge", source_.Path().string(), out_.At("a").string(), "--options",
                  wizardFile.string(), "--quiet"});
    ASSERT_EQ(fromWizardFile.status, kStatusDone) << fromWizardFile.err;
    EXPECT_EQ(fromWizardFile.err,
              "trasolit-batch: ostrzeżenie: plik ustawień wybiera kreator łączenia pól, którego "
              "nie da się tu uruchomić; pola są łączone w trybie \"add\" (dodawanie "
              "nieistniejących pól), a --fields rules łączy je według reguł\n");
    const BatchOutcome fromFlags = RunBatch(
        {"merge", source_.Path().string(), out_.At("b").string(), "--join", "--touch", "--quiet"});
    ASSERT_EQ(fromFlags.status, kStatusDone) << fromFlags.err;
    EXPECT_EQ(fromFlags.err, "");
    ExpectSameRunOutput(RunDirectoryIn(out_.At("a")), RunDirectoryIn(out_.At("b")));

    Options rules;
    rules.RunMergeWizard = false;
    rules.ApplyRules = true;
    rules.Rules = "[OPIS]=[NOWE]\n[X]=[Y]";
    rules.NewLayerName = "[Oryginalna]_scalone";
    rules.ShpFileCheck = false;  // MIF files only
    const fs::path rulesFile = work_.Write("rules.ini", FormatOptions(rules));
    const fs::path ruleText = work_.Write("reguly.txt", "[OPIS]=[NOWE]\n[X]=[Y]\n");
    const BatchOutcome fromRulesFile =
        RunBatch({"merge", source_.Path().string(), out_.At("c").string(), "--options",
                  rulesFile.string(), "--quiet"});
    ASSERT_EQ(fromRulesFile.status, kStatusDone) << fromRulesFile.err;
    EXPECT_EQ(fromRulesFile.err, "");
    const BatchOutcome fromRulesFlags = RunBatch(
        {"merge", source_.Path().string(), out_.At("d").string(), "--rules", ruleText.string(),
         "--layer-pattern", "[Oryginalna]_scalone", "--no-shp", "--quiet"});
    ASSERT_EQ(fromRulesFlags.status, kStatusDone);
    ExpectSameRunOutput(RunDirectoryIn(out_.At("c")), RunDirectoryIn(out_.At("d")));
    const auto files = TreeBytes(RunDirectoryIn(out_.At("c")));
    EXPECT_EQ(files.count("drogi_scalone.shp"), 1u);
    EXPECT_EQ(files.count("rzeki_scalone.shp"), 0u);  // a Shapefile only

    // What the command line gives comes on top of the file.
    const BatchOutcome overridden =
        RunBatch({"merge", source_.Path().string(), out_.At("e").string(), "--options",
                  rulesFile.string(), "--layer-pattern", "[Oryginalna]", "--quiet"});
    ASSERT_EQ(overridden.status, kStatusDone);
    EXPECT_EQ(TreeBytes(RunDirectoryIn(out_.At("e"))).count("drogi.shp"), 1u);
}

// The layer and file choice, read from the JSON summary: per case the layer names in catalogue
// order with their merged occurrence counts.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> layers;  // "name occurrences"
    std::string err = "";             // all of standard error
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchChoiceTest : public BatchFixture, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(BatchChoiceTest, TakesWhatTheWindowsChoiceWouldTake) {
    const char* const square = "WKT,NAZWA\n\"POLYGON((0 0,0 1,1 1,1 0,0 0))\",a\n";
    const char* const types = "\"WKT\",\"String(10)\"\n";
    GdalShapefile("budynki.shp", square, types);
    File("rzeki.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  NAZWA Char(10)\nData\n\n"
         "Point 1 2\n");
    File("rzeki.mid", "\"x\"\n");
    GdalShapefile("A/drogi.shp", square, types);
    GdalShapefile("A/rzeki.shp", square, types);
    GdalShapefile("B/drogi.shp", square, types);
    GdalShapefile("B/C/drogi.shp", square, types);
    std::vector<std::string> args = {
        "merge",  source_.Path().string(),    out_.At("w").string(), "--quiet",
        "--json", work_.At("s.json").string()};
    for (const std::string& arg : GetParam().args)
        args.push_back(arg == "{A/rzeki}" ? Src("A/rzeki.shp").string() : arg);
    const BatchOutcome outcome = RunBatch(args);
    ASSERT_EQ(outcome.status, kStatusDone) << outcome.err;
    EXPECT_EQ(outcome.err, GetParam().err);

    const test_support::Json summary =
        test_support::JsonParser(test_support::ReadBytes(work_.At("s.json"))).ParseDocument();
    std::vector<std::string> layers;
    for (const test_support::Json& layer : summary.Find("layers")->items)
        layers.push_back(layer.Find("name")->text + " " + layer.Find("occurrences")->text);
    EXPECT_EQ(layers, GetParam().layers);
    EXPECT_EQ(summary.Find("status")->text, "0");
    EXPECT_EQ(summary.Find("command")->text, "merge");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchChoiceTest,
    ::testing::Values(ChoiceCase{"Everything", {}, {"budynki 1", "rzeki 2", "drogi 3"}},
                      ChoiceCase{"Layers", {"--layers", "DROGI,budynki"}, {"budynki 1", "drogi 3"}},
                      // As after a click in the directory list: names only in the source directory
                      // go, the source directory's own file of a remaining name stays.
                      ChoiceCase{"Directories", {"--dirs", "A"}, {"rzeki 2", "drogi 1"}},
                      ChoiceCase{"DeeperDirectory", {"--dirs", "c"}, {"drogi 1"}},
                      // A layer of the tree that the chosen directories do not hold.
                      ChoiceCase{"LayerOutsideTheDirectories",
                                 {"--dirs", "B", "--layers", "budynki,drogi"},
                                 {"drogi 1"},
                                 "trasolit-batch: ostrzeżenie: warstwy \"budynki\" nie ma "
                                 "w żadnym z wybranych katalogów\n"},
                      ChoiceCase{"NoMif", {"--no-mif"}, {"budynki 1", "drogi 3", "rzeki 1"}},
                      ChoiceCase{
                          "ExcludedRelative",
                          {"--exclude-file", "B/drogi.shp", "--exclude-file", "B/C/DROGI.SHP"},
                          {"budynki 1", "rzeki 2", "drogi 1"}},
                      ChoiceCase{"ExcludedAbsolute",
                                 {"--exclude-file", "{A/rzeki}"},
                                 {"budynki 1", "rzeki 1", "drogi 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The check: the same page as the window's check of the same tree, apart from its start time;
// the summary tells which layers' definitions differ.
TEST_F(BatchMergeTest, ChecksLikeTheWindow) {
    WriteTree();
    File("B/2009/drogi.prj", "PROJCS[\"B\"]");
    File("D/lasy.prj", "PROJCS[\"L\"]");
    File("B/2009/lasy.prj", "PROJCS[\"L\"]");
    CoordinateCheckSettings settings;
    settings.catalogue = WholeCatalogue(source_.Path());
    settings.mainDirectory = source_.Path().string();
    fs::create_directories(out_.At("okno"));
    settings.runDirectory =
        PrepareRunDirectory(out_.At("okno"), source_.Path(), "21.12.2026", "14:05:09");
    settings.startTime = "2026-12-21 14:05:09";
    settings.openReport = false;
    CoordinateCheck check(settings,
                          KnownSystems::Load(fs::path(TRASOLIT_SOURCE_DIR) / "data/polska_uklady"));
    LogObserver window;
    std::atomic<bool> stop{false};
    check.Start(window);
    check.ScanDirsForPrjs(window, stop);

    const BatchOutcome batch =
        RunBatch({"check", source_.Path().string(), out_.At("batch").string(), "--json",
                  work_.At("c.json").string()});
    ASSERT_EQ(batch.status, kStatusDone) << batch.err;
    ExpectSameRunOutput(settings.runDirectory, RunDirectoryIn(out_.At("batch")));
    EXPECT_THAT(batch.out, HasSubstr("---------- Analizowanie układów zakończone ----------"));

    const test_support::Json summary =
        test_support::JsonParser(test_support::ReadBytes(work_.At("c.json"))).ParseDocument();
    std::vector<std::string> layers;
    for (const test_support::Json& layer : summary.Find("layers")->items) {
        layers.push_back(layer.Find("name")->text + " shp " + layer.Find("shp")->text +
                         (layer.Find("shpIdentical")->boolean ? " same" : " differ") + " mif " +
                         layer.Find("mif")->text);
    }
    EXPECT_THAT(layers, ElementsAre("rzeki shp 1 same mif 0", "drogi shp 2 differ mif 1",
                                    "lasy shp 2 same mif 0"));
}

// Names from a Windows tree whose bytes are not UTF-8 (u\xbfytki is "użytki" in Windows-1250,
// u\xbcytki "uĽytki"): both summaries are still UTF-8 JSON, which a strict reader takes, with the
// names as the Windows-1250 characters they are.
TEST_F(BatchFixture, TheJsonSummariesStayUtf8ForNamesThatAreNot) {
    const char* const square = "WKT,NAZWA\n\"POLYGON((0 0,0 1,1 1,1 0,0 0))\",a\n";
    const char* const types = "\"WKT\",\"String(10)\"\n";
    GdalShapefile("A/u\xbfytki.shp", square, types);
    GdalShapefile("u\xbcytki/u\xbcytki.shp", square, types);
    for (const char* command : {"merge", "check"}) {
        SCOPED_TRACE(command);
        const fs::path json = work_.At(std::string(command) + ".json");
        const BatchOutcome outcome =
            RunBatch({command, source_.Path().string(), out_.At(command).string(), "--quiet",
                      "--json", json.string()});
        ASSERT_EQ(outcome.status, kStatusDone) << outcome.err;
        const std::string names = test_support::RunOk(
            "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
            "print(\" \".join(sorted(l[\"name\"] for l in d[\"layers\"])))' " +
                test_support::Quoted(json),
            work_.Path());
        EXPECT_EQ(names, "uĽytki użytki\n");
    }
}

// --format gpkg writes each layer as a GeoPackage, which GDAL opens without a word; any other
// format is a usage error.
TEST_F(BatchFixture, FormatGpkgWritesGeoPackagesAndOtherFormatsAreRefused) {
    GdalShapefile("A/drogi.shp", "WKT,NAZWA\n\"POLYGON((0 0,0 1,1 1,1 0,0 0))\",a\n",
                  "\"WKT\",\"String(10)\"\n");
    const BatchOutcome outcome = RunBatch(
        {"merge", source_.Path().string(), out_.At("w").string(), "--quiet", "--format", "gpkg"});
    ASSERT_EQ(outcome.status, kStatusDone) << outcome.err;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(out_.At("w"))) {
        if (entry.is_regular_file() && entry.path().extension() != ".html")
            files.push_back(entry.path().filename());
    }
    ASSERT_EQ(files, std::vector<fs::path>{"drogi.gpkg"});
    const BatchOutcome refused =
        RunBatch({"merge", source_.Path().string(), out_.At("x").string(), "--format", "tab"});
    EXPECT_EQ(refused.status, kStatusUsage);
    EXPECT_THAT(refused.err, HasSubstr("opcja --format przyjmuje \"shp\" albo \"gpkg\""));
}

// --target-crs and --source-field, and the options file's keys for them: sheets in PUWG 1992
// and PUWG 2000 zone 6 and one without a .prj merged into PUWG 1992, the sheet of unknown system
// counted in the summary and its JSON; the options file gives the same run, and the command line
// wins over it.
TEST_F(BatchFixture, TheOutputSystemAndTheSourceFieldFromTheCommandLineAndTheOptionsFile) {
    const std::string types = "\"WKT\",\"Integer(9)\"\n";
    const std::string square =
        "WKT,KOD\n\"POLYGON((211000 411000,211000 411050,211050 411050,"
        "211050 411000,211000 411000))\",1\n";
    GdalShapefileAt(work_.At("plain.shp"), square, types);
    const auto ogr = [&](const std::string& arguments, const std::string& to) {
        fs::create_directories(Src(to).parent_path());
        test_support::RunOk("ogr2ogr -f 'ESRI Shapefile' " + arguments + " " +
                                test_support::Quoted(Src(to)) + " " +
                                test_support::Quoted(work_.At("plain.shp")),
                            work_.Path());
    };
    ogr("-a_srs EPSG:2180", "A/dzialki.shp");
    ogr("-s_srs EPSG:2180 -t_srs EPSG:2177", "B/dzialki.shp");
    ogr("", "C/dzialki.shp");
    ASSERT_FALSE(fs::exists(Src("C/dzialki.prj")));
    const std::string puwg1992 =
        test_support::ReadBytes(fs::path(TRASOLIT_SOURCE_DIR) / "data/polska_uklady/PUWG 1992.prj");

    const BatchOutcome line =
        RunBatch({"merge", source_.Path().string(), out_.At("line").string(), "--target-crs",
                  "epsg:2180", "--source-field", "--quiet", "--json", work_.At("s.json").string()});
    ASSERT_EQ(line.status, kStatusDone) << line.err;
    EXPECT_THAT(line.err, HasSubstr("trasolit-batch: ostrzeżenie: wystąpienia bez przeliczenia "
                                    "współrzędnych (nieznany układ): 1"));
    const test_support::Json summary =
        test_support::JsonParser(test_support::ReadBytes(work_.At("s.json"))).ParseDocument();
    EXPECT_EQ(summary.Find("untransformedOccurrences")->text, "1");
    ASSERT_EQ(summary.Find("layers")->items.size(), 1u);
    EXPECT_EQ(summary.Find("layers")->items[0].Find("untransformedOccurrences")->text, "1");

    const fs::path run = RunDirectoryIn(out_.At("line"));
    EXPECT_EQ(test_support::ReadBytes(run / "dzialki.prj"), puwg1992);
    const auto rows = test_support::GdalCsvRows(run / "dzialki.shp", work_.Path());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_THAT(rows[0], ElementsAre("WKT", "KOD", "ZRODLO", "MOX_SCAL"));
    for (size_t r = 1; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r][2]);
        // Every sheet in PUWG 1992, B brought back to where it was drawn.
        const test_support::Wkt wkt = test_support::ParseWkt(rows[r][0]);
        EXPECT_NEAR(wkt.parts.at(0).at(0).X, 211000, 1e-3);
        EXPECT_NEAR(wkt.parts.at(0).at(0).Y, 411000, 1e-3);
    }
    EXPECT_EQ(rows[1][2], "A/dzialki.shp");
    EXPECT_EQ(rows[2][2], "B/dzialki.shp");
    EXPECT_EQ(rows[3][2], "C/dzialki.shp");

    Options options;
    options.AddNoExisting = true;
    options.RunMergeWizard = false;
    options.TargetCrs = "EPSG:2180";
    options.SourceField = true;
    WriteOptionsFile(work_.At("options.ini"), options);
    const BatchOutcome file = RunBatch({"merge", source_.Path().string(), out_.At("file").string(),
                                        "--options", work_.At("options.ini").string(), "--quiet"});
    ASSERT_EQ(file.status, kStatusDone) << file.err;
    ExpectSameRunOutput(run, RunDirectoryIn(out_.At("file")));

    const BatchOutcome none =
        RunBatch({"merge", source_.Path().string(), out_.At("none").string(), "--options",
                  work_.At("options.ini").string(), "--target-crs", "none", "--quiet"});
    ASSERT_EQ(none.status, kStatusDone) << none.err;
    EXPECT_THAT(none.err, Not(HasSubstr("nieznany układ")));
    // The last sheet with a .prj gives it, as without an output system.
    EXPECT_EQ(test_support::ReadBytes(RunDirectoryIn(out_.At("none")) / "dzialki.prj"),
              test_support::ReadBytes(Src("B/dzialki.prj")));
}

}  // namespace
}  // namespace trasolit::batch::test
