/*
 * Exercises a shapefile layer through real files in a temporary directory. For reading, little
 * byte writers build record contents, RawShapefile and Dbf turn these into main file, index and
 * table, the fixture writes them to disk and opens a layer on them, and the tests compare shapes,
 * attributes, warnings and error texts. For writing, the path is reversed: in-memory shapes are
 * added to a built layer, SaveAll writes it, and the tests inspect the resulting bytes and file
 * names before reading the layer again. The replaced global allocation operators serve one test
 * but act on the whole binary.
 */
#include "gis/shapefile/GisLayerSHP.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/GisException.h"
#include "gis/core/TextCompare.h"
#include "gis/shapefile/GisFileSHP.h"
#include "gis/vector/GisShape.h"
#include "gis/vector/GisViewer.h"
#include "support/TempDir.h"

// Allocation counter for the zero-copy test: every operator new of the test binary counts.
namespace {
// Never reset: the test that uses it takes the difference of two loads, so earlier allocations do
// not matter, while anything another thread allocated between the loads would be counted too.
std::atomic<long> g_allocations{0};
}  // namespace

// GCC pairs the malloc below with the free of the replaced delete only after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Relaxed order is enough because the counter publishes no other data; only the sum matters.
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhausted memory here, so an empty
    // request becomes one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// The nothrow form reports failure by null instead of throwing. The array forms are not replaced:
// the standard library's defaults forward to these operators, so they are counted as well.
// Over-aligned allocations use other overloads and are not.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
// Memory from the operators above comes from malloc, so every matching delete has to hand it to
// free; leaving one delete to the library would tie the program to how that library allocates.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
// The compiler may choose this sized form when it knows the object's size; free does not need the
// size, so it is ignored.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace gis {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- bytes --------------------------------------------------------------------------------

void PutBE(std::string& b, std::int32_t v) {
    // The unsigned copy makes the shifts bring in zeros for negative values too. 9994 is 0x270A
    // and comes out as 00 00 27 0A.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        b += static_cast<char>((u >> shift) & 0xFF);
}
void PutLE(std::string& b, std::int32_t v) {
    // Same as PutBE with the lowest byte first: 1000 is 0x03E8 and comes out as E8 03 00 00. A
    // shapefile mixes both orders, so each field has to use the right one.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift <= 24; shift += 8)
        b += static_cast<char>((u >> shift) & 0xFF);
}
void PutF64(std::string& b, double v) {
    // Copies the double as it lies in memory, which is the format's little-endian order only on a
    // little-endian host.
    char bytes[8];
    std::memcpy(bytes, &v, 8);
    b.append(bytes, 8);
}
// Going through unsigned char keeps a byte such as 0x83 from being sign-extended and setting all
// the higher bits. at() throws when the file is too short, so a truncated output fails the test
// with an exception.
std::int32_t BEAt(const std::string& b, size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return static_cast<std::int32_t>(v);
}
std::int32_t LEAt(const std::string& b, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return static_cast<std::int32_t>(v);
}
// Copies instead of casting the pointer, because offsets such as 36 need not be aligned for a
// double. The caller has to know that at + 8 lies within the string.
double F64At(const std::string& b, size_t at) {
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// ---- record contents ----------------------------------------------------------------------

std::string NullContent() {
    // A Null record is the type code 0 and nothing else: 4 bytes, so its length field is 2 words.
    std::string c;
    PutLE(c, 0);
    return c;
}

// 4 + 8 + 8 = 20 bytes, or 10 words. The tests that write index entries by hand rely on this
// length, and with its 8-byte header a point record takes 28 bytes of the main file.
std::string PointContent(double x, double y) {
    std::string c;
    PutLE(c, 1);
    PutF64(c, x);
    PutF64(c, y);
    return c;
}

// A PolyLine/Polygon content of `code` with one part; `sections` says how far it goes:
// 0 points only, 1 with the Z section, 2 with Z and M.
std::string PolyContent(std::int32_t code, const std::vector<Point3D>& points, int sections) {
    // Before the points come type 4, box 32, two counts 8 and one part index 4, together 48 bytes;
    // each point adds 16. Two points thus give 80 bytes, 112 with the Z section and 144 with Z and
    // M.
    std::string c;
    PutLE(c, code);
    // The box starts from the first point, so `points` must not be empty; starting from zero would
    // stretch every box to the origin. A NaN in a later point leaves the box unchanged, because
    // std::min and std::max keep their first argument when the comparison is false.
    double xmin = points[0].X, ymin = points[0].Y, xmax = xmin, ymax = ymin;
    for (const auto& p : points) {
        xmin = std::min(xmin, p.X);
        ymin = std::min(ymin, p.Y);
        xmax = std::max(xmax, p.X);
        ymax = std::max(ymax, p.Y);
    }
    PutF64(c, xmin);
    PutF64(c, ymin);
    PutF64(c, xmax);
    PutF64(c, ymax);
    // Part count, then point count, then the index of the first point of the only part. The point
    // count therefore sits at offset 4 + 32 + 4 = 40 of the content.
    PutLE(c, 1);
    PutLE(c, static_cast<std::int32_t>(points.size()));
    PutLE(c, 0);
    for (const auto& p : points) {
        PutF64(c, p.X);
        PutF64(c, p.Y);
    }
    if (sections >= 1) {
        // The Z range stays 0 to 0 whatever the points hold; only the values after it carry data.
        // The M section below does the same.
        PutF64(c, 0);
        PutF64(c, 0);
        for (const auto& p : points)
            PutF64(c, p.Z);
    }
    if (sections >= 2) {
        PutF64(c, 0);
        PutF64(c, 0);
        for (const auto& p : points)
            PutF64(c, p.M);
    }
    return c;
}

// A main file and its index assembled byte by byte. A record's length field is its content's
// word count unless `words` overrides it.
struct RawRecord {
    std::string content;
    // INT_MIN stands for "not overridden", since 0 and -1 are values that tests have to write into
    // the length field.
    std::int32_t words = INT_MIN;
};

// Shp and Shx walk the same records in the same order, starting at byte 100 and counting 8 header
// bytes per record, so the offsets in the index agree with the main file unless a test alters the
// bytes afterwards.
struct RawShapefile {
    std::int32_t code = 1;
    // Written to the header as it stands, not computed from the records, so a test that checks the
    // layer's extent has to set it.
    ExtentRect box{0, 0, 10, 10};
    std::vector<RawRecord> records;

    // Takes the length of the whole file in bytes, header included. The header adds up to 100
    // bytes: 24 for the file code and five zeros, 4 for the length, 8 for version and type code,
    // 32 for the box and 32 for the Z and M ranges.
    static std::string Header(std::int32_t code, const ExtentRect& box, size_t length) {
        std::string h;
        PutBE(h, 9994);
        for (int i = 0; i < 5; ++i)
            PutBE(h, 0);
        // Lengths are stored in 16-bit words: one point record makes a file of 128 bytes and a
        // field of 64.
        PutBE(h, static_cast<std::int32_t>(length / 2));
        PutLE(h, 1000);
        PutLE(h, code);
        PutF64(h, box.XMin);
        PutF64(h, box.YMin);
        PutF64(h, box.XMax);
        PutF64(h, box.YMax);
        // Z range and M range, four doubles of zero.
        h.append(32, '\0');
        return h;
    }
    std::string Shp() const {
        std::string body;
        for (size_t i = 0; i < records.size(); ++i) {
            const RawRecord& r = records[i];
            // Record numbers start at 1. Number and length are big-endian, while the content after
            // them begins with a little-endian type code.
            PutBE(body, static_cast<std::int32_t>(i + 1));
            // An override changes only the declared length; the content is appended whole, so the
            // next record starts after the real bytes and not where the lie points.
            PutBE(body,
                  r.words != INT_MIN ? r.words : static_cast<std::int32_t>(r.content.size() / 2));
            body += r.content;
        }
        return Header(code, box, 100 + body.size()) + body;
    }
    // `entries` cuts the index short without touching the main file. Lengths come from the real
    // contents and ignore `words`. Three points give offsets of 50, 64 and 78 words, each with
    // length 10.
    std::string Shx(size_t entries = SIZE_MAX) const {
        std::string body;
        size_t offset = 100;
        for (size_t i = 0; i < records.size() && i < entries; ++i) {
            PutBE(body, static_cast<std::int32_t>(offset / 2));
            PutBE(body, static_cast<std::int32_t>(records[i].content.size() / 2));
            // The next record starts after the 8-byte record header and the content.
            offset += 8 + records[i].content.size();
        }
        return Header(code, box, 100 + body.size()) + body;
    }
};

// A dBASE table with one C(8) column NAME (or none when `names` is empty and `noFields`).
std::string Dbf(const std::vector<std::string>& names, bool noFields = false) {
    // With the column, the header takes 32 + 32 + 1 = 65 bytes and a row 1 + 8 = 9; without it, 33
    // and 1. Other tests use the 65 and the 9 to reach into the rows.
    const int fields = noFields ? 0 : 1;
    const int headerLength = 32 + 32 * fields + 1;
    const int recordLength = 1 + (noFields ? 0 : 8);
    std::string b(32, '\0');
    b[0] = 3;
    b[1] = 124;
    b[2] = 1;
    b[3] = 1;
    // The row count goes in little-endian order to bytes 4 to 7.
    const auto count = static_cast<std::uint32_t>(names.size());
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    // The header length takes bytes 8 and 9, low byte first. The row length also has two bytes,
    // but at most 9 is written, so byte 11 can stay zero.
    b[8] = static_cast<char>(headerLength & 0xFF);
    b[9] = static_cast<char>(headerLength >> 8);
    b[10] = static_cast<char>(recordLength);
    if (!noFields) {
        // The column descriptor: name at byte 0, type at byte 11, width at byte 16. The zeros of
        // the fresh string end the name.
        std::string d(32, '\0');
        std::memcpy(d.data(), "NAME", 4);
        d[11] = 'C';
        d[16] = 8;
        b += d;
    }
    b += '\x0D';
    for (const auto& n : names) {
        // The first byte of a row is its deletion mark: a space for a live row, '*' for a deleted
        // one.
        b += ' ';
        // Texts are padded with spaces or cut to exactly 8 bytes, for example "one" and five
        // spaces. Any other length would shift the rows that follow.
        if (!noFields)
            b += (n + std::string(8, ' ')).substr(0, 8);
    }
    b += '\x1A';
    return b;
}

// ---- shapes -------------------------------------------------------------------------------

std::unique_ptr<GisShape> FreeShape(ShapeType kind, Dimension d, const std::vector<Point3D>& pts) {
    // Makes a shape of one part that is not yet in any layer. Each point carries Z and M whatever
    // the dimension, so XY callers pass zeros for them.
    auto s = MakeShape(kind, d);
    s->AddPart();
    for (const auto& p : pts)
        s->AddPoint3D(p);
    return s;
}
std::unique_ptr<GisShape> FreePoint(double x, double y) {
    return FreeShape(ShapeType::Point, Dimension::XY, {{x, y, 0, 0}});
}
// Gives the four corners without repeating the first one. The square reaches from (x, y) to (x +
// 1, y + 1), which is where the expected extents come from.
std::unique_ptr<GisShape> FreeSquare(double x, double y) {
    return FreeShape(ShapeType::Polygon, Dimension::XY,
                     {{x, y, 0, 0}, {x + 1, y, 0, 0}, {x + 1, y + 1, 0, 0}, {x, y + 1, 0, 0}});
}

// A null shape becomes the text "<null>", so a failed lookup shows up as a comparison that differs
// and not as a crash of the whole test binary.
std::string TextOf(GisShape* s, const char* field) {
    return s == nullptr ? std::string("<null>") : s->GetField(field).ToText();
}

// ---- fixture ------------------------------------------------------------------------------

class GisLayerSHPTest : public ::testing::Test {
protected:
    fs::path At(const std::string& name) const { return dir_ / name; }

    // roads.shp (+ roads.shx) + roads.dbf with the NAME column from `names`.
    fs::path WriteLayer(const RawShapefile& raw, bool withShx,
                        const std::vector<std::string>& names) const {
        // With `withShx` false, an index left by an earlier call stays on disk. Tests that loop
        // over cases have to remove it or overwrite it themselves.
        WriteBytes(At("roads.shp"), raw.Shp());
        if (withShx)
            WriteBytes(At("roads.shx"), raw.Shx());
        WriteBytes(At("roads.dbf"), Dbf(names));
        return At("roads.shp");
    }

    // Each call makes a new layer, so nothing cached by an earlier one can hide what is on disk.
    // Errors of Open pass straight through, and MessageOf can catch them.
    static std::unique_ptr<GisLayerSHP> Open(const fs::path& path) {
        auto layer = std::make_unique<GisLayerSHP>();
        layer->SetPath(path.string());
        layer->Open();
        return layer;
    }

    // A built, opened layer with a NAME field, holding copies of the shapes named by `names`.
    std::unique_ptr<GisLayerSHP> Built(std::vector<std::unique_ptr<GisShape>> shapes,
                                       const std::vector<std::string>& names) const {
        // Build creates the files and Open reads them; the shapes are added afterwards and stay
        // unsaved edits until the test calls SaveAll. There must be a name for each shape,
        // otherwise names.at throws.
        auto layer = std::make_unique<GisLayerSHP>();
        // Unknown leaves the kind of the file open, so the first save can take it from the shapes.
        layer->Build(At("roads.shp").string(), EmptyExtent, ShapeType::Unknown);
        layer->Open();
        layer->AddField("NAME", gisFieldTypeString, 10, 0);
        for (size_t i = 0; i < shapes.size(); ++i) {
            // The field is set on the shape that AddShape returns, the layer's own, not on the
            // caller's free shape.
            layer->AddShape(shapes[i].get())->SetField("NAME", GisValue(names.at(i)));
        }
        return layer;
    }

    // Leaves the bool of the callback alone, so the enumeration runs to its end. With the default
    // extent objects without geometry are listed too; a bounded extent leaves them out.
    static std::vector<int> Uids(GisLayerSHP& layer, const ExtentRect& extent = WholeWorld) {
        std::vector<int> uids;
        layer.ForEach(extent, [&](GisShape& s, bool&) { uids.push_back(s.Uid()); });
        return uids;
    }

    // Names of the files in the directory whose name contains `part` (ignoring case).
    std::vector<std::string> FilesWith(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (UpperAscii(n).find(UpperAscii(part)) != std::string::npos)
                out.push_back(n);
        }
        // Directories are listed in no particular order, so the result is sorted. The order is by
        // byte: capitals, small letters, then '~', which puts ROADS.SHP before ROADS.cpg before
        // ROADS.~SHP.
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::string Corrupted(const fs::path& p) {
        return "0034 File \"" + p.string() + "\" has wrong format or was corrupted";
    }

    // Must be declared before dir_, which is initialised from it; members are initialised in the
    // order of declaration.
    const test_support::TempDir tmp_{"trasolit-shp"};
    const fs::path dir_ = tmp_.Path();
};

// Returns a fixed text when nothing is thrown, so a call that should have failed shows up in the
// comparison with the expected message.
template <typename F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// ---- reading ------------------------------------------------------------------------------

class GisLayerSHPIndexTest : public GisLayerSHPTest, public ::testing::WithParamInterface<bool> {};

// Runs with and without an index, as every test of this suite does, and expects the same answers
// from both ways of finding a record. The Null record in the middle must take uid 2 and row 2, or
// the third point would get the wrong name.
TEST_P(GisLayerSHPIndexTest, ANullRecordIsAnObjectWithoutGeometryCarryingItsRow) {
    RawShapefile raw;
    raw.box = {1, 2, 30, 40};
    raw.records = {{PointContent(1, 2)}, {NullContent()}, {PointContent(30, 40)}};
    auto layer = Open(WriteLayer(raw, GetParam(), {"first", "second", "third"}));

    EXPECT_EQ(layer->HasIndexFile(), GetParam());
    EXPECT_EQ(layer->Extent(), (ExtentRect{1, 2, 30, 40}));
    EXPECT_EQ(layer->AcceptedKinds(), GisLayerVector::Bit(ShapeType::Point));
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3}));
    // An object without geometry has no extent to meet the rectangle, so a bounded search passes
    // over it.
    EXPECT_EQ(Uids(*layer, {0, 0, 100, 100}), (std::vector<int>{1, 3}));
    GisShape* second = layer->GetShape(2);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->IsEmpty());
    // A Null record has no kind of its own; the kind comes from the type code of the file header.
    EXPECT_EQ(second->GetShapeType(), ShapeType::Point);
    EXPECT_EQ(second->Extent(), EmptyExtent);
    EXPECT_EQ(TextOf(second, "NAME"), "second");
    GisShape* third = layer->GetShape(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetPoint(0, 0), (Point2D{30, 40}));
    EXPECT_EQ(third->Layer(), layer.get());
    EXPECT_EQ(TextOf(third, "NAME"), "third");
    EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "first");
    // Backwards after forwards: the sequential reader must start over.
    EXPECT_EQ(layer->GetShape(1)->GetPoint(0, 0), (Point2D{1, 2}));
    EXPECT_EQ(layer->GetShape(4), nullptr);
    EXPECT_EQ(layer->GetLastUid(), 3);
    // Each call uses up a number, even when no shape is added with it.
    EXPECT_EQ(layer->GetNewUid(), 4);
    EXPECT_EQ(layer->GetNewUid(), 5);
}

