// A merge without joining streams its output: the objects are written to the layer's
// temporaries as they are read, the attribute rows kept until the save. Its files, log and
// report must be those of the same merge holding the layer in memory until one save. The
// sources are written by ogr2ogr; what is left is compared byte for byte and read by GDAL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <sstream>

#include "gis/shapefile/ShapefileLimits.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"
#include "support/ChildProcess.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::FilesBelow;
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

// Times of day ("00:00:01") and the durations they make vary from run to run.
std::string WithoutTimes(std::string text) {
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    for (size_t i = 0; i + 8 <= text.size(); ++i) {
        if (digit(i) && digit(i + 1) && text[i + 2] == ':' && digit(i + 3) && digit(i + 4) &&
            text[i + 5] == ':' && digit(i + 6) && digit(i + 7)) {
            text.replace(i, 8, "hh:mm:ss");
        }
    }
    return text;
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A GeoPackage with the times of its tables' last change ("2024-05-01T12:00:00.123Z", the
// writer's clock) taken out: what is left of two files of the same tables is the same byte for
// byte. `count` tells how many were found.
std::string WithoutChangeTimes(std::string bytes, int* count = nullptr) {
    static const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    const auto matches = [&](size_t at) {
        for (size_t k = 0; k < shape.size(); ++k) {
            const char c = bytes[at + k];
            if (shape[k] == 'd' ? (c < '0' || c > '9') : c != shape[k])
                return false;
        }
        return true;
    };
    for (size_t at = 0; at + shape.size() <= bytes.size(); ++at) {
        if (matches(at)) {
            bytes.replace(at, shape.size(), "0000-00-00T00:00:00.000Z");
            if (count != nullptr)
                ++*count;
        }
    }
    return bytes;
}

// A log with its times, and the run directory `run` where it names it, taken out.
std::vector<std::string> Comparable(std::vector<std::string> lines, const fs::path& run) {
    for (std::string& line : lines)
        line = Replaced(WithoutTimes(line), run.string(), "<run>");
    return lines;
}

// Puts the streaming back as it was.
class PlainMergeMode {
public:
    explicit PlainMergeMode(bool streamed) : before_(PlainMergeStreamed()) {
        SetPlainMergeStreamed(streamed);
    }
    ~PlainMergeMode() { SetPlainMergeStreamed(before_); }
    PlainMergeMode(const PlainMergeMode&) = delete;
    PlainMergeMode& operator=(const PlainMergeMode&) = delete;

private:
    bool before_;
};

// Watches for the first line of an occurrence and notes then whether a temporary of the layer's
// main file exists: it does only while the layer is streamed.
class WatchingObserver : public LogObserver {
public:
    std::string watchedLine;
    fs::path temporary;
    bool watched = false;
    bool sawTemporary = false;
    void LogLine(const std::string& line) override {
        LogObserver::LogLine(line);
        if (line == watchedLine && !watched) {
            watched = true;
            sawTemporary = fs::exists(temporary);
        }
    }
};

class MergeStreamTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    fs::path Src(const std::string& relative) const { return source_.At(relative); }

    // A Shapefile from CSV rows by ogr2ogr, its texts in `encoding`.
    void GdalShapefile(const std::string& relative, const std::string& csv, const std::string& csvt,
                       const std::string& geometry, const std::string& encoding = "CP1250") {
        const fs::path in = work_.At(fs::path(relative).stem().string() + "-" +
                                     std::to_string(++written_) + ".csv");
        WriteBytes(in, csv);
        fs::path types = in;
        types.replace_extension(".csvt");
        WriteBytes(types, csvt);
        fs::create_directories(Src(relative).parent_path());
        RunOk("ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=" + encoding +
                  " -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nlt " + geometry + " " +
                  Quoted(Src(relative)) + " " + Quoted(in),
              work_.Path());
        ASSERT_TRUE(fs::exists(Src(relative)));
    }

    // A MIF file of mixed objects from CSV rows by ogr2ogr.
    void GdalMif(const std::string& relative, const std::string& csv, const std::string& csvt) {
        const fs::path in = work_.At("mif-" + std::to_string(++written_) + ".csv");
        WriteBytes(in, csv);
        fs::path types = in;
        types.replace_extension(".csvt");
        WriteBytes(types, csvt);
        fs::create_directories(Src(relative).parent_path());
        RunOk(
            "ogr2ogr -f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1250 "
            "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO " +
                Quoted(Src(relative)) + " " + Quoted(in),
            work_.Path());
        ASSERT_TRUE(fs::exists(Src(relative)));
    }

    MergeSettings Settings(const std::string& runName) const {
        MergeSettings settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out_.At(runName));
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.openReport = false;
        settings.outputFormat = format_;
        return settings;
    }

    static void Merge(const MergeSettings& settings, LogObserver& observer) {
        const std::atomic<bool> stop{false};
        MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
    }

    // The run `runName` merged streamed and held in memory ("<runName>-held").
    void MergeBothWays(const std::string& runName, LogObserver& streamed, LogObserver& held) {
        {
            const PlainMergeMode mode(true);
            Merge(Settings(runName), streamed);
        }
        const PlainMergeMode mode(false);
        Merge(Settings(runName + "-held"), held);
    }

    // The two runs left the same files, byte for byte (the report with its times taken out),
    // and logged the same lines.
    void ExpectSameResults(const std::string& runName, const LogObserver& streamed,
                           const LogObserver& held) {
        std::map<std::string, std::string> left = FilesBelow(out_.At(runName));
        std::map<std::string, std::string> right = FilesBelow(out_.At(runName + "-held"));
        ASSERT_TRUE(left.contains("raport.html"));
        // The report names the run directory in Windows-1250; its path is ASCII here.
        left["raport.html"] =
            Replaced(WithoutTimes(left["raport.html"]), out_.At(runName).string(), "<run>");
        right["raport.html"] = Replaced(WithoutTimes(right["raport.html"]),
                                        out_.At(runName + "-held").string(), "<run>");
        for (auto* files : {&left, &right}) {
            for (auto& [name, bytes] : *files) {
                if (name.ends_with(".gpkg"))
                    bytes = WithoutChangeTimes(bytes);
            }
        }
        std::vector<std::string> names;
        for (const auto& [name, bytes] : left) {
            names.push_back(name);
            EXPECT_TRUE(right.contains(name) && bytes == right[name]) << name << " differs";
        }
        for (const auto& [name, bytes] : right)
            EXPECT_TRUE(left.contains(name)) << name << " only held in memory";
        EXPECT_THAT(names, Not(Contains(HasSubstr("~tmp"))));
        EXPECT_EQ(Comparable(streamed.log, out_.At(runName)),
                  Comparable(held.log, out_.At(runName + "-held")));
    }

    static constexpr const char* kBuildingTypes = "\"WKT\",\"Integer(9)\",\"String(4)\"\n";
    // "budynki" in the sheets A, B and C: 20 squares each, of an id and a short text.
    void WriteThreeSheetsOfBuildings() {
        std::string csv = "WKT,ID,OPIS\n";
        for (int i = 0; i < 20; ++i) {
            const std::string x = std::to_string(i * 12), x1 = std::to_string(i * 12 + 10);
            csv += "\"POLYGON((" + x + " 0," + x + " 10," + x1 + " 10," + x1 + " 0," + x +
                   " 0))\"," + std::to_string(i) + ",a\n";
        }
        for (const char* sheet : {"A", "B", "C"})
            GdalShapefile(std::string(sheet) + "/budynki.shp", csv, kBuildingTypes, "POLYGON");
    }

    // The names of the files under `dir` (relative, in order).
    static std::vector<std::string> NamesBelow(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : FilesBelow(dir))
            names.push_back(name);
        return names;
    }

    // Three sheets of "sieci": lines in A and C, and in B the only points, five of them, in a
    // .shp cut 10 bytes short, so that B fails part-way.
    void WriteSheetsWhosePointsFailPartWay() {
        GdalShapefile("A/sieci.shp", "WKT,ID\n\"LINESTRING(0 0,10 0)\",1\n",
                      "\"WKT\",\"Integer(9)\"\n", "LINESTRING");
        std::string csv = "WKT,ID\n";
        for (int i = 0; i < 5; ++i)
            csv += "\"POINT(" + std::to_string(i) + " 1)\"," + std::to_string(10 + i) + "\n";
        GdalShapefile("B/sieci.shp", csv, "\"WKT\",\"Integer(9)\"\n", "POINT");
        const fs::path cut = Src("B/sieci.shp");
        fs::resize_file(cut, fs::file_size(cut) - 10);
        GdalShapefile("C/sieci.shp", "WKT,ID\n\"LINESTRING(0 5,10 5)\",2\n",
                      "\"WKT\",\"Integer(9)\"\n", "LINESTRING");
    }

    // The variety tree (see the test below); the path of its sheet cut short.
    fs::path WriteVarietyTree() {
        GdalShapefile("A/dzialki.shp",
                      "WKT,ID,KOD,POW,OPIS,MOX_SCAL\n"
                      "\"\",1,7,,bez geometrii,1\n"
                      "\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",2,12,100.25,Łąka,1\n"
                      "\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",3,123456,-0.004,Żwir,2\n",
                      "\"WKT\",\"Integer(9)\",\"Integer(6)\",\"Real(12.2)\",\"String(14)\","
                      "\"Real(10.2)\"\n",
                      "POLYGON");
        GdalMif("B/dzialki.mif",
                "WKT,ID,KOD,OPIS,NAZWA_BARDZO_DLUGA\n"
                "\"POLYGON((40 0,40 10,50 10,50 0,40 0))\",4,A-12,grunt orny klasy IIIa,x\n"
                "\"POINT(5 5)\",5,P1,słup,pierwszy\n"
                "\"LINESTRING(0 20,10 30)\",6,L1,rów melioracyjny,linia\n"
                "\"POINT(15 5)\",7,P2,studnia,drugi\n",
                "\"WKT\",\"Integer(9)\",\"String(6)\",\"String(30)\",\"String(12)\"\n");
        GdalShapefile("C/dzialki.shp",
                      "WKT,ID,POW\n"
                      "\"POINT(25 5)\",8,duża\n"
                      "\"POINT(26 5)\",9,mała\n"
                      "\"POINT(27 5)\",10,\n"
                      "\"POINT(28 5)\",11,zła\n",
                      "\"WKT\",\"Integer(9)\",\"String(5)\"\n", "POINT");
        const fs::path cut = Src("C/dzialki.shp");
        fs::resize_file(cut, fs::file_size(cut) - 10);
        GdalShapefile("D/dzialki.shp",
                      "WKT,ID,OPIS\n"
                      "\"POLYGON Z((60 0 1,60 10 2,70 10 3,70 0 1,60 0 1))\",12,Жёлтый луг\n"
                      "\"POLYGON Z((80 0 5,80 10 5,90 10 6,90 0 5,80 0 5))\",13,Łąka\n",
                      "\"WKT\",\"Integer(9)\",\"String(10)\"\n", "POLYGON25D", "UTF-8");
        GdalShapefile("E/dzialki.shp",
                      "WKT,ID,KOD\n"
                      "\"LINESTRING(0 40,10 50,20 40)\",14,L2\n",
                      "\"WKT\",\"Integer(9)\",\"String(4)\"\n", "LINESTRING");
        GdalShapefile("A/studnie.shp", "WKT,ID,GLEB\n\"POINT(1 1)\",21,12.5\n\"\",22,\n",
                      "\"WKT\",\"Integer(9)\",\"Real(6.1)\"\n", "POINT");
        GdalShapefile("B/studnie.shp", "WKT,ID,GLEB,TYP\n\"POINT(2 2)\",23,31.125,kopana\n",
                      "\"WKT\",\"Integer(9)\",\"Real(8.3)\",\"String(8)\"\n", "POINT");

        return cut;
    }

    // A table of a GeoPackage as ogr2ogr writes it to CSV: the header first, WKT in column 0.
    std::vector<std::vector<std::string>> GdalTable(const fs::path& gpkg,
                                                    const std::string& table) {
        return test_support::ParseCsv(
            RunOk("ogr2ogr -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ " + Quoted(gpkg) + " " + table,
                  work_.Path()));
    }

    // Runs the merge of `settings` in a child process whose files cannot grow past `limit`
    // bytes (a write past it fails with EFBIG, as on a full disk); its log comes back in `log`.
    // Returns the child's exit status (test_support::kChild...).
    int MergeInChild(const MergeSettings& settings, bool streamed, rlim_t limit,
                     std::vector<std::string>& log) {
        return test_support::LogInChild(
            work_.At("child.log"), limit,
            [&](LogObserver& observer) {
                SetPlainMergeStreamed(streamed);
                Merge(settings, observer);
            },
            log);
    }

    OutputFormat format_ = OutputFormat::Shapefile;
    int written_ = 0;
    TempDir work_{"trasolit-stream-work"};
    TempDir source_{"trasolit-stream-src"};
    TempDir out_{"trasolit-stream-out"};
};

