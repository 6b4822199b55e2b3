// What a merge leaves when it does not go as planned: an occurrence that fails part-way, a stop,
// and a process killed at any moment. Sources are written by ogr2ogr; what is left is compared
// byte for byte with what an undisturbed run writes, and read back by GDAL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "gis/shapefile/ShapefileLimits.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::FilesBelow;
using test_support::LogObserver;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTypes = "\"WKT\",\"Integer(9)\",\"String(10)\"\n";

// `count` unit squares in a row from x = `x0`, each `step` apart, with KOD = 1 and OPIS = `text`.
std::string Squares(double x0, double step, int count, const std::string& text,
                    const std::string& header = "WKT,KOD,OPIS") {
    std::string csv = header + "\n";
    for (int i = 0; i < count; ++i) {
        const double x = x0 + i * step;
        const std::string a = std::to_string(x), b = std::to_string(x + 10);
        csv += "\"POLYGON((" + a + " 0," + a + " 10," + b + " 10," + b + " 0," + a + " 0))\",1," +
               text + "\n";
    }
    return csv;
}

class MergeAtomicityTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    fs::path Src(const std::string& relative) const { return source_.At(relative); }

    void GdalShapefile(const std::string& relative, const std::string& csv,
                       const std::string& csvt = kTypes) {
        test_support::GdalShapefileFromCsv(Src(relative), csv, csvt, "POLYGON", work_.Path());
    }

    // The settings of a run over the whole tree into `runName` below the output directory.
    MergeSettings Settings(const std::string& runName,
                           std::shared_ptr<const DirectoryFilter> catalogue = nullptr) const {
        if (!catalogue)
            catalogue = test_support::WholeTreeCatalogue(source_.Path());
        MergeSettings settings =
            test_support::MergeSettingsFor(std::move(catalogue), source_.Path(), out_.At(runName));
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.openReport = false;
        return settings;
    }

    static void Merge(const MergeSettings& settings, LogObserver& observer,
                      const std::atomic<bool>& stop) {
        MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
    }
    static void Merge(const MergeSettings& settings, LogObserver& observer) {
        const std::atomic<bool> stop{false};
        Merge(settings, observer, stop);
    }

    TempDir work_{"trasolit-atomic-work"};
    TempDir source_{"trasolit-atomic-src"};
    TempDir out_{"trasolit-atomic-out"};
};

// Three sheets of one layer, five squares each; the middle sheet's squares overlap the first
// sheet's last one, it brings a field of its own (EXTRA) and its own .prj, and its .shp is cut
// 60 bytes short of its end, so that its fifth record cannot be read after four were copied.
// Whatever the joining options, the run leaves exactly what a run without that sheet leaves:
// its objects, joins, overlap pairs, field and .prj all taken back, and the counts say so.
TEST_F(MergeAtomicityTest, AnOccurrenceThatFailsPartWayLeavesTheOutputAsIfItWereNotThere) {
    GdalShapefile("A/dzialki.shp", Squares(0, 10, 5, "a"));
    WriteBytes(Src("A/dzialki.prj"), "PROJCS[\"A\"]");
    GdalShapefile("B/dzialki.shp", Squares(45, 10, 5, "b", "WKT,KOD,OPIS,EXTRA"),
                  "\"WKT\",\"Integer(9)\",\"String(10)\",\"String(12)\"\n");
    WriteBytes(Src("B/dzialki.prj"), "PROJCS[\"B\"]");
    GdalShapefile("C/dzialki.shp", Squares(110, 10, 5, "a"));
    const fs::path cut = Src("B/dzialki.shp");
    fs::resize_file(cut, fs::file_size(cut) - 60);

    struct Case {
        const char* name;
        bool join, touch, overlap;
    };
    for (const Case& c : {Case{"plain", false, false, false}, Case{"joined", true, false, false},
                          Case{"checked", true, true, true}}) {
        SCOPED_TRACE(c.name);
        const auto apply = [&](MergeSettings s) {
            s.joinSimilar = c.join;
            s.touchCheck = c.touch;
            s.intersectionCheck = c.overlap;
            return s;
        };
        LogObserver broken;
        Merge(apply(Settings(std::string(c.name) + "-broken")), broken);

        auto without =
            std::make_shared<DirectoryFilter>(*test_support::WholeTreeCatalogue(source_.Path()));
        without->Checks[0][2] = "N";  // the middle sheet, B
        LogObserver skipped;
        MergeSettings skipping = apply(Settings(std::string(c.name) + "-skipped", without));
        skipping.selectedFileCount = without->SelectedFileCount();
        Merge(skipping, skipped);

        // The layer's files are the same, byte for byte.
        std::map<std::string, std::string> left =
            FilesBelow(out_.At(std::string(c.name) + "-broken"));
        std::map<std::string, std::string> right =
            FilesBelow(out_.At(std::string(c.name) + "-skipped"));
        left.erase("raport.html");
        right.erase("raport.html");
        // .shp .shx .dbf .cpg .prj .prj1, and with joining the map page, whose pairs are those
        // of the run without the sheet
        EXPECT_THAT(left, ::testing::SizeIs(c.join ? 7 : 6));
        EXPECT_EQ(left, right);
        EXPECT_EQ(left["dzialki.prj"], "PROJCS[\"A\"]");

        // The failure is said with its reason, and the count is of what landed.
        const auto at = std::find(broken.log.begin(), broken.log.end(), "2. " + Src("B").string());
        ASSERT_NE(at, broken.log.end());
        ASSERT_LT(at + 2, broken.log.end());
        EXPECT_EQ(*(at + 1), "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.");
        EXPECT_EQ(*(at + 2),
                  "Przyczyna: plik „" + cut.string() + "” jest uszkodzony lub ma zły format.");
        EXPECT_THAT(broken.log, Contains("Dodano 10 obiektów"));
        if (c.join) {
            const std::string joined = "Sklejono 10 obiektów o identycznych atrybutach";
            EXPECT_THAT(broken.log, Contains(joined));
            EXPECT_THAT(skipped.log, Contains(joined));
        }
        if (c.overlap) {
            EXPECT_THAT(broken.log, Contains("Znaleziono 0 nachodzących na siebie obiektów: "));
        }

        const auto rows = test_support::GdalCsvRows(
            out_.At(std::string(c.name) + "-broken") / "dzialki.shp", work_.Path());
        ASSERT_FALSE(rows.empty());
        EXPECT_THAT(rows[0], ElementsAre("WKT", "KOD", "OPIS", "MOX_SCAL"));
        EXPECT_EQ(rows.size(), c.join ? 3u : 11u);
    }
}

