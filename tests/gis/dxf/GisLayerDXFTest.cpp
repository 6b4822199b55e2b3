/*
 * Writes small drawings as DXF group text into a temporary directory, opens them through
 * GisLayerDXF and checks the shapes, layer names, extents and errors that come out. The usual path
 * is a list of code and value pairs turned into text, wrapped in sections by Drawing and handed to
 * OpenDrawing, after which a test fetches shapes by uid, counted from 1 in file order. Vertices
 * that stand in the file as numbers are compared exactly, computed curve points within a small
 * tolerance. The last test compares a whole drawing with the output of ogrinfo and is skipped
 * where that tool cannot be run.
 */
#include "gis/dxf/GisLayerDXF.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DxfGroups.h"
#include "gis/core/CodePage.h"
#include "gis/core/GisException.h"
#include "gis/vector/GisShape.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;

// ---- drawings -----------------------------------------------------------------------------

using dxf_test::Groups;
using dxf_test::Text;

// A drawing of the given version and declared code page (none when empty) holding `entities`
// (group text) in its ENTITIES section, with an optional BLOCKS section before it.
std::string Drawing(const std::string& entities, const std::string& version = "AC1015",
                    const std::string& blocks = {}, const std::string& codePage = "ANSI_1250") {
    // The version decides how layer names are read: as code-page bytes before AC1021, as UTF-8
    // first from there on. The default AC1015 puts a test on the code-page path, which makes no
    // difference to plain ASCII names.
    std::string out = Text({{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, version}});
    // An empty code page leaves the variable out altogether instead of writing an empty value, so
    // a test can have a drawing that declares none. The pair has to come before the ENDSEC that
    // ends the header.
    if (!codePage.empty())
        out += Text({{9, "$DWGCODEPAGE"}, {3, codePage}});
    out += Text({{0, "ENDSEC"}});
    // Geometry in this section only defines blocks. The tests that pass some expect none of it
    // among the shapes, not even where an INSERT refers to the block.
    if (!blocks.empty())
        out += Text({{0, "SECTION"}, {2, "BLOCKS"}}) + blocks + Text({{0, "ENDSEC"}});
    // The entity text goes in as it is, so it must consist of whole groups. One line too few or
    // too many would turn each later value into a code.
    out += Text({{0, "SECTION"}, {2, "ENTITIES"}}) + entities;
    // Both end groups are written here, so callers must not add their own. Text appended to the
    // result lies after EOF, which the test of the large drawing makes use of.
    out += Text({{0, "ENDSEC"}, {0, "EOF"}});
    return out;
}

// Copies one part out so that it can be compared as a plain vector. Only the asked part is read,
// so a test that cares about the number of parts has to check GetNumParts itself; a part without
// points gives an empty vector.
std::vector<Point2D> PartPoints(const GisShape& shape, int part = 0) {
    std::vector<Point2D> points;
    for (int i = 0; i < shape.GetPartSize(part); ++i)
        points.push_back(shape.GetPoint(part, i));
    return points;
}

// `count` POINT entities on layer "P", point i at (i, -i): some 30 bytes each.
std::string ManyPoints(int count) {
    std::string out;
    // The index starts at 0 but uids start at 1, so the shape with uid u lies at (u - 1, 1 - u):
    // uid 1 at the origin, uid 20000 at (19999, -19999). A lost or doubled entity therefore shows
    // in the coordinates of those after it.
    for (int i = 0; i < count; ++i) {
        out += Text({{0, "POINT"}, {8, "P"}, {10, std::to_string(i)}, {20, std::to_string(-i)}});
    }
    return out;
}

// LAYER is the one field the layer defines, and its text is UTF-8 whatever the encoding of the
// drawing.
std::string LayerOf(const GisShape& shape) {
    return shape.GetField("LAYER").ToText();
}

// GoogleTest builds a new fixture object for each test, so each has a temporary directory of its
// own and files of the same name in different tests do not meet.
class DxfLayerTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& name, const std::string& bytes) {
        return tmp_.Write(name, bytes);
    }

    // The code page and the path have to be set before Open, which reads the file with them. A
    // code page of 0 leaves the choice to the drawing's own declaration. If Open throws, the
    // half-built layer is destroyed on the way out and the caller gets only the exception.
    static std::unique_ptr<GisLayerDXF> Open(const fs::path& path, int codePage = 0) {
        auto layer = std::make_unique<GisLayerDXF>();
        layer->SetCodePage(codePage);
        layer->SetPath(path.string());
        layer->Open();
        return layer;
    }

    // Each call uses the one name drawing.dxf, so a test that needs two files at the same time, or
    // a name of its own, calls Write and Open itself.
    std::unique_ptr<GisLayerDXF> OpenDrawing(const std::string& text, int codePage = 0) {
        return Open(Write("drawing.dxf", text), codePage);
    }

    // This must stay declared before dir_: members are initialised in the order of declaration,
    // and dir_ takes its value from this object.
    const test_support::TempDir tmp_{"trasolit-dxf-test"};
    const fs::path dir_ = tmp_.Path();
};

// Compares without tolerance, so it suits vertices taken straight from the file, not computed
// curve points. The size check keeps the loop inside both vectors, but a fatal failure leaves only
// this helper; the calling test goes on.
void ExpectPoints(const std::vector<Point2D>& actual, const std::vector<Point2D>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].X, expected[i].X) << "vertex " << i;
        EXPECT_EQ(actual[i].Y, expected[i].Y) << "vertex " << i;
    }
}

// ---- one entity at a time -----------------------------------------------------------------

struct EntityCase {
    // Goes into the failure trace, as the cases share the same assertions and could not be told
    // apart by line.
    const char* name;
    // May hold several groups with code 0: a POLYLINE comes with its VERTEX and SEQEND entities,
    // and together they still have to give a single shape.
    Groups groups;
    ShapeType kind;
    // The vertices expected in the only part, with the repeated first vertex written out where the
    // shape is closed.
    std::vector<Point2D> points;
    const char* layer;
};