// One layer name over five sheets, and a second name: an object without geometry before any
// other, a count field of an earlier merge with decimals, a MIF sheet of mixed kinds (its
// points and lines go to companions) whose field KOD is text where the first sheet's is a
// number (the rows already kept become their column text, widening the field) and whose long
// field name needs a .fld; a point sheet that fails part-way after a type conflict of its own
// (its points already streamed to the companion are taken back, its conversion of the rows
// stays, as it stays for objects held in memory); a UTF-8 sheet of Z polygons with a text that
// Windows-1250 cannot hold (the tables are written again in UTF-8, widened); a line sheet.
TEST_F(MergeStreamTest, AVarietyTreeGivesTheFilesLogAndReportOfTheLayerHeldInMemory) {
    const fs::path cut = WriteVarietyTree();
    WatchingObserver streamed;
    streamed.watchedLine = "2. " + Src("B").string();
    streamed.temporary = out_.At("run/dzialki.shp~tmp");
    LogObserver held;
    MergeBothWays("run", streamed, held);
    EXPECT_TRUE(streamed.sawTemporary) << "the first sheet's objects were not being written";
    ExpectSameResults("run", streamed, held);

    // What the sheets make of it, as GDAL reads it.
    EXPECT_THAT(streamed.log, Contains("Przyczyna: plik „" + cut.string() +
                                       "” jest uszkodzony lub ma zły format."));
    EXPECT_THAT(streamed.log, Contains("Uwaga: obiekty rodzaju punkty (2) zapisano w warstwie "
                                       "dzialki_punkty"));
    EXPECT_THAT(streamed.log, Contains("Uwaga: obiekty rodzaju linie (2) zapisano w warstwie "
                                       "dzialki_linie"));
    EXPECT_EQ(ReadBytes(out_.At("run/dzialki.cpg")), "UTF-8\r\n");
    EXPECT_TRUE(fs::exists(out_.At("run/dzialki.fld")));
    const auto main = test_support::GdalCsvRows(out_.At("run/dzialki.shp"), work_.Path());
    ASSERT_EQ(main.size(), 7u);  // the header, an object without geometry, five polygons
    EXPECT_THAT(main[0], Contains("KOD"));
    EXPECT_THAT(main[5], Contains("Жёлтый луг"));
    const auto points = test_support::GdalCsvRows(out_.At("run/dzialki_punkty.shp"), work_.Path());
    EXPECT_EQ(points.size(), 3u);
    const auto lines = test_support::GdalCsvRows(out_.At("run/dzialki_linie.shp"), work_.Path());
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(test_support::GdalCsvRows(out_.At("run/studnie.shp"), work_.Path()).size(), 4u);
    const std::string info =
        RunOk("ogrinfo -ro -al -so " + Quoted(out_.At("run/dzialki.shp")), work_.Path());
    EXPECT_THAT(info, HasSubstr("3D Polygon"));
}

