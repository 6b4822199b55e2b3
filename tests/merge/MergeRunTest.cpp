// Merge runs end to end over generated source trees: Shapefiles written by GDAL's ogr2ogr and
// MIF files written by hand, merged by MergeRun, and the outputs read back by ogrinfo/ogr2ogr.

#include "merge/MergeRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "gis/core/CodePage.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisFieldInfo.h"
#include "merge/FieldWizard.h"
#include "selection/SourceScan.h"
#include "support/GdalTools.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records what the run asks of the window; can ask the run to stop after some bar steps.
class RecordingObserver : public RunObserver {
public:
    std::vector<std::string> log;
    int steps = 0;
    int maximum = -1;
    std::vector<fs::path> opened;
    bool stopped = false;
    std::atomic<bool>* stopFlag = nullptr;
    int stopAfterSteps = -1;

    void LogLine(const std::string& line) override { log.push_back(line); }
    void AppendToLastLine(const std::string& text) override { log.back() += text; }
    void SetLayerProgressMaximum(int m) override { maximum = m; }
    void StepLayerProgress() override {
        if (++steps == stopAfterSteps && stopFlag != nullptr)
            *stopFlag = true;
    }
    void SetObjectProgress(int, int) override {}
    void SetRunButtons(bool, bool) override {}
    void OpenFile(const fs::path& file) override { opened.push_back(file); }
    void RunStopped() override { stopped = true; }

    // The wizard's questions as "layer: output-only names | source-only names", answered by
    // `wizard` when set (else left empty, a cancelled wizard).
    std::vector<std::string> wizardQuestions;
    std::function<void(FieldWizardAnswer&)> wizard;
    void AskFieldWizard(const FieldWizardQuestion& question, FieldWizardAnswer& answer) override {
        std::string asked = question.layerName + ":";
        for (const gis::GisFieldInfo* field : question.outputOnlyFields)
            asked += " " + field->Name;
        asked += " |";
        for (const gis::GisFieldInfo* field : question.sourceOnlyFields)
            asked += " " + field->Name;
        wizardQuestions.push_back(asked);
        if (wizard)
            wizard(answer);
    }
};

// One output layer as GDAL reads it: field definitions ("NAZWA: String (40.0)"), and per
// feature its geometry (WKT) and values by field name.
struct GdalLayer {
    std::vector<std::string> fields;
    std::vector<std::string> wkt;
    std::vector<std::map<std::string, std::string>> values;
};

class MergeRunTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    fs::path Src(const std::string& relative) const { return source_.At(relative); }

    // A Shapefile written by ogr2ogr (in CP1250) from CSV rows "WKT,...", with a .csvt of the
    // column types; an empty WKT gives a record without geometry.
    void GdalShapefile(const std::string& relative, const std::string& csv, const std::string& csvt,
                       const std::string& geometryType) {
        test_support::GdalShapefileFromCsv(Src(relative), csv, csvt, geometryType, work_.Path());
    }

    void File(const std::string& relative, const std::string& utf8Text, bool cp1250 = false) {
        const fs::path path = Src(relative);
        fs::create_directories(path.parent_path());
        WriteBytes(path, cp1250 ? gis::EncodeToCodePage(utf8Text, 1250) : utf8Text);
    }

    // Scans and compiles the whole tree (every directory and layer chosen), then merges it.
    void Merge(std::atomic<bool>& stop, int stopAfterSteps = -1) {
        settings_.catalogue = test_support::WholeTreeCatalogue(source_.Path());
        MergeCatalogue(stop, stopAfterSteps);
    }
    // Merges the catalogue already in the settings.
    void MergeCatalogue(std::atomic<bool>& stop, int stopAfterSteps = -1) {
        const auto& catalogue = settings_.catalogue;
        settings_.mainDirectory = source_.Path().string();
        settings_.runDirectory = out_.At("run");
        if (settings_.newLayerName.empty())
            settings_.newLayerName = "[Oryginalna]";
        if (settings_.newDirName.empty())
            settings_.newDirName = "[Oryginalna]";
        fs::create_directories(settings_.runDirectory);
        settings_.dateText = "2026-12-21";
        settings_.timeText = "14:05:09";
        settings_.startText = "2026-12-21 14:05:09";
        settings_.selectedFileCount = catalogue->SelectedFileCount();
        observer_.stopFlag = &stop;
        observer_.stopAfterSteps = stopAfterSteps;
        run_ = std::make_unique<MergeRun>(settings_);
        run_->Start(observer_);
        run_->TransferDirs(observer_, stop);
    }
    void Merge() {
        std::atomic<bool> stop{false};
        Merge(stop);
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

    GdalLayer ReadWithGdal(const std::string& relative) const {
        const fs::path shp = out_.At("run") / relative;
        GdalLayer layer;
        const std::string info = RunOk("ogrinfo -so -al " + Quoted(shp), work_.Path());
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos || colon == 0 || line.find(' ') < colon)
                continue;
            const std::string type = line.substr(colon + 2, line.find(" (", colon) - colon - 2);
            for (const char* known : {"String", "Integer", "Integer64", "Real", "Date"}) {
                if (type == known && line.find(" (", colon) != std::string::npos)
                    layer.fields.push_back(line);
            }
        }
        const auto rows = test_support::GdalCsvRows(shp, work_.Path());
        if (rows.empty())
            return layer;
        for (size_t r = 1; r < rows.size(); ++r) {
            std::map<std::string, std::string> values;
            for (size_t c = 1; c < rows[r].size() && c < rows[0].size(); ++c)
                values[rows[0][c]] = rows[r][c];
            layer.wkt.push_back(rows[r][0]);
            layer.values.push_back(values);
        }
        return layer;
    }

    // Every file below the source directory with its bytes.
    std::map<std::string, std::string> SourceBytes() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(source_.Path())) {
            if (entry.is_regular_file())
                files[entry.path().string()] = ReadBytes(entry.path());
        }
        return files;
    }

    TempDir work_{"trasolit-merge-work"};
    TempDir source_{"trasolit-merge-src"};
    TempDir out_{"trasolit-merge-out"};
    MergeSettings settings_;
    RecordingObserver observer_;
    std::unique_ptr<MergeRun> run_;
};

