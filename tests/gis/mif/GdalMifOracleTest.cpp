// Checks the MIF/MID reader against an independent implementation: the GDAL command-line tools.
// Small layers are written to MIF/MID by `ogr2ogr` (Windows-1250 texts), or written by hand in
// forms GDAL does not produce, and then read twice: by GDAL (`ogr2ogr` to CSV with WKT and to
// GeoJSON) and by GisLayerMIF. Shapes must agree vertex by vertex with what GDAL reads back from
// the same file (so the writer's own rounding does not matter), fields must follow our rules for
// the column types the file declares, and values, nulls and style numbers must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/GisValue.h"
#include "gis/mif/GisLayerMIF.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;

// Relative tolerance of a coordinate (absolute below 1).
constexpr double kTolerance = 1e-9;

using test_support::AssertGdalToolsRun;
using test_support::Json;
using test_support::JsonParser;
using test_support::KindName;
using test_support::KindOfWkt;
using test_support::ParseCsv;
using test_support::ParseWkt;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::Wkt;
using test_support::WriteBytes;

bool Near(double a, double b) {
    return std::abs(a - b) <= kTolerance * std::max(1.0, std::abs(b));
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A CSV cell with its quotes (always quoted, so texts may hold commas, quotes and line breaks).
std::string CsvCell(const std::string& text) {
    return "\"" + ReplaceAll(text, "\"", "\"\"") + "\"";
}

// GDAL's geometry of a MIF object: two ordinates a vertex, and coordinates unless there is no
// geometry at all.
Wkt ParseWkt2D(const std::string& text) {
    Wkt w = ParseWkt(text);
    if (w.z || w.m)
        throw std::runtime_error("WKT of more than two dimensions: " + text);
    if (!w.type.empty() && w.parts.empty())
        throw std::runtime_error("WKT without coordinates: " + text);
    return w;
}

// Our shape against GDAL's geometry of the same object, vertex by vertex; rings come back closed
// on both sides.
void ExpectSameShape(const GisShape& ours, const Wkt& theirs) {
    ASSERT_FALSE(theirs.type.empty()) << "GDAL read no geometry for this object";
    EXPECT_STREQ(KindName(ours.GetShapeType()), KindName(KindOfWkt(theirs.type))) << theirs.type;
    EXPECT_FALSE(ours.HasZValues());
    EXPECT_FALSE(ours.HasMValues());
    ASSERT_EQ(ours.GetNumParts(), static_cast<int>(theirs.parts.size())) << theirs.type;
    for (int part = 0; part < ours.GetNumParts(); ++part) {
        const auto& points = theirs.parts[static_cast<size_t>(part)];
        ASSERT_EQ(ours.GetPartSize(part), static_cast<int>(points.size())) << "part " << part;
        for (int i = 0; i < ours.GetPartSize(part); ++i) {
            const Point2D a = ours.GetPoint(part, i);
            const Point3D& b = points[static_cast<size_t>(i)];
            EXPECT_TRUE(Near(a.X, b.X) && Near(a.Y, b.Y))
                << "part " << part << " vertex " << i << ": ours (" << a.X << ", " << a.Y
                << "), GDAL's (" << b.X << ", " << b.Y << ")";
        }
    }
}

// ---- the MIF header, read from the file ---------------------------------------------------

struct MifColumn {
    std::string name;
    std::string type;  // lower case
    int width = 0;
    int decimals = 0;
};

std::vector<std::string> SplitWords(const std::string& line, const char* separators) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : line) {
        if (std::strchr(separators, c) != nullptr) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The columns the "Columns" clause of the file declares.
std::vector<MifColumn> MifColumns(const fs::path& mif) {
    const std::vector<std::string> lines = Lines(ReadBytes(mif));
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto words = SplitWords(lines[i], " \t");
        if (words.size() < 2 || Lower(words[0]) != "columns")
            continue;
        std::vector<MifColumn> columns;
        const int count = std::stoi(words[1]);
        for (int k = 0; k < count; ++k) {
            const auto parts = SplitWords(lines.at(i + 1 + static_cast<size_t>(k)), " \t(),");
            MifColumn c;
            c.name = parts.at(0);
            c.type = Lower(parts.at(1));
            c.width = parts.size() > 2 ? std::stoi(parts[2]) : 0;
            c.decimals = parts.size() > 3 ? std::stoi(parts[3]) : 0;
            columns.push_back(c);
        }
        return columns;
    }
    ADD_FAILURE() << "no Columns clause in " << mif;
    return {};
}

// The "CoordSys" line of the file, trimmed, or empty.
std::string MifCoordSys(const fs::path& mif) {
    for (const std::string& line : Lines(ReadBytes(mif))) {
        const auto words = SplitWords(line, " \t");
        if (!words.empty() && Lower(words[0]) == "coordsys")
            return Trim(line);
    }
    return {};
}

// The field our rules make of a column type.
struct ExpectedField {
    GisFieldType type;
    int width;
    int decimal;
};

std::optional<ExpectedField> FieldOfColumn(const MifColumn& c) {
    if (c.type == "char")
        return ExpectedField{gisFieldTypeString, c.width, 0};
    if (c.type == "integer")
        return ExpectedField{gisFieldTypeNumber, 11, 0};
    if (c.type == "smallint")
        return ExpectedField{gisFieldTypeNumber, 6, 0};
    if (c.type == "decimal")
        return ExpectedField{gisFieldTypeNumber, c.width, c.decimals};
    if (c.type == "float")
        return ExpectedField{gisFieldTypeFloat, 20, 5};
    if (c.type == "logical")
        return ExpectedField{gisFieldTypeBoolean, 1, 0};
    if (c.type == "date")
        return ExpectedField{gisFieldTypeDate, 8, 0};
    if (c.type == "time")
        return ExpectedField{gisFieldTypeString, 8, 0};
    if (c.type == "datetime")
        return ExpectedField{gisFieldTypeString, 19, 0};
    return std::nullopt;
}

// ---- what GDAL reads from a MIF -----------------------------------------------------------

struct GdalFeature {
    Wkt geometry;
    std::string style;  // OGR style string
    Json properties;
};

// The number in `id:"...,mapinfo-<kind>-N,..."` of a style string, if any.
std::optional<int> MapInfoStyleNumber(const std::string& style, const std::string& kind) {
    const std::string key = "mapinfo-" + kind + "-";
    const size_t at = style.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    return std::atoi(style.c_str() + at + key.size());
}

// ---- fixture ------------------------------------------------------------------------------

class GdalMifOracleTest : public ::testing::Test {
protected:
    void SetUp() override { AssertGdalToolsRun(dir_); }

    fs::path At(const std::string& name) const { return dir_ / name; }