// Bit 1 of group 70 closes a polyline whatever other bits are set: 129 is 128 + 1, 9 is 8 + 1 and
// 5 is 4 + 1. Closing appends the first vertex unless the last one already equals it, so three
// vertices become four, while four that end where they began stay four. In the spline-fit cases
// the vertices flagged 16 are dropped before closing, which is why the closed one starts at (1, 1)
// and not at (0, 0).
TEST_F(DxfLayerTest, EachEntityKindBecomesOneShapeVertexByVertex) {
    // clang-format off
    const std::vector<EntityCase> cases = {
        {"point keeps X and Y of a 3-D point",
         {{0, "POINT"}, {8, "Punkty"}, {10, "1.5"}, {20, "-2.25"}, {30, "7"}},
         ShapeType::Point, {{1.5, -2.25}}, "Punkty"},
        {"line",
         {{0, "LINE"}, {8, "Drogi"}, {10, "0"}, {20, "1"}, {30, "5"}, {11, "10"}, {21, "-3"},
          {31, "6"}},
         ShapeType::Arc, {{0, 1}, {10, -3}}, "Drogi"},
        {"open lightweight polyline",
         {{0, "LWPOLYLINE"}, {8, "Rowy"}, {90, "3"}, {70, "0"}, {10, "0"}, {20, "0"}, {10, "4"},
          {20, "0.5"}, {10, "4"}, {20, "3"}},
         ShapeType::Arc, {{0, 0}, {4, 0.5}, {4, 3}}, "Rowy"},
        {"closed lightweight polyline repeats its first vertex",
         {{0, "LWPOLYLINE"}, {8, "Granice"}, {90, "3"}, {70, "1"}, {10, "0"}, {20, "0"},
          {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}},
         ShapeType::Arc, {{0, 0}, {4, 0}, {4, 3}, {0, 0}}, "Granice"},
        {"closed flag among other flags (linetype generation 128)",
         {{0, "LWPOLYLINE"}, {8, "Granice"}, {90, "2"}, {70, "129"}, {10, "1"}, {20, "2"},
          {10, "3"}, {20, "4"}},
         ShapeType::Arc, {{1, 2}, {3, 4}, {1, 2}}, "Granice"},
        {"polyline with vertex entities takes the polyline's layer",
         {{0, "POLYLINE"}, {8, "Rzeki"}, {66, "1"}, {70, "0"},
          {0, "VERTEX"}, {8, "Inna"}, {10, "1"}, {20, "1"},
          {0, "VERTEX"}, {8, "Inna"}, {10, "2"}, {20, "3"},
          {0, "VERTEX"}, {8, "Inna"}, {10, "5"}, {20, "-1"},
          {0, "SEQEND"}, {8, "Rzeki"}},
         ShapeType::Arc, {{1, 1}, {2, 3}, {5, -1}}, "Rzeki"},
        {"closed 3-D polyline",
         {{0, "POLYLINE"}, {8, "Skarpy"}, {66, "1"}, {70, "9"},
          {0, "VERTEX"}, {8, "Skarpy"}, {10, "10"}, {20, "20"}, {30, "1"}, {70, "32"},
          {0, "VERTEX"}, {8, "Skarpy"}, {10, "11"}, {20, "20"}, {30, "2"}, {70, "32"},
          {0, "VERTEX"}, {8, "Skarpy"}, {10, "11"}, {20, "21"}, {30, "3"}, {70, "32"},
          {0, "SEQEND"}, {8, "Skarpy"}},
         ShapeType::Arc, {{10, 20}, {11, 20}, {11, 21}, {10, 20}}, "Skarpy"},
        {"closed lightweight polyline already ending at its first vertex is not closed again",
         {{0, "LWPOLYLINE"}, {8, "Granice"}, {90, "4"}, {70, "1"}, {10, "0"}, {20, "0"},
          {10, "4"}, {20, "0"}, {10, "4"}, {20, "3"}, {10, "0"}, {20, "0"}},
         ShapeType::Arc, {{0, 0}, {4, 0}, {4, 3}, {0, 0}}, "Granice"},
        {"closed polyline with vertex entities already ending at its first vertex",
         {{0, "POLYLINE"}, {8, "Granice"}, {66, "1"}, {70, "1"},
          {0, "VERTEX"}, {8, "Granice"}, {10, "5"}, {20, "5"},
          {0, "VERTEX"}, {8, "Granice"}, {10, "6"}, {20, "5"},
          {0, "VERTEX"}, {8, "Granice"}, {10, "6"}, {20, "6"},
          {0, "VERTEX"}, {8, "Granice"}, {10, "5"}, {20, "5"},
          {0, "SEQEND"}, {8, "Granice"}},
         ShapeType::Arc, {{5, 5}, {6, 5}, {6, 6}, {5, 5}}, "Granice"},
        {"spline-fit polyline: its fit vertices (flag 8), not its frame (flag 16)",
         {{0, "POLYLINE"}, {8, "Luki"}, {66, "1"}, {70, "4"}, {75, "6"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "0"}, {20, "0"}, {70, "16"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "10"}, {20, "10"}, {70, "16"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "20"}, {20, "0"}, {70, "16"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "0"}, {20, "0"}, {70, "8"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "5"}, {20, "4"}, {70, "8"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "15"}, {20, "4"}, {70, "8"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "20"}, {20, "0"}, {70, "8"},
          {0, "SEQEND"}, {8, "Luki"}},
         ShapeType::Arc, {{0, 0}, {5, 4}, {15, 4}, {20, 0}}, "Luki"},
        {"closed spline-fit polyline",
         {{0, "POLYLINE"}, {8, "Luki"}, {66, "1"}, {70, "5"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "0"}, {20, "0"}, {70, "16"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "1"}, {20, "1"}, {70, "8"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "9"}, {20, "9"}, {70, "16"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "2"}, {20, "0"}, {70, "8"},
          {0, "VERTEX"}, {8, "Luki"}, {10, "1"}, {20, "-1"}, {70, "8"},
          {0, "SEQEND"}, {8, "Luki"}},
         ShapeType::Arc, {{1, 1}, {2, 0}, {1, -1}, {1, 1}}, "Luki"},
        {"hatch of one polyline path, its bulge ignored, closed by the polygon",
         {{0, "HATCH"}, {8, "Dzialki"}, {100, "AcDbHatch"}, {10, "0"}, {20, "0"}, {30, "0"},
          {210, "0"}, {220, "0"}, {230, "1"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "1"},
          {92, "2"}, {72, "1"}, {73, "1"}, {93, "3"}, {10, "0"}, {20, "0"}, {42, "0"},
          {10, "10"}, {20, "0"}, {42, "1"}, {10, "10"}, {20, "10"}, {42, "0"}, {97, "0"},
          {75, "0"}, {76, "1"}, {98, "1"}, {10, "5"}, {20, "2"}},
         ShapeType::Polygon, {{0, 0}, {10, 0}, {10, 10}, {0, 0}}, "Dzialki"},
        {"text at its insertion point, not its alignment point",
         {{0, "TEXT"}, {8, "Opisy"}, {10, "3"}, {20, "4"}, {30, "0"}, {40, "2.5"},
          {1, "Nazwa ulicy"}, {72, "1"}, {11, "30"}, {21, "40"}, {31, "0"}},
         ShapeType::Point, {{3, 4}}, "Opisy"},
        {"multi-line text",
         {{0, "MTEXT"}, {8, "Opisy"}, {10, "5.5"}, {20, "6.25"}, {30, "0"}, {40, "1"},
          {1, "Dwa\\Pwiersze"}},
         ShapeType::Point, {{5.5, 6.25}}, "Opisy"},
    };
    // clang-format on
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = OpenDrawing(Drawing(Text(c.groups)));
        // A fatal failure here ends the whole test, so the cases after the failing one do not run.
        // It has to be fatal, because the lines below use the shape without a further check of the
        // count.
        ASSERT_EQ(layer->GetLastUid(), 1);
        GisShape* shape = layer->GetShape(1);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->GetShapeType(), c.kind);
        // PartPoints reads part 0 only, so without this check a shape with extra parts would pass.
        ASSERT_EQ(shape->GetNumParts(), 1);
        ExpectPoints(PartPoints(*shape), c.points);
        EXPECT_EQ(LayerOf(*shape), c.layer);
    }
}

// ---- circles and arcs ---------------------------------------------------------------------

// Checks a 91-vertex part against the circle (cx, cy, r) from `startDeg` over `sweepDeg`.
void ExpectArcVertices(const std::vector<Point2D>& points, double cx, double cy, double r,
                       double startDeg, double sweepDeg) {
    // Curves have a fixed 90 steps whatever their sweep, hence 91 vertices with both ends counted.
    // The check also guards the indexing in the loop below.
    ASSERT_EQ(points.size(), 91u);
    for (int k = 0; k <= 90; ++k) {
        // Spreads the sweep evenly over the steps: a quarter arc from 0 degrees advances by 1
        // degree, a full circle by 4. Multiplying before dividing makes the last vertex land on
        // exactly startDeg + sweepDeg degrees before the conversion to radians.
        const double t = (startDeg + sweepDeg * k / 90) * std::numbers::pi / 180;
        EXPECT_NEAR(points[k].X, cx + r * std::cos(t), 1e-9) << "vertex " << k;
        EXPECT_NEAR(points[k].Y, cy + r * std::sin(t), 1e-9) << "vertex " << k;
    }
}

TEST_F(DxfLayerTest, CircleIsAClosedPartOf91VerticesFromAngleZero) {
    auto layer = OpenDrawing(
        Drawing(Text({{0, "CIRCLE"}, {8, "Studnie"}, {10, "5"}, {20, "5"}, {30, "0"}, {40, "2"}})));
    ASSERT_EQ(layer->GetLastUid(), 1);
    const GisShape& circle = *layer->GetShape(1);
    EXPECT_EQ(circle.GetShapeType(), ShapeType::Arc);
    EXPECT_EQ(circle.GetNumParts(), 1);
    EXPECT_EQ(LayerOf(circle), "Studnie");
    const std::vector<Point2D> points = PartPoints(circle);
    ExpectArcVertices(points, 5, 5, 2, 0, 360);
    // Not a needless repeat: the fatal check inside ExpectArcVertices leaves only that helper, and
    // the lines below would then index a vector that is too short.
    ASSERT_EQ(points.size(), 91u);
    // The ends meet exactly, at angle 0.
    EXPECT_EQ(points.front().X, 7);
    EXPECT_EQ(points.front().Y, 5);
    EXPECT_EQ(points.back().X, points.front().X);
    EXPECT_EQ(points.back().Y, points.front().Y);
    // Half a turn is 45 steps: vertex 45 lies opposite the start.
    EXPECT_NEAR(points[45].X, 3, 1e-12);
    EXPECT_NEAR(points[45].Y, 5, 1e-12);
    // Steps of 4 degrees miss the top and the bottom (90 and 270 degrees); 88 is the nearest.
    const double halfHeight = 2 * std::sin(88 * std::numbers::pi / 180);
    // The extent follows the vertices, not the true circle. Vertices 22 and 23 lie at 88 and 92
    // degrees and are equally high, at about 6.9988, where the circle itself would reach 7. XMax
    // is exact because vertex 0 lies there.
    const ExtentRect e = layer->Extent();
    EXPECT_NEAR(e.XMin, 3, 1e-12);
    EXPECT_EQ(e.XMax, 7);
    EXPECT_NEAR(e.YMin, 5 - halfHeight, 1e-12);
    EXPECT_NEAR(e.YMax, 5 + halfHeight, 1e-12);
}

