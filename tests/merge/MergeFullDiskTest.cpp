// A merge whose output disk fills while a layer is being saved. The merge runs in a forked child
// whose file-size limit (RLIMIT_FSIZE, with SIGXFSZ ignored) makes every write past it fail with
// EFBIG, as a full disk does; the sources are written by ogr2ogr in the parent beforehand. The
// child leaves its log in a file and reports through its exit status; the parent reads the log,
// the report and the output tree (with ogrinfo).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "gis/core/CodePage.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeRun.h"
#include "support/ChildProcess.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::LogObserver;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Exit statuses of the child.
constexpr int kChildDone = test_support::kChildReturned;

// The largest file the child may write. The small layers, the report and the log stay well
// below it; the big layers' main file or table lie far above it (the table above the writer's
// 1 MiB collecting buffer as well).
constexpr rlim_t kFileSizeLimit = 200 * 1024;

class MergeFullDiskTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    fs::path Src(const std::string& relative) const { return source_.At(relative); }
    fs::path Out(const std::string& relative) const { return out_.At("run") / relative; }

    // A Shapefile written by ogr2ogr (in CP1250) from CSV rows "WKT,...", with a .csvt of the
    // column types; an empty WKT gives a record without geometry.
    void GdalShapefile(const std::string& relative, const std::string& csv, const std::string& csvt,
                       const std::string& geometryType) {
        test_support::GdalShapefileFromCsv(Src(relative), csv, csvt, geometryType, work_.Path());
    }

    // The whole tree scanned and compiled (every directory and layer chosen), and the settings
    // of a run into the run directory.
    void PrepareRun() {
        settings_ = test_support::MergeSettingsFor(test_support::WholeTreeCatalogue(source_.Path()),
                                                   source_.Path(), out_.At("run"));
        settings_.fieldMode = FieldMergeMode::AddNewFields;
        settings_.openReport = false;
    }

    // Runs the merge in a child process whose files cannot grow past `limit` bytes; the child's
    // log lines come back in `log`. Returns the child's exit status (test_support::kChild...).
    int MergeInChild(rlim_t limit, std::vector<std::string>& log) {
        return test_support::LogInChild(
            work_.At("child.log"), limit,
            [&](LogObserver& observer) {
                std::atomic<bool> stop{false};
                MergeRun run(settings_);
                run.Start(observer);
                run.TransferDirs(observer, stop);
            },
            log);
    }

    // The run directory's files, relative to it, sorted.
    std::vector<std::string> OutputFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(out_.At("run"))) {
            if (entry.is_regular_file())
                files.push_back(fs::relative(entry.path(), out_.At("run")).generic_string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // The rows of a layer as GDAL reads them: the CSV header first, geometry as WKT in column 0.
    std::vector<std::vector<std::string>> GdalRows(const fs::path& shp) {
        return test_support::GdalCsvRows(shp, work_.Path());
    }

    TempDir work_{"trasolit-fulldisk-work"};
    TempDir source_{"trasolit-fulldisk-src"};
    TempDir out_{"trasolit-fulldisk-out"};
    MergeSettings settings_;
};

// The cells of a layer's row of the report, their tags removed: name and count, structure,
// added, joined, touching, overlapping, .prj, .shp, duration.
std::vector<std::string> RowCells(const std::string& page, const std::string& layer) {
    const size_t name = page.find("+ " + layer + "</a> [");
    if (name == std::string::npos)
        return {};
    const size_t begin = page.rfind("<td", name);
    const size_t end = page.find("</tr>", name);
    std::vector<std::string> cells;
    for (size_t at = page.find("<td", begin); at < end; at = page.find("<td", at + 1)) {
        const size_t close = page.find("</td>", at);
        std::string text;
        bool inTag = false;
        for (size_t i = at; i < close; ++i) {
            if (page[i] == '<')
                inTag = true;
            else if (page[i] == '>')
                inTag = false;
            else if (!inTag)
                text += page[i];
        }
        cells.push_back(text);
    }
    return cells;
}

// The big layers' CSV: `count` objects, each a `kind` ("POLYGON" squares or "POINT"s) with an
// id and a text `textWidth` characters long.
std::string BigCsv(const std::string& kind, int count, int textWidth) {
    std::string csv = "WKT,ID,OPIS\n";
    for (int i = 0; i < count; ++i) {
        const std::string x = std::to_string(i * 20), x1 = std::to_string(i * 20 + 10);
        csv += kind == "POINT" ? "\"POINT(" + x + " 5)\""
                               : "\"POLYGON((" + x + " 0," + x + " 10," + x1 + " 10," + x1 + " 0," +
                                     x + " 0))\"";
        std::string text = "ź" + std::to_string(i);
        text.resize(static_cast<size_t>(textWidth), 'x');
        csv += "," + std::to_string(i + 1) + "," + text + "\n";
    }
    return csv;
}

// Four layer names, in catalogue order: drogi (small, two sheets), lasy (4000 squares: its main
// file cannot be written), rzeki (small) and studnie (5000 points with long texts: its table
// cannot be written). The two big layers fail with the message of a layer not saved and its
// reason, and leave no file at all; the others are merged as usual.
TEST_F(MergeFullDiskTest, ALayerThatCannotBeSavedFailsAloneAndLeavesNoPartialFiles) {
    const std::string types = "\"WKT\",\"Integer(9)\",\"String(254)\"\n";
    GdalShapefile("A/drogi.shp",
                  "WKT,ID,OPIS\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",1,Łódź\n"
                  "\"\",2,bez geometrii\n",
                  types, "POLYGON");
    WriteBytes(Src("A/drogi.prj"), "PROJCS[\"A\"]");
    GdalShapefile("B/drogi.shp",
                  "WKT,ID,OPIS\n\"POLYGON((0 20,0 30,10 30,10 20,0 20))\",3,Żmigród\n", types,
                  "POLYGON");
    GdalShapefile("A/lasy.shp", BigCsv("POLYGON", 4000, 4),
                  "\"WKT\",\"Integer(9)\",\"String(4)\"\n", "POLYGON");
    WriteBytes(Src("A/lasy.prj"), "PROJCS[\"L\"]");
    GdalShapefile("B/rzeki.shp", "WKT,ID,OPIS\n\"POLYGON((5 5,5 6,6 6,6 5,5 5))\",4,Wisła\n", types,
                  "POLYGON");
    GdalShapefile("B/studnie.shp", BigCsv("POINT", 5000, 250), types, "POINT");
    for (const char* big : {"A/lasy.shp", "B/studnie.dbf"})
        ASSERT_GT(fs::file_size(Src(big)), 2 * kFileSizeLimit) << big;
    ASSERT_GT(fs::file_size(Src("B/studnie.dbf")), 1u << 20);
    for (const char* small : {"A/lasy.dbf", "B/studnie.shp"})
        ASSERT_LT(fs::file_size(Src(small)), kFileSizeLimit) << small;
    PrepareRun();

    // Without the limit every layer is saved: the limit alone makes the big ones fail.
    std::vector<std::string> log;
    settings_.runDirectory = out_.At("unlimited");
    fs::create_directories(settings_.runDirectory);
    ASSERT_EQ(MergeInChild(RLIM_INFINITY, log), kChildDone);
    EXPECT_THAT(log, Not(Contains(HasSubstr("Błąd"))));
    EXPECT_EQ(GdalRows(out_.At("unlimited/lasy.shp")).size(), 4001u);
    EXPECT_EQ(GdalRows(out_.At("unlimited/studnie.shp")).size(), 5001u);

    log.clear();
    settings_.runDirectory = out_.At("run");
    ASSERT_EQ(MergeInChild(kFileSizeLimit, log), kChildDone);  // the run itself completes

    // Each big layer: its lines up to the count of added objects, then the message of a layer
    // not saved, and none of the lines that follow a save (not even the empty line: the next
    // layer's lines follow at once).
    const auto layerLines = [&](const std::string& name) {
        std::vector<std::string> lines;
        auto at = std::find(log.begin(), log.end(), "Sklejanie warstwy: " + name);
        if (at != log.end())
            lines.push_back(*at++);
        for (; at != log.end() && !at->empty() && !at->starts_with("Sklejanie warstwy: "); ++at)
            lines.push_back(*at);
        return lines;
    };
    const std::string full = ": brak miejsca na dysku.";
    EXPECT_THAT(
        layerLines("lasy"),
        ElementsAre(
            "Sklejanie warstwy: lasy", "Z następujących katalogów:", "1. " + Src("A").string(),
            "Błąd: Nie zapisano warstwy.",
            "Przyczyna: nie można zapisać pliku „" + Out("lasy.shp").string() + "”" + full));
    EXPECT_THAT(
        layerLines("studnie"),
        ElementsAre(
            "Sklejanie warstwy: studnie", "Z następujących katalogów:", "1. " + Src("B").string(),
            "Błąd: Nie zapisano warstwy.",
            "Przyczyna: nie można zapisać pliku „" + Out("studnie.dbf").string() + "”" + full));
    EXPECT_THAT(layerLines("drogi"), Contains("Dodano 3 obiektów"));
    EXPECT_THAT(layerLines("drogi"), Not(Contains(HasSubstr("Błąd"))));
    EXPECT_THAT(layerLines("rzeki"), Contains("Dodano 1 obiektów"));
    EXPECT_THAT(layerLines("rzeki"), Not(Contains(HasSubstr("Błąd"))));
    EXPECT_EQ(log.back(), "---------- Zakończono sklejanie ----------");

    // The report: four rows; the failed ones count nothing as landed and say "Nie" under
    // ".prj" and ".shp".
    const std::string page = gis::DecodeFromCodePage(ReadBytes(Out("raport.html")), 1250);
    EXPECT_THAT(page, HasSubstr("Lista warstw [4]"));
    const auto row = [&](const std::string& name) {
        std::vector<std::string> cells = RowCells(page, name);
        if (cells.size() > 8)
            cells.resize(8);  // the duration varies
        return cells;
    };
    EXPECT_THAT(row("drogi"),
                ElementsAre("+ drogi [2]", "Zgodna", "3", "0", "0", "0", "Tak", "Tak"));
    EXPECT_THAT(row("lasy"), ElementsAre("+ lasy [1]", "Zgodna", "0", "0", "0", "0", "Nie", "Nie"));
    EXPECT_THAT(row("rzeki"),
                ElementsAre("+ rzeki [1]", "Zgodna", "1", "0", "0", "0", "Nie", "Tak"));
    EXPECT_THAT(row("studnie"),
                ElementsAre("+ studnie [1]", "Zgodna", "0", "0", "0", "0", "Nie", "Nie"));

    // No temporary, backup or partial file is left, and of the failed layers nothing at all.
    EXPECT_THAT(OutputFiles(),
                ElementsAre("drogi.cpg", "drogi.dbf", "drogi.prj", "drogi.prj1", "drogi.shp",
                            "drogi.shx", "raport.html", "rzeki.cpg", "rzeki.dbf", "rzeki.prj",
                            "rzeki.prj1", "rzeki.shp", "rzeki.shx"));

    // The layers saved are whole, value for value.
    EXPECT_THAT(
        GdalRows(Out("drogi.shp")),
        ElementsAre(ElementsAre("WKT", "ID", "OPIS", "MOX_SCAL"),
                    ElementsAre("POLYGON ((0 0,0 10,10 10,10 0,0 0))", "1", "Łódź", "1"),
                    ElementsAre("", "2", "bez geometrii", "1"),
                    ElementsAre("POLYGON ((0 20,0 30,10 30,10 20,0 20))", "3", "Żmigród", "1")));
    EXPECT_THAT(GdalRows(Out("rzeki.shp")),
                ElementsAre(ElementsAre("WKT", "ID", "OPIS", "MOX_SCAL"),
                            ElementsAre("POLYGON ((5 5,5 6,6 6,6 5,5 5))", "4", "Wisła", "1")));
    EXPECT_EQ(ReadBytes(Out("drogi.prj")), "PROJCS[\"A\"]");
}

// A MIF sheet of one polygon and 5000 points: the points go to the companion layer
// "pomiary_punkty", whose table cannot be written. The layer fails as a whole: neither the
// companion nor the main layer, whose files are renamed into place together, is left behind.
TEST_F(MergeFullDiskTest, ACompanionLayerThatCannotBeSavedIsNotLeftBehind) {
    std::string csv = "WKT,ID,OPIS\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",0,obszar\n";
    const std::string points = BigCsv("POINT", 5000, 250);
    csv += points.substr(points.find('\n') + 1);
    fs::create_directories(Src("A"));
    WriteBytes(work_.At("pomiary.csv"), csv);
    WriteBytes(work_.At("pomiary.csvt"), "\"WKT\",\"Integer(9)\",\"String(254)\"\n");
    RunOk(
        "ogr2ogr -f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1250 "
        "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO " +
            Quoted(Src("A/pomiary.mif")) + " " + Quoted(work_.At("pomiary.csv")),
        work_.Path());
    ASSERT_TRUE(fs::exists(Src("A/pomiary.mid")));
    PrepareRun();

    std::vector<std::string> log;
    ASSERT_EQ(MergeInChild(kFileSizeLimit, log), kChildDone);
    const auto at = std::find(log.begin(), log.end(), "1. " + Src("A").string());
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at + 1), "Błąd: Nie zapisano warstwy.");
    EXPECT_EQ(*(at + 2), "Przyczyna: nie można zapisać pliku „" +
                             Out("pomiary_punkty.dbf").string() + "”: brak miejsca na dysku.");
    EXPECT_THAT(log, Not(Contains(HasSubstr("zapisano w warstwie"))));
    const std::string page = gis::DecodeFromCodePage(ReadBytes(Out("raport.html")), 1250);
    std::vector<std::string> row = RowCells(page, "pomiary");
    ASSERT_GE(row.size(), 8u);
    EXPECT_EQ(row[7], "Nie");
    // Neither the main layer nor its companion leaves anything.
    EXPECT_THAT(OutputFiles(), ElementsAre("raport.html"));
}

