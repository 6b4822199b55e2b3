// Occurrences opened ahead of their layer merge: the merge's log, report and files are those
// of the merge that opens every occurrence itself, failing occurrences included (their lines in
// their place), and a stop leaves nothing more than without read-ahead, closing what was opened
// for nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "BatchFixture.h"
#include "batch/BatchRun.h"
#include "batch/ReadAhead.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"
#include "support/RunFixtures.h"

namespace trasolit::batch::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kUnreadable = "line Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";

class LogRecorder : public RunObserver {
public:
    std::vector<std::string> calls;
    std::atomic<bool>* stop = nullptr;
    std::string stopIn;  // the stop is set in the block of this layer name
    std::string stopAt;  // at its first line that starts with this

    void LogLine(const std::string& line) override {
        calls.push_back("line " + line);
        if (line.starts_with("Sklejanie warstwy: "))
            inBlock_ = line == "Sklejanie warstwy: " + stopIn;
        if (inBlock_ && !stopAt.empty() && line.starts_with(stopAt))
            *stop = true;
    }
    void AppendToLastLine(const std::string& text) override { calls.push_back("append " + text); }
    void SetLayerProgressMaximum(int maximum) override {
        calls.push_back("maximum " + std::to_string(maximum));
    }
    void StepLayerProgress() override { calls.push_back("step"); }
    void SetObjectProgress(int, int) override {}
    void SetRunButtons(bool, bool) override {}
    void OpenFile(const fs::path&) override {}
    void RunStopped() override { calls.push_back("stopped"); }
    void AskFieldWizard(const FieldWizardQuestion&, FieldWizardAnswer&) override {}

private:
    bool inBlock_ = false;
};

// Runs of blanks as one blank, rules of dashes as "---" (the summary's columns are as wide as
// their widest time).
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

// Read-ahead at its most eager, without threads: before each occurrence is taken, everything
// the window allows is opened ahead.
class EagerSupply : public SourceSupply {
public:
    explicit EagerSupply(OccurrenceReadAhead& ahead) : ahead_(ahead) {}
    std::unique_ptr<gis::GisLayerVector> Take(int layerIndex, int k) override {
        if (layerIndex != begun_) {
            EndLayer();
            ahead_.Begin(layerIndex);
            begun_ = layerIndex;
        }
        while (ahead_.OpenNext()) {
        }
        return ahead_.Take(layerIndex, k);
    }
    void EndLayer() {
        if (begun_ >= 0)
            ahead_.End(begun_);
        begun_ = -1;
    }

private:
    OccurrenceReadAhead& ahead_;
    int begun_ = -1;
};

// The descriptors this process has open.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

class ReadAheadTest : public BatchFixture {
protected:
    // The layer names "dzialki" over ten sheets and "drogi" over three. Among the sheets of
    // "dzialki": a04 is no Shapefile at all (its opening fails), a07's table is shorter than its
    // geometry (the check after the opening fails), a09 is a MIF file; a02 and a05 have a .prj.
    void WriteTree() {
        const fs::path polygons = work_.At("tpl/dzialki");
        GdalShapefileAt(polygons.string() + ".shp",
                        "WKT,NAZWA,KOD\n"
                        "\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",Łąka,1\n"
                        "\"POLYGON((10 0,10 10,20 10,20 0,10 0))\",Łąka,1\n"
                        "\"POLYGON((40 0,40 10,50 10,50 0,40 0))\",Pole,2\n",
                        "\"WKT\",\"String(20)\",\"Integer(9)\"\n");
        const fs::path single = work_.At("tpl/jeden");
        GdalShapefileAt(single.string() + ".shp",
                        "WKT,NAZWA,KOD\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",Las,3\n",
                        "\"WKT\",\"String(20)\",\"Integer(9)\"\n");
        const fs::path lines = work_.At("tpl/drogi");
        GdalShapefileAt(lines.string() + ".shp",
                        "WKT,NAZWA\n\"LINESTRING(0 0,5 5)\",A4\n\"LINESTRING(5 5,9 0)\",A4\n",
                        "\"WKT\",\"String(20)\"\n", "LINESTRING");
        for (int s = 1; s <= 10; ++s) {
            char sheet[8];
            std::snprintf(sheet, sizeof sheet, "a%02d", s);
            const std::string layer = std::string(sheet) + "/dzialki";
            if (s == 9) {
                File(layer + ".mif",
                     "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 2\n"
                     "  NAZWA Char(20)\n  KOD Integer\nData\n\n"
                     "Region 1\n 5\n0 0\n0 10\n10 10\n10 0\n0 0\n");
                File(layer + ".mid", "\"\xA3\xB9ka\",1\n");
                continue;
            }
            CopyLayer(polygons, layer);
            if (s == 4)
                File(layer + ".shp", "no shapefile");
            if (s == 7)
                fs::copy_file(single.string() + ".dbf", Src(layer + ".dbf"),
                              fs::copy_options::overwrite_existing);
            if (s == 2 || s == 5)
                File(layer + ".prj", "PROJCS[\"" + std::to_string(s) + "\"]");
            if (s <= 3)
                CopyLayer(lines, std::string(sheet) + "/drogi");
        }
    }

