// Checks the Shapefile reader and writer against an independent implementation: the GDAL
// command-line tools. Files we write are read by `ogrinfo`/`ogr2ogr`; files `ogr2ogr` writes
// are read by us; a Windows-1250 table written by GDAL goes through our open and save.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;

// Near 512345 neighbouring doubles lie about 5.8e-11 apart, so this bound leaves room for some
// rounding in the decimal text while still comparing coordinates to the ninth decimal.
constexpr double kTolerance = 1e-9;

using test_support::AssertGdalToolsRun;
using test_support::Json;
using test_support::KindName;
using test_support::KindOfWkt;
using test_support::ParseCsv;
using test_support::ParseWkt;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::Wkt;
using test_support::WriteBytes;

// The text becomes part of the generated test names, so each result has to stay a plain word of
// letters. The literals live for the whole run, so callers may keep the pointer.
const char* DimensionName(Dimension d) {
    switch (d) {
        case Dimension::XY:
            return "XY";
        case Dimension::XYZ:
            return "XYZ";
        case Dimension::XYM:
            return "XYM";
        case Dimension::XYZM:
            return "XYZM";
        default:
            return "Default";
    }
}

// Builds the dimension from the two flags of the parsed text: Z without M gives XYZ, M without Z
// gives XYM, and neither gives XY.
Dimension DimensionOf(const Wkt& w) {
    return w.z ? (w.m ? Dimension::XYZM : Dimension::XYZ) : (w.m ? Dimension::XYM : Dimension::XY);
}

// Our shape against the other implementation's geometry (none: an empty text), vertex by vertex. Z
// is compared where the geometry has Z, M where it has M (a shape without M counting as M = 0
// there, which is what a zero M section reads as).
void ExpectSameShape(const GisShape& ours, const Wkt& theirs) {
    // A geometry without a type stands for a Null record. It has no kind, parts or vertices to
    // compare, so the check ends once our shape is known to be empty.
    if (theirs.type.empty()) {
        EXPECT_TRUE(ours.IsEmpty()) << "theirs has no geometry";
        return;
    }
    // Compared by name so that a failure prints words. The std::string on one side makes this a
    // comparison of characters, not of two pointers.
    EXPECT_EQ(KindName(ours.GetShapeType()), std::string(KindName(KindOfWkt(theirs.type))))
        << theirs.type;
    EXPECT_EQ(ours.HasZValues(), theirs.z) << "Z of " << DimensionName(ours.GetDimension());
    // A one-way check, unlike the Z check above: M in ours but not in theirs fails here, while the
    // reverse passes and is settled by the vertex comparison below.
    if (!theirs.m) {
        EXPECT_FALSE(ours.HasMValues()) << "our shape has M, theirs has none";
    }
    // Has to be fatal, because the loop indexes theirs.parts with our part numbers. An ASSERT
    // leaves only this function, so a caller looping over records goes on with the next one.
    ASSERT_EQ(ours.GetNumParts(), static_cast<int>(theirs.parts.size()));
    for (int part = 0; part < ours.GetNumParts(); ++part) {
        const auto& points = theirs.parts[static_cast<size_t>(part)];
        ASSERT_EQ(ours.GetPartSize(part), static_cast<int>(points.size())) << "part " << part;
        for (int i = 0; i < ours.GetPartSize(part); ++i) {
            const Point3D a = ours.GetPoint3D(part, i);
            const Point3D& b = points[static_cast<size_t>(i)];
            SCOPED_TRACE("part " + std::to_string(part) + " vertex " + std::to_string(i));
            EXPECT_NEAR(a.X, b.X, kTolerance);
            EXPECT_NEAR(a.Y, b.Y, kTolerance);
            if (theirs.z) {
                EXPECT_NEAR(a.Z, b.Z, kTolerance);
            }
            if (theirs.m) {
                EXPECT_NEAR(a.M, b.M, kTolerance);
            }
        }
    }
}

// ---- the layer summary `ogrinfo -so` prints -----------------------------------------------

struct OgrSummary {
    std::string geometry;
    // Stays -1 if no count line is found, which keeps a missing line apart from a layer of zero
    // features.
    int featureCount = -1;
    // Unset unless a line gives all four numbers, so the test can tell a missing extent from one
    // at the origin.
    std::optional<ExtentRect> extent;
    std::map<std::string, std::string> fields;  // name -> "Type (width.precision)"
};

// Reads the text line by line; the first matching branch takes the line and lines matching none
// are skipped. The order matters: an extent line also has a colon and ends in a bracket, so it
// must be tried before the field pattern. "KWOTA: Real (12.3)" is stored under KWOTA as "Real
// (12.3)".
OgrSummary ParseSummary(const std::string& text) {
    OgrSummary s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes just the newline. A carriage return left at the end would spoil the test
        // for a closing bracket and end up in the stored texts.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A new one for each line, because sscanf may fill some of the numbers before it fails. It
        // is copied to the summary only when all four were read.
        ExtentRect e;
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The prefix has 10 characters, hence the 10 below.
        if (line.rfind("Geometry: ", 0) == 0) {
            s.geometry = line.substr(10);
        } else if (line.rfind("Feature Count: ", 0) == 0) {
            s.featureCount = std::stoi(line.substr(15));
        } else if (std::sscanf(line.c_str(), "Extent: (%lf, %lf) - (%lf, %lf)", &e.XMin, &e.YMin,
                               &e.XMax, &e.YMax) == 4) {
            s.extent = e;
        } else if (const size_t colon = line.find(": ");
                   colon != std::string::npos && colon > 0 && line.back() == ')') {
            // A field: "NAME: Type (width.precision)".
            const std::string name = line.substr(0, colon);
            // The last " (" opens the width. It must lie after the colon, so that a bracket inside
            // the name is not taken for it.
            const size_t open = line.rfind(" (");
            // Field names here consist of letters, digits and underscores. Summary lines whose key
            // holds a space or other punctuation are turned away by this, even if they end in a
            // bracket.
            const bool plainName = name.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789_") == std::string::npos;
            if (plainName && open != std::string::npos && open > colon)
                s.fields[name] = line.substr(colon + 2);
        }
    }
    return s;
}

// ---- the DBF records as bytes -------------------------------------------------------------

struct RawDbf {
    // Where one column lies inside a record. Offsets are summed from the widths, since the
    // descriptors are read in the order in which the columns follow each other.
    struct Field {
        std::string name;
        char type;
        size_t offset;  // inside a record, after the deletion flag
        size_t width;
    };
    std::vector<Field> fields;
    std::vector<std::string> records;  // each with its deletion flag

