// Layer names merged several at once: on a generated tree of 50 layer names, -j 8 gives the
// files, report, log and summary of -j 1, and the run's observer is told exactly what the
// window's one-after-another merge tells it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BatchFixture.h"
#include "batch/BatchRun.h"
#include "batch/ParallelMerge.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/RunFixtures.h"

namespace trasolit::batch::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr int kLayerNames = 50;

// Every call of a run, as text (object progress left out: it is live only).
class CallRecorder : public RunObserver {
public:
    std::vector<std::string> calls;
    std::atomic<bool>* stopFlag = nullptr;
    int stopAtLayer = -1;  // sets the stop when that many layer blocks began
    int layerBlocks = 0;
    int wizardQuestions = 0;

    void LogLine(const std::string& line) override {
        calls.push_back("line " + line);
        if (line.starts_with("Sklejanie warstwy: ") && ++layerBlocks == stopAtLayer)
            *stopFlag = true;
    }
    void AppendToLastLine(const std::string& text) override { calls.push_back("append " + text); }
    void SetLayerProgressMaximum(int maximum) override {
        calls.push_back("maximum " + std::to_string(maximum));
    }
    void StepLayerProgress() override { calls.push_back("step"); }
    void SetObjectProgress(int, int) override {}
    void SetRunButtons(bool check, bool merge) override {
        calls.push_back("buttons " + std::to_string(check) + std::to_string(merge));
    }
    void OpenFile(const fs::path& file) override { calls.push_back("open " + file.string()); }
    void RunStopped() override { calls.push_back("stopped"); }
    void AskFieldWizard(const FieldWizardQuestion&, FieldWizardAnswer&) override {
        ++wizardQuestions;
    }
};

// Runs of blanks as one blank, rules of dashes as "---".
std::string Squeezed(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if ((c == ' ' || c == '-') && !result.empty() && result.back() == c &&
            (c == ' ' || result.ends_with("---")))
            continue;
        result += c;
    }
    return result;
}

class ParallelMergeTest : public BatchFixture {
protected:
    // 50 layer names over the sheets ark1, ark2 and ark3/2009 (mirrored), most in two or three
    // of them: polygons that touch and overlap, lines, points with another field set (so that
    // fields are added and other kinds go to companion layers), .prj files on every fifth
    // name, a MIF sheet on every seventh and one unreadable occurrence.
    void WriteGeneratedTree() {
        const fs::path polygons = work_.At("tpl/wielokaty");
        GdalShapefileAt(polygons.string() + ".shp",
                        "WKT,NAZWA,KOD\n"
                        "\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",Łąka,1\n"
                        "\"POLYGON((10 0,10 10,20 10,20 0,10 0))\",Łąka,1\n"
                        "\"POLYGON((15 5,15 15,25 15,25 5,15 5))\",Łąka,1\n"
                        "\"POLYGON((40 0,40 10,50 10,50 0,40 0))\",Pole,2\n",
                        "\"WKT\",\"String(20)\",\"Integer(9)\"\n");
        const fs::path lines = work_.At("tpl/linie");
        GdalShapefileAt(lines.string() + ".shp",
                        "WKT,NAZWA,DL\n\"LINESTRING(0 0,5 5)\",Wisła,7.5\n"
                        "\"LINESTRING(5 5,9 0)\",Wisła,7.5\n",
                        "\"WKT\",\"String(20)\",\"Real(12.3)\"\n", "LINESTRING");
        const fs::path points = work_.At("tpl/punkty");
        GdalShapefileAt(points.string() + ".shp",
                        "WKT,NAZWA,OPIS\n\"POINT(1 1)\",Studnia,głęboka\n\"POINT(1 1)\",x,y\n",
                        "\"WKT\",\"String(20)\",\"String(30)\"\n", "POINT");
        const fs::path templates[] = {polygons, lines, points};
        const char* const sheets[] = {"ark1", "ark2", "ark3/2009"};
        for (int k = 0; k < kLayerNames; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "warstwa%02d", k);
            for (int s = 0; s < 3; ++s) {
                if ((k + s) % 4 == 0)
                    continue;
                const std::string layer = std::string(sheets[s]) + "/" + name;
                CopyLayer(templates[(k / 2 + s) % 3], layer);
                if (k % 5 == 0)
                    File(layer + ".prj", "PROJCS[\"" + std::to_string(k * 10 + s) + "\"]");
            }
            if (k % 7 == 0) {
                File(std::string("ark4/") + name + ".mif",
                     "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 2\n"
                     "  NAZWA Char(20)\n"
                     "  KOD Integer\nData\n\nRegion 1\n 5\n0 0\n0 10\n10 10\n10 0\n0 0\n");
                File(std::string("ark4/") + name + ".mid", "\"\xA3\xB9ka\",1\n");
            }
        }
        File("ark2/warstwa13.shp", "no shapefile");
    }

    // MergeRun over the whole tree, its layer names merged by `merge` (null: the window's way).
    std::vector<std::string> RecordRun(const fs::path& resultDir, FieldMergeMode mode,
                                       ParallelLayerMerge* merge, std::string& page,
                                       int stopAtLayer = -1) {
        auto catalogue = test_support::WholeTreeCatalogue(source_.Path());
        MergeSettings settings;
        settings.catalogue = catalogue;
        settings.mainDirectory = source_.Path().string();
        settings.runDirectory = resultDir;
        fs::create_directories(resultDir);
        settings.newLayerName = "[Oryginalna]";
        settings.newDirName = "[Oryginalna]";
        settings.selectedFileCount = catalogue->SelectedFileCount();
        settings.joinSimilar = true;
        settings.touchCheck = true;
        settings.intersectionCheck = true;
        settings.fieldMode = mode;
        settings.startText = "2026-12-21 14:05:09";
        MergeRun run(settings);
        CallRecorder observer;
        std::atomic<bool> stop{false};
        observer.stopFlag = &stop;
        observer.stopAtLayer = stopAtLayer;
        run.Start(observer);
        if (merge != nullptr)
            run.TransferDirs(observer, stop, std::ref(*merge));
        else
            run.TransferDirs(observer, stop);
        page = test_support::ReadBytes(run.ReportPath());
        observer.calls.push_back("merged " + std::to_string(run.MergedLayerCount()));
        observer.calls.push_back("questions " + std::to_string(observer.wizardQuestions));
        for (std::string& call : observer.calls)
            call = WithoutTimes(call, resultDir);
        return observer.calls;
    }
};