// A disk too full for the page itself: the layers that fit are saved, and the page is not left
// half-written under its name (nor its temporary); the log says why.
TEST_F(MergeFullDiskTest, APageThatCannotBeWrittenWholeIsNotLeftHalfWritten) {
    const std::string types = "\"WKT\",\"Integer(9)\",\"String(10)\"\n";
    for (const char* sheet : {"A", "B", "C", "D", "E", "F"}) {
        GdalShapefile(std::string(sheet) + "/drogi.shp",
                      "WKT,ID,OPIS\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",1,a\n", types,
                      "POLYGON");
    }
    PrepareRun();
    std::vector<std::string> log;
    ASSERT_EQ(MergeInChild(1536, log), kChildDone);
    const std::string page = Out("raport.html").string();
    const auto at = std::find(log.begin(), log.end(), "Błąd: Nie zapisano pliku " + page + ".");
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(*(at + 1),
              "Przyczyna: nie można zapisać pliku „" + page + "”: brak miejsca na dysku.");
    EXPECT_THAT(OutputFiles(), ElementsAre("drogi.cpg", "drogi.dbf", "drogi.prj", "drogi.prj1",
                                           "drogi.shp", "drogi.shx"));
    EXPECT_EQ(GdalRows(Out("drogi.shp")).size(), 7u);
}