// The rules pair a field of the middle sheet, which then fails part-way: the report row is that
// of a run without the sheet, no pairing in its detail row and the structure still matching,
// though the log tells what the rule did before the failure.
TEST_F(MergeAtomicityTest, AFailedOccurrenceLeavesNoFieldPairingInTheReport) {
    GdalShapefile("A/dzialki.shp", Squares(0, 10, 2, "a"));
    GdalShapefile("B/dzialki.shp", Squares(45, 10, 3, "b", "WKT,KOD,NOWE"));
    GdalShapefile("C/dzialki.shp", Squares(110, 10, 2, "c"));
    const fs::path cut = Src("B/dzialki.shp");
    fs::resize_file(cut, fs::file_size(cut) - 60);

    MergeSettings settings = Settings("run");
    settings.fieldMode = FieldMergeMode::CopyByRule;
    settings.ruleList = ParseRuleList("[OPIS]=[NOWE]");
    LogObserver observer;
    Merge(settings, observer);

    const auto at = std::find(observer.log.begin(), observer.log.end(), "2. " + Src("B").string());
    ASSERT_NE(at, observer.log.end());
    EXPECT_TRUE(std::any_of(at, observer.log.end(), [](const std::string& line) {
        return line.find("[NOWE]") != std::string::npos;
    }));  // the rule paired the field before the failure
    EXPECT_THAT(observer.log, Contains("Dodano 4 obiektów"));
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, Not(HasSubstr("&rarr;")));
    EXPECT_THAT(page, Not(HasSubstr("Niezgodna")));
    EXPECT_THAT(page, HasSubstr("Zgodna"));
    const auto rows = test_support::GdalCsvRows(out_.At("run/dzialki.shp"), work_.Path());
    ASSERT_FALSE(rows.empty());
    EXPECT_THAT(rows[0], ElementsAre("WKT", "KOD", "OPIS", "MOX_SCAL"));
}

// A stop after the first sheet of the second layer name: the first layer is saved whole, the
// second leaves no file at all and the log says it was stopped.
TEST_F(MergeAtomicityTest, AStoppedLayerLeavesNoFile) {
    GdalShapefile("A/drogi.shp", Squares(0, 10, 2, "d"));
    GdalShapefile("A/lasy.shp", Squares(0, 10, 2, "l"));
    GdalShapefile("B/lasy.shp", Squares(50, 10, 2, "l"));
    class StoppingObserver : public LogObserver {
    public:
        std::atomic<bool> stop{false};
        std::string stopAt;
        void LogLine(const std::string& line) override {
            LogObserver::LogLine(line);
            if (line == stopAt)
                stop = true;
        }
    } observer;
    observer.stopAt = "Sklejanie warstwy: lasy";
    const MergeSettings settings = Settings("run");
    Merge(settings, observer, observer.stop);

    const std::map<std::string, std::string> files = FilesBelow(out_.At("run"));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files)
        names.push_back(name);
    EXPECT_THAT(names, ElementsAre("drogi.cpg", "drogi.dbf", "drogi.prj", "drogi.prj1", "drogi.shp",
                                   "drogi.shx", "raport.html"));
    EXPECT_THAT(observer.log, Contains("Zatrzymano sklejanie warstwy lasy: nie zapisano jej."));
    EXPECT_EQ(test_support::GdalCsvRows(out_.At("run/drogi.shp"), work_.Path()).size(), 3u);
}

