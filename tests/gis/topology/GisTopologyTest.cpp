/*
 * Checks the spatial relations and overlay operations of GisTopology against small shapes whose
 * answers can be worked out by hand. Most tests build shapes with the ShapeBuilders helpers, pass
 * raw pointers to a GisTopology and compare booleans, areas, lengths or vertex counts. Relation
 * patterns hold nine cells in row order: interior, boundary and exterior of the first shape, each
 * against the same three of the second. A GisTopology keeps state between calls: a relation test
 * can change its tolerance, and the node queries answer for the latest operation. Tests that
 * depend on either therefore set the tolerance or query the nodes in a definite order.
 */
#include "gis/topology/GisTopology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "ShapeBuilders.h"

namespace gis {
namespace {

using test::MakeArc;
using test::MakeMultiPoint;
using test::MakePoint;
using test::MakePolygon;
using test::PartAreas;
using test::Ring;
using test::Square;

// Filled by position from brace lists such as {true, true, false}, so the field order is part of
// every call to ExpectRelations.
struct Expected {
    bool intersect, touch, overlap;
};

// Runs the three predicates in both argument orders on one GisTopology, so the later calls work
// with whatever tolerance the earlier ones left. The EXPECT macros do not stop at a failure, so
// one run reports each wrong relation of the pair. Shapes passed as dereferenced temporaries live
// until the end of the calling statement, which covers all six calls.
void ExpectRelations(const GisShape& a, const GisShape& b, Expected e, const std::string& what) {
    GisTopology t;
    EXPECT_EQ(t.Intersect(&a, &b), e.intersect) << what << ": Intersect";
    EXPECT_EQ(t.Touch(&a, &b), e.touch) << what << ": Touch";
    EXPECT_EQ(t.Overlap(&a, &b), e.overlap) << what << ": Overlap";
    // The relations are symmetric; the reverse order must agree.
    EXPECT_EQ(t.Intersect(&b, &a), e.intersect) << what << ": Intersect reversed";
    EXPECT_EQ(t.Touch(&b, &a), e.touch) << what << ": Touch reversed";
    EXPECT_EQ(t.Overlap(&b, &a), e.overlap) << what << ": Overlap reversed";
}

TEST(GisTopologyTest, PolygonPairs) {
    const auto unit = MakePolygon({Square(0, 0, 1)});
    // Touch means that the shapes meet while their interiors stay apart. An edge, here x = 1, and
    // a single corner both qualify.
    ExpectRelations(*unit, *MakePolygon({Square(1, 0, 1)}), {true, true, false}, "shared edge");
    ExpectRelations(*unit, *MakePolygon({Square(1, 1, 1)}), {true, true, false}, "shared corner");
    ExpectRelations(*MakePolygon({Square(0, 0, 10)}), *MakePolygon({Square(2, 2, 3)}),
                    {true, false, false}, "one inside the other");
    // The squares share the region from 1 to 2 on both axes and each has area outside the other,
    // which is what Overlap asks for. The containment case above and the equal squares below fail
    // it because at least one shape has nothing outside the other.
    ExpectRelations(*MakePolygon({Square(0, 0, 2)}), *MakePolygon({Square(1, 1, 2)}),
                    {true, false, true}, "partly overlapping");
    // Extents meet, outlines 1 apart: an L-shape around a square.
    const auto ell = MakePolygon({{{0, 0}, {0, 10}, {2, 10}, {2, 2}, {10, 2}, {10, 0}}});
    // The square spans 3 to 8 on both axes, inside the extent 0 to 10 of the L, but the arms of
    // the L end at 2. An answer taken from the extents alone would be wrong here.
    ExpectRelations(*ell, *MakePolygon({Square(3, 3, 5)}), {false, false, false}, "1 unit apart");
    // A square in the hole of another polygon: apart.
    const auto holed = MakePolygon({Square(0, 0, 10), Square(2, 2, 6, false)});
    ExpectRelations(*holed, *MakePolygon({Square(3, 3, 2)}), {false, false, false},
                    "inside the hole");
    // The second square coincides with the hole from 2 to 8, so the outlines share the whole inner
    // ring while the interiors stay apart.
    ExpectRelations(*holed, *MakePolygon({Square(2, 2, 6)}), {true, true, false},
                    "filling the hole");
    ExpectRelations(*unit, *MakePolygon({Square(0, 0, 1)}), {true, false, false}, "equal");
}

TEST(GisTopologyTest, HolesOfOnePolygonInsideTheOther) {
    // A polygon exactly filling another's hole: its interior lies in the other's exterior.
    // (Boundary cells answer "T" or "F" only.)
    const auto holed = MakePolygon({Square(0, 0, 10), Square(2, 2, 6, false)});
    const auto filler = MakePolygon({Square(2, 2, 6)});
    GisTopology t;
    // Read in rows of three: the filler's interior meets only the exterior of the holed polygon
    // (FF2), its boundary runs only along the other's boundary (F1F), and its exterior meets the
    // other's interior, boundary and exterior (2T2).
    EXPECT_TRUE(t.Relate(filler.get(), holed.get(), "FF2F1F2T2"));
    // Swapping the shapes swaps rows and columns, so the pattern has to be transposed to ask the
    // same question. Here it becomes FF2F1T2F2.
    EXPECT_TRUE(t.Relate(holed.get(), filler.get(), GisTopology::TransposePattern("FF2F1F2T2")));
    // A square inside the holed one and covering the hole: they overlap, since the hole is
    // exterior of the first and interior of the second.
    const auto cover = MakePolygon({Square(1, 1, 8)});
    EXPECT_TRUE(t.Overlap(holed.get(), cover.get()));
    EXPECT_TRUE(t.Overlap(cover.get(), holed.get()));
    EXPECT_FALSE(t.Touch(holed.get(), cover.get()));
}

TEST(GisTopologyTest, LinePairs) {
    const auto diagonal = MakeArc({{{0, 0}, {2, 2}}});
    // The interiors meet at (1, 1), which is neither a touch nor an overlap: for lines, Overlap
    // needs a shared stretch, as in the case from 2 to 4 below.
    ExpectRelations(*diagonal, *MakeArc({{{0, 2}, {2, 0}}}), {true, false, false}, "crossing");
    ExpectRelations(*diagonal, *MakeArc({{{2, 2}, {4, 0}}}), {true, true, false}, "end to end");
    // The touching point is an end of one line and an interior point of the other. Touch only
    // rules out that two interiors meet.
    ExpectRelations(*diagonal, *MakeArc({{{1, 1}, {2, 0}}}), {true, true, false},
                    "end on the other's middle");
    ExpectRelations(*MakeArc({{{0, 0}, {4, 0}}}), *MakeArc({{{2, 0}, {6, 0}}}), {true, false, true},
                    "sharing a stretch");
    ExpectRelations(*MakeArc({{{0, 0}, {4, 0}}}), *MakeArc({{{0, 1}, {4, 1}}}),
                    {false, false, false}, "parallel 1 apart");
}

TEST(GisTopologyTest, PointPairs) {
    const auto p = MakePoint(5, 5);
    // A point has no boundary, so coinciding points meet in their interiors and do not touch.
    ExpectRelations(*p, *MakePoint(5, 5), {true, false, false}, "identical points");
    ExpectRelations(*p, *MakePoint(5, 5 + 1e-9), {false, false, false}, "1e-9 apart");
    // Each multipoint has a point the other lacks, so this pair overlaps. In the last case the
    // single point has nothing outside the multipoint, so that pair does not.
    ExpectRelations(*MakeMultiPoint({{0, 0}, {1, 1}}), *MakeMultiPoint({{1, 1}, {2, 2}}),
                    {true, false, true}, "multipoints sharing one point");
    ExpectRelations(*p, *MakeMultiPoint({{5, 5}, {6, 6}}), {true, false, false},
                    "point in a multipoint");
}

TEST(GisTopologyTest, PointAndAreaInEitherOrder) {
    const auto area = MakePolygon({Square(0, 0, 10)});
    struct Case {
        double x, y;
        const char* pattern;
        bool holds;
    };
    // The cases put the point inside, on the side x = 10 and outside, moving the 0 through the
    // first three cells. The last three cells stay 212, since removing one point from the area
    // changes no dimension. The short patterns leave the remaining cells unchecked.
    for (const Case& c :
         {Case{5, 5, "0FFFFF212", true}, Case{10, 5, "F0FFFF212", true},
          Case{20, 5, "FF0FFF212", true}, Case{5, 5, "T*F", true}, Case{20, 5, "T", false}}) {
        const auto point = MakePoint(c.x, c.y);
        GisTopology t;
        EXPECT_EQ(t.Relate(point.get(), area.get(), c.pattern), c.holds)
            << c.x << "," << c.y << " " << c.pattern;
        // Swapped: the pattern is transposed with the pair.
        const std::string transposed = GisTopology::TransposePattern(c.pattern);
        // For "T*F" the F moves from cell 2 to cell 6, giving "T*****F", so a short pattern can
        // grow when transposed.
        EXPECT_EQ(t.Relate(area.get(), point.get(), transposed), c.holds)
            << c.x << "," << c.y << " " << transposed;
    }
    GisTopology t;
    EXPECT_TRUE(t.Touch(MakePoint(10, 5).get(), area.get()));
    EXPECT_TRUE(t.Touch(area.get(), MakePoint(10, 5).get()));
    EXPECT_FALSE(t.Touch(MakePoint(5, 5).get(), area.get()));
    EXPECT_TRUE(t.Intersect(area.get(), MakePoint(5, 5).get()));
}

TEST(GisTopologyTest, PointsWithLinesAndLinesWithAreas) {
    const auto line = MakeArc({{{0, 0}, {10, 0}}});
    GisTopology t;
    // A line's boundary is its two end points. The 0 in the eighth cell says that an end lies
    // outside the point; it stays 0 in the next case because (10, 0) remains when the point sits
    // on (0, 0).
    EXPECT_TRUE(t.Relate(MakePoint(5, 0).get(), line.get(), "0FFFFF102"));
    EXPECT_TRUE(t.Relate(MakePoint(0, 0).get(), line.get(), "F0FFFF102"));
    EXPECT_TRUE(t.Touch(MakePoint(10, 0).get(), line.get()));
    EXPECT_FALSE(t.Intersect(MakePoint(5, 1).get(), line.get()));

    const auto area = MakePolygon({Square(0, 0, 10)});
    // Crossing the area: interior inside and outside, ends outside.
    EXPECT_TRUE(t.Relate(MakeArc({{{-5, 5}, {15, 5}}}).get(), area.get(), "101FF0212"));
    // Along one side: on the boundary only.
    EXPECT_TRUE(t.Relate(MakeArc({{{0, 2}, {0, 8}}}).get(), area.get(), "F1FF0F212"));
    EXPECT_TRUE(t.Touch(MakeArc({{{0, 2}, {0, 8}}}).get(), area.get()));
    EXPECT_TRUE(t.Touch(area.get(), MakeArc({{{10, 5}, {20, 5}}}).get()));
    EXPECT_FALSE(t.Intersect(MakeArc({{{11, 0}, {11, 10}}}).get(), area.get()));
}

TEST(GisTopologyTest, DimensionsHoldOnlyForNonEmptyCells) {
    GisTopology t;
    const auto p = MakePoint(0, 0);
    EXPECT_TRUE(t.Relate(p.get(), MakePoint(0, 0).get(), "0FFFFFFF2"));
    // A digit requires a non-empty cell of that dimension. The interiors of separate points do not
    // meet, so 0 fails just as T would.
    EXPECT_FALSE(t.Relate(p.get(), MakePoint(5, 5).get(), "0"));
    EXPECT_TRUE(t.Relate(p.get(), MakePoint(5, 5).get(), "FF0FFF0F2"));
    const auto a = MakePolygon({Square(0, 0, 1)});
    // The fifth cell is boundary against boundary. It is empty for separate squares, 0 for the
    // shared corner and 1 for the shared edge in the checks that follow.
    EXPECT_FALSE(t.Relate(a.get(), MakePolygon({Square(5, 5, 1)}).get(), "****0"));
    EXPECT_TRUE(t.Relate(a.get(), MakePolygon({Square(1, 1, 1)}).get(), "F***0"));
    EXPECT_TRUE(t.Relate(a.get(), MakePolygon({Square(1, 0, 1)}).get(), "F***1"));
}

TEST(GisTopologyTest, PatternsAreTransposedAndTrimmed) {
    // Cell 3 * r + c moves to 3 * c + r. Gaps before the last meaningful cell are filled with *
    // and trailing ones are dropped: cell 1 moves to cell 3, so "*T" becomes "***T", and back
    // again. The digit string shows the full permutation.
    EXPECT_EQ(GisTopology::TransposePattern("T"), "T");
    EXPECT_EQ(GisTopology::TransposePattern("*T"), "***T");
    EXPECT_EQ(GisTopology::TransposePattern("***T"), "*T");
    EXPECT_EQ(GisTopology::TransposePattern("012345678"), "036147258");
}

TEST(GisTopologyTest, InvalidPairsAreFalseAndEmptyPatternTrue) {
    const auto area = MakePolygon({Square(0, 0, 1)});
    GisShapeComplex complex;
    GisTopology t;
    EXPECT_FALSE(t.Relate(area.get(), nullptr, "T"));
    // A null shape gives false even with the empty pattern, which is true for the valid pair
    // below. The shapes therefore count before the pattern does.
    EXPECT_FALSE(t.Relate(nullptr, area.get(), ""));
    EXPECT_TRUE(t.Relate(area.get(), area.get(), ""));
    EXPECT_FALSE(t.Intersect(area.get(), &complex));
    // The point lies inside the area, yet Overlap is false for shapes of different dimension.
    EXPECT_FALSE(t.Overlap(area.get(), MakePoint(0.5, 0.5).get()));
}

TEST(GisTopologyTest, PointsWithoutFinitePositionAreIgnored) {
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    // A square of 100 vertices (enough for the even-odd index) with NaN and infinite points.
    Ring ring;
    // Four runs of 25 finite vertices, 0.4 apart, go up the left side, along the top, down the
    // right side and back along the bottom. Each run stops one step before the corner because the
    // next run starts there, so no corner is repeated.
    for (int i = 0; i < 25; ++i) {
        ring.push_back({0, 0.4 * i});
        if (i == 3)
            ring.push_back({nan, 5});
    }
    for (int i = 0; i < 25; ++i)
        ring.push_back({0.4 * i, 10});
    ring.push_back({inf, 10});
    for (int i = 0; i < 25; ++i)
        ring.push_back({10, 10 - 0.4 * i});
    for (int i = 0; i < 25; ++i)
        ring.push_back({10 - 0.4 * i, 0});
    const auto a = MakePolygon({ring});
    const auto b = MakePolygon({Square(10, 0, 10)});
    GisTopology t;
    EXPECT_TRUE(t.Touch(a.get(), b.get()));
    auto u = t.Combine(a.get(), b.get(), OverlayOperation::Union);
    // ASSERT ends the test here, because the next line dereferences the result.
    ASSERT_NE(u, nullptr);
    // Two squares of side 10 sharing the edge x = 10 give 200. A non-finite vertex that took part
    // in the area would make the sum non-finite as well.
    EXPECT_NEAR(u->Area(), 200, 1e-9);
    EXPECT_FALSE(t.Intersect(MakePoint(nan, 5).get(), b.get()));
    EXPECT_FALSE(t.Intersect(MakeArc({{{nan, 1}, {nan, 2}}}).get(), b.get()));
}

TEST(GisTopologyTest, DegeneratePolygonIsReplacedBySubstitute) {
    // A "polygon" of two distinct points has no valid ring; its interior cells may only be
    // asked to be empty.
    const auto flat = MakePolygon({{{5, 5}, {5, 6}}});
    const auto area = MakePolygon({Square(0, 0, 10)});
    GisTopology t;
    // The first three cells are the row of the flat polygon's interior. Asking for anything in it
    // fails, while FFF holds although the segment lies inside the area.
    EXPECT_FALSE(t.Relate(flat.get(), area.get(), "T"));
    EXPECT_TRUE(t.Relate(flat.get(), area.get(), "FFF"));
    EXPECT_TRUE(t.Intersect(area.get(), flat.get()));  // the substitute's boundary is inside
    const auto far = MakePolygon({{{50, 5}, {50, 6}}});
    EXPECT_FALSE(t.Intersect(area.get(), far.get()));
}

TEST(GisTopologyTest, ToleranceIsAdaptedToTheCoordinates) {
    GisTopology t;
    // Neighbouring doubles near 500000 are about 5.8e-11 apart, so a tolerance of 1e-12 is finer
    // than the coordinates themselves can express.
    t.SetTolerance(1e-12);
    EXPECT_EQ(t.Tolerance(), 1e-12);
    const auto a = MakePolygon({Square(500000, 500000, 100)});
    const auto b = MakePolygon({Square(500100, 500000, 100)});
    EXPECT_TRUE(t.Touch(a.get(), b.get()));
    // Touch has raised the stored tolerance as a side effect, and the new value stays in the
    // object for later calls.
    EXPECT_GE(t.Tolerance(), 1e-9);
    EXPECT_LT(t.Tolerance(), 1e-8);
    // Kept until written again; a value not above 0 sets 0.
    t.SetTolerance(-3);
    EXPECT_EQ(t.Tolerance(), 0);
    // Points do not adapt it.
    EXPECT_TRUE(t.Intersect(MakePoint(1, 1).get(), MakePoint(1, 1).get()));
    EXPECT_EQ(t.Tolerance(), 0);
}

TEST(GisTopologyTest, ShapesWithinTheToleranceAreOne) {
    // With tolerance 0.01 on a square of side 10 the snap distance s is about 0.0032.
    const double s = 0.9 * 0.01 / 2 * 0.7071067811865475;
    const auto square = MakePolygon({Square(0, 0, 10)});
    Ring shifted = Square(0, 0, 10);
    for (Point2D& p : shifted)
        p.X += 0.5 * s;
    GisTopology t;
    t.SetTolerance(0.01);
    // The second square is shifted by about 0.0016, less than the snap distance, so its vertices
    // merge with those of the first.
    auto u = t.Combine(square.get(), MakePolygon({shifted}).get(), OverlayOperation::Union);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->GetNumParts(), 1);
    // Four corners and the closing point. Without snapping, the sliver along the side would add
    // vertices and raise the area to about 100.016.
    EXPECT_EQ(u->GetPartSize(0), 5);
    EXPECT_DOUBLE_EQ(u->Area(), 100);
    // Corners 0.5 s apart meet, 10 s apart they do not.
    struct Case {
        double gap;
        bool touch;
    };
    for (const Case& c : {Case{0.5 * s, true}, Case{10 * s, false}}) {
        const auto other = MakePolygon({Square(10 + c.gap, 10, 10)});
        // Set again before each call, since a relation test may adapt the stored value and the
        // next answer would then depend on the previous one.
        t.SetTolerance(0.01);
        EXPECT_EQ(t.Touch(square.get(), other.get()), c.touch) << c.gap;
        t.SetTolerance(0.01);
        EXPECT_EQ(t.Intersect(square.get(), other.get()), c.touch) << c.gap;
    }
}

TEST(GisTopologyTest, ToleranceIsCappedByTheHeightOfThinShapes) {
    GisTopology t;
    t.SetTolerance(5);
    const auto a = MakePolygon({{{0, 0}, {0, 1}, {100, 1}, {100, 0}}});
    // The rectangle is 100 wide but only 1 high, so a tolerance of 5 would reach from one long
    // side to the other. The result stays just under half the height. The second shape may be
    // null.
    EXPECT_DOUBLE_EQ(t.AdaptedTolerance(a.get(), nullptr), 0.49);
    EXPECT_EQ(t.Tolerance(), 5);
    t.AdaptTolerance(a.get(), nullptr);
    EXPECT_DOUBLE_EQ(t.Tolerance(), 0.49);
}

// AdaptedTolerance tells what AdaptTolerance (and so a relation test) sets, changing nothing.
TEST(GisTopologyTest, AdaptedToleranceIsWhatTheTestsSet) {
    const auto a = MakePolygon({Square(500000, 5500000, 10)});
    const auto b = MakePolygon({Square(500010, 5500000, 10)});
    const auto small = MakePolygon({Square(0, 0, 1)});
    for (const double start : {0.0, 1e-12, 1e-3}) {
        // The pairs cover large coordinates on both sides, small against large, and one shape
        // passed as both arguments. The starting values include zero, one far below the resolution
        // of the large coordinates and one well above it.
        for (const auto& [x, y] : {std::pair{a.get(), b.get()}, std::pair{small.get(), a.get()},
                                   std::pair{small.get(), small.get()}}) {
            GisTopology t;
            t.SetTolerance(start);
            // Has to be asked before Touch, which overwrites the tolerance that the answer is
            // derived from. The values are compared exactly, so both paths must arrive at the same
            // double.
            const double told = t.AdaptedTolerance(x, y);
            EXPECT_EQ(t.Tolerance(), start);
            t.Touch(x, y);
            EXPECT_EQ(t.Tolerance(), told) << start;
        }
    }
}

TEST(GisTopologyTest, CombineSquares) {
    struct Case {
        Ring other;
        OverlayOperation op;
        double area;
        int rings;
    };
    // A shift of 0.5 leaves a common strip of 0.5 by 1, hence 0.5 for the intersection and for the
    // difference. The symmetric difference keeps one such strip on each side, so it has area 1 in
    // two separate rings.
    for (const Case& c : {Case{Square(1, 0, 1), OverlayOperation::Union, 2, 1},
                          Case{Square(5, 5, 1), OverlayOperation::Union, 2, 2},
                          Case{Square(0.5, 0, 1), OverlayOperation::Intersection, 0.5, 1},
                          Case{Square(0.5, 0, 1), OverlayOperation::Difference, 0.5, 1},
                          Case{Square(0.5, 0, 1), OverlayOperation::SymmetricDifference, 1, 2}}) {
        const auto a = MakePolygon({Square(0, 0, 1)});
        const auto b = MakePolygon({c.other});
        GisTopology t;
        auto r = t.Combine(a.get(), b.get(), c.op);
        ASSERT_NE(r, nullptr) << static_cast<int>(c.op);
        EXPECT_NEAR(r->Area(), c.area, 1e-12) << static_cast<int>(c.op);
        EXPECT_EQ(r->GetNumParts(), c.rings) << static_cast<int>(c.op);
        EXPECT_TRUE(r->IsClean());
    }
    // Adjacent squares: the union ring keeps both shared corners (six vertices plus closing).
    const auto a = MakePolygon({Square(0, 0, 1)});
    const auto b = MakePolygon({Square(1, 0, 1)});
    GisTopology t;
    auto r = t.Combine(a.get(), b.get(), OverlayOperation::Union);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPartSize(0), 7);
    EXPECT_LT(PartAreas(*r)[0], 0);  // clockwise
}

