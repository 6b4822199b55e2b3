// The map section of one layer drawn from layers in memory: how far the simplified outlines may
// stray, what the drawing leaves of the layer, the pairs' areas against GEOS, names, and the
// size of a parcel layer's page.
#include "report/MapReport.h"

#include <geos_c.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"

namespace trasolit {
namespace {

using gis::GisLayerVector;
using gis::GisShape;
using gis::Point2D;
using gis::ShapeType;
using Ring = std::vector<Point2D>;
using ::testing::HasSubstr;

GisShape* AddShape(GisLayerVector& layer, ShapeType kind, const std::vector<Ring>& parts) {
    GisShape* shape = layer.CreateShape(kind);
    shape->Lock(1);
    for (const Ring& part : parts) {
        shape->AddPart();
        for (const Point2D& p : part)
            shape->AddPoint(p);
    }
    shape->Unlock();
    return shape;
}

Ring Rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

Ring Circle(double cx, double cy, double r, int n) {
    Ring ring;
    for (int i = 0; i <= n; ++i) {
        const double a = -2 * M_PI * (i % n) / n;
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return ring;
}

// The subpaths of the outline paths: absolute positions of "M x y l dx dy ... z" and of the
// dots "M x y h0".
std::vector<std::vector<Point2D>> OutlineParts(const std::string& html) {
    std::vector<std::vector<Point2D>> parts;
    const std::string open = "<path class=\"outline\" d=\"";
    for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
        const size_t from = at + open.size();
        const std::string d = html.substr(from, html.find('"', from) - from);
        const char* p = d.c_str();
        char command = 0;
        while (*p != '\0') {
            if (std::isalpha(static_cast<unsigned char>(*p))) {
                command = *p++;
                if (command == 'M')
                    parts.emplace_back();
                if (command == 'z')
                    continue;
                if (command == 'h') {
                    char* end = nullptr;
                    EXPECT_EQ(std::strtol(p, &end, 10), 0);
                    p = end;
                    continue;
                }
            }
            while (*p == ' ')
                ++p;
            char* end = nullptr;
            const double x = std::strtod(p, &end);
            p = end;
            while (*p == ' ')
                ++p;
            const double y = std::strtod(p, &end);
            p = end;
            std::vector<Point2D>& part = parts.back();
            if (command == 'M' || part.empty())
                part.push_back({x, y});
            else
                part.push_back({part.back().X + x, part.back().Y + y});
            if (command == 'M')
                command = 'l';
        }
    }
    return parts;
}

// The layers below are 1000 units across and at least 400 high, so the map holds 2 units of
// its own per unit of the layer, from a margin of 8: a point (x, y) of the layer is drawn at
// (8 + 2x, 8 + 2 (top - y)).
Point2D Drawn(Point2D p, double top) {
    return {8 + 2 * p.X, 8 + 2 * (top - p.Y)};
}

TEST(MapSectionTest, OutlinesStayWithinHalfAPixelAndTheLayerIsLeftAsItWas) {
    GisLayerVector layer;
    AddShape(layer, ShapeType::Polygon, {Rect(0, 0, 1000, 500)});
    // 4000 vertices 0.16 units apart: most fall on the grid point of the one before.
    AddShape(layer, ShapeType::Polygon, {Circle(300, 250, 100, 4000)});
    AddShape(layer, ShapeType::Polygon, {Rect(600, 100, 800, 300), Rect(650, 150, 700, 200)});
    AddShape(layer, ShapeType::Arc, {{{10, 10}, {10.1, 10.1}, {400, 20}}});
    // Smaller than half a pixel: a dot.
    AddShape(layer, ShapeType::Polygon, {Rect(900, 400, 900.1, 400.1)});
    AddShape(layer, ShapeType::Point, {{{950.3, 450.2}}});
    std::vector<std::vector<Point2D>> before;
    layer.ForEach(gis::WholeWorld, [&](GisShape& s, bool&) {
        for (int p = 0; p < s.GetNumParts(); ++p) {
            before.emplace_back();
            for (int i = 0; i < s.GetPartSize(p); ++i)
                before.back().push_back(s.GetPoint(p, i));
        }
    });

    const std::string html = MapSection("warstwa", layer, {});
    EXPECT_THAT(html, HasSubstr("viewBox=\"0 0 2016 1016\""));
    EXPECT_THAT(html, HasSubstr("width=\"1008\" height=\"508\""));
    const std::vector<std::vector<Point2D>> parts = OutlineParts(html);
    // Frame, circle, shell and hole, line, and the two dots.
    ASSERT_EQ(parts.size(), 7u);
    std::vector<Point2D> truth;
    for (const auto& part : before) {
        for (const Point2D& p : part)
            truth.push_back(Drawn(p, 500));
    }
    for (const auto& part : parts) {
        for (size_t i = 0; i < part.size(); ++i) {
            // On the grid, within half a unit of a vertex of the layer on either axis.
            EXPECT_EQ(part[i].X, std::round(part[i].X));
            EXPECT_EQ(part[i].Y, std::round(part[i].Y));
            double nearest = 1e9;
            for (const Point2D& t : truth) {
                nearest = std::min(nearest,
                                   std::max(std::abs(t.X - part[i].X), std::abs(t.Y - part[i].Y)));
            }
            EXPECT_LE(nearest, 0.5) << part[i].X << " " << part[i].Y;
            if (i > 0) {
                EXPECT_FALSE(part[i].X == part[i - 1].X && part[i].Y == part[i - 1].Y);
            }
        }
    }
    // The circle, 200 units across on the map: no more vertices than grid points on its way
    // round (at most its Manhattan length, 1600), none nearer the one before than a unit (so
    // at least its length, 1257, over the diagonal step).
    const size_t circle = parts[1].size();
    EXPECT_LE(circle, 1600u);
    EXPECT_GE(circle, 889u);
    EXPECT_EQ(parts[5].size(), 1u);
    EXPECT_EQ(parts[6].size(), 1u);
    EXPECT_NEAR(parts[6][0].X, 8 + 2 * 950.3, 0.5);

    // Drawing read the layer only.
    std::vector<std::vector<Point2D>> after;
    layer.ForEach(gis::WholeWorld, [&](GisShape& s, bool&) {
        for (int p = 0; p < s.GetNumParts(); ++p) {
            after.emplace_back();
            for (int i = 0; i < s.GetPartSize(p); ++i)
                after.back().push_back(s.GetPoint(p, i));
        }
    });
    ASSERT_EQ(after.size(), before.size());
    for (size_t p = 0; p < after.size(); ++p) {
        ASSERT_EQ(after[p].size(), before[p].size());
        for (size_t i = 0; i < after[p].size(); ++i) {
            EXPECT_EQ(after[p][i].X, before[p][i].X);
            EXPECT_EQ(after[p][i].Y, before[p][i].Y);
        }
    }
}

class GeosWkt {
public:
    GeosWkt() : h_(GEOS_init_r()) {}
    ~GeosWkt() { GEOS_finish_r(h_); }
    GeosWkt(const GeosWkt&) = delete;
    GeosWkt& operator=(const GeosWkt&) = delete;