// Three sheets of one layer: a GDAL Shapefile with a Null record, the same layer with its file
// names in capitals and one more field, and a MIF sheet in Windows-1250 that mixes regions with
// a point.
TEST_F(MergeRunTest, EverySourceObjectAndValueReachesTheOutput) {
    GdalShapefile("A/drogi.shp",
                  "WKT,NAZWA,KOD,DL,OPIS\n"
                  "\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",Zażółć gęślą jaźń,7,37155.125,x\n"
                  "\"\",Bez geometrii,8,0.000000000000001,\n"
                  "\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",Łąka,-3,12.5,y\n",
                  "\"WKT\",\"String(40)\",\"Integer(9)\",\"Real(24.15)\",\"String(10)\"\n",
                  "POLYGON");
    File("A/drogi.prj", "PROJCS[\"A\"]");
    GdalShapefile("B/DROGI.shp",
                  "WKT,NAZWA,KOD,DL,NOWE\n"
                  "\"POLYGON((0 20,0 30,10 30,10 20,0 20))\",Kraków,123456789,1e-3,nowe\n",
                  "\"WKT\",\"String(60)\",\"Integer(9)\",\"Real(24.15)\",\"String(10)\"\n",
                  "POLYGON");
    // Windows data: every file of this sheet named in capitals.
    for (const std::string ext : {".shp", ".shx", ".dbf", ".cpg"}) {
        if (fs::exists(Src("B/DROGI" + ext)))
            fs::rename(Src("B/DROGI" + ext), Src("B/DROGI" + gis::UpperAscii(ext)));
    }
    File("C/drogi.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 2\n  NAZWA Char(40)\n"
         "  KOD Integer\nData\n\n"
         "Region 1\n 4\n40 0\n40 10\n50 10\n40 0\n"
         "Point 45 45\n"
         "Region 1\n 4\n60 0\n60 10\n70 10\n60 0\n",
         true);
    File("C/drogi.mid", "\"Źdźbło\",1\n\"Punkt\",2\n\"Ostatni\",3\n", true);
    File("C/drogi.prj", "PROJCS[\"C\"]");
    const auto before = SourceBytes();

    settings_.joinSimilar = true;
    settings_.touchCheck = true;
    settings_.intersectionCheck = true;
    settings_.fieldMode = FieldMergeMode::CopyByRule;
    settings_.ruleList = ParseRuleList("[OPIS]=[NOWE]");
    Merge();

    EXPECT_EQ(SourceBytes(), before);  // sources are only ever read
    EXPECT_THAT(
        OutputFiles(),
        ElementsAre("drogi.cpg", "drogi.dbf", "drogi.prj", "drogi.prj1", "drogi.shp", "drogi.shx",
                    "drogi_punkty.cpg", "drogi_punkty.dbf", "drogi_punkty.prj", "drogi_punkty.prj1",
                    "drogi_punkty.shp", "drogi_punkty.shx", "raport.html", "raport_mapa.html"));
    EXPECT_EQ(ReadBytes(out_.At("run/drogi.prj")), "PROJCS[\"C\"]");
    EXPECT_EQ(ReadBytes(out_.At("run/drogi.prj1")), "PROJCS[\"C\"]");
    EXPECT_EQ(ReadBytes(out_.At("run/drogi_punkty.prj")), "PROJCS[\"C\"]");

    // Fields in the order first met, each as wide as its widest source (the MIF's integer is
    // ten digits, which GDAL takes for a 64-bit integer).
    const GdalLayer merged = ReadWithGdal("drogi.shp");
    EXPECT_THAT(merged.fields,
                ElementsAre("NAZWA: String (60.0)", "KOD: Integer64 (10.0)", "DL: Real (24.15)",
                            "OPIS: String (10.0)", "MOX_SCAL: Integer64 (10.0)"));
    ASSERT_EQ(merged.values.size(), 6u);
    const std::vector<std::string> names{
        "Zażółć gęślą jaźń", "Bez geometrii", "Łąka", "Kraków", "Źdźbło", "Ostatni"};
    const std::vector<std::string> codes{"7", "8", "-3", "123456789", "1", "3"};
    const std::vector<std::string> opis{"x", "", "y", "nowe", "", ""};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(merged.values[i].at("NAZWA"), names[i]);
        EXPECT_EQ(merged.values[i].at("KOD"), codes[i]);
        EXPECT_EQ(merged.values[i].at("OPIS"), opis[i]);
        EXPECT_EQ(merged.values[i].at("MOX_SCAL"), "1");
        EXPECT_EQ(merged.values[i].count("MIF_LINE"), 0u);
    }
    // As GDAL prints an N(24,15) column, in the sources as in the output.
    EXPECT_EQ(merged.values[0].at("DL"), "37155.125000000000000");
    EXPECT_EQ(merged.values[1].at("DL"), "0.000000000000001");
    EXPECT_EQ(merged.values[3].at("DL"), "0.001000000000000");
    EXPECT_EQ(merged.wkt[1], "");  // the Null record stays an object without geometry
    EXPECT_EQ(merged.wkt[4], "POLYGON ((40 0,40 10,50 10,40 0))");

    const GdalLayer points = ReadWithGdal("drogi_punkty.shp");
    ASSERT_EQ(points.values.size(), 1u);
    EXPECT_EQ(points.wkt[0], "POINT (45 45)");
    EXPECT_EQ(points.values[0].at("NAZWA"), "Punkt");
    EXPECT_EQ(points.values[0].at("MOX_SCAL"), "1");
    EXPECT_THAT(observer_.log, Contains("Skopiowano wartości z pola [NOWE] do pola [OPIS]"));
    EXPECT_THAT(observer_.log,
                Contains("Uwaga: obiekty rodzaju punkty (1) zapisano w warstwie drogi_punkty"));
    EXPECT_THAT(observer_.log, Contains("Dodano 7 obiektów"));
    // With joining, the map page opens after the report.
    EXPECT_EQ(observer_.opened,
              (std::vector<fs::path>{out_.At("run/raport.html"), out_.At("run/raport_mapa.html")}));
}