TEST_F(DxfLayerTest, ArcRunsCounterClockwiseFromStartToEndAngle) {
    // The first two angles are the text put into groups 50 and 51; the numbers after them are what
    // the reader has to make of it.
    struct ArcCase {
        const char* name;
        const char* start;
        const char* end;
        double startDeg, sweepDeg;
    };
    // The second case is the one that needs care: from 350 to 10 the end is raised to 370, which
    // leaves a sweep of 20 degrees. Vertex 45 is then at 360 degrees, the point (110, -50).
    // Without the added turn the arc would run backwards over 340 degrees.
    const ArcCase cases[] = {
        {"quarter", "0", "90", 0, 90},
        {"across angle zero: the end angle below the start gets a full turn", "350", "10", 350, 20},
        {"more than half a turn", "30", "300", 30, 270},
    };
    for (const ArcCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = OpenDrawing(Drawing(Text({{0, "ARC"},
                                               {8, "Luki"},
                                               {10, "100"},
                                               {20, "-50"},
                                               {30, "0"},
                                               {40, "10"},
                                               {50, c.start},
                                               {51, c.end}})));
        ASSERT_EQ(layer->GetLastUid(), 1);
        const GisShape& arc = *layer->GetShape(1);
        EXPECT_EQ(arc.GetShapeType(), ShapeType::Arc);
        EXPECT_EQ(arc.GetNumParts(), 1);
        ExpectArcVertices(PartPoints(arc), 100, -50, 10, c.startDeg, c.sweepDeg);
        EXPECT_EQ(LayerOf(arc), "Luki");
    }
    // The quarter arc's ends, independently of the formula above.
    auto layer = OpenDrawing(Drawing(
        Text({{0, "ARC"}, {8, "L"}, {10, "0"}, {20, "0"}, {40, "10"}, {50, "0"}, {51, "90"}})));
    // The layer has to outlive the call, since the shape is reached through a plain pointer that
    // the test does not own. The points are copied out here.
    const std::vector<Point2D> points = PartPoints(*layer->GetShape(1));
    ASSERT_EQ(points.size(), 91u);
    EXPECT_NEAR(points.front().X, 10, 1e-12);
    EXPECT_NEAR(points.front().Y, 0, 1e-12);
    EXPECT_NEAR(points.back().X, 0, 1e-12);
    EXPECT_NEAR(points.back().Y, 10, 1e-12);
}

// Circles, arcs, lightweight polylines and texts are drawn in their own plane; extrusion 0,0,-1
// (a mirrored object) flips X.
TEST_F(DxfLayerTest, MirroredObjectsLandWhereTheyAreDrawn) {
    // Appended to the end of each entity, so the direction becomes known only after the
    // coordinates it applies to have been read. The flip therefore cannot be done while the
    // coordinates come in.
    const Groups mirror = {{210, "0"}, {220, "0"}, {230, "-1"}};
    Groups arc = {{0, "ARC"}, {8, "A"}, {10, "5"}, {20, "0"}, {40, "1"}, {50, "0"}, {51, "90"}};
    Groups lw = {{0, "LWPOLYLINE"}, {8, "B"},  {90, "2"}, {70, "0"},
                 {10, "1"},         {20, "2"}, {10, "3"}, {20, "4"}};
    Groups text = {{0, "TEXT"}, {8, "C"}, {10, "7"}, {20, "8"}, {40, "1"}, {1, "t"}};
    arc.insert(arc.end(), mirror.begin(), mirror.end());
    lw.insert(lw.end(), mirror.begin(), mirror.end());
    text.insert(text.end(), mirror.begin(), mirror.end());
    auto layer = OpenDrawing(Drawing(Text(arc) + Text(lw) + Text(text)));
    ASSERT_EQ(layer->GetLastUid(), 3);

    const std::vector<Point2D> a = PartPoints(*layer->GetShape(1));
    ASSERT_EQ(a.size(), 91u);
    // The arc is computed in its own plane first and flipped afterwards: (6, 0) becomes (-6, 0)
    // and (5, 1) becomes (-5, 1). Flipping only the centre would give -4 for this first vertex.
    EXPECT_NEAR(a.front().X, -6, 1e-12);
    EXPECT_NEAR(a.front().Y, 0, 1e-12);
    EXPECT_NEAR(a.back().X, -5, 1e-12);
    EXPECT_NEAR(a.back().Y, 1, 1e-12);
    // Only X changes sign and the order of the vertices stays as in the file.
    ExpectPoints(PartPoints(*layer->GetShape(2)), {{-1, 2}, {-3, 4}});
    ExpectPoints(PartPoints(*layer->GetShape(3)), {{-7, 8}});
}

// ---- the layer as a whole -----------------------------------------------------------------

TEST_F(DxfLayerTest, UidsFollowFileOrderAndSkippedEntitiesUseNone) {
    // clang-format off
    const std::string blocks = Text({
        {0, "BLOCK"}, {8, "0"}, {2, "Znak"}, {70, "0"}, {10, "0"}, {20, "0"},
        {0, "LINE"}, {8, "WBloku"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
        {0, "ENDBLK"}, {8, "0"},
    });
    // Eight entities, of which four give a shape. The ellipse, the insert, the lightweight
    // polyline without vertices and the polyline flagged 64 with its VERTEX entities are passed
    // over, and they leave no gap in the numbering: the LINE gets uid 2 although it is the third
    // entity.
    const std::string entities = Text({
        {0, "POINT"}, {8, "Punkty"}, {10, "1"}, {20, "-2"},
        {0, "ELLIPSE"}, {8, "Elipsy"}, {10, "0"}, {20, "0"}, {11, "2"}, {21, "0"}, {40, "0.5"},
        {41, "0"}, {42, "6.283185307179586"},
        {0, "LINE"}, {8, "Drogi"}, {10, "-4"}, {20, "0"}, {11, "0"}, {21, "9"},
        {0, "INSERT"}, {8, "Znaki"}, {2, "Znak"}, {10, "50"}, {20, "50"},
        {0, "LWPOLYLINE"}, {8, "Puste"}, {90, "0"}, {70, "0"},
        {0, "CIRCLE"}, {8, "Studnie"}, {10, "0"}, {20, "0"}, {40, "1"},
        {0, "POLYLINE"}, {8, "Siatka"}, {66, "1"}, {70, "64"}, {71, "3"}, {72, "1"},
        {0, "VERTEX"}, {8, "Siatka"}, {10, "0"}, {20, "0"}, {70, "192"},
        {0, "VERTEX"}, {8, "Siatka"}, {10, "1"}, {20, "0"}, {70, "192"},
        {0, "VERTEX"}, {8, "Siatka"}, {10, "0"}, {20, "1"}, {70, "192"},
        {0, "VERTEX"}, {8, "Siatka"}, {10, "0"}, {20, "0"}, {70, "128"}, {71, "1"}, {72, "2"},
        {73, "3"},
        {0, "SEQEND"}, {8, "Siatka"},
        {0, "TEXT"}, {8, "Opisy_dlugie"}, {10, "3"}, {20, "3"}, {40, "1"}, {1, "x"},
    });
    // clang-format on
    auto layer = OpenDrawing(Drawing(entities, "AC1015", blocks));

    struct Expected {
        ShapeType kind;
        const char* layer;
    };
    // Indexed by uid - 1, so the rows must stay in the order of the entities that give a shape.
    const Expected expected[] = {{ShapeType::Point, "Punkty"},
                                 {ShapeType::Arc, "Drogi"},
                                 {ShapeType::Arc, "Studnie"},
                                 {ShapeType::Point, "Opisy_dlugie"}};
    ASSERT_EQ(layer->GetLastUid(), 4);
    for (int uid = 1; uid <= 4; ++uid) {
        SCOPED_TRACE(uid);
        const GisShape* shape = layer->GetShape(uid);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->Uid(), uid);
        EXPECT_EQ(shape->GetShapeType(), expected[uid - 1].kind);
        EXPECT_EQ(LayerOf(*shape), expected[uid - 1].layer);
    }
    // Uids outside 1 to GetLastUid give a null pointer, on both sides of the range, and raise
    // nothing.
    EXPECT_EQ(layer->GetShape(0), nullptr);
    EXPECT_EQ(layer->GetShape(5), nullptr);
    ExpectPoints(PartPoints(*layer->GetShape(2)), {{-4, 0}, {0, 9}});

    // Enumeration yields the same shapes in uid order.
    std::vector<int> seen;
    for (GisShape* s = layer->FindFirst(); s != nullptr; s = layer->FindNext())
        seen.push_back(s->Uid());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));

    // One string field, as wide as the longest name; the layer opens unmodified with the
    // extent of its shapes (the block's line and the insert at 50,50 take no part).
    ASSERT_EQ(layer->FieldCount(), 1);
    EXPECT_EQ(layer->FieldInfo(0)->Name, "LAYER");
    EXPECT_EQ(layer->FieldInfo(0)->FieldType, gisFieldTypeString);
    // Twelve is the length of "Opisy_dlugie", the longest name among the shapes. It belongs to the
    // last entity, so the width can be known only once all entities have been read.
    EXPECT_EQ(layer->FieldInfo(0)->Width, 12);
    EXPECT_FALSE(layer->Modified());
    const ExtentRect e = layer->Extent();
    // Each side comes from a different place: -4 and 9 from the line, 3 from the text and -2 from
    // the point. The unit circle around the origin lies within them.
    EXPECT_EQ(e.XMin, -4);
    EXPECT_EQ(e.XMax, 3);
    EXPECT_EQ(e.YMin, -2);
    EXPECT_EQ(e.YMax, 9);
}

