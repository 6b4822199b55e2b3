// GeoPackages written from layers in memory and read back by GDAL (ogrinfo, ogr2ogr) and
// through SQLite: field types and values, every geometry kind with Z and M, objects without
// geometry, the coordinate systems of several tables in one file, the binary headers, the
// R-tree index against a full scan, and the file appearing only when the staged set commits.
#include "gis/gpkg/GeoPackageWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "GpkgTestSupport.h"
#include "gis/core/GisException.h"
#include "gis/gpkg/GpkgGeometry.h"
#include "gis/vector/GisViewer.h"
#include "support/GisExpect.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using gpkgtest::Field;
using gpkgtest::MakeLayer;
using gpkgtest::Object;
using gpkgtest::Query;
using gpkgtest::QueryOne;
using gpkgtest::Square;
using Rows = std::vector<std::vector<std::string>>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Both definitions are read once, while the test program starts, and are shared by the tests
// below. SetUp asserts that neither came back empty, so a failed read shows there and not as a
// puzzling mismatch in a coordinate system.
const std::string kPuwg1992Wkt = test_support::ReadBytes(fs::path(TRASOLIT_SOURCE_DIR) /
                                                         "data/polska_uklady/PUWG 1992 (WKT1).prj");
// The same system written another way. The tests pass it with the code 0, so the writer has to
// file it under an id of its own and not under 2180.
const std::string kPuwg1992Esri =
    test_support::ReadBytes(fs::path(TRASOLIT_SOURCE_DIR) / "data/polska_uklady/PUWG 1992.prj");