// An occurrence that fails part-way and is the only one to have brought objects of another
// kind: its companion is taken back whole, and no temporary of it is left.
TEST_F(MergeStreamTest, ACompanionOnlyAFailedOccurrenceBroughtLeavesNothing) {
    WriteSheetsWhosePointsFailPartWay();

    LogObserver streamed, held;
    MergeBothWays("run", streamed, held);
    ExpectSameResults("run", streamed, held);
    EXPECT_THAT(NamesBelow(out_.At("run")),
                ElementsAre("raport.html", "sieci.cpg", "sieci.dbf", "sieci.prj", "sieci.prj1",
                            "sieci.shp", "sieci.shx"));
    EXPECT_THAT(streamed.log, Contains("Dodano 2 obiektów"));
    EXPECT_EQ(test_support::GdalCsvRows(out_.At("run/sieci.shp"), work_.Path()).size(), 3u);
}

// Each limit of the format, lowered so that the streamed files reach it while they are being
// written: the layer fails at its save as the layer held in memory does, with the same lines
// (the sheets after the one that passed the limit merged and logged as usual), and leaves no
// file; the other layer is saved.
TEST_F(MergeStreamTest, ALimitPassedWhileStreamingFailsTheLayerAtItsSaveAsInMemory) {
    WriteThreeSheetsOfBuildings();
    GdalShapefile("A/drogi.shp", "WKT,ID,OPIS\n\"POLYGON((0 0,0 1,1 1,0 0))\",1,d\n",
                  kBuildingTypes, "POLYGON");

    struct Case {
        const char* name;
        gis::ShapefileLimit limit;
        gis::ShapefileLimits lowered;
    };
    gis::ShapefileLimits shp, shx, records;
    shp.shpBytes = 100 + 30 * 136;  // budynki's records take 136 bytes, drogi's 112
    shx.shxBytes = 100 + 30 * 8;
    records.dbfRecords = 30;
    for (const Case& c : {Case{"shp", gis::ShapefileLimit::MainFileSize, shp},
                          Case{"shx", gis::ShapefileLimit::IndexFileSize, shx},
                          Case{"records", gis::ShapefileLimit::RecordCount, records}}) {
        SCOPED_TRACE(c.name);
        const gis::ScopedShapefileLimits scope(c.lowered);
        LogObserver streamed, held;
        MergeBothWays(c.name, streamed, held);
        ExpectSameResults(c.name, streamed, held);
        const auto at =
            std::find(streamed.log.begin(), streamed.log.end(), "3. " + Src("C").string());
        ASSERT_NE(at, streamed.log.end());
        ASSERT_LT(at + 2, streamed.log.end());
        EXPECT_EQ(*(at + 1), "Błąd: Nie zapisano warstwy.");
        EXPECT_EQ(*(at + 2), "Przyczyna: " + std::string(gis::ShapefileLimitText(c.limit)) + ".");
        EXPECT_THAT(NamesBelow(out_.At(c.name)),
                    ElementsAre("drogi.cpg", "drogi.dbf", "drogi.prj", "drogi.prj1", "drogi.shp",
                                "drogi.shx", "raport.html"));
    }
}