// The end of the polyline has to be noticed when the POINT begins. Two things could go wrong
// there: the pending polyline could be dropped, or the POINT could be used up as its terminator.
// The count of two shapes excludes both.
TEST_F(DxfLayerTest, PolylineWithoutSeqendEndsAtTheNextEntity) {
    // clang-format off
    auto layer = OpenDrawing(Drawing(Text({
        {0, "POLYLINE"}, {8, "P"}, {66, "1"}, {70, "1"},
        {0, "VERTEX"}, {8, "P"}, {10, "0"}, {20, "0"},
        {0, "VERTEX"}, {8, "P"}, {10, "2"}, {20, "0"},
        {0, "POINT"}, {8, "Q"}, {10, "9"}, {20, "9"},
    })));
    // clang-format on
    ASSERT_EQ(layer->GetLastUid(), 2);
    // The closed flag counts for a polyline ended this way too, so its two vertices become three.
    ExpectPoints(PartPoints(*layer->GetShape(1)), {{0, 0}, {2, 0}, {0, 0}});
    EXPECT_EQ(LayerOf(*layer->GetShape(1)), "P");
    ExpectPoints(PartPoints(*layer->GetShape(2)), {{9, 9}});
}

// Layer names: bytes of the declared code page ($DWGCODEPAGE) before AC1021, UTF-8 from AC1021 on;
// Windows-1250 where a drawing declares no code page this program converts.
TEST_F(DxfLayerTest, LayerNamesAreDecodedToUtf8) {
    // A hexadecimal escape takes in as many hex digits as follow it. These literals work because
    // the next letter, such as k or l, is not one; a name with a letter from a to f after an
    // escape would need a split literal.
    const std::string utf8 = "\xC5\x81\xC4\x85ki";  // "Łąki"
    const std::string cp1250 = "\xA3\xB9ki";        // "Łąki" in Windows-1250
    // E9 and FC are the same letters in Windows-1250, E0 and E8 are not (there: r acute, c caron).
    const std::string cafe1252 = "Caf\xE9 M\xFCller \xE0 Gen\xE8ve";
    const std::string cafeUtf8 =
        "Caf\xC3\xA9 M\xC3\xBCller \xC3\xA0 Gen\xC3\xA8ve";  // "Café Müller à Genève"
    // The version, the declaration and the layer's own setting are the three inputs to the choice
    // of encoding, and each row varies them around the same stored bytes.
    struct NameCase {
        const char* name;
        std::string version;
        std::string declared;  // $DWGCODEPAGE, none when empty
        std::string stored;
        // The value given to SetCodePage; 0 means none, and any other value wins over the
        // drawing's declaration.
        int codePage;
        std::string expected;
    };
    // The AC1018 row shows that the version counts, not the look of the bytes: C5 81 C4 85 is
    // valid UTF-8, yet it is read as four Windows-1250 characters, each of which then takes two or
    // three bytes of its own in UTF-8. In the ISO 8859-2 row the second letter is stored as B1
    // instead of B9, so reading it as Windows-1250 would give a different name.
    const NameCase cases[] = {
        {"Windows-1250 in an AC1015 drawing", "AC1015", "ANSI_1250", cp1250, 0, utf8},
        {"UTF-8 in an AC1021 drawing is kept", "AC1021", "ANSI_1250", utf8, 0, utf8},
        {"UTF-8 in an AC1027 drawing is kept", "AC1027", "ANSI_1252", utf8, 0, utf8},
        {"Windows-1250 in an AC1021 drawing is not UTF-8, so it is decoded", "AC1021", "ANSI_1250",
         cp1250, 0, utf8},
        {"before AC1021 the bytes are code-page text even when they look like UTF-8", "AC1018",
         "ANSI_1250", utf8, 0, "\xC4\xB9\xC2\x81\xC3\x84\xE2\x80\xA6ki"},
        {"the layer's own code page decides (in 852, A3 is u acute and B9 a box corner)", "AC1015",
         "ANSI_1250", cp1250, CodePageCp852, "\xC3\xBA\xE2\x95\xA3ki"},
        {"an R12 drawing declaring ANSI_1252", "AC1009", "ANSI_1252", cafe1252, 0, cafeUtf8},
        {"the declaration with blanks and in lower case", "AC1015", "  ansi_1252 ", cafe1252, 0,
         cafeUtf8},
        {"non-UTF-8 bytes of an AC1021 drawing in its declared code page", "AC1021", "ANSI_1252",
         cafe1252, 0, cafeUtf8},
        {"a DOS code page (in 852, E9 is U acute and FC R caron)", "AC1015", "DOS852", "\xE9\xFC",
         0, "\xC3\x9A\xC5\x98"},
        {"ISO 8859-2 as the format writes it", "AC1015", "ISO8859-2", "\xA3\xB1ki", 0, utf8},
        {"the layer's own code page overrides the declaration", "AC1015", "ANSI_1252", cp1250,
         CodePageWindows1250, utf8},
        {"no declaration: Windows-1250", "AC1015", "", cp1250, 0, utf8},
        {"a code page this program does not convert: Windows-1250", "AC1015", "ANSI_932", cp1250, 0,
         utf8},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored bytes go into the drawing without conversion, so the file holds just what the
        // row says, even where it is not valid UTF-8.
        auto layer = OpenDrawing(Drawing(Text({{0, "POINT"}, {8, c.stored}, {10, "1"}, {20, "1"}}),
                                         c.version, {}, c.declared),
                                 c.codePage);
        ASSERT_EQ(layer->GetLastUid(), 1);
        EXPECT_EQ(LayerOf(*layer->GetShape(1)), c.expected);
    }
}

TEST_F(DxfLayerTest, CrLfLinesAndFileNameCaseDoNotMatter) {
    const std::string text =
        Drawing(Text({{0, "LINE"}, {8, "Drogi"}, {10, "1"}, {20, "2"}, {11, "3"}, {21, "4"}}));
    std::string crlf;
    // Doubles the line ends only; the groups stay the same. A carriage return left at the end of a
    // value would show up in the layer name compared below.
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Write("DROGI.DXF", crlf);
    // The file was written under an upper-case name. On a file system that tells case apart,
    // opening it this way works only because the layer looks the name up without regard to case.
    auto layer = Open(dir_ / "drogi.dxf");
    ASSERT_EQ(layer->GetLastUid(), 1);
    ExpectPoints(PartPoints(*layer->GetShape(1)), {{1, 2}, {3, 4}});
    EXPECT_EQ(LayerOf(*layer->GetShape(1)), "Drogi");
}