// A deleted row hides its record, whether that is a point or a Null record, but the numbering of
// the others must not move until a save.
TEST_P(GisLayerSHPIndexTest, RecordsWhoseRowsAreMarkedDeletedAreNoObjects) {
    RawShapefile raw;
    raw.box = {1, 1, 5, 5};
    raw.records = {{PointContent(1, 1)},
                   {PointContent(2, 2)},
                   {NullContent()},
                   {PointContent(4, 4)},
                   {PointContent(5, 5)}};
    const fs::path shp = WriteLayer(raw, GetParam(), {"one", "two", "three", "four", "five"});
    // The deletion mark of rows 2 and 3 (a point and a Null record), as a GIS leaves it until
    // the table is packed: 32-byte header, one descriptor, the terminator, 9-byte rows.
    std::string dbf = ReadBytes(At("roads.dbf"));
    // Row 2 begins at byte 65 + 9 = 74 and row 3 at 65 + 18 = 83; that first byte is the mark.
    for (int row : {2, 3})
        dbf[32 + 32 + 1 + static_cast<size_t>(row - 1) * 9] = '*';
    WriteBytes(At("roads.dbf"), dbf);

    auto layer = Open(shp);
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 4, 5}));
    std::vector<int> found;
    // Points 1 and 2 both lie in the rectangle, so only the deletion mark can keep record 2 out.
    // This also covers FindFirst and FindNext, where the check above goes through ForEach.
    for (GisShape* s = layer->FindFirst({0, 0, 3, 3}); s != nullptr; s = layer->FindNext())
        found.push_back(s->Uid());
    EXPECT_EQ(found, std::vector<int>{1});
    EXPECT_EQ(layer->GetShape(2), nullptr);
    EXPECT_EQ(layer->GetShape(3), nullptr);
    // Later records keep their rows and the uids of the deleted ones stay used.
    EXPECT_EQ(TextOf(layer->GetShape(4), "NAME"), "four");
    EXPECT_EQ(layer->GetShape(4)->GetPoint(0, 0), (Point2D{4, 4}));
    EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "one");
    EXPECT_EQ(layer->GetLastUid(), 5);

    // A save leaves them out.
    layer->AddShape(FreePoint(6, 6).get())->SetField("NAME", GisValue("six"));
    layer->SaveAll();
    // Records 1, 4 and 5 and the new point become 1 to 4; the gaps close only in the saved file.
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3, 4}));
    std::vector<std::string> names;
    layer->ForEach(WholeWorld,
                   [&](GisShape& shape, bool&) { names.push_back(TextOf(&shape, "NAME")); });
    EXPECT_EQ(names, (std::vector<std::string>{"one", "four", "five", "six"}));
}