// The fixture keeps two directories so that what the GDAL tools leave where they run never mixes
// with what is written. Tests can then assert that out_ is empty after a refused or stopped write.
class GeoPackageWriterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without the tools
    // or the two definitions.
    void SetUp() override {
        test_support::AssertGdalToolsRun(dir_.Path());
        ASSERT_FALSE(kPuwg1992Wkt.empty());
        ASSERT_FALSE(kPuwg1992Esri.empty());
    }

    // The tables written as `name` and put in place.
    fs::path Write(const std::string& name, const std::vector<GpkgTable>& tables) {
        // The check on the writer's result is an EXPECT because gtest's ASSERT macros need a
        // function returning void. Commit has to come before the path is handed back: until then
        // the data lies under the staging name and nothing exists at `file`.
        const fs::path file = out_.At(name);
        StagedFileSet staged;
        EXPECT_TRUE(WriteGeoPackage(file, tables, staged));
        staged.Commit();
        return file;
    }

    // Row 0 of the result is the header. Column 0 holds the geometry as WKT and the fields follow
    // from column 1, with the objects in rows from 1 on.
    Rows GdalRows(const fs::path& file, const std::string& table) {
        return gpkgtest::GdalTableRows(file, table, dir_.Path());
    }
    // The defaults ask for a summary of the file's layers. Pass "-al" alone when the features
    // themselves must be listed, or a layer name to look at one table.
    std::string Info(const fs::path& file, const std::string& options = "-al -so",
                     const std::string& layer = {}) {
        return gpkgtest::GdalInfoWithoutWarnings(file, dir_.Path(), options, layer);
    }

    // The checks every written file passes: its database is sound and references hold.
    static void ExpectSoundFile(const fs::path& file) {
        EXPECT_EQ(QueryOne(file, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(Query(file, "PRAGMA foreign_key_check"), Rows{});
        EXPECT_EQ(QueryOne(file, "PRAGMA application_id"), "1196444487");  // "GPKG"
        EXPECT_EQ(QueryOne(file, "PRAGMA user_version"), "10300");
        // Each index, as the rtree module checks it: nodes, parents, rowids and boxes agree.
        for (const auto& row : Query(file,
                                     "SELECT name FROM sqlite_master WHERE type = 'table' "
                                     "AND name LIKE 'rtree%' AND sql LIKE '%VIRTUAL%'")) {
            // The tables in which SQLite stores an R-tree's nodes, parents and rowids share the
            // name prefix. The filter on VIRTUAL leaves them out, since rtreecheck takes the name
            // of the virtual table itself.
            EXPECT_EQ(QueryOne(file, "SELECT rtreecheck('" + row[0] + "')"), "ok") << row[0];
        }
    }

    test_support::TempDir dir_{"trasolit-gpkg"};      // where the tools run
    test_support::TempDir out_{"trasolit-gpkg-out"};  // the files written
};

// ---- fields -----------------------------------------------------------------------------

TEST_F(GeoPackageWriterTest, FieldsKeepTheirFullNamesTypesAndValues) {
    // The decimals choose the column type of a number field: KOD with 0 becomes INTEGER,
    // POWIERZCHNIA with 2 becomes REAL. MOX_SCAL has 2 as well but must come out INTEGER, so here
    // the name decides.
    const std::vector<Field> fields = {
        {"nazwa_właściciela_działki", gisFieldTypeString, 40, 0},
        {"KOD", gisFieldTypeNumber, 10, 0},
        {"POWIERZCHNIA", gisFieldTypeNumber, 12, 2},
        {"WSPOLCZYNNIK", gisFieldTypeFloat, 19, 11},
        {"DATA_POMIARU", gisFieldTypeDate, 8, 0},
        {"CZY_AKTUALNA", gisFieldTypeBoolean, 1, 0},
        {"MOX_SCAL", gisFieldTypeNumber, 10, 2},  // counts stay integral whatever the decimals
        {"STARE", gisFieldTypeString, 10, 0},
    };
    const auto square = Square(0, 0, 10, false);
    // Values are matched to fields by position, eight for eight fields, and an empty list leaves
    // the whole row null. The third object holds awkward values: 5000000000 does not fit in 32
    // bits, the date lies before 1900, and the text carries quotes and a line break.
    auto layer = MakeLayer(
        fields, {
                    {ShapeType::Polygon,
                     {square},
                     {GisValue("Żółć gęślą jaźń ŁĄKA"), GisValue(std::int32_t{1234567}),
                      GisValue(12.5), GisValue(0.125), GisValue(GisDate{2024, 1, 31}),
                      GisValue(true), GisValue(3.0), GisValue("x")}},
                    {ShapeType::Polygon, {square}, {}},  // every value null
                    {ShapeType::Polygon,
                     {square},
                     {GisValue("Ala, \"Kot\"\nnowa linia"), GisValue(std::int64_t{5000000000}),
                      GisValue(-0.5), GisValue(1e-7), GisValue(GisDate{1899, 12, 31}),
                      GisValue(false), GisValue(std::int32_t{17}), GisValue("y")}},
                });
    // The field goes after the objects got their values, so the layer still had data for it. The
    // column list and GDAL's report below must both show no trace of it.
    layer->DeleteField("STARE");
    // The table name holds a space and a letter outside ASCII, so it works only if the writer
    // quotes it in its SQL, in the triggers and in the index's table names as well.
    const fs::path file = Write("pola.gpkg", {{"działki ewidencyjne", layer.get(), "", 0}});
    ExpectSoundFile(file);

    // The columns as declared: the writer's own two, then the fields by their full names.
    EXPECT_EQ(Query(file, "SELECT name, type FROM pragma_table_info('działki ewidencyjne')"),
              (Rows{{"fid", "INTEGER"},
                    {"geom", "POLYGON"},
                    {"nazwa_właściciela_działki", "TEXT"},
                    {"KOD", "INTEGER"},
                    {"POWIERZCHNIA", "REAL"},
                    {"WSPOLCZYNNIK", "REAL"},
                    {"DATA_POMIARU", "DATE"},
                    {"CZY_AKTUALNA", "BOOLEAN"},
                    {"MOX_SCAL", "INTEGER"}}));
    // Stored with the types the columns say (no numbers as texts, no texts as numbers).
    EXPECT_EQ(Query(file,
                    "SELECT typeof(\"nazwa_właściciela_działki\"), typeof(KOD), "
                    "typeof(POWIERZCHNIA), typeof(WSPOLCZYNNIK), typeof(DATA_POMIARU), "
                    "typeof(CZY_AKTUALNA), typeof(MOX_SCAL) FROM \"działki ewidencyjne\" "
                    "ORDER BY fid"),
              (Rows{{"text", "integer", "real", "real", "text", "integer", "integer"},
                    {"null", "null", "null", "null", "null", "null", "null"},
                    {"text", "integer", "real", "real", "text", "integer", "integer"}}));

    const std::string info = Info(file);
    EXPECT_THAT(info, HasSubstr("Layer name: działki ewidencyjne"));
    // The "(0.0)" is GDAL's width and precision. The layer's own widths, 40 for this field, are
    // not carried into the file as limits.
    EXPECT_THAT(info, HasSubstr("nazwa_właściciela_działki: String (0.0)"));
    EXPECT_THAT(info, HasSubstr("KOD: Integer64 (0.0)"));
    EXPECT_THAT(info, HasSubstr("POWIERZCHNIA: Real (0.0)"));
    EXPECT_THAT(info, HasSubstr("WSPOLCZYNNIK: Real (0.0)"));
    EXPECT_THAT(info, HasSubstr("DATA_POMIARU: Date (0.0)"));
    EXPECT_THAT(info, HasSubstr("CZY_AKTUALNA: Integer(Boolean) (0.0)"));
    EXPECT_THAT(info, HasSubstr("MOX_SCAL: Integer64 (0.0)"));
    EXPECT_THAT(info, Not(HasSubstr("STARE")));
    EXPECT_THAT(info, HasSubstr("Feature Count: 3"));

    const Rows rows = GdalRows(file, "działki ewidencyjne");
    // One header row and three objects; the row of nulls counts as an object like the others.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_THAT(rows[0], ElementsAre("WKT", "nazwa_właściciela_działki", "KOD", "POWIERZCHNIA",
                                     "WSPOLCZYNNIK", "DATA_POMIARU", "CZY_AKTUALNA", "MOX_SCAL"));
    // The first column, the geometry, is dropped before comparing. The 3.0 put into MOX_SCAL reads
    // back as "3" because the column is integral.
    EXPECT_THAT(
        std::vector<std::string>(rows[1].begin() + 1, rows[1].end()),
        ElementsAre("Żółć gęślą jaźń ŁĄKA", "1234567", "12.5", "0.125", "2024/01/31", "1", "3"));
    // CSV shows a null as an empty text, so these seven alone would not tell null from "". The
    // typeof query above is what proves that the values are null.
    EXPECT_THAT(std::vector<std::string>(rows[2].begin() + 1, rows[2].end()),
                ElementsAre("", "", "", "", "", "", ""));
    EXPECT_THAT(std::vector<std::string>(rows[3].begin() + 1, rows[3].end()),
                ElementsAre("Ala, \"Kot\"\nnowa linia", "5000000000", "-0.5", "1e-07", "1899/12/31",
                            "0", "17"));
}

