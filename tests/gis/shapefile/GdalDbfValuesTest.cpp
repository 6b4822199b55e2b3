// Attribute values against an independent implementation, the GDAL command-line tools: number
// columns as GDAL writes them (reals N(24,15)) go through our read, copy and save with every
// value kept within its column's decimals, as we and GDAL read it back; columns of types no
// field has read as the texts GDAL reads, and are saved so; floats with three-digit
// exponents that we write read back the same in GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;

using test_support::AssertGdalToolsRun;
using test_support::Json;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::WriteBytes;

// A column descriptor as a table holds it.
struct Column {
    std::string name;
    char type = 0;
    int width = 0;
    int decimals = 0;
    size_t at = 0;  // of the descriptor in the file
};

std::vector<Column> ColumnsOf(const std::string& dbf) {
    std::vector<Column> columns;
    for (size_t at = 32; at + 32 <= dbf.size() && dbf[at] != '\x0D'; at += 32) {
        const std::string name = dbf.substr(at, 11);
        columns.push_back({name.substr(0, name.find('\0')), dbf[at + 11],
                           static_cast<unsigned char>(dbf[at + 16]),
                           static_cast<unsigned char>(dbf[at + 17]), at});
    }
    return columns;
}

// Equal within `decimals` digits after the point (half a unit of the last), and within the
// precision of a double for values whose digits go beyond it.
bool WithinDecimals(double a, double b, int decimals) {
    const double tolerance =
        0.5 * std::pow(10.0, -decimals) + 4 * DBL_EPSILON * std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= tolerance;
}

class GdalDbfValuesTest : public ::testing::Test {
protected:
    void SetUp() override { AssertGdalToolsRun(dir_); }

    fs::path At(const std::string& name) const { return dir_ / name; }

    // A layer of points written by ogr2ogr from CSV rows (the first column the WKT) with the
    // column types of `csvt`.
    fs::path WriteWithGdal(const std::string& name, const std::string& csv,
                           const std::string& csvt) const {
        WriteBytes(At(name + ".csv"), csv);
        WriteBytes(At(name + ".csvt"), csvt);
        const fs::path shp = At(name + ".shp");
        RunOk("ogr2ogr -f 'ESRI Shapefile' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO " +
                  Quoted(shp) + " " + Quoted(At(name + ".csv")),
              dir_);
        return shp;
    }

    // The attribute values of each record as GDAL reads them (GeoJSON properties).
    std::vector<Json> Properties(const fs::path& file) const {
        const std::string text = RunOk("ogr2ogr -f GeoJSON /vsistdout/ " + Quoted(file), dir_);
        return test_support::GeoJsonProperties(text);
    }

    const test_support::TempDir tmp_{"trasolit-gdal-dbf"};
    const fs::path dir_ = tmp_.Path();
};

// A value of ours against GDAL's reading of the same column: both null, or numbers within the
// column's decimals.
void ExpectSameNumber(const GisValue& ours, const Json* theirs, int decimals) {
    ASSERT_NE(theirs, nullptr);
    if (theirs->kind == Json::Null) {
        EXPECT_TRUE(ours.IsNull()) << "ours " << ours.ToText() << ", GDAL's null";
        return;
    }
    ASSERT_EQ(theirs->kind, Json::Number) << theirs->text;
    ASSERT_TRUE(ours.IsNumber()) << "ours " << ours.ToText() << ", GDAL's " << theirs->text;
    EXPECT_TRUE(WithinDecimals(ours.AsDouble(), theirs->AsDouble(), decimals))
        << "ours " << ours.ToText() << ", GDAL's " << theirs->text;
}

