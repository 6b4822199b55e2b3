// A merge over a varied tree written by GDAL: three layer names over eight sheets in two
// directory levels, Shapefiles and MIF files mixed, field sets that differ from sheet to sheet,
// Polish texts in Windows-1250, objects without geometry and file names in capitals. Every
// output is read back with GDAL and compared, object by object and value by value, with what
// GDAL reads from the sources, matched by the ID each object carries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "gis/core/CodePage.h"
#include "gis/core/TextCompare.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::LogObserver;
using test_support::ParseCsv;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// One sheet's file of one layer, as ogr2ogr writes it from CSV rows "WKT,ID,..." and the
// column types; `capitals`: every file of it renamed to its name in capitals afterwards.
struct SheetFile {
    std::string path;  // below the source directory, ".shp" or ".mif"
    std::string csv;
    std::string csvt;
    bool capitals = false;
};

const std::map<std::string, std::string> kGeometryOfLayer{
    {"drogi", "LINESTRING"}, {"budynki", "POLYGON"}, {"studnie", "POINT"}};

// The tree, in the order the scan meets the sheets (directories sorted by name).
//  drogi:   S1 the first fields; S2 (capitals) lacks KLASA and DL, adds NR; S3 (MIF) names
//           "nazwa" in lower case, twice as wide, DL with four decimals, an object without
//           geometry; S4 a Null record; S5 "Nazwa", DL wider with six decimals, NUMER for NR;
//           S6 (MIF) KATEGORIA for KLASA.
//  budynki: S1 the first fields; S3 (MIF, capitals) FUNKCJA wider, "kond", UWAGI added; S4
//           lacks KOND, POW with four decimals, a Null record; S7 RODZAJ for FUNKCJA.
//  studnie: S4 the first fields, a Null record; S5 (capitals) GLEB with three decimals, "typ"
//           added; S8 (MIF) "nazwa", TYP wider, with a text longer than its column.
const std::vector<SheetFile> kTree{
    {"N-33/A1/budynki.shp",
     "WKT,ID,FUNKCJA,KOND,POW\n"
     "\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",101,mieszkalny,2,100.25\n"
     "\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",102,gospodarczy,1,12.5\n",
     "\"WKT\",\"Integer(9)\",\"String(30)\",\"Integer(4)\",\"Real(12.2)\"\n"},
    {"N-33/A1/drogi.shp",
     "WKT,ID,NAZWA,KLASA,DL\n"
     "\"LINESTRING(0 0,100 0,100 50)\",1,Główna,G,1234.5\n"
     "\"LINESTRING(0 10,50 10)\",2,Polna,D,12.25\n",
     "\"WKT\",\"Integer(9)\",\"String(20)\",\"String(2)\",\"Real(10.2)\"\n"},
    {"N-33/A2/drogi.shp",
     "WKT,ID,NAZWA,NR\n"
     "\"LINESTRING(200 0,300 0)\",3,Źródlana,DK12\n"
     "\"LINESTRING(200 10,300 10)\",4,Łąkowa,\n",
     "\"WKT\",\"Integer(9)\",\"String(20)\",\"String(6)\"\n", true},
    {"N-33/B1/budynki.mif",
     "WKT,ID,FUNKCJA,kond,UWAGI\n"
     "\"POLYGON((40 0,40 10,50 10,50 0,40 0))\",103,budynek zamieszkania zbiorowego i szkoła,5,"
     "do rozbiórki\n"
     "\"POLYGON((60 0,60 10,70 10,70 0,60 0))\",104,przemysłowy,,\n",
     "\"WKT\",\"Integer(9)\",\"String(60)\",\"Integer(4)\",\"String(100)\"\n", true},
    {"N-33/B1/drogi.mif",
     "WKT,ID,nazwa,KLASA,DL\n"
     "\"LINESTRING(400 0,450 5,500 0)\",5,Aleja Marszałka Józefa Piłsudskiego,GP,0.1234\n"
     "\"\",6,Bez przebiegu,L,\n",
     "\"WKT\",\"Integer(9)\",\"String(40)\",\"String(2)\",\"Real(12.4)\"\n"},
    {"N-34/A1/budynki.shp",
     "WKT,ID,FUNKCJA,POW\n"
     "\"POLYGON((0 100,0 110,10 110,10 100,0 100))\",105,usługowy,1.0625\n"
     "\"\",106,zburzony,\n",
     "\"WKT\",\"Integer(9)\",\"String(30)\",\"Real(12.4)\"\n"},
    {"N-34/A1/drogi.shp",
     "WKT,ID,NAZWA,KLASA,DL\n"
     "\"\",7,Zaginiona,Z,\n"
     "\"LINESTRING(0 100,10 110)\",8,Żwirowa,L,-7.75\n",
     "\"WKT\",\"Integer(9)\",\"String(20)\",\"String(2)\",\"Real(10.2)\"\n"},
    {"N-34/A1/studnie.shp",
     "WKT,ID,NAZWA,GLEB\n"
     "\"POINT(5 5)\",201,Studnia 1,12.5\n"
     "\"\",202,Zasypana,\n",
     "\"WKT\",\"Integer(9)\",\"String(10)\",\"Real(6.1)\"\n"},
    {"N-34/B2/drogi.shp",
     "WKT,ID,Nazwa,DL,NUMER\n"
     "\"LINESTRING(0 200,10 210,20 200)\",9,Ćmielowska droga,3.141593,DW753\n"
     "\"LINESTRING(0 220,10 230)\",10,Ńowa,100000.000001,S7\n",
     "\"WKT\",\"Integer(9)\",\"String(25)\",\"Real(14.6)\",\"String(8)\"\n"},
    {"N-34/B2/studnie.shp",
     "WKT,ID,NAZWA,GLEB,typ\n"
     "\"POINT(15 5)\",203,Głęboka,31.125,kopana\n",
     "\"WKT\",\"Integer(9)\",\"String(10)\",\"Real(8.3)\",\"String(5)\"\n", true},
    {"N-35/A1/drogi.mif",
     "WKT,ID,NAZWA,KATEGORIA\n"
     "\"LINESTRING(600 0,700 0)\",11,Śląska,GP\n",
     "\"WKT\",\"Integer(9)\",\"String(20)\",\"String(2)\"\n"},
    {"N-35/B2/budynki.shp",
     "WKT,ID,RODZAJ,KOND,POW\n"
     "\"POLYGON((80 0,80 10,90 10,90 0,80 0))\",107,handlowy,3,250.75\n",
     "\"WKT\",\"Integer(9)\",\"String(30)\",\"Integer(4)\",\"Real(12.2)\"\n"},
    {"N-35/C3/studnie.mif",
     "WKT,ID,nazwa,GLEB,TYP\n"
     "\"POINT(25 5)\",204,Oligocen,120.5,wiercona głębinowa\n",
     "\"WKT\",\"Integer(9)\",\"String(10)\",\"Real(6.1)\",\"String(12)\"\n"},
};

