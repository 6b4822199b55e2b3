/*
 * Checks how DBF attribute tables are written from a vector layer and read back into one, down to
 * single bytes. The writing tests fill a layer, create a table, write one record per shape, close
 * the table and compare raw bytes at offsets taken from the file's own header. The reading tests
 * start from bytes assembled by RawTable, including headers whose lengths or counts are false;
 * they open the table, let it create its fields in a layer and fetch values by 1-based record
 * number and field name. Value conversion is covered by two parameterized suites, one per
 * direction. The fixture supplies the directory, the write sequence and the expected error text
 * that the tests share.
 */
#include "gis/shapefile/GisFileDBF.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/GisException.h"
#include "gis/core/NumberText.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

// Reads a little-endian 16-bit number, low byte first: E1 00 gives 225. The casts to unsigned char
// matter because a plain char of 0x80 or more may be negative and would smear its sign over the
// high bits. The caller must make sure that at + 1 is inside the string.
std::uint16_t U16At(const std::string& b, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// Little-endian as well, but built from the most significant byte at at + 3 downwards, so that
// each step shifts the earlier bytes up: 02 00 00 00 gives 2.
std::uint32_t U32At(const std::string& b, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// A table assembled byte by byte, for files other writers (or broken ones) produce. The
// header lengths and the count are computed unless overridden.
struct Column {
    std::string name;  // raw bytes, at most 11
    char type;
    // Stored in a single descriptor byte, so 255 is the largest width that survives.
    int width;
    int decimals = 0;
};

// An aggregate filled by position, so the order of the members is part of its use: columns,
// records, header length, record length, count, end mark. The overrides change what the header
// claims, not the bytes that follow it, which is how the tests get a header that disagrees with
// its file.
struct RawTable {
    std::vector<Column> columns;
    std::vector<std::string> records;  // each without its deletion flag
    // A negative value means "compute it"; 0 is therefore a real override, and the tests use it as
    // a broken length.
    int headerLength = -1;
    int recordLength = -1;
    // Wider than the 32-bit header entry, so that counts up to 4294967295 can be given while -1
    // still means the number of records.
    long long count = -1;
    // Set to false when a test appends its own rows after the assembled bytes, since the end mark
    // would otherwise stand in front of them.
    bool endMark = true;

    // Lays out the header, one 32-byte descriptor per column, the 0x0D terminator, the rows and
    // the optional 0x1A. Descriptors are built first because both computed lengths depend on them.
    std::string Bytes() const {
        std::string header(32, '\0');
        header[0] = 3;
        // The date of last update, with the year counted from 1900: 110, 12, 22 stands for 22
        // December 2010.
        header[1] = 110;
        header[2] = 12;
        header[3] = 22;
        int fieldsWidth = 0;
        std::string descriptors;
        for (const Column& c : columns) {
            std::string d(32, '\0');
            // Replacing as many bytes as the name has keeps the descriptor at 32 bytes and leaves
            // zeros behind a short name. A name of 11 bytes runs right up to the type at byte 11,
            // with no zero between them.
            d.replace(0, c.name.size(), c.name);
            d[11] = c.type;
            d[16] = static_cast<char>(c.width);
            d[17] = static_cast<char>(c.decimals);
            descriptors += d;
            fieldsWidth += c.width;
        }
        // The computed length covers the header, the descriptors and the terminator: two columns
        // give 32 + 64 + 1 = 97, which is where the first row begins.
        const auto hl = static_cast<std::uint16_t>(
            headerLength >= 0 ? headerLength : static_cast<int>(32 + descriptors.size() + 1));
        // The extra 1 is the deletion flag in front of the fields. Widths of 2 and 3 give a record
        // length of 6.
        const auto rl =
            static_cast<std::uint16_t>(recordLength >= 0 ? recordLength : 1 + fieldsWidth);
        const auto n = static_cast<std::uint32_t>(count >= 0 ? count : records.size());
        // The count goes into bytes 4 to 7, low byte first, matching what U32At reads.
        for (int i = 0; i < 4; ++i)
            header[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        header[8] = static_cast<char>(hl & 0xFF);
        header[9] = static_cast<char>(hl >> 8);
        header[10] = static_cast<char>(rl & 0xFF);
        header[11] = static_cast<char>(rl >> 8);
        std::string bytes = header + descriptors + '\x0D';
        // The blank is the deletion flag of a live record. Records are appended as given, so a
        // text whose length differs from the sum of the widths shifts the rows after it.
        for (const std::string& r : records)
            bytes += ' ' + r;
        if (endMark)
            bytes += '\x1A';
        return bytes;
    }
};

// Gives each test a directory of its own and the steps for writing a table and for checking a
// failed opening.
class GisFileDBFTest : public testing::Test {
protected:
    // Writes one record per shape of the layer's edit list (in uid order).
    fs::path WriteTable(GisLayerVector& layer, const std::string& name = "t.dbf") {
        const fs::path path = dir_ / name;
        // Export names have to be settled before Create, because they are what goes into the
        // descriptors; the collision test finds NR_DZ_01 there.
        GisFileDBF::ComputeExportNames(layer);
        auto table = GisFileDBF::Create(path, layer);
        // FindFirst and FindNext move a cursor kept by the layer, so the loop body must not start
        // another enumeration of the same layer.
        for (GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext()) {
            table->WriteRecord(*s);
        }
        // Closing before the path is returned lets callers read the finished file at once, with
        // its record count and end mark in place.
        table->Close();
        return path;
    }

    // The message of the error opening the table at `path` throws ("<no error>" when none).
    static std::string OpeningError(const fs::path& path) {
        // A layer of its own keeps a failed opening from touching the layer of the calling test.
        GisLayerVector layer;
        try {
            GisFileDBF::OpenForReading(path, layer);
        } catch (const GisException& e) {
            return e.what();
        }
        // A text instead of a test failure, so that comparing it with Corrupted(path) shows in the
        // log that the opening unexpectedly succeeded.
        return "<no error>";
    }
    // The complete expected message, with the number and the path. Comparing the whole text also
    // checks that the error names the file that was being opened.
    static std::string Corrupted(const fs::path& path) {
        return "0034 File \"" + path.string() + "\" has wrong format or was corrupted";
    }

    // `width` bytes at `offset` inside the fields of record `record` (1-based).
    static std::string FieldBytes(const std::string& file, int record, int offset, int width) {
        // Both lengths come from the file under test, so the helper works for any set of columns
        // but relies on the header being right; tests of false headers do not use it.
        const size_t header = U16At(file, 8);
        const size_t length = U16At(file, 10);
        // Skips the header, the earlier records and the deletion flag. With a header of 225 and
        // records of 53, offset 0 of record 2 is 225 + 53 + 1 = 279.
        return file.substr(header + (record - 1) * length + 1 + offset, width);
    }

    // Must stay declared before dir_, which is initialized from it: members are initialized in
    // declaration order.
    const test_support::TempDir tmp_{"trasolit-dbf"};
    const fs::path dir_ = tmp_.Path();
};

// A point shape with a location, so that it is enumerated.
GisShape* NewShape(GisLayerVector& layer) {
    // The tests go on using this pointer to set values after the shape has been created and do not
    // delete it.
    GisShape* s = layer.CreateShape(ShapeType::Point);
    s->AddPoint({1, 2});
    return s;
}

// ---- writing ----------------------------------------------------------------------------

TEST_F(GisFileDBFTest, HeaderAndDescriptorsAreWrittenAsTheFormatLaysThemOut) {
    // Eight fields are added but six are to be written: one is deleted and one is marked as not
    // exported. The widths given to Wsp, Ok and Dzien are deliberately unsuitable, so that the
    // fixed widths of their types have to replace them.
    GisLayerVector layer;
    layer.AddField("Nazwa", gisFieldTypeString, 10, 0);
    layer.AddField("Kod", gisFieldTypeNumber, 5, 0);
    layer.AddField("Pow", gisFieldTypeNumber, 8, 2);
    layer.AddField("Wsp", gisFieldTypeFloat, 7, 3);
    layer.AddField("Ok", gisFieldTypeBoolean, 4, 0);
    layer.AddField("Dzien", gisFieldTypeDate, 3, 0);
    layer.AddField("Stare", gisFieldTypeString, 5, 0);
    // Deleting marks the field and keeps its place in the layer, so the indices 3, 4 and 5 used at
    // the end of the test still mean Wsp, Ok and Dzien.
    layer.DeleteField("Stare");
    layer.AddField("Ukryte", gisFieldTypeString, 5, 0);
    layer.FieldInfo(layer.FindField("Ukryte"))->NotExported = true;
    NewShape(layer)->SetField("Nazwa", "a");
    NewShape(layer)->SetField("Nazwa", "b");

    // The date is taken on both sides of the writing, because midnight may pass in between; a
    // match with either one is enough.
    const std::time_t before = std::time(nullptr);
    const std::string file = ReadBytes(WriteTable(layer));
    const std::time_t after = std::time(nullptr);

    // 32 + 6 descriptors + terminator; 1 + 10 + 5 + 8 + 20 + 1 + 8.
    ASSERT_EQ(file.size(), 225u + 2 * 53 + 1);
    EXPECT_EQ(file[0], 3);
    bool dateMatches = false;
    for (std::time_t t : {before, after}) {
        std::tm tm{};
        localtime_r(&t, &tm);
        // tm_year already counts from 1900 as the file does, while tm_mon starts at 0 and needs
        // the 1. The year is compared as an unsigned byte because it exceeds 127 from 2028 on.
        dateMatches |= static_cast<unsigned char>(file[1]) == tm.tm_year &&
                       file[2] == tm.tm_mon + 1 && file[3] == tm.tm_mday;
    }
    EXPECT_TRUE(dateMatches);
    EXPECT_EQ(U32At(file, 4), 2u);
    // 32 bytes of header, six descriptors of 32 and the terminator make 225; the two omitted
    // fields add nothing.
    EXPECT_EQ(U16At(file, 8), 225);
    EXPECT_EQ(U16At(file, 10), 53);
    // Reserved bytes and flags are zero; byte 29, the language driver, declares Windows-1250.
    EXPECT_EQ(file.substr(12, 17), std::string(17, '\0'));
    EXPECT_EQ(static_cast<unsigned char>(file[29]), 0xC8);
    EXPECT_EQ(file.substr(30, 2), std::string(2, '\0'));

    struct Expected {
        std::string name;
        char type;
        int width, decimals;
    };
    const std::vector<Expected> expected = {{"NAZWA", 'C', 10, 0}, {"KOD", 'N', 5, 0},
                                            {"POW", 'N', 8, 2},    {"WSP", 'F', 20, 5},
                                            {"OK", 'L', 1, 0},     {"DZIEN", 'D', 8, 0}};
    // Descriptors are expected in the order of the fields with no gap for the omitted ones: number
    // i starts at 32 + 32 * i.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const std::string d = file.substr(32 + 32 * i, 32);
        std::string name = expected[i].name;
        // Pads with zeros to the full name slot, so that the comparison also catches stray bytes
        // left behind a short name.
        name.resize(11, '\0');
        EXPECT_EQ(d.substr(0, 11), name);
        EXPECT_EQ(d[11], expected[i].type);
        EXPECT_EQ(d.substr(12, 4), std::string(4, '\0'));
        EXPECT_EQ(d[16], expected[i].width);
        EXPECT_EQ(d[17], expected[i].decimals);
        EXPECT_EQ(d.substr(18, 14), std::string(14, '\0'));
    }
    // The last byte of the 225-byte header; the first record's deletion flag follows directly at
    // 225.
    EXPECT_EQ(file[224], '\x0D');
    EXPECT_EQ(file[225], ' ');
    EXPECT_EQ(file.substr(226, 10), "a         ");
    // The second record starts one record length after the first, at 278.
    EXPECT_EQ(file[225 + 53], ' ');
    EXPECT_EQ(file.substr(225 + 53 + 1, 10), "b         ");
    EXPECT_EQ(file.back(), '\x1A');

    // The clamping is written back into the fields.
    EXPECT_EQ(layer.FieldInfo(3)->Width, 20);
    // A boolean asked for with width 4 ends up with the one character it is stored in, and the
    // date below goes from 3 to 8.
    EXPECT_EQ(layer.FieldInfo(4)->Width, 1);
    EXPECT_EQ(layer.FieldInfo(5)->Width, 8);
}

// Eleven characters are the most that fit in the name slot, so the type letter comes directly
// after them. The second field shows that the following descriptor still starts at 64.
TEST_F(GisFileDBFTest, AnElevenCharacterNameFillsItsDescriptorSlotWithoutATerminatingZero) {
    GisLayerVector layer;
    layer.AddField("Abcdefghijk", gisFieldTypeString, 3, 0);
    layer.AddField("Next", gisFieldTypeString, 3, 0);
    const std::string file = ReadBytes(WriteTable(layer));
    EXPECT_EQ(file.substr(32, 12), "ABCDEFGHIJKC");
    // The explicit length of 12 is needed because the literal contains zeros, at the first of
    // which a plain conversion would stop.
    EXPECT_EQ(file.substr(64, 12), std::string("NEXT\0\0\0\0\0\0\0C", 12));
}

// One value, the field it is written into and the exact bytes expected, blanks included. The
// length of the text also states the width the field should end up with.
struct WriteCase {
    GisFieldType type;
    int width, decimals;
    GisValue value;
    std::string text;  // the field's bytes in the record
};

// GoogleTest finds this function through the namespace of WriteCase and uses it to name the
// parameter in its log, instead of printing the raw bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << "type " << c.type << " (" << c.width << "," << c.decimals << ") value \""
        << c.value.ToText() << "\" -> \"" << c.text << "\"";
}

class GisFileDBFWriteValueTest : public GisFileDBFTest,
                                 public testing::WithParamInterface<WriteCase> {};

// Writes a table with one field and one record, so the value starts directly behind the deletion
// flag.
TEST_P(GisFileDBFWriteValueTest, ValueIsWrittenAsExpectedText) {
    const WriteCase& c = GetParam();
    GisLayerVector layer;
    layer.AddField("V", c.type, c.width, c.decimals);
    GisShape* s = NewShape(layer);
    // An unassigned value stands for a field that was not set on the shape, which must come out
    // blank just like a null that was set explicitly.
    if (!c.value.IsUnassigned())
        s->SetField("V", c.value);
    const std::string file = ReadBytes(WriteTable(layer));
    // The width is taken from the written descriptor and not from the case, since it may have been
    // changed: 30 is written as 20.
    const int width = static_cast<unsigned char>(file[32 + 16]);
    // Stops here if the record length does not match, because the slice taken from the record
    // below would then mean nothing.
    ASSERT_EQ(U16At(file, 10), 1 + width);
    EXPECT_EQ(FieldBytes(file, 1, 0, width), c.text);
}

const GisDate kDay{2010, 12, 22};

INSTANTIATE_TEST_SUITE_P(
    Numbers, GisFileDBFWriteValueTest,
    testing::Values(WriteCase{gisFieldTypeNumber, 5, 0, GisValue(42), "   42"},
                    WriteCase{gisFieldTypeNumber, 5, 0, GisValue(-42), "  -42"},
                    WriteCase{gisFieldTypeNumber, 5, 0, GisValue(99999), "99999"},
                    WriteCase{gisFieldTypeNumber, 5, 0, GisValue(123456), "99999"},
                    WriteCase{gisFieldTypeNumber, 5, 0, GisValue(-123456), "-9999"},
                    WriteCase{gisFieldTypeNumber, 5, 1, GisValue(123456.7), "999.9"},
                    WriteCase{gisFieldTypeNumber, 5, 1, GisValue(-123456.7), "-99.9"},
                    WriteCase{gisFieldTypeNumber, 5, 1, GisValue(12.34), " 12.3"},
                    WriteCase{gisFieldTypeNumber, 8, 2, GisValue(3.14159), "    3.14"},
                    WriteCase{gisFieldTypeNumber, 8, 2, GisValue(-1.5), "   -1.50"},
                    WriteCase{gisFieldTypeNumber, 8, 3, GisValue(7), "   7.000"},
                    WriteCase{gisFieldTypeNumber, 6, 0, GisValue(), "      "},
                    WriteCase{gisFieldTypeNumber, 6, 0, GisValue::MakeNull(), "      "},
                    WriteCase{gisFieldTypeNumber, 20, 0, GisValue(std::int64_t{-12345678901234}),
                              "     -12345678901234"},
                    // Widths beyond 20 are cut; decimals then leave room for two characters.
                    WriteCase{gisFieldTypeNumber, 30, 0, GisValue(std::int64_t{1} << 62),
                              " 4611686018427387904"},
                    WriteCase{gisFieldTypeNumber, 10, 10, GisValue(1), "1.00000000"},
                    WriteCase{gisFieldTypeNumber, 10, 10, GisValue(2), "2.00000000"},
                    // A value that fits with fewer decimals is rounded to those, the '.'
                    // going with the last one; only a whole part that does not fit is nines.
                    WriteCase{gisFieldTypeNumber, 10, 10, GisValue(10), "10.0000000"},
                    WriteCase{gisFieldTypeNumber, 10, 10, GisValue(12345.5), "12345.5000"},
                    WriteCase{gisFieldTypeNumber, 10, 10, GisValue(1234567890.4), "1234567890"},
                    WriteCase{gisFieldTypeNumber, 10, 10, GisValue(12345678901.0), "9.99999999"},
                    WriteCase{gisFieldTypeNumber, 8, 3, GisValue(-37155.46), "-37155.5"},
                    WriteCase{gisFieldTypeNumber, 20, 15, GisValue(37155.0),
                              "37155.00000000000000"},
                    // Rounding to fewer decimals carries into a new digit.
                    WriteCase{gisFieldTypeNumber, 5, 3, GisValue(99.996), "100.0"},
                    WriteCase{gisFieldTypeNumber, 3, 2, GisValue(9.96), " 10"},
                    WriteCase{gisFieldTypeNumber, 1, 0, GisValue(7), "7"},
                    WriteCase{gisFieldTypeNumber, 1, 0, GisValue(-7), "-"}));

// Reals fill 20 characters in scientific notation whatever width was asked for. A positive value
// with a two-digit exponent has 14 mantissa decimals (2 + 14 + 4 = 20); a minus sign costs one, a
// three-digit exponent another, so -2.5e-150 is left with 12.
INSTANTIATE_TEST_SUITE_P(
    Floats, GisFileDBFWriteValueTest,
    testing::Values(WriteCase{gisFieldTypeFloat, 0, 0, GisValue(123.45), "1.23450000000000E+02"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(-0.5), "-5.0000000000000E-01"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(0.0), "0.00000000000000E+00"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(1e99), "1.00000000000000E+99"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(-2.5e-99), "-2.5000000000000E-99"},
                    // A three-digit exponent as it is, one mantissa digit fewer.
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(1.5e120), "1.5000000000000E+120"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(1e150), "1.0000000000000E+150"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(-2.5e-150), "-2.500000000000E-150"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(-1.7976931348623157e308),
                              "-1.797693134862E+308"},
                    WriteCase{gisFieldTypeFloat, 0, 0, GisValue(42), "4.20000000000000E+01"},
                    WriteCase{gisFieldTypeFloat, 30, 0, GisValue::MakeNull(),
                              std::string(20, ' ')}));