const char* const kSquare = "WKT,NAZWA\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",a\n";
const char* const kTypes1 = "\"WKT\",\"String(40)\"\n";

TEST_F(MergeRunTest, LogsEveryStepOfALayerInOrder) {
    GdalShapefile("A/rzeki.shp", kSquare, kTypes1, "POLYGON");
    GdalShapefile("B/rzeki.shp", kSquare, kTypes1, "POLYGON");
    settings_.joinSimilar = true;
    settings_.touchCheck = true;
    settings_.intersectionCheck = true;
    Merge();
    const std::string a = Src("A").string(), b = Src("B").string();
    EXPECT_THAT(
        observer_.log,
        ElementsAre("---------- Rozpoczęto sklejanie ----------", "",
                    "Katalog docelowy [" + out_.At("run").string() + "]", "",
                    "Sklejanie warstwy: rzeki", "Z następujących katalogów:", "1. " + a, "2. " + b,
                    "Dodano 2 obiektów", "Sklejono 2 obiektów o identycznych atrybutach",
                    "Znaleziono 2 nachodzących na siebie obiektów: {2, 1},",
                    "Znaleziono 2 obiektów stykających się: ", "Nie utworzono pliku prj",
                    ::testing::StartsWith("Czas trwania sklejania 00:00:"), "",
                    "Zapisano mapę sklejania [" + out_.At("run/raport_mapa.html").string() + "]",
                    "", "---------- Zakończono sklejanie ----------"));
    EXPECT_EQ(observer_.maximum, 3);
    EXPECT_EQ(observer_.steps, 3);
    const GdalLayer merged = ReadWithGdal("rzeki.shp");
    ASSERT_EQ(merged.values.size(), 1u);
    EXPECT_EQ(merged.values[0].at("MOX_SCAL"), "2");
}

TEST_F(MergeRunTest, AnUnreadableOccurrenceIsLoggedAndTheOthersAreMerged) {
    GdalShapefile("A/rzeki.shp", kSquare, kTypes1, "POLYGON");
    GdalShapefile("B/rzeki.shp", kSquare, kTypes1, "POLYGON");
    // B's main file cut inside its record; C's table shorter than its geometry.
    const std::string shp = ReadBytes(Src("B/rzeki.shp"));
    WriteBytes(Src("B/rzeki.shp"), shp.substr(0, shp.size() - 20));
    const std::string dbf = ReadBytes(Src("A/rzeki.dbf"));
    GdalShapefile("C/rzeki.shp",
                  "WKT,NAZWA\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",c1\n"
                  "\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",c2\n",
                  kTypes1, "POLYGON");
    WriteBytes(Src("C/rzeki.dbf"), dbf);  // one row for two records
    Merge();
    const auto& log = observer_.log;
    const auto at = std::find(log.begin(), log.end(), "2. " + Src("B").string());
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at + 1), "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.");
    // C's table is shorter than its geometry: its second object would land without its row,
    // so the occurrence fails with the table named and leaves nothing.
    const auto c = std::find(log.begin(), log.end(), "3. " + Src("C").string());
    ASSERT_NE(c, log.end());
    ASSERT_LT(c + 2, log.end());
    EXPECT_EQ(*(c + 1), "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.");
    EXPECT_EQ(*(c + 2), "Przyczyna: plik „" + Src("C/rzeki.dbf").string() +
                            "” jest uszkodzony lub ma zły format.");
    const GdalLayer merged = ReadWithGdal("rzeki.shp");
    ASSERT_EQ(merged.values.size(), 1u);
    EXPECT_EQ(merged.values[0].at("NAZWA"), "a");
    EXPECT_THAT(ReadBytes(out_.At("run/raport.html")), HasSubstr("[3]"));
}