// An object of a source as GDAL reads it: its geometry (WKT) and its values by field name in
// capitals.
struct SourceObject {
    std::string wkt;
    std::map<std::string, std::string> values;
};

// A layer as GDAL reads it: field definitions ("NAZWA: String (40.0)"), and its rows (the CSV
// header first, the geometry as WKT in column 0).
struct GdalLayer {
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> rows;
};

// Two values GDAL printed are the same: both numbers of equal value (a wider output field
// prints more decimals), or equal texts.
bool SameValue(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return a == b;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    if (*endA == '\0' && *endB == '\0')
        return x == y;
    return a == b;
}

class MergeTreeVarietyTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::AssertGdalToolsRun(work_.Path());
        for (const SheetFile& sheet : kTree) {
            WriteSheet(sheet);
            if (HasFatalFailure())
                return;
        }
    }

    // Writes the sheet's file with ogr2ogr, reads it back with GDAL for the expected values,
    // and gives it names in capitals where asked.
    void WriteSheet(const SheetFile& sheet) {
        const fs::path file = source_.At(sheet.path);
        fs::create_directories(file.parent_path());
        const std::string layer = file.stem().string();
        const fs::path in = work_.At(layer + std::to_string(++written_) + ".csv");
        WriteBytes(in, sheet.csv);
        fs::path types = in;
        types.replace_extension(".csvt");
        WriteBytes(types, sheet.csvt);
        const bool mif = file.extension() == ".mif";
        RunOk(std::string("ogr2ogr -f ") +
                  (mif ? "'MapInfo File' -dsco FORMAT=MIF" : "'ESRI Shapefile'") +
                  " -lco ENCODING=CP1250 -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO "
                  "-nlt " +
                  kGeometryOfLayer.at(layer) + " " + Quoted(file) + " " + Quoted(in),
              work_.Path());
        ASSERT_TRUE(fs::exists(file)) << file;

        const auto rows = GdalRows(file);
        const auto written = ParseCsv(sheet.csv);
        ASSERT_EQ(rows.size(), written.size()) << file;
        for (size_t r = 1; r < rows.size(); ++r) {
            SourceObject object;
            object.wkt = rows[r][0];
            for (size_t c = 1; c < rows[0].size(); ++c) {
                // GDAL reads an empty number of a MIF row as 0, where ours reads no value: the
                // row as written decides there.
                const bool unset = mif && written[r].at(c).empty();
                object.values[gis::UpperAscii(rows[0][c])] = unset ? "" : rows[r].at(c);
            }
            ASSERT_EQ(object.values.at("ID"), written[r].at(1)) << file;
            sources_[layer].push_back(object);
        }

        if (sheet.capitals) {
            for (const auto& entry : fs::directory_iterator(file.parent_path())) {
                if (entry.path().stem() == layer) {
                    fs::rename(entry.path(), entry.path().parent_path() /
                                                 gis::UpperAscii(entry.path().filename().string()));
                }
            }
        }
    }

    std::vector<std::vector<std::string>> GdalRows(const fs::path& file) const {
        return test_support::GdalCsvRows(file, work_.Path());
    }

    GdalLayer ReadOutput(const std::string& relative) const {
        const fs::path shp = out_.At("run") / relative;
        GdalLayer layer;
        const std::string info = RunOk("ogrinfo -so -al " + Quoted(shp), work_.Path());
        std::istringstream lines(info);
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(": ");
            if (colon == std::string::npos || colon == 0 || line.find(' ') < colon)
                continue;
            const size_t open = line.find(" (", colon);
            const std::string type = line.substr(colon + 2, open - colon - 2);
            for (const char* known : {"String", "Integer", "Integer64", "Real", "Date"}) {
                if (type == known && open != std::string::npos)
                    layer.fields.push_back(line);
            }
        }
        layer.rows = GdalRows(shp);
        return layer;
    }

    // Scans and compiles the whole tree (every directory and layer chosen), then merges it.
    void Merge() {
        MergeSettings settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out_.At("run"));
        settings.fieldMode = settings_.fieldMode;
        settings.ruleList = settings_.ruleList;
        settings_ = std::move(settings);
        std::atomic<bool> stop{false};
        MergeRun run(settings_);
        run.Start(observer_);
        run.TransferDirs(observer_, stop);
    }

    // The output layer `relative` against the sources of `layer`: exactly the fields given, in
    // order, and every source object once (found by its ID), in occurrence order, with its
    // geometry, MOX_SCAL 1 and every value of a field that reaches the output field of its name
    // (ignoring case), or of a field that `renamed` sends there (output field -> source field
    // names, in capitals); output fields no field of its sheet reaches are empty.
    void ExpectLayer(const std::string& relative, const std::string& layer,
                     const std::vector<std::string>& fields,
                     const std::map<std::string, std::set<std::string>>& renamed = {}) {
        SCOPED_TRACE(relative);
        const GdalLayer output = ReadOutput(relative);
        EXPECT_THAT(output.fields, ElementsAreArray(fields));
        for (const std::string& field : output.fields)
            EXPECT_FALSE(field.starts_with("MIF")) << field;

        const std::vector<SourceObject>& objects = sources_.at(layer);
        ASSERT_EQ(output.rows.size(), objects.size() + 1);
        const std::vector<std::string>& header = output.rows[0];
        const auto idColumn = std::find(header.begin(), header.end(), "ID");
        ASSERT_NE(idColumn, header.end());
        std::map<std::string, const std::vector<std::string>*> byId;
        std::vector<std::string> ids;
        for (size_t r = 1; r < output.rows.size(); ++r) {
            const std::vector<std::string>& row = output.rows[r];
            ASSERT_EQ(row.size(), header.size());
            const std::string& id = row[static_cast<size_t>(idColumn - header.begin())];
            EXPECT_TRUE(byId.emplace(id, &row).second) << "ID " << id << " twice";
            ids.push_back(id);
        }
        // Without joining the objects keep the order they were copied in.
        std::vector<std::string> sourceIds;
        for (const SourceObject& source : objects)
            sourceIds.push_back(source.values.at("ID"));
        EXPECT_EQ(ids, sourceIds);

        for (const SourceObject& source : objects) {
            SCOPED_TRACE("ID " + source.values.at("ID"));
            const auto found = byId.find(source.values.at("ID"));
            ASSERT_NE(found, byId.end());
            const std::vector<std::string>& row = *found->second;
            EXPECT_EQ(row[0], source.wkt);
            for (size_t c = 1; c < header.size(); ++c) {
                const std::string name = gis::UpperAscii(header[c]);
                if (name == "MOX_SCAL") {
                    EXPECT_EQ(row[c], "1");
                    continue;
                }
                std::set<std::string> from{name};
                if (const auto it = renamed.find(name); it != renamed.end())
                    from.insert(it->second.begin(), it->second.end());
                std::string expected;
                for (const std::string& sourceName : from) {
                    if (const auto v = source.values.find(sourceName); v != source.values.end())
                        expected = v->second;
                }
                EXPECT_PRED2(SameValue, row[c], expected) << header[c];
            }
        }
    }

    TempDir work_{"trasolit-variety-work"};
    TempDir source_{"trasolit-variety-src"};
    TempDir out_{"trasolit-variety-out"};
    int written_ = 0;
    std::map<std::string, std::vector<SourceObject>> sources_;  // by layer, in occurrence order
    MergeSettings settings_;
    LogObserver observer_;
};