    // Takes the table apart directly from its bytes, without our reader or GDAL, so that it can
    // judge both. Numbers in the header are little-endian and put together byte by byte. Reading
    // past the end of the contents through u8 throws, which fails the test.
    static RawDbf Read(const fs::path& p) {
        const std::string b = ReadBytes(p);
        RawDbf t;
        if (b.size() < 32)
            throw std::runtime_error("short table " + p.string());
        // The cast to unsigned keeps bytes from 0x80 up positive. As a signed char, 0xB9 would be
        // -71 and spoil the sums below.
        const auto u8 = [&](size_t at) { return static_cast<unsigned char>(b.at(at)); };
        const std::uint32_t count = u8(4) | (u8(5) << 8) | (u8(6) << 16) | (u8(7) << 24);
        // Covers the 32 leading bytes, 32 for each column and the terminator: with three columns
        // and a one-byte terminator 32 + 96 + 1 = 129, stored as the bytes 81 00.
        const size_t headerLength = u8(8) | (u8(9) << 8);
        const size_t recordLength = u8(10) | (u8(11) << 8);
        // Starts at 1 because byte 0 of a record is the deletion flag. Widths of 28, 4 and 60 give
        // the offsets 1, 29 and 33.
        size_t offset = 1;
        // Stops at the 0x0D that closes the descriptors, or where the header has no room for
        // another whole one, so a missing terminator does not lead into the records.
        for (size_t at = 32; at + 32 <= headerLength && u8(at) != 0x0D; at += 32) {
            Field f;
            // The name has 11 bytes filled up with NULs. strnlen stops at the first NUL, or at 11
            // if the name takes the whole space and has none.
            f.name = std::string(b.data() + at, strnlen(b.data() + at, 11));
            f.type = b.at(at + 11);
            f.offset = offset;
            f.width = u8(at + 16);
            offset += f.width;
            t.fields.push_back(f);
        }
        // Rows marked deleted are kept too, so the index in records is the record number less one.
        // A record cut off by the end of the file comes back shorter, and one starting beyond the
        // end throws.
        for (std::uint32_t i = 0; i < count; ++i)
            t.records.push_back(b.substr(headerLength + i * recordLength, recordLength));
        return t;
    }
    // Matches the name exactly, including case, and gives null if there is no such column. The
    // pointer leads into fields, so the table has to outlive it.
    const Field* Find(const std::string& name) const {
        for (const auto& f : fields)
            if (f.name == name)
                return &f;
        return nullptr;
    }
    // The raw bytes of one cell with their padding, neither trimmed nor decoded. A record number
    // past the end throws.
    std::string Bytes(size_t record, const Field& f) const {
        return records.at(record).substr(f.offset, f.width);
    }
};

// ---- fixture ------------------------------------------------------------------------------

class GdalOracleTest : public ::testing::Test {
protected:
    // gtest runs this before each test and skips the body if a fatal failure is raised here.
    void SetUp() override { AssertGdalToolsRun(dir_); }

    fs::path At(const std::string& name) const { return dir_ / name; }

    // `ogrinfo -al -so` of a Shapefile whose texts are in Windows-1250.
    OgrSummary Summary(const fs::path& shp) const {
        // Opened read-only so that the look at the file cannot change it. The open option names
        // the code page of the texts instead of leaving it to GDAL's own detection.
        return ParseSummary(RunOk("ogrinfo -ro -al -so -oo ENCODING=CP1250 " + Quoted(shp), dir_));
    }
    // The geometries, in record order, as ISO WKT with full precision.
    std::vector<Wkt> Geometries(const fs::path& shp) const {
        // 17 significant digits are enough to tell any two doubles apart. With fewer, a difference
        // could come from GDAL's printing instead of from the file.
        const std::string csv = RunOk(
            "ogr2ogr --config OGR_WKT_PRECISION 17 -oo ENCODING=CP1250 -f CSV "
            "-lco GEOMETRY=AS_WKT /vsistdout/ " +
                Quoted(shp),
            dir_);
        const auto rows = ParseCsv(csv);
        std::vector<Wkt> out;
        // Row 0 is the CSV heading. A record without geometry still yields an element, so element
        // i - 1 belongs to record i and the callers can compare by position.
        for (size_t i = 1; i < rows.size(); ++i)
            out.push_back(ParseWkt(rows[i].at(0)));
        return out;
    }
    // The attribute values of each record, as GeoJSON properties.
    std::vector<Json> Properties(const fs::path& shp) const {
        // GeoJSON is used for the values because it keeps numbers, texts and nulls apart, which
        // CSV cells do not.
        const std::string text =
            RunOk("ogr2ogr -oo ENCODING=CP1250 -f GeoJSON /vsistdout/ " + Quoted(shp), dir_);
        return test_support::GeoJsonProperties(text);
    }

    // Must be declared before dir_: members are initialised in the order of declaration, and dir_
    // takes its path from this one.
    const test_support::TempDir tmp_{"trasolit-gdal"};
    const fs::path dir_ = tmp_.Path();
};

// ---- 1. written by us, read by GDAL -------------------------------------------------------

// Coordinates in the range of the Polish national grid, with digits down to 1e-9.
constexpr double kX = 512345.123456789;
// Added with kX to the small offsets of the test shapes, so an offset of 0.5 is stored as
// 512345.623456789 and the fine digits have to survive beside a six-digit whole part.
constexpr double kY = 287654.987654321;

// dx and dy are offsets from kX and kY, while z and m are stored as they stand.
struct Vertex {
    double dx, dy, z, m;
};
using Parts = std::vector<std::vector<Vertex>>;

// The shapes of each kind, one record each: multi-part arcs, a polygon with a hole wound the
// Shapefile way (outer ring clockwise, hole anticlockwise), one of two outer rings, an empty
// shape (a Null record keeping its row) and, for arcs, one longer than 64 KiB.
std::vector<Parts> ShapesOfKind(ShapeType kind) {
    std::vector<Parts> shapes;
    switch (kind) {
        case ShapeType::Point:
            shapes = {{{{0.5, 0.25, 101.5, 7.125}}},
                      {{{-3.000000001, 4.75, -2.25, 0.5}}},
                      {{{1e-3, -2e-3, 0, -1}}}};
            break;
        case ShapeType::MultiPoint:
            shapes = {{{{0, 0, 1, 10}, {1.5, 2.5, 2, 20}, {-7.25, 3.125, 3, 30}}},
                      {{{10, 10, 4, 40}, {11, 11, 5, 50}}},
                      {{{-1, -1, 0, -5}}}};
            break;
        case ShapeType::Arc: {
            shapes = {{{{0, 0, 1, 0.5}, {10.5, 0.25, 2, 1.5}, {20.125, 5, 3, 2.5}},
                       {{30, 30, 4, 3.5}, {40.000000001, 31, 5, 4.5}}},
                      {{{-5, -5, 6, 5.5}, {-6, -7, 7, 6.5}}},
                      {{{0, 0, 0, 0}, {1, 1, 1, 1}},
                       {{2, 2, 2, 2}, {3, 3, 3, 3}},
                       {{4, 4, 4, 4}, {5, 5, 5, 5}}}};
            // 5000 vertices at 16 bytes for X and Y alone make 80,000 bytes, above the 65,536 of
            // 64 KiB. The steps are fractions of a power of two, so the offsets are exact, and M
            // runs from 1000 down to -3999 to cover both signs.
            std::vector<Vertex> longPart;
            for (int i = 0; i < 5000; ++i)
                longPart.push_back({i * 0.015625, -i * 0.0078125, i * 0.25, 1000.0 - i});
            shapes.push_back({longPart});
            break;
        }
        case ShapeType::Polygon:
            // A ring repeats its first vertex, with the same z and m, as its last. The comparison
            // counts that vertex too, so a square has five.
            shapes = {{{{0, 0, 1, 11},
                        {0, 100, 2, 12},
                        {100, 100, 3, 13},
                        {100, 0, 4, 14},
                        {0, 0, 1, 11}},
                       {{20, 20, 5, 15}, {40, 20, 6, 16}, {40, 40, 7, 17}, {20, 20, 5, 15}}},
                      {{{200, 0, 8, 18}, {200, 50, 9, 19}, {250, 0, 10, 20}, {200, 0, 8, 18}}},
                      {{{300, 0, 1, -1},
                        {300, 10, 2, -2},
                        {310, 10, 3, -3},
                        {310, 0, 4, -4},
                        {300, 0, 1, -1}},
                       {{320, 0, 5, -5}, {320, 10, 6, -6}, {330, 0, 7, -7}, {320, 0, 5, -5}}}};
            break;
        default:
            break;
    }
    // The empty shape becomes the second record, between two real ones. This needs at least one
    // shape in the list, so kind must be one of the four handled above.
    shapes.insert(shapes.begin() + 1, Parts{});
    return shapes;
}

