/*
 * Tests a contour engine that overlays polygons and lines under a snapping tolerance. Shapes from
 * the builders become contours through FromPolygon or FromArc, Node splits two contours where they
 * meet, and Label marks the edges of one by how they lie to the other. The relation tests check
 * node counts and labels after those steps, while the overlay tests check ring counts, vertex
 * counts and areas or lengths. Each contour part carries areaSum, twice its signed area and
 * negative for a clockwise ring, so the expected area figures are doubled. Node must run before
 * Label, and the engine that ran it holds the node count.
 */
#include "gis/topology/ContourEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "ShapeBuilders.h"

namespace gis {
namespace {

using test::MakeArc;
using test::MakePolygon;
using test::Ring;
using test::Square;

constexpr double kT = 1e-6;  // working tolerance of these tests: s is about 3.2e-7

// One directed edge with the label stored on its start vertex, so that tests can compare edges
// without walking the vertex chain themselves.
struct LabelledEdge {
    Point2D from, to;
    int label;
};

std::vector<LabelledEdge> Edges(const T_Contour& c) {
    std::vector<LabelledEdge> out;
    for (const T_ContourPart& part : c.parts) {
        // The walk follows next from the part's first vertex, so it does not depend on where
        // vertices sit in the array.
        int v = part.first;
        // A closed part has as many edges as vertices, the last one leading back to the start; an
        // open part has one fewer. Four vertices give 4 edges closed and 3 open.
        const int n = part.closed ? part.count : part.count - 1;
        for (int i = 0; i < n; ++i) {
            const T_Vertex& p = c.vertices[static_cast<size_t>(v)];
            const T_Vertex& q = c.vertices[static_cast<size_t>(p.next)];
            out.push_back({{p.x, p.y}, {q.x, q.y}, p.outLabel});
            v = p.next;
        }
    }
    return out;
}

// A label that no edge carries has no entry, so comparing the whole map also proves that no other
// label occurs.
std::map<int, int> LabelCounts(const T_Contour& c) {
    std::map<int, int> out;
    for (const LabelledEdge& e : Edges(c))
        ++out[e.label];
    return out;
}

// Adds doubled ring areas without their signs, so a hole is added and not subtracted: a 10 x 10
// ring with a 4 x 4 hole gives 200 + 32 = 232, not 168. It equals twice the covered area as long
// as the contour has no holes.
double AbsAreaSum(const T_Contour& c) {
    double sum = 0;
    for (const T_ContourPart& p : c.parts)
        sum += std::fabs(p.areaSum);
    return sum;
}

// Keeps the engine beside its two contours because NodeCount and MultipleNodes are read from the
// engine after Node has run.
struct Noded {
    ContourEngine engine{kT};
    T_Contour a, b;
};

// Nodes and labels (for relation tests) two polygons.
void NodeAndLabel(Noded& n, const GisShape& sa, const GisShape& sb) {
    n.a = n.engine.FromPolygon(sa);
    n.b = n.engine.FromPolygon(sb);
    // Noding comes first because a label covers a whole edge: an edge must already be split at the
    // meeting points before one label can describe it. Each contour is then labelled against the
    // other.
    n.engine.Node(n.a, n.b);
    n.engine.Label(n.a, 0, n.b, true);
    n.engine.Label(n.b, 1, n.a, true);
}

TEST(ContourEngineTest, DistancesFollowTheTolerance) {
    const ContourEngine e(2.0);
    EXPECT_DOUBLE_EQ(e.d(), 0.7071067811865475);
    EXPECT_DOUBLE_EQ(e.s(), 0.9 * e.d());
    EXPECT_DOUBLE_EQ(e.b(), 0.05 * e.d());
    // A negative tolerance is taken as zero, and the distances derived from it become zero too.
    const ContourEngine zero(-1);
    EXPECT_EQ(zero.T(), 0);
    EXPECT_EQ(zero.s(), 0);
}

TEST(ContourEngineTest, SquaresSharingAnEdgeHaveTwoNodesAndOppositeSharedEdge) {
    auto a = MakePolygon({Square(0, 0, 1)});
    auto b = MakePolygon({Square(1, 0, 1)});
    Noded n;
    NodeAndLabel(n, *a, *b);
    EXPECT_EQ(n.engine.NodeCount, 2);
    EXPECT_FALSE(n.engine.MultipleNodes);
    // Both squares run clockwise, so they pass along their common side x = 1 in opposite
    // directions. That leaves three outside edges and one opposite edge for each.
    EXPECT_EQ(LabelCounts(n.a), (std::map<int, int>{{LabelOutside, 3}, {LabelOppositeWay, 1}}));
    EXPECT_EQ(LabelCounts(n.b), (std::map<int, int>{{LabelOutside, 3}, {LabelOppositeWay, 1}}));
    for (const LabelledEdge& e : Edges(n.a)) {
        if (e.label == LabelOppositeWay) {
            EXPECT_EQ(e.from.X, 1);
            EXPECT_EQ(e.to.X, 1);
        }
    }

    // The overlay starts from newly built contours, since those in n are already noded and
    // labelled.
    T_Contour ca = n.engine.FromPolygon(*a);
    T_Contour cb = n.engine.FromPolygon(*b);
    auto result = n.engine.PolygonOverlay(ca, cb, OverlayOperation::Union);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->PartCount(), 1);
    EXPECT_EQ(result->parts[0].count, 6);              // the two shared corners stay vertices
    EXPECT_DOUBLE_EQ(result->parts[0].areaSum, -4.0);  // area 2, clockwise
}

// The shift is about 1.6e-7, half the snap distance, so each corner pair falls together into one
// node and all four edges coincide in the same direction.
TEST(ContourEngineTest, CopyShiftedByLessThanSnapIsTheSameSquare) {
    const double shift = 0.5 * ContourEngine(kT).s();
    auto a = MakePolygon({Square(10, 10, 1)});
    Ring moved = Square(10, 10, 1);
    for (Point2D& p : moved)
        p.X += shift;
    auto b = MakePolygon({moved});
    Noded n;
    NodeAndLabel(n, *a, *b);
    EXPECT_EQ(n.engine.NodeCount, 4);
    EXPECT_EQ(LabelCounts(n.a), (std::map<int, int>{{LabelSameWay, 4}}));
    EXPECT_EQ(LabelCounts(n.b), (std::map<int, int>{{LabelSameWay, 4}}));

    T_Contour ca = n.engine.FromPolygon(*a);
    T_Contour cb = n.engine.FromPolygon(*b);
    auto result = n.engine.PolygonOverlay(ca, cb, OverlayOperation::Union);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->PartCount(), 1);
    EXPECT_EQ(result->parts[0].count, 4);
    // Moving one side by the shift changes the doubled area by about 3.2e-7, which this margin
    // allows for.
    EXPECT_NEAR(result->parts[0].areaSum, -2.0, 1e-6);
}

