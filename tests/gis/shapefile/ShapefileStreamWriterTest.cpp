// The pieces of a layer written as its objects come: the compact rows (every kind of value
// back as it went in, cut back, rewritten field by field), and the geometry stream, whose files
// are byte for byte those a save of the same shapes writes, also after being cut back past what
// it had handed to the file, and which keeps a failure until it is rewound before it.
#include "gis/shapefile/ShapefileStreamWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gis/shapefile/GisLayerSHP.h"
#include "gis/shapefile/ShapefileLimits.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;

// ---- rows ---------------------------------------------------------------------------------

std::vector<GisValue> EveryKindOfValue() {
    return {GisValue(),
            GisValue::MakeNull(),
            GisValue(std::string()),
            GisValue("Zażółć gęślą jaźń"),
            GisValue(std::string(300, 'x') + std::string(1, '\0') + "y"),
            GisValue(std::numeric_limits<std::int32_t>::min()),
            GisValue(std::int32_t{-1}),
            GisValue(std::int32_t{0}),
            GisValue(std::numeric_limits<std::int64_t>::max()),
            GisValue(std::numeric_limits<std::int64_t>::min()),
            GisValue(-0.0),
            GisValue(254.469004940773),
            GisValue(std::numeric_limits<double>::quiet_NaN()),
            GisValue(-std::numeric_limits<double>::infinity()),
            GisValue(true),
            GisValue(false),
            GisValue(GisDate{2024, 2, 29}),
            GisValue(GisDate{-5, 13, 0})};
}

// The same kind of value with the same content (a NaN by its bits, -0.0 by its sign).
void ExpectSame(const GisValue& got, const GisValue& want) {
    ASSERT_EQ(got.Raw().index(), want.Raw().index());
    if (want.IsFloat()) {
        EXPECT_EQ(std::signbit(got.Float()), std::signbit(want.Float()));
        EXPECT_TRUE(got.Float() == want.Float() ||
                    (std::isnan(got.Float()) && std::isnan(want.Float())));
    } else {
        EXPECT_TRUE(ValuesEqual(got, want));
    }
}

TEST(CompactRowsTest, EveryKindOfValueComesBackAsItWentIn) {
    CompactRows rows;
    const std::vector<GisValue> values = EveryKindOfValue();
    // Enough rows to fill several blocks, so rows lie in more than one.
    constexpr int kRows = 5000;
    for (int i = 0; i < kRows; ++i) {
        std::vector<GisValue> row = values;
        row.emplace_back(std::int64_t{i});
        rows.Append(&row);
    }
    rows.Append(nullptr);
    EXPECT_GT(rows.Bytes(), std::size_t{1} << 20);
    ASSERT_EQ(rows.Count(), static_cast<std::size_t>(kRows + 1));
    std::vector<GisValue> got;
    for (const int row : {0, 1, kRows / 2, kRows - 1}) {
        rows.Read(static_cast<std::size_t>(row), got);
        ASSERT_EQ(got.size(), values.size() + 1);
        for (std::size_t i = 0; i < values.size(); ++i)
            ExpectSame(got[i], values[i]);
        ExpectSame(got.back(), GisValue(std::int64_t{row}));
    }
    rows.Read(kRows, got);
    EXPECT_TRUE(got.empty());
}

TEST(CompactRowsTest, TruncatedRowsAreForgottenAndNewOnesTakeTheirPlace) {
    CompactRows rows;
    for (int i = 0; i < 3000; ++i) {
        const std::vector<GisValue> row{GisValue(std::string(500, 'a')), GisValue(std::int32_t{i})};
        rows.Append(&row);
    }
    rows.Truncate(1000);
    ASSERT_EQ(rows.Count(), 1000u);
    const std::vector<GisValue> next{GisValue("nowy")};
    rows.Append(&next);
    std::vector<GisValue> got;
    rows.Read(999, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].Int32(), 999);
    rows.Read(1000, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Text(), "nowy");
}