// Columns named like the writer's own move those aside; GDAL still finds the key and geometry.
TEST_F(GeoPackageWriterTest, FieldsNamedLikeTheKeyOrTheGeometryKeepTheirNames) {
    // SQLite compares column names without regard to case, so FID blocks the writer's "fid". The
    // next choice, "fid_1", is taken by the third field, which leaves "fid_2"; "geom" is blocked
    // once and becomes "geom_1".
    auto layer = MakeLayer({{"FID", gisFieldTypeNumber, 10, 0},
                            {"geom", gisFieldTypeString, 10, 0},
                            {"fid_1", gisFieldTypeString, 10, 0}},
                           {{ShapeType::Point,
                             {{{1, 2}}},
                             {GisValue(std::int32_t{7}), GisValue("g"), GisValue("f")}}});
    const fs::path file = Write("nazwy.gpkg", {{"punkty", layer.get(), "", 0}});
    ExpectSoundFile(file);
    EXPECT_EQ(Query(file, "SELECT name FROM pragma_table_info('punkty')"),
              (Rows{{"fid_2"}, {"geom_1"}, {"FID"}, {"geom"}, {"fid_1"}}));
    EXPECT_EQ(QueryOne(file, "SELECT column_name FROM gpkg_geometry_columns"), "geom_1");
    // Each of the six index triggers must use the moved names of both columns. One that still said
    // "geom" or "fid" would read the user's fields, and the index would go wrong at the first
    // edit.
    EXPECT_EQ(QueryOne(file,
                       "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                       "sql LIKE '%\"geom_1\"%' AND sql LIKE '%\"fid_2\"%'"),
              "6");
    Info(file);
    // GDAL lists neither "fid_2" nor "geom_1" among the fields: it has taken them as key and
    // geometry, and the user's three columns keep their names.
    EXPECT_EQ(GdalRows(file, "punkty"),
              (Rows{{"WKT", "FID", "geom", "fid_1"}, {"POINT (1 2)", "7", "g", "f"}}));
}

// ---- geometry ---------------------------------------------------------------------------

struct GeometryCase {
    // The name serves for the file as well as the table, so it must differ from case to case.
    std::string table;
    std::vector<Object> objects;
    std::string declared;          // gpkg_geometry_columns: type, z, m
    std::vector<std::string> wkt;  // as GDAL reads the objects back, "" for no geometry
    // Passed to the writer as the kind of the table. It matters when no object has geometry:
    // "puste_obszary" is declared POLYGON through it, while "pusta", left at Unknown, becomes
    // GEOMETRY.
    ShapeType kind = ShapeType::Unknown;
};

// Numbers the points so that their order can be read from the result: point 0 gets Z 100 and M
// 200, point 3 gets 103 and 203. A ring reversed from its first vertex then shows Z as 100, 103,
// 102, 101, 100, as the hole of "obszary_zm" does.
std::vector<Point3D> Zm(std::vector<Point3D> points) {
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].Z = 100 + static_cast<double>(i);
        points[i].M = 200 + static_cast<double>(i);
    }
    return points;
}

// For each case the WKT list has one entry per object, in the order of the objects. Adding an
// object to a case means adding its text at the same place, "" if it has no geometry.
std::vector<GeometryCase> GeometryCases() {
    // An object that has a kind but no parts. It must keep its row with a NULL geometry and must
    // not change the type its table is declared with.
    const Object none{ShapeType::Polygon, {}, {}};
    return {
        {"punkty",
         {{ShapeType::Point, {{{1, 2}}}, {}},
          {ShapeType::Point, {}, {}},
          {ShapeType::Point, {{{3.5, -4}}}, {}}},
         "POINT|0|0",
         {"POINT (1 2)", "", "POINT (3.5 -4)"}},
        {"punkty_z",
         {{ShapeType::Point, {{{1, 2, 3}}}, {}, Dimension::XYZ},
          {ShapeType::Point, {{{4, 5, 6}}}, {}, Dimension::XYZ}},
         "POINT|1|0",
         {"POINT Z (1 2 3)", "POINT Z (4 5 6)"}},
        {"wielopunkty",
         {{ShapeType::MultiPoint, {{{1, 1}, {2, 2}}}, {}}, {ShapeType::MultiPoint, {{{5, 5}}}, {}}},
         "MULTIPOINT|0|0",
         {"MULTIPOINT ((1 1),(2 2))", "MULTIPOINT ((5 5))"}},
        {"linie",
         {{ShapeType::Arc, {{{0, 0}, {1, 1}, {2, 0}}}, {}}, {ShapeType::Arc, {}, {}}},
         "LINESTRING|0|0",
         {"LINESTRING (0 0,1 1,2 0)", ""}},
        // One object of several parts makes every object of the table multi-part.
        {"linie_wieloczesciowe",
         {{ShapeType::Arc, {{{0, 0}, {1, 1}}}, {}},
          {ShapeType::Arc, {{{5, 5}, {6, 5}}, {{7, 7}, {8, 8}, {9, 7}}}, {}},
          {ShapeType::Arc, {}, {}}},
         "MULTILINESTRING|0|0",
         {"MULTILINESTRING ((0 0,1 1))", "MULTILINESTRING ((5 5,6 5),(7 7,8 8,9 7))", ""}},
        {"linie_m",
         {{ShapeType::Arc, {{{0, 0, 0, 7}, {3, 4, 0, 8}}}, {}, Dimension::XYM}},
         "LINESTRING|0|1",
         {"LINESTRING M (0 0 7,3 4 8)"}},
        // Rings grouped by nesting, wound as the Shapefile winds them: a counter-clockwise
        // outer ring reversed from its first vertex, a hole kept, an island in a hole its own
        // polygon.
        {"obszary",
         {{ShapeType::Polygon, {Square(0, 0, 10, true)}, {}},
          {ShapeType::Polygon,
           {Square(20, 0, 30, false), Square(25, 5, 20, true), Square(30, 10, 10, true)},
           {}},
          none,
          {ShapeType::Polygon, {Square(100, 0, 1, false), Square(102, 0, 1, false)}, {}}},
         "MULTIPOLYGON|0|0",
         {"MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0)))",
          "MULTIPOLYGON (((20 0,20 30,50 30,50 0,20 0),(25 5,45 5,45 25,25 25,25 5)),"
          "((30 10,30 20,40 20,40 10,30 10)))",
          "",
          "MULTIPOLYGON (((100 0,100 1,101 1,101 0,100 0)),((102 0,102 1,103 1,103 0,102 0)))"}},
        // A hole given first and clockwise: found inside the outer ring all the same, and
        // reversed with its Z and M.
        {"obszary_zm",
         {{ShapeType::Polygon,
           {Zm(Square(2, 2, 2, false)), Zm(Square(0, 0, 10, false))},
           {},
           Dimension::XYZM}},
         "POLYGON|1|1",
         {"POLYGON ZM ((0 0 100 200,0 10 101 201,10 10 102 202,10 0 103 203,0 0 100 200),"
          "(2 2 100 200,4 2 103 203,4 4 102 202,2 4 101 201,2 2 100 200))"}},
        // Kinds mixed: GEOMETRY, each object in its own type.
        {"mieszane",
         {{ShapeType::Point, {{{1, 1}}}, {}},
          {ShapeType::Polygon, {Square(0, 0, 1, false)}, {}},
          {ShapeType::Arc, {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}}, {}}},
         "GEOMETRY|0|0",
         {"POINT (1 1)", "POLYGON ((0 0,0 1,1 1,1 0,0 0))",
          "MULTILINESTRING ((0 0,1 0),(2 0,3 0))"}},
        // Without any geometry the declared kind decides.
        {"puste_obszary", {none, none}, "POLYGON|0|0", {"", ""}, ShapeType::Polygon},
        {"pusta", {}, "GEOMETRY|0|0", {}},
    };
}