    // ogr2ogr from `source` to the MIF/MID pair `out.mif`, `out.mid`, texts in Windows-1250.
    fs::path ConvertToMif(const fs::path& source, const std::string& options) const {
        const fs::path mif = At("out.mif");
        RunOk("ogr2ogr -f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1250 " + options + " " +
                  Quoted(mif) + " " + Quoted(source),
              dir_);
        EXPECT_TRUE(fs::exists(mif)) << "ogr2ogr wrote no " << mif;
        EXPECT_TRUE(fs::exists(At("out.mid"))) << "ogr2ogr wrote no .mid beside " << mif;
        return mif;
    }

    // Every object of the file as GDAL reads it, in file order: geometry with full precision
    // and style from one CSV, values from GeoJSON.
    std::vector<GdalFeature> GdalRead(const fs::path& mif) const {
        const std::string layer = mif.stem().string();
        const auto rows =
            ParseCsv(RunOk("ogr2ogr --config OGR_WKT_PRECISION 17 -f CSV -lco GEOMETRY=AS_WKT "
                           "-sql 'SELECT OGR_STYLE FROM \"" +
                               layer + "\"' /vsistdout/ " + Quoted(mif),
                           dir_));
        std::vector<GdalFeature> out;
        if (rows.empty() || rows[0].size() != 2 || rows[0][0] != "WKT") {
            ADD_FAILURE() << "unexpected CSV header from GDAL";
            return out;
        }
        for (size_t i = 1; i < rows.size(); ++i) {
            GdalFeature f;
            f.geometry = ParseWkt2D(rows[i].at(0));
            f.style = rows[i].size() > 1 ? rows[i][1] : std::string();
            out.push_back(std::move(f));
        }
        const Json doc = JsonParser(RunOk("ogr2ogr -f GeoJSON /vsistdout/ " + Quoted(mif), dir_))
                             .ParseDocument();
        const Json* features = doc.Find("features");
        EXPECT_TRUE(features != nullptr && features->items.size() == out.size())
            << "GDAL's CSV and GeoJSON disagree on the number of objects";
        if (features != nullptr) {
            for (size_t i = 0; i < out.size() && i < features->items.size(); ++i)
                if (const Json* p = features->items[i].Find("properties"))
                    out[i].properties = *p;
        }
        return out;
    }

    const test_support::TempDir tmp_{"trasolit-gdalmif"};
    const fs::path dir_ = tmp_.Path();
};

// `inputCells[i][c]`: the value given for column `c` of GDAL's object `i` (empty: null). GDAL
// reads an empty number as 0, so whether a number is null comes from the input; everything else
// is compared with what GDAL reads.
void ExpectSameValue(const GisShape& shape, const MifColumn& column, const Json* theirs,
                     const std::string& input) {
    SCOPED_TRACE("field " + column.name + ", input \"" + input + "\"");
    const GisValue v = shape.GetFieldRaw(column.name);
    const bool gdalNull = theirs == nullptr || theirs->kind == Json::Null;
    const std::string text = gdalNull ? std::string() : theirs->text;
    if (column.type == "char") {
        // "\n" in a MIF text stands for a line break, which GDAL leaves as it is.
        const std::string want = ReplaceAll(text, "\\n", "\r");
        if (want.empty()) {
            EXPECT_TRUE(v.IsNull()) << v.ToText();
        } else {
            ASSERT_TRUE(v.IsText()) << v.ToText();
            EXPECT_EQ(v.Text(), want);
        }
        return;
    }
    if (column.type == "time" || column.type == "datetime") {
        // GDAL's "2010-12-22T09:30:05.123" is our "2010/12/22 09:30:05": the milliseconds have
        // no room in the field.
        if (gdalNull) {
            EXPECT_TRUE(v.IsNull()) << v.ToText();
            return;
        }
        std::string want = ReplaceAll(ReplaceAll(text, "-", "/"), "T", " ");
        want = want.substr(0, std::min(want.find('.'), want.size()));
        ASSERT_TRUE(v.IsText()) << v.ToText();
        EXPECT_EQ(v.Text(), want);
        return;
    }
    if (column.type == "logical") {
        if (text.empty()) {
            EXPECT_TRUE(v.IsNull()) << v.ToText();
            return;
        }
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        ASSERT_NE(std::string("TY1FN0").find(c), std::string::npos) << "GDAL read " << text;
        ASSERT_TRUE(v.IsBoolean()) << v.ToText();
        EXPECT_EQ(v.Boolean(), std::string("TY1").find(c) != std::string::npos) << text;
        return;
    }
    if (column.type == "date") {
        if (Trim(input).empty()) {
            EXPECT_TRUE(gdalNull) << "GDAL read " << text;
            EXPECT_TRUE(v.IsNull()) << v.ToText();
            return;
        }
        const std::optional<GisDate> want = ParseDate(text);
        ASSERT_TRUE(want.has_value()) << "GDAL read " << text;
        ASSERT_TRUE(v.IsDate()) << v.ToText();
        EXPECT_EQ(v.Date(), *want) << v.ToText() << " against GDAL's " << text;
        return;
    }
    // Numbers.
    if (Trim(input).empty()) {
        EXPECT_TRUE(v.IsNull()) << v.ToText();
        return;
    }
    ASSERT_TRUE(!gdalNull && theirs->kind == Json::Number) << "GDAL read " << text;
    const double want = std::strtod(text.c_str(), nullptr);
    const bool integral = column.type == "integer" || column.type == "smallint" ||
                          (column.type == "decimal" && column.decimals == 0);
    if (integral) {
        ASSERT_TRUE(v.IsInteger()) << v.ToText();
        EXPECT_EQ(v.AsInt64(), static_cast<long long>(std::llround(want))) << text;
    } else {
        ASSERT_TRUE(v.IsFloat()) << v.ToText();
        EXPECT_TRUE(Near(v.Float(), want)) << v.ToText() << " against GDAL's " << text;
    }
}

// Pen pattern and symbol shape: what GDAL reads as the object's style.
void ExpectSameStyle(const GisShape& shape, const std::string& style) {
    SCOPED_TRACE("style " + style);
    for (const auto& [field, kind] : {std::pair<const char*, const char*>{"MIF_LINE", "pen"},
                                      std::pair<const char*, const char*>{"MIF_SYMBOL", "sym"}}) {
        const GisValue v = shape.GetFieldRaw(field);
        const std::optional<int> want = MapInfoStyleNumber(style, kind);
        if (!want) {
            EXPECT_TRUE(v.IsNull() || v.IsUnassigned()) << field << " = " << v.ToText();
        } else {
            ASSERT_TRUE(v.IsInteger()) << field << " = " << v.ToText();
            EXPECT_EQ(v.AsInt64(), *want) << field;
        }
    }
    const GisValue label = shape.GetFieldRaw("MIF_LABEL");
    EXPECT_TRUE(label.IsNull() || label.IsUnassigned())
        << "MIF_LABEL of an object that is no text: " << label.ToText();
}