TEST_P(GisLayerSHPIndexTest, ContentLengthsOutOfRangeAreCorruptionAndANegativeOneIsEmpty) {
    struct Case {
        std::int32_t words;
        bool corrupt;
    };
    // Lengths of 0 and 1 words cannot hold the 4-byte type code, and 67108864 words are 128 MiB,
    // far beyond this file. Only the negative length is read as an object without geometry.
    for (const Case c : {Case{0, true}, Case{1, true}, Case{67108864, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.words);
        RawShapefile raw;
        // With -1 the record has no content bytes at all, so the next record header follows at
        // byte 108 and reading in order can go on.
        RawRecord odd{c.words == -1 ? std::string() : PointContent(5, 5), c.words};
        raw.records = {odd, {PointContent(7, 8)}};
        const fs::path shp = WriteLayer(raw, false, {"a", "b"});
        if (GetParam()) {
            // The index keeps pointing at the second record whatever the first one declares.
            std::string shx = RawShapefile::Header(1, raw.box, 116);
            // Written by hand: the first entry points at byte 100 with length 0. The header's 116
            // bytes are 100 plus two entries of 8.
            PutBE(shx, 50);
            PutBE(shx, 0);
            // 64 words when the first record holds a 20-byte point, 54 when it is empty.
            PutBE(shx, static_cast<std::int32_t>((100 + 8 + odd.content.size()) / 2));
            PutBE(shx, 10);
            WriteBytes(At("roads.shx"), shx);
        }
        auto layer = Open(shp);
        if (c.corrupt) {
            // Open has already succeeded at this point; the damage is reported when the record
            // itself is asked for.
            EXPECT_EQ(MessageOf([&] { layer->GetShape(1); }), Corrupted(shp));
        } else {
            ASSERT_NE(layer->GetShape(1), nullptr);
            EXPECT_TRUE(layer->GetShape(1)->IsEmpty());
            EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "a");
            EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2}));
            EXPECT_EQ(layer->GetShape(2)->GetPoint(0, 0), (Point2D{7, 8}));
        }
        // WriteLayer is called without an index here and would leave the old one for the next
        // case.
        fs::remove(At("roads.shx"));
    }
}

TEST_P(GisLayerSHPIndexTest, ATruncatedMainFileFailsTheReadInsteadOfReadingPastItsEnd) {
    RawShapefile raw;
    raw.records = {{PointContent(1, 1)},
                   {PolyContent(3, {{0, 0, 0, 0}, {5, 5, 0, 0}, {9, 1, 0, 0}}, 0)}};
    const fs::path shp = WriteLayer(raw, GetParam(), {"a", "b"});
    const std::string whole = ReadBytes(shp);
    // The file has 100 + 28 + 104 = 232 bytes. Cutting 10 ends it inside the last point; the other
    // cut is 100 and leaves 132 bytes, half of the second record's 8-byte header.
    for (size_t cut : {size_t{10}, whole.size() - 100 - 28 - 4}) {
        SCOPED_TRACE(cut);
        WriteBytes(shp, whole.substr(0, whole.size() - cut));
        auto layer = Open(shp);
        EXPECT_EQ(layer->GetShape(1)->GetPoint(0, 0), (Point2D{1, 1}));
        EXPECT_EQ(MessageOf([&] { layer->GetShape(2); }), Corrupted(shp));
        // The enumeration may wrap the message in more text, so the test looks for the corruption
        // text inside it and does not ask for equality.
        const std::string viaForEach = MessageOf([&] { Uids(*layer); });
        EXPECT_NE(viaForEach.find(Corrupted(shp)), std::string::npos) << viaForEach;
    }
}

// Point k of line i in the records below: distinct in every record and position.
Point2D LinePoint(int i, int k) {
    // Whole numbers and halves of this size are exact in a double, so points can be compared with
    // == after a trip through the file. No line reaches the next one, since k stays below 100000.
    return {i * 100000.0 + k, -k - 0.5};
}

// Lines of 2 to 6000 points (96 KiB of points, more than a read window), so that records cross
// window edges, fill windows exactly and outgrow them.
RawShapefile LinesAcrossWindows(int count) {
    // A record's content takes 48 + 16 n bytes: 4094, 4095 and 4096 points give 65552, 65568 and
    // 65584 bytes, just over 64 KiB, and 6000 points give 96048. The list repeats every ten lines.
    const int sizes[] = {2, 6000, 3, 4094, 4095, 4096, 1000, 17, 5000, 2};
    RawShapefile raw;
    raw.code = 3;
    // Wide enough for every point: the lowest Y is -5999.5, and the last line ends well before
    // count * 100000.
    raw.box = {0, -6000, count * 100000.0, 0};
    for (int i = 0; i < count; ++i) {
        std::vector<Point3D> pts;
        const int n = sizes[i % std::size(sizes)];
        for (int k = 0; k < n; ++k)
            pts.push_back({LinePoint(i, k).X, LinePoint(i, k).Y, 0, 0});
        raw.records.push_back({PolyContent(3, pts, 0)});
    }
    return raw;
}

// The shape is line i of LinesAcrossWindows, point for point.
::testing::AssertionResult IsLine(const GisShape* s, int i, int points) {
    if (s == nullptr)
        return ::testing::AssertionFailure() << "no shape for line " << i;
    if (s->GetPartSize(0) != points)
        return ::testing::AssertionFailure() << "line " << i << " has " << s->GetPartSize(0);
    // Stops at the first difference and names line and point, which keeps a failure readable when
    // a line has thousands of points.
    for (int k = 0; k < points; ++k) {
        if (!(s->GetPoint(0, k) == LinePoint(i, k)))
            return ::testing::AssertionFailure() << "line " << i << " point " << k;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(GisLayerSHPIndexTest, RecordsAcrossReadWindowsReadWholeInAnyOrderAndOnSeveralCursors) {
    const int count = 40;
    const RawShapefile raw = LinesAcrossWindows(count);
    auto layer = Open(WriteLayer(raw, GetParam(), std::vector<std::string>(count, "x")));
    const auto points = [&](int i) {
        // Turns the content size back into a point count: (96048 - 48) / 16 = 6000.
        return static_cast<int>((raw.records[static_cast<size_t>(i)].content.size() - 48) / 16);
    };

    // In order, with a look at another record through GetShape's own cursor between two
    // steps: the enumerated shape stays intact.
    int i = 0;
    for (GisShape* s = layer->FindFirst(); s != nullptr; s = layer->FindNext(), ++i) {
        ASSERT_EQ(s->Uid(), i + 1);
        // 7 and 40 have no common factor, so the lookups reach each record once, starting with 3,
        // 10 and 17. The other record is never the enumerated one: that would need 6 i + 3 to be a
        // multiple of 40, and it is odd.
        const int other = (i * 7 + 3) % count;
        ASSERT_TRUE(IsLine(layer->GetShape(other + 1), other, points(other)));
        // Must come after the GetShape above. If both shapes shared one buffer, this is where the
        // enumerated one would show the other record's points.
        ASSERT_TRUE(IsLine(s, i, points(i)));
    }
    // Without this, an enumeration that ended early would pass unnoticed.
    EXPECT_EQ(i, count);

    // Backwards and in jumps.
    for (int n = count; n >= 1; n -= 3)
        ASSERT_TRUE(IsLine(layer->GetShape(n), n - 1, points(n - 1)));
    // Long jumps both ways, with record 2 read again after each of two others, so a cursor cannot
    // rely on going forward.
    for (int n : {17, 2, 39, 2, 40, 1})
        ASSERT_TRUE(IsLine(layer->GetShape(n), n - 1, points(n - 1)));
}

TEST_P(GisLayerSHPIndexTest, AttributesOfEarlierRecordsReadBackAfterOthers) {
    RawShapefile raw;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        raw.records.push_back({PointContent(i, i)});
        names.push_back("n" + std::to_string(i));
    }
    auto layer = Open(WriteLayer(raw, GetParam(), names));
    // The order repeats a record at once, skips ahead and steps back, so a row kept from the
    // previous read must be replaced whenever the uid changes.
    for (int uid : {1, 1, 2, 5, 2, 2, 6, 1, 3}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(TextOf(layer->GetShape(uid), "NAME"), names[static_cast<size_t>(uid - 1)]);
    }
    // A field added after opening takes no bytes of the records; the file's values stay right.
    layer->AddField("EXTRA", gisFieldTypeNumber, 5, 0);
    for (int uid : {3, 4, 3}) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(TextOf(layer->GetShape(uid), "NAME"), names[static_cast<size_t>(uid - 1)]);
        // The file holds nothing for the new number field, and it reads as zero, not as bytes
        // taken from the row.
        EXPECT_EQ(TextOf(layer->GetShape(uid), "EXTRA"), "0");
    }
}

// The parameter ends up in the test name as Shx or NoShx, so a failure tells which way of reading
// broke.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, GisLayerSHPIndexTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Shx" : "NoShx"; });

