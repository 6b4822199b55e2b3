// Checks the DXF reader against an independent implementation: the GDAL command-line tools.
// Drawings written by `ogr2ogr -f DXF` (which writes polygons as HATCH entities) and drawings
// written by hand are read twice, by GDAL (`ogr2ogr` to CSV with WKT) and by GisLayerDXF; both
// must see the same objects in the same order, with the same kinds, drawing layer names and
// vertices. Only straight geometry is compared: both readers turn arcs into vertices of their
// own choosing, and GDAL turns bulges into arcs where this reader keeps straight segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DxfGroups.h"
#include "gis/dxf/GisLayerDXF.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;

using test_support::AssertGdalToolsRun;
using test_support::KindName;
using test_support::KindOfWkt;
using test_support::ParseCsv;
using test_support::ParseWkt;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::Wkt;
using test_support::WriteBytes;

// Relative tolerance of a coordinate (absolute below 1).
constexpr double kTolerance = 1e-9;

bool Near(double a, double b) {
    return std::abs(a - b) <= kTolerance * std::max(1.0, std::abs(b));
}

struct GdalFeature {
    Wkt geometry;
    std::string layer;
};

using dxf_test::Groups;
using dxf_test::Text;

std::string Drawing(const std::string& version, const std::string& codePage,
                    const std::string& entities) {
    return Text({{0, "SECTION"},
                 {2, "HEADER"},
                 {9, "$ACADVER"},
                 {1, version},
                 {9, "$DWGCODEPAGE"},
                 {3, codePage},
                 {0, "ENDSEC"},
                 {0, "SECTION"},
                 {2, "ENTITIES"}}) +
           entities + Text({{0, "ENDSEC"}, {0, "EOF"}});
}

Groups Vertex(const char* layer, const char* x, const char* y, const char* flags) {
    return {{0, "VERTEX"}, {8, layer}, {10, x}, {20, y}, {70, flags}};
}

// A POLYLINE with the given flags and VERTEX entities.
std::string Polyline(const char* layer, const char* flags, const std::vector<Groups>& vertices) {
    std::string out = Text({{0, "POLYLINE"}, {8, layer}, {66, "1"}, {70, flags}});
    for (const Groups& v : vertices)
        out += Text(v);
    return out + Text({{0, "SEQEND"}, {8, layer}});
}

class GdalDxfOracleTest : public ::testing::Test {
protected:
    void SetUp() override { AssertGdalToolsRun(dir_); }

    fs::path At(const std::string& name) const { return dir_ / name; }

    // Every object of the drawing as GDAL reads it, in file order.
    std::vector<GdalFeature> GdalRead(const fs::path& dxf) const {
        const auto rows =
            ParseCsv(RunOk("ogr2ogr --config OGR_WKT_PRECISION 17 -f CSV "
                           "-lco GEOMETRY=AS_WKT -sql 'SELECT Layer FROM entities' "
                           "/vsistdout/ " +
                               Quoted(dxf),
                           dir_));
        std::vector<GdalFeature> out;
        if (rows.empty() || rows[0].size() != 2 || rows[0][0] != "WKT") {
            ADD_FAILURE() << "unexpected CSV header from GDAL";
            return out;
        }
        for (size_t i = 1; i < rows.size(); ++i)
            out.push_back({ParseWkt(rows[i].at(0)), rows[i].size() > 1 ? rows[i][1] : ""});
        return out;
    }

    static std::unique_ptr<GisLayerDXF> OurRead(const fs::path& dxf) {
        auto layer = std::make_unique<GisLayerDXF>();
        layer->SetPath(dxf.string());
        layer->Open();
        return layer;
    }