    // A MergeRun over the whole tree as the window runs it, its occurrences opened ahead by
    // `supply` when given; the calls with times put into fixed forms, and the report.
    std::vector<std::string> Run(const fs::path& resultDir, EagerSupply* supply, std::string& page,
                                 const std::string& stopIn = {}, const std::string& stopAt = {},
                                 bool join = false) {
        auto catalogue = test_support::WholeTreeCatalogue(source_.Path());
        MergeSettings settings;
        settings.catalogue = catalogue;
        settings.mainDirectory = source_.Path().string();
        settings.runDirectory = resultDir;
        fs::create_directories(resultDir);
        settings.newLayerName = "[Oryginalna]";
        settings.newDirName = "[Oryginalna]";
        settings.selectedFileCount = catalogue->SelectedFileCount();
        settings.joinSimilar = join;
        settings.touchCheck = join;
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.startText = "2026-12-21 14:05:09";
        MergeRun run(settings);
        LogRecorder observer;
        std::atomic<bool> stop{false};
        observer.stop = &stop;
        observer.stopIn = stopIn;
        observer.stopAt = stopAt;
        run.Start(observer);
        run.TransferDirs(observer, stop, [&](MergeRunContext& context) {
            context.sources = supply;
            const int merged = MergeLayerNamesInOrder(context);
            if (supply != nullptr)
                supply->EndLayer();
            return merged;
        });
        page = test_support::ReadBytes(run.ReportPath());
        observer.calls.push_back("merged " + std::to_string(run.MergedLayerCount()));
        for (std::string& call : observer.calls)
            call = WithoutTimes(call, resultDir);
        return observer.calls;
    }

    // The settings OccurrenceReadAhead reads: only the catalogue.
    MergeSettings CatalogueSettings() const {
        MergeSettings settings;
        settings.catalogue = test_support::WholeTreeCatalogue(source_.Path());
        return settings;
    }
};

// Every occurrence that opens comes opened ahead; those that fail ahead are opened again by the
// merge, which logs their reasons in their place: log, report and files as without read-ahead,
// plain and joined.
TEST_F(ReadAheadTest, OccurrencesOpenedAheadGiveTheMergeOfOnesOpenedInPlace) {
    WriteTree();
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join ? "joined" : "plain");
        const std::string tag = join ? "join" : "plain";
        std::string inPlacePage, aheadPage;
        const auto inPlace = Run(out_.At(tag + "/bez"), nullptr, inPlacePage, {}, {}, join);
        const MergeSettings settings = CatalogueSettings();
        const std::atomic<bool> stop{false};
        OccurrenceReadAhead ahead(settings, stop);
        EagerSupply supply(ahead);
        const auto withAhead = Run(out_.At(tag + "/z"), &supply, aheadPage, {}, {}, join);

        EXPECT_EQ(withAhead, inPlace);
        EXPECT_EQ(WithoutTimes(aheadPage, {}), WithoutTimes(inPlacePage, {}));
        ExpectSameRunOutput(out_.At(tag + "/bez"), out_.At(tag + "/z"));
        // 3 of "drogi" and 8 of "dzialki" open; a04 and a07 fail ahead and are not handed over.
        EXPECT_EQ(ahead.OpenedAhead(), 11);
        EXPECT_EQ(ahead.TakenAhead(), 11);

        // The failures right after their own occurrence's line, the later ones merged after.
        const auto find = [&](const std::string& prefix) {
            return std::find_if(withAhead.begin(), withAhead.end(),
                                [&](const std::string& c) { return c.starts_with(prefix); });
        };
        for (const char* sheet : {"line 4. ", "line 7. "}) {
            const auto at = find(sheet);
            ASSERT_NE(at, withAhead.end()) << sheet;
            ASSERT_LT(at + 1, withAhead.end());
            EXPECT_EQ(*(at + 1), kUnreadable) << sheet;
            EXPECT_THAT(*(at + 2), ::testing::StartsWith("line Przyczyna: ")) << sheet;
        }
        EXPECT_LT(find("line 7. "), find("line 10. "));
        EXPECT_EQ(std::count(withAhead.begin(), withAhead.end(), kUnreadable), 2);
    }
}