TEST(ShpCodesTest, EachShapeTypeCodeHasItsKindAndDimensionAndOthersNone) {
    struct Case {
        std::int32_t code;
        ShapeType kind;
        Dimension dimension;
        bool zCode, mCode;
    };
    // The codes follow a pattern: the Z variant is the plain code plus 10, the M variant plus 20.
    // Z codes are described as XYZM, the most such a record can hold; how much it does hold is
    // decided by its length.
    const Case known[] = {
        {1, ShapeType::Point, Dimension::XY, false, false},
        {3, ShapeType::Arc, Dimension::XY, false, false},
        {5, ShapeType::Polygon, Dimension::XY, false, false},
        {8, ShapeType::MultiPoint, Dimension::XY, false, false},
        {11, ShapeType::Point, Dimension::XYZM, true, false},
        {13, ShapeType::Arc, Dimension::XYZM, true, false},
        {15, ShapeType::Polygon, Dimension::XYZM, true, false},
        {18, ShapeType::MultiPoint, Dimension::XYZM, true, false},
        {21, ShapeType::Point, Dimension::XYM, false, true},
        {23, ShapeType::Arc, Dimension::XYM, false, true},
        {25, ShapeType::Polygon, Dimension::XYM, false, true},
        {28, ShapeType::MultiPoint, Dimension::XYM, false, true},
    };
    // Runs past both ends of the table and through its gaps, such as 2, 4 and 12, so a code
    // accepted by mistake is found.
    for (std::int32_t code = -2; code <= 40; ++code) {
        SCOPED_TRACE(code);
        const auto it = std::find_if(std::begin(known), std::end(known),
                                     [&](const Case& c) { return c.code == code; });
        const ShpCodeInfo info = DescribeShapeTypeCode(code);
        if (it == std::end(known)) {
            EXPECT_EQ(info.kind, ShapeType::Unknown);
            continue;
        }
        EXPECT_EQ(info.kind, it->kind);
        EXPECT_EQ(info.dimension, it->dimension);
        EXPECT_EQ(info.zCode, it->zCode);
        EXPECT_EQ(info.mCode, it->mCode);
        // The mapping has to work both ways, or a layer saved in the kind it was read in would
        // change its code.
        EXPECT_EQ(ShapeTypeCode(it->kind, it->dimension), code);
    }
    EXPECT_EQ(DescribeShapeTypeCode(INT32_MIN).kind, ShapeType::Unknown);
    EXPECT_EQ(DescribeShapeTypeCode(INT32_MAX).kind, ShapeType::Unknown);
}

TEST_F(GisLayerSHPTest, RecordCountsThatDoNotFitTheContentAreCorruption) {
    RawShapefile raw;
    raw.code = 3;
    std::string content = PolyContent(3, {{0, 0, 0, 0}, {1, 1, 0, 0}}, 0);
    std::string lying = content;
    const std::int32_t huge = 100000000;  // points claimed
    // Offset 40, the point count behind type, box and part count. The claimed points would take
    // 1.6 billion bytes, while the record has 80.
    std::memcpy(lying.data() + 4 + 32 + 4, &huge, 4);
    raw.records = {{content}, {lying}};
    const fs::path shp = WriteLayer(raw, true, {"a", "b"});
    auto layer = Open(shp);
    // The damage stays with its own record; the one before it reads as usual.
    EXPECT_EQ(layer->GetShape(1)->GetNumPoints(), 2);
    EXPECT_EQ(MessageOf([&] { layer->GetShape(2); }), Corrupted(shp));
}

// An index that does not agree with the main file and the table is not followed: the records
// are read as the main file holds them, one after the other, with a warning. One that agrees
// (gaps between records included, as writers that rewrite a longer record at the end leave
// them) is followed without a word, even where the table disagrees (that is the merge's to
// judge) or its header's length field lies.
TEST_F(GisLayerSHPTest, AnIndexThatDisagreesIsReplacedByReadingTheMainFileInOrder) {
    RawShapefile raw;
    raw.records = {{PointContent(1, 1)},
                   {PolyContent(3, {{0, 0, 0, 0}, {5, 5, 0, 0}, {9, 1, 0, 0}}, 0)},
                   {PointContent(3, 3)}};
    raw.code = 0;  // records of two kinds: the header's kind does not matter here
    const std::string whole = raw.Shx();
    // Returns the good index with entry n replaced. Entries are 8 bytes each after the 100-byte
    // header, so entry 3 is at byte 116.
    const auto withEntry = [&](int n, std::int32_t offsetWords, std::int32_t words) {
        std::string shx = whole;
        std::string e;
        PutBE(e, offsetWords);
        PutBE(e, words);
        shx.replace(100 + 8 * static_cast<size_t>(n - 1), 8, e);
        return shx;
    };
    // The records start at bytes 100, 128 and 232, which makes the offsets 50, 64 and 116 words.
    // Four words past the second one is byte 136, inside that record, which is what the case of an
    // entry inside another record needs.
    const std::int32_t second = BEAt(whole, 108);  // offset of record 2, in words
    std::string lyingLength = whole;
    // Bytes 24 to 27 are the length field; this sets it to 4096 words where (100 + 24) / 2 = 62
    // would be true. The explicit 4 is needed because the literal begins with zero bytes.
    lyingLength.replace(24, 4, std::string("\0\0\x10\0", 4));
    struct Case {
        const char* name;
        std::string shx;
        bool followed;  // the index is followed (no warning)
    };
    // The cuts leave two entries at 116 bytes, two and a half at 120, and two plus three stray
    // bytes. An offset of 10 words is byte 20, still inside the file header, and 100000 words lie
    // far beyond the 260 bytes of the main file.
    const Case cases[] = {
        {"empty", "", false},
        {"header only", whole.substr(0, 100), false},
        {"cut at an entry", whole.substr(0, 116), false},
        {"cut inside an entry", whole.substr(0, 120), false},
        {"two entries and a stray tail", whole.substr(0, 116) + "\x01\x02\x03", false},
        {"an entry inside another record", withEntry(3, second + 4, 10), false},
        {"an entry beyond the main file", withEntry(3, 100000, 10), false},
        {"an entry before the first record", withEntry(1, 10, 10), false},
        {"a negative offset", withEntry(2, -8, 10), false},
        {"a header length that lies", lyingLength, true},
        {"whole", whole, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shp = WriteLayer(raw, false, {"one", "two", "three"});
        // Written after WriteLayer, which was told to write no index, so these bytes are what the
        // layer finds.
        WriteBytes(At("roads.shx"), c.shx);
        auto layer = Open(shp);
        EXPECT_EQ(layer->HasIndexFile(), c.followed);
        if (c.followed) {
            EXPECT_THAT(layer->ReadWarnings(), IsEmpty());
        } else {
            const std::string dir = fs::absolute(dir_).lexically_normal().string();
            EXPECT_THAT(layer->ReadWarnings(),
                        ElementsAre("Uwaga: indeks „" + dir + "/roads.shx” niezgodny z plikiem „" +
                                    dir + "/roads.shp”, rekordy odczytano po kolei"));
        }
        // From here on the expectations are the same for every case: not following the index may
        // cost a warning, but no record, name or uid.
        EXPECT_EQ(layer->GetLastUid(), 3);
        EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(layer->GetShape(2)->GetNumPoints(), 3);
        EXPECT_EQ(layer->GetShape(3)->GetPoint(0, 0), (Point2D{3, 3}));
        EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "three");
        EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "one");
        EXPECT_EQ(layer->GetShape(4), nullptr);
        EXPECT_EQ(layer->GetShape(100000), nullptr);
        EXPECT_NO_THROW(layer->CheckTableCoversRecords());
    }

    // A record rewritten at the end of the main file, its first place left as a gap: the index
    // is followed to the new one.
    RawShapefile moved;
    moved.records = {
        {PointContent(1, 1)}, {PointContent(2, 2)}, {PointContent(3, 3)}, {PointContent(22, 22)}};
    WriteLayer(moved, false, {"one", "two", "three"});
    // Three entries for four records: the fourth is in the main file but has no entry of its own
    // yet.
    std::string shx = moved.Shx(3);
    // Copies the offset of entry 4, at byte 100 + 3 * 8 = 124, which is 92 words or byte 184. The
    // length of entry 2 can stay, since both records are points of 10 words.
    shx.replace(108, 4, moved.Shx().substr(124, 4));  // entry 2 -> the fourth record
    WriteBytes(At("roads.shx"), shx);
    auto layer = Open(At("roads.shp"));
    EXPECT_TRUE(layer->HasIndexFile());
    EXPECT_THAT(layer->ReadWarnings(), IsEmpty());
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(layer->GetShape(2)->GetPoint(0, 0), (Point2D{22, 22}));
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "two");

    // A whole index and a table of two rows: the index is followed, the table is found short.
    WriteLayer(raw, true, {"one", "two"});
    layer = Open(At("roads.shp"));
    EXPECT_TRUE(layer->HasIndexFile());
    EXPECT_THAT(layer->ReadWarnings(), IsEmpty());
    EXPECT_EQ(layer->TableRowCount(), 2u);
    // Open does not raise this itself; the short table is reported only when the check is asked
    // for.
    EXPECT_EQ(MessageOf([&] { layer->CheckTableCoversRecords(); }), Corrupted(At("roads.dbf")));
}

// A main file that cannot be read in order either: with an index the table agrees with, the
// records before the damage are read and the damaged one fails; with one that agrees with
// nothing, the layer cannot be opened.
TEST_F(GisLayerSHPTest, ADamagedMainFileWithAnIndexThatDisagreesCannotBeOpened) {
    RawShapefile raw;
    raw.records = {{PointContent(1, 1)}, {PointContent(2, 2)}, {PointContent(3, 3)}};
    const std::string shp = raw.Shp();
    const fs::path path = WriteLayer(raw, true, {"one", "two", "three"});
    // The third record starts at byte 156 and should end at 184; the file now ends at 180.
    WriteBytes(path, shp.substr(0, shp.size() - 4));  // the third record cut
    auto layer = Open(path);
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "two");
    EXPECT_EQ(MessageOf([&] { layer->GetShape(3); }), Corrupted(path));

    // Two entries against three rows: the index no longer agrees, so the main file has to be read
    // in order, and there the cut record stops Open itself.
    WriteBytes(At("roads.shx"), raw.Shx(2));
    EXPECT_EQ(MessageOf([&] { Open(path); }), Corrupted(path));
}