// The outputs of all three layer names land in the directory of their first sheets' name (A1),
// without companions: the MIF object without geometry stays in its lines layer.
std::vector<std::string> OutputShapefiles(const fs::path& run) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(run)) {
        if (entry.path().extension() == ".shp")
            files.push_back(fs::relative(entry.path(), run).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The fields the three layers have in both modes where no renaming applies: those of the first
// sheet, MOX_SCAL, then each later sheet's new ones; every one as wide and with as many decimals
// as the most any sheet gives it (the MIF integers are 11 characters wide, which GDAL reads as
// 64-bit integers). "typ" is stored as TYP, its name kept beside the table; the MIF row's text
// longer than its column (GDAL writes it whole) widens it to its 18 characters.
const std::vector<std::string> kStudnieFields{"ID: Integer64 (11.0)", "NAZWA: String (10.0)",
                                              "GLEB: Real (8.3)", "MOX_SCAL: Integer64 (10.0)",
                                              "TYP: String (18.0)"};

TEST_F(MergeTreeVarietyTest, AddingNewFieldsKeepsEveryObjectAndValue) {
    ASSERT_EQ(sources_.at("drogi").size(), 11u);
    ASSERT_EQ(sources_.at("budynki").size(), 7u);
    ASSERT_EQ(sources_.at("studnie").size(), 4u);
    // The sources' texts are in Windows-1250, in the Shapefiles' tables as in the MIF rows.
    EXPECT_THAT(ReadBytes(source_.At("N-33/A1/drogi.dbf")),
                HasSubstr(gis::EncodeToCodePage("Główna", 1250)));
    EXPECT_THAT(ReadBytes(source_.At("N-33/B1/drogi.mid")),
                HasSubstr(gis::EncodeToCodePage("Marszałka Józefa Piłsudskiego", 1250)));

    settings_.fieldMode = FieldMergeMode::AddNewFields;
    Merge();
    EXPECT_THAT(OutputShapefiles(out_.At("run")),
                ::testing::ElementsAre("A1/budynki.shp", "A1/drogi.shp", "A1/studnie.shp"));
    ExpectLayer("A1/drogi.shp", "drogi",
                {"ID: Integer64 (11.0)", "NAZWA: String (40.0)", "KLASA: String (2.0)",
                 "DL: Real (14.6)", "MOX_SCAL: Integer64 (10.0)", "NR: String (6.0)",
                 "NUMER: String (8.0)", "KATEGORIA: String (2.0)"});
    ExpectLayer("A1/budynki.shp", "budynki",
                {"ID: Integer64 (11.0)", "FUNKCJA: String (60.0)", "KOND: Integer64 (11.0)",
                 "POW: Real (12.4)", "MOX_SCAL: Integer64 (10.0)", "UWAGI: String (100.0)",
                 "RODZAJ: String (30.0)"});
    ExpectLayer("A1/studnie.shp", "studnie", kStudnieFields);
    EXPECT_THAT(observer_.log, Contains("Dodano 11 obiektów"));
    EXPECT_THAT(observer_.log, Not(Contains(HasSubstr("Różnica pól"))));
    EXPECT_THAT(observer_.log, Not(Contains(HasSubstr("Błąd"))));
}

// Rules pair the fields named differently: a source field takes the output's name (NUMER ->
// NR, RODZAJ -> FUNKCJA), and an output field takes the source's (KLASA -> KATEGORIA, with the
// values already in it); the wider of a renamed pair's widths holds.
TEST_F(MergeTreeVarietyTest, RenamingRulesBringTheValuesOfDifferentlyNamedFieldsTogether) {
    settings_.fieldMode = FieldMergeMode::CopyByRule;
    settings_.ruleList = ParseRuleList("[NR]=[NUMER]\n[KATEGORIA]=[KLASA]\n[FUNKCJA]=[RODZAJ]");
    Merge();
    EXPECT_THAT(OutputShapefiles(out_.At("run")),
                ::testing::ElementsAre("A1/budynki.shp", "A1/drogi.shp", "A1/studnie.shp"));
    ExpectLayer("A1/drogi.shp", "drogi",
                {"ID: Integer64 (11.0)", "NAZWA: String (40.0)", "KATEGORIA: String (2.0)",
                 "DL: Real (14.6)", "MOX_SCAL: Integer64 (10.0)", "NR: String (8.0)"},
                {{"NR", {"NUMER"}}, {"KATEGORIA", {"KLASA"}}});
    ExpectLayer("A1/budynki.shp", "budynki",
                {"ID: Integer64 (11.0)", "FUNKCJA: String (60.0)", "KOND: Integer64 (11.0)",
                 "POW: Real (12.4)", "MOX_SCAL: Integer64 (10.0)", "UWAGI: String (100.0)"},
                {{"FUNKCJA", {"RODZAJ"}}});
    ExpectLayer("A1/studnie.shp", "studnie", kStudnieFields);
    const auto& log = observer_.log;
    EXPECT_THAT(log, Contains("Skopiowano wartości z pola [NUMER] do pola [NR]"));
    EXPECT_THAT(log, Contains("Skopiowano wartości z pola [KLASA] do pola [KATEGORIA]"));
    EXPECT_THAT(log, Contains("Skopiowano wartości z pola [RODZAJ] do pola [FUNKCJA]"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("Skopiowano"); }),
              3);
    EXPECT_THAT(log, Not(Contains(HasSubstr("Błąd"))));
}

}  // namespace
}  // namespace trasolit