    // Both readers see the same objects: kinds, layer names and vertices.
    void ExpectSameAsGdal(const fs::path& dxf) const {
        const std::vector<GdalFeature> gdal = GdalRead(dxf);
        const auto layer = OurRead(dxf);
        ASSERT_FALSE(gdal.empty());
        ASSERT_EQ(layer->GetLastUid(), static_cast<int>(gdal.size()));
        for (int uid = 1; uid <= layer->GetLastUid(); ++uid) {
            SCOPED_TRACE("object " + std::to_string(uid));
            const GisShape& shape = *layer->GetShape(uid);
            const GdalFeature& theirs = gdal[static_cast<size_t>(uid - 1)];
            EXPECT_STREQ(KindName(shape.GetShapeType()), KindName(KindOfWkt(theirs.geometry.type)));
            EXPECT_EQ(shape.GetField("LAYER").ToText(), theirs.layer);
            ASSERT_EQ(shape.GetNumParts(), static_cast<int>(theirs.geometry.parts.size()));
            for (int part = 0; part < shape.GetNumParts(); ++part) {
                const auto& points = theirs.geometry.parts[static_cast<size_t>(part)];
                ASSERT_EQ(shape.GetPartSize(part), static_cast<int>(points.size()))
                    << "part " << part;
                for (int i = 0; i < shape.GetPartSize(part); ++i) {
                    const Point2D p = shape.GetPoint(part, i);
                    const auto& q = points[static_cast<size_t>(i)];
                    EXPECT_TRUE(Near(p.X, q.X) && Near(p.Y, q.Y))
                        << "part " << part << " vertex " << i << ": ours " << p.X << " " << p.Y
                        << ", GDAL's " << q.X << " " << q.Y;
                }
            }
        }
    }

    const test_support::TempDir tmp_{"trasolit-gdaldxf"};
    const fs::path dir_ = tmp_.Path();
};

TEST_F(GdalDxfOracleTest, DrawingWrittenByOgr2ogr) {
    const fs::path source = At("parcels.geojson");
    WriteBytes(source, R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Layer": "Dzialki"}, "geometry": {"type": "Polygon",
 "coordinates": [[[500000.5, 250000.25], [500100, 250000.25], [500100, 250080], [500000.5, 250080],
   [500000.5, 250000.25]],
  [[500020, 250020], [500020, 250040], [500040, 250040], [500040, 250020], [500020, 250020]],
  [[500060, 250050], [500070, 250060], [500080, 250050], [500060, 250050]]]}},
{"type": "Feature", "properties": {"Layer": "Laki"}, "geometry": {"type": "MultiPolygon",
 "coordinates": [[[[0, 0], [10, 0], [10, 10], [0, 0]]], [[[20, 0], [30, 0], [30, 10], [20, 0]]]]}},
{"type": "Feature", "properties": {"Layer": "Drogi"}, "geometry": {"type": "LineString",
 "coordinates": [[1, 2], [3, 4], [5, 3]]}},
{"type": "Feature", "properties": {"Layer": "Granice"}, "geometry": {"type": "LineString",
 "coordinates": [[0, 0], [4, 0], [4, 3], [0, 0]]}},
{"type": "Feature", "properties": {"Layer": "Punkty"}, "geometry": {"type": "Point",
 "coordinates": [7.125, -8.5]}}
]})");
    const fs::path dxf = At("parcels.dxf");
    RunOk("ogr2ogr -f DXF " + Quoted(dxf) + " " + Quoted(source), dir_);
    ASSERT_NE(ReadBytes(dxf).find("\nHATCH"), std::string::npos) << "GDAL wrote no HATCH";

    ExpectSameAsGdal(dxf);
    // The polygon with two holes is one shape of three rings; the multipolygon is written as
    // two hatches.
    const auto layer = OurRead(dxf);
    ASSERT_GE(layer->GetLastUid(), 3);
    EXPECT_EQ(layer->GetShape(1)->GetShapeType(), ShapeType::Polygon);
    EXPECT_EQ(layer->GetShape(1)->GetNumParts(), 3);
    EXPECT_EQ(layer->GetShape(2)->GetShapeType(), ShapeType::Polygon);
    EXPECT_EQ(layer->GetShape(3)->GetShapeType(), ShapeType::Polygon);
}