// The field set written with each layer: every type, with widths and decimals chosen so the
// other implementation reports them back unambiguously.
struct FieldCase {
    const char* name;
    GisFieldType type;
    int width;
    int decimal;
    const char* gdalType;  // as ogrinfo names the type it reads the column as
    // Differs from our width where GDAL reports something else than the file holds: a date takes 8
    // characters in the table, but GDAL gives its width as 10.
    int gdalWidth;
    int gdalPrecision;
};
// The order here is the order in which the columns are added to the layer. The names are also the
// keys for the summary check, so they have to fit the plain-name test in ParseSummary.
const FieldCase kFields[] = {
    {"NAZWA", gisFieldTypeString, 30, 0, "String", 30, 0},
    {"ILOSC", gisFieldTypeNumber, 8, 0, "Integer", 8, 0},
    {"KWOTA", gisFieldTypeNumber, 12, 3, "Real", 12, 3},
    {"POMIAR", gisFieldTypeFloat, 20, 5, "Real", 20, 5},
    {"CZYNNY", gisFieldTypeBoolean, 1, 0, "String", 1, 0},
    {"DATA", gisFieldTypeDate, 8, 0, "Date", 10, 0},
};

// Values of the records; a null slot is left unset.
struct RowValues {
    std::string nazwa;
    std::optional<std::int64_t> ilosc;
    std::optional<double> kwota;
    std::optional<double> pomiar;
    std::optional<bool> czynny;
    std::optional<GisDate> data;
};
// Records take these rows in turn. -1234567 fills the 8 characters of ILOSC exactly. -1.5e-7 would
// turn into 0 if POMIAR were written with its 5 decimals in fixed notation, so it checks that the
// exponent form is used. The last row leaves four columns null.
const RowValues kRows[] = {
    {"Zażółć gęślą jaźń ŻÓŁĆ", -1234567, 1234.567, 123456.789012345, true, GisDate{2010, 12, 22}},
    {"Łódź, ul. Świętokrzyska 5", 42, -0.125, -1.5e-7, false, std::nullopt},
    {"Ąę Ćń Óś Źż", std::nullopt, std::nullopt, std::nullopt, std::nullopt, GisDate{1999, 1, 2}},
};

struct KindDim {
    ShapeType kind;
    Dimension dim;
};

// gtest finds this by argument-dependent lookup and prints the words on failure instead of the
// bytes of the struct.
void PrintTo(const KindDim& c, std::ostream* os) {
    *os << KindName(c.kind) << DimensionName(c.dim);
}

// Gives the name ogrinfo is expected to print for the layer: an arc with XYZM is "3D Measured Line
// String", a polygon with XYM "Measured Polygon". Arcs of several parts are still Line String
// here, since this is the type of the layer and not of one record.
std::string GdalGeometryName(ShapeType kind, Dimension dim) {
    std::string prefix;
    // XYZ shapes carry an M section of "no measure" values, which GDAL reads as no M.
    if (HasZ(dim))
        prefix = HasM(dim) ? "3D Measured " : "3D ";
    else if (HasM(dim))
        prefix = "Measured ";
    switch (kind) {
        case ShapeType::Point:
            return prefix + "Point";
        case ShapeType::MultiPoint:
            return prefix + "Multi Point";
        case ShapeType::Arc:
            return prefix + "Line String";
        default:
            return prefix + "Polygon";
    }
}

class GdalOracleWrittenByUsTest : public GdalOracleTest,
                                  public ::testing::WithParamInterface<KindDim> {};