TEST(GisTopologyTest, CombineMissingAndUnsupportedPairs) {
    const auto a = MakePolygon({Square(0, 0, 1)});
    const auto line = MakeArc({{{0, 0}, {1, 1}}});
    GisTopology t;
    // A missing operand acts as an empty one: union and symmetric difference still return the
    // shape that is present, while an intersection, or a difference that starts from nothing,
    // returns null.
    EXPECT_NE(t.Combine(a.get(), nullptr, OverlayOperation::Union), nullptr);
    EXPECT_EQ(t.Combine(a.get(), nullptr, OverlayOperation::Intersection), nullptr);
    EXPECT_NE(t.Combine(nullptr, a.get(), OverlayOperation::SymmetricDifference), nullptr);
    EXPECT_EQ(t.Combine(nullptr, a.get(), OverlayOperation::Difference), nullptr);
    EXPECT_EQ(t.Combine(a.get(), line.get(), OverlayOperation::Union), nullptr);
    EXPECT_EQ(t.Combine(a.get(), MakePoint(0, 0).get(), OverlayOperation::Union), nullptr);
    // A polygon whose first part has two points gives nothing; as B it leaves A.
    const auto thin = MakePolygon({{{0, 0}, {1, 1}}});
    EXPECT_EQ(t.Combine(thin.get(), a.get(), OverlayOperation::Union), nullptr);
    auto kept = t.Combine(a.get(), thin.get(), OverlayOperation::Union);
    ASSERT_NE(kept, nullptr);
    EXPECT_DOUBLE_EQ(kept->Area(), 1);
}