TEST_F(GdalDbfValuesTest, RealsOfGdalKeepEveryValueThroughOurReadCopyAndSave) {
    // Values of a few digits, which a width of 20 with 15 decimals cannot hold, large ones,
    // small ones, and more digits than a double keeps.
    const char* const values[] = {"37155",
                                  "479",
                                  "-37155.123456789012",
                                  "10000000000",
                                  "123456789.123456789",
                                  "0.000000000123456789",
                                  "-0.5",
                                  "0.1",
                                  "1e20",
                                  "-98765432101234.5",
                                  "1.5e-300",
                                  ""};
    std::string csv = "WKT,R,P,K\n";
    int n = 0;
    for (const char* v : values) {
        ++n;
        csv += "\"POINT (" + std::to_string(n) + " 1)\"," + v + "," + v + "," +
               std::to_string(n * 1000003) + "\n";
    }
    const fs::path shp =
        WriteWithGdal("gdal", csv, "\"WKT\",\"Real\",\"Real(14.4)\",\"Integer64(12)\"\n");
    const std::vector<Column> columns = ColumnsOf(ReadBytes(At("gdal.dbf")));
    ASSERT_EQ(columns.size(), 3u);
    // The oracle itself: GDAL's reals are N(24,15).
    EXPECT_EQ(columns[0].width, 24);
    EXPECT_EQ(columns[0].decimals, 15);
    const std::vector<Json> source = Properties(shp);
    ASSERT_EQ(source.size(), std::size(values));

    // Our values of a layer against GDAL's reading of its source, record by record.
    const auto expectSource = [&](GisLayerSHP& layer, const char* what) {
        SCOPED_TRACE(what);
        int records = 0;
        layer.ForEach(WholeWorld, [&](GisShape& shape, bool&) {
            ++records;
            const auto row = static_cast<size_t>(shape.Uid() - 1);
            ASSERT_LT(row, source.size());
            for (const Column& c : columns) {
                SCOPED_TRACE(c.name + " of record " + std::to_string(row + 1));
                ExpectSameNumber(shape.GetFieldRaw(c.name), source[row].Find(c.name), c.decimals);
            }
        });
        EXPECT_EQ(records, static_cast<int>(source.size()));
    };

    GisLayerSHP read;
    read.SetPath(shp.string());
    read.Open();
    expectSource(read, "read");

    // The copy the merge makes: a new layer built empty, the shapes added with their values.
    const fs::path copyPath = At("copy.shp");
    {
        GisLayerSHP copy;
        copy.Build(copyPath.string(), EmptyExtent, ShapeType::Unknown);
        copy.Open();
        read.ForEach(WholeWorld, [&](GisShape& shape, bool&) { copy.AddShape(&shape, true); });
        copy.SaveAll();
    }
    const std::vector<Column> copied = ColumnsOf(ReadBytes(At("copy.dbf")));
    ASSERT_EQ(copied.size(), columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(copied[i].name, columns[i].name);
        EXPECT_EQ(copied[i].width, columns[i].width) << columns[i].name;
        EXPECT_EQ(copied[i].decimals, columns[i].decimals) << columns[i].name;
    }
    GisLayerSHP reread;
    reread.SetPath(copyPath.string());
    reread.Open();
    expectSource(reread, "our copy, read by us");

    const std::vector<Json> theirs = Properties(copyPath);
    ASSERT_EQ(theirs.size(), source.size());
    for (size_t row = 0; row < theirs.size(); ++row) {
        for (const Column& c : columns) {
            SCOPED_TRACE(c.name + " of record " + std::to_string(row + 1) + ", read by GDAL");
            const Json* now = theirs[row].Find(c.name);
            const Json* was = source[row].Find(c.name);
            ASSERT_NE(now, nullptr);
            ASSERT_NE(was, nullptr);
            ASSERT_EQ(now->kind, was->kind) << now->text << " / " << was->text;
            if (was->kind == Json::Number) {
                EXPECT_TRUE(WithinDecimals(now->AsDouble(), was->AsDouble(), c.decimals))
                    << now->text << " / " << was->text;
            }
        }
    }
}