// Reads `mif` with GisLayerMIF and with GDAL and compares fields, objects, order, geometry,
// values and styles. Every object is a shape of ours in file order with its own .mid row; those
// GDAL reads without geometry are shapes without points.
void ExpectSameLayer(const fs::path& mif, const std::vector<GdalFeature>& theirs,
                     const std::vector<std::vector<std::string>>& inputCells) {
    const std::vector<MifColumn> columns = MifColumns(mif);
    ASSERT_FALSE(columns.empty());
    ASSERT_EQ(theirs.size(), inputCells.size()) << "objects GDAL read against the input rows";

    GisLayerMIF layer;
    layer.SetPath(mif.string());
    try {
        layer.Open();
    } catch (const std::exception& e) {
        FAIL() << "GisLayerMIF::Open of " << mif << " failed: " << e.what();
    }
    EXPECT_FALSE(layer.Modified());

    // Fields: the columns by our rules, then the three style fields.
    std::vector<std::pair<std::string, ExpectedField>> fields;
    for (const MifColumn& c : columns) {
        const auto f = FieldOfColumn(c);
        ASSERT_TRUE(f.has_value()) << "GDAL wrote a column type outside our rules: " << c.type;
        fields.emplace_back(c.name, *f);
    }
    fields.emplace_back("MIF_LINE", ExpectedField{gisFieldTypeNumber, 5, 0});
    fields.emplace_back("MIF_SYMBOL", ExpectedField{gisFieldTypeNumber, 5, 0});
    fields.emplace_back("MIF_LABEL", ExpectedField{gisFieldTypeString, 1, 0});
    ASSERT_EQ(layer.FieldCount(), static_cast<int>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, f] = fields[i];
        const GisFieldInfo* info = layer.FieldInfo(static_cast<int>(i));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->Name, name) << "field " << i;
        EXPECT_EQ(info->FieldType, f.type) << name;
        EXPECT_EQ(info->Width, f.width) << name;
        EXPECT_EQ(info->Decimal, f.decimal) << name;
        EXPECT_EQ(layer.FindField(Lower(name)), static_cast<int>(i)) << name;
    }

    // Objects: one shape per object, uids 1..n in file order; an object GDAL reads without
    // geometry is a shape without points (of kind Point) that keeps its own row.
    ASSERT_EQ(layer.GetLastUid(), static_cast<int>(theirs.size()));
    std::vector<int> withGeometry;
    for (size_t i = 0; i < theirs.size(); ++i)
        if (!theirs[i].geometry.type.empty())
            withGeometry.push_back(static_cast<int>(i) + 1);
    // Whether an enumeration yields shapes without points is the layer's business; those with
    // points come in uid order.
    std::vector<int> enumerated;
    for (GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext())
        if (!s->IsEmpty())
            enumerated.push_back(s->Uid());
    EXPECT_EQ(enumerated, withGeometry) << "FindFirst/FindNext order";
    EXPECT_EQ(layer.GetShape(static_cast<int>(theirs.size()) + 1), nullptr);

    ExtentRect box = EmptyExtent;
    for (size_t object = 0; object < theirs.size(); ++object) {
        const GdalFeature& f = theirs[object];
        const int uid = static_cast<int>(object) + 1;
        SCOPED_TRACE("uid " + std::to_string(uid) + " (" +
                     (f.geometry.type.empty() ? std::string("no geometry") : f.geometry.type) +
                     ")");
        const GisShape* shape = layer.GetShape(uid);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->Uid(), uid);
        if (f.geometry.type.empty()) {
            EXPECT_EQ(shape->GetShapeType(), ShapeType::Point);
            EXPECT_TRUE(shape->IsEmpty());
        } else {
            ExpectSameShape(*shape, f.geometry);
        }
        ExpectSameStyle(*shape, f.style);
        for (size_t c = 0; c < columns.size(); ++c) {
            ExpectSameValue(*shape, columns[c], f.properties.Find(columns[c].name),
                            inputCells[object].at(c));
        }
        for (const auto& part : f.geometry.parts)
            for (const Point3D& p : part)
                box = UnionExtent(box, ExtentRect{p.X, p.Y, p.X, p.Y});
    }
    if (!withGeometry.empty()) {
        const ExtentRect e = layer.Extent();
        EXPECT_TRUE(Near(e.XMin, box.XMin) && Near(e.YMin, box.YMin) && Near(e.XMax, box.XMax) &&
                    Near(e.YMax, box.YMax))
            << "layer extent (" << e.XMin << ", " << e.YMin << ") - (" << e.XMax << ", " << e.YMax
            << "), GDAL's objects span (" << box.XMin << ", " << box.YMin << ") - (" << box.XMax
            << ", " << box.YMax << ")";
    }

    const std::string coordSys = MifCoordSys(mif);
    EXPECT_EQ(layer.CS().IsKnown(), !coordSys.empty());
    if (!coordSys.empty()) {
        EXPECT_EQ(layer.CS().Definition(), coordSys);
    }
}

// ---- 1. layers written by ogr2ogr ---------------------------------------------------------