TEST_F(ParallelMergeTest, EightJobsGiveTheOutputOfOne) {
    WriteGeneratedTree();
    const auto run = [&](const std::string& jobs) {
        return RunBatch({"merge", source_.Path().string(), out_.At("j" + jobs).string(), "-j", jobs,
                         "--join", "--touch", "--overlap", "--json",
                         work_.At(jobs + ".json").string()});
    };
    const BatchOutcome one = run("1");
    const BatchOutcome eight = run("8");
    const fs::path runOne = RunDirectoryIn(out_.At("j1"));
    const fs::path runEight = RunDirectoryIn(out_.At("j8"));

    EXPECT_EQ(one.status, kStatusFailed);  // the unreadable occurrence
    EXPECT_EQ(eight.status, one.status);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_THAT(one.err, HasSubstr("nieudane wystąpienia: 1, nieudane warstwy: 0\n"));
    ExpectSameRunOutput(runOne, runEight);
    // The log and the summary table, line for line (the table's columns as wide as their
    // widest time, which may differ).
    std::string eightOut = WithoutTimes(eight.out, runEight);
    const std::string eightJobs = "przy 8 zadaniach";
    eightOut.replace(eightOut.find(eightJobs), eightJobs.size(), "przy 1 zadaniu");
    EXPECT_EQ(Squeezed(eightOut), Squeezed(WithoutTimes(one.out, runOne)));
    EXPECT_THAT(one.out, HasSubstr("Razem (50)"));
    EXPECT_THAT(one.out, HasSubstr("Sklejanie warstwy: warstwa49"));

    // The JSON with its times and the job count put into fixed forms.
    const auto json = [&](const std::string& jobs, const fs::path& runDirectory) {
        std::string text =
            WithoutTimes(test_support::ReadBytes(work_.At(jobs + ".json")), runDirectory);
        const std::string output = out_.At("j" + jobs).string();
        text.replace(text.find(output), output.size(), "<out>");
        for (const std::string key : {"\"seconds\": ", "\"jobs\": "}) {
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
                at += key.size();
                const size_t end = text.find_first_of(",}\n", at);
                text.replace(at, end - at, "N");
            }
        }
        return text;
    };
    EXPECT_EQ(json("8", runEight), json("1", runOne));
    const test_support::Json summary =
        test_support::JsonParser(test_support::ReadBytes(work_.At("8.json"))).ParseDocument();
    EXPECT_EQ(summary.Find("layers")->items.size(), static_cast<size_t>(kLayerNames));
    EXPECT_EQ(summary.Find("jobs")->text, "8");
    EXPECT_EQ(summary.Find("failedOccurrences")->text, "1");
}