TEST_F(GdalDbfValuesTest, ColumnsOfUnknownTypesReadAndSaveAsTheTextsGdalReads) {
    // GDAL's table, with the type bytes of two columns changed to a memo and a long integer;
    // GDAL reads those as texts, and so do we, with a warning for each.
    const fs::path shp = WriteWithGdal(
        "typed",
        "WKT,NAZWA,UWAGI,KOD,LICZ,POW\n"
        "\"POINT (1 1)\",Laka,0000000001,42,abcd,12.5\n"
        "\"POINT (2 2)\",Pole,,-7,wxyz,-0.25\n"
        "\"POINT (3 3)\",,0000000017,,,\n",
        "\"WKT\",\"String(8)\",\"String(10)\",\"Integer(5)\",\"String(4)\",\"Real(9.3)\"\n");
    std::string dbf = ReadBytes(At("typed.dbf"));
    for (const Column& c : ColumnsOf(dbf)) {
        if (c.name == "UWAGI")
            dbf[c.at + 11] = 'M';
        if (c.name == "LICZ")
            dbf[c.at + 11] = 'I';
    }
    WriteBytes(At("typed.dbf"), dbf);
    const std::vector<Json> theirs = Properties(shp);
    ASSERT_EQ(theirs.size(), 3u);

    GisLayerSHP layer;
    layer.SetPath(shp.string());
    layer.Open();
    const std::string table = fs::absolute(At("typed.dbf")).lexically_normal().string();
    EXPECT_EQ(layer.ReadWarnings(),
              (std::vector<std::string>{"Uwaga: kolumnę „UWAGI” nieznanego typu „M” w pliku „" +
                                            table + "” odczytano jako tekst o jej szerokości",
                                        "Uwaga: kolumnę „LICZ” nieznanego typu „I” w pliku „" +
                                            table + "” odczytano jako tekst o jej szerokości"}));
    for (const char* name : {"UWAGI", "LICZ"}) {
        const GisFieldInfo* field = layer.FieldInfo(layer.FindField(name));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_EQ(field->FieldType, gisFieldTypeString) << name;
    }
    // A text GDAL reads as no value is an empty text here.
    const auto text = [](const Json* value) {
        return value == nullptr || value->kind == Json::Null ? std::string() : value->text;
    };
    int records = 0;
    layer.ForEach(WholeWorld, [&](GisShape& shape, bool&) {
        const auto row = static_cast<size_t>(shape.Uid() - 1);
        ++records;
        ASSERT_LT(row, theirs.size());
        SCOPED_TRACE("record " + std::to_string(row + 1));
        for (const char* name : {"NAZWA", "UWAGI", "LICZ"})
            EXPECT_EQ(shape.GetFieldRaw(name).ToText(), text(theirs[row].Find(name))) << name;
        ExpectSameNumber(shape.GetFieldRaw("KOD"), theirs[row].Find("KOD"), 0);
        ExpectSameNumber(shape.GetFieldRaw("POW"), theirs[row].Find("POW"), 3);
    });
    EXPECT_EQ(records, 3);

    // Saved, the two columns are texts of their widths holding the same values.
    layer.SetModified(true);
    layer.SaveAll();
    const std::string saved = ReadBytes(At("typed.dbf"));
    for (const Column& c : ColumnsOf(saved)) {
        if (c.name == "UWAGI" || c.name == "LICZ") {
            EXPECT_EQ(c.type, 'C') << c.name;
            EXPECT_EQ(c.width, c.name == "UWAGI" ? 10 : 4) << c.name;
        }
    }
    const std::vector<Json> again = Properties(shp);
    ASSERT_EQ(again.size(), theirs.size());
    for (size_t row = 0; row < again.size(); ++row) {
        SCOPED_TRACE("saved record " + std::to_string(row + 1));
        for (const char* name : {"NAZWA", "UWAGI", "LICZ", "KOD", "POW"}) {
            const Json* now = again[row].Find(name);
            ASSERT_NE(now, nullptr) << name;
            EXPECT_EQ(text(now), text(theirs[row].Find(name))) << name;
        }
    }
}