TEST(CompactRowsTest, ARewriteChangesOnlyItsFieldAndLeavesShortRowsAlone) {
    CompactRows rows;
    for (int i = 0; i < 3000; ++i) {
        const std::vector<GisValue> row{GisValue(std::int32_t{i}), GisValue(1.5 * i)};
        rows.Append(&row);
    }
    const std::vector<GisValue> shortRow{GisValue(std::int32_t{-1})};
    rows.Append(&shortRow);
    rows.Rewrite(1, [](GisValue& v) {
        if (v.IsFloat())
            v = GisValue(v.ToColumnText(2));
    });
    std::vector<GisValue> got;
    rows.Read(2999, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Int32(), 2999);
    EXPECT_EQ(got[1].Text(), "4498.50");
    rows.Read(3000, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Int32(), -1);
}

// ---- geometry stream ----------------------------------------------------------------------

// A ring of `points` corners around (x, 0), in XYZ when `z`.
std::unique_ptr<GisShape> Ring(double x, int points, bool z = false) {
    auto s = MakeShape(ShapeType::Polygon, z ? Dimension::XYZ : Dimension::XY);
    s->AddPart();
    for (int k = 0; k < points; ++k) {
        const double a = -k * 6.283185307179586 / points;
        s->AddPoint3D({x + std::cos(a), std::sin(a), z ? 10.0 + k : 0, 0});
    }
    return s;
}

class ShapefileGeometryStreamTest : public ::testing::Test {
protected:
    // The .shp and .shx a save of `shapes` writes, as their bytes.
    std::pair<std::string, std::string> Saved(const std::vector<const GisShape*>& shapes) {
        const fs::path shp = dir_.At("saved" + std::to_string(++saves_) + ".shp");
        GisLayerSHP layer;
        layer.Build(shp.string(), EmptyExtent, ShapeType::Unknown);
        layer.SetPath(shp.string());
        layer.Open();
        for (const GisShape* s : shapes)
            layer.AddShape(s);
        layer.SaveAll();
        fs::path shx = shp;
        shx.replace_extension(".shx");
        return {ReadBytes(shp), ReadBytes(shx)};
    }

    std::pair<std::string, std::string> Written(const ShapefileGeometryStream& stream) {
        return {ReadBytes(stream.ShpTemp()), ReadBytes(stream.ShxTemp())};
    }

    test_support::TempDir dir_{"trasolit-stream-geometry"};
    int saves_ = 0;
};

// Shapes kept, then more than the 1 MiB buffer of shapes rewound (so the file itself is cut
// back), then others: the files are those of a save of the kept shapes and the others, and
// the empty object before the first with geometry and a later Z one set the header as a save
// sets it.
TEST_F(ShapefileGeometryStreamTest, FilesCutBackAreThoseOfASaveOfWhatWasKept) {
    std::vector<std::unique_ptr<GisShape>> kept, dropped;
    kept.push_back(MakeShape(ShapeType::Polygon, Dimension::XY));  // empty: a Null record
    for (int i = 0; i < 100; ++i)
        kept.push_back(Ring(3.0 * i, 400));
    for (int i = 0; i < 200; ++i)
        dropped.push_back(Ring(-3.0 * i, 400, true));
    std::vector<std::unique_ptr<GisShape>> after;
    for (int i = 0; i < 50; ++i)
        after.push_back(Ring(1000 + 3.0 * i, 30, i == 49));

    ShapefileGeometryStream stream(dir_.At("s.shp"), dir_.At("s.shx"));
    for (const auto& s : kept)
        ASSERT_TRUE(stream.Write(*s, dir_.At("s.dbf")));
    const ShapefileGeometryStream::Mark mark = stream.Position();
    for (const auto& s : dropped)
        ASSERT_TRUE(stream.Write(*s, dir_.At("s.dbf")));
    // Past the buffer: the file holds bytes that the rewind must cut.
    ASSERT_GT(fs::file_size(stream.ShpTemp()), mark.shpBytes);
    stream.Rewind(mark);
    for (const auto& s : after)
        ASSERT_TRUE(stream.Write(*s, dir_.At("s.dbf")));
    stream.Finish(Dimension::XY);

    std::vector<const GisShape*> expected;
    for (const auto& s : kept)
        expected.push_back(s.get());
    for (const auto& s : after)
        expected.push_back(s.get());
    EXPECT_EQ(stream.Records(), static_cast<std::int32_t>(expected.size()));
    const auto [shp, shx] = Written(stream);
    const auto [savedShp, savedShx] = Saved(expected);
    EXPECT_TRUE(shp == savedShp) << "the .shp differs from a save's";
    EXPECT_TRUE(shx == savedShx) << "the .shx differs from a save's";
}