// The inner square is passed first, so n.a holds the inside labels and n.b the outside ones. With
// no nodes, the labels must come from containment alone. The union keeps just the outer ring, 2 x
// 100.
TEST(ContourEngineTest, SquareInsideAnotherHasNoNodesAndInsideLabels) {
    auto outer = MakePolygon({Square(0, 0, 10)});
    auto inner = MakePolygon({Square(2, 2, 3)});
    Noded n;
    NodeAndLabel(n, *inner, *outer);
    EXPECT_EQ(n.engine.NodeCount, 0);
    EXPECT_EQ(LabelCounts(n.a), (std::map<int, int>{{LabelInside, 4}}));
    EXPECT_EQ(LabelCounts(n.b), (std::map<int, int>{{LabelOutside, 4}}));

    T_Contour ca = n.engine.FromPolygon(*inner);
    T_Contour cb = n.engine.FromPolygon(*outer);
    auto result = n.engine.PolygonOverlay(ca, cb, OverlayOperation::Union);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->PartCount(), 1);
    EXPECT_DOUBLE_EQ(AbsAreaSum(*result), 200.0);
}

TEST(ContourEngineTest, SquaresTouchingAtACornerShareOneNode) {
    auto a = MakePolygon({Square(0, 0, 1)});
    auto b = MakePolygon({Square(1, 1, 1)});
    Noded n;
    NodeAndLabel(n, *a, *b);
    EXPECT_EQ(n.engine.NodeCount, 1);
    EXPECT_EQ(LabelCounts(n.a), (std::map<int, int>{{LabelOutside, 4}}));
    EXPECT_EQ(LabelCounts(n.b), (std::map<int, int>{{LabelOutside, 4}}));
    // The union keeps the two squares as two rings meeting at the corner.
    T_Contour ca = n.engine.FromPolygon(*a);
    T_Contour cb = n.engine.FromPolygon(*b);
    auto result = n.engine.PolygonOverlay(ca, cb, OverlayOperation::Union);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->PartCount(), 2);
}