// The requested widths of 5 and 1 have no effect: a boolean takes one character and a date eight.
// Text is converted on the way, "t" to Y and "2010-01-05" to 20100105, and null becomes blanks
// rather than N or a default date.
INSTANTIATE_TEST_SUITE_P(
    BooleansAndDates, GisFileDBFWriteValueTest,
    testing::Values(WriteCase{gisFieldTypeBoolean, 1, 0, GisValue(true), "Y"},
                    WriteCase{gisFieldTypeBoolean, 5, 0, GisValue(false), "N"},
                    WriteCase{gisFieldTypeBoolean, 1, 0, GisValue::MakeNull(), " "},
                    WriteCase{gisFieldTypeBoolean, 1, 0, GisValue("t"), "Y"},
                    WriteCase{gisFieldTypeDate, 8, 0, GisValue(kDay), "20101222"},
                    WriteCase{gisFieldTypeDate, 1, 0, GisValue("2010-01-05"), "20100105"},
                    WriteCase{gisFieldTypeDate, 8, 0, GisValue::MakeNull(), "        "},
                    // Values a date field keeps as they were given but cannot write.
                    WriteCase{gisFieldTypeDate, 8, 0, GisValue(true), "19000101"},
                    WriteCase{gisFieldTypeDate, 8, 0, GisValue(1e12), "19000101"}));