// Covers three kinds of failure: content that is not a usable drawing, a file that does not exist,
// and a path that names something other than a regular file. The first is reported as corrupted,
// the other two as mapping errors that carry a system error number.
TEST_F(DxfLayerTest, UnreadableFilesRaiseGisException) {
    struct BadCase {
        const char* name;
        std::string bytes;
        GisError code;
    };
    // The count rows announce far more items than the bytes of the file could hold, and must be
    // refused for that reason, before memory is set aside for them. One row puts 3000 points, some
    // 90 kB, in front so that the count is met well into the file. In the last row centre and
    // radius are both valid, but the first vertex would be 1e308 + 1e308, beyond the range of a
    // double, so results have to be checked as well as input.
    const BadCase cases[] = {
        {"not DXF at all", "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n",
         GisError::FileCorrupted},
        {"empty file", "", GisError::FileCorrupted},
        {"binary DXF", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "\x00\x02HEADER",
         GisError::FileCorrupted},
        {"first group is not a section", Text({{0, "LINE"}, {8, "0"}}), GisError::FileCorrupted},
        {"a vertex count the file cannot hold",
         Drawing(Text({{0, "LWPOLYLINE"}, {8, "0"}, {90, "2000000000"}, {10, "0"}, {20, "0"}})),
         GisError::FileCorrupted},
        {"a knot count the file cannot hold",
         Drawing(Text({{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "3"}, {72, "400000000"}})),
         GisError::FileCorrupted},
        {"a control point count the file cannot hold, written with a sign",
         Drawing(Text({{0, "SPLINE"}, {8, "0"}, {70, "8"}, {71, "3"}, {73, "+400000000"}})),
         GisError::FileCorrupted},
        {"a leader vertex count the file cannot hold",
         Drawing(Text({{0, "LEADER"}, {8, "0"}, {76, "400000000"}, {10, "0"}, {20, "0"}})),
         GisError::FileCorrupted},
        {"a vertex count the file cannot hold, after the first block of the file",
         Drawing(ManyPoints(3000) +
                 Text({{0, "LWPOLYLINE"}, {8, "0"}, {90, "2000000000"}, {10, "0"}, {20, "0"}})),
         GisError::FileCorrupted},
        {"a negative vertex count",
         Drawing(Text({{0, "LWPOLYLINE"}, {8, "0"}, {90, "-5"}, {10, "0"}, {20, "0"}})),
         GisError::FileCorrupted},
        {"coordinates beyond any number",
         Drawing(Text({{0, "ARC"},
                       {8, "0"},
                       {10, "1e308"},
                       {20, "0"},
                       {40, "1e308"},
                       {50, "0"},
                       {51, "90"}})),
         GisError::FileCorrupted},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = Write("bad.dxf", c.bytes);
        // Written out instead of EXPECT_THROW because the code and the message of the exception
        // are checked too. ADD_FAILURE reports an open that went through and lets the other cases
        // run.
        try {
            Open(path);
            ADD_FAILURE() << "opened";
        } catch (const GisException& e) {
            EXPECT_EQ(e.Code(), c.code);
            // The message has to name the path as the caller gave it, which is what a user sees.
            EXPECT_EQ(std::string(e.what()), FormatGisError(c.code, path.string()));
        }
    }

    const fs::path missing = dir_ / "brak.dxf";
    try {
        Open(missing);
        ADD_FAILURE() << "opened a missing file";
    } catch (const GisException& e) {
        // The text is spelled out here in full, so changing the wording or the number of this
        // message breaks the test. ENOENT is taken from the system header because its value
        // belongs to the platform.
        EXPECT_EQ(std::string(e.what()), "0030 Error during mapping file \"" + missing.string() +
                                             "\" (code " + std::to_string(ENOENT) + ")");
    }
    // What is not a regular file is refused with the reason, never waited on (a pipe without a
    // writer would block an ordinary open for ever; the alarm ends a child that waits).
    ASSERT_EQ(::mkfifo((dir_ / "rura.dxf").c_str(), 0600), 0);
    fs::create_directory(dir_ / "katalog.dxf");
    // The attempt runs in a child process, since an open that blocks could not be ended from
    // within the test. If the alarm goes off, its signal kills the child and the parent sees that
    // it did not exit normally.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        int failures = 0;
        // A pipe must be refused with ESPIPE and a directory with EISDIR, so that the message
        // tells the user what is wrong with the path.
        for (const auto& [name, number] :
             {std::pair{"rura.dxf", ESPIPE}, {"katalog.dxf", EISDIR}}) {
            try {
                Open(dir_ / name);
                // Counted instead of reported: a failed expectation in the child would not reach
                // the parent, which sees only the exit status. An open that succeeds counts as one
                // failure, and so does an exception with another code or number. The child then
                // leaves with _exit, which runs neither the destructors nor the exit handlers it
                // shares with the parent.
                ++failures;
            } catch (const GisException& e) {
                failures += e.Code() == GisError::FileMapping && e.Number() == number ? 0 : 1;
            }
        }
        ::_exit(failures);
    }
    int status = 0;
    // Waiting also collects the child, so no zombie process stays behind. The status may be read
    // only after this succeeds.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    // A failed open leaves the layer closed and empty.
    GisLayerDXF layer;
    layer.SetPath(missing.string());
    // Uses a layer of its own, because the fixture's Open destroys the layer when it throws and
    // would leave nothing to look at.
    EXPECT_THROW(layer.Open(), GisException);
    EXPECT_FALSE(layer.IsOpen());
    EXPECT_EQ(layer.FieldCount(), 0);
    EXPECT_EQ(layer.GetLastUid(), 0);
}

// Lines of any length are read; the lines after a long one keep their pairing of code and value.
TEST_F(DxfLayerTest, LongLinesAreTakenAsTheyCome) {
    struct LongCase {
        const char* name;
        // The layer does not keep this text, so the test sees its effect only through the groups
        // that come after it.
        std::string text;  // the value of the TEXT's group 1
        bool crlf;
    };
    // The lengths differ in kind: one is a round power of two with two-byte line ends, and one is
    // long enough to span several blocks of the file. The row of B9 bytes checks the same with
    // bytes outside ASCII.
    const LongCase cases[] = {
        {"a 2,000-byte text", std::string(2000, 'A'), false},
        {"a 1,024-byte text with CR LF", std::string(1024, 'B'), true},
        {"a 100,000-byte text across blocks of the file", std::string(100000, 'C'), false},
        {"a long text of Windows-1250 letters", std::string(3000, '\xB9'), false},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The LINE after the text is the real check. If a long value were cut and its rest taken
        // for the next line, codes and values would change places from there on and the LINE would
        // be lost or wrong.
        std::string text = Drawing(Text({{0, "TEXT"},
                                         {8, "Opisy"},
                                         {10, "3"},
                                         {20, "4"},
                                         {40, "1"},
                                         {1, c.text},
                                         {0, "LINE"},
                                         {8, "Drogi"},
                                         {10, "1"},
                                         {20, "2"},
                                         {11, "5"},
                                         {21, "6"}}));
        if (c.crlf) {
            std::string crlf;
            for (const char ch : text)
                crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            text = crlf;
        }
        auto layer = OpenDrawing(text);
        ASSERT_EQ(layer->GetLastUid(), 2);
        ExpectPoints(PartPoints(*layer->GetShape(1)), {{3, 4}});
        EXPECT_EQ(LayerOf(*layer->GetShape(1)), "Opisy");
        ExpectPoints(PartPoints(*layer->GetShape(2)), {{1, 2}, {5, 6}});
        EXPECT_EQ(LayerOf(*layer->GetShape(2)), "Drogi");
    }

    // A layer name longer than dxflib's line buffer keeps its first 1,023 bytes.
    auto layer = OpenDrawing(
        Drawing(Text({{0, "POINT"}, {8, std::string(1500, 'N')}, {10, "1"}, {20, "1"}})));
    // The name is cut, but the entity survives and its coordinates are still read, so the rest of
    // the long line has to be skipped, not parsed.
    ASSERT_EQ(layer->GetLastUid(), 1);
    EXPECT_EQ(LayerOf(*layer->GetShape(1)), std::string(1023, 'N'));
}

// A drawing many times the size of the blocks the file is read in: every entity, in order; and
// whatever follows its end group is checked like the rest.
TEST_F(DxfLayerTest, LargeDrawingIsReadWhole) {
    constexpr int kCount = 20000;  // some 600 kB
    auto layer = OpenDrawing(Drawing(ManyPoints(kCount)));
    ASSERT_EQ(layer->GetLastUid(), kCount);
    // Samples uids from the start, the middle and the end of the drawing, with two neighbours
    // among them. Point i has uid i + 1, which gives the expected (uid - 1, 1 - uid).
    for (const int uid : {1, 2184, 2185, kCount / 2, kCount}) {
        SCOPED_TRACE(uid);
        ExpectPoints(PartPoints(*layer->GetShape(uid)), {{uid - 1.0, 1.0 - uid}});
    }

    std::string comments;
    // Group 999 is a DXF comment. Ten thousand of them after EOF make a tail of well over 100 kB
    // that must neither add shapes nor count as an error.
    for (int i = 0; i < 10000; ++i)
        comments += Text({{999, "komentarz " + std::to_string(i)}});
    const std::string drawing = Drawing(ManyPoints(3));
    // The layer is a temporary that lives to the end of this statement, long enough for its count
    // to be compared.
    EXPECT_EQ(OpenDrawing(drawing + comments)->GetLastUid(), 3);
    const std::string hostile =
        Text({{0, "LWPOLYLINE"}, {8, "0"}, {90, "2000000000"}, {10, "0"}, {20, "0"}});
    // The three points are complete and stand before EOF, yet the open must fail: an impossible
    // count is refused wherever it stands in the file.
    EXPECT_THROW(OpenDrawing(drawing + comments + hostile), GisException);
}