// The box of a case's points, or none.
ExtentRect BoxOf(const std::vector<Object>& objects) {
    // Without points the box stays EmptyExtent, which IsValidExtent refuses; the tests take that
    // as "no geometry". Only X and Y count, so Z and M never show in a box.
    ExtentRect box = EmptyExtent;
    for (const Object& o : objects) {
        for (const auto& part : o.parts) {
            for (const Point3D& p : part)
                box = ExtendExtent(box, p.X, p.Y);
        }
    }
    return box;
}

// Starts at 1 to pass over the header row. The use of at() turns a row that is too short into an
// exception, not a read past its end.
std::vector<std::string> Column(const Rows& rows, size_t column) {
    std::vector<std::string> values;
    for (size_t i = 1; i < rows.size(); ++i)
        values.push_back(rows[i].at(column));
    return values;
}

// The bytes are copied because a value inside a blob need not be aligned for a double. They are
// taken in the host's byte order, so the comparisons hold on a little-endian machine, which is the
// order the blobs are written in.
double F64(const std::string& b, size_t at) {
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
std::uint32_t U32(const std::string& b, size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST_F(GeoPackageWriterTest, EveryKindOfGeometryReadsBackAsWritten) {
    for (const GeometryCase& c : GeometryCases()) {
        SCOPED_TRACE(c.table);
        auto layer = MakeLayer({}, c.objects);
        // Each case gets a file of its own, with the system's code 2180, so the queries below can
        // look for that id in the tables and in the blobs.
        const fs::path file =
            Write(c.table + ".gpkg", {{c.table, layer.get(), kPuwg1992Wkt, 2180, c.kind}});
        ExpectSoundFile(file);
        // The three declarations are joined into one text such as "POINT|1|0". Column name and
        // srs_id stand in the WHERE clause, so a wrong value in either leaves no row to match.
        EXPECT_EQ(QueryOne(file,
                           "SELECT geometry_type_name || '|' || z || '|' || m FROM "
                           "gpkg_geometry_columns WHERE table_name = '" +
                               c.table + "' AND column_name = 'geom' AND srs_id = 2180"),
                  c.declared);
        const std::string info = Info(file, "-al");
        // Objects without geometry count too: "punkty" has three features although only two have a
        // point.
        EXPECT_THAT(info, HasSubstr("Feature Count: " + std::to_string(c.objects.size())));
        EXPECT_EQ(Column(GdalRows(file, c.table), 0), c.wkt);

        // The extent in gpkg_contents is the box of the points.
        const ExtentRect box = BoxOf(c.objects);
        const Rows extent = Query(file,
                                  "SELECT min_x, min_y, max_x, max_y, srs_id, data_type, "
                                  "identifier FROM gpkg_contents WHERE table_name = '" +
                                      c.table + "'");
        ASSERT_EQ(extent.size(), 1u);
        if (IsValidExtent(box)) {
            EXPECT_EQ(std::stod(extent[0][0]), box.XMin);
            EXPECT_EQ(std::stod(extent[0][1]), box.YMin);
            EXPECT_EQ(std::stod(extent[0][2]), box.XMax);
            EXPECT_EQ(std::stod(extent[0][3]), box.YMax);
        } else {
            // A table without any point has no extent, and that is stored as four NULLs. Zeros
            // would claim a box at the origin. The system and the identifier are filled in all the
            // same.
            EXPECT_THAT(extent[0],
                        ElementsAre("NULL", "NULL", "NULL", "NULL", "2180", "features", c.table));
        }
        EXPECT_EQ(extent[0][4], "2180");
        EXPECT_EQ(extent[0][6], c.table);

        // Each blob: "GP", version 0, little-endian flags, the srs_id, the envelope of its own
        // points (none for points), then little-endian WKB. Objects without geometry are NULL.
        sqlite3* db = nullptr;
        // The blobs are read straight through SQLite because their bytes matter here and GDAL
        // shows only the decoded geometry. The connection is read-only, so the checks cannot
        // change the file.
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(
                      db, ("SELECT fid, geom FROM \"" + c.table + "\" ORDER BY fid").c_str(), -1,
                      &s, nullptr),
                  SQLITE_OK);
        size_t index = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            ASSERT_LT(index, c.objects.size());
            const Object& o = c.objects[index++];
            // The index was raised just above, so object 0 is compared with fid 1. Keys therefore
            // run from 1 without gaps in the order of the objects, and those without geometry use
            // up a number too.
            EXPECT_EQ(sqlite3_column_int64(s, 0), static_cast<std::int64_t>(index));
            // The braces make a list of one object, so this is the box of this row and not of the
            // table.
            const ExtentRect own = BoxOf({o});
            if (!IsValidExtent(own)) {
                EXPECT_EQ(sqlite3_column_type(s, 1), SQLITE_NULL);
                continue;
            }
            // The length is given because the blob holds zero bytes. The copy is needed as
            // SQLite's pointer lasts only until the statement steps on.
            const std::string blob(static_cast<const char*>(sqlite3_column_blob(s, 1)),
                                   static_cast<size_t>(sqlite3_column_bytes(s, 1)));
            ASSERT_GE(blob.size(), 13u);
            // The length 3 is given for the same reason: built from the literal alone, the string
            // would end before the zero that stands for version 0.
            EXPECT_EQ(blob.substr(0, 3), std::string("GP\0", 3));
            // The table's declared type decides, not the object's. In "mieszane", declared
            // GEOMETRY, the point (1 1) must therefore carry an envelope, with all four values 1.
            // The bar ends the type's name in the text being tested.
            const bool point = c.declared.starts_with("POINT|");
            // Bit 0 says little-endian and the three bits above it give the kind of envelope: 0x01
            // has none, 0x03 has kind 1, four doubles for X and Y. Tables with Z or M are expected
            // to use kind 1 as well.
            EXPECT_EQ(static_cast<int>(blob[3]), point ? 0x01 : 0x03);
            EXPECT_EQ(U32(blob, 4), 2180u);
            // The header's fixed part takes 8 bytes: two of magic, version, flags and four of
            // srs_id. The envelope adds 4 * 8 = 32, so the WKB begins at 40.
            const size_t wkb = point ? 8 : 40;
            if (!point) {
                // The envelope's order is min X, max X, min Y, max Y, unlike gpkg_contents, which
                // gives both minimums first. Mixing the two up would swap max X with min Y.
                EXPECT_EQ(F64(blob, 8), own.XMin);
                EXPECT_EQ(F64(blob, 16), own.XMax);
                EXPECT_EQ(F64(blob, 24), own.YMin);
                EXPECT_EQ(F64(blob, 32), own.YMax);
            }
            EXPECT_EQ(blob[wkb], 1);  // little-endian WKB
        }
        // The loop's own check stops on too many rows; this one catches too few.
        EXPECT_EQ(index, c.objects.size());
        // The statement has to be finalized first: sqlite3_close refuses to close a connection
        // that still has one.
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
}

// ---- several tables, coordinate systems --------------------------------------------------

TEST_F(GeoPackageWriterTest, TablesOfOneFileKeepTheirOwnSystems) {
    auto polygons = MakeLayer(
        {{"NR", gisFieldTypeNumber, 5, 0}},
        {{ShapeType::Polygon, {Square(500000, 300000, 50, false)}, {GisValue(std::int32_t{1})}}});
    auto points =
        MakeLayer({{"NR", gisFieldTypeNumber, 5, 0}},
                  {{ShapeType::Point, {{{500010, 300010}}}, {GisValue(std::int32_t{2})}},
                   {ShapeType::Point, {{{500020, 300040}}}, {GisValue(std::int32_t{3})}}});
    auto lines = MakeLayer({}, {{ShapeType::Arc, {{{0, 0}, {5, 5}}}, {}}});
    auto more = MakeLayer({}, {{ShapeType::Point, {{{500001, 300001}}}, {}}});
    // Four ways to name a system: a definition with its code, one without a code, the text
    // "UNKNOWN", and the second again with a line end added. The last must share the second's id,
    // so definitions are compared without their trailing line ends.
    const fs::path file =
        Write("dzialki.gpkg", {{"dzialki", polygons.get(), kPuwg1992Wkt, 2180},
                               {"dzialki_punkty", points.get(), kPuwg1992Esri, 0},
                               {"dzialki_linie", lines.get(), "UNKNOWN\r\n", 0},
                               {"dzialki_inne", more.get(), kPuwg1992Esri + "\r\n", 0}});
    ExpectSoundFile(file);

    // The required rows, the EPSG system under its code, the other one once under an own id.
    const std::string esri = kPuwg1992Esri.substr(0, kPuwg1992Esri.find_last_not_of("\r\n") + 1);
    const std::string wkt = kPuwg1992Wkt.substr(0, kPuwg1992Wkt.find_last_not_of("\r\n") + 1);
    // Four tables but just two rows beyond the required ones. The first system without a code gets
    // 100000, and its second use must not open 100001. With no code to name, its organization is
    // "NONE" and the id is repeated as the organization's.
    EXPECT_EQ(Query(file,
                    "SELECT srs_id, organization, organization_coordsys_id, srs_name FROM "
                    "gpkg_spatial_ref_sys ORDER BY srs_id"),
              (Rows{{"-1", "NONE", "-1", "Undefined Cartesian SRS"},
                    {"0", "NONE", "0", "Undefined geographic SRS"},
                    {"2180", "EPSG", "2180", "ETRF2000-PL / CS92"},
                    {"4326", "EPSG", "4326", "WGS 84 geodetic"},
                    {"100000", "NONE", "100000", "ETRS_1989_Poland_CS92"}}));
    EXPECT_EQ(QueryOne(file, "SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 2180"),
              wkt);
    EXPECT_EQ(QueryOne(file, "SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 100000"),
              esri);
    // Ordering by rowid gives the rows as they were written, so this also checks that the tables
    // keep the order they were passed in. "UNKNOWN" leads to -1, the undefined Cartesian system,
    // and adds no row of its own.
    EXPECT_EQ(Query(file, "SELECT table_name, srs_id FROM gpkg_contents ORDER BY rowid"),
              (Rows{{"dzialki", "2180"},
                    {"dzialki_punkty", "100000"},
                    {"dzialki_linie", "-1"},
                    {"dzialki_inne", "100000"}}));
    EXPECT_EQ(Query(file, "SELECT table_name, srs_id FROM gpkg_geometry_columns ORDER BY rowid"),
              (Rows{{"dzialki", "2180"},
                    {"dzialki_punkty", "100000"},
                    {"dzialki_linie", "-1"},
                    {"dzialki_inne", "100000"}}));
    // An index that is not registered here would be unknown to other readers, so each of the four
    // tables needs its row. "write-only" tells them that a program which only reads may ignore the
    // extension.
    EXPECT_EQ(Query(file,
                    "SELECT table_name, column_name, extension_name, scope FROM gpkg_extensions "
                    "ORDER BY rowid"),
              (Rows{{"dzialki", "geom", "gpkg_rtree_index", "write-only"},
                    {"dzialki_punkty", "geom", "gpkg_rtree_index", "write-only"},
                    {"dzialki_linie", "geom", "gpkg_rtree_index", "write-only"},
                    {"dzialki_inne", "geom", "gpkg_rtree_index", "write-only"}}));

    const std::string info = Info(file, "-al");
    // The line end belongs to the text searched for: without it "dzialki" would also be found in
    // "dzialki_punkty", and a missing table would pass.
    EXPECT_THAT(info, HasSubstr("Layer name: dzialki\n"));
    EXPECT_THAT(info, HasSubstr("Layer name: dzialki_punkty\n"));
    EXPECT_THAT(info, HasSubstr("Layer name: dzialki_linie\n"));
    EXPECT_THAT(info, HasSubstr("Layer name: dzialki_inne\n"));
    const std::string first = Info(file, "-so", "dzialki");
    EXPECT_THAT(first, HasSubstr("PROJCRS[\"ETRF2000-PL / CS92\""));
    EXPECT_THAT(
        first,
        HasSubstr("Extent: (500000.000000, 300000.000000) - (500050.000000, 300050.000000)"));
    // GDAL reads the system without a code from the definition alone.
    const std::string second = Info(file, "-so", "dzialki_punkty");
    // The row is stored under the name ETRS_1989_Poland_CS92, yet GDAL reports the same system as
    // for the first table.
    EXPECT_THAT(second, HasSubstr("PROJCRS[\"ETRF2000-PL / CS92\""));
    EXPECT_THAT(second, HasSubstr("PARAMETER[\"False northing\",-5300000"));
    EXPECT_THAT(Info(file, "-so", "dzialki_linie"),
                HasSubstr("Layer SRS WKT:\nENGCRS[\"Undefined Cartesian SRS\""));
    EXPECT_EQ(
        GdalRows(file, "dzialki_punkty"),
        (Rows{{"WKT", "NR"}, {"POINT (500010 300010)", "2"}, {"POINT (500020 300040)", "3"}}));
}

// The names differ in case alone, which SQLite takes as one table. The error names the second of
// them, and empty layers are enough because the refusal does not depend on any object.
TEST_F(GeoPackageWriterTest, TwoTablesOfOneNameAreRefused) {
    auto a = MakeLayer({}, {});
    auto b = MakeLayer({}, {});
    StagedFileSet staged;
    test_support::ExpectGisError(
        [&] {
            WriteGeoPackage(out_.At("x.gpkg"),
                            {{"Drogi", a.get(), "", 0}, {"DROGI", b.get(), "", 0}}, staged);
        },
        GisError::LayerExists, "0080 Layer \"DROGI\" already exist");
    // The refusal must come without leaving anything in the caller's set, or a later Commit would
    // put a broken file in place.
    EXPECT_TRUE(staged.Empty());
    EXPECT_TRUE(fs::is_empty(out_.Path()));
}

// ---- the spatial index -------------------------------------------------------------------

// Stand-ins for the ST_ functions a GeoPackage reader gives the triggers, from the blob's
// header: empty flag, envelope.
void StEnvelopeValue(sqlite3_context* context, int argc, sqlite3_value** argv, int slot) {
    // Slots follow the envelope's order: 0 min X, 1 max X, 2 min Y, 3 max Y. Slot 2 is read at 8 +
    // 8 * 2 = 24, the place the geometry test expects for min Y.
    const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    // Without an envelope there is nothing to read and the answer is NULL: flags 0x01 give kind 0,
    // 0x03 gives 1. These functions therefore suit tables of lines or polygons, not tables of
    // points, whose blobs have no envelope.
    if (argc != 1 || blob == nullptr || size < 40 || ((blob[3] >> 1) & 7) == 0) {
        sqlite3_result_null(context);
        return;
    }
    double v;
    std::memcpy(&v, blob + 8 + 8 * slot, 8);
    sqlite3_result_double(context, v);
}
// SQLite has no ST_ functions itself, and a registration belongs to one connection. Call this on
// each connection before the first statement that fires a trigger, or that statement fails.
void RegisterStFunctions(sqlite3* db) {
    sqlite3_create_function(
        db, "ST_IsEmpty", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int, sqlite3_value** v) {
            const auto* blob = static_cast<const unsigned char*>(sqlite3_value_blob(v[0]));
            // A NULL geometry counts as empty. Otherwise bit 4 of the flags decides: 0x03 & 0x10
            // is 0, so the polygons written here are not empty.
            sqlite3_result_int(c, blob == nullptr || (blob[3] & 0x10) != 0);
        },
        nullptr, nullptr);
    // SQLite wants a plain function pointer, which a lambda gives only if it captures nothing. So
    // the slot is written into each of the four lambdas.
    sqlite3_create_function(
        db, "ST_MinX", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int n, sqlite3_value** v) { StEnvelopeValue(c, n, v, 0); }, nullptr,
        nullptr);
    sqlite3_create_function(
        db, "ST_MaxX", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int n, sqlite3_value** v) { StEnvelopeValue(c, n, v, 1); }, nullptr,
        nullptr);
    sqlite3_create_function(
        db, "ST_MinY", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int n, sqlite3_value** v) { StEnvelopeValue(c, n, v, 2); }, nullptr,
        nullptr);
    sqlite3_create_function(
        db, "ST_MaxY", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int n, sqlite3_value** v) { StEnvelopeValue(c, n, v, 3); }, nullptr,
        nullptr);
}