// Coordinates are judged once, at reading: a point with NaN coordinates is the format's empty
// point and keeps its row; a record with a coordinate that is no number, infinite or beyond
// 1e100 (which no layer extent may hold), or whose box does not hold its points, is refused
// with a warning (once, however often it is read) and yields no shape; the others read on.
TEST_F(GisLayerSHPTest, RecordsWhoseCoordinatesCannotBeHeldAreRefusedAtReading) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto line = [](std::vector<Point3D> points) { return PolyContent(3, points, 0); };
    const auto withBox = [&](std::vector<Point3D> points, double xMax) {
        std::string c = line(std::move(points));
        // The box follows the 4-byte type as XMin, YMin, XMax, YMax, so XMax is 16 bytes into it.
        // The points are left as they are, and only the box is wrong.
        std::memcpy(c.data() + 4 + 16, &xMax, 8);
        return c;
    };
    const std::string range = "współrzędne nieliczbowe lub poza zakresem ±1e100";
    const std::string box = "ramka rekordu nie obejmuje jego punktów";
    struct Case {
        const char* name;
        std::string content;
        std::string reason;  // empty: read
        bool empty;          // read as an object without geometry
    };
    // In the case of a line with a NaN point the box stays finite, so the point itself has to be
    // noticed. The bound is inclusive, as the case at exactly 1e100 shows, and a box wider than
    // its points is accepted because it still holds them.
    const Case cases[] = {
        {"a NaN point", PointContent(nan, nan), "", true},
        {"a point with a NaN Y", PointContent(2, nan), "", true},
        {"an infinite point", PointContent(inf, 2), range, false},
        {"a point beyond 1e100", PointContent(2, -1e101), range, false},
        {"a point at 1e100", PointContent(1e100, -1e100), "", false},
        {"a line with a NaN point", line({{0, 0, 0, 0}, {nan, 1, 0, 0}}), range, false},
        {"a line with a point beyond", line({{0, 0, 0, 0}, {1e200, 1, 0, 0}}), range, false},
        {"a line whose box is NaN", withBox({{0, 0, 0, 0}, {4, 1, 0, 0}}, nan), range, false},
        {"a line whose box is infinite", withBox({{0, 0, 0, 0}, {4, 1, 0, 0}}, inf), range, false},
        {"a line whose box is short", withBox({{0, 0, 0, 0}, {4, 1, 0, 0}}, 3), box, false},
        {"a line whose box is wider", withBox({{0, 0, 0, 0}, {4, 1, 0, 0}}, 7), "", false},
    };
    for (bool withShx : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withShx ? " (index)" : " (no index)"));
            RawShapefile raw;
            // The records can be points and lines in one file, so the header declares no kind of
            // its own.
            raw.code = 0;
            raw.records = {{PointContent(1, 1)}, {c.content}, {PointContent(3, 3)}};
            fs::remove(At("roads.shx"));
            const fs::path shp = WriteLayer(raw, withShx, {"one", "two", "three"});
            auto layer = Open(shp);
            const std::vector<int> uids = Uids(*layer);
            // The second pass must give the same uids and must not add a second warning;
            // ElementsAre below accepts exactly one.
            EXPECT_EQ(Uids(*layer), uids);  // read twice
            if (!c.reason.empty()) {
                EXPECT_EQ(uids, (std::vector<int>{1, 3}));
                EXPECT_EQ(layer->GetShape(2), nullptr);
                const std::string file = fs::absolute(shp).lexically_normal().string();
                EXPECT_THAT(
                    layer->ReadWarnings(),
                    ElementsAre("Uwaga: pominięto obiekt nr 2 pliku „" + file + "”: " + c.reason));
            } else {
                EXPECT_EQ(uids, (std::vector<int>{1, 2, 3}));
                ASSERT_NE(layer->GetShape(2), nullptr);
                EXPECT_EQ(layer->GetShape(2)->IsEmpty(), c.empty);
                EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "two");
                EXPECT_THAT(layer->ReadWarnings(), IsEmpty());
            }
            EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "three");
            // A refused record keeps its uid, so the highest number is 3 even though uid 2 yields
            // no shape.
            EXPECT_EQ(layer->GetLastUid(), 3);
        }
    }
}

// All three cases carry code 13, so only the length of the content, 80, 112 or 144 bytes, tells
// whether Z and M are present.
TEST_F(GisLayerSHPTest, PolyLineZContentLengthDecidesTheDimension) {
    struct Case {
        int sections;
        Dimension expected;
    };
    const std::vector<Point3D> pts{{0, 0, 7, 70}, {4, 3, 8, 80}};
    for (const Case c :
         {Case{0, Dimension::XY}, Case{1, Dimension::XYZ}, Case{2, Dimension::XYZM}}) {
        SCOPED_TRACE(c.sections);
        // The first case leaves an index behind, and the second is meant to run without one.
        fs::remove(At("roads.shx"));
        RawShapefile raw;
        raw.code = 13;
        raw.records = {{PolyContent(13, pts, c.sections)}, {PolyContent(13, pts, c.sections)}};
        auto layer = Open(WriteLayer(raw, c.sections != 1, {"a", "b"}));
        // Has to be checked before any record is read: at this point only the header's code is
        // known, and the narrowing tested below happens with the first record.
        EXPECT_EQ(layer->AcceptedDimensions(), GisLayerVector::Bit(Dimension::XYZM));
        GisShape* s = layer->GetShape(1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetShapeType(), ShapeType::Arc);
        EXPECT_EQ(s->GetDimension(), c.expected);
        EXPECT_TRUE(s->SharedGeometry());
        const Point3D p = s->GetPoint3D(0, 1);
        // A section that is not in the record reads as 0.
        EXPECT_EQ(p.Z, c.sections >= 1 ? 8 : 0);
        EXPECT_EQ(p.M, c.sections >= 2 ? 80 : 0);
        // Record 1 with a Z code narrows the layer to its dimension.
        EXPECT_EQ(layer->AcceptedDimensions(), GisLayerVector::Bit(c.expected));
        EXPECT_EQ(layer->DefaultDimension(), c.expected);
        EXPECT_EQ(layer->GetShape(2)->GetDimension(), c.expected);
    }
}

TEST_F(GisLayerSHPTest, MissingFilesRaiseTheMappingErrorWithTheSystemText) {
    const fs::path shp = At("nothing.shp");
    EXPECT_EQ(MessageOf([&] { Open(shp); }), "0030 Error during mapping file \"" + shp.string() +
                                                 "\" (code 0), No such file or directory");
    RawShapefile raw;
    WriteBytes(At("nodbf.shp"), raw.Shp());
    const std::string noDbf = MessageOf([&] { Open(At("nodbf.shp")); });
    // rfind with position 0 tests whether the text starts this way; what follows the file name is
    // left open and printed if the check fails.
    EXPECT_EQ(noDbf.rfind("0030 Error during mapping file \"" + At("nodbf.dbf").string(), 0), 0u)
        << noDbf;
}

TEST_F(GisLayerSHPTest, CompanionsWhoseNamesDifferInCaseBelongToTheLayer) {
    RawShapefile raw;
    raw.records = {{PointContent(1, 1)}, {NullContent()}, {PointContent(3, 3)}};
    WriteBytes(At("ROADS.SHP"), raw.Shp());
    WriteBytes(At("ROADS.SHX"), raw.Shx());
    WriteBytes(At("roads.dbf"), Dbf({"a", "b", "c"}));
    WriteBytes(At("Roads.Prj"), "PROJCS[\"test\"]\r\n");
    auto layer = Open(At("ROADS.SHP"));
    EXPECT_TRUE(layer->HasIndexFile());
    ASSERT_EQ(layer->FieldCount(), 1);
    EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "c");
    EXPECT_TRUE(layer->CS().IsKnown());
    // The line end of the .prj is not part of the definition.
    EXPECT_EQ(layer->CS().Definition(), "PROJCS[\"test\"]");

    // A save writes back under the names the files have.
    layer->AddShape(FreePoint(4, 4).get())->SetField("NAME", GisValue("d"));
    layer->SaveAll();
    EXPECT_EQ(
        FilesWith("oads."),
        (std::vector<std::string>{"ROADS.SHP", "ROADS.SHX", "ROADS.cpg", "ROADS.~SHP", "ROADS.~SHX",
                                  "Roads.Prj", "Roads.~Prj", "roads.dbf", "roads.~dbf"}));
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(layer->GetShape(2)->IsEmpty());
    EXPECT_EQ(TextOf(layer->GetShape(4), "NAME"), "d");
}