// Text is left-justified and padded, with its leading blanks kept. Widths count encoded bytes:
// "Łąka" takes four in Windows-1250, so two blanks fill width 6. A zero inside the text becomes a
// blank, because a reader would take it for the end, and an arrow, which the code page lacks,
// becomes a question mark.
INSTANTIATE_TEST_SUITE_P(
    Strings, GisFileDBFWriteValueTest,
    testing::Values(WriteCase{gisFieldTypeString, 6, 0, GisValue("abc"), "abc   "},
                    WriteCase{gisFieldTypeString, 6, 0, GisValue("  abc"), "  abc "},
                    WriteCase{gisFieldTypeString, 4, 0, GisValue::MakeNull(), "    "},
                    WriteCase{gisFieldTypeString, 6, 0, GisValue("Łąka"), "\xA3\xB9ka  "},
                    WriteCase{gisFieldTypeString, 5, 0, GisValue(std::string("a\0b", 3)), "a b  "},
                    WriteCase{gisFieldTypeString, 5, 0, GisValue(12.5), "12.5 "},
                    // A character Windows-1250 lacks.
                    WriteCase{gisFieldTypeString, 3, 0, GisValue("€→"), "\x80? "}));

TEST_F(GisFileDBFTest, AStringFieldWiderThan254IsWrittenAs254AndLongerTextsAreCut) {
    GisLayerVector layer;
    layer.AddField("Opis", gisFieldTypeString, 10, 0);
    std::string text;
    // Letters in a running cycle, so that a cut at the wrong place or a shifted copy changes the
    // result.
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    NewShape(layer)->SetField("Opis", text);
    // Setting the text has widened the field from 10 to 300, which is what puts it above the limit
    // of the file.
    ASSERT_EQ(layer.FieldInfo(0)->Width, 300);

    const std::string file = ReadBytes(WriteTable(layer));
    EXPECT_EQ(static_cast<unsigned char>(file[32 + 16]), 254);
    // 254 bytes of text plus the deletion flag.
    EXPECT_EQ(U16At(file, 10), 255);
    // The layer takes over the width that was written, so it agrees with the file afterwards.
    EXPECT_EQ(layer.FieldInfo(0)->Width, 254);
    EXPECT_EQ(FieldBytes(file, 1, 0, 254), text.substr(0, 254));
    EXPECT_EQ(file.size(), 32u + 32 + 1 + 255 + 1);
}

// The rules behind the table: width is cut to 20 first, then decimals to width - 2, which leaves
// room for a digit and the point, and neither may be negative. So 25,25 becomes 20,18, while 1,0
// stays as it is although 1 - 2 is below 0.
TEST_F(GisFileDBFTest, NumberWidthAndDecimalsAreClampedAndWrittenBack) {
    struct Case {
        int width, decimals, wantWidth, wantDecimals;
    };
    const Case cases[] = {{10, 10, 10, 8},  {5, 4, 5, 3}, {30, 2, 20, 2},
                          {25, 25, 20, 18}, {1, 0, 1, 0}, {8, -3, 8, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "," << c.decimals);
        GisLayerVector layer;
        layer.AddField("N", gisFieldTypeNumber, c.width, c.decimals);
        const std::string file = ReadBytes(WriteTable(layer));
        EXPECT_EQ(file[32 + 16], c.wantWidth);
        EXPECT_EQ(file[32 + 17], c.wantDecimals);
        EXPECT_EQ(layer.FieldInfo(0)->Width, c.wantWidth);
        EXPECT_EQ(layer.FieldInfo(0)->Decimal, c.wantDecimals);
    }
}

// A table needs at least one column, so a layer with nothing to write gets a one-character column
// called _DUMMY. Records must still match the shapes one to one, which is why two are expected.
TEST_F(GisFileDBFTest, ATableWithoutWrittenFieldsGetsThePlaceholderThatReadsBackAsNoField) {
    GisLayerVector layer;
    layer.AddField("Gone", gisFieldTypeString, 4, 0);
    layer.DeleteField("Gone");
    NewShape(layer);
    NewShape(layer);
    const fs::path path = WriteTable(layer);
    const std::string file = ReadBytes(path);

    // Header, one descriptor and terminator, then two records of two bytes (flag and blank) and
    // the end mark: 70 bytes.
    ASSERT_EQ(file.size(), 32u + 32 + 1 + 2 * 2 + 1);
    EXPECT_EQ(U16At(file, 8), 65);
    EXPECT_EQ(U16At(file, 10), 2);
    EXPECT_EQ(file.substr(32, 12), std::string("_DUMMY\0\0\0\0\0C", 12));
    EXPECT_EQ(file[32 + 16], 1);
    EXPECT_EQ(file.substr(65, 4), "    ");

    GisLayerVector read;
    auto table = GisFileDBF::OpenForReading(path, read);
    table->CreateFields(read);
    EXPECT_EQ(table->RecordCount(), 2u);
    // The placeholder does occupy a field on reading, but as a deleted one, so a table written
    // this way does not gain a visible column.
    ASSERT_EQ(read.FieldCount(), 1);
    EXPECT_TRUE(read.FieldInfo(0)->Deleted);
}

// The widths are fixed when the table is created. If a record followed the current width of A
// instead, it would be 9 bytes long in a table that declares 6, and the rows behind it would be
// out of step.
TEST_F(GisFileDBFTest, RecordsFollowTheDescriptorsWidthsEvenIfAFieldWidensMeanwhile) {
    GisLayerVector layer;
    layer.AddField("A", gisFieldTypeString, 3, 0);
    layer.AddField("B", gisFieldTypeString, 2, 0);
    GisShape* s = NewShape(layer);
    // The steps of WriteTable are done by hand here, because the values have to be set between
    // Create and WriteRecord.
    GisFileDBF::ComputeExportNames(layer);
    auto table = GisFileDBF::Create(dir_ / "w.dbf", layer);
    s->SetField("A", "abcdef");  // widens A to 6
    s->SetField("B", "xy");
    table->WriteRecord(*s);
    table->Close();
    const std::string file = ReadBytes(dir_ / "w.dbf");
    // Flag, 3 and 2: the width of A before it grew.
    EXPECT_EQ(U16At(file, 10), 6);
    // "abcdef" is cut to the three characters declared, and B still begins where its descriptor
    // places it.
    EXPECT_EQ(file.substr(U16At(file, 8)), " abcxy\x1A");
}