    // The polygon of the rings (the first the shell) as GEOS sees it.
    GEOSGeometry* Polygon(const std::vector<Ring>& rings) const {
        std::vector<GEOSGeometry*> made;
        for (const Ring& r : rings) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h_, static_cast<unsigned>(r.size()), 2);
            for (size_t i = 0; i < r.size(); ++i)
                GEOSCoordSeq_setXY_r(h_, seq, static_cast<unsigned>(i), r[i].X, r[i].Y);
            made.push_back(GEOSGeom_createLinearRing_r(h_, seq));
        }
        return GEOSGeom_createPolygon_r(h_, made[0], made.data() + 1,
                                        static_cast<unsigned>(made.size() - 1));
    }
    double IntersectionArea(const std::vector<Ring>& a, const std::vector<Ring>& b) const {
        GEOSGeometry* ga = Polygon(a);
        GEOSGeometry* gb = Polygon(b);
        GEOSGeometry* common = GEOSIntersection_r(h_, ga, gb);
        double area = 0;
        GEOSArea_r(h_, common, &area);
        for (GEOSGeometry* g : {ga, gb, common})
            GEOSGeom_destroy_r(h_, g);
        return area;
    }

private:
    GEOSContextHandle_t h_;
};

TEST(MapSectionTest, OverlapAreasAreThoseOfGeos) {
    struct Case {
        const char* name;
        std::vector<Ring> a, b;
    };
    const Ring star = {{0, 10},  {3, 3},   {10, 2},  {4, -2}, {6, -9}, {0, -4},
                       {-6, -9}, {-4, -2}, {-10, 2}, {-3, 3}, {0, 10}};
    const Case cases[] = {
        {"squares", {Rect(0, 0, 10, 10)}, {Rect(5, 5, 15, 15)}},
        {"star over a square with a hole", {star}, {Rect(-5, -5, 5, 5), Rect(-1, -1, 1, 1)}},
        {"circles", {Circle(0, 0, 10, 90)}, {Circle(7.3, 1.1, 6.5, 77)}},
        {"map coordinates",
         {Circle(5509000.5, 5722000.25, 12.5, 40)},
         {Rect(5508990, 5721995, 5509005, 5722010)}},
    };
    const GeosWkt geos;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GisLayerVector layer;
        const GisShape* a = AddShape(layer, ShapeType::Polygon, c.a);
        const GisShape* b = AddShape(layer, ShapeType::Polygon, c.b);
        const double expected = geos.IntersectionArea(c.a, c.b);
        ASSERT_GT(expected, 0);
        EXPECT_NEAR(OverlapArea(*a, *b), expected, expected * 1e-9);
        const std::string html =
            MapSection("w", layer, {MapPair{MapPairKind::Overlap, "2, 1", a, b}});
        const size_t at = html.find("data-area=\"");
        ASSERT_NE(at, std::string::npos);
        EXPECT_NEAR(std::stod(html.substr(at + 11)), expected, expected * 1e-6);
        EXPECT_THAT(html, HasSubstr("<path class=\"common\""));
    }
}