TEST(GisTopologyTest, CombinePoints) {
    GisTopology t;
    // Coinciding points collapse to a single Point. Only distinct positions turn the result into a
    // MultiPoint.
    auto same = t.Combine(MakePoint(1, 1).get(), MakePoint(1, 1).get(), OverlayOperation::Union);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetShapeType(), ShapeType::Point);
    auto two = t.Combine(MakePoint(1, 1).get(), MakePoint(2, 2).get(), OverlayOperation::Union);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetShapeType(), ShapeType::MultiPoint);
    EXPECT_EQ(two->GetNumPoints(), 2);
    // B's points first when A is a single point.
    auto mixed = t.Combine(MakePoint(1, 1).get(), MakeMultiPoint({{3, 3}, {1, 1}}).get(),
                           OverlayOperation::Union);
    ASSERT_NE(mixed, nullptr);
    // The common point (1, 1) is kept once, so three input points give two. The order is checked
    // as well, since (3, 3) comes from B.
    ASSERT_EQ(mixed->GetNumPoints(), 2);
    EXPECT_EQ(mixed->GetPoint(0, 0), (Point2D{3, 3}));
    auto multi = t.Combine(MakeMultiPoint({{0, 0}, {1, 1}}).get(),
                           MakeMultiPoint({{1, 1}, {2, 2}}).get(), OverlayOperation::Union);
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->GetNumPoints(), 3);
}