TEST_F(GeoPackageWriterTest, TheIndexFindsWhatAFullScanFinds) {
    // Polygons of one or two rings scattered over a square kilometre, some without geometry;
    // coordinates in quarter metres, exact in the index's single precision.
    std::mt19937 random(27);
    // Gives quarter steps from 0 up to range - 0.25, so at(20) ends at 19.75. The generator has a
    // fixed seed and its raw numbers are used without a distribution, so each run tests the same
    // objects and windows.
    auto at = [&](int range) { return static_cast<double>(random() % (4 * range)) / 4; };
    std::vector<Object> objects;
    for (int i = 0; i < 7000; ++i) {
        // The added 0.25 keeps width and height above zero, so no ring collapses to a line or a
        // point.
        const double x = at(1000), y = at(1000), w = 0.25 + at(20), h = 0.25 + at(20);
        switch (i % 7) {
            case 0:
                // One object in seven has no geometry: 1000 of the 7000, which leaves the 6000
                // expected in the index.
                objects.push_back({ShapeType::Polygon, {}, {}});
                break;
            case 1:
            case 2:
            case 3:
                objects.push_back(
                    {ShapeType::Polygon, {{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}}, {}});
                break;
            default:
                // Two triangles with a gap of one width between them, in one box three widths
                // wide. A window that falls into the gap still has to find the object, since index
                // and scan both go by the whole box.
                objects.push_back({ShapeType::Polygon,
                                   {{{x, y}, {x, y + h}, {x + w, y}},
                                    {{x + 2 * w, y}, {x + 3 * w, y + h}, {x + 3 * w, y}}},
                                   {}});
                break;
        }
    }
    auto layer = MakeLayer({}, objects);
    const fs::path file = Write("indeks.gpkg", {{"obiekty", layer.get(), "", 0}});
    ExpectSoundFile(file);
    Info(file);
    // The index must hold one entry per object with geometry: none for the NULLs and not one per
    // ring.
    EXPECT_EQ(QueryOne(file, "SELECT count(*) FROM rtree_obiekty_geom"),
              QueryOne(file, "SELECT count(*) FROM obiekty WHERE geom IS NOT NULL"));
    EXPECT_EQ(QueryOne(file, "SELECT count(*) FROM obiekty WHERE geom IS NOT NULL"), "6000");
    // Deep enough for nodes between the root and the leaves.
    EXPECT_EQ(QueryOne(file,
                       "SELECT hex(substr(data, 1, 2)) FROM rtree_obiekty_geom_node "
                       "WHERE nodeno = 1"),
              "0002");

    // Every window's objects by the index and by their boxes, the deleted ones left out.
    std::set<int> deleted;
    // Objects, deleted keys and the generator are captured by reference. The second call therefore
    // sees the keys added to `deleted` in between, and it draws new windows.
    const auto compareWindows = [&](int windows) {
        for (int w = 0; w < windows; ++w) {
            // One window in four reaches up to 399.75 metres each way and the others up to 39.75,
            // so both long and short answers are compared.
            const double x0 = at(1000), y0 = at(1000);
            const double x1 = x0 + at(w % 4 == 0 ? 400 : 40), y1 = y0 + at(w % 4 == 0 ? 400 : 40);
            SCOPED_TRACE(std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) +
                         " " + std::to_string(y1));
            std::set<int> scan;
            for (size_t i = 0; i < objects.size(); ++i) {
                const int fid = static_cast<int>(i) + 1;
                if (!deleted.contains(fid) && ExtentsMeet(BoxOf({objects[i]}), {x0, y0, x1, y1}))
                    scan.insert(fid);
            }
            std::set<int> index;
            // The comparisons include equality, so boxes that merely touch the window count, and
            // ExtentsMeet has to count them too. The six decimals of std::to_string are enough for
            // quarters.
            for (const auto& row : Query(
                     file, "SELECT id FROM rtree_obiekty_geom WHERE maxx >= " + std::to_string(x0) +
                               " AND minx <= " + std::to_string(x1) + " AND maxy >= " +
                               std::to_string(y0) + " AND miny <= " + std::to_string(y1))) {
                index.insert(std::stoi(row[0]));
            }
            EXPECT_EQ(index, scan);
            // The first window is one of the large kind and must find something; otherwise two
            // empty sets could agree throughout and prove nothing.
            if (w == 0) {
                EXPECT_FALSE(scan.empty());
            }
        }
    };
    compareWindows(40);

    // The module keeps the tree as written sound through deletions (nodes emptied, merged,
    // the tree made lower).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    RegisterStFunctions(db);
    // Keeps every third key up to 5000, which is 1666 rows out of 7000. So many deletions, each
    // passing through the delete trigger, force the module to rebuild much of the tree.
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM obiekty WHERE fid % 3 <> 0 OR fid > 5000", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Repeats the condition of the DELETE statement. Change both together, or the scan will expect
    // objects the table no longer has.
    for (int fid = 1; fid <= static_cast<int>(objects.size()); ++fid) {
        if (fid % 3 != 0 || fid > 5000)
            deleted.insert(fid);
    }
    ExpectSoundFile(file);
    compareWindows(20);
}