// Writes a layer of one kind and dimension, then has GDAL read it three times: as a summary, as
// geometries and as attribute values. Each reading is compared with what was put in, never with
// what our own reader makes of the file.
TEST_P(GdalOracleWrittenByUsTest, GdalReadsTheSameShapesFieldsAndValues) {
    const auto [kind, dim] = GetParam();
    const fs::path shp = At("ours.shp");
    // Keeps the shapes as they were built, apart from the layer, so they are still there to
    // compare after the layer has been destroyed.
    std::vector<std::unique_ptr<GisShape>> expected;
    {
        // The inner block destroys the layer before GDAL opens its files, so nothing is still held
        // back by an open layer.
        GisLayerSHP layer;
        // No kind is given here. The checks on the summary expect the file to end up with the kind
        // and dimension of the shapes added later.
        layer.Build(shp.string(), EmptyExtent, ShapeType::Unknown);
        layer.Open();
        for (const FieldCase& f : kFields)
            layer.AddField(f.name, f.type, f.width, f.decimal);
        size_t row = 0;
        for (const Parts& parts : ShapesOfKind(kind)) {
            auto shape = MakeShape(kind, dim);
            // Each part has to be opened with AddPart before its points. The entry without parts
            // skips the loop and leaves the shape empty, which gives the Null record.
            for (const auto& part : parts) {
                shape->AddPart();
                for (const Vertex& v : part)
                    shape->AddPoint3D({kX + v.dx, kY + v.dy, v.z, v.m});
            }
            // The test keeps ownership of the shape it passes in. The values below go to the shape
            // the layer returns, since that one belongs to the record being saved.
            GisShape* added = layer.AddShape(shape.get());
            ASSERT_NE(added, nullptr);
            // The counter also moves on for the empty shape, so record i + 1 holds row i % 3. The
            // reading side relies on the same formula.
            const RowValues& r = kRows[row++ % std::size(kRows)];
            added->SetField("NAZWA", GisValue(r.nazwa));
            if (r.ilosc)
                added->SetField("ILOSC", GisValue(*r.ilosc));
            if (r.kwota)
                added->SetField("KWOTA", GisValue(*r.kwota));
            if (r.pomiar)
                added->SetField("POMIAR", GisValue(*r.pomiar));
            if (r.czynny)
                added->SetField("CZYNNY", GisValue(*r.czynny));
            if (r.data)
                added->SetField("DATA", GisValue(*r.data));
            // Moving the pointer leaves the shape itself where it is, but the local variable is
            // null afterwards, so this has to come last.
            expected.push_back(std::move(shape));
        }
        layer.SaveAll();
    }

    const OgrSummary summary = Summary(shp);
    EXPECT_EQ(summary.geometry, GdalGeometryName(kind, dim));
    EXPECT_EQ(summary.featureCount, static_cast<int>(expected.size()));
    // Starts from the empty extent so that the first real shape sets the box. Starting from zeros
    // would stretch it to the origin.
    ExtentRect box = EmptyExtent;
    for (const auto& s : expected)
        box = UnionExtent(box, s->Extent());
    ASSERT_TRUE(summary.extent.has_value());
    // ogrinfo prints extents with six decimals, which can shift a value by up to 5e-7, so the
    // finer bound used for vertices would not hold here.
    EXPECT_NEAR(summary.extent->XMin, box.XMin, 1e-6);
    EXPECT_NEAR(summary.extent->YMin, box.YMin, 1e-6);
    EXPECT_NEAR(summary.extent->XMax, box.XMax, 1e-6);
    EXPECT_NEAR(summary.extent->YMax, box.YMax, 1e-6);
    for (const FieldCase& f : kFields) {
        // Puts together the text that ParseSummary stores, for example "Real (12.3)" for KWOTA.
        const std::string want = std::string(f.gdalType) + " (" + std::to_string(f.gdalWidth) +
                                 "." + std::to_string(f.gdalPrecision) + ")";
        // Looks for the name first, because at() would throw on a missing column and end the test
        // before the other columns are checked.
        EXPECT_EQ(summary.fields.count(f.name) ? summary.fields.at(f.name) : "<missing>", want)
            << f.name;
    }
    // The loop above would not notice columns that nobody added; the count does.
    EXPECT_EQ(summary.fields.size(), std::size(kFields));

    const std::vector<Wkt> geometries = Geometries(shp);
    ASSERT_EQ(geometries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        ExpectSameShape(*expected[i], geometries[i]);
        // XYM and XYZM keep their own M values; XYZ has none, although an M section is written.
        if (!expected[i]->IsEmpty()) {
            // ExpectSameShape lets pass an M that GDAL reports and our shape lacks. This closes
            // that gap by fixing the flag for each dimension.
            EXPECT_EQ(geometries[i].m, HasM(dim));
        }
    }

    const std::vector<Json> props = Properties(shp);
    ASSERT_EQ(props.size(), expected.size());
    for (size_t i = 0; i < props.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        // The row is found from the record's position, by the same turn through the table as on
        // writing. With four point records the fourth takes the first row again.
        const RowValues& r = kRows[i % std::size(kRows)];
        // GDAL leaves a null field out of its GeoJSON or prints it as null.
        const auto value = [&](const char* name) -> const Json* {
            const Json* v = props[i].Find(name);
            return v != nullptr && v->kind != Json::Null ? v : nullptr;
        };
        // Gives an empty text for a null, so a missing value can be compared and printed without
        // being dereferenced.
        const auto show = [](const Json* v) { return v == nullptr ? std::string() : v->text; };
        const Json* nazwa = value("NAZWA");
        EXPECT_EQ(show(nazwa), r.nazwa);
        const Json *ilosc = value("ILOSC"), *kwota = value("KWOTA"), *pomiar = value("POMIAR"),
                   *czynny = value("CZYNNY"), *data = value("DATA");
        // The numeric columns follow one pattern: a null is expected, or the value is missing or
        // no number, or it is compared. The middle case reports a failure without leaving the
        // test, so the remaining columns are still checked.
        if (!r.ilosc) {
            EXPECT_EQ(ilosc, nullptr) << show(ilosc);
        } else if (ilosc == nullptr || ilosc->kind != Json::Number) {
            ADD_FAILURE() << "ILOSC is not a number: " << show(ilosc);
        } else {
            // Compared as text, so a whole number that GDAL showed with a decimal point would
            // fail.
            EXPECT_EQ(ilosc->text, std::to_string(*r.ilosc));
        }
        if (!r.kwota) {
            EXPECT_EQ(kwota, nullptr) << show(kwota);
        } else if (kwota == nullptr || kwota->kind != Json::Number) {
            ADD_FAILURE() << "KWOTA is not a number: " << show(kwota);
        } else {
            EXPECT_NEAR(kwota->AsDouble(), *r.kwota, 1e-12);
        }
        if (!r.pomiar) {
            EXPECT_EQ(pomiar, nullptr) << show(pomiar);
        } else if (pomiar == nullptr || pomiar->kind != Json::Number) {
            ADD_FAILURE() << "POMIAR is not a number: " << show(pomiar);
        } else {
            // The bound is relative because the values differ widely in size: about 1.2e-9 for
            // 123456.789012345 and 1.5e-21 for -1.5e-7. A fixed bound fit for the first would
            // accept 0 for the second.
            EXPECT_NEAR(pomiar->AsDouble(), *r.pomiar, std::abs(*r.pomiar) * 1e-14);
        }
        // GDAL gives a logical column as its one character; T, t, Y, y are true and F, f, N, n
        // false for every dBASE reader, and a null is neither.
        const std::string logical = show(czynny);
        if (!r.czynny) {
            EXPECT_TRUE(logical.empty() || logical == "?" || logical == " ") << logical;
        } else {
            // Needed beside the next check: an empty text is found at position 0 of any string, so
            // without the length a missing value would pass as either truth value.
            EXPECT_EQ(logical.size(), 1u) << logical;
            EXPECT_NE(std::string(*r.czynny ? "TtYy" : "FfNn").find(logical), std::string::npos)
                << logical;
        }
        if (r.data) {
            // The date is expected in the form 1999-01-02, with zeros in front of short months and
            // days. That takes 10 characters and the closing NUL.
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.data->Year, r.data->Month,
                          r.data->Day);
            EXPECT_EQ(show(data), text);
        } else {
            EXPECT_EQ(data, nullptr) << show(data);
        }
    }
}

// Four kinds by four dimensions give 16 tests, each run with a new fixture object and so with its
// own directory object.
std::vector<KindDim> AllKindsAndDimensions() {
    std::vector<KindDim> out;
    for (ShapeType k :
         {ShapeType::Point, ShapeType::MultiPoint, ShapeType::Arc, ShapeType::Polygon})
        for (Dimension d : {Dimension::XY, Dimension::XYZ, Dimension::XYM, Dimension::XYZM})
            out.push_back({k, d});
    return out;
}

INSTANTIATE_TEST_SUITE_P(GdalKinds, GdalOracleWrittenByUsTest,
                         ::testing::ValuesIn(AllKindsAndDimensions()),
                         [](const ::testing::TestParamInfo<KindDim>& info) {
                             // Joins kind and dimension into the test name. The names have to
                             // differ within the suite, which they do because no pair occurs
                             // twice.
                             return std::string(KindName(info.param.kind)) +
                                    DimensionName(info.param.dim);
                         });

// ---- 2. written by GDAL, read by us -------------------------------------------------------

// One layer written by ogr2ogr from a CSV of WKT geometries and typed columns. Rings are given
// the Shapefile way (outer clockwise, holes anticlockwise) so the writer keeps their order.
struct GdalFixture {
    // Used as the name of the test, so it must be unique in the table and made of letters, digits
    // or underscores.
    const char* name;
    // Put into the command line without quotes, so it has to be one plain word.
    const char* geometryType;      // ogr2ogr -nlt
    std::vector<std::string> wkt;  // an empty text: a record without geometry
};
// Test logs name a fixture, not its bytes.
void PrintTo(const GdalFixture& fixture, std::ostream* os) {
    *os << fixture.name;
}