TEST_F(GdalDbfValuesTest, FloatsWithExponentsBeyondTwoDigitsReadTheSameInGdal) {
    const double values[] = {1.5e120, -2.5e-150, 1.7976931348623157e308, 4.9e-320, 123.45, -1e100};
    const fs::path shp = At("floats.shp");
    {
        GisLayerSHP layer;
        layer.Build(shp.string(), EmptyExtent, ShapeType::Unknown);
        layer.Open();
        layer.AddField("WSP", gisFieldTypeFloat, 20, 5);
        int n = 0;
        for (double v : values) {
            GisShape* added = layer.CreateShape(ShapeType::Point);
            ASSERT_NE(added, nullptr);
            added->AddPoint({static_cast<double>(++n), 1});
            added->SetField("WSP", GisValue(v));
        }
        layer.SaveAll();
    }
    const std::vector<Json> theirs = Properties(shp);
    ASSERT_EQ(theirs.size(), std::size(values));
    for (size_t i = 0; i < theirs.size(); ++i) {
        const Json* wsp = theirs[i].Find("WSP");
        ASSERT_NE(wsp, nullptr);
        ASSERT_EQ(wsp->kind, Json::Number) << "record " << i + 1;
        // Our float text keeps 13 to 15 significant digits.
        EXPECT_NEAR(wsp->AsDouble() / values[i], 1.0, 1e-12)
            << "record " << i + 1 << ": GDAL's " << wsp->text;
    }
}

// A layer held in memory, of more fields than one byte counts, whose objects had their values set
// in scrambled orders (some fields left unset, a field added after the first objects): every
// value saved is the one set, as GDAL and we read the table back.
TEST_F(GdalDbfValuesTest, ValuesSetInAnyOrderOnAWideLayerInMemoryAreSavedAsSet) {
    constexpr int kFields = 140;
    constexpr int kObjects = 6;
    const fs::path shp = At("szeroka.shp");
    GisLayerSHP layer;
    layer.Build(shp.string(), EmptyExtent, ShapeType::Point);
    layer.Open();
    const auto name = [](int i) { return "P" + std::to_string(1000 + i).substr(1); };
    for (int i = 0; i < kFields; ++i) {
        switch (i % 5) {
            case 0:
                layer.AddField(name(i), gisFieldTypeString, 30, 0);
                break;
            case 1:
                layer.AddField(name(i), gisFieldTypeNumber, 10, 0);
                break;
            case 2:
                layer.AddField(name(i), gisFieldTypeNumber, 12, 3);
                break;
            case 3:
                layer.AddField(name(i), gisFieldTypeDate, 8, 0);
                break;
            default:
                layer.AddField(name(i), gisFieldTypeBoolean, 1, 0);
                break;
        }
    }
    const auto expected = [](int object, int i) -> GisValue {
        switch (i % 5) {
            case 0:
                return GisValue("wartość " + std::to_string(object) + "-" + std::to_string(i) +
                                (i % 2 ? " żółć" : ""));
            case 1:
                return GisValue(std::int32_t{i * 1000 - object * 77});
            case 2:
                return GisValue(i + 0.125 * (1 + object));
            case 3:
                return GisValue(GisDate{2000 + object, 1 + i % 12, 1 + i % 28});
            default:
                return GisValue((i + object) % 3 == 0);
        }
    };
    const auto isSet = [](int object, int i) { return (i + object) % 7 != 0; };
    std::vector<GisShape*> shapes;
    for (int object = 0; object < kObjects; ++object) {
        if (object == 2)
            layer.AddField("POZNE", gisFieldTypeString, 10, 0);  // past every count so far
        GisShape* shape = layer.CreateShape(ShapeType::Point);
        shape->AddPoint({1.0 * object, 2});
        std::vector<int> order(kFields);
        for (int i = 0; i < kFields; ++i)
            order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(object));
        for (const int i : order) {
            if (isSet(object, i))
                shape->SetFieldAt(layer.FindField(name(i)), expected(object, i));
        }
        shapes.push_back(shape);
    }
    shapes[0]->SetField("POZNE", GisValue("późne"));
    layer.SaveAll();

    const std::vector<Json> theirs = Properties(shp);
    ASSERT_EQ(theirs.size(), static_cast<size_t>(kObjects));
    GisLayerSHP reread;
    reread.SetPath(shp.string());
    reread.Open();
    ASSERT_EQ(reread.FieldCount(), kFields + 1);
    for (int object = 0; object < kObjects; ++object) {
        const Json& row = theirs[static_cast<size_t>(object)];
        GisShape* ours = reread.GetShape(object + 1);
        ASSERT_NE(ours, nullptr);
        for (int i = 0; i < kFields; ++i) {
            SCOPED_TRACE("field " + name(i) + " of object " + std::to_string(object));
            const Json* value = row.Find(name(i));
            const GisValue read = ours->GetFieldRaw(name(i));
            if (!isSet(object, i)) {
                // No value: GDAL leaves out a blank date and reads the others as null or empty.
                EXPECT_TRUE(value == nullptr || value->kind == Json::Null ||
                            (value->kind == Json::String && value->text.empty()))
                    << value->text;
                EXPECT_TRUE(read.IsNull() || read.IsUnassigned() || read.ToText().empty())
                    << read.ToText();
                continue;
            }
            ASSERT_NE(value, nullptr);
            const GisValue want = expected(object, i);
            EXPECT_TRUE(ValuesEqual(read, want)) << read.ToText() << " / " << want.ToText();
            if (want.IsText()) {
                ASSERT_EQ(value->kind, Json::String);
                EXPECT_EQ(value->text, want.Text());
            } else if (want.IsNumber()) {
                ASSERT_EQ(value->kind, Json::Number);
                EXPECT_EQ(value->AsDouble(), want.AsDouble());
            } else if (want.IsDate()) {
                ASSERT_EQ(value->kind, Json::String);
                std::string date = value->text;
                std::replace(date.begin(), date.end(), '/', '-');
                EXPECT_EQ(date, want.Date().ToText());
            } else {
                // A logical column, which GDAL reads as its letter.
                ASSERT_EQ(value->kind, Json::String);
                EXPECT_EQ(value->text, want.Boolean() ? "Y" : "N");
            }
        }
        const Json* late = row.Find("POZNE");
        ASSERT_NE(late, nullptr);
        if (object == 0) {
            EXPECT_EQ(late->kind, Json::String);
            EXPECT_EQ(late->text, "późne");
        } else {
            EXPECT_TRUE(late->kind == Json::Null || late->text.empty()) << late->text;
        }
        EXPECT_EQ(ours->GetFieldRaw("POZNE").ToText(), object == 0 ? "późne" : "");
    }
}

