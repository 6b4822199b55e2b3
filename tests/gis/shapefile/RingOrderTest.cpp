// The ring order of written polygons: outer rings clockwise, holes counter-clockwise, by the
// rings' own nesting; rings already right stay byte for byte, a reversed ring keeps its first
// vertex, and Z and M values move with their points. Then the same through a whole save, with
// GDAL reading the rings back.
#include "gis/shapefile/RingOrder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gis/shapefile/GisFileSHP.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

using Ring = std::vector<Point2D>;

// Counter-clockwise square from (x, y), size `s`, closed, starting at its lower left corner.
Ring Ccw(double x, double y, double s) {
    return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}};
}
Ring Cw(double x, double y, double s) {
    return {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}, {x, y}};
}

double DoubleArea(const Ring& r) {
    double a = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i)
        a += r[i].X * r[i + 1].Y - r[i + 1].X * r[i].Y;
    return a;
}

// The rings laid out as a record's sections, oriented, and read back; Z is the point's index,
// so that it shows where each point went.
struct Oriented {
    std::vector<Ring> rings;
    std::vector<std::vector<double>> z;
    std::vector<std::uint8_t> xyBytes;
};

Oriented Orient(const std::vector<Ring>& rings) {
    std::vector<std::uint8_t> xy, parts, z;
    size_t n = 0;
    for (const Ring& r : rings) {
        parts.resize(parts.size() + 4);
        shpio::StoreLE32(parts.data() + parts.size() - 4, static_cast<std::int32_t>(n));
        for (const Point2D& p : r) {
            xy.resize(xy.size() + 16);
            shpio::StoreF64(xy.data() + xy.size() - 16, p.X);
            shpio::StoreF64(xy.data() + xy.size() - 8, p.Y);
            z.resize(z.size() + 8);
            shpio::StoreF64(z.data() + z.size() - 8, static_cast<double>(n));
            ++n;
        }
    }
    OrientRingsForShapefile(xy.data(), parts.data(), rings.size(), n, z.data(), nullptr);
    Oriented out;
    out.xyBytes = xy;
    size_t i = 0;
    for (const Ring& r : rings) {
        Ring ring;
        std::vector<double> zs;
        for (size_t k = 0; k < r.size(); ++k, ++i) {
            ring.push_back(
                {shpio::LoadF64(xy.data() + 16 * i), shpio::LoadF64(xy.data() + 16 * i + 8)});
            zs.push_back(shpio::LoadF64(z.data() + 8 * i));
        }
        out.rings.push_back(ring);
        out.z.push_back(zs);
    }
    return out;
}

struct OrderCase {
    const char* name;
    std::vector<Ring> rings;
    std::vector<bool> clockwise;  // as each ring must come out
};

class RingOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RingOrderTest, OuterRingsClockwiseHolesCounterClockwise) {
    const OrderCase& c = GetParam();
    const Oriented out = Orient(c.rings);
    ASSERT_EQ(out.rings.size(), c.clockwise.size());
    size_t base = 0;
    for (size_t r = 0; r < c.rings.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(DoubleArea(out.rings[r]) < 0, c.clockwise[r]);
        // The same ring: first (and closing) vertex kept, the others the same or reversed, each
        // with its own Z.
        const Ring& in = c.rings[r];
        const bool reversed = (DoubleArea(in) < 0) != c.clockwise[r];
        for (size_t k = 0; k < in.size(); ++k) {
            const size_t from = k == 0 || k + 1 == in.size() || !reversed ? k : in.size() - 1 - k;
            EXPECT_EQ(out.rings[r][k].X, in[from].X) << k;
            EXPECT_EQ(out.rings[r][k].Y, in[from].Y) << k;
            EXPECT_EQ(out.z[r][k], static_cast<double>(base + from)) << k;
        }
        base += in.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingOrderTest,
    ::testing::Values(
        OrderCase{"ACounterClockwiseShell", {Ccw(0, 0, 10)}, {true}},
        OrderCase{"AClockwiseShell", {Cw(0, 0, 10)}, {true}},
        OrderCase{"ShellAndHoleBothClockwise", {Cw(0, 0, 10), Cw(2, 2, 2)}, {true, false}},
        OrderCase{"ShellAndHoleBothCounterClockwise", {Ccw(0, 0, 10), Ccw(2, 2, 2)}, {true, false}},
        OrderCase{"HoleListedFirst", {Cw(2, 2, 2), Ccw(0, 0, 10)}, {false, true}},
        OrderCase{"AnIslandInAHoleIsAShell",
                  {Ccw(0, 0, 10), Cw(1, 1, 8), Ccw(3, 3, 2)},
                  {true, false, true}},
        OrderCase{"TwoShellsSideBySide", {Ccw(0, 0, 1), Ccw(5, 0, 1)}, {true, true}},
        // A hole touching its shell at the shell's corner: its other vertices decide.
        OrderCase{"AHoleTouchingItsShellAtAVertex",
                  {Ccw(0, 0, 10), {{0, 0}, {5, 2}, {2, 5}, {0, 0}}},
                  {true, false}},
        // Five points of which the middle one is the ring's far corner: the reversal keeps
        // point 0 and the closing point, and turns the rest.
        OrderCase{"APentagon", {{{0, 0}, {4, 0}, {5, 3}, {2, 5}, {-1, 3}, {0, 0}}}, {true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RingOrder, RingsAlreadyRightAndRingsWithoutAreaStayByteForByte) {
    for (const std::vector<Ring>& rings :
         {std::vector<Ring>{Cw(0, 0, 10), Ccw(2, 2, 2), Cw(3, 3, 1)},
          std::vector<Ring>{{{0, 0}, {1, 1}, {2, 2}, {0, 0}}},
          std::vector<Ring>{{{0, 0}, {0, 0}}}}) {
        std::vector<std::uint8_t> before;
        for (const Ring& r : rings) {
            for (const Point2D& p : r) {
                before.resize(before.size() + 16);
                shpio::StoreF64(before.data() + before.size() - 16, p.X);
                shpio::StoreF64(before.data() + before.size() - 8, p.Y);
            }
        }
        EXPECT_EQ(Orient(rings).xyBytes, before);
    }
}

// The same through a save: a counter-clockwise shell with a counter-clockwise hole and a
// clockwise island, as a MIF region would give them, come out as the format requires, and GDAL
// reads one polygon of the right area with its hole and a second polygon for the island.
TEST(RingOrder, ASavedLayerHoldsItsRingsInTheFormatsOrder) {
    test_support::TempDir dir("trasolit-rings");
    test_support::AssertGdalToolsRun(dir.Path());
    const std::string path = dir.At("obszary.shp").string();
    GisLayerSHP layer;
    layer.Build(path, EmptyExtent, ShapeType::Polygon);
    layer.SetPath(path);
    layer.Open();
    GisShape* shape = layer.CreateShape(ShapeType::Polygon);
    ASSERT_NE(shape, nullptr);
    for (const Ring& ring : {Ccw(0, 0, 10), Ccw(1, 1, 8), Cw(3, 3, 2)}) {
        shape->AddPart();
        for (const Point2D& p : ring)
            shape->AddPoint(p);
    }
    layer.SaveAll();

    const std::string bytes = test_support::ReadBytes(dir.At("obszary.shp"));
    ASSERT_GT(bytes.size(), 100u + 8 + 44);
    const auto* content = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 100 + 8;
    const auto parts = static_cast<size_t>(shpio::LoadLE32(content + 36));
    const auto points = static_cast<size_t>(shpio::LoadLE32(content + 40));
    ASSERT_EQ(parts, 3u);
    ASSERT_EQ(points, 15u);
    const std::uint8_t* xy = content + 44 + 4 * parts;
    std::vector<double> areas;
    for (size_t r = 0; r < parts; ++r) {
        Ring ring;
        for (size_t k = 0; k < 5; ++k) {
            const size_t i = 5 * r + k;
            ring.push_back({shpio::LoadF64(xy + 16 * i), shpio::LoadF64(xy + 16 * i + 8)});
        }
        areas.push_back(DoubleArea(ring) / 2);
    }
    EXPECT_EQ(areas, (std::vector<double>{-100, 64, -4}));

    // GDAL: one polygon with its hole, and the island as a polygon of its own.
    const auto rows = test_support::GdalCsvRows(dir.At("obszary.shp"), dir.Path());
    ASSERT_EQ(rows.size(), 2u);
    const std::string& wkt = rows[1][0];
    EXPECT_TRUE(wkt.starts_with("MULTIPOLYGON (((0 0,")) << wkt;
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = wkt.find(what); at != std::string::npos; at = wkt.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(")),(("), 1u) << wkt;
    EXPECT_EQ(count("),("), 2u) << wkt;
}

}  // namespace
}  // namespace gis