// Columns: String(40), Integer(9), Integer64(15), Real(14.4), Real (no width), Date.
struct GdalRow {
    const char* nazwa;
    // The values are kept as texts because they are pasted into the CSV unchanged and parsed again
    // for the comparison.
    const char* ilosc;  // empty: null
    const char* duzo;
    const char* kwota;
    const char* ulamek;
    const char* data;  // yyyy/mm/dd
};
// Taken in turn by the records of a fixture. 12345678901234 does not fit into 32 bits, so DUZO
// checks the 64-bit path. The last row has a name and nothing else, so a fixture needs three
// records to reach the nulls.
const GdalRow kGdalRows[] = {
    {"Zażółć gęślą jaźń", "123456789", "12345678901234", "-9876.5432", "0.1", "2010/12/22"},
    {"ŹDŹBŁO ŚĆIÓŃKA Ęą", "-42", "-7", "0.0001", "-123456.123456789", "1900/01/01"},
    {"Kraków", "", "", "", "", ""},
};

class GdalOracleReadByUsTest : public GdalOracleTest,
                               public ::testing::WithParamInterface<GdalFixture> {};

// Builds a CSV from the fixture, lets ogr2ogr turn it into a Shapefile and reads that with our
// layer. Values are compared with the input texts, while coordinates are compared with GDAL's own
// reading of the file.
TEST_P(GdalOracleReadByUsTest, WeReadTheSameShapesAndValues) {
    const GdalFixture& fx = GetParam();
    std::string csv = "WKT,NAZWA,ILOSC,DUZO,KWOTA,ULAMEK,DATA\n";
    for (size_t i = 0; i < fx.wkt.size(); ++i) {
        const GdalRow& r = kGdalRows[i % std::size(kGdalRows)];
        // The geometry is quoted because WKT contains commas. The number and date cells are not,
        // so an empty one stays an empty cell and becomes a null.
        csv += "\"" + fx.wkt[i] + "\",\"" + r.nazwa + "\"," + r.ilosc + "," + r.duzo + "," +
               r.kwota + "," + r.ulamek + "," + r.data + "\n";
    }
    WriteBytes(At("in.csv"), csv);
    // GDAL's CSV driver takes the column types from a file with the same stem and this extension.
    // Without it the columns would be texts by default, and the number and date checks below would
    // have nothing to work on.
    WriteBytes(At("in.csvt"),
               "\"WKT\",\"String(40)\",\"Integer(9)\",\"Integer64(15)\",\"Real(14.4)\",\"Real\","
               "\"Date\"\n");
    const fs::path shp = At("gdal.shp");
    // The two -oo options make the WKT column the geometry and keep it out of the attribute table.
    RunOk(
        "ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP1250 -oo GEOM_POSSIBLE_NAMES=WKT "
        "-oo KEEP_GEOM_COLUMNS=NO -nlt " +
            std::string(fx.geometryType) + " " + Quoted(shp) + " " + Quoted(At("in.csv")),
        dir_);
    ASSERT_TRUE(fs::exists(shp)) << "ogr2ogr wrote no " << shp;

    // GDAL's writer may rewind rings (it does so for holes of 3-D polygons), so the shapes
    // are checked against the geometry as GDAL reads its file back, and the dimension
    // against the input.
    const std::vector<Wkt> theirs = Geometries(shp);
    // Must hold before the loops below, which use the record number to index both lists.
    ASSERT_EQ(theirs.size(), fx.wkt.size());

    GisLayerSHP layer;
    layer.SetPath(shp.string());
    layer.Open();

    // The columns as GDAL wrote them (N(9,0), N(15,0), N(14,4), N(24,15), D, C(40)).
    struct Expected {
        const char* name;
        GisFieldType type;
    };
    for (const Expected& e :
         {Expected{"NAZWA", gisFieldTypeString}, Expected{"ILOSC", gisFieldTypeNumber},
          Expected{"DUZO", gisFieldTypeNumber}, Expected{"KWOTA", gisFieldTypeNumber},
          Expected{"ULAMEK", gisFieldTypeNumber}, Expected{"DATA", gisFieldTypeDate}}) {
        // Asserted before use, because the index goes straight into FieldInfo.
        const int index = layer.FindField(e.name);
        ASSERT_GE(index, 0) << e.name;
        EXPECT_EQ(layer.FieldInfo(index)->FieldType, e.type) << e.name;
    }
    EXPECT_EQ(layer.FieldInfo(layer.FindField("NAZWA"))->Width, 40);
    EXPECT_EQ(layer.FieldInfo(layer.FindField("KWOTA"))->Decimal, 4);

    // Records without geometry are objects too, in their places.
    std::vector<int> uids, expectedUids;
    // Uids are expected to be the record numbers, counted from 1 and without gaps for records that
    // have no geometry.
    for (size_t i = 0; i < fx.wkt.size(); ++i)
        expectedUids.push_back(static_cast<int>(i) + 1);
    layer.ForEach(WholeWorld, [&](GisShape& shape, bool& abort) {
        const int uid = shape.Uid();
        uids.push_back(uid);
        SCOPED_TRACE("record " + std::to_string(uid));
        // Checked before the uid is used as an index. Setting abort ends the walk, and the
        // comparison of uids after it then fails as well.
        if (uid < 1 || static_cast<size_t>(uid) > fx.wkt.size()) {
            ADD_FAILURE() << "uid beyond the records";
            abort = true;
            return;
        }
        const std::string& wkt = fx.wkt[static_cast<size_t>(uid) - 1];
        if (wkt.empty()) {
            EXPECT_TRUE(shape.IsEmpty());
        } else {
            // The dimension is judged by the text that went in, so a Z or M lost by GDAL on the
            // way would show up, which a comparison with GDAL's reading alone could miss.
            const Wkt input = ParseWkt(wkt);
            EXPECT_STREQ(DimensionName(shape.GetDimension()), DimensionName(DimensionOf(input)));
            ExpectSameShape(shape, theirs[static_cast<size_t>(uid) - 1]);
        }

        const GdalRow& r = kGdalRows[static_cast<size_t>(uid - 1) % std::size(kGdalRows)];
        EXPECT_EQ(shape.GetFieldRaw("NAZWA").ToText(), r.nazwa);
        // An ASSERT in a lambda leaves the lambda and not the test, so after a failure in one
        // column the others are still compared.
        const auto expectInteger = [&](const char* field, const char* text) {
            const GisValue v = shape.GetFieldRaw(field);
            if (*text == '\0') {
                EXPECT_TRUE(v.IsNull()) << field << " = " << v.ToText();
            } else {
                // The type is asserted first: a value held as a real could compare equal after
                // conversion and hide that the column was not read as an integer.
                ASSERT_TRUE(v.IsInteger()) << field << " = " << v.ToText();
                EXPECT_EQ(v.AsInt64(), std::stoll(text)) << field;
            }
        };
        const auto expectReal = [&](const char* field, const char* text) {
            const GisValue v = shape.GetFieldRaw(field);
            if (*text == '\0') {
                EXPECT_TRUE(v.IsNull()) << field << " = " << v.ToText();
            } else {
                ASSERT_TRUE(v.IsNumber()) << field << " = " << v.ToText();
                EXPECT_NEAR(v.AsDouble(), std::stod(text), 1e-9) << field;
            }
        };
        expectInteger("ILOSC", r.ilosc);
        expectInteger("DUZO", r.duzo);
        expectReal("KWOTA", r.kwota);
        expectReal("ULAMEK", r.ulamek);
        const GisValue date = shape.GetFieldRaw("DATA");
        if (*r.data == '\0') {
            EXPECT_TRUE(date.IsNull()) << date.ToText();
        } else {
            ASSERT_TRUE(date.IsDate()) << date.ToText();
            // value() throws if the date in the table of rows cannot be parsed, which points to a
            // mistake in the row instead of the layer.
            EXPECT_EQ(date.Date(), ParseDate(r.data).value());
        }
    });
    // Comparing the whole list catches records that are missing, repeated or out of order, which
    // the checks inside the walk cannot see.
    EXPECT_EQ(uids, expectedUids);
    EXPECT_EQ(layer.GetLastUid(), static_cast<int>(fx.wkt.size()));
    // Repeats the look at emptiness through GetShape, so access by uid is checked apart from the
    // walk.
    for (size_t i = 0; i < fx.wkt.size(); ++i) {
        const GisShape* shape = layer.GetShape(static_cast<int>(i) + 1);
        ASSERT_NE(shape, nullptr) << "record " << i + 1;
        EXPECT_EQ(shape->IsEmpty(), fx.wkt[i].empty()) << "record " << i + 1;
    }
}