// Boxes in single precision are rounded outwards, never losing a sliver of an object.
TEST_F(GeoPackageWriterTest, TheIndexHoldsEachBoxWhole) {
    std::vector<Object> objects;
    for (int i = 0; i < 200; ++i) {
        // Nine decimals cannot be held in single precision at this size, so rounding really
        // happens. X stays below about 501,547 and Y above about 299,338; both lie between 262,144
        // and 524,288, where the step is 1/32, so one limit serves both axes.
        const double x = 500000.123456789 + i * 7.77, y = 300000.987654321 - i * 3.33;
        objects.push_back({ShapeType::Arc, {{{x, y}, {x + 0.3, y + 0.7}}}, {}});
    }
    auto layer = MakeLayer({}, objects);
    const fs::path file = Write("zaokraglenia.gpkg", {{"linie", layer.get(), "", 0}});
    ExpectSoundFile(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, minx, maxx, miny, maxy FROM rtree_linie_geom", -1,
                                 &s, nullptr),
              SQLITE_OK);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++rows;
        // The index's id is the object's fid, which counts from 1, hence the - 1 to find the
        // object it was made from.
        const ExtentRect box =
            BoxOf({objects.at(static_cast<size_t>(sqlite3_column_int(s, 0) - 1))});
        const double minx = sqlite3_column_double(s, 1), maxx = sqlite3_column_double(s, 2);
        const double miny = sqlite3_column_double(s, 3), maxy = sqlite3_column_double(s, 4);
        // Minimums may only move down and maximums only up. Rounding to the nearest value would
        // break this for about half of the bounds, and a search at the edge of an object would
        // miss it.
        EXPECT_LE(minx, box.XMin);
        EXPECT_GE(maxx, box.XMax);
        EXPECT_LE(miny, box.YMin);
        EXPECT_GE(maxy, box.YMax);
        // Within a step of single precision there (1/32 near 500,000).
        EXPECT_LT(box.XMin - minx, 1.0 / 32);
        EXPECT_LT(maxx - box.XMax, 1.0 / 32);
        EXPECT_LT(box.YMin - miny, 1.0 / 32);
        EXPECT_LT(maxy - box.YMax, 1.0 / 32);
    }
    // Without this count an empty index would pass, as the loop would check nothing.
    EXPECT_EQ(rows, 200);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The triggers keep the index right through every kind of edit: run by SQLite with stand-in