// A join never drops a value: two edge neighbours with the same KOD join only when every field
// of the output agrees, a field that one sheet lacks counting as empty.
TEST_F(MergeRunTest, ObjectsJoinOnlyWhenEveryFieldOfTheOutputAgrees) {
    struct Case {
        const char* name;
        const char* firstRemark;   // UWAGI of the first sheet; null: the sheet has no such field
        const char* secondRemark;  // the same of the second sheet
        size_t objects;
    };
    for (const Case& c :
         {Case{"RemarkOnlyInTheFirst", "arkusz poprawiony, błąd źródła", nullptr, 2},
          Case{"RemarkOnlyInTheSecond", nullptr, "arkusz poprawiony", 2},
          Case{"EmptyRemarkAndNoRemark", "", nullptr, 1}, Case{"EqualRemarks", "x", "x", 1}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source_.Path());
        fs::remove_all(out_.Path());
        fs::create_directories(source_.Path());
        const auto sheet = [&](const std::string& dir, double x, const char* remark) {
            const std::string square = "\"POLYGON((" + std::to_string(x) + " 0," +
                                       std::to_string(x) + " 10," + std::to_string(x + 10) +
                                       " 10," + std::to_string(x + 10) + " 0," + std::to_string(x) +
                                       " 0))\"";
            if (remark == nullptr) {
                GdalShapefile(dir + "/uzytki.shp", "WKT,KOD\n" + square + ",1\n",
                              "\"WKT\",\"Integer(9)\"\n", "POLYGON");
            } else {
                GdalShapefile(dir + "/uzytki.shp",
                              "WKT,KOD,UWAGI\n" + square + ",1,\"" + remark + "\"\n",
                              "\"WKT\",\"Integer(9)\",\"String(40)\"\n", "POLYGON");
            }
        };
        sheet("A", 0, c.firstRemark);
        sheet("B", 10, c.secondRemark);
        settings_ = MergeSettings{};
        settings_.fieldMode = FieldMergeMode::AddNewFields;
        settings_.joinSimilar = true;
        observer_ = RecordingObserver{};
        Merge();
        const GdalLayer merged = ReadWithGdal("uzytki.shp");
        ASSERT_EQ(merged.values.size(), c.objects);
        // Every remark of the sources is in the output.
        for (const char* remark : {c.firstRemark, c.secondRemark}) {
            if (remark == nullptr || *remark == '\0')
                continue;
            EXPECT_TRUE(std::any_of(merged.values.begin(), merged.values.end(),
                                    [&](const auto& row) { return row.at("UWAGI") == remark; }))
                << remark;
        }
    }
}

// A MIF region listed counter-clockwise (MIF has no orientation rule) comes out clockwise, as
// an outer ring of a Shapefile must be, with joining and without.
TEST_F(MergeRunTest, AMifRegionListedCounterClockwiseIsWrittenClockwise) {
    File("A/lasy.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  KOD Integer\nData\n\n"
         "Region 1\n  5\n0 0\n10 0\n10 10\n0 10\n0 0\n");
    File("A/lasy.mid", "1\n");
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join);
        fs::remove_all(out_.Path());
        settings_ = MergeSettings{};
        settings_.fieldMode = FieldMergeMode::AddNewFields;
        settings_.joinSimilar = join;
        Merge();
        const std::string shp = ReadBytes(out_.At("run/lasy.shp"));
        ASSERT_EQ(shp.size(), 100u + 8 + 44 + 4 + 5 * 16);
        const auto at = [&](size_t i) {
            double v;
            std::memcpy(&v, shp.data() + 100 + 8 + 48 + 8 * i, 8);
            return v;
        };
        double doubleArea = 0;
        for (size_t k = 0; k < 4; ++k)
            doubleArea += at(2 * k) * at(2 * k + 3) - at(2 * k + 2) * at(2 * k + 1);
        EXPECT_EQ(doubleArea, -200);  // clockwise
        EXPECT_EQ(at(0), 0);          // from its first vertex
        EXPECT_EQ(at(1), 0);
    }
}