// The typed columns of the input and the column types GDAL makes of them in a MIF.
struct InputColumn {
    const char* name;
    const char* csvType;  // for the .csvt
    const char* mifType;  // lower case, as the Columns clause must declare it
};
const InputColumn kColumns[] = {
    {"NAZWA", "String(40)", "char"},   {"OPIS", "String", "char"},
    {"ILOSC", "Integer", "integer"},   {"KWOTA", "Real(12.3)", "decimal"},
    {"POMIAR", "Real", "float"},       {"DATA", "Date", "date"},
    {"DUZO", "Real(18.0)", "decimal"},
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Values (empty: null), cycled over the objects: Polish letters, a quote and a comma inside a
// text, surrounding spaces, "\n" escapes, extremes of a Decimal(12,3), exponents, a leap day,
// Polish texts filling their Char(40) and Char(254) columns exactly.
const std::vector<std::string> kRows[] = {
    {"Zażółć gęślą jaźń", "ŹDŹBŁO, \"cudzysłów\" i przecinek", "123456789", "-9876.543", "0.1",
     "2010/12/22", "12345678901234"},
    {"", "", "", "", "", "", ""},
    {Repeat("ąćęłńóśźżĄ", 4), "  spacje z przodu i z tyłu  ", "-42", "0.001", "-1.5e-7",
     "1900/01/01", "-7"},
    {"Łódź\\nPiotrkowska", "ąćęłńóśźż ĄĆĘŁŃÓŚŹŻ", "0", "99999999.999", "123456.789012345",
     "2000/02/29", "0"},
    {"Gdańsk\nul. Długa", Repeat("żółw ", 50) + "ąęść", "-2147483647", "-0.5", "6.02214076e23",
     "1999/12/31", "-999999999999999"},
};

struct ConvertedFixture {
    const char* name;
    const char* srs;               // -a_srs, or empty
    std::vector<std::string> wkt;  // an empty text: an object without geometry
};

void PrintTo(const ConvertedFixture& fx, std::ostream* os) {
    *os << fx.name;
}

class GdalMifOracleConvertedTest : public GdalMifOracleTest,
                                   public ::testing::WithParamInterface<ConvertedFixture> {};

TEST_P(GdalMifOracleConvertedTest, WeReadWhatGdalWrote) {
    const ConvertedFixture& fx = GetParam();
    std::string csv = "WKT", csvt = "\"WKT\"";
    for (const InputColumn& c : kColumns) {
        csv += std::string(",") + c.name;
        csvt += std::string(",\"") + c.csvType + "\"";
    }
    csv += "\n";
    std::vector<std::vector<std::string>> cells;
    for (size_t i = 0; i < fx.wkt.size(); ++i) {
        const std::vector<std::string>& row = kRows[i % std::size(kRows)];
        csv += CsvCell(fx.wkt[i]);
        for (size_t c = 0; c < std::size(kColumns); ++c)
            csv += "," + (std::string(kColumns[c].mifType) == "char" ? CsvCell(row[c]) : row[c]);
        csv += "\n";
        cells.push_back(row);
    }
    WriteBytes(At("in.csv"), csv);
    WriteBytes(At("in.csvt"), csvt + "\n");
    std::string options = "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO";
    if (*fx.srs != '\0')
        options += std::string(" -a_srs ") + fx.srs;
    const fs::path mif = ConvertToMif(At("in.csv"), options);
    ASSERT_TRUE(fs::exists(mif));

    // The oracle wrote what this test is about: the column types, Windows-1250 texts.
    const std::vector<MifColumn> columns = MifColumns(mif);
    ASSERT_EQ(columns.size(), std::size(kColumns));
    for (size_t c = 0; c < columns.size(); ++c) {
        EXPECT_EQ(columns[c].name, kColumns[c].name);
        EXPECT_EQ(columns[c].type, kColumns[c].mifType) << kColumns[c].name;
    }
    EXPECT_NE(ReadBytes(At("out.mid")).find("\xBF\xF3\xB3\xE6"), std::string::npos)
        << "no Windows-1250 \"żółć\" in GDAL's .mid";

    const std::vector<GdalFeature> theirs = GdalRead(mif);
    ASSERT_EQ(theirs.size(), fx.wkt.size());
    for (size_t i = 0; i < fx.wkt.size(); ++i) {
        EXPECT_EQ(theirs[i].geometry.type.empty(), fx.wkt[i].empty()) << "object " << i + 1;
    }
    ExpectSameLayer(mif, theirs, cells);
}

// A line of `n` vertices with digits down to 1e-9 in the range of the Polish grids.
std::string LongLine(int n) {
    std::string w = "LINESTRING (";
    for (int i = 0; i < n; ++i) {
        char v[64];
        std::snprintf(v, sizeof v, "%s%.9f %.9f", i ? "," : "", 5500000.0 + i * 0.123456789,
                      6400000.0 - i * 0.987654321);
        w += v;
    }
    return w + ")";
}

const ConvertedFixture kConvertedFixtures[] = {
    {"Points",
     "",
     {"POINT (512345.123456789 287654.987654321)", "POINT (-0.000000001 1e-9)",
      "POINT (14.5 52.25)", "POINT (-5600000.25 7400000.125)", "POINT (0 0)"}},
    // Poland CS92: a projected CoordSys clause.
    {"PointsInPolishGrid",
     "EPSG:2180",
     {"POINT (512345.123456789 287654.987654321)", "POINT (170000.5 133000.25)"}},
    // Two vertices are written as a Line clause, more as a Pline.
    {"Lines",
     "",
     {"LINESTRING (0 0,10 0.5)", "LINESTRING (0 0,10 0.5,20.125 5,30.000000001 -7)",
      "LINESTRING (-5 -5,-6 -7,-8 -9)", LongLine(1500), "LINESTRING (1 1,1 1.000000001)"}},
    {"MultiLines",
     "EPSG:2178",
     {"MULTILINESTRING ((0 0,1 1),(2 2,3 3,4 5),(6 6,7 7))",
      "MULTILINESTRING ((7456789.123456789 5678901.987654321,7456790 5678902))",
      "MULTILINESTRING ((-1 -1,-2 -2,-3 -1),(10 10,11 11))"}},
    {"PolygonsWithHoles",
     "",
     {"POLYGON ((0 0,0 100,100 100,100 0,0 0),(20 20,40 20,40 40,20 20),"
      "(60 60,80 60,80 80,60 60))",
      "POLYGON ((200 0,200 50,250 0,200 0))",
      "POLYGON ((512345.123456789 287654.987654321,512345.123456789 287655.5,"
      "512346 287655.5,512345.123456789 287654.987654321))"}},
    {"MultiPolygons",
     "",
     {"MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 2)),((20 20,20 30,30 20,20 20)))",
      "MULTIPOLYGON (((100 100,100 110,110 110,110 100,100 100)),((0 0,0 10,10 10,10 0,0 0),"
      "(2 2,4 2,4 4,2 2),(6 6,8 6,8 8,6 6)),((-50 -50,-50 -40,-40 -50,-50 -50)))",
      "MULTIPOLYGON (((1 1,1 2,2 2,2 1,1 1)))"}},
    {"Mixed",
     "",
     {"POINT (1 2)", "LINESTRING (0 0,1 1,2 0)", "POLYGON ((0 0,0 1,1 1,1 0,0 0))",
      "MULTILINESTRING ((0 0,1 1),(5 5,6 6))", "POINT (3 4)",
      "MULTIPOLYGON (((0 0,0 1,1 0,0 0)),((5 5,5 6,6 5,5 5)))"}},
    // GDAL writes NONE objects with a .mid row each; later objects keep their own rows.
    {"WithoutGeometry",
     "",
     {"POINT (1 2)", "", "LINESTRING (0 0,1 1,2 0)", "", "", "POLYGON ((0 0,0 1,1 1,0 0))",
      "POINT (5 6)"}},
};

INSTANTIATE_TEST_SUITE_P(GdalMif, GdalMifOracleConvertedTest,
                         ::testing::ValuesIn(kConvertedFixtures),
                         [](const ::testing::TestParamInfo<ConvertedFixture>& info) {
                             return std::string(info.param.name);
                         });

// ---- 2. styles GDAL carries from one MIF to another ---------------------------------------

TEST_F(GdalMifOracleTest, PenPatternsAndSymbolShapesGdalWroteReachTheStyleFields) {
    // A source with pens and symbols other than GDAL's defaults; ogr2ogr rewrites it.
    WriteBytes(At("styled.mif"),
               "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 1\n"
               "  nazwa Char(10)\nData\n\n"
               "Point 1 2\n    Symbol (44,16711680,18)\n"
               "Pline 3\n0 0\n1 1\n2 2\n    Pen (3,5,65280)\n"
               "Point 3 4\n    Symbol (33,255,9)\n"
               "Line 0 0 5 5\n    Pen (1,63,0)\n"
               "Region 1\n  4\n0 0\n0 1\n1 0\n0 0\n    Pen (2,7,255)\n"
               "    Brush (2,255,16777215)\n");
    WriteBytes(At("styled.mid"), "\"a\"\n\"b\"\n\"c\"\n\"d\"\n\"e\"\n");
    const fs::path mif = ConvertToMif(At("styled.mif"), "");
    ASSERT_TRUE(fs::exists(mif));
    const std::vector<GdalFeature> theirs = GdalRead(mif);
    ASSERT_EQ(theirs.size(), 5u);
    // The oracle kept the styles that make this test worth running.
    EXPECT_EQ(MapInfoStyleNumber(theirs[0].style, "sym"), 44) << theirs[0].style;
    EXPECT_EQ(MapInfoStyleNumber(theirs[1].style, "pen"), 5) << theirs[1].style;
    EXPECT_EQ(MapInfoStyleNumber(theirs[2].style, "sym"), 33) << theirs[2].style;
    EXPECT_EQ(MapInfoStyleNumber(theirs[3].style, "pen"), 63) << theirs[3].style;
    ExpectSameLayer(mif, theirs, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}});
}