TEST_F(GisLayerSHPTest, TheCodePageComesFromTheCpgElseTheLanguageByteElseTheDefault) {
    struct Case {
        const char* what;
        const char* cpgName;  // null: no .cpg
        const char* cpgText;
        unsigned char driver;
        int layerCodePage;  // set on the layer before opening; 0: none
        int expected;
    };
    // Each case sets one source against a weaker one: the layer's own setting, then a .cpg whose
    // name is recognised, then the driver byte, then the default.
    const Case cases[] = {
        {"nothing declared", nullptr, "", 0x00, 0, CodePageWindows1250},
        {"the ANSI driver names no code page", nullptr, "", 0x57, 0, CodePageWindows1250},
        {"driver of Windows-1252", nullptr, "", 0x03, 0, CodePageWindows1252},
        {"driver of Windows-1250", nullptr, "", 0xC8, 0, CodePageWindows1250},
        {"driver of DOS Latin 2", nullptr, "", 0x64, 0, CodePageCp852},
        {".cpg over the driver", "roads.cpg", "UTF-8", 0x03, 0, CodePageUtf8},
        {".cpg named in upper case", "ROADS.CPG", "88592\r\n", 0x00, 0, CodePageIso8859_2},
        {"an unknown .cpg falls back to the driver", "roads.cpg", "KOI8-R", 0x03, 0,
         CodePageWindows1252},
        {"the layer's own code page wins", "roads.cpg", "UTF-8", 0xC8, CodePageWindows1252,
         CodePageWindows1252},
    };
    // Bytes that read differently in each of these code pages: "Łó" in UTF-8, then 0xB9 0x9C
    // (ą ś in Windows-1250, š and a control in ISO 8859-2, ¹ œ in Windows-1252).
    const std::string raw = "\xC5\x81\xC3\xB3\xB9\x9C";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawShapefile shp;
        shp.records = {{PointContent(1, 1)}};
        WriteLayer(shp, true, {raw});
        std::string dbf = ReadBytes(At("roads.dbf"));
        // Byte 29 of the table header is the language driver.
        dbf[29] = static_cast<char>(c.driver);
        WriteBytes(At("roads.dbf"), dbf);
        if (c.cpgName != nullptr)
            WriteBytes(At(c.cpgName), c.cpgText);

        // The helper Open is not used here, because the code page has to be set before the layer
        // is opened.
        GisLayerSHP layer;
        layer.SetCodePage(c.layerCodePage);
        layer.SetPath(At("roads.shp").string());
        layer.Open();
        // The expected text comes from the library's own decoder, so the test judges which code
        // page was chosen and not the decoding itself.
        EXPECT_EQ(TextOf(layer.GetShape(1), "NAME"), DecodeFromCodePage(raw, c.expected));
        // A leftover .cpg would decide the code page of the next case.
        if (c.cpgName != nullptr)
            fs::remove(At(c.cpgName));
    }
}

TEST_F(GisLayerSHPTest, SavedLayersDeclareTheirCodePageAndTakeUtf8ForTextsWindows1250Lacks) {
    const auto cpgOf = [&] { return ReadBytes(At("roads.cpg")); };
    const auto driverOf = [&] {
        return static_cast<unsigned char>(ReadBytes(At("roads.dbf"))[29]);
    };
    // Takes header length, column width and row length from the file itself, so it keeps working
    // when a save widens the column. The + 1 skips the deletion mark.
    const auto nameBytes = [&](int record) {
        // 32-byte header, NAME and the placeholder-free descriptor list, then the rows.
        const std::string dbf = ReadBytes(At("roads.dbf"));
        const size_t headerLength = static_cast<unsigned char>(dbf[8]) |
                                    (static_cast<size_t>(static_cast<unsigned char>(dbf[9])) << 8);
        const size_t width = static_cast<unsigned char>(dbf[32 + 16]);
        const size_t recordLength = static_cast<unsigned char>(dbf[10]);
        return dbf.substr(headerLength + static_cast<size_t>(record - 1) * recordLength + 1, width);
    };

    std::vector<std::unique_ptr<GisShape>> shapes;
    shapes.push_back(FreePoint(1, 1));
    auto layer = Built(std::move(shapes), {"Łódź"});
    EXPECT_EQ(cpgOf(), "1250\r\n");  // Build declares it already
    layer->SaveAll();
    EXPECT_EQ(cpgOf(), "1250\r\n");
    EXPECT_EQ(driverOf(), 0xC8);
    // The literal is split because a hex escape takes every hex digit that follows, and 'd' is
    // one. Four bytes of text and six spaces fill the width of 10 given in Built.
    EXPECT_EQ(nameBytes(1), std::string("\xA3\xF3"
                                        "d\x9F") +
                                std::string(6, ' '));

    // A text Windows-1250 has no form for: the whole table goes UTF-8, its column widened to
    // the bytes the texts take.
    layer->AddShape(FreePoint(2, 2).get())->SetField("NAME", GisValue("Москва Łódź"));
    layer->SaveAll();
    EXPECT_EQ(cpgOf(), "UTF-8\r\n");
    EXPECT_EQ(driverOf(), 0x00);
    // The text takes 12 bytes for the first word, 1 for the space and 7 for the second, so the
    // column is now 20 wide. The shorter name below gets 20 - 7 = 13 spaces.
    EXPECT_EQ(nameBytes(2), "Москва Łódź");
    EXPECT_EQ(nameBytes(1), "Łódź" + std::string(13, ' '));
    EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "Łódź");
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "Москва Łódź");

    // Saved again it stays in the code page it was read in.
    layer->AddShape(FreePoint(3, 3).get())->SetField("NAME", GisValue("Żółw"));
    // This last text would fit Windows-1250, but the table does not switch back.
    layer->SaveAll();
    EXPECT_EQ(cpgOf(), "UTF-8\r\n");
    EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "Żółw");

    // A table read in ISO 8859-2 is written in it again.
    RawShapefile raw;
    raw.records = {{PointContent(1, 1)}};
    WriteLayer(raw, true,
               {"\xA3\xF3"
                "d\xBC"});  // Łódź in ISO 8859-2
    // Replaces the UTF-8 declaration that the earlier saves left beside the table.
    WriteBytes(At("roads.cpg"), "ISO-8859-2");
    auto latin2 = Open(At("roads.shp"));
    EXPECT_EQ(TextOf(latin2->GetShape(1), "NAME"), "Łódź");
    latin2->AddShape(FreePoint(2, 2).get())->SetField("NAME", GisValue("Ąś"));
    latin2->SaveAll();
    EXPECT_EQ(cpgOf(), "ISO-8859-2\r\n");
    EXPECT_EQ(driverOf(), 0x00);
    // The width is 8 here, the one written by Dbf, and no longer the 10 of the built layer.
    EXPECT_EQ(nameBytes(1), std::string("\xA3\xF3"
                                        "d\xBC") +
                                std::string(4, ' '));
    EXPECT_EQ(nameBytes(2), std::string("\xA1\xB6") + std::string(6, ' '));
}

TEST_F(GisLayerSHPTest, LongFieldNamesComeBackFromTheFldFile) {
    auto layer = Built({}, {});
    layer->AddField("Powierzchnia działki", gisFieldTypeNumber, 8, 0);
    layer->AddShape(FreePoint(1, 1).get())->SetField("Powierzchnia działki", GisValue(42));
    layer->SaveAll();
    // The stored name is the first 11 letters in capitals. The pair is needed to get the full name
    // back; NAME equals its stored form and is not listed. The byte B3 is ł in Windows-1250.
    EXPECT_EQ(ReadBytes(At("roads.fld")),
              "[GIS Fields]\r\nPOWIERZCHNI=Powierzchnia dzia\xB3ki\r\n");
    auto reopened = Open(At("roads.shp"));
    const int index = reopened->FindField("Powierzchnia działki");
    ASSERT_GE(index, 0);
    EXPECT_EQ(reopened->FieldInfo(index)->StoredName, "POWIERZCHNI");
    EXPECT_EQ(TextOf(reopened->GetShape(1), "Powierzchnia działki"), "42");
}

TEST_F(GisLayerSHPTest, ReadShapesViewTheRecordBufferAndEnumeratingAllocatesNothingPerRecord) {
    RawShapefile raw;
    raw.code = 3;
    for (int i = 0; i < 2000; ++i) {
        std::vector<Point3D> pts;
        // Lines of 2 to 51 points, so a buffer sized for the first record is not enough for the
        // later ones.
        for (int k = 0; k < 2 + i % 50; ++k)
            pts.push_back({double(i), double(k), 0, 0});
        raw.records.push_back({PolyContent(3, pts, 0)});
    }
    auto layer = Open(WriteLayer(raw, true, std::vector<std::string>(2000, "x")));
    const auto enumerate = [&] {
        int count = 0;
        // Gathered in a flag and checked after the loop, because an assertion inside the callback
        // could allocate for each record and spoil the count.
        bool allShared = true;
        const long before = g_allocations.load();
        layer->ForEach(WholeWorld, [&](GisShape& s, bool&) {
            ++count;
            allShared = allShared && s.SharedGeometry();
        });
        EXPECT_EQ(count, 2000);
        EXPECT_TRUE(allShared);
        return g_allocations.load() - before;
    };
    // The bound is far below the 2000 records, so even one allocation per record would exceed it
    // many times over. The first pass still has to set up what the second one finds ready.
    EXPECT_LT(enumerate(), 40);  // cursor, buffer and shapes: not one per record
    EXPECT_LT(enumerate(), 5);   // all of them reused
}

// ---- build --------------------------------------------------------------------------------