TEST(ContourEngineTest, RingsNearEachOtherShareANodeOnlyWithinSnapDistance) {
    const double s = ContourEngine(kT).s();
    struct Case {
        double gap;
        int nodes;
    };
    // With s near 3.2e-7 the gaps are about 1.6e-7 and 3.2e-6, one on each side of the snap
    // distance.
    for (const Case& c : {Case{0.5 * s, 1}, Case{10 * s, 0}}) {
        // B's corner lies `gap` to the right of A's corner (1, 1).
        auto a = MakePolygon({Square(0, 0, 1)});
        auto b = MakePolygon({{{1 + c.gap, 1}, {1 + c.gap, 2}, {2, 2}}});
        Noded n;
        NodeAndLabel(n, *a, *b);
        EXPECT_EQ(n.engine.NodeCount, c.nodes) << "gap " << c.gap;
    }
}

TEST(ContourEngineTest, PolygonRingsAreThinnedAndClosingRepetitionDropped) {
    const ContourEngine e(kT);
    const double d = e.d();
    // The last written point repeats the first within d; a point closer than s to the one
    // before is dropped.
    auto shape = MakePolygon({{{0, 0}, {0, 1}, {0.5 * e.s(), 1}, {1, 1}, {1, 0}, {0.5 * d, 0}}});
    T_Contour c = e.FromPolygon(*shape);
    ASSERT_EQ(c.PartCount(), 1);
    // The four corners of the unit square remain.
    EXPECT_EQ(c.parts[0].count, 4);
    // Two distinct vertices plus the closing point give no ring.
    auto thin = MakePolygon({{{0, 0}, {1, 1}}});
    EXPECT_TRUE(e.FromPolygon(*thin).IsEmpty());
}

TEST(ContourEngineTest, RingsAreNormalisedToClockwiseOuterAndCounterClockwiseHoles) {
    const ContourEngine e(kT);
    // Outer ring counter-clockwise, hole clockwise, an island in the hole counter-clockwise,
    // written smallest first.
    auto shape =
        MakePolygon({Square(4, 4, 2, false), Square(2, 2, 6, true), Square(0, 0, 10, false)});
    T_Contour c = e.FromPolygon(*shape);
    ASSERT_EQ(c.PartCount(), 3);
    // Back in the shape's order: island, hole, outer.
    EXPECT_LT(c.parts[0].areaSum, 0);  // island: outer ring again
    EXPECT_GT(c.parts[1].areaSum, 0);  // hole
    EXPECT_LT(c.parts[2].areaSum, 0);
    EXPECT_TRUE(c.PointInside(5, 5));
    EXPECT_FALSE(c.PointInside(3, 3));
    EXPECT_TRUE(c.PointInside(1, 1));
}

TEST(ContourEngineTest, PartlyOverlappingRingsKeepTheEvenOddArea) {
    const ContourEngine e(kT);
    // Two rings of one polygon overlapping in a 1 x 1 square: under the even-odd rule the
    // overlap is outside.
    auto shape = MakePolygon({Square(0, 0, 2), Square(1, 1, 2)});
    T_Contour c = e.FromPolygon(*shape);
    // Each square covers 4 and loses the 1 x 1 overlap, so 3 + 3 = 6 remains, doubled to 12.
    EXPECT_DOUBLE_EQ(AbsAreaSum(c), 2 * 6.0);
    for (const T_ContourPart& p : c.parts)
        EXPECT_LT(p.areaSum, 0);  // two L-shaped outer rings
    EXPECT_FALSE(c.PointInside(1.5, 1.5));
    EXPECT_TRUE(c.PointInside(0.5, 0.5));
    EXPECT_TRUE(c.PointInside(2.5, 2.5));
}