TEST(GisTopologyTest, CombineLines) {
    const auto a = MakeArc({{{0, 0}, {4, 0}}});
    const auto b = MakeArc({{{2, 0}, {6, 0}}});
    struct Case {
        OverlayOperation op;
        double length;
    };
    // A runs from 0 to 4 and B from 2 to 6, sharing 2 to 4. The union is 6 long, the common
    // stretch 2, the part of A alone 2, and the two outer parts together 4.
    for (const Case& c :
         {Case{OverlayOperation::Union, 6}, Case{OverlayOperation::Intersection, 2},
          Case{OverlayOperation::Difference, 2}, Case{OverlayOperation::SymmetricDifference, 4}}) {
        GisTopology t;
        auto r = t.Combine(a.get(), b.get(), c.op);
        ASSERT_NE(r, nullptr) << static_cast<int>(c.op);
        EXPECT_NEAR(r->Length(), c.length, 1e-12) << static_cast<int>(c.op);
    }
}

TEST(GisTopologyTest, ShapeUnionReplacesGeometryOrKeepsIt) {
    auto shape = MakePolygon({Square(0, 0, 1)});
    shape->SetTag(7);
    // Works in place: the shape takes the geometry of the result but keeps its own tag. When the
    // overlay yields nothing, as with the line and the two-point polygon further down, the shape
    // is left unchanged.
    Union(*shape, *MakePolygon({Square(1, 0, 1)}));
    EXPECT_DOUBLE_EQ(shape->Area(), 2);
    EXPECT_EQ(shape->GetNumParts(), 1);
    EXPECT_EQ(shape->Tag(), 7);
    EXPECT_TRUE(shape->IsClean());
    Union(*shape, *MakePolygon({Square(5, 5, 1)}));
    EXPECT_EQ(shape->GetNumParts(), 2);
    EXPECT_DOUBLE_EQ(shape->Area(), 3);
    // No geometry from the union: the shape keeps its own.
    Union(*shape, *MakeArc({{{0, 0}, {1, 1}}}));
    EXPECT_DOUBLE_EQ(shape->Area(), 3);
    Union(*shape, *MakePolygon({{{0, 0}, {1, 1}}}));
    EXPECT_DOUBLE_EQ(shape->Area(), 3);

    // The second form leaves the shape as it is.
    auto copy = UnionCopy(*shape, *MakePolygon({Square(-1, 0, 1)}));
    EXPECT_DOUBLE_EQ(copy->Area(), 4);
    EXPECT_EQ(copy->Tag(), 7);
    EXPECT_DOUBLE_EQ(shape->Area(), 3);
}