// A line of `n` vertices (ZM), longer than one 64 KiB step of a record buffer.
std::string LongLineZM(int n) {
    // A ZM vertex takes four doubles, 32 bytes, so the lengths used below, 2500, 6000 and 9000,
    // give 80,000, 192,000 and 288,000 bytes of coordinates, each above 64 KiB. X and Y move in
    // steps of 0.125 and 0.375, which doubles hold exactly.
    std::string w = "LINESTRING ZM (";
    for (int i = 0; i < n; ++i) {
        // Large enough for the lengths used: at 9000 vertices a coordinate such as
        // 501124.875000000 has 16 characters, and the whole piece stays well under 96.
        char v[96];
        std::snprintf(v, sizeof v, "%s%.9f %.9f %d %.3f", i ? "," : "", 500000 + i * 0.125,
                      250000 - i * 0.375, i % 97, i * 0.5);
        w += v;
    }
    return w + ")";
}

// The empty texts put a Null record once in the middle and once at the very start, where the first
// record tells nothing about the Z of the layer. The long lines stand on both sides of a short
// one, so leftovers of a large record would show in the small one.
const GdalFixture kGdalFixtures[] = {
    {"Points",
     "POINT",
     {"POINT (512345.123456789 287654.987654321)", "POINT (-0.000000001 1e-9)",
      "POINT (14.5 52.25)"}},
    {"PointsZ",
     "POINT25D",
     {"POINT Z (512345.123456789 287654.987654321 101.25)", "POINT Z (1 2 -3.5)"}},
    {"PointsM", "POINTM", {"POINT M (1 2 3)", "POINT M (4.5 5.5 -6.5)"}},
    {"PointsZM", "POINTZM", {"POINT ZM (1 2 3 4)", "POINT ZM (5 6 7 8)"}},
    {"MultiPointsZ",
     "MULTIPOINT25D",
     {"MULTIPOINT Z ((0 0 1),(1.5 2.5 2),(-7.25 3.125 3))", "MULTIPOINT Z ((10 10 4))"}},
    {"Lines",
     "MULTILINESTRING",
     {"MULTILINESTRING ((0 0,10 0.5,20.125 5),(30 30,40.000000001 31))",
      "MULTILINESTRING ((-5 -5,-6 -7))"}},
    {"LinesM",
     "MULTILINESTRINGM",
     {"MULTILINESTRING M ((0 0 0,3 4 5,6 8 10),(100 100 0,101 101 1.4142135623))",
      "MULTILINESTRING M ((1 1 7,2 2 8))"}},
    {"LinesZM",
     "LINESTRINGZM",
     {"LINESTRING ZM (0 0 1 2,3 4 5 6,6 8 9 10)", "LINESTRING ZM (1 1 -1 -2,2 2 -3 -4)"}},
    {"PolygonsWithHoles",
     "MULTIPOLYGON",
     {"MULTIPOLYGON (((0 0,0 100,100 100,100 0,0 0),(20 20,40 20,40 40,20 20),"
      "(60 60,80 60,80 80,60 60)),((200 0,200 50,250 0,200 0)))",
      "MULTIPOLYGON (((512345.123456789 287654.987654321,512345.123456789 287655.5,"
      "512346 287655.5,512345.123456789 287654.987654321)))",
      "MULTIPOLYGON (((-10 -10,-10 -5,-5 -5,-5 -10,-10 -10),(-9 -9,-6 -9,-6 -6,-9 -9)))"}},
    {"PolygonsZ",
     "POLYGON25D",
     {"POLYGON Z ((0 0 1,0 10 2,10 10 3,10 0 4,0 0 1),(2 2 5,4 2 6,4 4 7,2 2 5))",
      "POLYGON Z ((20 0 8,20 10 9,30 0 10,20 0 8))"}},
    {"MultiPointsM",
     "MULTIPOINTM",
     {"MULTIPOINT M ((0 0 -1),(1 1 -2))", "MULTIPOINT M ((5 5 0.5))"}},
    {"MultiPointsZM",
     "MULTIPOINTZM",
     {"MULTIPOINT ZM ((0 0 1 2),(1.25 1.5 3 4),(2 2 5 6))", "MULTIPOINT ZM ((7 7 7 7))"}},
    {"LinesZ",
     "MULTILINESTRING25D",
     {"MULTILINESTRING Z ((0 0 1,1 0 2),(5 5 3,6 6 4,7 5 5))",
      "MULTILINESTRING Z ((9 9 9,8 8 8))"}},
    {"PolygonsZM",
     "MULTIPOLYGONZM",
     {"MULTIPOLYGON ZM (((0 0 1 10,0 10 2 20,10 10 3 30,10 0 4 40,0 0 1 10),"
      "(2 2 5 50,4 2 6 60,4 4 7 70,2 2 5 50)),((20 0 8 80,20 10 9 90,30 0 10 100,20 0 8 80)))"}},
    // Records without geometry are Null records: objects without geometry.
    {"PointsWithoutGeometry", "POINT", {"POINT (1 2)", "", "POINT (3 4)", "POINT (5 6)"}},
    {"LinesZFirstWithoutGeometry",
     "LINESTRING25D",
     {"", "LINESTRING Z (0 0 1,1 1 2)", "LINESTRING Z (2 2 3,3 3 4,5 5 6)"}},
    // Records larger than the reader's buffer step, between small ones.
    {"LongLinesZM",
     "LINESTRINGZM",
     {LongLineZM(6000), "LINESTRING ZM (0 0 0 0,1 1 1 1)", LongLineZM(2500), LongLineZM(9000)}},
};

INSTANTIATE_TEST_SUITE_P(GdalFixtures, GdalOracleReadByUsTest, ::testing::ValuesIn(kGdalFixtures),
                         [](const ::testing::TestParamInfo<GdalFixture>& info) {
                             return std::string(info.param.name);
                         });

// ---- 3. a Windows-1250 table of GDAL's through our open and save --------------------------

