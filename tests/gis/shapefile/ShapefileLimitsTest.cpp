// The limits of the Shapefile format: the arithmetic at the format's own limits (without writing
// 4 GiB), and saves that reach lowered limits with small files, read back by GDAL's tools.
#include "gis/shapefile/ShapefileLimits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gis/core/GisException.h"
#include "gis/core/TextCompare.h"
#include "gis/shapefile/GisFileSHP.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using test_support::AssertGdalToolsRun;
using test_support::GdalCsvRows;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunTool;

// The content is a 4-byte type and two 8-byte doubles, 20 bytes, so a point takes 28 bytes with
// its record header. The exact file sizes expected in the save tests are built from this number
// and change with it.
constexpr std::uint64_t kPointRecordBytes = 8 + 20;  // record header, type, X, Y
// A null record holds nothing but its type after the header, 12 bytes, which lets it fit where a
// 28-byte point no longer does.
constexpr std::uint64_t kNullRecordBytes = 8 + 4;

// One XY point as a shape the caller owns. Z and M are passed as 0 because AddPoint3D takes four
// values; they take no room in the 28-byte record.
std::unique_ptr<GisShape> Point(double x, double y) {
    auto s = MakeShape(ShapeType::Point, Dimension::XY);
    s->AddPart();
    s->AddPoint3D({x, y, 0, 0});
    return s;
}

// Runs the action and returns the text of what it threw, so that a test can compare a whole
// message with EXPECT_EQ. The text is copied inside the handler, while the exception is still
// alive. An exception not derived from std::exception passes through to the test framework.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Reached only when the action returned normally; the marker equals no expected message, so
    // the comparison fails and shows why.
    return "<no exception>";
}

// ---- the format's limits ------------------------------------------------------------------

TEST(ShapefileLimitsTest, TheLimitsInForceAreTheFormatsOwn) {
    // No scope is open here, so these are the defaults. The numbers are written out instead of
    // taken from the constants, so that a changed constant fails the test.
    const ShapefileLimits limits = CurrentShapefileLimits();
    // 2^31 - 1 words of 2 bytes, the largest signed 32-bit length.
    EXPECT_EQ(limits.shpBytes, 4294967294u);
    EXPECT_EQ(limits.shxBytes, 4294967294u);
    EXPECT_EQ(limits.dbfRecords, 2147483647u);
    EXPECT_EQ(limits.dbfFields, 255u);
    EXPECT_EQ(limits.dbfRecordBytes, 65535u);
    EXPECT_EQ(limits.largeFileBytes, 2147483648u);
    // Of() must pair each enumerator with its own field. The two file sizes are equal by default,
    // so a swap of those two would not show here; the save test, which lowers them one at a time,
    // tells them apart.
    EXPECT_EQ(limits.Of(ShapefileLimit::MainFileSize), limits.shpBytes);
    EXPECT_EQ(limits.Of(ShapefileLimit::IndexFileSize), limits.shxBytes);
    EXPECT_EQ(limits.Of(ShapefileLimit::RecordCount), limits.dbfRecords);
    EXPECT_EQ(limits.Of(ShapefileLimit::FieldCount), limits.dbfFields);
    EXPECT_EQ(limits.Of(ShapefileLimit::RecordLength), limits.dbfRecordBytes);
}