// ---- 3. files in forms GDAL reads but does not write --------------------------------------

// Logical and Smallint columns (GDAL writes neither), a ";" delimiter, CRLF line ends,
// lower-case keywords and types, counts on lines of their own, Rect and Multipoint objects.
struct HandWrittenObject {
    const char* clause;               // the object's lines, style included, "\n"-separated
    std::vector<std::string> values;  // its .mid row (empty: null), written as given
};

TEST_F(GdalMifOracleTest, HandWrittenFileInFormsGdalDoesNotWrite) {
    const std::vector<HandWrittenObject> objects = {
        {"rect 0 0 10 5\n  Pen (1,3,0)\n  Brush (2,0,16777215)", {"T", "1", "\"a;b\"", "1.5"}},
        {"pline multiple 2\n2\n0 0\n1 1\n  3\n5 5\n6 6\n7 8\n  Pen (2,9,255)",
         {"F", "-32000", "\"x\"\"y\"", "-0.25"}},
        {"PLINE\n  2\n0 0\n3 4\n  Pen (1,2,0)", {"t", "", "\"\"", ""}},
        {"region  2\n 3\n0 0\n0 1\n1 1\n 4\n5 5\n5 6\n6 6\n5 5\n  Pen (1,2,0)",
         {"f", "7", "q", "3"}},
        {"multipoint 3\n1 1\n2 2\n3 3\n    Symbol (40,0,12)", {"", "8", "\"Żółw\"", "0"}},
        {"point 7.5 -2.25\n    Symbol (34,255,10)", {"Y", "9", "\"z\"", "1e3"}},
        {"Line 1 2 3 4\n  Pen (1,5,0)", {"N", "-1", "\"ą, ę\"", "-7.125"}},
    };
    std::string mif =
        "VERSION 300\r\nCharset \"WindowsLatin2\"\r\nDelimiter \";\"\r\ncolumns 4\r\n"
        "  flaga logical\r\n  maly smallint\r\n  t char(12)\r\n  kw decimal(8,3)\r\nDATA\r\n\r\n";
    std::string mid;
    std::vector<std::vector<std::string>> cells;
    for (const HandWrittenObject& o : objects) {
        mif += ReplaceAll(o.clause, "\n", "\r\n") + "\r\n";
        std::string row;
        std::vector<std::string> unquoted;
        for (size_t c = 0; c < o.values.size(); ++c) {
            row += (c ? ";" : "") + o.values[c];
            const std::string& v = o.values[c];
            unquoted.push_back(v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v);
        }
        mid += row + "\r\n";
        cells.push_back(unquoted);
    }
    // Windows-1250: the file says so and our reader decodes it by default.
    mid = ReplaceAll(mid, "Żółw", "\xAF\xF3\xB3w");
    mid = ReplaceAll(mid, "ą, ę", "\xB9, \xEA");
    WriteBytes(At("hand.mif"), mif);
    WriteBytes(At("hand.mid"), mid);

    const std::vector<GdalFeature> theirs = GdalRead(At("hand.mif"));
    ASSERT_EQ(theirs.size(), objects.size());
    // The oracle read what the rows say.
    ASSERT_NE(theirs[4].properties.Find("t"), nullptr);
    EXPECT_EQ(theirs[4].properties.Find("t")->text, "Żółw");
    EXPECT_EQ(theirs[4].geometry.type, "MULTIPOINT");
    ExpectSameLayer(At("hand.mif"), theirs, cells);
}

// ---- 4. text objects ----------------------------------------------------------------------

// The text of a LABEL(t:"...") style, or nothing.
std::optional<std::string> LabelText(const std::string& style) {
    const size_t at = style.find("LABEL(t:\"");
    if (at == std::string::npos)
        return std::nullopt;
    std::string text;
    for (size_t i = at + 9; i < style.size(); ++i) {
        if (style[i] == '\\' && i + 1 < style.size()) {
            text += style[++i];
        } else if (style[i] == '"') {
            return text;
        } else {
            text += style[i];
        }
    }
    return std::nullopt;
}