// functions, and by GDAL with its own.
TEST_F(GeoPackageWriterTest, TheIndexFollowsEditsOfTheTable) {
    // The squares get the keys 1 to 4 and start at 0, 5, 9 and 3. The different places let the
    // result show whose geometry an entry holds.
    auto layer = MakeLayer({}, {{ShapeType::Polygon, {Square(0, 0, 1, false)}, {}},
                                {ShapeType::Polygon, {Square(5, 5, 1, false)}, {}},
                                {ShapeType::Polygon, {Square(9, 9, 1, false)}, {}},
                                {ShapeType::Polygon, {Square(3, 3, 1, false)}, {}}});
    const fs::path file = Write("edycja.gpkg", {{"t", layer.get(), "", 0}});
    EXPECT_EQ(Query(file, "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
              (Rows{{"rtree_t_geom_delete"},
                    {"rtree_t_geom_insert"},
                    {"rtree_t_geom_update1"},
                    {"rtree_t_geom_update2"},
                    {"rtree_t_geom_update3"},
                    {"rtree_t_geom_update4"}}));
    // The order matters. Key 7 exists only after the third edit, and the fourth and sixth copy its
    // geometry. Row 2 loses its geometry before its key becomes 9, and 9 as the highest key makes
    // the inserted row 10.
    const std::vector<std::string> edits = {
        "DELETE FROM t WHERE fid = 1",                                           // delete
        "UPDATE t SET geom = NULL WHERE fid = 2",                                // update2
        "UPDATE t SET fid = 7 WHERE fid = 3",                                    // update3
        "UPDATE t SET geom = (SELECT geom FROM t WHERE fid = 7) WHERE fid = 4",  // update1
        "UPDATE t SET fid = 9 WHERE fid = 2",                                    // update4
        "INSERT INTO t (geom) SELECT geom FROM t WHERE fid = 7",                 // insert: fid 10
    };
    // Row 4 took over the geometry of row 7, and row 10 was copied from it, so the three entries
    // share the X range 9 to 10. Row 9 exists in the table but has no geometry and must be absent
    // here.
    const Rows expected = {{"4", "9.0", "10.0"}, {"7", "9.0", "10.0"}, {"10", "9.0", "10.0"}};

    const fs::path copy = out_.At("kopia.gpkg");
    // Copied before any edit, so that SQLite and GDAL start from the same file and can be held to
    // the same result.
    fs::copy_file(file, copy);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
    RegisterStFunctions(db);
    for (const std::string& sql : edits) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error != nullptr ? error : "");
        // SQLite allocates the message, so it is freed with SQLite's own function, which accepts
        // the null left after a success.
        sqlite3_free(error);
    }
    sqlite3_close(db);
    EXPECT_EQ(Query(copy, "SELECT id, minx, maxx FROM rtree_t_geom ORDER BY id"), expected);
    ExpectSoundFile(copy);

    // Each edit is a separate run of ogrinfo, so the file must be in order again after every one.
    // The statement stands between single quotes on the command line, so no edit in the list may
    // contain one.
    for (const std::string& sql : edits) {
        test_support::RunOk("ogrinfo " + test_support::Quoted(file) + " -sql '" + sql + "'",
                            dir_.Path());
    }
    EXPECT_EQ(Query(file, "SELECT id, minx, maxx FROM rtree_t_geom ORDER BY id"), expected);
    ExpectSoundFile(file);
}