// GeoPackage output: one file per layer name where its .shp would be, the objects of another
// kind a further table of it; GDAL reads from it what it reads from the Shapefile output of
// the same tree, and the report speaks of ".gpkg".
TEST_F(MergeRunTest, AGeoPackageOutputHoldsWhatTheShapefileOutputHolds) {
    GdalShapefile("A/drogi.shp",
                  "WKT,NAZWA,KOD\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",Łąka,7\n"
                  "\"\",bez geometrii,8\n",
                  "\"WKT\",\"String(40)\",\"Integer(9)\"\n", "POLYGON");
    File("B/drogi.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 2\n  NAZWA Char(40)\n  KOD Integer\n"
         "Data\n\nRegion 1\n  5\n20 0\n20 10\n30 10\n30 0\n20 0\nPoint 5 5\n");
    File("B/drogi.mid", "\"Żmigród\",9\n\"studnia\",10\n", true);
    const auto table = [&](const fs::path& file, const std::string& name) {
        return test_support::ParseCsv(
            RunOk("ogr2ogr -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ " + Quoted(file) + " " + name,
                  work_.Path()));
    };
    settings_.fieldMode = FieldMergeMode::AddNewFields;
    Merge();
    const auto shpMain = test_support::GdalCsvRows(out_.At("run/drogi.shp"), work_.Path());
    const auto shpPoints = test_support::GdalCsvRows(out_.At("run/drogi_punkty.shp"), work_.Path());

    fs::remove_all(out_.Path());
    settings_.outputFormat = OutputFormat::GeoPackage;
    observer_ = RecordingObserver{};
    Merge();
    EXPECT_FALSE(fs::exists(out_.At("run/drogi.shp")));
    const fs::path gpkg = out_.At("run/drogi.gpkg");
    ASSERT_TRUE(fs::exists(gpkg));
    const test_support::ToolRun info =
        test_support::RunTool("ogrinfo -q " + Quoted(gpkg), work_.Path());
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(table(gpkg, "drogi"), shpMain);
    EXPECT_EQ(table(gpkg, "drogi_punkty"), shpPoints);
    EXPECT_THAT(observer_.log,
                Contains("Uwaga: obiekty rodzaju punkty (1) zapisano w tabeli drogi_punkty pliku "
                         "drogi.gpkg"));
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, HasSubstr("Zapis .gpkg"));
    EXPECT_THAT(page, Not(HasSubstr("Zapis .shp")));
}

TEST_F(MergeRunTest, ASecondRunIntoTheSameDirectoryFailsEveryLayerAndKeepsTheFirstOutput) {
    GdalShapefile("A/rzeki.shp", kSquare, kTypes1, "POLYGON");
    Merge();
    const std::string first = ReadBytes(out_.At("run/rzeki.shp"));
    const std::string firstPage = ReadBytes(out_.At("run/raport.html"));
    observer_.log.clear();
    Merge();
    EXPECT_THAT(observer_.log, Contains("Błąd: Nie zapisano warstwy."));
    EXPECT_THAT(observer_.log, Contains("Przyczyna: plik „" + out_.At("run/rzeki.shp").string() +
                                        "” już istnieje."));
    EXPECT_EQ(ReadBytes(out_.At("run/rzeki.shp")), first);
    // Nor is the first run's report overwritten: the second one says it could not be written.
    EXPECT_EQ(ReadBytes(out_.At("run/raport.html")), firstPage);
    EXPECT_THAT(observer_.log, Contains("Przyczyna: nie można zapisać pliku „" +
                                        out_.At("run/raport.html").string() +
                                        "”: istnieje już plik o tej nazwie."));
    EXPECT_FALSE(fs::exists(out_.At("run/raport.html~tmp")));
    EXPECT_EQ(observer_.opened.size(), 1u);
}