// The separator is a setting of the thread that display code may have changed. The file needs a
// point regardless, and the caller must find the setting as it was.
TEST_F(GisFileDBFTest, WritingKeepsTheThreadsDecimalSeparatorAndCloseIsFinal) {
    GisLayerVector layer;
    layer.AddField("N", gisFieldTypeNumber, 8, 2);
    GisShape* s = NewShape(layer);
    s->SetField("N", 2.25);
    auto table = GisFileDBF::Create(dir_ / "s.dbf", layer);
    // Saved and put back because the setting outlives the test and would otherwise reach the ones
    // run after it.
    const char saved = CurrentDecimalSeparator();
    SetCurrentDecimalSeparator(',');
    table->WriteRecord(*s);
    EXPECT_EQ(CurrentDecimalSeparator(), ',');
    SetCurrentDecimalSeparator(saved);
    table->Close();
    const std::string closed = ReadBytes(dir_ / "s.dbf");
    // Writing or closing again after Close must leave the file alone: no second record, no second
    // end mark and the same count. The bytes are compared as a whole to show it.
    table->WriteRecord(*s);
    table->Close();
    EXPECT_EQ(ReadBytes(dir_ / "s.dbf"), closed);
    EXPECT_EQ(U32At(closed, 4), 1u);
    // Five blanks in front: one is the deletion flag and four pad 2.25 to width 8. A comma here
    // would mean that the thread's separator had leaked into the file.
    EXPECT_EQ(closed.substr(U16At(closed, 8)), "     2.25\x1A");
}

TEST_F(GisFileDBFTest, AnUnsupportedFieldTypeFailsBeforeAnyFileIsCreated) {
    GisLayerVector layer;
    layer.AddField("A", gisFieldTypeString, 2, 0);
    // The cast makes a type value that the writer does not support. It follows a valid field, so a
    // writer that checked types while writing would already have created the file.
    layer.AddField("X", static_cast<GisFieldType>(7), 2, 0);
    try {
        GisFileDBF::Create(dir_ / "bad.dbf", layer);
        // Reached when Create returns without throwing; FAIL ends the test function here.
        FAIL() << "no error";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::WrongFieldType);
    }
    EXPECT_FALSE(fs::exists(dir_ / "bad.dbf"));
    // Not written, so not checked.
    layer.DeleteField("X");
    EXPECT_NO_THROW(GisFileDBF::Create(dir_ / "bad.dbf", layer)->Close());
}

// Create does not make the missing directory. It reports a write error, which a caller can tell
// apart from the wrong field type above.
TEST_F(GisFileDBFTest, CreatingInAMissingDirectoryFailsWithAFileError) {
    GisLayerVector layer;
    try {
        GisFileDBF::Create(dir_ / "missing" / "t.dbf", layer);
        FAIL() << "no error";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::FileWrite);
    }
}

// ---- export names -------------------------------------------------------------------------