TEST_F(GisLayerSHPTest, BuildWritesAHeaderOnlyMainFileTableAndPrjButNoIndex) {
    GisLayerSHP layer;
    layer.Build(At("roads.shp").string(), EmptyExtent, ShapeType::Unknown);
    const std::string shp = ReadBytes(At("roads.shp"));
    // Just the header: 100 bytes, hence the 50 words in its length field below.
    ASSERT_EQ(shp.size(), 100u);
    EXPECT_EQ(BEAt(shp, 0), 9994);
    EXPECT_EQ(BEAt(shp, 24), 50);
    EXPECT_EQ(LEAt(shp, 28), 1000);
    // With the kind still open the header gets the code of a point.
    EXPECT_EQ(LEAt(shp, 32), 1);
    EXPECT_EQ((ExtentRect{F64At(shp, 36), F64At(shp, 44), F64At(shp, 52), F64At(shp, 60)}),
              EmptyExtent);
    EXPECT_FALSE(fs::exists(At("roads.shx")));
    EXPECT_EQ(ReadBytes(At("roads.prj")), "UNKNOWN\r\n");
    layer.Open();
    EXPECT_EQ(layer.GetLastUid(), 0);
    EXPECT_EQ(layer.FieldCount(), 1);  // the hidden placeholder
    EXPECT_TRUE(layer.FieldInfo(0)->Deleted);

    GisLayerSHP second;
    EXPECT_EQ(
        MessageOf([&] { second.Build(At("roads.shp").string(), EmptyExtent, ShapeType::Polygon); }),
        "0033 File \"" + At("roads.shp").string() + "\" already exist");
    // With the main file gone, the table alone must still stop Build, and the failed call must not
    // leave a new main file behind.
    fs::remove(At("roads.shp"));
    EXPECT_EQ(
        MessageOf([&] { second.Build(At("roads.shp").string(), EmptyExtent, ShapeType::Polygon); }),
        "0033 File \"" + At("roads.dbf").string() + "\" already exist");
    EXPECT_FALSE(fs::exists(At("roads.shp")));

    GisLayerSHP arcs;
    arcs.Build(At("arcs.shp").string(), {0, 0, 5, 6}, ShapeType::Arc);
    const std::string arcShp = ReadBytes(At("arcs.shp"));
    EXPECT_EQ(LEAt(arcShp, 32), 3);
    // Byte 60 is YMax, the last of the four box values that start at byte 36.
    EXPECT_EQ(F64At(arcShp, 60), 6);
}

// ---- save ---------------------------------------------------------------------------------

TEST_F(GisLayerSHPTest, TheFirstShapeFixesTheKindAndOtherKindsLoseTheirRows) {
    std::vector<std::unique_ptr<GisShape>> shapes;
    shapes.push_back(FreeSquare(0, 0));
    shapes.push_back(FreePoint(50, 50));
    shapes.push_back(FreeSquare(10, 20));
    shapes.push_back(FreePoint(60, 60));
    auto layer = Built(std::move(shapes), {"p1", "pt1", "p2", "pt2"});
    layer->SaveAll();

    const std::string shp = ReadBytes(At("roads.shp"));
    EXPECT_EQ(LEAt(shp, 32), 5);
    // The squares at (0, 0) and (10, 20) reach to (11, 21); the dropped points at 50 and 60 must
    // not widen the box.
    EXPECT_EQ((ExtentRect{F64At(shp, 36), F64At(shp, 44), F64At(shp, 52), F64At(shp, 60)}),
              (ExtentRect{0, 0, 11, 21}));
    EXPECT_EQ(BEAt(shp, 24) * 2, static_cast<int>(shp.size()));
    const std::string shx = ReadBytes(At("roads.shx"));
    // Two entries of 8 bytes, one for each record that was written.
    EXPECT_EQ(shx.size(), 100u + 2 * 8);
    EXPECT_EQ(LEAt(shx, 32), 5);
    EXPECT_EQ(BEAt(shx, 24) * 2, static_cast<int>(shx.size()));

    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2}));
    EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "p1");
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "p2");
    EXPECT_EQ(layer->GetShape(2)->GetPoint(0, 0), (Point2D{10, 20}));
    EXPECT_EQ(layer->AcceptedKinds(), GisLayerVector::Bit(ShapeType::Polygon));
}

TEST_F(GisLayerSHPTest, AnArcInXYZIsWrittenWithZAndAnMSectionOfNoMeasures) {
    std::vector<std::unique_ptr<GisShape>> shapes;
    shapes.push_back(
        FreeShape(ShapeType::Arc, Dimension::XYZ, {{0, 0, 1, 0}, {2, 1, 2, 0}, {4, 0, 3, 0}}));
    auto layer = Built(std::move(shapes), {"arc"});
    layer->SaveAll();

    const std::string shp = ReadBytes(At("roads.shp"));
    EXPECT_EQ(LEAt(shp, 32), 13);
    // type 4 + box 32 + counts 8 + part 4 + points 48 + Z 16+24 + M 16+24 = 176 bytes.
    EXPECT_EQ(BEAt(shp, 100), 1);
    EXPECT_EQ(BEAt(shp, 104), 88);
    ASSERT_EQ(shp.size(), 100u + 8 + 176);
    EXPECT_EQ(LEAt(shp, 108), 13);
    // Byte 204, where the Z section begins: the content starts at 108, after the file header and
    // the record header, and its first 96 bytes are type, box, counts, part and points.
    const size_t z = 108 + 4 + 32 + 8 + 4 + 48;
    EXPECT_EQ(F64At(shp, z), 1);      // ZMin
    EXPECT_EQ(F64At(shp, z + 8), 3);  // ZMax
    EXPECT_EQ(F64At(shp, z + 16 + 8), 2);
    // From byte 244 to the end at 284 there are five doubles: the M range and one value for each
    // of three points. The format takes anything below -1e38 as "no data".
    for (size_t at = z + 40; at < shp.size(); at += 8)
        EXPECT_LT(F64At(shp, at), -1e38) << at;  // MMin, MMax and every M: no measure
    const std::string shx = ReadBytes(At("roads.shx"));
    EXPECT_EQ(BEAt(shx, 100), 50);
    EXPECT_EQ(BEAt(shx, 104), 88);
    EXPECT_EQ(LEAt(shx, 32), 13);
    // The headers' Z range is the shapes'; no shape has measures, so the M range stays 0.
    for (const std::string* file : {&shp, &shx}) {
        EXPECT_EQ(F64At(*file, 68), 1);
        EXPECT_EQ(F64At(*file, 76), 3);
        EXPECT_EQ(F64At(*file, 84), 0);
        EXPECT_EQ(F64At(*file, 92), 0);
    }

    // Read back without measures.
    GisShape* back = layer->GetShape(1);
    ASSERT_NE(back, nullptr);
    // The record has an M section, but without a single measure in it the shape comes back as XYZ,
    // as it was before the save.
    EXPECT_EQ(back->GetDimension(), Dimension::XYZ);
    EXPECT_EQ(back->GetPoint3D(0, 2), (Point3D{4, 0, 3, 0}));
}

TEST_F(GisLayerSHPTest, EmptyShapesBecomeNullRecordsKeepingTheirRowsWithoutFixingTheKind) {
    std::vector<std::unique_ptr<GisShape>> shapes;
    // The empty point stands first on purpose: it must not decide the kind, which has to come from
    // the square after it.
    shapes.push_back(MakeShape(ShapeType::Point, Dimension::XY));
    shapes.push_back(FreeSquare(0, 0));
    shapes.push_back(MakeShape(ShapeType::Polygon, Dimension::XY));
    shapes.push_back(FreeSquare(5, 5));
    shapes.push_back(MakeShape(ShapeType::Complex, Dimension::XY));  // empty: storable as Null
    auto layer = Built(std::move(shapes), {"e1", "sq1", "e2", "sq2", "e3"});
    layer->SaveAll();

    const std::string shp = ReadBytes(At("roads.shp"));
    EXPECT_EQ(LEAt(shp, 32), 5);
    EXPECT_EQ(BEAt(shp, 104), 2);  // record 1: Null, content of 2 words
    EXPECT_EQ(LEAt(shp, 108), 0);
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Uids(*layer, {-1, -1, 10, 10}), (std::vector<int>{2, 4}));
    for (int uid : {1, 3, 5}) {
        // Read back as objects without geometry of the file's kind, with their rows.
        GisShape* empty = layer->GetShape(uid);
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->IsEmpty());
        // The three were a point, a polygon and a complex shape before the save. A Null record
        // does not store that, so all come back in the kind of the header.
        EXPECT_EQ(empty->GetShapeType(), ShapeType::Polygon);
    }
    EXPECT_EQ(TextOf(layer->GetShape(1), "NAME"), "e1");
    EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "e2");
    EXPECT_EQ(TextOf(layer->GetShape(5), "NAME"), "e3");
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "sq1");
    EXPECT_EQ(TextOf(layer->GetShape(4), "NAME"), "sq2");
    EXPECT_EQ(layer->GetLastUid(), 5);

    // A polygon record without points, as other writers leave them, is kept aligned too.
    RawShapefile raw;
    raw.code = 5;
    // A polygon with its type, a zero box and both counts at 0: 44 bytes, no part and no point.
    // Unlike a Null record it names its kind.
    std::string noPoints;
    PutLE(noPoints, 5);
    for (int i = 0; i < 4; ++i)
        PutF64(noPoints, 0);
    PutLE(noPoints, 0);
    PutLE(noPoints, 0);
    raw.records = {{noPoints}, {PolyContent(5, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, 0)}};
    auto read = Open(WriteLayer(raw, true, {"none", "one"}));
    read->AddShape(FreeSquare(3, 3).get())->SetField("NAME", GisValue("new"));
    read->SaveAll();
    EXPECT_EQ(Uids(*read), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(TextOf(read->GetShape(1), "NAME"), "none");
    EXPECT_EQ(TextOf(read->GetShape(2), "NAME"), "one");
    EXPECT_EQ(TextOf(read->GetShape(3), "NAME"), "new");
}