TEST_F(GdalMifOracleTest, TextObjectsGdalWroteGiveTheirLabelsAndBoxCorners) {
    // GDAL rewrites the texts in its own form: the text on the Text line, its box on the next.
    WriteBytes(
        At("texts.mif"),
        "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\nColumns 1\n"
        "  n Integer\nData\n\n"
        "Text \"Zam\xEAt nad Wis\xB3\xB9\"\n    100 200 150 260\n    Font (\"Arial\",0,0,0)\n"
        "Text\n    \"druga\\nlinia\"\n    512345.125 287654.5 512400 287700.75\n"
        "Point 1 2\n    Symbol (35,0,12)\n"
        "Text \"\xA3\xF3\x64\xBC\"\n    -10 -20 30 40\n");
    WriteBytes(At("texts.mid"), "1\n2\n3\n4\n");
    const fs::path mif = ConvertToMif(At("texts.mif"), "");
    ASSERT_TRUE(fs::exists(mif));
    const std::vector<GdalFeature> theirs = GdalRead(mif);
    ASSERT_EQ(theirs.size(), 4u);

    // The upper edge of each box GDAL wrote: our point sits at its corner (x1, y2), GDAL's at
    // (x1, y1).
    std::vector<double> boxTops;
    const std::vector<std::string> lines = Lines(ReadBytes(mif));
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto words = SplitWords(lines[i], " \t");
        if (!words.empty() && Lower(words[0]) == "text") {
            const auto box = SplitWords(lines[i + 1], " \t");
            ASSERT_EQ(box.size(), 4u) << "box line of GDAL's text: " << lines[i + 1];
            boxTops.push_back(std::strtod(box[3].c_str(), nullptr));
        }
    }
    ASSERT_EQ(boxTops.size(), 3u);

    GisLayerMIF layer;
    layer.SetPath(mif.string());
    ASSERT_NO_THROW(layer.Open());
    ASSERT_EQ(layer.GetLastUid(), 4);
    size_t text = 0;
    int widest = 1;
    for (int uid = 1; uid <= 4; ++uid) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        const GdalFeature& f = theirs[static_cast<size_t>(uid) - 1];
        const GisShape* shape = layer.GetShape(uid);
        ASSERT_NE(shape, nullptr);
        ASSERT_EQ(f.geometry.type, "POINT");
        ASSERT_EQ(shape->GetShapeType(), ShapeType::Point);
        ASSERT_EQ(shape->GetNumPoints(), 1);
        const Point2D p = shape->GetPoint(0, 0);
        const Point3D g = f.geometry.parts.at(0).at(0);
        EXPECT_TRUE(Near(p.X, g.X)) << p.X << " against GDAL's " << g.X;
        const GisValue n = shape->GetFieldRaw("n");
        ASSERT_TRUE(n.IsInteger()) << n.ToText();
        EXPECT_EQ(n.AsInt64(), uid);
        const std::optional<std::string> label = LabelText(f.style);
        const GisValue ours = shape->GetFieldRaw("MIF_LABEL");
        if (!label) {
            EXPECT_TRUE(Near(p.Y, g.Y)) << p.Y << " against GDAL's " << g.Y;
            EXPECT_TRUE(ours.IsNull() || ours.IsUnassigned()) << ours.ToText();
            continue;
        }
        EXPECT_TRUE(Near(p.Y, boxTops.at(text))) << p.Y << " against the box top " << boxTops[text];
        ++text;
        // A line break of a label is a CR in ours, an LF in GDAL's.
        const std::string want = ReplaceAll(*label, "\n", "\r");
        ASSERT_TRUE(ours.IsText()) << ours.ToText();
        EXPECT_EQ(ours.Text(), want);
        widest = std::max(widest, static_cast<int>(LengthInCodePage(want, CodePageWindows1250)));
    }
    EXPECT_EQ(text, 3u);
    const int index = layer.FindField("MIF_LABEL");
    ASSERT_GE(index, 0);
    EXPECT_EQ(layer.FieldInfo(index)->Width, widest) << "MIF_LABEL widens to its longest label";
}

// ---- 5. Polish texts ----------------------------------------------------------------------

TEST_F(GdalMifOracleTest, PolishTextsWrittenInWindows1250ReadAsGdalReadsThem) {
    // Ą Ś Ź and ą ś ź are where Windows-1250 and ISO 8859-2 differ.
    struct Text {
        const char* utf8;
        const char* cp1250;
    };
    const Text texts[] = {
        {"ąćęłńóśźż", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"},
        {"ĄĆĘŁŃÓŚŹŻ", "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"},
        {"Gżegżółka nad Wisłą, \"ŚĆŃ\"",
         "G\xBF"
         "eg\xBF\xF3\xB3ka nad Wis\xB3\xB9, \"\"\x8C\xC6\xD1\"\""},
        {"  Źródło  ", "  \x8Fr\xF3\x64\xB3o  "},
        {"Ćma – pół", "\xC6ma \x96 p\xF3\xB3"},
    };
    std::string csv = "WKT,OPIS,KOD\n";
    std::vector<std::vector<std::string>> cells;
    int n = 0;
    for (const Text& t : texts) {
        ++n;
        csv += "\"POINT (" + std::to_string(n) + " " + std::to_string(n) + ")\"," +
               CsvCell(t.utf8) + "," + std::to_string(n) + "\n";
        cells.push_back({t.utf8, std::to_string(n)});
    }
    WriteBytes(At("in.csv"), csv);
    WriteBytes(At("in.csvt"), "\"WKT\",\"String(30)\",\"Integer\"\n");
    const fs::path mif =
        ConvertToMif(At("in.csv"), "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO");
    ASSERT_TRUE(fs::exists(mif));
    // The oracle itself: each text is in GDAL's .mid in Windows-1250.
    const std::string mid = ReadBytes(At("out.mid"));
    for (const Text& t : texts) {
        EXPECT_NE(mid.find(std::string("\"") + t.cp1250 + "\""), std::string::npos) << t.utf8;
    }
    const std::vector<GdalFeature> theirs = GdalRead(mif);
    ASSERT_EQ(theirs.size(), std::size(texts));
    for (size_t i = 0; i < theirs.size(); ++i) {
        const Json* opis = theirs[i].properties.Find("OPIS");
        ASSERT_NE(opis, nullptr);
        EXPECT_EQ(opis->text, texts[i].utf8) << "GDAL's reading of object " << i + 1;
    }
    ExpectSameLayer(mif, theirs, cells);
}

// ---- 6. forms of other writers: tabs, charsets, line breaks in values ----------------------

TEST_F(GdalMifOracleTest, TabSeparatedRowsReadInTheCharsetTheFileDeclares) {
    // No Delimiter clause: the values are separated by tabs, and the first one is a number.
    // Texts hold line breaks inside their quotes.
    struct Charset {
        const char* name;
        int codePage;
        std::vector<std::string> texts;  // UTF-8, one per object
    };
    const Charset charsets[] = {
        {"WindowsLatin2",
         CodePageWindows1250,
         {"Zażółć gęślą jaźń", "Łódź\nul. Piotrkowska", "ŚĄŹ"}},
        {"ISO8859_2", CodePageIso8859_2, {"Źdźbło śąź", "pół\nświatła", "ĄŚŹ ąśź"}},
        {"WindowsCyrillic", CodePageWindows1251, {"Київ", "Москва\nулица", "Ёж"}},
        // GDAL takes the bytes of this one as they are, which is UTF-8 already.
        {"UTF-8", CodePageUtf8, {"Zażółć Київ", "Łódź\nМосква", "€ ‰"}},
    };
    for (const Charset& charset : charsets) {
        SCOPED_TRACE(charset.name);
        std::string mif = std::string("Version 300\nCharset \"") + charset.name +
                          "\"\nColumns 4\n  NR Integer\n  NAZWA Char(40)\n  KWOTA Decimal(10,2)\n"
                          "  DZIEN Date\nData\n\n";
        std::string mid;
        std::vector<std::vector<std::string>> cells;
        for (size_t i = 0; i < charset.texts.size(); ++i) {
            const std::string nr = std::to_string(i + 1);
            const std::string amount = i == 2 ? "" : nr + "2.5";
            const std::string day = i == 2 ? "" : "2010122" + nr;
            mif += "Point " + nr + " " + nr + "\n    Symbol (35,0,12)\n";
            mid += nr + "\t\"" + EncodeToCodePage(charset.texts[i], charset.codePage) + "\"\t" +
                   amount + "\t" + day + "\n";
            cells.push_back({nr, charset.texts[i], amount, day});
        }
        WriteBytes(At("tabs.mif"), mif);
        WriteBytes(At("tabs.mid"), mid);
        const std::vector<GdalFeature> theirs = GdalRead(At("tabs.mif"));
        ASSERT_EQ(theirs.size(), charset.texts.size());
        for (size_t i = 0; i < theirs.size(); ++i) {
            const Json* name = theirs[i].properties.Find("NAZWA");
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->text, charset.texts[i]) << "GDAL's reading of object " << i + 1;
        }
        ExpectSameLayer(At("tabs.mif"), theirs, cells);
    }
}