// The variety tree into GeoPackage: streamed too (its spool exists while the second sheet is
// read), and the file is the one the layer held in memory gives, byte for byte but for the
// times of the tables' last change; the log and the report are the same. GDAL reads the tables.
TEST_F(MergeStreamTest, AVarietyTreeIntoGeoPackageGivesTheFileOfTheLayerHeldInMemory) {
    format_ = OutputFormat::GeoPackage;
    WriteVarietyTree();
    WatchingObserver streamed;
    streamed.watchedLine = "2. " + Src("B").string();
    streamed.temporary = out_.At("run/dzialki.shp~tmp");
    LogObserver held;
    MergeBothWays("run", streamed, held);
    EXPECT_TRUE(streamed.sawTemporary) << "the first sheet's objects were not being spooled";
    ExpectSameResults("run", streamed, held);

    EXPECT_THAT(NamesBelow(out_.At("run")),
                ElementsAre("dzialki.gpkg", "raport.html", "studnie.gpkg"));
    int times = 0;
    WithoutChangeTimes(ReadBytes(out_.At("run/dzialki.gpkg")), &times);
    EXPECT_EQ(times, 3);  // one a table: all that may differ
    EXPECT_THAT(streamed.log, Contains("Uwaga: obiekty rodzaju punkty (2) zapisano w tabeli "
                                       "dzialki_punkty pliku dzialki.gpkg"));
    EXPECT_THAT(streamed.log, Contains("Uwaga: obiekty rodzaju linie (2) zapisano w tabeli "
                                       "dzialki_linie pliku dzialki.gpkg"));

    const fs::path gpkg = out_.At("run/dzialki.gpkg");
    const test_support::ToolRun info =
        test_support::RunTool("ogrinfo -ro -al -q " + Quoted(gpkg), work_.Path());
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    const auto main = GdalTable(gpkg, "dzialki");
    ASSERT_EQ(main.size(), 7u);  // the header, an object without geometry, five polygons
    EXPECT_THAT(main[0], Contains("KOD"));
    EXPECT_EQ(main[1][0], "");
    EXPECT_THAT(main[5], Contains("Жёлтый луг"));
    EXPECT_THAT(main[5][0], HasSubstr("POLYGON Z"));
    EXPECT_EQ(GdalTable(gpkg, "dzialki_punkty").size(), 3u);
    EXPECT_EQ(GdalTable(gpkg, "dzialki_linie").size(), 3u);
    EXPECT_EQ(GdalTable(out_.At("run/studnie.gpkg"), "studnie").size(), 4u);
}