// ---- hatches ------------------------------------------------------------------------------

// A HATCH with the given boundary path groups (after group 91), a seed point and the pattern
// groups after them.
Groups Hatch(const char* layer, int paths, const Groups& pathGroups, const Groups& extra = {}) {
    // The first 10, 20 and 30 belong to the hatch as a whole and stand before any boundary path,
    // so the reader must not take them for a vertex.
    Groups g = {{0, "HATCH"}, {8, layer}, {100, "AcDbHatch"}, {10, "0"},    {20, "0"}, {30, "0"},
                {210, "0"},   {220, "0"}, {230, "1"},         {2, "SOLID"}, {70, "1"}, {71, "0"}};
    // The extra groups go in before the path count. They come after the default extrusion 0,0,1,
    // so a second 210, 220 and 230 passed here replaces it, which is how the mirrored hatch is
    // made.
    g.insert(g.end(), extra.begin(), extra.end());
    // The count is the caller's word and is not checked against the path groups, so both must be
    // changed together.
    g.push_back({91, std::to_string(paths)});
    g.insert(g.end(), pathGroups.begin(), pathGroups.end());
    // The seed point uses codes 10 and 20 just as vertices do. It lies at (55, 66), far from the
    // rings whose extent is checked, so that taking it for a vertex would show.
    const Groups tail = {{75, "1"}, {76, "1"}, {98, "1"}, {10, "55"}, {20, "66"}};
    g.insert(g.end(), tail.begin(), tail.end());
    return g;
}

// A polyline boundary path of the given vertices, unclosed in the file.
Groups PolylinePath(const std::vector<Point2D>& vertices, int flags = 2) {
    // The 0 in group 72 says that no bulges follow, so each vertex is just a 10 and a 20. Group 73
    // marks the path as closed although the first vertex is not repeated; the expected rings have
    // it added.
    Groups g = {
        {92, std::to_string(flags)}, {72, "0"}, {73, "1"}, {93, std::to_string(vertices.size())}};
    for (const Point2D& p : vertices) {
        std::ostringstream x, y;
        x << p.X;
        y << p.Y;
        g.push_back({10, x.str()});
        g.push_back({20, y.str()});
    }
    // Ends the path with a count of zero source objects. The groups of a following path, or those
    // of the hatch itself, come straight after it.
    g.push_back({97, "0"});
    return g;
}