// A stop after the second occurrence of "dzialki", while the next ones are open ahead: the run
// ends as without read-ahead ("drogi" merged, "dzialki" stopped without a row or any file, no
// temporaries), and what was opened ahead is closed.
TEST_F(ReadAheadTest, AStopWithOccurrencesOpenAheadLeavesWhatAStopLeaves) {
    WriteTree();
    std::string inPlacePage, aheadPage;
    const auto inPlace = Run(out_.At("bez"), nullptr, inPlacePage, "dzialki", "2. ");
    const int descriptors = OpenDescriptors();
    const MergeSettings settings = CatalogueSettings();
    const std::atomic<bool> stop{false};
    OccurrenceReadAhead ahead(settings, stop);
    EagerSupply supply(ahead);
    const auto withAhead = Run(out_.At("z"), &supply, aheadPage, "dzialki", "2. ");

    EXPECT_EQ(withAhead, inPlace);
    EXPECT_THAT(withAhead, ::testing::Contains(
                               "line Zatrzymano sklejanie warstwy dzialki: nie zapisano jej."));
    EXPECT_EQ(WithoutTimes(aheadPage, {}), WithoutTimes(inPlacePage, {}));
    EXPECT_EQ(test_support::FilesBelow(out_.At("z")).size(),
              test_support::FilesBelow(out_.At("bez")).size());
    ExpectSameRunOutput(out_.At("bez"), out_.At("z"));
    bool drogi = false;
    for (const auto& [name, bytes] : test_support::FilesBelow(out_.At("z"))) {
        drogi = drogi || fs::path(name).filename() == "drogi.shp";
        EXPECT_THAT(name, ::testing::Not(HasSubstr("dzialki"))) << name;
        EXPECT_THAT(name, ::testing::Not(HasSubstr("~tmp"))) << name;
    }
    EXPECT_TRUE(drogi);
    // Those of "drogi" and the first two of "dzialki" were handed over; a03 and a05 were open
    // ahead (a04 failed there) when the stop came.
    EXPECT_EQ(ahead.TakenAhead(), 5);
    EXPECT_EQ(ahead.OpenedAhead(), 7);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Stopped with a merge running: what was opened ahead for it and not taken is closed at its end,
// and a reader finds nothing more to open.
TEST_F(ReadAheadTest, TheEndOfAMergeClosesWhatWasOpenedForIt) {
    WriteTree();
    const MergeSettings settings = CatalogueSettings();
    const int dzialki = settings.catalogue->FindName("dzialki");
    ASSERT_GE(dzialki, 0);
    const int descriptors = OpenDescriptors();
    std::atomic<bool> stop{false};
    OccurrenceReadAhead ahead(settings, stop, 3);
    ahead.Begin(dzialki);
    EXPECT_TRUE(ahead.OpenNext());
    EXPECT_TRUE(ahead.OpenNext());
    EXPECT_TRUE(ahead.OpenNext());
    EXPECT_FALSE(ahead.OpenNext());  // the window is full
    EXPECT_GT(OpenDescriptors(), descriptors);
    EXPECT_NE(ahead.Take(dzialki, 1), nullptr);
    EXPECT_TRUE(ahead.OpenNext());  // a04: fails ahead
    EXPECT_EQ(ahead.OpenedAhead(), 3);
    EXPECT_THAT(ahead.Take(dzialki, 2)->Path(), ::testing::EndsWith("a02/dzialki.shp"));
    stop = true;
    EXPECT_FALSE(ahead.OpenNext());
    ahead.End(dzialki);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(ahead.Take(dzialki, 3), nullptr);  // ended: the merge would open it itself
    ahead.Finish();
    ahead.Serve();  // returns at once
}

// The batch with more jobs than layer names: the jobs left over open ahead, and the run's files,
// log and summary are those of -j 1.
TEST_F(ReadAheadTest, JobsLeftOverGiveTheOutputOfOneJob) {
    WriteTree();
    const auto run = [&](const std::string& jobs) {
        return RunBatch({"merge", source_.Path().string(), out_.At("j" + jobs).string(), "-j", jobs,
                         "--join", "--touch"});
    };
    const BatchOutcome one = run("1");
    EXPECT_EQ(one.status, kStatusFailed);
    EXPECT_THAT(one.err, HasSubstr("nieudane wystąpienia: 2, nieudane warstwy: 0\n"));
    for (const std::string jobs : {"2", "6"}) {
        SCOPED_TRACE(jobs);
        const BatchOutcome many = run(jobs);
        EXPECT_EQ(many.status, one.status);
        EXPECT_EQ(many.err, one.err);
        const fs::path runOne = RunDirectoryIn(out_.At("j1"));
        const fs::path runMany = RunDirectoryIn(out_.At("j" + jobs));
        ExpectSameRunOutput(runOne, runMany);
        std::string manyOut = WithoutTimes(many.out, runMany);
        const std::string jobsText = "przy " + jobs + " zadaniach";
        ASSERT_NE(manyOut.find(jobsText), std::string::npos);
        manyOut.replace(manyOut.find(jobsText), jobsText.size(), "przy 1 zadaniu");
        EXPECT_EQ(Squeezed(manyOut), Squeezed(WithoutTimes(one.out, runOne)));
    }
}

}  // namespace
}  // namespace trasolit::batch::test