// An occurrence that fails part-way and is the only one to have brought points: the GeoPackage
// holds no table of them, and no spool is left.
TEST_F(MergeStreamTest, ACompanionOnlyAFailedOccurrenceBroughtLeavesNoTable) {
    format_ = OutputFormat::GeoPackage;
    WriteSheetsWhosePointsFailPartWay();

    LogObserver streamed, held;
    MergeBothWays("run", streamed, held);
    ExpectSameResults("run", streamed, held);
    EXPECT_THAT(NamesBelow(out_.At("run")), ElementsAre("raport.html", "sieci.gpkg"));
    EXPECT_THAT(streamed.log, Contains("Dodano 2 obiektów"));
    const std::string tables =
        RunOk("ogrinfo -ro -q " + Quoted(out_.At("run/sieci.gpkg")), work_.Path());
    EXPECT_THAT(tables, HasSubstr("sieci"));
    EXPECT_THAT(tables, Not(HasSubstr("sieci_punkty")));
    EXPECT_EQ(GdalTable(out_.At("run/sieci.gpkg"), "sieci").size(), 3u);
}

// The limits of the Shapefile format lowered below the layer (its .shp, its .shx, its record
// count): a layer streamed for a GeoPackage passes them and lands whole, as held in memory.
TEST_F(MergeStreamTest, TheShapefileLimitsDoNotHoldAGeoPackageOutput) {
    format_ = OutputFormat::GeoPackage;
    WriteThreeSheetsOfBuildings();

    gis::ShapefileLimits shp, shx, records;
    shp.shpBytes = 100 + 30 * 136;  // the records take 136 bytes in a .shp
    shx.shxBytes = 100 + 30 * 8;
    records.dbfRecords = 30;
    const std::vector<std::pair<const char*, gis::ShapefileLimits>> cases{
        {"shp", shp}, {"shx", shx}, {"records", records}};
    for (const auto& [name, lowered] : cases) {
        SCOPED_TRACE(name);
        const gis::ScopedShapefileLimits scope(lowered);
        WatchingObserver streamed;
        streamed.watchedLine = "3. " + Src("C").string();
        streamed.temporary = out_.At(std::string(name) + "/budynki.shp~tmp");
        LogObserver held;
        MergeBothWays(name, streamed, held);
        EXPECT_TRUE(streamed.sawTemporary) << "not streamed";
        ExpectSameResults(name, streamed, held);
        EXPECT_THAT(streamed.log, Not(Contains(HasSubstr("Błąd"))));
        EXPECT_THAT(streamed.log, Contains("Dodano 60 obiektów"));
        const auto rows = GdalTable(out_.At(std::string(name) + "/budynki.gpkg"), "budynki");
        ASSERT_EQ(rows.size(), 61u);
        EXPECT_EQ(rows[60][0], "POLYGON ((228 0,228 10,238 10,238 0,228 0))");
    }
}