// ---- whole or absent ---------------------------------------------------------------------

TEST_F(GeoPackageWriterTest, TheFileAppearsOnlyWhenTheSetCommits) {
    auto layer = MakeLayer({}, {{ShapeType::Point, {{{1, 1}}}, {}}});
    const fs::path file = out_.At("wynik.gpkg");
    // What a killed run left under the temporary name is not taken for a database.
    test_support::WriteBytes(StagingName(file), "not a database, half written");
    {
        StagedFileSet staged;
        ASSERT_TRUE(WriteGeoPackage(file, {{"wynik", layer.get(), "", 0}}, staged));
        // The data is complete but still under the staging name, so someone looking for the final
        // name never meets a half-written file.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(StagingName(file)));
        EXPECT_FALSE(staged.Empty());
        // Not committed: the set takes the temporary away.
    }
    // The leftover put there at the start must be gone as well, since the new temporary took its
    // name.
    EXPECT_TRUE(fs::is_empty(out_.Path()));

    // A new set with a second file in it: one Commit has to bring both into place.
    StagedFileSet staged;
    staged.AddText(out_.At("wynik.txt"), "towarzysz\n");
    ASSERT_TRUE(WriteGeoPackage(file, {{"wynik", layer.get(), "", 0}}, staged));
    staged.Commit();
    EXPECT_FALSE(fs::exists(StagingName(file)));
    EXPECT_TRUE(fs::exists(out_.At("wynik.txt")));
    ExpectSoundFile(file);
    EXPECT_THAT(Info(file, "-al"), HasSubstr("POINT (1 1)"));
}

TEST_F(GeoPackageWriterTest, AStopAskedThroughTheViewerLeavesNothing) {
    GisViewer viewer;
    // The count is not a multiple of 100, the step at which progress is reported, and leaves 50
    // objects unwritten after the stop.
    std::vector<Object> objects(250, Object{ShapeType::Point, {{{1, 1}}}, {}});
    // The viewer takes the layer over and hands back a reference to the base type. The writer
    // needs a vector layer, hence the cast, which throws if the type is wrong.
    GisLayerAbstract& added = viewer.Add(MakeLayer({}, objects));
    auto& layer = dynamic_cast<GisLayerVector&>(added);
    std::vector<int> positions;
    // Returning true asks for the stop. The callback is reached through the viewer the layer
    // belongs to; the call to the writer itself is given no callback.
    viewer.SetSaveProgress([&](const GisLayerAbstract& l, int position, int count) {
        EXPECT_EQ(&l, &added);
        EXPECT_EQ(count, 250);
        positions.push_back(position);
        return position >= 200;
    });
    StagedFileSet staged;
    // A stop is reported by the result false and not by an exception, so callers have to check the
    // result before they commit.
    EXPECT_FALSE(WriteGeoPackage(out_.At("stop.gpkg"), {{"stop", &layer, "", 0}}, staged));
    // The first call at 100 lets the work go on and the second at 200 stops it. A third entry
    // would mean that the writer carried on after being told to stop.
    EXPECT_EQ(positions, (std::vector<int>{100, 200}));
    EXPECT_TRUE(staged.Empty());
    EXPECT_TRUE(fs::is_empty(out_.Path()));
}

}  // namespace
}  // namespace gis