TEST(GisTopologyTest, UnionCarriesZAndMOfTheVertices) {
    // M is set to -Z so that a result vertex shows whether both values came from the same source.
    // A vertex with Z from one square and M from the other would fail the last check in the loop.
    auto squareZ = [](double x, double z) {
        auto shape = std::make_unique<GisShapePolygon>(Dimension::XYZM);
        shape->AddPart();
        for (const Point2D& p : Square(x, 0, 2))
            shape->AddPoint3D({p.X, p.Y, z, -z});
        return shape;
    };
    // B overlaps A by half. Vertices only A has keep A's values, those only B has keep B's;
    // where the outlines meet, a vertex takes the values of the contour it was traced on.
    const auto a = squareZ(0, 5);
    const auto b = squareZ(1, 7);
    GisTopology t;
    auto u = t.Combine(a.get(), b.get(), OverlayOperation::Union);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->GetDimension(), Dimension::XYZM);
    ASSERT_EQ(u->GetNumParts(), 1);
    // A covers x from 0 to 2 and B from 1 to 3, so a vertex left of 1 can only be A's and one
    // right of 2 only B's. Between them either value is accepted, but a blend such as 6 is not.
    for (int i = 0; i < u->GetPartSize(0); ++i) {
        const Point3D p = u->GetPoint3D(0, i);
        if (p.X < 1)
            EXPECT_EQ(p.Z, 5) << p.X << " " << p.Y;
        else if (p.X > 2)
            EXPECT_EQ(p.Z, 7) << p.X << " " << p.Y;
        else
            EXPECT_TRUE(p.Z == 5 || p.Z == 7) << p.X << " " << p.Y;
        EXPECT_EQ(p.M, -p.Z) << p.X << " " << p.Y;
    }
}