// A field cursor gives what GetField gives, field for field: values of the table GDAL wrote
// (empty ones as the type's default), values set on the shape over them, null set on it, and
// fields added after the file was read; read in rising order with gaps, and again after a step
// back.
TEST_F(GdalDbfValuesTest, AFieldCursorReadsWhatGetFieldReads) {
    const fs::path shp =
        WriteWithGdal("kursor",
                      "WKT,NAZWA,KOD,POW,DATA\n"
                      "POINT (1 1),Łąka,7,12.5,2020/05/17\n"
                      "POINT (2 2),,,,\n"
                      "POINT (3 3),Pole,-3,0.25,1999/12/31\n",
                      "\"WKT\",\"String(20)\",\"Integer(9)\",\"Real(12.3)\",\"Date\"\n");
    GisLayerSHP layer;
    layer.SetPath(shp.string());
    layer.Open();
    layer.AddField("NOWE", gisFieldTypeString, 10, 0);
    GisShape* first = layer.GetShape(1);
    ASSERT_NE(first, nullptr);
    first->SetField("KOD", GisValue(static_cast<std::int32_t>(70)));
    first->SetField("NAZWA", GisValue::MakeNull());
    layer.GetShape(3)->SetField("NOWE", GisValue("nowa"));

    const int fields = layer.FieldCount();
    ASSERT_EQ(fields, 5);  // the four of the file and NOWE
    for (int uid = 1; uid <= 3; ++uid) {
        SCOPED_TRACE(uid);
        const GisShape& shape = *layer.GetShape(uid);
        for (const std::vector<int>& order :
             {std::vector<int>{0, 1, 2, 3, 4}, {1, 3, 4}, {2, 4, 0, 4}}) {
            GisShape::FieldCursor cursor(shape);
            for (const int index : order) {
                SCOPED_TRACE(layer.FieldInfo(index)->Name);
                GisValue value("stale");
                cursor.Read(index, value);
                const GisValue expected = shape.GetField(layer.FieldInfo(index)->Name);
                EXPECT_TRUE(ValuesEqual(value, expected))
                    << value.ToText() << " against " << expected.ToText();
                EXPECT_EQ(value.Raw().index(), expected.Raw().index());
            }
        }
    }
}

}  // namespace
}  // namespace gis