// ---- 7. values that do not read, and the types GDAL reads in other forms ------------------

TEST_F(GdalMifOracleTest, ValuesThatDoNotReadAreNullAndTheRestOfTheRowReadsAsGdalReadsIt) {
    // Per object: its values, and which of them we read otherwise than GDAL on purpose.
    struct Row {
        std::vector<std::string> values;  // N Integer, F Float, D Date, T Time, DT DateTime
        std::vector<size_t> ours;         // columns whose value is checked against `expected`
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {{"7", "1.5", "20101222", "093005123", "20101222093005123"}, {}, {}},
        // GDAL reads the digits a number starts with (0 when there are none); a value that is
        // not a number is null in ours, so that a merge never takes a made-up number.
        {{"abc", "1.5x", "19991231", "120000000", "19991231235959000"},
         {0, 1},
         {"<null>", "<null>"}},
        {{"12abc", "-", "20000229", "", ""}, {0, 1}, {"<null>", "<null>"}},
        // Dates as other writers put them, which GDAL does not read; an impossible date and an
        // ambiguous one are null in both.
        {{"1", "2", "2010/12/22", "", ""}, {2}, {"2010-12-22"}},
        {{"2", "3", "22.12.2010", "", ""}, {2}, {"2010-12-22"}},
        {{"3", "4", "12/22/2010", "", ""}, {2}, {"2010-12-22"}},
        {{"4", "5", "05/06/2010", "", ""}, {2}, {"<null>"}},
        {{"5", "6", "20101332", "", ""}, {2}, {"<null>"}},
        // Times and date-times without milliseconds, which GDAL does not read.
        {{"6", "7", "", "235959", "20101222093005"}, {3, 4}, {"23:59:59", "2010/12/22 09:30:05"}},
    };
    const char* names[] = {"N", "F", "D", "T", "DT"};
    std::string mif =
        "Version 300\nCharset \"WindowsLatin2\"\nColumns 5\n  N Integer\n  F Float\n  D Date\n"
        "  T Time\n  DT DateTime\nData\n\n";
    std::string mid;
    for (size_t i = 0; i < std::size(rows); ++i) {
        mif += "Point " + std::to_string(i) + " 1\n";
        for (size_t c = 0; c < 5; ++c)
            mid += (c ? "\t" : "") + rows[i].values[c];
        mid += "\n";
    }
    WriteBytes(At("values.mif"), mif);
    WriteBytes(At("values.mid"), mid);
    const std::vector<GdalFeature> theirs = GdalRead(At("values.mif"));
    ASSERT_EQ(theirs.size(), std::size(rows));

    GisLayerMIF layer;
    layer.SetPath(At("values.mif").string());
    ASSERT_NO_THROW(layer.Open());
    ASSERT_EQ(layer.GetLastUid(), static_cast<int>(std::size(rows)));
    const std::vector<MifColumn> columns = MifColumns(At("values.mif"));
    ASSERT_EQ(columns.size(), 5u);
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE("object " + std::to_string(i + 1));
        const GisShape& shape = *layer.GetShape(static_cast<int>(i) + 1);
        for (size_t c = 0; c < 5; ++c) {
            const auto own = std::find(rows[i].ours.begin(), rows[i].ours.end(), c);
            if (own == rows[i].ours.end()) {
                ExpectSameValue(shape, columns[c], theirs[i].properties.Find(names[c]),
                                rows[i].values[c]);
                continue;
            }
            const std::string& want =
                rows[i].expected[static_cast<size_t>(own - rows[i].ours.begin())];
            const GisValue v = shape.GetFieldRaw(names[c]);
            if (want == "<null>") {
                EXPECT_TRUE(v.IsNull()) << names[c] << " = " << v.ToText();
            } else {
                EXPECT_EQ(v.ToText(), want) << names[c];
            }
        }
    }
}

// ---- 8. collections and objects without geometry ------------------------------------------