TEST_F(MergeRunTest, AnOutputDirectoryThatCannotBeMadeFailsTheLayerAndTheOthersGoOn) {
    // The layer of A/B mirrors to the run directory's B, which is a file here.
    GdalShapefile("A/B/rzeki.shp", kSquare, kTypes1, "POLYGON");
    GdalShapefile("A/jeziora.shp", kSquare, kTypes1, "POLYGON");
    fs::create_directories(out_.At("run"));
    WriteBytes(out_.At("run/B"), "not a directory");
    Merge();
    const auto& log = observer_.log;
    const auto at = std::find(log.begin(), log.end(), "Sklejanie warstwy: rzeki");
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at + 1), "Błąd: Nie zapisano warstwy.");
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, HasSubstr("rzeki</a> [0]"));
    EXPECT_EQ(ReadBytes(out_.At("run/B")), "not a directory");
    // The other layer is merged as usual.
    EXPECT_EQ(ReadWithGdal("jeziora.shp").values.size(), 1u);
}

TEST_F(MergeRunTest, DrawingsAreMergedLikeTheOtherSources) {
    // Two sheets of a drawing (lines on two drawing layers), the second named in capitals.
    const auto drawing = [](const std::string& entities) {
        return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n9\n$DWGCODEPAGE\n3\nANSI_1250\n"
               "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" +
               entities + "0\nENDSEC\n0\nEOF\n";
    };
    File("A/rowy.dxf", drawing("0\nLINE\n8\nRowy\n10\n0\n20\n0\n11\n10\n21\n0\n"
                               "0\nLINE\n8\nRowy\n10\n10\n20\n0\n11\n10\n21\n5\n"));
    File("B/ROWY.DXF", drawing("0\nLWPOLYLINE\n8\nMelioracja\n90\n3\n70\n0\n10\n0\n20\n20\n"
                               "10\n5\n20\n25\n10\n9\n20\n20\n"));
    settings_.joinSimilar = true;
    std::atomic<bool> stop{false};
    SourceScan scan;  // the drawings are found only when that format is switched on
    scan.Run(source_.Path(), ScanExtensionsFor(true, true, true), kWholeTreeDepth);
    ASSERT_EQ(scan.UniqueLayerNames().size(), 1u);
    settings_.catalogue = std::make_shared<DirectoryFilter>(
        CompileCatalogue(source_.Path(), scan.ScanExtensions(), scan.ScanDepth(),
                         scan.UniqueDirectoryNames(), scan.UniqueLayerNames()));
    MergeCatalogue(stop);

    const GdalLayer merged = ReadWithGdal("rowy.shp");
    // The two lines of A meet end to end with equal attributes: they are joined into one.
    ASSERT_EQ(merged.values.size(), 2u);
    EXPECT_EQ(merged.values[0].at("LAYER"), "Rowy");
    EXPECT_EQ(merged.values[0].at("MOX_SCAL"), "2");
    EXPECT_EQ(merged.values[1].at("LAYER"), "Melioracja");
    EXPECT_EQ(merged.wkt[1], "LINESTRING (0 20,5 25,9 20)");
    EXPECT_THAT(observer_.log, Contains("Sklejono 2 obiektów o identycznych atrybutach"));
}

TEST_F(MergeRunTest, WithoutAWizardToAskTheWizardModeMergesLikeACancelledWizard) {
    GdalShapefile("A/rzeki.shp", "WKT,NAZWA,KOD\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",a,1\n",
                  "\"WKT\",\"String(40)\",\"Integer(9)\"\n", "POLYGON");
    GdalShapefile("B/rzeki.shp",
                  "WKT,NAZWA,KOD_OB\n\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",b,2\n",
                  "\"WKT\",\"String(40)\",\"Integer(9)\"\n", "POLYGON");
    settings_.fieldMode = FieldMergeMode::RunWizard;
    Merge();
    EXPECT_THAT(observer_.log, Contains("Różnica pól: KOD, KOD_OB,"));
    EXPECT_THAT(observer_.log, Contains("Anulowano łączenie pól"));
    const GdalLayer merged = ReadWithGdal("rzeki.shp");
    ASSERT_EQ(merged.values.size(), 2u);
    EXPECT_EQ(merged.values[0].at("KOD"), "1");
    EXPECT_EQ(merged.values[1].at("KOD_OB"), "2");
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, HasSubstr(gis::EncodeToCodePage("Anulowano łączenie<br/>", 1250)));
    EXPECT_THAT(page, HasSubstr("Niezgodna"));
}