TEST_F(GisFileDBFTest, ExportNamesAreShortUpperCaseAndMadeOfLettersDigitsAndUnderscores) {
    // The rules the cases cover: leading blanks are dropped, letters are put in upper case, other
    // characters become underscores and the result is cut to 11. An unsuitable first character is
    // replaced by F ("1rok" gives FROK), and a blank name becomes FIELD. "Użytek" gives U_YTEK
    // with a single underscore, so characters are counted and not their UTF-8 bytes.
    struct Case {
        std::string name, exportName;
    };
    const Case cases[] = {
        {"Powierzchnia działki", "POWIERZCHNI"},
        {"Użytek", "U_YTEK"},
        {"Nr dz.", "NR_DZ_"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJK"},
        {"kod", "KOD"},
        {"1rok", "FROK"},
        {"Żaba", "FABA"},
        {"_x9", "_X9"},
        {"  pas", "PAS"},
        {"   ", "FIELD"},
        {"a-b c", "A_B_C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GisLayerVector layer;
        layer.AddField(c.name, gisFieldTypeString, 4, 0);
        // Clears the mark left by adding the field, so that a set mark afterwards can come only
        // from computing the name.
        layer.SetModified(false);
        GisFileDBF::ComputeExportNames(layer);
        EXPECT_EQ(layer.FieldInfo(0)->ExportName, c.exportName);
        EXPECT_TRUE(layer.Modified());
        // A second computation changes nothing and leaves the layer unmodified.
        layer.SetModified(false);
        GisFileDBF::ComputeExportNames(layer);
        EXPECT_EQ(layer.FieldInfo(0)->ExportName, c.exportName);
        EXPECT_FALSE(layer.Modified());
    }
}

// The first field keeps the plain name and later ones get 01, 02 and so on, counted separately for
// each base. A long base gives way to the counter: POWIERZCHNI loses two letters so that
// POWIERZCH01 stays within 11.
TEST_F(GisFileDBFTest, CollidingExportNamesGetHexadecimalCounters) {
    GisLayerVector layer;
    layer.AddField("Nr dz.", gisFieldTypeString, 4, 0);
    layer.AddField("NR_DZ_", gisFieldTypeString, 4, 0);
    layer.AddField("Nr-dz.", gisFieldTypeString, 4, 0);
    layer.AddField("Powierzchnia działki", gisFieldTypeString, 4, 0);
    layer.AddField("Powierzchnia całkowita", gisFieldTypeString, 4, 0);
    layer.AddField("nr dz_", gisFieldTypeString, 4, 0);
    layer.DeleteField("nr dz_");  // deleted fields take part as well
    GisFileDBF::ComputeExportNames(layer);
    EXPECT_EQ(layer.FieldInfo(0)->ExportName, "NR_DZ_");
    EXPECT_EQ(layer.FieldInfo(1)->ExportName, "NR_DZ_01");
    EXPECT_EQ(layer.FieldInfo(2)->ExportName, "NR_DZ_02");
    EXPECT_EQ(layer.FieldInfo(3)->ExportName, "POWIERZCHNI");
    EXPECT_EQ(layer.FieldInfo(4)->ExportName, "POWIERZCH01");
    EXPECT_EQ(layer.FieldInfo(5)->ExportName, "NR_DZ_03");

    // WriteTable computes the names once more. The counters must come out the same, or the file
    // would not match the names checked above.
    const std::string file = ReadBytes(WriteTable(layer));
    // Five descriptors for six fields: the deleted one takes a counter but is not written, so the
    // header ends at 193.
    EXPECT_EQ(U16At(file, 8), 32 + 5 * 32 + 1);
    EXPECT_EQ(file.substr(32 + 32, 11), std::string("NR_DZ_01\0\0\0", 11));
    EXPECT_EQ(file.substr(32 + 4 * 32, 11), "POWIERZCH01");
}

TEST_F(GisFileDBFTest, FromTheCounter255OnThreeHexadecimalDigitsAreUsed) {
    // 300 names of two characters that all become "X_" (limit 4).
    GisLayerVector layer;
    for (int i = 0; i < 300; ++i) {
        // Consecutive characters from U+4E00, all of which take three bytes in UTF-8, encoded by
        // hand below. The first gives E4 B8 80.
        const char32_t cp = 0x4E00 + i;
        std::string name = "X";
        name += static_cast<char>(0xE0 | (cp >> 12));
        name += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        name += static_cast<char>(0x80 | (cp & 0x3F));
        layer.AddField(name, gisFieldTypeString, 1, 0);
    }
    GisFileDBF::ComputeExportNames(layer);
    EXPECT_EQ(layer.FieldInfo(0)->ExportName, "X_");
    // The limit of 4 is the two-character base plus two digits. Three digits leave one character
    // of the base, which is why the underscore goes at X0FF.
    EXPECT_EQ(layer.FieldInfo(1)->ExportName, "X_01");
    EXPECT_EQ(layer.FieldInfo(10)->ExportName, "X_0A");
    // 254 is FE, the last counter written with two digits.
    EXPECT_EQ(layer.FieldInfo(254)->ExportName, "X_FE");
    EXPECT_EQ(layer.FieldInfo(255)->ExportName, "X0FF");
    // 299 is 12B in hexadecimal, so the counter goes on without a break after the change to three
    // digits.
    EXPECT_EQ(layer.FieldInfo(299)->ExportName, "X12B");
}

// Three situations side by side: a column left alone keeps its name even in lower case, one
// renamed to a longer form arrives at its old name by computation, and one renamed to something
// else gets a new name.
TEST_F(GisFileDBFTest, AFileFieldKeepsItsNameAsExportNameUnlessRenamed) {
    const fs::path path = dir_ / "in.dbf";
    WriteBytes(
        path, RawTable{{{"nazwa", 'C', 3}, {"POWIERZCHNI", 'N', 4}, {"KOD", 'N', 2}}, {"abc   1 2"}}
                  .Bytes());
    GisLayerVector layer;
    auto table = GisFileDBF::OpenForReading(path, layer);
    table->CreateFields(layer);
    layer.RenameField("POWIERZCHNI", "Powierzchnia działki", 4, 0);
    layer.RenameField("KOD", "Kod obrębu", 2, 0);
    GisFileDBF::ComputeExportNames(layer);
    EXPECT_EQ(layer.FieldInfo(0)->ExportName, "nazwa");
    EXPECT_EQ(layer.FieldInfo(1)->ExportName, "POWIERZCHNI");
    EXPECT_EQ(layer.FieldInfo(2)->ExportName, "KOD_OBR_BU");

    GisShape* s = NewShape(layer);
    s->SetField("nazwa", "x");
    const std::string file = ReadBytes(WriteTable(layer, "out.dbf"));
    // Upper case is applied when the descriptor is written, although the export name itself stays
    // "nazwa".
    EXPECT_EQ(file.substr(32, 6), std::string("NAZWA\0", 6));
    EXPECT_EQ(file.substr(96, 11), std::string("KOD_OBR_BU\0", 11));
}

// ---- reading ------------------------------------------------------------------------------

TEST_F(GisFileDBFTest, AWrittenTableReadsBackIntoFreshFieldsAndValues) {
    // One field for each kind of value, including numbers of 9 and 12 digits, which read back as
    // 32-bit and 64-bit integers. The second record has no values set, and the third is filled
    // only in part.
    GisLayerVector layer;
    layer.AddField("Nazwa", gisFieldTypeString, 8, 0);
    layer.AddField("Kod", gisFieldTypeNumber, 9, 0);
    layer.AddField("Duzy", gisFieldTypeNumber, 12, 0);
    layer.AddField("Pow", gisFieldTypeNumber, 10, 3);
    layer.AddField("Wsp", gisFieldTypeFloat, 20, 5);
    layer.AddField("Ok", gisFieldTypeBoolean, 1, 0);
    layer.AddField("Dzien", gisFieldTypeDate, 8, 0);
    GisShape* a = NewShape(layer);
    a->SetField("Nazwa", "  Łąka");
    a->SetField("Kod", -123);
    a->SetField("Duzy", std::int64_t{98765432109});
    a->SetField("Pow", 12.125);
    a->SetField("Wsp", -1234.5678);
    a->SetField("Ok", true);
    a->SetField("Dzien", kDay);
    NewShape(layer);  // all null
    GisShape* c = NewShape(layer);
    c->SetField("Nazwa", "zz");
    c->SetField("Ok", false);
    c->SetField("Kod", 7);
    const fs::path path = WriteTable(layer);

    GisLayerVector read;
    auto table = GisFileDBF::OpenForReading(path, read);
    // Opening parses the table; the fields appear in the layer with this call, which the reading
    // tests make before asking for values.
    table->CreateFields(read);
    ASSERT_EQ(read.FieldCount(), 7);
    // Names come back in upper case, because that is how they were written, and not as the layer
    // first had them.
    const std::vector<std::tuple<std::string, GisFieldType, int, int>> fields = {
        {"NAZWA", gisFieldTypeString, 8, 0}, {"KOD", gisFieldTypeNumber, 9, 0},
        {"DUZY", gisFieldTypeNumber, 12, 0}, {"POW", gisFieldTypeNumber, 10, 3},
        {"WSP", gisFieldTypeFloat, 20, 5},   {"OK", gisFieldTypeBoolean, 1, 0},
        {"DZIEN", gisFieldTypeDate, 8, 0}};
    for (int i = 0; i < 7; ++i) {
        const GisFieldInfo& f = *read.FieldInfo(i);
        EXPECT_EQ(f.Name, std::get<0>(fields[i]));
        EXPECT_EQ(f.StoredName, std::get<0>(fields[i]));
        EXPECT_EQ(f.FieldType, std::get<1>(fields[i]));
        EXPECT_EQ(f.StoredWidth, std::get<2>(fields[i]));
        EXPECT_EQ(f.StoredDecimal, std::get<3>(fields[i]));
        EXPECT_TRUE(f.InFile);
        EXPECT_FALSE(f.Deleted);
    }
    // Creating fields from a file must not make a freshly opened layer look as if it had unsaved
    // changes.
    EXPECT_FALSE(read.Modified());
    EXPECT_EQ(table->RecordCount(), 3u);

    // Interleaved records, so that values of one record never leak into another.
    const GisValue kod1 = table->ReadValue(1, "KOD");
    // Record 2 is read while the value from record 1 is still held and checked afterwards, so a
    // value tied to a shared row buffer would show up as wrong.
    EXPECT_TRUE(table->ReadValue(2, "KOD").IsNull());
    ASSERT_TRUE(kod1.IsInt32());
    EXPECT_EQ(kod1.Int32(), -123);
    // The column is found although the case of the name differs.
    EXPECT_EQ(table->ReadValue(3, "kod").Int32(), 7);
    EXPECT_EQ(table->ReadValue(1, "NAZWA").Text(), "  Łąka");
    // Blank text reads as an empty string and not as null, unlike the other types: the file cannot
    // tell the two apart.
    EXPECT_EQ(table->ReadValue(2, "NAZWA").Text(), "");
    EXPECT_EQ(table->ReadValue(3, "NAZWA").Text(), "zz");
    const GisValue duzy = table->ReadValue(1, "DUZY");
    ASSERT_TRUE(duzy.IsInt64());
    EXPECT_EQ(duzy.Int64(), 98765432109);
    const GisValue pow = table->ReadValue(1, "POW");
    ASSERT_TRUE(pow.IsFloat());
    EXPECT_DOUBLE_EQ(pow.Float(), 12.125);
    EXPECT_DOUBLE_EQ(table->ReadValue(1, "WSP").Float(), -1234.5678);
    EXPECT_TRUE(table->ReadValue(2, "WSP").IsNull());
    EXPECT_TRUE(table->ReadValue(1, "OK").Boolean());
    EXPECT_TRUE(table->ReadValue(2, "OK").IsNull());
    EXPECT_FALSE(table->ReadValue(3, "OK").Boolean());
    EXPECT_EQ(table->ReadValue(1, "DZIEN").Date(), kDay);
    EXPECT_TRUE(table->ReadValue(3, "DZIEN").IsNull());
    // Going back to record 1 after record 3 checks that rows can be read in any order.
    EXPECT_EQ(table->ReadValue(1, "NAZWA").Text(), "  Łąka");

    // Records outside 1 to 3 and unknown columns give an unassigned value, which is different from
    // the null of a blank field: nothing was there to be read.
    EXPECT_TRUE(table->ReadValue(0, "KOD").IsUnassigned());
    EXPECT_TRUE(table->ReadValue(4, "KOD").IsUnassigned());
    EXPECT_TRUE(table->ReadValue(1, "NIEMA").IsUnassigned());
}

// The reverse of WriteCase: a column type with its descriptor values, the raw bytes in the row and
// the value they should decode to.
struct ReadCase {
    char type;
    int width, decimals;
    std::string bytes;
    GisValue expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    // Control bytes as \xNN, so that the test log stays text.
    std::string shown;
    // Taken as unsigned char, since otherwise bytes from 0x80 up could be negative and count as
    // control characters. They are passed through unchanged.
    for (const unsigned char b : c.bytes) {
        if (b < 0x20 || b == 0x7F) {
            // Room for a backslash, an x, two digits and the terminating zero.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            shown += escaped;
        } else {
            shown += static_cast<char>(b);
        }
    }
    *os << c.type << "(" << c.width << "," << c.decimals << ") \"" << shown << "\"";
}

class GisFileDBFReadValueTest : public GisFileDBFTest,
                                public testing::WithParamInterface<ReadCase> {};

TEST_P(GisFileDBFReadValueTest, FieldBytesDecodeToTheValue) {
    const ReadCase& c = GetParam();
    // A literal of the wrong length would move the right neighbour and make a mistake in the case
    // look like one in the reader.
    ASSERT_EQ(c.bytes.size(), static_cast<size_t>(c.width));
    const fs::path path = dir_ / "r.dbf";
    // A neighbour on either side checks that the field is read at its own offset.
    WriteBytes(path, RawTable{{{"L", 'C', 2}, {"V", c.type, c.width, c.decimals}, {"R", 'C', 2}},
                              {"<<" + c.bytes + ">>"}}
                         .Bytes());
    GisLayerVector layer;
    auto table = GisFileDBF::OpenForReading(path, layer);
    table->CreateFields(layer);
    const GisValue v = table->ReadValue(1, "V");
    EXPECT_TRUE(ValuesEqual(v, c.expected)) << "read \"" << v.ToText() << "\"";
    // Compares which alternative of the variant is held as well as the value, so that a 12 stored
    // as a 32-bit integer does not pass for one stored in 64 bits.
    EXPECT_EQ(v.Raw().index(), c.expected.Raw().index());
    EXPECT_EQ(table->ReadValue(1, "L").Text(), "<<");
    EXPECT_EQ(table->ReadValue(1, "R").Text(), ">>");
}

const GisValue kNull = GisValue::MakeNull();

// Without decimals the width of the column selects the integer type, not the size of the number:
// "12" in a column of 10 is a 64-bit integer, -42 in a column of 5 a 32-bit one. A single asterisk
// makes the field null even with digits behind it. Blanks on both sides and a leading plus are
// accepted, and a comma counts as a decimal point. 9223372036854775808 is one more than the 64-bit
// maximum and so becomes a real.
INSTANTIATE_TEST_SUITE_P(
    Numbers, GisFileDBFReadValueTest,
    testing::Values(ReadCase{'N', 5, 0, "*****", kNull}, ReadCase{'N', 5, 0, "     ", kNull},
                    ReadCase{'N', 5, 0, "  *12", kNull},
                    ReadCase{'N', 5, 0, "  -42", GisValue(std::int32_t{-42})},
                    ReadCase{'N', 5, 0, "+42  ", GisValue(std::int32_t{42})},
                    ReadCase{'N', 10, 0, "9876543210", GisValue(std::int64_t{9876543210})},
                    ReadCase{'N', 10, 0, "        12", GisValue(std::int64_t{12})},
                    ReadCase{'N', 20, 0, "-9223372036854775808",
                             GisValue(std::numeric_limits<std::int64_t>::min())},
                    // A text with a separator or an exponent, or an integer beyond 64 bits, in
                    // a column without decimals is a real.
                    ReadCase{'N', 5, 0, " 12.5", GisValue(12.5)},
                    ReadCase{'N', 10, 0, "       1.5", GisValue(1.5)},
                    ReadCase{'N', 5, 0, " 1,5 ", GisValue(1.5)},
                    ReadCase{'N', 4, 0, "  1.", GisValue(1.0)},
                    ReadCase{'N', 5, 0, "  1e3", GisValue(1000.0)},
                    ReadCase{'N', 20, 0, "99999999999999999999", GisValue(1e20)},
                    ReadCase{'N', 20, 0, " 9223372036854775808", GisValue(9223372036854775808.0)},
                    ReadCase{'N', 6, 2, "  12.5", GisValue(12.5)},
                    ReadCase{'N', 6, 2, "  12,5", GisValue(12.5)},
                    ReadCase{'N', 6, 2, "   1e3", GisValue(1000.0)},
                    // A text that is no number is null, never 0.
                    ReadCase{'N', 5, 0, "  abc", kNull}, ReadCase{'N', 10, 0, "       nan", kNull},
                    ReadCase{'N', 8, 2, "    -inf", kNull}, ReadCase{'N', 9, 0, "    12abc", kNull},
                    ReadCase{'N', 3, 0, "  -", kNull}, ReadCase{'N', 5, 0, "  +-1", kNull},
                    ReadCase{'N', 6, 2, " 1..2 ", kNull}, ReadCase{'N', 0, 0, "", kNull}));

// A boolean is decided by its first byte, so "Nie" in a column of 3 is false; the byte values 1
// and 0 count like the digits, and a question mark is null. Dates have to exist in the calendar:
// 29 February is accepted for 2000 and is null for 1900, which was not a leap year. Month 13, year
// 0 and a column of four characters give null as well.
INSTANTIATE_TEST_SUITE_P(
    FloatsBooleansDates, GisFileDBFReadValueTest,
    testing::Values(
        ReadCase{'F', 20, 5, "1.23450000000000E+02", GisValue(123.45)},
        ReadCase{'F', 20, 5, "-5.0000000000000E-01", GisValue(-0.5)},
        ReadCase{'F', 8, 5, "********", kNull}, ReadCase{'F', 4, 0, "    ", kNull},
        ReadCase{'F', 20, 5, "1.5000000000000E+120", GisValue(1.5e120)},
        ReadCase{'F', 4, 0, "x1  ", kNull}, ReadCase{'F', 5, 0, "  NaN", kNull},
        ReadCase{'L', 1, 0, "T", GisValue(true)}, ReadCase{'L', 1, 0, "y", GisValue(true)},
        ReadCase{'L', 1, 0, "1", GisValue(true)},
        ReadCase{'L', 1, 0, std::string(1, '\1'), GisValue(true)},
        ReadCase{'L', 1, 0, "F", GisValue(false)}, ReadCase{'L', 1, 0, "n", GisValue(false)},
        ReadCase{'L', 1, 0, std::string(1, '\0'), GisValue(false)}, ReadCase{'L', 1, 0, "?", kNull},
        ReadCase{'L', 1, 0, " ", kNull}, ReadCase{'L', 3, 0, "Nie", GisValue(false)},
        ReadCase{'D', 8, 0, "20101222", GisValue(kDay)},
        ReadCase{'D', 8, 0, "20000229", GisValue(GisDate{2000, 2, 29})},
        ReadCase{'D', 8, 0, "19000229", kNull}, ReadCase{'D', 8, 0, "20101322", kNull},
        ReadCase{'D', 8, 0, "        ", kNull}, ReadCase{'D', 8, 0, "********", kNull},
        ReadCase{'D', 8, 0, "2010ab22", kNull}, ReadCase{'D', 4, 0, "2010", kNull},
        ReadCase{'D', 8, 0, "00000101", kNull}));

// Trailing blanks are padding and are removed, while leading ones belong to the text; a zero byte
// ends it. Byte 0x81 has no character in Windows-1250 and is kept as U+0081, so that it can be
// written back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Strings, GisFileDBFReadValueTest,
    testing::Values(ReadCase{'C', 6, 0, "  ab  ", GisValue("  ab")},
                    ReadCase{'C', 6, 0, "a b   ", GisValue("a b")},
                    ReadCase{'C', 4, 0, "    ", GisValue("")},
                    ReadCase{'C', 5, 0, std::string("ab\0\0\0", 5), GisValue("ab")},
                    ReadCase{'C', 4, 0, "\xA3\xB9ka", GisValue("Łąka")},
                    ReadCase{'C', 3, 0, "\x81x\x9F", GisValue("\u0081x\u017A")}));

// Fields of a layer are looked up by name regardless of case, so columns that differ in case alone
// need different names too. The later column keeps its own spelling in front of the counter,
// giving nazwa01. An 11-character name is shortened to nine before it, and blanks around KOD are
// dropped.
TEST_F(GisFileDBFTest, RepeatedColumnNamesGetCountersAndThePlaceholderIsHidden) {
    const fs::path path = dir_ / "dup.dbf";
    WriteBytes(path, RawTable{{{"NAZWA", 'C', 1},
                               {"nazwa", 'C', 1},
                               {"NAZWA", 'C', 1},
                               {"ABCDEFGHIJK", 'C', 1},
                               {"ABCDEFGHIJK", 'C', 1},
                               {"_DUMMY", 'C', 1},
                               {"  KOD ", 'N', 2}},
                              {"abcdef12"}}
                         .Bytes());
    GisLayerVector layer;
    auto table = GisFileDBF::OpenForReading(path, layer);
    table->CreateFields(layer);
    ASSERT_EQ(layer.FieldCount(), 7);
    const char* names[] = {"NAZWA",       "nazwa01", "NAZWA02", "ABCDEFGHIJK",
                           "ABCDEFGHI01", "_DUMMY",  "KOD"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(layer.FieldInfo(i)->Name, names[i]);
        EXPECT_EQ(layer.FieldInfo(i)->Deleted, i == 5) << names[i];
    }
    // Reading by the changed name must reach the column the field was made from, here the second
    // one and not the first NAZWA.
    EXPECT_EQ(table->ReadValue(1, "nazwa01").Text(), "b");
    EXPECT_EQ(table->ReadValue(1, "ABCDEFGHI01").Text(), "e");
    EXPECT_EQ(table->ReadValue(1, "KOD").Int32(), 12);
}

TEST_F(GisFileDBFTest, ColumnsOfUnknownTypesBecomeTextFieldsHoldingTheirBytes) {
    // Memo, binary, general, the long integer of newer writers, a NUL and bytes no writer uses;
    // one between known columns, one last in the row.
    for (char type : {'M', 'G', 'B', 'I', 'X', '\0', '0', '@', 'c'}) {
        SCOPED_TRACE(static_cast<int>(type));
        const fs::path path = dir_ / "memo.dbf";
        // Each row is 1 + 10 + 3 + 4 + 2 + 3 = 23 bytes. The known columns between the unknown
        // ones prove that the widths of the unknown types still count towards the offsets.
        WriteBytes(path, RawTable{{{"A", 'C', 1},
                                   {"UWAGI", type, 10, 3},
                                   {"KOD", 'N', 3},
                                   {"X", type, 4},
                                   {"B", 'C', 2},
                                   {"Y", type, 3}},
                                  {"a"
                                   "0000000001"
                                   " 42"
                                   "\x01\x02\x03\x04"
                                   "zz"
                                   " \xb3 ",
                                   "b"
                                   "          "
                                   " -7"
                                   "    "
                                   "yy"
                                   "   "}}
                             .Bytes());
        GisLayerVector layer;
        auto table = GisFileDBF::OpenForReading(path, layer);
        // Set on the table itself before values are read; byte 0xB3 in the last column becomes "ł"
        // only under this page.
        table->SetCodePage(CodePageWindows1250);
        table->CreateFields(layer);
        ASSERT_EQ(layer.FieldCount(), 6);
        const char* names[] = {"A", "UWAGI", "KOD", "X", "B", "Y"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(layer.FieldInfo(i)->Name, names[i]);
        for (int i : {1, 3, 5}) {
            EXPECT_EQ(layer.FieldInfo(i)->FieldType, gisFieldTypeString) << names[i];
            EXPECT_TRUE(layer.FieldInfo(i)->InFile) << names[i];
            // The descriptor of UWAGI says 3 decimals, which mean nothing for text and are
            // dropped.
            EXPECT_EQ(layer.FieldInfo(i)->Decimal, 0) << names[i];
        }
        EXPECT_EQ(layer.FieldInfo(1)->Width, 10);
        EXPECT_EQ(layer.FieldInfo(3)->Width, 4);
        using Named = std::pair<std::string, unsigned char>;
        const auto t = static_cast<unsigned char>(type);
        // The table remembers the replaced columns with their original type bytes, in file order,
        // so that a caller can tell them from real text columns.
        EXPECT_EQ(table->UnknownTypeColumns(),
                  (std::vector<Named>{{"UWAGI", t}, {"X", t}, {"Y", t}}));
        // The bytes as they are, decoded by the code page (trailing blanks go as in any text).
        EXPECT_EQ(table->ReadValue(1, "UWAGI").Text(), "0000000001");
        EXPECT_EQ(table->ReadValue(1, "X").Text(), "\x01\x02\x03\x04");
        EXPECT_EQ(table->ReadValue(1, "Y").Text(), " ł");
        EXPECT_EQ(table->ReadValue(1, "A").Text(), "a");
        EXPECT_EQ(table->ReadValue(1, "KOD").Int32(), 42);
        EXPECT_EQ(table->ReadValue(1, "B").Text(), "zz");
        EXPECT_EQ(table->ReadValue(2, "A").Text(), "b");
        EXPECT_EQ(table->ReadValue(2, "KOD").Int32(), -7);
        EXPECT_EQ(table->ReadValue(2, "B").Text(), "yy");
        EXPECT_EQ(table->ReadValue(2, "UWAGI").Text(), "");
    }
}

// A number column's width and decimals as read are kept when the layer is written, and when
// the field is copied into another layer, up to what a descriptor holds; widths the program
// chooses stay held to 20 (NumberWidthAndDecimalsAreClampedAndWrittenBack).
TEST_F(GisFileDBFTest, ANumberColumnKeepsTheWidthItWasReadWithAlsoInACopy) {
    const fs::path path = dir_ / "wide.dbf";
    // Widths above the program's own limit of 20, and a column whose 5 decimals equal its width.
    // The row is 24 + 40 + 5 bytes.
    WriteBytes(path, RawTable{{{"R", 'N', 24, 15}, {"W", 'N', 40, 0}, {"Z", 'N', 5, 5}},
                              {"   37155.000000000000000" + std::string(40, ' ') + "     "}}
                         .Bytes());
    GisLayerVector source;
    auto table = GisFileDBF::OpenForReading(path, source);
    table->CreateFields(source);
    ASSERT_EQ(source.FieldCount(), 3);

    struct Value {
        const char* field;
        GisValue value;
        std::string text;
    };
    // In Z the descriptor keeps its 5 decimals, but the value gets only those that fit: "0." and
    // three digits fill the width of 5.
    const std::vector<Value> values = {{"R", GisValue(37155.0), "   37155.000000000000000"},
                                       {"W", GisValue(std::int64_t{-1234567890123456789}),
                                        std::string(20, ' ') + "-1234567890123456789"},
                                       {"Z", GisValue(0.12345), "0.123"}};
    GisLayerVector copy;
    // The copy has to carry the widths read from the file with it, since it has no link to the
    // table.
    copy.ImportStructure(source);
    for (GisLayerVector* layer : {&source, &copy}) {
        SCOPED_TRACE(layer == &source ? "the layer read" : "its copy");
        GisShape* s = NewShape(*layer);
        for (const Value& v : values)
            s->SetField(v.field, v.value);
        const std::string file =
            ReadBytes(WriteTable(*layer, layer == &source ? "same.dbf" : "copy.dbf"));
        int offset = 0;
        // Adds up the stored widths to find each field in the record: R at 0, W at 24 and Z at 64.
        for (size_t i = 0; i < values.size(); ++i) {
            const GisFieldInfo& f = *layer->FieldInfo(static_cast<int>(i));
            SCOPED_TRACE(f.Name);
            EXPECT_EQ(file[32 + 32 * i + 16], static_cast<char>(f.StoredWidth));
            EXPECT_EQ(file[32 + 32 * i + 17], static_cast<char>(f.StoredDecimal));
            // Writing must not cut the width in the layer either, as it does for fields that were
            // not read from a file.
            EXPECT_EQ(f.Width, f.StoredWidth);
            EXPECT_EQ(FieldBytes(file, 1, offset, f.StoredWidth), values[i].text);
            offset += f.StoredWidth;
        }
    }
}

TEST_F(GisFileDBFTest, ANonDefaultFileCodePageIsUsedBothWays) {
    GisLayerVector layer;
    layer.SetCodePage(CodePageCp852);
    layer.AddField("Nazwa", gisFieldTypeString, 4, 0);
    NewShape(layer)->SetField("Nazwa", "Łąka");
    const fs::path path = WriteTable(layer);
    const std::string file = ReadBytes(path);
    // The same word is A3 B9 6B 61 in Windows-1250, so these bytes show that the layer's page was
    // used and not the default.
    EXPECT_EQ(FieldBytes(file, 1, 0, 4), "\x9D\xA5ka");

    GisLayerVector read;
    // The reading layer has to be given the page before the table is opened with it, just as the
    // writing layer was before Create.
    read.SetCodePage(CodePageCp852);
    auto table = GisFileDBF::OpenForReading(path, read);
    table->CreateFields(read);
    EXPECT_EQ(table->ReadValue(1, "NAZWA").Text(), "Łąka");
}

TEST_F(GisFileDBFTest, EveryByteOfTheFileCodePageSurvivesAReadAndAWrite) {
    // All bytes but zero (written as a space); no text ends in a space.
    std::string first, second;
    // 1 to 0x80 makes exactly 128 bytes, the width of the column.
    for (int b = 1; b <= 0x80; ++b)
        first += static_cast<char>(b);
    for (int b = 0x81; b <= 0xFF; ++b)
        second += static_cast<char>(b);
    // 0x81 to 0xFF is 127 bytes; the X fills the column and keeps the last tested byte away from
    // the end.
    second += 'X';
    for (int codePage :
         {CodePageWindows1250, CodePageWindows1252, CodePageCp852, CodePageIso8859_2}) {
        SCOPED_TRACE(codePage);
        const fs::path in = dir_ / "all.dbf";
        WriteBytes(in, RawTable{{{"TEKST", 'C', 128}}, {first, second}}.Bytes());

        GisLayerVector layer;
        layer.SetCodePage(codePage);
        auto table = GisFileDBF::OpenForReading(in, layer);
        table->CreateFields(layer);
        for (int n = 1; n <= 2; ++n) {
            NewShape(layer)->SetField("TEKST", table->ReadValue(n, "TEKST"));
        }
        // The decoded text is longer than 128 bytes in UTF-8, so the width must be counted as it
        // will be in the file; otherwise the field would grow and the comparison below would be
        // off.
        EXPECT_EQ(layer.FieldInfo(0)->Width, 128);
        const std::string out = ReadBytes(WriteTable(layer, "copy.dbf"));
        EXPECT_EQ(FieldBytes(out, 1, 0, 128), first);
        EXPECT_EQ(FieldBytes(out, 2, 0, 128), second);
    }
}

// ---- broken files -------------------------------------------------------------------------

TEST_F(GisFileDBFTest, MissingAndTooShortFilesFailToOpen) {
    GisLayerVector layer;
    try {
        GisFileDBF::OpenForReading(dir_ / "none.dbf", layer);
        FAIL() << "no error";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::FileMapping);
    }
    // All shorter than the 32-byte header. Cutting a valid table leaves its length as the only
    // thing wrong, and an empty file must be reported as corrupted and not as missing.
    for (size_t size : {0, 1, 31}) {
        SCOPED_TRACE(size);
        const std::string bytes = RawTable{{{"A", 'C', 1}}, {"a"}}.Bytes().substr(0, size);
        WriteBytes(dir_ / "short.dbf", bytes);
        try {
            GisFileDBF::OpenForReading(dir_ / "short.dbf", layer);
            FAIL() << "no error";
        } catch (const GisException& e) {
            EXPECT_EQ(e.Code(), GisError::FileCorrupted);
        }
    }
}

TEST_F(GisFileDBFTest, AHeaderLengthThatLiesIsFollowedWithoutReadingOutsideTheFile) {
    // The real layout is 97 bytes of header, two rows of 6 and the end mark, 110 bytes in all. A
    // claimed header of 64 still leaves room for two rows, 64 + 12 = 76, so that table opens.
    const RawTable base{{{"A", 'C', 2}, {"B", 'N', 3}}, {"ab  1", "cd  2"}};
    struct Case {
        int headerLength;
        int fields;  // fields found; -1: the rows it places lie beyond the file (0034)
    };
    const Case cases[] = {
        {0, 0},       // no room for descriptors
        {63, 0},      // one descriptor needs 64
        {64, 1},      // only the first one, records read from offset 64
        {65535, -1},  // a third descriptor would pass the end; records beyond the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerLength);
        RawTable t = base;
        t.headerLength = c.headerLength;
        WriteBytes(dir_ / "h.dbf", t.Bytes());
        GisLayerVector layer;
        if (c.fields < 0) {
            EXPECT_EQ(OpeningError(dir_ / "h.dbf"), Corrupted(dir_ / "h.dbf"));
            continue;
        }
        auto table = GisFileDBF::OpenForReading(dir_ / "h.dbf", layer);
        table->CreateFields(layer);
        ASSERT_EQ(layer.FieldCount(), c.fields);
        if (c.fields == 0) {
            EXPECT_TRUE(table->ReadValue(1, "A").IsUnassigned());
            continue;
        }
        // The rows now begin inside the second descriptor, so only the kind of the value is
        // checked and not its content.
        EXPECT_TRUE(table->ReadValue(1, "A").IsText());
    }
}

TEST_F(GisFileDBFTest, ZeroPaddedDescriptorAreaEndsAtTheFirstEmptyName) {
    // Some writers reserve room after the terminator; the header length then covers it.
    std::string bytes = RawTable{{{"A", 'C', 1}}, {}, 32 + 32 + 1 + 64, -1, 2, false}.Bytes();
    bytes += std::string(64, '\0');
    // Two rows of a flag and one character, starting at offset 129 as the header says.
    bytes += " x y";
    WriteBytes(dir_ / "pad.dbf", bytes);
    GisLayerVector layer;
    auto table = GisFileDBF::OpenForReading(dir_ / "pad.dbf", layer);
    table->CreateFields(layer);
    ASSERT_EQ(layer.FieldCount(), 1);
    EXPECT_EQ(table->ReadValue(2, "A").Text(), "y");
}

// A header counting rows the file does not hold (cut inside its rows, or a count that lies, up
// to and beyond 2^31) makes the table unreadable: its objects would get rows it does not have.
// The count is compared in full; the rows the file holds are not enough.
TEST_F(GisFileDBFTest, ARecordCountBeyondWhatTheFileHoldsFailsTheOpening) {
    // 97 bytes of header, three rows of 7 and the end mark: 119 bytes. Taking off 1 leaves the
    // rows complete, 4 cuts into the third, and 8 removes it entirely.
    const RawTable whole{{{"A", 'C', 3}, {"B", 'C', 3}}, {"aaabbb", "cccddd", "eeefff"}};
    struct Case {
        const char* name;
        long long count;
        size_t cut;  // bytes taken off the end of the file
        bool opens;
    };
    // A count below the rows present is accepted; a larger one is not. The values from 2^31 up
    // would turn negative in a signed 32-bit integer and could then slip through a comparison with
    // the file size.
    const Case cases[] = {
        {"whole", 3, 0, true},
        {"without the end mark", 3, 1, true},
        {"cut inside the last row", 3, 4, false},
        {"cut at a row", 3, 8, false},
        {"fewer counted than held", 2, 0, true},
        {"none counted", 0, 0, true},
        {"2^31 - 1", 2147483647, 0, false},
        {"2^31", 2147483648LL, 0, false},
        {"2^31 + 3", 2147483651LL, 0, false},
        {"2^32 - 1", 4294967295LL, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawTable t = whole;
        t.count = c.count;
        std::string bytes = t.Bytes();
        bytes.resize(bytes.size() - c.cut);
        WriteBytes(dir_ / "cut.dbf", bytes);
        if (!c.opens) {
            EXPECT_EQ(OpeningError(dir_ / "cut.dbf"), Corrupted(dir_ / "cut.dbf"));
            continue;
        }
        GisLayerVector layer;
        auto table = GisFileDBF::OpenForReading(dir_ / "cut.dbf", layer);
        table->CreateFields(layer);
        EXPECT_EQ(table->RecordCount(), static_cast<std::uint32_t>(c.count));
        if (c.count >= 2) {
            EXPECT_EQ(table->ReadValue(2, "B").Text(), "ddd");
        }
        if (c.count >= 3) {
            EXPECT_EQ(table->ReadValue(3, "B").Text(), "fff");
        }
        // The record after the last counted one is not there, even where the file holds another
        // row, as in the cases with 2 and 0 counted.
        EXPECT_TRUE(table->ReadValue(static_cast<int>(c.count) + 1, "A").IsUnassigned());
    }
}

TEST_F(GisFileDBFTest, ARecordLengthThatLiesIsUsedAsTheStepBetweenRecords) {
    const RawTable base{{{"A", 'C', 2}, {"B", 'C', 2}}, {"abcd", "efgh", "ijkl"}};
    struct Case {
        int recordLength;
        std::string a2, b2;  // record 2 as the stated step places it
    };
    // Records start at 97 + (n - 1) * length; the fields begin one byte after that.
    const Case cases[] = {{5, "ef", "gh"}, {3, "d", "ef"}};
    // With a step of 3 record 2 starts at 100, on the "c" of the first row. A is then the bytes
    // 101 and 102, "d" and the next row's flag, which is trimmed as a blank; B is "ef".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordLength);
        RawTable t = base;
        t.recordLength = c.recordLength;
        WriteBytes(dir_ / "len.dbf", t.Bytes());
        GisLayerVector layer;
        auto table = GisFileDBF::OpenForReading(dir_ / "len.dbf", layer);
        table->CreateFields(layer);
        EXPECT_EQ(table->ReadValue(1, "A").Text(), "ab");
        EXPECT_EQ(table->ReadValue(2, "A").Text(), c.a2);
        EXPECT_EQ(table->ReadValue(2, "B").Text(), c.b2);
    }
    // A step of 0, or one that puts the counted rows beyond the file, holds no table.
    for (int length : {0, 8, 65535}) {
        SCOPED_TRACE(length);
        RawTable t = base;
        t.recordLength = length;
        WriteBytes(dir_ / "len.dbf", t.Bytes());
        EXPECT_EQ(OpeningError(dir_ / "len.dbf"), Corrupted(dir_ / "len.dbf"));
    }
}

// Rows wider than the reader's 64 KiB window (a record length that lies lets the fields span
// more than 16 bits can say) are read whole, and the row after them as well.
TEST_F(GisFileDBFTest, FieldsSpanningMoreThanTheReadWindowAreReadWhole) {
    RawTable t;
    std::string first, second;
    for (int i = 0; i < 300; ++i) {
        t.columns.push_back({"F" + std::to_string(i), 'C', 255});
        // The bar marks the last byte of each field, so a read that is off by one shows.
        first += std::string(254, static_cast<char>('a' + i % 26)) + '|';
        second += std::string(255, static_cast<char>('A' + i % 26));
    }
    t.records = {first, second.substr(0, 255 * 300)};
    // A row is 1 + 76500 bytes; what remains of that in 16 bits is 10965, the step the reader will
    // use.
    t.recordLength = 1 + 255 * 300 - 65536;  // the true length does not fit in the header
    // Record 2 as the stated step places it begins inside record 1: write the step's second
    // row by hand, so that both rows read back where the step puts them.
    std::string bytes = t.Bytes();
    const size_t header = U16At(bytes, 8);
    const size_t step = U16At(bytes, 10);
    // Overwrites the file from 9633 + 10965 on. The first 42 fields of record 1 lie before that
    // point and stay intact, which is why only F0 and F1 are checked there.
    bytes.replace(header + step, second.size() + 1, ' ' + second);
    WriteBytes(dir_ / "wide.dbf", bytes);

    GisLayerVector layer;
    auto table = GisFileDBF::OpenForReading(dir_ / "wide.dbf", layer);
    table->CreateFields(layer);
    ASSERT_EQ(layer.FieldCount(), 300);
    EXPECT_EQ(table->ReadValue(1, "F0").Text(), std::string(254, 'a') + '|');
    EXPECT_EQ(table->ReadValue(2, "F0").Text(), std::string(255, 'A'));
    // Field 257 crosses the 64 KiB mark of the row; field 299 ends the row.
    EXPECT_EQ(table->ReadValue(2, "F257").Text(),
              std::string(255, static_cast<char>('A' + 257 % 26)));
    EXPECT_EQ(table->ReadValue(2, "F299").Text(),
              std::string(255, static_cast<char>('A' + 299 % 26)));
    // Goes back to record 1 after the far end of record 2, so the window has to be moved backwards
    // as well.
    EXPECT_EQ(table->ReadValue(1, "F1").Text(), std::string(254, 'b') + '|');
}

TEST_F(GisFileDBFTest, DescriptorsCutOffByTheEndOfTheFileEndTheList) {
    const std::string full =
        RawTable{{{"A", 'C', 1}, {"B", 'C', 1}, {"C", 'C', 1}}, {"abc"}}.Bytes();
    std::string empty = full;
    // The low byte of the count, which was 1. Without rows the claimed header length of 129 may
    // lie beyond the end of the file and the table still opens.
    empty[4] = 0;  // no rows counted
    for (size_t size : {32, 50, 64, 95, 96, 127}) {
        SCOPED_TRACE(size);
        WriteBytes(dir_ / "d.dbf", empty.substr(0, size));
        GisLayerVector layer;
        auto table = GisFileDBF::OpenForReading(dir_ / "d.dbf", layer);
        table->CreateFields(layer);
        // Only descriptors present in full become fields: 95 bytes hold one and 96 hold two.
        EXPECT_EQ(layer.FieldCount(), static_cast<int>((size - 32) / 32));
        EXPECT_TRUE(table->ReadValue(1, "A").IsUnassigned());
        // With its row counted, the table does not hold it.
        WriteBytes(dir_ / "d.dbf", full.substr(0, size));
        // The counted row would need bytes from 129 on, which none of these sizes reaches.
        EXPECT_EQ(OpeningError(dir_ / "d.dbf"), Corrupted(dir_ / "d.dbf"));
    }
}

}  // namespace
}  // namespace gis