// The check every write makes, at the limits the writers take by default.
TEST(ShapefileLimitsTest, AtTheRealLimitsTheLargestValidFileIsAcceptedAndOneWordMoreIsRefused) {
    const ShapefileLimits limits = CurrentShapefileLimits();
    struct Case {
        const char* what;
        std::uint64_t used;
        std::uint64_t count;
        std::uint64_t limit;
        bool fits;
    };
    // Offset of the last index entry that fits: 100 + 8 * 536870898 = 4294967284. It ends at
    // 4294967292, two bytes under the limit, and the next entry would end at 4294967300.
    const std::uint64_t lastShxEntry = kShpHeaderBytes + 8 * std::uint64_t{536870898};
    // The merge: each record is 8 + 44 + 4 bytes and 1,401 points of 16 bytes, the closing one
    // included, so 22,472 bytes, and 200,000 of them make 4,494,400,000. The last two rows rule
    // out shortcuts: 16 + (UINT64_MAX - 8) wraps to 7, which a plain sum would accept, and limit -
    // used wraps to a huge number once used is past the limit.
    const Case cases[] = {
        {".shp ending at the largest length", limits.shpBytes - 28, 28, limits.shpBytes, true},
        {".shp one word longer", limits.shpBytes - 28, 30, limits.shpBytes, false},
        {"the merge of 200,000 polygons of 1,400 vertices", kShpHeaderBytes, 4494400000,
         limits.shpBytes, false},
        {"the null record after a full file", limits.shpBytes, kNullRecordBytes, limits.shpBytes,
         false},
        {".shx's last entry that fits", lastShxEntry, 8, limits.shxBytes, true},
        {".shx's entry after it", lastShxEntry + 8, 8, limits.shxBytes, false},
        {"the last record of the table", limits.dbfRecords - 1, 1, limits.dbfRecords, true},
        {"one record more", limits.dbfRecords, 1, limits.dbfRecords, false},
        {"no overflow of used + count", 16, UINT64_MAX - 8, limits.shpBytes, false},
        {"used already past the limit", limits.shpBytes + 2, 0, limits.shpBytes, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsLimit(c.used, c.count, c.limit), c.fits) << c.what;
}

// The header stores its length in 16-bit words as a signed 32-bit number, so the limit in bytes is
// twice INT32_MAX. Encoding and decoding show that this value survives the round trip and that the
// next one does not.
TEST(ShapefileLimitsTest, TheLargestValidLengthIsTheLastOneTheHeaderHoldsWithoutWrapping) {
    ShpHeader header;
    std::uint8_t bytes[kShpHeaderBytes];
    header.fileLengthWords = static_cast<std::int32_t>(kShpMaxFileBytes / 2);
    header.Encode(bytes);
    // 4294967294 / 2 = 2147483647, which is exactly INT32_MAX, so the cast above loses nothing.
    const std::int32_t largest = ShpHeader::Decode(bytes).fileLengthWords;
    EXPECT_EQ(largest, INT32_MAX);
    EXPECT_EQ(2 * static_cast<std::uint64_t>(largest), kShpMaxFileBytes);
    // One word more is what the wrapped merge wrote: a negative length.
    header.fileLengthWords = static_cast<std::int32_t>((kShpMaxFileBytes + 2) / 2);
    // 4294967296 / 2 = 2147483648 is one past INT32_MAX, and the cast turns it into -2147483648.
    header.Encode(bytes);
    EXPECT_LT(ShpHeader::Decode(bytes).fileLengthWords, 0);
}

// A scope puts its limits in force when it is constructed and restores the former ones when it is
// destroyed, so scopes must end in the reverse order of their start. The nested blocks here do
// that.
TEST(ShapefileLimitsTest, ScopesOnlyLowerTheLimitsAndPutThePreviousOnesBack) {
    {
        // A default-constructed set holds the format's limits, so a test assigns only the fields
        // it wants to lower.
        ShapefileLimits lower;
        lower.shpBytes = 1000;
        lower.dbfFields = 1000;  // above the format's: held to it
        const ScopedShapefileLimits outer(lower);
        EXPECT_EQ(CurrentShapefileLimits().shpBytes, 1000u);
        EXPECT_EQ(CurrentShapefileLimits().dbfFields, kDbfMaxFields);
        {
            ShapefileLimits lowest;
            lowest.shxBytes = 200;
            lowest.largeFileBytes = 10;
            // The inner set replaces the outer one and is not merged with it: shpBytes goes back
            // up to the format's value although the outer scope had lowered it to 1000.
            const ScopedShapefileLimits inner(lowest);
            // The inner scope names its own set, the format's where it sets nothing.
            EXPECT_EQ(CurrentShapefileLimits().shpBytes, kShpMaxFileBytes);
            EXPECT_EQ(CurrentShapefileLimits().shxBytes, 200u);
            // 11 is past the lowered threshold of 10. After the inner scope the same size is no
            // longer large, since the outer set left the threshold at 2^31.
            EXPECT_TRUE(PastLargeFileSize(11));
        }
        EXPECT_EQ(CurrentShapefileLimits().shpBytes, 1000u);
        EXPECT_EQ(CurrentShapefileLimits().shxBytes, kShxMaxFileBytes);
        EXPECT_FALSE(PastLargeFileSize(11));
    }
    EXPECT_EQ(CurrentShapefileLimits().shpBytes, kShpMaxFileBytes);
}

// ---- what the user reads ------------------------------------------------------------------

TEST(ShapefileLimitsTest, EachLimitHasItsErrorAndItsPolishText) {
    // Two texts for each limit: the exception's own message, which carries the path and the
    // number, and the Polish one, which is chosen by the kind of limit alone.
    struct Case {
        ShapefileLimit limit;
        std::uint64_t value;
        const char* message;
        const char* polish;
    };
    const Case cases[] = {
        {ShapefileLimit::MainFileSize, kShpMaxFileBytes,
         "0035 File \"/d/a.shp~tmp\" would exceed a limit of its format: more than 4294967294 "
         "bytes",
         "plik .shp przekroczyłby 4 GB, granicę formatu Shapefile; zapisz tę warstwę w formacie "
         "GeoPackage"},
        {ShapefileLimit::IndexFileSize, kShxMaxFileBytes,
         "0035 File \"/d/a.shp~tmp\" would exceed a limit of its format: more than 4294967294 "
         "bytes",
         "plik .shx przekroczyłby 4 GB, granicę formatu Shapefile; zapisz tę warstwę w formacie "
         "GeoPackage"},
        {ShapefileLimit::RecordCount, kDbfMaxRecords,
         "0035 File \"/d/a.shp~tmp\" would exceed a limit of its format: more than 2147483647 "
         "records",
         "liczba rekordów tabeli .dbf przekroczyłaby 2 147 483 647, granicę formatu Shapefile; "
         "zapisz tę warstwę w formacie GeoPackage"},
        {ShapefileLimit::FieldCount, kDbfMaxFields,
         "0035 File \"/d/a.shp~tmp\" would exceed a limit of its format: more than 255 fields",
         "liczba pól tabeli .dbf przekroczyłaby 255, granicę formatu Shapefile; zapisz tę "
         "warstwę w formacie GeoPackage"},
        {ShapefileLimit::RecordLength, kDbfMaxRecordBytes,
         "0035 File \"/d/a.shp~tmp\" would exceed a limit of its format: a record longer than "
         "65535 bytes",
         "długość rekordu tabeli .dbf przekroczyłaby 65 535 bajtów, granicę formatu Shapefile; "
         "zapisz tę warstwę w formacie GeoPackage"},
    };
    for (const Case& c : cases) {
        // The number passed is the limit that would be exceeded, not the size that was reached; it
        // comes back from Number() and in the message.
        const ShapefileLimitError error(c.limit, "/d/a.shp~tmp", c.value);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(error.Code(), GisError::FormatLimit);
        EXPECT_EQ(error.Subject(), "/d/a.shp~tmp");
        EXPECT_EQ(error.Number(), static_cast<long long>(c.value));
        EXPECT_EQ(ShapefileLimitText(c.limit), c.polish);
        // Known however it is caught and carried.
        std::exception_ptr carried;
        // Thrown as the derived type, caught as GisException, stored, then caught again as
        // std::exception. The exception_ptr keeps the original object, so ShapefileLimitOf can
        // still find the limit through the base reference. A copy made through the base type would
        // lose it.
        try {
            throw ShapefileLimitError(c.limit, "/d/a.shp~tmp", c.value);
        } catch (const GisException&) {
            carried = std::current_exception();
        }
        try {
            std::rethrow_exception(carried);
        } catch (const std::exception& e) {
            EXPECT_EQ(ShapefileLimitOf(e), c.limit) << c.message;
        }
    }
    // Other errors give no limit, whether they are a GisException with another code or not a
    // GisException at all, so a caller can tell a format limit from a failed write.
    EXPECT_EQ(ShapefileLimitOf(GisException(GisError::FileWrite, "/d/a.shp", 28)), std::nullopt);
    EXPECT_EQ(ShapefileLimitOf(std::runtime_error("x")), std::nullopt);
    // The warning shows the file's name without its directory.
    EXPECT_EQ(LargeFileWarning("/d/wynik/DROGI.shp"),
              "Uwaga: plik DROGI.shp ma ponad 2 GB; niektóre programy czytają pliki Shapefile "
              "tylko do 2 GB");
}

// ---- saves that reach lowered limits ------------------------------------------------------

class ShapefileLimitsSaveTest : public ::testing::Test {
protected:
    void SetUp() override { AssertGdalToolsRun(dir_); }

    fs::path At(const std::string& name) const { return dir_ / name; }

    // roads.shp saved with `points` points and a C(10) field NAME: each point record is 28
    // bytes, each index entry 8, each row 11.
    std::unique_ptr<GisLayerSHP> Saved(int points) const {
        // The field is added before the points, since AddPoints sets NAME on each of them. The
        // layer is returned open and already saved, so a test can change it and save again over
        // existing files.
        auto layer = std::make_unique<GisLayerSHP>();
        layer->Build(At("roads.shp").string(), EmptyExtent, ShapeType::Unknown);
        layer->Open();
        layer->AddField("NAME", gisFieldTypeString, 10, 0);
        AddPoints(*layer, 1, points);
        layer->SaveAll();
        return layer;
    }
    // Both ends are included: AddPoints(layer, 3, 4) adds p3 at (3, 6) and p4 at (4, 8).
    // Coordinates and name follow from the number, so a row read back shows which point it is.
    static void AddPoints(GisLayerSHP& layer, int first, int last) {
        for (int i = first; i <= last; ++i) {
            // The name is set on the shape AddShape returns; the one passed in is a temporary,
            // destroyed at the end of this statement.
            layer.AddShape(Point(i, 2 * i).get())
                ->SetField("NAME", GisValue("p" + std::to_string(i)));
        }
    }

    // The names of the files in the directory (the tools' own output left aside).
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (!n.starts_with("tool."))
                out.push_back(n);
        }
        // Directory iteration has no fixed order; sorting lets two listings be compared as a
        // whole.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The features GDAL reads, header row first; a failure when it prints any warning.
    std::vector<std::vector<std::string>> GdalRows(const fs::path& shp) const {
        // ogrinfo reads every feature first, and anything it prints to the error stream fails the
        // test, so a file that is readable but inconsistent is noticed too.
        const test_support::ToolRun run = RunTool("ogrinfo -ro -al -q " + Quoted(shp), dir_);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << "ogrinfo warns about " << shp;
        return GdalCsvRows(shp, dir_);
    }

    // Must stay above dir_: members are initialized in the order of their declaration, and dir_
    // takes its path from tmp_.
    const test_support::TempDir tmp_{"trasolit-limits"};
    const fs::path dir_ = tmp_.Path();
};