// Two layer names whose sheets differ by the same field: the wizard is asked once, its answer
// is reused for the run, and the values of both fields reach one output field.
TEST_F(MergeRunTest, AWizardAnswerForTheRunPairsTheFieldsOfEveryLayer) {
    for (const std::string layer : {"drogi", "rzeki"}) {
        GdalShapefile("A/" + layer + ".shp",
                      "WKT,NAZWA,KOD\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",a,1\n",
                      "\"WKT\",\"String(40)\",\"Integer(9)\"\n", "POLYGON");
        GdalShapefile("B/" + layer + ".shp",
                      "WKT,NAZWA,KOD_OB\n\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",b,2\n",
                      "\"WKT\",\"String(40)\",\"Integer(9)\"\n", "POLYGON");
        GdalShapefile("C/" + layer + ".shp",
                      "WKT,NAZWA,KOD_OB\n\"POLYGON((40 0,40 10,50 10,50 0,40 0))\",c,3\n",
                      "\"WKT\",\"String(40)\",\"Integer(9)\"\n", "POLYGON");
    }
    settings_.fieldMode = FieldMergeMode::RunWizard;
    observer_.wizard = [](FieldWizardAnswer& answer) {
        answer.operations = {{0, "KOD", "KOD_OB", ""}};
        answer.reuseInRun = true;
    };
    Merge();
    EXPECT_THAT(observer_.wizardQuestions, ElementsAre("drogi: KOD | KOD_OB"));
    EXPECT_EQ(std::count(observer_.log.begin(), observer_.log.end(),
                         "Skopiowano wartości z pola [KOD_OB] do pola [KOD]"),
              4);
    for (const std::string layer : {"drogi", "rzeki"}) {
        SCOPED_TRACE(layer);
        const GdalLayer merged = ReadWithGdal(layer + ".shp");
        EXPECT_THAT(merged.fields, Contains(HasSubstr("KOD: Integer")));
        EXPECT_THAT(merged.fields, Not(Contains(HasSubstr("KOD_OB"))));
        ASSERT_EQ(merged.values.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(merged.values[i].at("KOD"), std::to_string(i + 1));
            EXPECT_EQ(merged.values[i].at("NAZWA"), std::string(1, static_cast<char>('a' + i)));
        }
    }
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, HasSubstr("[KOD_OB]&rarr;[KOD]<br/>[KOD_OB]&rarr;[KOD]<br/>"));
}

TEST_F(MergeRunTest, AStopAfterAnOccurrenceLeavesTheLayerUnsavedAndWithoutARow) {
    GdalShapefile("A/rzeki.shp", kSquare, kTypes1, "POLYGON");
    GdalShapefile("B/rzeki.shp", kSquare, kTypes1, "POLYGON");
    GdalShapefile("C/rzeki.shp", kSquare, kTypes1, "POLYGON");
    GdalShapefile("A/zbiorniki.shp", kSquare, kTypes1, "POLYGON");
    std::atomic<bool> stop{false};
    Merge(stop, 2);  // set while the second occurrence of the first layer is merged
    const auto& log = observer_.log;
    EXPECT_THAT(log, Contains("2. " + Src("B").string()));
    EXPECT_THAT(log, ::testing::Not(Contains("3. " + Src("C").string())));
    EXPECT_THAT(log, ::testing::Not(Contains(HasSubstr("Dodano"))));
    EXPECT_THAT(log, ::testing::Not(Contains("Sklejanie warstwy: zbiorniki")));
    const std::string page = ReadBytes(out_.At("run/raport.html"));
    EXPECT_THAT(page, HasSubstr("Lista warstw [1]"));
    EXPECT_THAT(page, ::testing::Not(HasSubstr("rzeki</a>")));
    EXPECT_FALSE(observer_.stopped);  // a source was opened: the report opens instead
    EXPECT_EQ(observer_.opened.size(), 1u);
}

}  // namespace
}  // namespace trasolit