TEST_F(GisLayerSHPTest, SavingItselfRenumbersAndBacksUpThePreviousFiles) {
    RawShapefile raw;
    raw.records = {{PointContent(1, 1)}, {PointContent(2, 2)}, {PointContent(3, 3)}};
    WriteLayer(raw, true, {"a", "b", "c"});
    WriteBytes(At("roads.prj"), "GEOGCS[\"old\"]");
    // Kept before the layer changes anything, to compare with the backups after the save.
    const std::string oldShp = ReadBytes(At("roads.shp")), oldShx = ReadBytes(At("roads.shx")),
                      oldDbf = ReadBytes(At("roads.dbf"));
    auto layer = Open(At("roads.shp"));
    layer->Delete(2);
    // A shape read from the file is turned into an edit before its field is set; the save must
    // then take this version and not the row in the table.
    layer->MakeEditable(layer->GetShape(3))->SetField("NAME", GisValue("C2"));
    layer->AddShape(FreePoint(4, 4).get())->SetField("NAME", GisValue("d"));
    ASSERT_TRUE(layer->Modified());
    layer->SaveAll();

    EXPECT_FALSE(layer->Modified());
    EXPECT_EQ(layer->EditListSize(), 0u);
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "C2");
    // Record 3 has moved to uid 2, and its geometry and its changed name have to move together.
    EXPECT_EQ(layer->GetShape(2)->GetPoint(0, 0), (Point2D{3, 3}));
    EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "d");
    EXPECT_EQ(layer->GetLastUid(), 3);
    EXPECT_EQ(layer->Extent(), (ExtentRect{1, 1, 4, 4}));
    EXPECT_EQ(layer->GetNewUid(), 4);

    EXPECT_EQ(ReadBytes(At("roads.~shp")), oldShp);
    EXPECT_EQ(ReadBytes(At("roads.~shx")), oldShx);
    EXPECT_EQ(ReadBytes(At("roads.~dbf")), oldDbf);
    EXPECT_EQ(ReadBytes(At("roads.~prj")), "GEOGCS[\"old\"]");
    // The definition is written anew with a line end, while the backup keeps the old bytes without
    // one.
    EXPECT_EQ(ReadBytes(At("roads.prj")), "GEOGCS[\"old\"]\r\n");
    EXPECT_TRUE(FilesWith("~tmp").empty());
    EXPECT_FALSE(fs::exists(At("roads.fld")));  // every export name equals its name
}

TEST_F(GisLayerSHPTest, ASpatialIndexInUseIsWrittenAndKeptAcrossTheSave) {
    GisViewer viewer;
    viewer.SetUseRTree(true);
    {
        // The inner scope ends this layer before another one opens the same files.
        GisLayerSHP layer;
        layer.Build(At("roads.shp").string(), EmptyExtent, ShapeType::Unknown);
    }
    auto owned = std::make_unique<GisLayerSHP>();
    owned->SetPath(At("roads.shp").string());
    // The viewer now owns the layer; the reference stays valid because the viewer lives until the
    // end of the test.
    auto& layer = static_cast<GisLayerSHP&>(viewer.Add(std::move(owned)));
    ASSERT_TRUE(layer.UseRTree());
    for (int i = 0; i < 5; ++i)
        layer.AddShape(FreeSquare(10.0 * i, 0).get());
    layer.SaveAll();
    EXPECT_TRUE(fs::exists(At("roads.shp.rtree")));
    ASSERT_TRUE(layer.UseRTree());
    EXPECT_EQ(layer.RTree()->Size(), 5u);
    // Entry 3 belongs to the third square, at X = 10 * 2.
    EXPECT_EQ(layer.RTree()->Entry(3), (ExtentRect{20, 0, 21, 1}));
}

TEST_F(GisLayerSHPTest, AStopAskedThroughTheViewerLeavesEverythingAsItWas) {
    GisViewer viewer;
    int reports = 0;
    viewer.SetSaveProgress([&](const GisLayerAbstract&, int position, int) {
        // Returning true asks the save to stop, so no second report may follow.
        ++reports;
        EXPECT_EQ(position, 100);
        return true;
    });
    {
        GisLayerSHP built;
        built.Build(At("roads.shp").string(), EmptyExtent, ShapeType::Unknown);
    }
    const std::string shp = ReadBytes(At("roads.shp")), dbf = ReadBytes(At("roads.dbf"));
    auto owned = std::make_unique<GisLayerSHP>();
    owned->SetPath(At("roads.shp").string());
    auto& layer = static_cast<GisLayerSHP&>(viewer.Add(std::move(owned)));
    // 150 shapes, because the first report comes at position 100; with fewer than that the save
    // would finish without asking.
    for (int i = 0; i < 150; ++i)
        layer.AddShape(FreePoint(i, i).get());
    layer.SaveAll();

    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(layer.Modified());
    EXPECT_EQ(ReadBytes(At("roads.shp")), shp);
    EXPECT_EQ(ReadBytes(At("roads.dbf")), dbf);
    // Neither temporary files, backups nor an index may be left by the stopped save.
    EXPECT_EQ(FilesWith("roads"),
              (std::vector<std::string>{"roads.cpg", "roads.dbf", "roads.prj", "roads.shp"}));
    EXPECT_EQ(layer.EditListSize(), 150u);
}

TEST_F(GisLayerSHPTest, AFailingSwapPutsThePreviousFilesBack) {
    // Saves once beforehand, so there is a complete set of files, index included, that the failing
    // save has to put back.
    auto layer = [&] {
        std::vector<std::unique_ptr<GisShape>> shapes;
        shapes.push_back(FreePoint(1, 1));
        shapes.push_back(FreePoint(2, 2));
        auto l = Built(std::move(shapes), {"a", "b"});
        l->SaveAll();
        return l;
    }();
    const std::string shp = ReadBytes(At("roads.shp")), shx = ReadBytes(At("roads.shx")),
                      dbf = ReadBytes(At("roads.dbf"));
    // The .prj is written anew during the swap; a non-empty directory in its place (and in
    // the place of its backup) makes that step fail even for root.
    fs::remove(At("roads.prj"));
    fs::remove(At("roads.~prj"));
    for (const char* d : {"roads.prj", "roads.~prj"}) {
        fs::create_directory(At(d));
        WriteBytes(At(d) / "keep", "x");
    }
    layer->AddShape(FreePoint(3, 3).get())->SetField("NAME", GisValue("c"));
    // Caught here and not through MessageOf, because the error code is checked as well as the
    // text.
    try {
        layer->SaveAll();
        FAIL() << "the save succeeded";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::FileWrite);
        EXPECT_EQ(std::string(e.what()), "0032 Error during writing file \"" +
                                             At("roads.prj").string() + "\" (code " +
                                             std::to_string(EISDIR) + ")");
    }
    EXPECT_EQ(ReadBytes(At("roads.shp")), shp);
    EXPECT_EQ(ReadBytes(At("roads.shx")), shx);
    EXPECT_EQ(ReadBytes(At("roads.dbf")), dbf);
    EXPECT_TRUE(FilesWith("~tmp").empty());
    // The only backup name left is the directory made above; the other files are back under their
    // own names.
    EXPECT_EQ(FilesWith(".~"), std::vector<std::string>{"roads.~prj"});
    // The layer still reads its files and keeps the unsaved shape.
    EXPECT_TRUE(layer->Modified());
    // Two shapes come from the restored files and the third from the edits that were kept.
    EXPECT_EQ(Uids(*layer), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(TextOf(layer->GetShape(2), "NAME"), "b");

    // Only this directory is removed. The one at roads.~prj stays, and the save must still
    // succeed.
    fs::remove_all(At("roads.prj"));
    layer->SaveAll();
    EXPECT_FALSE(layer->Modified());
    EXPECT_EQ(TextOf(layer->GetShape(3), "NAME"), "c");
}

TEST_F(GisLayerSHPTest, AnUnwritableNameStopsTheSaveBeforeAnythingChanges) {
    std::vector<std::unique_ptr<GisShape>> shapes;
    shapes.push_back(FreePoint(1, 1));
    auto layer = Built(std::move(shapes), {"a"});
    const std::string shp = ReadBytes(At("roads.shp"));
    // A directory stands in turn where the save needs a temporary file, the backup of the index
    // and the backup of the spatial index. Each has to be noticed before the first file is
    // touched.
    for (const char* blocker : {"roads.dbf~tmp", "roads.~shx", "roads.shp.~rtree"}) {
        SCOPED_TRACE(blocker);
        fs::create_directory(At(blocker));
        EXPECT_EQ(MessageOf([&] { layer->SaveAll(); }),
                  "0086 Layer \"" + layer->Path() +
                      "\" can not be saved. Layer is read only or is opened by another "
                      "application");
        EXPECT_EQ(ReadBytes(At("roads.shp")), shp);
        EXPECT_TRUE(layer->Modified());
        const bool tmpBlocker = std::string(blocker).ends_with("~tmp");
        // The first blocker matches the pattern itself, so it is expected in the list; in the
        // other cases no temporary file may remain.
        EXPECT_EQ(FilesWith("~tmp"),
                  tmpBlocker ? std::vector<std::string>{blocker} : std::vector<std::string>{});
        fs::remove(At(blocker));
    }
    // Build writes no index, and none of the saves got far enough to create one.
    EXPECT_FALSE(fs::exists(At("roads.shx")));
}

TEST_F(GisLayerSHPTest, AComplexShapeCannotBeWrittenAndLeavesTheFilesAlone) {
    auto complex = std::make_unique<GisShapeComplex>();
    // With a shape inside, the complex one is not empty; an empty one could be stored as a Null
    // record.
    complex->AddShape(FreeSquare(0, 0));
    std::vector<std::unique_ptr<GisShape>> shapes;
    shapes.push_back(std::move(complex));
    shapes.push_back(FreeSquare(5, 5));
    auto layer = Built(std::move(shapes), {"cx", "sq"});
    const std::string shp = ReadBytes(At("roads.shp")), dbf = ReadBytes(At("roads.dbf"));
    EXPECT_THROW(layer->SaveAll(), std::logic_error);
    EXPECT_EQ(ReadBytes(At("roads.shp")), shp);
    EXPECT_EQ(ReadBytes(At("roads.dbf")), dbf);
    // Exactly the files that Build left, so the refused save has not added temporary files,
    // backups or an index.
    EXPECT_EQ(FilesWith("roads"),
              (std::vector<std::string>{"roads.cpg", "roads.dbf", "roads.prj", "roads.shp"}));
    EXPECT_TRUE(layer->Modified());
}

}  // namespace
}  // namespace gis