TEST(GisTopologyTest, NodesOfTheLastNoding) {
    // A ring touched at its corner (1, 1) by a square: one node of two vertices.
    const auto bow = MakePolygon({{{0, 0}, {1, 1}, {0, 2}, {-1, 2}, {-1, 0}}});
    const auto square = MakePolygon({Square(1, 1, 1)});
    GisTopology t;
    EXPECT_TRUE(t.Touch(bow.get(), square.get()));
    // Answers for the noding done by the Touch call above, so it has to be read before the next
    // operation.
    EXPECT_EQ(t.NodeCount(), 1);
    EXPECT_FALSE(t.MultipleNodes());
    // A ring passing twice through (1, 1), with the square over its right lobe: three
    // vertices at one node. No ring of the union passes through a point twice.
    const auto eight = MakePolygon(
        {{{0, 0}, {1, 1}, {2, 0}, {3, 0}, {3, 1}, {2, 2}, {1, 1}, {0, 2}, {-1, 2}, {-1, 0}}});
    auto u = t.Combine(eight.get(), square.get(), OverlayOperation::Union);
    // The same object answered false after Touch, so Combine has replaced the earlier nodes with
    // its own.
    EXPECT_TRUE(t.MultipleNodes());
    ASSERT_NE(u, nullptr);
    // The right lobe covers the half of the unit square below its diagonal from (1, 1) to (2, 2).
    // That 0.5 lies in both shapes and is counted once.
    EXPECT_DOUBLE_EQ(u->Area(), eight->Area() + 1 - 0.5);
    for (int part = 0; part < u->GetNumParts(); ++part) {
        // Both loops stop before the last vertex, which closes the ring and equals the first one.
        for (int i = 0; i + 1 < u->GetPartSize(part); ++i) {
            for (int j = i + 1; j + 1 < u->GetPartSize(part); ++j)
                EXPECT_NE(u->GetPoint(part, i), u->GetPoint(part, j)) << part;
        }
    }
}

}  // namespace
}  // namespace gis