TEST_F(GdalMifOracleTest, CollectionsAndObjectsWithoutGeometryTakeOneRowEach) {
    WriteBytes(At("coll.mif"),
               "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  N Integer\nData\n\n"
               "Point 1 1\n"
               "Collection 2\n  Line 0 0 1 1\n    Pen (1,2,0)\n  Pline 3\n2 2\n3 3\n4 2\n"
               "    Pen (1,2,0)\n"
               "Collection 1\n  Pline Multiple 2\n  2\n0 0\n1 1\n  2\n5 5\n6 6\n"
               "Collection 1\n  Region 2\n  4\n0 0\n0 4\n4 4\n0 0\n  4\n1 1\n2 1\n1 2\n1 1\n"
               "    Brush (2,0,16777215)\n"
               "Collection 1\n  Multipoint 3\n7 7\n8 8\n9 7\n    Symbol (35,0,12)\n"
               "Collection 3\n  Region 1\n  4\n0 0\n0 1\n1 1\n0 0\n  Pline 2\n0 0\n1 1\n"
               "  Multipoint 1\n5 5\n"
               "NONE\n"
               "Point 9 9\n");
    WriteBytes(At("coll.mid"), "1\n2\n3\n4\n5\n6\n7\n8\n");

    // GDAL's objects, their collections taken apart: the geometries of each row in order.
    const auto rows =
        ParseCsv(RunOk("ogr2ogr -explodecollections -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ " +
                           Quoted(At("coll.mif")),
                       dir_));
    ASSERT_FALSE(rows.empty());
    std::vector<std::vector<Wkt>> gdal(8);
    for (size_t i = 1; i < rows.size(); ++i) {
        const int n = std::stoi(rows[i].at(1));
        ASSERT_TRUE(n >= 1 && n <= 8) << n;
        gdal[static_cast<size_t>(n) - 1].push_back(ParseWkt2D(rows[i].at(0)));
    }
    // The parts of a row's geometries one after the other.
    const auto partsOf = [](const std::vector<Wkt>& geometries) {
        std::vector<std::vector<Point3D>> parts;
        for (const Wkt& w : geometries)
            parts.insert(parts.end(), w.parts.begin(), w.parts.end());
        return parts;
    };

    GisLayerMIF layer;
    layer.SetPath(At("coll.mif").string());
    ASSERT_NO_THROW(layer.Open());
    ASSERT_EQ(layer.GetLastUid(), 8);
    for (int uid = 1; uid <= 8; ++uid) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        const GisShape& shape = *layer.GetShape(uid);
        const GisValue n = shape.GetFieldRaw("N");
        ASSERT_TRUE(n.IsInteger()) << n.ToText();
        EXPECT_EQ(n.AsInt64(), uid);
    }
    // Sections of one kind: the same kind and parts as GDAL reads.
    for (const int uid : {1, 3, 4, 5, 8}) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        const std::vector<Wkt>& theirs = gdal[static_cast<size_t>(uid) - 1];
        ASSERT_EQ(theirs.size(), 1u);
        ExpectSameShape(*layer.GetShape(uid), theirs[0]);
    }
    // A Line section, which GDAL passes over: ours keeps it as the first part of the arc.
    {
        const GisShape& shape = *layer.GetShape(2);
        EXPECT_EQ(shape.GetShapeType(), ShapeType::Arc);
        const auto theirs = partsOf(gdal[1]);
        ASSERT_EQ(shape.GetNumParts(), static_cast<int>(theirs.size()) + 1);
        EXPECT_EQ(shape.GetPartSize(0), 2);
        EXPECT_EQ(shape.GetPoint(0, 1).X, 1);
        for (size_t part = 0; part < theirs.size(); ++part) {
            ASSERT_EQ(shape.GetPartSize(static_cast<int>(part) + 1),
                      static_cast<int>(theirs[part].size()));
            for (size_t i = 0; i < theirs[part].size(); ++i) {
                const Point2D p = shape.GetPoint(static_cast<int>(part) + 1, static_cast<int>(i));
                EXPECT_TRUE(Near(p.X, theirs[part][i].X) && Near(p.Y, theirs[part][i].Y));
            }
        }
    }
    // Sections of several kinds, which GDAL reads as a collection: none of our shape kinds
    // holds them all (a complex shape cannot be saved), so it is an object without geometry.
    EXPECT_EQ(gdal[5].size(), 3u);
    EXPECT_TRUE(layer.GetShape(6)->IsEmpty());
    // NONE: no geometry in both.
    ASSERT_EQ(gdal[6].size(), 1u);
    EXPECT_TRUE(gdal[6][0].type.empty());
    EXPECT_TRUE(layer.GetShape(7)->IsEmpty());
    EXPECT_EQ(layer.GetShape(7)->GetShapeType(), ShapeType::Point);
}

// What a merge does with a MIF layer: every object, with or without geometry, copied into a new
// Shapefile layer by a whole-world enumeration and saved. GDAL must read the copy's objects in
// order, the ones without geometry as such, each with its own row and its Polish text.
TEST_F(GdalMifOracleTest, ObjectsWithoutGeometryReachASavedShapefileWithTheirRows) {
    WriteBytes(At("src.mif"),
               "Version 300\nCharset \"WindowsLatin2\"\nColumns 2\n  N Integer\n"
               "  OPIS Char(20)\nData\n"
               "Region 1\n  4\n0 0\n0 4\n4 4\n0 0\n"
               "NONE\n"
               "Region 1\n  4\n10 0\n10 4\n14 4\n10 0\n"
               "Collection 2\n  Region 1\n  4\n0 0\n0 1\n1 1\n0 0\n"
               "  Pline 2\n0 0\n1 1\n"
               "Region 1\n  4\n20 0\n20 4\n24 4\n20 0\n");
    const char* texts[] = {"Łąka", "Żółw", "Gęś", "źródło", "Ćma"};
    std::string mid;
    for (int i = 0; i < 5; ++i)
        mid += std::to_string(i + 1) + "\t\"" + texts[i] + "\"\n";
    WriteBytes(At("src.mid"), EncodeToCodePage(mid, CodePageWindows1250));
    GisLayerMIF from;
    from.SetPath(At("src.mif").string());
    ASSERT_NO_THROW(from.Open());
    GisLayerSHP to;
    const fs::path copy = At("copy.shp");
    to.Build(copy.string(), EmptyExtent, ShapeType::Unknown);
    to.Open();
    from.ForEach(WholeWorld, [&](GisShape& shape, bool&) { to.AddShape(&shape, true); });
    to.SaveAll();

    const auto rows =
        ParseCsv(RunOk("ogr2ogr -f CSV -lco GEOMETRY=AS_WKT /vsistdout/ " + Quoted(copy), dir_));
    ASSERT_EQ(rows.size(), 6u) << "a header and one row per object";
    for (size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_GE(rows[i].size(), 3u);
        EXPECT_EQ(rows[i][1], std::to_string(i));
        EXPECT_EQ(rows[i][2], texts[i - 1]);
        const Wkt geometry = ParseWkt(rows[i][0]);
        const bool withoutGeometry = i == 2 || i == 4;
        EXPECT_EQ(geometry.type.empty(), withoutGeometry) << rows[i][0];
        if (!withoutGeometry) {
            EXPECT_EQ(KindOfWkt(geometry.type), ShapeType::Polygon) << rows[i][0];
        }
    }
}

}  // namespace
}  // namespace gis