TEST_F(GdalDxfOracleTest, DrawingsWrittenByHand) {
    struct DrawingCase {
        const char* name;
        std::string bytes;
    };
    // clang-format off
    const std::string r12 =
        // A spline-fit polyline: frame (flag 16) and fit vertices (flag 8).
        Polyline("Luki", "4", {Vertex("Luki", "0", "0", "16"), Vertex("Luki", "10", "10", "16"),
                               Vertex("Luki", "20", "0", "16"), Vertex("Luki", "0", "0", "8"),
                               Vertex("Luki", "5", "4", "8"), Vertex("Luki", "15", "4", "8"),
                               Vertex("Luki", "20", "0", "8")}) +
        // A closed polyline whose last vertex is its first.
        Polyline("Granice", "1", {Vertex("Granice", "0", "0", "0"), Vertex("Granice", "1", "0", "0"),
                                  Vertex("Granice", "1", "1", "0"), Vertex("Granice", "0", "0", "0")}) +
        // A text of 2,000 bytes, then names in Windows-1252 ("Café", "Müller à Genève").
        Text({{0, "TEXT"}, {8, "Caf\xE9"}, {10, "1"}, {20, "2"}, {40, "1"},
              {1, std::string(2000, 'x')}}) +
        Text({{0, "POINT"}, {8, "M\xFCller \xE0 Gen\xE8ve"}, {10, "3"}, {20, "4"}});
    const std::string hatches =
        // A polygon with a hole, both polyline paths.
        Text({{0, "HATCH"}, {8, "Dzialki"}, {100, "AcDbHatch"}, {10, "0"}, {20, "0"}, {30, "0"},
              {210, "0"}, {220, "0"}, {230, "1"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "2"},
              {92, "3"}, {72, "0"}, {73, "1"}, {93, "4"}, {10, "0"}, {20, "0"}, {10, "10"},
              {20, "0"}, {10, "10"}, {20, "10"}, {10, "0"}, {20, "10"}, {97, "0"},
              {92, "2"}, {72, "0"}, {73, "1"}, {93, "3"}, {10, "2"}, {20, "2"}, {10, "2"},
              {20, "4"}, {10, "4"}, {20, "2"}, {97, "0"},
              {75, "0"}, {76, "1"}, {98, "1"}, {10, "5"}, {20, "5"}}) +
        // A triangle of line edges.
        Text({{0, "HATCH"}, {8, "Trojkaty"}, {100, "AcDbHatch"}, {10, "0"}, {20, "0"}, {30, "0"},
              {210, "0"}, {220, "0"}, {230, "1"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"},
              {92, "1"}, {93, "3"},
              {72, "1"}, {10, "20"}, {20, "0"}, {11, "30"}, {21, "0"},
              {72, "1"}, {10, "30"}, {20, "0"}, {11, "25"}, {21, "8"},
              {72, "1"}, {10, "25"}, {20, "8"}, {11, "20"}, {21, "0"}, {97, "0"},
              {75, "0"}, {76, "1"}, {98, "0"}}) +
        // One edge path of three loops: an outline, a hole and a triangle beside them.
        Text({{0, "HATCH"}, {8, "Petle"}, {100, "AcDbHatch"}, {10, "0"}, {20, "0"}, {30, "0"},
              {210, "0"}, {220, "0"}, {230, "1"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"},
              {92, "1"}, {93, "11"},
              {72, "1"}, {10, "0"}, {20, "0"}, {11, "10"}, {21, "0"},
              {72, "1"}, {10, "10"}, {20, "0"}, {11, "10"}, {21, "10"},
              {72, "1"}, {10, "10"}, {20, "10"}, {11, "0"}, {21, "10"},
              {72, "1"}, {10, "0"}, {20, "10"}, {11, "0"}, {21, "0"},
              {72, "1"}, {10, "2"}, {20, "2"}, {11, "2"}, {21, "4"},
              {72, "1"}, {10, "2"}, {20, "4"}, {11, "4"}, {21, "4"},
              {72, "1"}, {10, "4"}, {20, "4"}, {11, "4"}, {21, "2"},
              {72, "1"}, {10, "4"}, {20, "2"}, {11, "2"}, {21, "2"},
              {72, "1"}, {10, "20"}, {20, "0"}, {11, "30"}, {21, "0"},
              {72, "1"}, {10, "30"}, {20, "0"}, {11, "25"}, {21, "8"},
              {72, "1"}, {10, "25"}, {20, "8"}, {11, "20"}, {21, "0"}, {97, "0"},
              {75, "0"}, {76, "1"}, {98, "0"}}) +
        // A closed lightweight polyline whose last vertex is its first.
        Text({{0, "LWPOLYLINE"}, {8, "Granice"}, {90, "4"}, {70, "1"}, {10, "0"}, {20, "0"},
              {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}, {10, "0"}, {20, "0"}});
    // clang-format on
    const DrawingCase cases[] = {
        {"R12 drawing in Windows-1252", Drawing("AC1009", "ANSI_1252", r12)},
        {"hatches", Drawing("AC1015", "ANSI_1250", hatches)},
    };
    for (const DrawingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dxf = At("drawing.dxf");
        WriteBytes(dxf, c.bytes);
        ExpectSameAsGdal(dxf);
    }
}

}  // namespace
}  // namespace gis