// A map page (joining on) that the disk cannot take, while the layer and the report fit: the map
// page, written as the run goes, is absent, with no temporary left, and the log says why; the
// layer and raport.html are whole.
TEST_F(MergeFullDiskTest, AMapPageThatCannotBeWrittenIsAbsentAndTheLayerAndReportStand) {
    const std::string types = "\"WKT\",\"Integer(9)\",\"String(10)\"\n";
    int x = 0;
    for (const char* sheet : {"A", "B", "C"}) {
        // Side by side with equal attributes: they are joined, so the page has a section.
        const std::string x0 = std::to_string(x), x1 = std::to_string(x + 10);
        GdalShapefile(std::string(sheet) + "/drogi.shp",
                      "WKT,ID,OPIS\n\"POLYGON((" + x0 + " 0," + x0 + " 10," + x1 + " 10," + x1 +
                          " 0," + x0 + " 0))\",1,a\n",
                      types, "POLYGON");
        x += 10;
    }
    PrepareRun();
    settings_.joinSimilar = true;
    settings_.touchCheck = true;
    const fs::path run = settings_.runDirectory;
    std::vector<std::string> log;
    ASSERT_EQ(MergeInChild(RLIM_INFINITY, log), kChildDone);
    const fs::path map = Out("raport_mapa.html");
    ASSERT_TRUE(fs::exists(map));
    // A limit every file but the map page fits in.
    std::uintmax_t others = 0;
    for (const auto& entry : fs::recursive_directory_iterator(run)) {
        if (entry.is_regular_file() && entry.path() != map)
            others = std::max(others, entry.file_size());
    }
    const rlim_t limit = others + 64;
    ASSERT_LT(limit, fs::file_size(map));
    fs::remove_all(run);
    fs::create_directories(run);

    log.clear();
    ASSERT_EQ(MergeInChild(limit, log), kChildDone);
    const auto at =
        std::find(log.begin(), log.end(), "Błąd: Nie zapisano pliku " + map.string() + ".");
    ASSERT_NE(at, log.end());
    ASSERT_NE(at + 1, log.end());
    EXPECT_EQ(*(at + 1),
              "Przyczyna: nie można zapisać pliku „" + map.string() + "”: brak miejsca na dysku.");
    EXPECT_THAT(log, Not(Contains(HasSubstr("Zapisano mapę sklejania"))));
    EXPECT_FALSE(fs::exists(map));
    EXPECT_FALSE(fs::exists(gis::StagingName(map)));
    EXPECT_TRUE(fs::exists(Out("raport.html")));
    EXPECT_EQ(GdalRows(Out("drogi.shp")).size(), 2u);  // the heading and the three joined in one
}

}  // namespace
}  // namespace trasolit