// A layer pattern without the name gives every layer name the same output file: the first in
// catalogue order writes it, every later one fails because it exists, with any number of jobs.
TEST_F(ParallelMergeTest, LayerNamesWritingOneFileKeepTheirOrder) {
    const fs::path polygons = work_.At("tpl/wielokaty");
    GdalShapefileAt(polygons.string() + ".shp",
                    "WKT,NAZWA\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",a\n",
                    "\"WKT\",\"String(20)\"\n");
    for (int k = 0; k < 12; ++k) {
        CopyLayer(polygons, "ark1/w" + std::to_string(k));
        CopyLayer(polygons, "ark2/w" + std::to_string(k));
    }
    const auto run = [&](const std::string& jobs) {
        return RunBatch({"merge", source_.Path().string(), out_.At("j" + jobs).string(), "-j", jobs,
                         "--layer-pattern", "wynik", "--quiet"});
    };
    const BatchOutcome one = run("1");
    const BatchOutcome eight = run("8");
    EXPECT_EQ(one.status, kStatusFailed);
    EXPECT_THAT(one.err, HasSubstr("nieudane wystąpienia: 0, nieudane warstwy: 11\n"));
    EXPECT_EQ(eight.err, one.err);
    ExpectSameRunOutput(RunDirectoryIn(out_.At("j1")), RunDirectoryIn(out_.At("j8")));
}

TEST_F(ParallelMergeTest, TellsTheRunWhatTheWindowsMergeTellsIt) {
    WriteGeneratedTree();
    std::string windowPage, parallelPage;
    const auto window = RecordRun(out_.At("okno"), FieldMergeMode::CopyByRule, nullptr, windowPage);
    ParallelLayerMerge merge(8, nullptr);
    const auto parallel =
        RecordRun(out_.At("rownolegle"), FieldMergeMode::CopyByRule, &merge, parallelPage);
    EXPECT_EQ(parallel, window);
    EXPECT_EQ(WithoutTimes(parallelPage, {}), WithoutTimes(windowPage, {}));
    ExpectSameRunOutput(out_.At("okno"), out_.At("rownolegle"));

    ASSERT_EQ(merge.Results().size(), static_cast<size_t>(kLayerNames));
    for (int k = 0; k < kLayerNames; ++k) {
        const LayerResult& result = merge.Results()[static_cast<size_t>(k)];
        SCOPED_TRACE(result.name);
        EXPECT_TRUE(result.merged && result.hasRow);
        EXPECT_EQ(result.part.LayerName, result.name);
        EXPECT_EQ(result.failedOccurrences, result.name == "warstwa13" ? 1 : 0);
        EXPECT_TRUE(result.part.ShpSaved);
    }
}

// A stop while the workers run: the run still ends, and what was handed over stays in
// catalogue order, every row with its log block.
TEST_F(ParallelMergeTest, AStopEndsTheRunWithWhatWasDoneInOrder) {
    WriteGeneratedTree();
    std::string page;
    ParallelLayerMerge merge(8, nullptr);
    const auto calls = RecordRun(out_.At("stop"), FieldMergeMode::AddNewFields, &merge, page, 5);
    std::vector<std::string> blocks;
    for (const std::string& call : calls) {
        if (call.starts_with("line Sklejanie warstwy: "))
            blocks.push_back(call.substr(std::string("line Sklejanie warstwy: ").size()));
    }
    // Catalogue order, as the window compiles it.
    const DirectoryFilter catalogue = *test_support::WholeTreeCatalogue(source_.Path());
    std::vector<int> order;
    for (const std::string& name : blocks)
        order.push_back(catalogue.FindName(name));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::count(order.begin(), order.end(), -1), 0);
    EXPECT_GE(blocks.size(), 5u);
    size_t lastRow = 0;
    for (const LayerResult& result : merge.Results()) {
        if (!result.hasRow)
            continue;
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), result.name), blocks.end());
        const size_t at = page.find("_" + result.name + "'");
        ASSERT_NE(at, std::string::npos) << result.name;
        EXPECT_GT(at, lastRow);
        lastRow = at;
    }
    EXPECT_THAT(calls, ::testing::Contains("line ---------- Zakończono sklejanie ----------"));
}

// The wizard's answers may hold for the whole run: it is asked one layer name after another,
// never from parallel merges.
TEST_F(ParallelMergeTest, TheWizardIsAskedOnlyOneLayerNameAtATime) {
    WriteGeneratedTree();
    std::string page;
    ParallelLayerMerge one(1, nullptr);
    const auto calls = RecordRun(out_.At("jeden"), FieldMergeMode::RunWizard, &one, page);
    EXPECT_THAT(calls, ::testing::Contains(::testing::StartsWith("questions ")));
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains("questions 0")));
    ParallelLayerMerge many(4, nullptr);
    EXPECT_THROW(RecordRun(out_.At("wiele"), FieldMergeMode::RunWizard, &many, page),
                 std::logic_error);
}

}  // namespace
}  // namespace trasolit::batch::test