TEST_F(GdalOracleTest, Cp1250TextsWrittenByGdalKeepEveryByteThroughOurSave) {
    // Every Polish letter (Ą Ś Ź and ą ś ź are where Windows-1250 and ISO 8859-2 differ), a
    // text filling its column exactly, one with leading spaces, and the letters' bytes.
    struct Text {
        // The same text twice: once as our interface gives it, once as the bytes expected in the
        // table.
        const char* utf8;
        const char* cp1250;
    };
    // A hexadecimal escape swallows all hexadecimal digits that follow it, and the letter e is
    // one. That is why the third literal is split after its first escape.
    const Text texts[] = {
        {"ąćęłńóśźż", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"},
        {"ĄĆĘŁŃÓŚŹŻ", "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"},
        {"Gżegżółka nad Wisłą ŚĆŃ 1250",
         "G\xBF"
         "eg\xBF\xF3\xB3ka nad Wis\xB3\xB9 \x8C\xC6\xD1 1250"},
        {"  Źródło", "  \x8Fr\xF3\x64\xB3o"},
    };
    std::string csv = "WKT,OPIS,KOD,UWAGI\n";
    int n = 0;
    for (const Text& t : texts) {
        ++n;
        // UAGI-like long texts are built from the same words with a dash and the record number, so
        // that each record differs in this column too.
        csv += "\"POINT (" + std::to_string(n) + " " + std::to_string(n) + ")\",\"" + t.utf8 +
               "\"," + std::to_string(n) + ",\"" + t.utf8 + " – " + std::to_string(n) + "\"\n";
    }
    WriteBytes(At("in.csv"), csv);
    // The third text has 28 characters and so fills OPIS exactly in a one-byte code page. In UTF-8
    // it takes 37 bytes, so a width counted in those bytes would cut it.
    WriteBytes(At("in.csvt"), "\"WKT\",\"String(28)\",\"Integer(4)\",\"String(60)\"\n");
    const fs::path shp = At("gdal.shp");
    RunOk(
        "ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP1250 -oo GEOM_POSSIBLE_NAMES=WKT "
        "-oo KEEP_GEOM_COLUMNS=NO " +
            Quoted(shp) + " " + Quoted(At("in.csv")),
        dir_);
    // Both readings have to be taken now, because our save further down writes over the same
    // files.
    const std::vector<Json> gdalBefore = Properties(shp);
    const RawDbf before = RawDbf::Read(At("gdal.dbf"));
    const RawDbf::Field* opis = before.Find("OPIS");
    const RawDbf::Field* uwagi = before.Find("UWAGI");
    ASSERT_NE(opis, nullptr);
    ASSERT_NE(uwagi, nullptr);
    ASSERT_EQ(before.records.size(), std::size(texts));
    // The oracle itself: GDAL wrote the letters in Windows-1250.
    for (size_t i = 0; i < std::size(texts); ++i) {
        // Text cells are filled with blanks up to the width of the column, so the expected bytes
        // are padded before the comparison. This also checks that the leading blanks of the last
        // text stay in front.
        std::string want = texts[i].cp1250;
        want.resize(opis->width, ' ');
        EXPECT_EQ(before.Bytes(i, *opis), want) << "GDAL's record " << i + 1;
    }

    {
        GisLayerSHP layer;
        layer.SetPath(shp.string());
        layer.Open();
        for (size_t i = 0; i < std::size(texts); ++i) {
            GisShape* s = layer.GetShape(static_cast<int>(i) + 1);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->GetField("OPIS").ToText(), texts[i].utf8) << "record " << i + 1;
        }
        // No value has been changed, so the layer is marked as modified by hand before the save;
        // afterwards the flag is expected to be cleared.
        layer.SetModified(true);
        layer.SaveAll();
        EXPECT_FALSE(layer.Modified());
    }

    const RawDbf after = RawDbf::Read(At("gdal.dbf"));
    ASSERT_EQ(after.records.size(), before.records.size());
    for (const char* name : {"OPIS", "UWAGI"}) {
        const RawDbf::Field* was = before.Find(name);
        // Looked up separately in each table, so the cells are found by their own offsets even if
        // the columns have moved.
        const RawDbf::Field* now = after.Find(name);
        ASSERT_NE(now, nullptr) << name;
        EXPECT_EQ(now->type, 'C') << name;
        EXPECT_EQ(now->width, was->width) << name;
        // The comparison includes the padding and is made on undecoded bytes, so a letter replaced
        // by a similar one or a changed fill byte would fail.
        for (size_t i = 0; i < before.records.size(); ++i)
            EXPECT_EQ(after.Bytes(i, *now), before.Bytes(i, *was))
                << name << " of record " << i + 1;
    }

    // A new layer object, so the texts come from the saved files and not from values the first one
    // still held.
    GisLayerSHP reopened;
    reopened.SetPath(shp.string());
    reopened.Open();
    for (size_t i = 0; i < std::size(texts); ++i) {
        GisShape* s = reopened.GetShape(static_cast<int>(i) + 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetField("OPIS").ToText(), texts[i].utf8) << "record " << i + 1;
        EXPECT_EQ(s->GetField("UWAGI").ToText(),
                  std::string(texts[i].utf8) + " – " + std::to_string(i + 1))
            << "record " << i + 1;
    }
    // And GDAL reads our saved table as it read its own.
    const std::vector<Json> gdalAfter = Properties(shp);
    ASSERT_EQ(gdalAfter.size(), gdalBefore.size());
    for (size_t i = 0; i < gdalAfter.size(); ++i) {
        for (const char* name : {"OPIS", "UWAGI"}) {
            const Json* was = gdalBefore[i].Find(name);
            const Json* now = gdalAfter[i].Find(name);
            ASSERT_NE(was, nullptr) << name;
            ASSERT_NE(now, nullptr) << name;
            EXPECT_EQ(now->text, was->text) << name << " of record " << i + 1;
        }
    }
}

// ---- 4. code pages, deleted rows, records without geometry, and a copy of ours ------------

// What GDAL shows of a layer's features, decoded as the layer's files declare: every line from
// the first feature on, the layer's name taken out of the feature lines.
std::string FeatureDump(const fs::path& shp, const fs::path& dir) {
    // No encoding is passed, so GDAL has to rely on what the files themselves declare. A copy with
    // a wrong declaration would show different letters here.
    std::string text = RunOk("ogrinfo -ro -q -al " + Quoted(shp), dir);
    // Without a feature the result is an empty text, which the caller rules out before comparing
    // two dumps, as two empty ones would be equal.
    const size_t first = text.find("OGRFeature(");
    text = first == std::string::npos ? std::string() : text.substr(first);
    const std::string name = "OGRFeature(" + shp.stem().string() + ")";
    // Turns "OGRFeature(copyUTF-8):1" into "OGRFeature:1", so dumps of layers with different names
    // can be equal. The shorter text no longer contains the name being searched for, so the loop
    // moves forward and ends.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
        text.replace(at, name.size(), "OGRFeature");
    return text;
}

// The lines of GDAL's layer summary that describe its content: geometry type, feature count,
// extent and fields.
std::vector<std::string> SummaryLines(const fs::path& shp, const fs::path& dir) {
    std::istringstream in(RunOk("ogrinfo -ro -so -al " + Quoted(shp), dir));
    std::vector<std::string> lines;
    // Set after the line has been tested, so "(unknown)" itself is left out and the lines after it
    // are kept. ogrinfo prints that word for a layer without a coordinate system, just ahead of
    // the fields; for a layer with one, the field lines would not be collected.
    bool fields = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Geometry: ", 0) == 0 || line.rfind("Feature Count: ", 0) == 0 ||
            line.rfind("Extent: ", 0) == 0 || fields) {
            lines.push_back(line);
        }
        fields = fields || line == "(unknown)";
    }
    return lines;
}