// A stop after the first layer: the stopped layer leaves neither its GeoPackage nor a spool.
TEST_F(MergeStreamTest, AStoppedGeoPackageLayerLeavesNothing) {
    format_ = OutputFormat::GeoPackage;
    const std::string types = "\"WKT\",\"Integer(9)\"\n";
    GdalShapefile("A/drogi.shp", "WKT,ID\n\"LINESTRING(0 0,10 0)\",1\n", types, "LINESTRING");
    GdalShapefile("A/lasy.shp", "WKT,ID\n\"POINT(1 1)\",2\n", types, "POINT");
    GdalShapefile("B/lasy.shp", "WKT,ID\n\"POINT(2 2)\",3\n", types, "POINT");
    class StoppingObserver : public LogObserver {
    public:
        std::atomic<bool> stop{false};
        void LogLine(const std::string& line) override {
            LogObserver::LogLine(line);
            if (line.starts_with("Sklejanie warstwy: lasy"))
                stop = true;
        }
    };
    StoppingObserver observer;
    MergeRun run(Settings("run"));
    run.Start(observer);
    run.TransferDirs(observer, observer.stop);
    EXPECT_THAT(observer.log, Contains("Zatrzymano sklejanie warstwy lasy: nie zapisano jej."));
    EXPECT_THAT(NamesBelow(out_.At("run")), ElementsAre("drogi.gpkg", "raport.html"));
    EXPECT_EQ(GdalTable(out_.At("run/drogi.gpkg"), "drogi").size(), 2u);
}