// Limits of the format, lowered so that small files reach them: a layer whose .shp would pass
// its limit is not written at all and says which limit and what to do; the other layers go on
// and count as saved; a layer past the size some readers stop at is written, with a warning.
TEST_F(MergeAtomicityTest, ALayerPastALimitOfTheFormatFailsAloneAndSaysWhichLimit) {
    GdalShapefile("A/budynki.shp", Squares(0, 12, 40, "b"));
    GdalShapefile("A/drogi.shp", Squares(0, 10, 2, "d"));
    gis::ShapefileLimits lowered;
    lowered.shpBytes = 2000;       // budynki's .shp takes 100 + 40 * 144 bytes
    lowered.largeFileBytes = 300;  // drogi's 100 + 2 * 144
    const gis::ScopedShapefileLimits scope(lowered);
    LogObserver observer;
    Merge(Settings("run"), observer);

    const auto at = std::find(observer.log.begin(), observer.log.end(), "1. " + Src("A").string());
    ASSERT_NE(at, observer.log.end());
    ASSERT_LT(at + 2, observer.log.end());
    EXPECT_EQ(*(at + 1), "Błąd: Nie zapisano warstwy.");
    EXPECT_EQ(*(at + 2),
              "Przyczyna: " +
                  std::string(gis::ShapefileLimitText(gis::ShapefileLimit::MainFileSize)) + ".");
    EXPECT_THAT(observer.log, Contains(gis::LargeFileWarning(out_.At("run/drogi.shp"))));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : FilesBelow(out_.At("run")))
        names.push_back(name);
    EXPECT_THAT(names, ElementsAre("drogi.cpg", "drogi.dbf", "drogi.prj", "drogi.prj1", "drogi.shp",
                                   "drogi.shx", "raport.html"));
    EXPECT_EQ(test_support::GdalCsvRows(out_.At("run/drogi.shp"), work_.Path()).size(), 3u);
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, HasSubstr("Lista warstw [2]"));
}

// The run killed (SIGKILL) at a dozen moments spread over its length. Whatever the moment, every
// file under a final name is whole: byte for byte what an undisturbed run writes, or, for the
// report, a whole page; a layer whose .shp is there has all its files. Temporaries ("~tmp")
// may be left.
TEST_F(MergeAtomicityTest, AKilledRunLeavesOnlyWholeFilesUnderTheirNames) {
    // One big layer whose save takes a while, between small ones.
    for (const char* sheet : {"A", "B", "C"}) {
        std::string csv = Squares(0, 12, 6000, sheet);
        GdalShapefile(std::string(sheet) + "/budynki.shp", csv);
        WriteBytes(Src(std::string(sheet) + "/budynki.prj"), "PROJCS[\"BUD\"]");
    }
    GdalShapefile("A/drogi.shp", Squares(0, 10, 3, "d"));
    WriteBytes(Src("A/drogi.prj"), "PROJCS[\"D\"]");
    GdalShapefile("B/rzeki.shp", Squares(0, 10, 3, "r"));

    const auto mergeInChild = [&](const std::string& runName) {
        const MergeSettings settings = Settings(runName);
        const pid_t pid = fork();
        if (pid == 0) {
            LogObserver observer;
            try {
                Merge(settings, observer);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        return pid;
    };
    const auto started = std::chrono::steady_clock::now();
    const pid_t reference = mergeInChild("reference");
    ASSERT_GT(reference, 0);
    int status = 0;
    ASSERT_EQ(waitpid(reference, &status, 0), reference);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto length = std::chrono::steady_clock::now() - started;
    const std::map<std::string, std::string> whole = FilesBelow(out_.At("reference"));
    ASSERT_TRUE(whole.contains("budynki.shp"));
    ASSERT_TRUE(whole.contains("raport.html"));

    int partial = 0;  // kills that left some layers and not others
    constexpr int kKills = 12;
    for (int i = 1; i <= kKills; ++i) {
        const std::string runName = "killed" + std::to_string(i);
        const pid_t pid = mergeInChild(runName);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(length * i / (kKills + 1));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        SCOPED_TRACE(runName);

        std::set<std::string> layers;
        for (const auto& [name, bytes] : FilesBelow(out_.At(runName))) {
            if (name.ends_with("~tmp"))
                continue;
            if (name == "raport.html") {
                EXPECT_TRUE(bytes.starts_with("<html>") && bytes.ends_with("</html>\r\n"));
                continue;
            }
            ASSERT_TRUE(whole.contains(name)) << name;
            EXPECT_TRUE(bytes == whole.at(name)) << name << " is not whole";
            if (name.ends_with(".shp"))
                layers.insert(name.substr(0, name.size() - 4));
        }
        for (const std::string& layer : layers) {
            for (const char* ext : {".shx", ".dbf", ".cpg", ".prj", ".prj1"})
                EXPECT_TRUE(fs::exists(out_.At(runName) / (layer + ext))) << layer << ext;
        }
        if (!layers.empty() && layers.size() < 3)
            ++partial;
    }
    // Not a condition of the test (it depends on timing), but it says whether the kills fell
    // inside the run.
    std::printf("kills that left some layers and not others: %d of %d\n", partial, kKills);
}

}  // namespace
}  // namespace trasolit