// Writes `csv` (a WKT column, then OPIS and KOD) with ogr2ogr into NAME.shp in `encoding`.
fs::path WriteWithGdal(const fs::path& dir, const std::string& name, const std::string& csv,
                       const std::string& encoding, const std::string& geometryType) {
    // No file of column types is written here, so GDAL takes OPIS and KOD as texts. The DELETE
    // statement further down therefore compares KOD with a quoted '2'.
    WriteBytes(dir / (name + ".csv"), csv);
    const fs::path shp = dir / (name + ".shp");
    RunOk("ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=" + encoding +
              " -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nlt " + geometryType + " " +
              Quoted(shp) + " " + Quoted(dir / (name + ".csv")),
          dir);
    return shp;
}

const char* const kPolishTexts[] = {"Zażółć gęślą jaźń", "ŹDŹBŁO ŚĆIÓŃKA Ęą", "Kraków"};

TEST_F(GdalOracleTest, TextsAreReadInTheCodePageGdalDeclared) {
    for (const char* encoding : {"UTF-8", "ISO-8859-2", "CP1250"}) {
        SCOPED_TRACE(encoding);
        std::string csv = "WKT,OPIS,KOD\n";
        int n = 0;
        for (const char* text : kPolishTexts) {
            ++n;
            csv += "\"POINT (" + std::to_string(n) + " 0)\",\"" + text + "\"," + std::to_string(n) +
                   "\n";
        }
        // The encoding in the name keeps the three layers of this test apart in the shared
        // directory.
        const std::string name = std::string("cp") + std::to_string(n) + encoding;
        const fs::path shp = WriteWithGdal(dir_, name, csv, encoding, "POINT");

        GisLayerSHP layer;
        layer.SetPath(shp.string());
        layer.Open();
        // Uids count from 1 and the array from 0. The points were written in the order of the
        // texts, so uid 2 belongs to the second text.
        for (int uid = 1; uid <= n; ++uid) {
            const GisShape* shape = layer.GetShape(uid);
            ASSERT_NE(shape, nullptr);
            EXPECT_EQ(shape->GetFieldRaw("OPIS").ToText(), kPolishTexts[uid - 1]) << uid;
        }
    }
}

TEST_F(GdalOracleTest, RowsGdalMarkedDeletedAreNoObjectsAndNullGeometriesAre) {
    const std::string csv =
        "WKT,OPIS,KOD\n\"POINT (1 1)\",\"Łódź\",1\n\"POINT (2 2)\",\"Żółw\",2\n"
        "\"\",\"bez geometrii\",3\n\"POINT (4 4)\",\"Gęś\",4\n";
    const fs::path shp = WriteWithGdal(dir_, "deleted", csv, "ISO-8859-2", "POINT");
    // Deleted without packing: the row keeps its place with the mark '*'.
    RunOk("ogrinfo -update -oo AUTO_REPACK=NO " + Quoted(shp) +
              " -dialect SQLite -sql \"DELETE FROM deleted WHERE KOD = '2'\"",
          dir_);
    // Checks the input first: the file must still hold four rows with the second one marked. Had
    // GDAL packed the table, the expectations below would test nothing about deleted rows.
    const RawDbf table = RawDbf::Read(At("deleted.dbf"));
    ASSERT_EQ(table.records.size(), 4u);
    ASSERT_EQ(table.records[1].front(), '*');

    GisLayerSHP layer;
    layer.SetPath(shp.string());
    layer.Open();
    std::vector<int> uids;
    std::vector<std::string> texts;
    layer.ForEach(WholeWorld, [&](GisShape& shape, bool&) {
        uids.push_back(shape.Uid());
        texts.push_back(shape.GetFieldRaw("OPIS").ToText());
    });
    // The remaining records keep their numbers: 2 is missing and 3 and 4 are not moved up.
    EXPECT_EQ(uids, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Łódź", "bez geometrii", "Gęś"}));
    EXPECT_EQ(layer.GetShape(2), nullptr);
    // The counterpart to the deleted row: record 3 has no geometry but is still an object with its
    // text, so it must not come back as null.
    ASSERT_NE(layer.GetShape(3), nullptr);
    EXPECT_TRUE(layer.GetShape(3)->IsEmpty());
    EXPECT_EQ(layer.GetShape(4)->GetPoint(0, 0), (Point2D{4, 4}));
}

TEST_F(GdalOracleTest, ACopySavedByUsReadsInGdalExactlyAsItsSource) {
    struct Case {
        const char* what;
        // Also part of the file names, so each case needs an encoding of its own.
        const char* encoding;
        const char* geometryType;
        std::string csv;
    };
    const Case cases[] = {
        {"Z lines in UTF-8 with a text Windows-1250 lacks", "UTF-8", "LINESTRING25D",
         "WKT,OPIS,KOD\n\"LINESTRING Z (0 0 1,1 1 2)\",\"Łódź – Москва\",1\n"
         "\"\",\"bez geometrii\",2\n\"LINESTRING Z (2 2 3,3 3 4,5 5 6)\",\"Gęś\",3\n"},
        {"Z points in ISO 8859-2", "ISO-8859-2", "POINT25D",
         "WKT,OPIS,KOD\n\"POINT Z (1 2 3)\",\"Zażółć gęślą jaźń\",1\n\"\",\"Ąś\",2\n"
         "\"POINT Z (4 5 -6.5)\",\"ŹDŹBŁO\",3\n"},
        {"polygons in Windows-1250, a Null record first", "CP1250", "POLYGON",
         "WKT,OPIS,KOD\n\"\",\"pusty\",1\n\"POLYGON ((0 0,0 1,1 1,1 0,0 0))\",\"Żółw\",2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("src") + c.encoding;
        const fs::path source = WriteWithGdal(dir_, name, c.csv, c.encoding, c.geometryType);
        const fs::path copy = At(std::string("copy") + c.encoding + ".shp");
        {
            // Both layers live in this block: the source has to stay open while its shapes are
            // handed over, and both are gone before GDAL reads the copy.
            GisLayerSHP from;
            from.SetPath(source.string());
            from.Open();
            GisLayerSHP to;
            to.Build(copy.string(), EmptyExtent, ShapeType::Unknown);
            to.Open();
            from.ForEach(WholeWorld, [&](GisShape& shape, bool&) { to.AddShape(&shape, true); });
            to.SaveAll();
        }
        // This side file declares the code page. FeatureDump relies on such declarations to decode
        // the texts of the copy.
        EXPECT_TRUE(fs::exists(At(std::string("copy") + c.encoding + ".cpg")));
        const std::string theirs = FeatureDump(source, dir_);
        // Makes sure the dump holds at least one feature with its layer name removed, so the
        // equality below cannot be met by two empty texts.
        ASSERT_NE(theirs.find("OGRFeature:"), std::string::npos) << theirs;
        EXPECT_EQ(FeatureDump(copy, dir_), theirs);
        // Adds what the feature dump does not show, such as the geometry type of the layer, its
        // extent and the widths of its fields.
        EXPECT_EQ(SummaryLines(copy, dir_), SummaryLines(source, dir_));
    }
}

}  // namespace
}  // namespace gis
