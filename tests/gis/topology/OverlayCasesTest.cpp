// Relations and overlays of small shapes written as text, each with the answer it must give:
// shapes whose own rings or parts meet, large snap distances, arcs that run back on
// themselves, neighbours sharing a long border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>

#include "ShapeBuilders.h"
#include "gis/topology/GisTopology.h"

namespace gis {
namespace {

enum class Check {
    Intersect,
    Touch,
    Overlap,
    // Area of the result for polygons, length for arcs; 0 when there is none.
    Union,
    Intersection,
    Difference,
    SymmetricDifference,
    UnionParts,
};

struct Case {
    const char* what;
    const char* a;
    const char* b;
    double tolerance;
    Check check;
    double expected;  // 0 or 1 for the relation tests
};

double Measure(const GisShape* s) {
    if (s == nullptr)
        return 0;
    return s->GetShapeType() == ShapeType::Polygon ? s->Area() : s->Length();
}

// The relation tests are checked in both argument orders; a fresh topology object per call,
// since the working tolerance it adapts stays in force.
void VerifyShapes(const Case& c, const std::unique_ptr<GisShape>& a,
                  const std::unique_ptr<GisShape>& b) {
    auto topology = [&c] {
        GisTopology t;
        t.SetTolerance(c.tolerance);
        return t;
    };
    auto relation = [&](const GisShape* x, const GisShape* y) {
        GisTopology t = topology();
        switch (c.check) {
            case Check::Intersect:
                return t.Intersect(x, y);
            case Check::Touch:
                return t.Touch(x, y);
            default:
                return t.Overlap(x, y);
        }
    };
    auto combine = [&](OverlayOperation op) {
        GisTopology t = topology();
        return t.Combine(a.get(), b.get(), op);
    };
    auto expectMeasure = [&](OverlayOperation op) {
        const double got = Measure(combine(op).get());
        EXPECT_NEAR(got, c.expected, 1e-9 * c.expected + 1e-12) << c.what;
    };
    switch (c.check) {
        case Check::Intersect:
        case Check::Touch:
        case Check::Overlap:
            EXPECT_EQ(relation(a.get(), b.get()), c.expected != 0) << c.what;
            EXPECT_EQ(relation(b.get(), a.get()), c.expected != 0) << c.what << " (reversed)";
            break;
        case Check::Union:
            expectMeasure(OverlayOperation::Union);
            break;
        case Check::Intersection:
            expectMeasure(OverlayOperation::Intersection);
            break;
        case Check::Difference:
            expectMeasure(OverlayOperation::Difference);
            break;
        case Check::SymmetricDifference:
            expectMeasure(OverlayOperation::SymmetricDifference);
            break;
        case Check::UnionParts: {
            const auto u = combine(OverlayOperation::Union);
            EXPECT_EQ(u ? u->GetNumParts() : 0, static_cast<int>(c.expected)) << c.what;
            break;
        }
    }
}

// The case with both shapes moved by (dx, dy), in floating point as a layer's data would be.
void Verify(const Case& c, double dx = 0, double dy = 0) {
    VerifyShapes(c, test::Moved(*test::FromWkt(c.a), dx, dy),
                 test::Moved(*test::FromWkt(c.b), dx, dy));
}

void VerifyAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        Verify(c);
}

constexpr const char* kSquare = "POLYGON((0 0,0 100,100 100,100 0,0 0))";
constexpr const char* kShifted = "POLYGON((50 50,50 150,150 150,150 50,50 50))";
constexpr const char* kFarSquare =
    "POLYGON((4e15 4e15,4e15 4000000000001000,4000000000001000 4000000000001000,"
    "4000000000001000 4e15,4e15 4e15))";
constexpr const char* kFarShifted =
    "POLYGON((4000000000000500 4000000000000500,4000000000000500 4000000000001500,"
    "4000000000001500 4000000000001500,4000000000001500 4000000000000500,"
    "4000000000000500 4000000000000500))";

TEST(OverlayCasesTest, SnapDistancesAboveOne) {
    // Tolerance 5 gives a snap distance of about 1.6; near 4e15 the working tolerance grows to
    // about 28. Rings must survive thinning whatever the snap distance.
    VerifyAll({
        {"tolerance 5", kSquare, kShifted, 5, Check::Intersect, 1},
        {"tolerance 5", kSquare, kShifted, 5, Check::Overlap, 1},
        {"tolerance 5", kSquare, kShifted, 5, Check::Union, 17500},
        {"tolerance 5", kSquare, kShifted, 5, Check::Intersection, 2500},
        {"tolerance 5", kSquare, kShifted, 5, Check::Difference, 7500},
        {"tolerance 100", kSquare, kShifted, 100, Check::Union, 17500},
        {"near 4e15", kFarSquare, kFarShifted, 0, Check::Overlap, 1},
        {"near 4e15", kFarSquare, kFarShifted, 0, Check::Union, 1.75e6},
        {"near 4e15", kFarSquare, kFarShifted, 0, Check::SymmetricDifference, 1.5e6},
    });
}

TEST(OverlayCasesTest, ArcsReturningOntoThemselves) {
    // Thinning keeps a point that steps back onto the vertex before the last: dropping it
    // would add the edge (80 60, 170 0), which passes through (125 30).
    constexpr const char* kSpike = "LINESTRING(0 0,80 0,80 60,80 0,170 0)";
    constexpr const char* kShortSpike = "LINESTRING(0 0,10 0,10 10,10 0,20 0)";
    VerifyAll({
        {"spike, segment above the line", kSpike, "LINESTRING(125 20,125 40)", 0, Check::Intersect,
         0},
        {"short spike, segment crossing the line", kShortSpike, "LINESTRING(15 -5,15 5)", 0,
         Check::Intersect, 1},
        {"short spike, segment crossing the line", kShortSpike, "LINESTRING(15 -5,15 5)", 0,
         Check::Touch, 0},
    });
}

TEST(OverlayCasesTest, ContoursNodedAgainstThemselves) {
    // A hole touching its shell in the middle of the edge B shares: the edge must be cut at
    // the hole's corner to be found shared. Again near (500000, 5500000) on a millimetre grid.
    constexpr const char* kHoled = "POLYGON((0 0,10 0,10 10,0 10,0 0),(10 5,5 3,5 7,10 5))";
    constexpr const char* kRight = "POLYGON((10 0,20 0,20 10,10 10,10 0))";
    constexpr const char* kFarHoled =
        "POLYGON((500000.123 5500000.456,500010.123 5500000.456,500010.123 5500010.456,"
        "500000.123 5500010.456,500000.123 5500000.456),(500010.123 5500005.456,"
        "500005.123 5500003.456,500005.123 5500007.456,500010.123 5500005.456))";
    constexpr const char* kFarRight =
        "POLYGON((500010.123 5500000.456,500020.123 5500000.456,500020.123 5500010.456,"
        "500010.123 5500010.456,500010.123 5500000.456))";
    // A line running back over part of itself.
    constexpr const char* kBack = "LINESTRING(0 0,110 0,60 0)";
    constexpr const char* kStraight = "LINESTRING(0 0,110 0)";
    VerifyAll({
        {"hole touching the shell", kHoled, kRight, 0, Check::Touch, 1},
        {"hole touching the shell", kHoled, kRight, 0, Check::Overlap, 0},
        {"hole touching the shell", kHoled, kRight, 0, Check::Union, 190},
        {"hole touching the shell", kHoled, kRight, 0, Check::UnionParts, 2},
        {"hole touching the shell", kHoled, kRight, 0, Check::Intersection, 0},
        {"hole touching the shell", kHoled, kRight, 0, Check::Difference, 90},
        {"hole touching the shell", kHoled, kRight, 0, Check::SymmetricDifference, 190},
        {"hole touching the shell, far", kFarHoled, kFarRight, 0, Check::Touch, 1},
        {"hole touching the shell, far", kFarHoled, kFarRight, 0, Check::Overlap, 0},
        {"hole touching the shell, far", kFarHoled, kFarRight, 0, Check::Union, 190},
        {"hole touching the shell, far", kFarHoled, kFarRight, 0, Check::Difference, 90},
        {"line running back", kBack, kStraight, 0, Check::Overlap, 0},
        {"line running back", kBack, kStraight, 0, Check::Union, 110},
        {"line running back", kBack, kStraight, 0, Check::Intersection, 110},
        {"line running back", kBack, kStraight, 0, Check::Difference, 0},
        {"line running back", kBack, kStraight, 0, Check::SymmetricDifference, 0},
        {"spike", "LINESTRING(0 0,80 0,80 60,80 0,170 0)", "LINESTRING(125 20,125 40)", 0,
         Check::Union, 250},
        {"spike, apart", "LINESTRING(0 0,80 0,80 60,80 0,170 0)", "LINESTRING(300 0,310 0)", 0,
         Check::Union, 240},
    });
}

TEST(OverlayCasesTest, PartsOfOneShapeMeeting) {
    // Parts sharing an edge, exactly or one unit in the last place off, are one area; a
    // triangle inside it against the shared edge adds nothing.
    constexpr const char* kTriangle = "POLYGON((10 0,10 10,15 5,10 0))";
    constexpr const char* kNearlyShared =
        "MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),((10 0,20 0,20 10,10.000000000000002 10,10 0)))";
    constexpr const char* kShared =
        "MULTIPOLYGON(((0 0,10 0,10 10,0 10,0 0)),((10 0,20 0,20 10,10 10,10 0)))";
    // Parts meeting at a corner one unit in the last place off, against a square across it.
    constexpr const char* kAcross = "POLYGON((10 5,10 15,20 15,20 5,10 5))";
    constexpr const char* kNearCorner =
        "MULTIPOLYGON(((0 0,0 10,10 10,10 0,0 0)),"
        "((10.000000000000002 10,10 20,20 20,20 10,10.000000000000002 10)))";
    // Parts meeting at a corner, one of them equal to the other shape.
    constexpr const char* kCorner =
        "MULTIPOLYGON(((10 10,10 20,20 20,20 10,10 10)),((20 20,20 30,30 30,30 20,20 20)))";
    constexpr const char* kEqualToPart = "POLYGON((20 20,20 30,30 30,30 20,20 20))";
    VerifyAll({
        {"edge shared within the snap distance", kTriangle, kNearlyShared, 0, Check::Union, 200},
        {"edge shared within the snap distance", kTriangle, kNearlyShared, 0, Check::UnionParts, 1},
        {"edge shared exactly", kTriangle, kShared, 0, Check::Union, 200},
        {"edge shared exactly", kTriangle, kShared, 0, Check::Overlap, 0},
        {"edge shared exactly", kTriangle, kShared, 0, Check::Touch, 0},
        {"edge shared exactly", kTriangle, kShared, 0, Check::Difference, 0},
        {"corner within the snap distance", kAcross, kNearCorner, 0, Check::Union, 250},
        {"corner within the snap distance", kAcross, kNearCorner, 0, Check::Intersection, 50},
        {"a part equal to the other shape", kEqualToPart, kCorner, 0, Check::Touch, 0},
        {"a part equal to the other shape", kEqualToPart, kCorner, 0, Check::Intersect, 1},
        {"a part equal to the other shape", kEqualToPart, kCorner, 0, Check::Overlap, 0},
    });
}

TEST(OverlayCasesTest, NeighboursSharingOneEdge) {
    // Two county polygons sharing the edge (118756.12 1859490.3, 119113.11 1835233.06), vertex
    // to vertex; also moved by (-76000, -1826000) and by (1e6, 0).
    constexpr const char* kA =
        "POLYGON((152281.92 1859957.07,152745.14 1835412.75,152591.74 1827321.39,"
        "119234.95 1826954.38,119113.11 1835233.06,118756.12 1859490.3,152281.92 1859957.07))";
    constexpr const char* kB =
        "POLYGON((82580.46 1849893.17,87137.75 1851770.24,88583.83 1859006.41,"
        "92572.61 1856740.64,95614.53 1857353.74,95863.34 1862074.02,92224.82 1860491.27,"
        "91271.39 1863946.16,94916.45 1864854.67,95190.33 1867457.18,118635.72 1867671.85,"
        "118756.12 1859490.3,119113.11 1835233.06,76312.35 1835005.19,75963.26 1839623.17,"
        "81133.97 1841984.01,80500.09 1844288.28,82580.46 1849893.17))";
    const double areas = test::FromWkt(kA)->Area() + test::FromWkt(kB)->Area();
    for (const Point2D by : {Point2D{0, 0}, Point2D{-76000, -1826000}, Point2D{1e6, 0}}) {
        const std::string what =
            "county borders moved by " + std::to_string(by.X) + " " + std::to_string(by.Y);
        for (const Case& c :
             {Case{"", kA, kB, 0, Check::Touch, 1}, Case{"", kA, kB, 0, Check::Overlap, 0},
              Case{"", kA, kB, 0, Check::Intersection, 0}, Case{"", kA, kB, 0, Check::Union, areas},
              Case{"", kA, kB, 0, Check::UnionParts, 1}}) {
            Case moved = c;
            moved.what = what.c_str();
            Verify(moved, by.X, by.Y);
        }
    }
}

TEST(OverlayCasesTest, SliversFarFromTheOrigin) {
    // A sliver triangle 30 micrometres high at its end, cut by a strip into a long piece and
    // a tip of 1.5e-9; near (500003, 5500050) the working tolerance is about 6e-9, yet the tip
    // is far wider than the snap distance and stays. The same near the origin.
    constexpr const char* kSliver =
        "POLYGON((500003 5500050,500003.02 5500050,500003.02 5500050.00003,500003 5500050))";
    constexpr const char* kStrip =
        "POLYGON((500003.015 5500049,500003.01995 5500049,500003.01995 5500051,"
        "500003.015 5500051,500003.015 5500049))";
    constexpr const char* kNearSliver = "POLYGON((3 50,3.02 50,3.02 50.00003,3 50))";
    constexpr const char* kNearStrip =
        "POLYGON((3.015 49,3.01995 49,3.01995 51,3.015 51,3.015 49))";
    VerifyAll({
        {"sliver far from the origin", kSliver, kStrip, 0, Check::Difference, 1.70246768912e-7},
        {"sliver near the origin", kNearSliver, kNearStrip, 0, Check::Difference, 1.70248125e-7},
    });
}

}  // namespace
}  // namespace gis