// The clean flag makes FromPolygon keep rings as written, so the counter-clockwise square stays
// positive. Once the flag is cleared, the same shape is turned clockwise.
TEST(ContourEngineTest, CleanShapesAreNotNormalised) {
    const ContourEngine e(kT);
    auto shape = MakePolygon({Square(0, 0, 1, false)});
    shape->SetClean(true);
    EXPECT_GT(e.FromPolygon(*shape).parts[0].areaSum, 0);
    shape->SetClean(false);
    EXPECT_LT(e.FromPolygon(*shape).parts[0].areaSum, 0);
}

TEST(ContourEngineTest, ArcPartsDropOnlyRepeatedPoints) {
    const ContourEngine e(kT);
    const double s = e.s();
    // (1 + 0.5 s, 0) repeats (1, 0) and goes; (0.5 s, 0) steps back to within s of (0, 0) and
    // stays, since without it the line would run from (1, 0) straight on to (2, 0).
    auto arc = MakeArc(
        {{{0, 0}, {1, 0}, {1 + 0.5 * s, 0}, {0.5 * s, 0}, {2, 0}}, {{5, 5}, {5, 5 + 0.5 * s}}});
    T_Contour c = e.FromArc(*arc);
    ASSERT_EQ(c.PartCount(), 1);  // the second part thins to one vertex
    std::vector<Point3D> points = c.PartPoints(0);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[1].X, 1);
    // A point is compared with the vertex before it, here (1, 0), and not with earlier ones such
    // as (0, 0). Kept points retain their exact coordinates.
    EXPECT_EQ(points[2].X, 0.5 * s);
    EXPECT_EQ(points[3].X, 2);
}

TEST(ContourEngineTest, CrossingEdgesGetTheCrossingAsVertexOfBoth) {
    ContourEngine e(kT);
    auto a = MakeArc({{{0, 0}, {2, 2}}});
    auto b = MakeArc({{{0, 2}, {2, 0}}});
    T_Contour ca = e.FromArc(*a);
    T_Contour cb = e.FromArc(*b);
    e.Node(ca, cb);
    EXPECT_EQ(e.NodeCount, 1);
    ASSERT_EQ(ca.parts[0].count, 3);
    ASSERT_EQ(cb.parts[0].count, 3);
    const Point3D xa = ca.PartPoints(0)[1];
    const Point3D xb = cb.PartPoints(0)[1];
    // Compared exactly, because both contours must hold the very same point for the crossing to
    // count as shared.
    EXPECT_EQ(xa, xb);
    EXPECT_DOUBLE_EQ(xa.X, 1);
}

TEST(ContourEngineTest, OverlappingRunsBecomeSharedEdgesBothWays) {
    // A runs along y = 0 from 0 to 4, B from 3 back to 1 and then up: the stretch 1..3 is one
    // edge of both, running opposite ways.
    ContourEngine e(kT);
    auto a = MakeArc({{{0, 0}, {4, 0}}});
    auto b = MakeArc({{{3, 0}, {1, 0}, {1, 5}}});
    T_Contour ca = e.FromArc(*a);
    T_Contour cb = e.FromArc(*b);
    e.Node(ca, cb);
    e.Label(ca, 0, cb, false);
    e.Label(cb, 1, ca, false);
    // The nodes lie at x = 1 and x = 3. They cut A into 0..1, 1..3 and 3..4, and B into the shared
    // stretch and the rise to (1, 5).
    EXPECT_EQ(e.NodeCount, 2);
    EXPECT_EQ(LabelCounts(ca), (std::map<int, int>{{LabelNone, 2}, {LabelOppositeWay, 1}}));
    EXPECT_EQ(LabelCounts(cb), (std::map<int, int>{{LabelNone, 1}, {LabelOppositeWay, 1}}));

    auto result = e.LineOverlay(ca, cb, OverlayOperation::Union);
    ASSERT_TRUE(result.has_value());
    // Total length does not depend on how the result is divided into parts. A measures 4 and B 7,
    // less the 2 they share, giving 9.
    double length = 0;
    for (int p = 0; p < result->PartCount(); ++p) {
        const auto pts = result->PartPoints(p);
        for (size_t i = 1; i < pts.size(); ++i)
            length += std::hypot(pts[i].X - pts[i - 1].X, pts[i].Y - pts[i - 1].Y);
    }
    EXPECT_DOUBLE_EQ(length, 4 + 5);  // the shared stretch counted once
}