TEST_F(DxfLayerTest, HatchPathsBecomeTheRingsOfAPolygon) {
    // An outer ring and a hole; the outer one is an external path (flags 1 + 2 + 16).
    Groups paths = PolylinePath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 19);
    // This path already repeats its first vertex, unlike the outer one. Both must come out with
    // five vertices, so closing must not add a sixth here. The ring also keeps its direction and
    // its place as part 1.
    const Groups hole = PolylinePath({{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}});
    paths.insert(paths.end(), hole.begin(), hole.end());
    auto layer = OpenDrawing(Drawing(Text(Hatch("Dzialki", 2, paths))));
    ASSERT_EQ(layer->GetLastUid(), 1);
    const GisShape& polygon = *layer->GetShape(1);
    EXPECT_EQ(polygon.GetShapeType(), ShapeType::Polygon);
    EXPECT_EQ(LayerOf(polygon), "Dzialki");
    ASSERT_EQ(polygon.GetNumParts(), 2);
    ExpectPoints(PartPoints(polygon, 0), {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    ExpectPoints(PartPoints(polygon, 1), {{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}});
    // The seed point (55, 66) is no vertex.
    const ExtentRect e = layer->Extent();
    EXPECT_EQ(e.XMax, 10);
    EXPECT_EQ(e.YMax, 10);
}

TEST_F(DxfLayerTest, HatchEdgePathsFollowTheirLinesAndArcs) {
    // A 10 x 10 square whose right side bulges out as a half circle around (10, 5).
    const Groups ccwArc = {{92, "1"},  {93, "4"},   {72, "1"},  {10, "0"},  {20, "0"},
                           {11, "10"}, {21, "0"},   {72, "2"},  {10, "10"}, {20, "5"},
                           {40, "5"},  {50, "270"}, {51, "90"}, {73, "1"},  {72, "1"},
                           {10, "10"}, {20, "10"},  {11, "0"},  {21, "10"}, {72, "1"},
                           {10, "0"},  {20, "10"},  {11, "0"},  {21, "0"},  {97, "0"}};
    // Clockwise edges store their angles mirrored: 90 to 270 clockwise runs from -90 (the
    // bottom) over the left to -270 (the top), the side of the circle inside the square.
    const Groups cwArc = {{92, "1"}, {93, "2"},  {72, "1"},   {10, "0"}, {20, "10"},
                          {11, "0"}, {21, "0"},  {72, "2"},   {10, "0"}, {20, "5"},
                          {40, "5"}, {50, "90"}, {51, "270"}, {73, "0"}, {97, "0"}};
    // Half an ellipse above the line from (-10, 0) to (10, 0): major axis 10 along X, ratio 0.5.
    const Groups ellipse = {{92, "1"},  {93, "2"}, {72, "3"},   {10, "0"}, {20, "0"},
                            {11, "10"}, {21, "0"}, {40, "0.5"}, {50, "0"}, {51, "180"},
                            {73, "1"},  {72, "1"}, {10, "-10"}, {20, "0"}, {11, "10"},
                            {21, "0"},  {97, "0"}};
    // A cubic spline with 8 knots and 4 control points. Group 40 serves here for the knots, while
    // in an arc edge it is the radius, so its meaning depends on the edge type in group 72.
    const Groups spline = {{92, "1"}, {93, "1"}, {72, "4"}, {94, "3"}, {73, "0"},
                           {74, "0"}, {95, "8"}, {96, "4"}, {40, "0"}, {40, "0"},
                           {40, "0"}, {40, "0"}, {40, "1"}, {40, "1"}, {40, "1"},
                           {40, "1"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "2"},
                           {10, "3"}, {20, "2"}, {10, "4"}, {20, "0"}, {97, "0"}};
    // One hatch for each kind of curved edge, told apart by uid in the order A, B, C, D.
    auto layer = OpenDrawing(Drawing(Text(Hatch("A", 1, ccwArc)) + Text(Hatch("B", 1, cwArc)) +
                                     Text(Hatch("C", 1, ellipse)) + Text(Hatch("D", 1, spline))));
    ASSERT_EQ(layer->GetLastUid(), 4);
    for (int uid = 1; uid <= 4; ++uid) {
        EXPECT_EQ(layer->GetShape(uid)->GetShapeType(), ShapeType::Polygon) << uid;
        EXPECT_EQ(layer->GetShape(uid)->GetNumParts(), 1) << uid;
    }

    // Line, arc of 91 vertices (its first one the line's end), two lines; closed as it is.
    const std::vector<Point2D> a = PartPoints(*layer->GetShape(1));
    // Neighbouring edges share a vertex, and it is kept once. The first line gives (0, 0) and then
    // (10, 0), which is also where the arc begins; the arc fills indexes 1 to 91, and the last two
    // lines add one vertex each, at 92 and 93.
    ASSERT_EQ(a.size(), 1u + 91 + 2);
    EXPECT_EQ(a[0], (Point2D{0, 0}));
    EXPECT_EQ(a[1], (Point2D{10, 0}));
    EXPECT_NEAR(a[1 + 45].X, 15, 1e-12);  // half way: the rightmost point
    EXPECT_NEAR(a[1 + 45].Y, 5, 1e-12);
    EXPECT_NEAR(a[91].X, 10, 1e-12);
    EXPECT_NEAR(a[91].Y, 10, 1e-12);
    EXPECT_EQ(a[92], (Point2D{0, 10}));
    EXPECT_EQ(a[93], (Point2D{0, 0}));

    const std::vector<Point2D> b = PartPoints(*layer->GetShape(2));
    // The line gives two vertices and the arc 90 more, its first being the line's end. The arc
    // comes back to the line's start at (0, 10), so no closing vertex is added although the ends
    // agree only to rounding.
    ASSERT_EQ(b.size(), 2u + 90);
    EXPECT_EQ(b[0], (Point2D{0, 10}));
    EXPECT_EQ(b[1], (Point2D{0, 0}));
    // This vertex settles the direction. Halfway from -90 to -270 degrees is -180, the leftmost
    // point (-5, 5); run the other way, the arc would pass through (5, 5).
    EXPECT_NEAR(b[1 + 45].X, -5, 1e-12);
    EXPECT_NEAR(b[1 + 45].Y, 5, 1e-12);
    EXPECT_NEAR(b.back().X, 0, 1e-12);
    EXPECT_NEAR(b.back().Y, 10, 1e-12);

    const std::vector<Point2D> c = PartPoints(*layer->GetShape(3));
    // The arc comes first here and keeps all 91 of its vertices. The line then starts where the
    // arc ended and adds only its own end, which closes the ring.
    ASSERT_EQ(c.size(), 91u + 1);
    EXPECT_EQ(c[0], (Point2D{10, 0}));
    // A quarter turn along the ellipse: the half axis across is 10 times the ratio 0.5, so the
    // highest point is at 5.
    EXPECT_NEAR(c[45].X, 0, 1e-12);
    EXPECT_NEAR(c[45].Y, 5, 1e-12);
    EXPECT_NEAR(c[90].X, -10, 1e-12);
    EXPECT_NEAR(c[90].Y, 0, 1e-12);
    EXPECT_EQ(c[91], (Point2D{10, 0}));

    // A spline without fit points: its control points.
    ExpectPoints(PartPoints(*layer->GetShape(4)), {{0, 0}, {1, 2}, {3, 2}, {4, 0}, {0, 0}});
}

// A line edge of a hatch boundary path.
Groups LineEdge(Point2D from, Point2D to) {
    // Edges name both of their ends, so in a chain each inner corner stands in the file twice and
    // the reader has to merge the two.
    std::ostringstream x1, y1, x2, y2;
    x1 << from.X;
    y1 << from.Y;
    x2 << to.X;
    y2 << to.Y;
    return {{72, "1"}, {10, x1.str()}, {20, y1.str()}, {11, x2.str()}, {21, y2.str()}};
}

// An edge boundary path of the given edges (groups of LineEdge and the like).
Groups EdgePath(const std::vector<Groups>& edges) {
    // The edge count comes from the list, so it cannot disagree with the groups that follow. Flag
    // 1 has no polyline bit, which is what tells the reader to expect edges and not vertices.
    Groups g = {{92, "1"}, {93, std::to_string(edges.size())}};
    for (const Groups& edge : edges)
        g.insert(g.end(), edge.begin(), edge.end());
    g.push_back({97, "0"});
    return g;
}

// A path is cut each time its chain of edges comes back to where the current loop began, and the
// next edge starts a new ring. The first path has 4 + 4 + 1 + 3 edges and gives four rings, the
// second gives one, hence five parts in a single polygon.
TEST_F(DxfLayerTest, EachClosedLoopOfAnEdgePathIsARing) {
    // One edge path holding four loops in turn: a square, a square hole inside it, a full
    // circle of one arc edge and a triangle whose last edge ends a rounding error away from
    // where it began; then a second path with a loop of its own.
    const Groups circle = {{72, "2"}, {10, "30"},  {20, "5"}, {40, "2"},
                           {50, "0"}, {51, "360"}, {73, "1"}};
    Groups paths = EdgePath(
        {LineEdge({0, 0}, {10, 0}), LineEdge({10, 0}, {10, 10}), LineEdge({10, 10}, {0, 10}),
         LineEdge({0, 10}, {0, 0}), LineEdge({2, 2}, {2, 4}), LineEdge({2, 4}, {4, 4}),
         LineEdge({4, 4}, {4, 2}), LineEdge({4, 2}, {2, 2}), circle, LineEdge({40, 0}, {50, 0}),
         LineEdge({50, 0}, {45, 8}), LineEdge({45, 8}, {40.0000000000001, 0})});
    const Groups second = EdgePath(
        {LineEdge({60, 0}, {70, 0}), LineEdge({70, 0}, {70, 5}), LineEdge({70, 5}, {60, 0})});
    paths.insert(paths.end(), second.begin(), second.end());
    // A path whose edges never come back stays one ring as the file holds it; so does a loop
    // of two edges, which encloses nothing.
    const Groups open =
        EdgePath({LineEdge({0, 0}, {5, 0}), LineEdge({5, 0}, {5, 5}), LineEdge({5, 5}, {0, 5})});
    // The chain is back at its start after two edges. Cutting there would give two rings without
    // any area, so the path stays whole, with five vertices.
    const Groups thin = EdgePath({LineEdge({0, 0}, {5, 0}), LineEdge({5, 0}, {0, 0}),
                                  LineEdge({0, 0}, {0, 5}), LineEdge({0, 5}, {0, 0})});
    auto layer =
        OpenDrawing(Drawing(Text(Hatch("Wiele", 2, paths)) + Text(Hatch("Otwarta", 1, open)) +
                            Text(Hatch("Cienka", 1, thin))));
    ASSERT_EQ(layer->GetLastUid(), 3);
    const GisShape& shape = *layer->GetShape(1);
    EXPECT_EQ(shape.GetShapeType(), ShapeType::Polygon);
    // Rings are added in file order, first those of one path and then those of the next, so the
    // indexes below are fixed.
    ASSERT_EQ(shape.GetNumParts(), 5);
    ExpectPoints(PartPoints(shape, 0), {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    ExpectPoints(PartPoints(shape, 1), {{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}});
    const std::vector<Point2D> round = PartPoints(shape, 2);
    ASSERT_EQ(round.size(), 91u);
    EXPECT_EQ(round.front(), (Point2D{32, 5}));
    // The ends are equal exactly, not only within rounding, although they are computed at 0 and
    // 360 degrees.
    EXPECT_EQ(round.back(), round.front());
    EXPECT_NEAR(round[45].X, 28, 1e-12);
    EXPECT_NEAR(round[45].Y, 5, 1e-12);
    ExpectPoints(PartPoints(shape, 3), {{40, 0}, {50, 0}, {45, 8}, {40, 0}});
    ExpectPoints(PartPoints(shape, 4), {{60, 0}, {70, 0}, {70, 5}, {60, 0}});

    ASSERT_EQ(layer->GetShape(2)->GetNumParts(), 1);
    // The chain ends at (0, 5), away from its start, so the first vertex is appended to close the
    // polygon.
    ExpectPoints(PartPoints(*layer->GetShape(2)), {{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}});
    ASSERT_EQ(layer->GetShape(3)->GetNumParts(), 1);
    ExpectPoints(PartPoints(*layer->GetShape(3)), {{0, 0}, {5, 0}, {0, 0}, {0, 5}, {0, 0}});
}

TEST_F(DxfLayerTest, HatchesTakeTheirPlaceAmongTheEntities) {
    // Three vertices only, so the expected rings have four points with the closing one.
    const Groups square = PolylinePath({{0, 0}, {1, 0}, {1, 1}});
    // A hatch inside a block definition. Its coordinates from 50 to 60 are used nowhere else in
    // the drawing, and it must not become a shape or take a uid.
    const std::string blocks =
        Text({{0, "BLOCK"}, {8, "0"}, {2, "Znak"}, {70, "0"}, {10, "0"}, {20, "0"}}) +
        Text(Hatch("WBloku", 1, PolylinePath({{50, 50}, {60, 50}, {60, 60}}))) +
        Text({{0, "ENDBLK"}, {8, "0"}});
    const Groups mirror = {{210, "0"}, {220, "0"}, {230, "-1"}};
    // clang-format off
    const std::string entities =
        Text({{0, "LINE"}, {8, "Drogi"}, {10, "-4"}, {20, "0"}, {11, "0"}, {21, "9"}}) +
        Text(Hatch("Pierwszy", 1, square)) +
        Text(Hatch("Pusty", 0, {})) +
        Text({{0, "POLYLINE"}, {8, "Rzeki"}, {66, "1"}, {70, "0"},
              {0, "VERTEX"}, {8, "Rzeki"}, {10, "1"}, {20, "1"},
              {0, "VERTEX"}, {8, "Rzeki"}, {10, "2"}, {20, "3"}}) +
        // A hatch ends the polyline its SEQEND never ended.
        Text(Hatch("Drugi", 1, square)) +
        Text({{0, "POINT"}, {8, "Punkty"}, {10, "7"}, {20, "8"}});
    // clang-format on
    // The mirrored hatch: drawn in a plane whose X axis runs to the west.
    Groups mirrored = Hatch("Lustro", 1, square, mirror);
    // The mirrored hatch is appended last and so gets the highest uid.
    auto layer = OpenDrawing(Drawing(entities + Text(mirrored), "AC1015", blocks));

    struct Expected {
        ShapeType kind;
        const char* layer;
        std::vector<Point2D> points;
    };
    const Expected expected[] = {
        {ShapeType::Arc, "Drogi", {{-4, 0}, {0, 9}}},
        {ShapeType::Polygon, "Pierwszy", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {ShapeType::Arc, "Rzeki", {{1, 1}, {2, 3}}},
        {ShapeType::Polygon, "Drugi", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
        {ShapeType::Point, "Punkty", {{7, 8}}},
        {ShapeType::Polygon, "Lustro", {{0, 0}, {-1, 0}, {-1, 1}, {0, 0}}},
    };
    // Seven entities stand in the ENTITIES section, but the hatch with no paths gives no shape and
    // uses no uid, so "Rzeki" follows "Pierwszy" as uid 3.
    ASSERT_EQ(layer->GetLastUid(), 6);
    for (int uid = 1; uid <= 6; ++uid) {
        SCOPED_TRACE(uid);
        const GisShape& shape = *layer->GetShape(uid);
        EXPECT_EQ(shape.GetShapeType(), expected[uid - 1].kind);
        EXPECT_EQ(LayerOf(shape), expected[uid - 1].layer);
        // In the mirrored ring the flip may turn 0 into negative zero. The comparison still holds,
        // since the two compare equal.
        ExpectPoints(PartPoints(shape), expected[uid - 1].points);
    }
}

// ---- against an independent reader --------------------------------------------------------

struct OgrFeature {
    std::string layer;
    std::vector<Point2D> points;
};

// The features of `ogrinfo -al` in order: the Layer value and the vertices of the geometry.
std::vector<OgrFeature> ReadWithOgr(const fs::path& path) {
    // Error output is thrown away because only the feature listing is parsed. The path is quoted
    // for the shell, so it may contain blanks but no double quotes.
    const std::string command = "ogrinfo -ro -al -q \"" + path.string() + "\" 2>/dev/null";
    // The deleter closes the pipe on each way out of the function. For a null pipe it is not
    // called.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<OgrFeature> features;
    // An empty list stands for any failure here; the caller notices it by the number of features
    // it expects.
    if (!pipe)
        return features;
    std::string output;
    char buffer[4096];
    size_t n;
    // Reads all output before parsing, so that a line that spans two reads is not cut.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // This line opens a feature, and later lines belong to the last one opened. The checks for
        // an empty list below skip anything printed before the first feature.
        if (line.starts_with("OGRFeature(")) {
            features.emplace_back();
        } else if (!features.empty() && line.starts_with("  Layer (String) = ")) {
            // The prefix "  Layer (String) = " is 19 characters long, so the rest of the line is
            // the name.
            features.back().layer = line.substr(19);
        } else if (!features.empty() &&
                   (line.starts_with("  POINT") || line.starts_with("  LINESTRING"))) {
            // Takes what lies between the first and the last bracket, whatever words stand before
            // it. From "  LINESTRING (0 0,10 0)" this leaves "0 0,10 0", which is then split at
            // the commas.
            const auto open = line.find('(');
            const auto close = line.rfind(')');
            std::istringstream coords(line.substr(open + 1, close - open - 1));
            std::string vertex;
            while (std::getline(coords, vertex, ',')) {
                std::istringstream v(vertex);
                Point2D p;
                // Reads the first two numbers only, so the height of a 3-D vertex is left aside,
                // as in the layer itself.
                v >> p.X >> p.Y;
                features.back().points.push_back(p);
            }
        }
    }
    return features;
}

TEST_F(DxfLayerTest, AgreesWithOgrOnAFullDrawing) {
    // The shell returns a non-zero status when the command is not found, and the test is then
    // reported as skipped, not as failed.
    if (std::system("ogrinfo --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ogrinfo";
    // A drawing with the sections a CAD program writes: header, layer table, entities, objects.
    // clang-format off
std::string text = Text({
    {0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}, {9, "$INSUNITS"},
    {70, "6"}, {0, "ENDSEC"},
    {0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "LAYER"}, {70, "2"},
    {0, "LAYER"}, {2, "Drogi"}, {70, "0"}, {62, "1"}, {6, "CONTINUOUS"},
    {0, "LAYER"}, {2, "Budynki"}, {70, "0"}, {62, "3"}, {6, "CONTINUOUS"},
    {0, "ENDTAB"}, {0, "ENDSEC"},
    {0, "SECTION"}, {2, "ENTITIES"},
    {0, "LINE"}, {5, "1A"}, {8, "Drogi"}, {10, "100.25"}, {20, "200.5"}, {11, "110"},
    {21, "205"},
    {0, "LWPOLYLINE"}, {5, "1B"}, {8, "Budynki"}, {90, "4"}, {70, "1"}, {10, "0"},
    {20, "0"}, {10, "10"}, {20, "0"}, {10, "10"}, {20, "8"}, {10, "0"}, {20, "8"},
    {0, "POINT"}, {5, "1C"}, {8, "Drogi"}, {10, "-3.5"}, {20, "4.75"}, {30, "12"},
    {0, "POLYLINE"}, {5, "1D"}, {8, "Budynki"}, {66, "1"}, {70, "0"},
    {0, "VERTEX"}, {5, "1E"}, {8, "Budynki"}, {10, "1"}, {20, "1"},
    {0, "VERTEX"}, {5, "1F"}, {8, "Budynki"}, {10, "2"}, {20, "1"},
    {0, "VERTEX"}, {5, "20"}, {8, "Budynki"}, {10, "2"}, {20, "2"},
    {0, "SEQEND"}, {5, "21"}, {8, "Budynki"},
    {0, "ARC"}, {5, "22"}, {8, "Drogi"}, {10, "50"}, {20, "50"}, {40, "5"}, {50, "0"},
    {51, "180"},
    {0, "CIRCLE"}, {5, "23"}, {8, "Budynki"}, {10, "-20"}, {20, "-20"}, {40, "3"},
    {0, "ENDSEC"},
    {0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"}, {100, "AcDbDictionary"},
    {0, "ENDSEC"}, {0, "EOF"},
});
    // clang-format on
    const fs::path path = Write("pelny.dxf", text);

    const std::vector<OgrFeature> ogr = ReadWithOgr(path);
    auto layer = Open(path);
    // Compares with a fixed six before comparing the two readers with each other. Otherwise two
    // empty results would agree and the loop would check nothing.
    ASSERT_EQ(static_cast<int>(ogr.size()), 6);
    ASSERT_EQ(layer->GetLastUid(), static_cast<int>(ogr.size()));
    for (int uid = 1; uid <= layer->GetLastUid(); ++uid) {
        SCOPED_TRACE(uid);
        const GisShape& shape = *layer->GetShape(uid);
        const OgrFeature& f = ogr[static_cast<size_t>(uid - 1)];
        EXPECT_EQ(LayerOf(shape), f.layer);
        const std::vector<Point2D> ours = PartPoints(shape);
        ASSERT_FALSE(f.points.empty());
        // Uids 1 to 4 are the line, the closed lightweight polyline, the point and the polyline
        // with vertex entities. Their coordinates are short decimals, such as 100.25, which come
        // through ogrinfo's printed text unchanged.
        if (uid <= 4) {
            // Straight entities: the same vertices, the closing one included.
            ExpectPoints(ours, f.points);
        } else {
            // Curves: the other reader chooses its own vertex count and runs arcs from their
            // end; the two ends agree.
            ASSERT_EQ(ours.size(), 91u);
            // A tolerance is needed because one side was computed here and the other went through
            // printed decimals.
            const auto same = [](const Point2D& a, const Point2D& b) {
                return std::fabs(a.X - b.X) < 1e-9 && std::fabs(a.Y - b.Y) < 1e-9;
            };
            const Point2D& a = ours.front();
            const Point2D& b = ours.back();
            const Point2D& c = f.points.front();
            const Point2D& d = f.points.back();
            // Accepts the ends in either order. The arc runs from (55, 50) to (45, 50) here and
            // may be listed the other way round there; for the circle both ends are the same
            // point, so either order fits.
            EXPECT_TRUE((same(a, c) && same(b, d)) || (same(a, d) && same(b, c)))
                << "ours " << a.X << "," << a.Y << " .. " << b.X << "," << b.Y << "; ogr " << c.X
                << "," << c.Y << " .. " << d.X << "," << d.Y;
        }
    }
}

}  // namespace
}  // namespace gis