// A limit passed: nothing is thrown at the write, nothing more is written, Finish throws the
// limit; a rewind to a mark before the failure forgets it, one after it does not.
TEST_F(ShapefileGeometryStreamTest, AFailureWaitsForFinishUntilRewoundBeforeIt) {
    ShapefileLimits lowered;
    lowered.shpBytes = 100 + 3 * (8 + 4 + 32 + 8 + 4 + 16 * 31);  // three rings of 31 points
    const ScopedShapefileLimits scope(lowered);
    const auto a = Ring(0, 30), b = Ring(5, 30), c = Ring(10, 30), d = Ring(15, 30);

    {
        ShapefileGeometryStream stream(dir_.At("s.shp"), dir_.At("s.shx"));
        ASSERT_TRUE(stream.Write(*a, dir_.At("s.dbf")));
        const auto beforeFailure = stream.Position();
        ASSERT_TRUE(stream.Write(*b, dir_.At("s.dbf")));
        ASSERT_TRUE(stream.Write(*c, dir_.At("s.dbf")));
        EXPECT_FALSE(stream.Write(*d, dir_.At("s.dbf")));
        EXPECT_TRUE(stream.Failed());
        const auto afterFailure = stream.Position();
        EXPECT_FALSE(stream.Write(*a, dir_.At("s.dbf")));
        stream.Rewind(afterFailure);
        EXPECT_TRUE(stream.Failed());
        stream.Rewind(beforeFailure);
        EXPECT_FALSE(stream.Failed());
        ASSERT_TRUE(stream.Write(*d, dir_.At("s.dbf")));
        stream.Finish(Dimension::XY);
        EXPECT_EQ(Written(stream), Saved({a.get(), d.get()}));
    }
    ShapefileGeometryStream failing(dir_.At("t.shp"), dir_.At("t.shx"));
    for (const GisShape* s : {a.get(), b.get(), c.get(), d.get()})
        failing.Write(*s, dir_.At("t.dbf"));
    try {
        failing.Finish(Dimension::XY);
        ADD_FAILURE() << "no exception";
    } catch (const ShapefileLimitError& e) {
        EXPECT_EQ(e.Limit(), ShapefileLimit::MainFileSize);
    }
}

// The record limit of the table that goes with the files counts too, and a stream not handed
// on leaves no temporary; one released does.
TEST_F(ShapefileGeometryStreamTest, CountsTheTablesRowsAndRemovesItsTemporaries) {
    ShapefileLimits lowered;
    lowered.dbfRecords = 2;
    const ScopedShapefileLimits scope(lowered);
    const auto a = Ring(0, 5);
    fs::path shp, shx;
    {
        ShapefileGeometryStream stream(dir_.At("s.shp"), dir_.At("s.shx"));
        shp = stream.ShpTemp();
        shx = stream.ShxTemp();
        EXPECT_EQ(shp, dir_.At("s.shp~tmp"));
        EXPECT_TRUE(stream.Write(*a, dir_.At("s.dbf")));
        EXPECT_TRUE(stream.Write(*a, dir_.At("s.dbf")));
        EXPECT_FALSE(stream.Write(*a, dir_.At("s.dbf")));
        try {
            stream.Finish(Dimension::XY);
            ADD_FAILURE() << "no exception";
        } catch (const ShapefileLimitError& e) {
            EXPECT_EQ(e.Limit(), ShapefileLimit::RecordCount);
        }
        EXPECT_TRUE(fs::exists(shp));
    }
    EXPECT_FALSE(fs::exists(shp));
    EXPECT_FALSE(fs::exists(shx));
    {
        ShapefileGeometryStream stream(dir_.At("s.shp"), dir_.At("s.shx"));
        stream.Finish(Dimension::XY);
        stream.Release();
    }
    EXPECT_TRUE(fs::exists(shp));
    EXPECT_TRUE(fs::exists(shx));
}

}  // namespace
}  // namespace gis