TEST(ContourEngineTest, PointInsideIsEvenOddAndOnBoundaryWithinB) {
    const ContourEngine e(kT);
    auto shape = MakePolygon({Square(0, 0, 10), Square(3, 3, 4, false)});
    T_Contour c = e.FromPolygon(*shape);
    EXPECT_TRUE(c.PointInside(1, 1));
    EXPECT_FALSE(c.PointInside(5, 5));
    EXPECT_FALSE(c.PointInside(11, 5));
    // b is about 1.8e-8 here, so the two probes lie roughly 0.9e-8 and 3.5e-8 beyond the side x =
    // 10. The third probe shows that a hole's edge counts as boundary as well.
    EXPECT_TRUE(c.PointOnBoundary(10 + 0.5 * e.b(), 5, e.b()));
    EXPECT_FALSE(c.PointOnBoundary(10 + 2 * e.b(), 5, e.b()));
    EXPECT_TRUE(c.PointOnBoundary(3, 5, e.b()));
}

TEST(ContourEngineTest, OperationsOnOverlappingSquares) {
    // A = [0,2]^2, B = [1,3]^2: union 7, intersection 1, A - B 3, symmetric difference 6.
    struct Case {
        OverlayOperation op;
        double area;
        int rings;
    };
    for (const Case& c :
         {Case{OverlayOperation::Union, 7, 1}, Case{OverlayOperation::Intersection, 1, 1},
          Case{OverlayOperation::Difference, 3, 1},
          Case{OverlayOperation::SymmetricDifference, 6, 2}}) {
        // Engine and contours are made afresh for each operation, so no nodes or labels carry over
        // from the one before.
        ContourEngine e(kT);
        auto a = MakePolygon({Square(0, 0, 2)});
        auto b = MakePolygon({Square(1, 1, 2)});
        T_Contour ca = e.FromPolygon(*a);
        T_Contour cb = e.FromPolygon(*b);
        auto result = e.PolygonOverlay(ca, cb, c.op);
        ASSERT_TRUE(result.has_value()) << static_cast<int>(c.op);
        EXPECT_DOUBLE_EQ(AbsAreaSum(*result), 2 * c.area) << static_cast<int>(c.op);
        EXPECT_EQ(result->PartCount(), c.rings) << static_cast<int>(c.op);
    }
}

TEST(ContourEngineTest, ResultWritesClosedRingsIntoAShapeMarkedClean) {
    ContourEngine e(kT);
    auto a = MakePolygon({Square(0, 0, 1)});
    auto b = MakePolygon({Square(1, 0, 1)});
    T_Contour ca = e.FromPolygon(*a);
    T_Contour cb = e.FromPolygon(*b);
    auto result = e.PolygonOverlay(ca, cb, OverlayOperation::Union);
    ASSERT_TRUE(result.has_value());
    GisShapePolygon shape;
    ContourEngine::ToShape(*result, shape);
    EXPECT_TRUE(shape.IsClean());
    ASSERT_EQ(shape.GetNumParts(), 1);
    // The union ring has six vertices, and the shape repeats the first as a seventh point to close
    // it.
    ASSERT_EQ(shape.GetPartSize(0), 7);
    EXPECT_EQ(shape.GetPoint(0, 0), shape.GetPoint(0, 6));
    EXPECT_DOUBLE_EQ(shape.Area(), 2.0);
    // Adding a point must clear the flag, or FromPolygon would skip normalising a ring that has
    // since changed.
    shape.AddPoint({5, 5});
    EXPECT_FALSE(shape.IsClean());
}

}  // namespace
}  // namespace gis