// A full disk (the file size limited in a child process): "lasy" spools more than the disk
// takes while it is read, "laki" spools less but its GeoPackage does not fit. Both fail at the
// save with the lines of the layer held in memory (the reason naming the .gpkg), and leave no
// file and no spool; "drogi" lands.
TEST_F(MergeStreamTest, AFullDiskFailsAStreamedGeoPackageAsInMemoryAndLeavesNoFile) {
    constexpr rlim_t kLimit = 200 * 1024;
    format_ = OutputFormat::GeoPackage;
    const auto squares = [](int count) {
        std::string csv = "WKT,ID\n";
        for (int i = 0; i < count; ++i) {
            const std::string x = std::to_string(i * 2), x1 = std::to_string(i * 2 + 1);
            csv += "\"POLYGON((" + x + " 0," + x + " 1," + x1 + " 1," + x1 + " 0," + x + " 0))\"," +
                   std::to_string(i) + "\n";
        }
        return csv;
    };
    const std::string types = "\"WKT\",\"Integer(9)\"\n";
    GdalShapefile("A/drogi.shp", "WKT,ID\n\"LINESTRING(0 0,10 0)\",1\n", types, "LINESTRING");
    GdalShapefile("A/laki.shp", squares(1400), types, "POLYGON");  // spools 184,900 bytes
    GdalShapefile("A/lasy.shp", squares(4000), types, "POLYGON");

    // Without the limit every layer lands: the limit alone makes them fail.
    std::vector<std::string> log;
    ASSERT_EQ(MergeInChild(Settings("unlimited"), true, RLIM_INFINITY, log),
              test_support::kChildReturned);
    EXPECT_THAT(log, Not(Contains(HasSubstr("Błąd"))));
    ASSERT_GT(fs::file_size(out_.At("unlimited/laki.gpkg")), kLimit);
    EXPECT_EQ(GdalTable(out_.At("unlimited/lasy.gpkg"), "lasy").size(), 4001u);

    std::vector<std::string> streamed, held;
    ASSERT_EQ(MergeInChild(Settings("run"), true, kLimit, streamed), test_support::kChildReturned);
    ASSERT_EQ(MergeInChild(Settings("run-held"), false, kLimit, held),
              test_support::kChildReturned);
    EXPECT_EQ(Comparable(streamed, out_.At("run")), Comparable(held, out_.At("run-held")));
    for (const char* layer : {"laki", "lasy"}) {
        SCOPED_TRACE(layer);
        const auto at =
            std::find(streamed.begin(), streamed.end(), std::string("Sklejanie warstwy: ") + layer);
        ASSERT_LT(at + 4, streamed.end());
        EXPECT_EQ(*(at + 3), "Błąd: Nie zapisano warstwy.");
        EXPECT_EQ(*(at + 4), "Przyczyna: nie można zapisać pliku „" +
                                 out_.At(std::string("run/") + layer + ".gpkg").string() +
                                 "”: brak miejsca na dysku.");
    }
    EXPECT_THAT(NamesBelow(out_.At("run")), ElementsAre("drogi.gpkg", "raport.html"));
    EXPECT_EQ(GdalTable(out_.At("run/drogi.gpkg"), "drogi").size(), 2u);
}

}  // namespace
}  // namespace trasolit