// A pair small on the map is drawn to half a pixel of its own zoom: details the whole layer's
// outline drops are kept in the pair's drawing.
TEST(MapSectionTest, PairsAreDrawnToTheirOwnZoom) {
    GisLayerVector layer;
    AddShape(layer, ShapeType::Polygon, {Rect(0, 0, 1000, 500)});
    const GisShape* a = AddShape(layer, ShapeType::Polygon, {Circle(500, 250, 1, 64)});
    const GisShape* b = AddShape(layer, ShapeType::Polygon, {Rect(500, 249, 502, 251)});
    const std::string html = MapSection("w", layer, {MapPair{MapPairKind::Touch, "3, 1", a, b}});
    const size_t from = html.find("<g class=\"pair touch\"");
    ASSERT_NE(from, std::string::npos);
    const std::string pair = html.substr(from, html.find("</g>", from) - from);
    const size_t d = pair.find("d=\"") + 3;
    const std::string circle = pair.substr(d, pair.find('"', d) - d);
    // Each of the 64 vertices is some 0.2 units from the next: all of them kept.
    size_t vertices = 0;
    for (const char c : circle)
        vertices += c == 'M' || c == 'L';
    EXPECT_EQ(vertices, 64u);
    // The circle's outline on the whole map, 4 units across, has its few grid points only.
    const auto parts = OutlineParts(html);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_LE(parts[1].size(), 16u);
    EXPECT_THAT(html, HasSubstr(">{3, 1}</a></td><td class=\"area\">&ndash;</td>"));
}

TEST(MapSectionTest, NamesAreEscapedAndTakenAsWindows1250WhereTheyAreNotUtf8) {
    GisLayerVector layer;
    AddShape(layer, ShapeType::Polygon, {Rect(0, 0, 10, 10)});
    const std::string html = MapSection("u\xBFytki <&> 'x\"", layer, {});
    EXPECT_THAT(html, HasSubstr("<h2>użytki &lt;&amp;&gt; &#39;x&quot;</h2>"));
    EXPECT_THAT(html, HasSubstr("id=\"mapa_u/BFytki &lt;&amp;&gt; &#39;x&quot;\""));
    EXPECT_EQ(gis::Utf8FromMixed(html), html);

    MergeReport report;
    report.SourceDirectory = "C:\\Dane \xB3\xB9ki";
    report.AddMapSection(html);
    report.AddMapSection("");  // a layer without a section
    EXPECT_EQ(report.MapSectionCount, 1);
    const std::string page = MapPageHtml(report);
    EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
    EXPECT_THAT(page, HasSubstr("Katalog źródłowy [C:\\Dane łąki]"));
    EXPECT_EQ(gis::Utf8FromMixed(page), page);
    EXPECT_EQ(page.find("Żadna warstwa"), std::string::npos);
}

// 409,050 parcels tiling a town of 6.4 by 6.4 km, ten vertices each, their edges shared: at
// 1000 pixels across each is about 1.6 pixels wide, and every one is drawn.
TEST(MapSectionTest, TheMapOfAParcelLayerStaysUnderTwentyMegabytes) {
    constexpr int kParcels = 409050;
    constexpr int kColumns = 640;
    constexpr double kCell = 10;
    GisLayerVector layer;
    for (int i = 0; i < kParcels; ++i) {
        const double x = (i % kColumns) * kCell + 500000;
        const double y = (i / kColumns) * kCell + 5700000;
        // Corners, edge midpoints and two bends: shared with the neighbours' edges.
        AddShape(layer, ShapeType::Polygon,
                 {{{x, y},
                   {x, y + 5},
                   {x, y + kCell},
                   {x + 3, y + kCell},
                   {x + 7, y + kCell},
                   {x + kCell, y + kCell},
                   {x + kCell, y + 5},
                   {x + kCell, y},
                   {x + 7, y},
                   {x + 3, y},
                   {x, y}}});
    }
    const std::string section = MapSection("dzialki", layer, {});
    MergeReport report;
    report.AddMapSection(section);
    const std::string page = MapPageHtml(report);
    EXPECT_LT(page.size(), 20u * 1000 * 1000);
    size_t subpaths = 0;
    for (const char c : section)
        subpaths += c == 'M';
    EXPECT_EQ(subpaths, static_cast<size_t>(kParcels));
    RecordProperty("page_bytes", std::to_string(page.size()));
}

}  // namespace
}  // namespace trasolit