TEST_F(ShapefileLimitsSaveTest, ASaveThatWouldPassALimitIsRefusedAndLeavesTheLayerAndItsFiles) {
    struct Case {
        const char* name;
        ShapefileLimits limits;
        ShapefileLimit limit;
        const char* file;  // the temporary the refusing writer names
        const char* detail;
        std::function<void(GisLayerSHP&)> change;  // beyond two more points
    };
    // A full set of limits with one field lowered, chosen by member pointer, so that only the
    // limit under test can refuse the save.
    const auto only = [](auto member, std::uint64_t value) {
        ShapefileLimits l;
        l.*member = value;
        return l;
    };
    const auto noChange = [](GisLayerSHP&) {};
    // Each case saves four points. The .shp needs 100 + 4 * 28 = 212 bytes and the .shx 100 + 4 *
    // 8 = 132, so 211 and 130 stop the fourth record in each. A row is 1 + 10 = 11 bytes until a
    // case adds fields.
    const Case cases[] = {
        {".shp one byte short of the fourth record", only(&ShapefileLimits::shpBytes, 211),
         ShapefileLimit::MainFileSize, "roads.shp~tmp", "more than 211 bytes", noChange},
        {".shx one word short of the fourth entry", only(&ShapefileLimits::shxBytes, 130),
         ShapefileLimit::IndexFileSize, "roads.shx~tmp", "more than 130 bytes", noChange},
        {"a fourth record over a limit of three", only(&ShapefileLimits::dbfRecords, 3),
         ShapefileLimit::RecordCount, "roads.dbf~tmp", "more than 3 records", noChange},
        {"three fields over a limit of two", only(&ShapefileLimits::dbfFields, 2),
         ShapefileLimit::FieldCount, "roads.dbf~tmp", "more than 2 fields",
         [](GisLayerSHP& l) {
             l.AddField("KOD", gisFieldTypeNumber, 5, 0);
             l.AddField("OPIS", gisFieldTypeString, 20, 0);
         }},
        // A width of 300 is written as 254: 1 + 10 + 254 bytes.
        {"a record of 265 bytes over a limit of 264", only(&ShapefileLimits::dbfRecordBytes, 264),
         ShapefileLimit::RecordLength, "roads.dbf~tmp", "a record longer than 264 bytes",
         [](GisLayerSHP& l) { l.AddField("UWAGI", gisFieldTypeString, 300, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory. Files() returns a finished list, so removing
        // files does not disturb the iteration.
        for (const std::string& f : Files())
            fs::remove(At(f));
        // The first save runs under the format's limits, before the scope below, and gives the
        // files that the refused save must leave alone.
        auto layer = Saved(2);
        const std::vector<std::string> files = Files();
        std::vector<std::string> bytes;
        for (const std::string& f : files)
            bytes.push_back(ReadBytes(At(f)));
        AddPoints(*layer, 3, 4);
        c.change(*layer);
        // Taken after the change, so the list includes the field of width 300: cutting it to 254
        // for the file must not reach the layer's own field.
        std::vector<int> widths;
        for (int i = 0; i < layer->FieldCount(); ++i)
            widths.push_back(layer->FieldInfo(i)->Width);
        {
            // The scope covers only the refused save; the last save of the loop needs the format's
            // limits back.
            const ScopedShapefileLimits lowered(c.limits);
            try {
                layer->SaveAll();
                ADD_FAILURE() << "the save succeeded";
            } catch (const ShapefileLimitError& e) {
                EXPECT_EQ(e.Limit(), c.limit);
                EXPECT_EQ(std::string(e.what()),
                          "0035 File \"" + At(c.file).string() +
                              "\" would exceed a limit of its format: " + c.detail);
            }
        }
        // No temporary, no backup, and the previous files byte for byte.
        EXPECT_EQ(Files(), files);
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(ReadBytes(At(files[i])), bytes[i]) << files[i];
        // The header row and the two points of the first save; p3 and p4 exist only in the layer.
        EXPECT_EQ(GdalRows(At("roads.shp")).size(), 3u);
        // The layer as it was: its objects, its fields untouched, still to be saved.
        EXPECT_TRUE(layer->Modified());
        std::vector<std::string> names;
        layer->ForEach(WholeWorld,
                       [&](GisShape& s, bool&) { names.push_back(s.GetField("NAME").ToText()); });
        EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
        for (int i = 0; i < layer->FieldCount(); ++i)
            EXPECT_EQ(layer->FieldInfo(i)->Width, widths[static_cast<size_t>(i)]) << i;
        // Under the format's limits the same layer saves whole.
        layer->SaveAll();
        EXPECT_FALSE(layer->Modified());
        // Row 0 is the header, so row 4 is the fourth point, one of those the refused save did not
        // write.
        const auto rows = GdalRows(At("roads.shp"));
        ASSERT_EQ(rows.size(), 5u);
        EXPECT_EQ(rows[4][0], "POINT (4 8)");
    }
}

// The counterpart of the refusals: a limit is the largest allowed value, so reaching all five at
// once must not be an error.
TEST_F(ShapefileLimitsSaveTest, ALayerExactlyAtEveryLoweredLimitIsWrittenAndReadBackWhole) {
    auto layer = Saved(1);
    AddPoints(*layer, 2, 4);
    ShapefileLimits exact;
    // 100 + 4 * 28 = 212 bytes here and 132 for the index; a row is the deletion mark and the 10
    // characters of NAME, 11 bytes.
    exact.shpBytes = kShpHeaderBytes + 4 * kPointRecordBytes;
    exact.shxBytes = kShpHeaderBytes + 4 * 8;
    exact.dbfRecords = 4;
    exact.dbfFields = 1;
    exact.dbfRecordBytes = 11;
    {
        const ScopedShapefileLimits lowered(exact);
        layer->SaveAll();
    }
    EXPECT_EQ(fs::file_size(At("roads.shp")), exact.shpBytes);
    EXPECT_EQ(fs::file_size(At("roads.shx")), exact.shxBytes);
    const std::string shp = ReadBytes(At("roads.shp"));
    std::uint8_t header[kShpHeaderBytes];
    std::copy_n(shp.begin(), kShpHeaderBytes, header);
    // The length in the header must agree with the size on disk: 212 bytes are 106 words.
    EXPECT_EQ(2 * static_cast<std::uint64_t>(ShpHeader::Decode(header).fileLengthWords),
              exact.shpBytes);
    const auto rows = GdalRows(At("roads.shp"));
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(rows[static_cast<size_t>(i)][0],
                  "POINT (" + std::to_string(i) + " " + std::to_string(2 * i) + ")");
        EXPECT_EQ(rows[static_cast<size_t>(i)][1], "p" + std::to_string(i));
    }
}

TEST_F(ShapefileLimitsSaveTest, TheMainFileIsCheckedAtEveryRecordNotAtTheEnd) {
    ShapefileLimits small;
    // 100 + 28 + 12 = 140 bytes: room for one point and one null record, and nothing more.
    small.shpBytes = kShpHeaderBytes + kPointRecordBytes + kNullRecordBytes;
    const ScopedShapefileLimits lowered(small);
    const fs::path path = At("parts.shp");
    {
        ShpHeader header;
        header.shapeType = 1;
        header.box = {1, 2, 1, 2};
        auto file = GisFileSHP::Create(path, header);
        std::vector<std::uint8_t> point, null;
        EncodeShapeContent(*Point(1, 2), point);
        // A shape without a part or point encodes as a null record, 4 bytes of content.
        EncodeShapeContent(*MakeShape(ShapeType::Point, Dimension::XY), null);
        // The file now ends at 128. A second point would end at 156, past 140, while a null record
        // ends at exactly 140.
        file->WriteRecord(1, point);
        // Refused without a byte written: the smaller record still fits after it.
        EXPECT_THROW(file->WriteRecord(2, point), ShapefileLimitError);
        // Number 2 is used again, because the refused write left no record behind it.
        file->WriteRecord(2, null);
        // The file is full: even the smallest record would end at 152.
        EXPECT_THROW(file->WriteRecord(3, null), ShapefileLimitError);
        file->Finish(header);
    }
    EXPECT_EQ(fs::file_size(path), small.shpBytes);
    std::unique_ptr<GisFileSHP> read = GisFileSHP::OpenForReading(path);
    EXPECT_EQ(2 * static_cast<std::uint64_t>(read->Header().fileLengthWords), small.shpBytes);
    ShpRecordHeader record;
    // Records are walked by offset: the first starts after the header at 100, Next() leads to 128
    // and then to 140, the end of the file, where ReadRecordHeader returns false.
    ASSERT_TRUE(read->ReadRecordHeader(kShpHeaderBytes, record));
    EXPECT_EQ(record.number, 1);
    ASSERT_TRUE(read->ReadRecordHeader(record.Next(), record));
    EXPECT_EQ(record.number, 2);
    EXPECT_EQ(record.contentBytes, 4u);
    EXPECT_FALSE(read->ReadRecordHeader(record.Next(), record));

    // A limit below the header: the file is not even created.
    ShapefileLimits tiny;
    // 98 bytes cannot hold the 100-byte header, so Create itself refuses, before there is any file
    // to clean up. This scope is nested in the one above.
    tiny.shpBytes = kShpHeaderBytes - 2;
    const ScopedShapefileLimits lowest(tiny);
    EXPECT_EQ(MessageOf([&] { GisFileSHP::Create(At("none.shp"), ShpHeader{}); }),
              "0035 File \"" + At("none.shp").string() +
                  "\" would exceed a limit of its format: more than 98 bytes");
    EXPECT_FALSE(fs::exists(At("none.shp")));
}

// 255 fields are small files: the format's own field limit is reached without lowering it.
TEST_F(ShapefileLimitsSaveTest, TwoHundredFiftyFiveFieldsAreWrittenAndTheNextOneIsRefused) {
    auto layer = Saved(1);
    // NAME is the first field, so F2 to F255 bring the count to 255. At one character each the row
    // is 1 + 10 + 254 = 265 bytes, far from the limit on its length.
    for (int i = 2; i <= 255; ++i)
        layer->AddField("F" + std::to_string(i), gisFieldTypeString, 1, 0);
    // Only the last field is set, so a value that landed in the wrong column would show.
    layer->AddShape(Point(5, 5).get())->SetField("F255", GisValue("z"));
    layer->SaveAll();
    auto rows = GdalRows(At("roads.shp"));
    ASSERT_EQ(rows.size(), 3u);
    // The geometry comes first in each row, ahead of the 255 fields.
    ASSERT_EQ(rows[0].size(), 1u + 255u);
    EXPECT_EQ(rows[0].back(), "F255");
    EXPECT_EQ(rows[1][1], "p1");
    EXPECT_EQ(rows[2].back(), "z");

    const std::vector<std::string> files = Files();
    const std::string dbf = ReadBytes(At("roads.dbf"));
    // AddField accepts the 256th field; the limit belongs to the file and is applied when the
    // layer is saved. So the layer ends with 256 fields while the file keeps 255.
    layer->AddField("F256", gisFieldTypeString, 1, 0);
    EXPECT_EQ(MessageOf([&] { layer->SaveAll(); }),
              "0035 File \"" + At("roads.dbf~tmp").string() +
                  "\" would exceed a limit of its format: more than 255 fields");
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(ReadBytes(At("roads.dbf")), dbf);
    EXPECT_EQ(GdalRows(At("roads.shp"))[0].size(), 1u + 255u);
    EXPECT_TRUE(layer->Modified());
    EXPECT_EQ(layer->FieldCount(), 256);
}

TEST_F(ShapefileLimitsSaveTest, FilesPastTheWarningSizeAreNamedInLayerOrder) {
    Saved(4);  // .shp 212 bytes, .shx 132, .dbf 110
    EXPECT_EQ(fs::file_size(At("roads.shp")), 212u);
    EXPECT_EQ(fs::file_size(At("roads.shx")), 132u);
    // 32 bytes of header, 32 for the one field and 1 terminator, then 4 rows of 11 and the end
    // mark: 65 + 44 + 1 = 110.
    EXPECT_EQ(fs::file_size(At("roads.dbf")), 110u);
    EXPECT_TRUE(LargeLayerFiles(At("roads.shp")).empty());
    // The index must be found whatever the case of its name, and reported under the name it has on
    // disk.
    fs::rename(At("roads.shx"), At("ROADS.SHX"));
    struct Case {
        std::uint64_t threshold;
        std::vector<fs::path> large;
    };
    // Each threshold from 110 up equals the size of one file, which is then left out: a file is
    // large only when it is past the threshold, not when it reaches it.
    const Case cases[] = {
        {109, {At("roads.shp"), At("ROADS.SHX"), At("roads.dbf")}},
        {110, {At("roads.shp"), At("ROADS.SHX")}},
        {132, {At("roads.shp")}},
        {212, {}},
    };
    for (const Case& c : cases) {
        ShapefileLimits warn;
        warn.largeFileBytes = c.threshold;
        const ScopedShapefileLimits lowered(warn);
        EXPECT_EQ(LargeLayerFiles(At("roads.shp")), c.large) << c.threshold;
    }
}

}  // namespace
}  // namespace gis
