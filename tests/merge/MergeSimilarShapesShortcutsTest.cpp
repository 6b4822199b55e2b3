// The exact answers that spare the joining relation tests: each must agree with the topology
// wherever it answers.
#include <gtest/gtest.h>

#include <random>

#include "JoiningFixtures.h"
#include "merge/ContactShortcuts.h"

namespace trasolit::test {
namespace {

std::unique_ptr<GisShape> Shape(ShapeType kind, const std::vector<Ring>& parts) {
    std::unique_ptr<GisShape> s = gis::MakeShape(kind, gis::Dimension::XY);
    AddGeometry(*s, parts);
    return s;
}

Ring Shifted(Ring r, double dx, double dy) {
    for (Point2D& p : r)
        p = {p.X + dx, p.Y + dy};
    return r;
}

struct ApartCase {
    std::string name;
    std::vector<Ring> a;
    std::vector<Ring> b;
    bool apart;
};

void PrintTo(const ApartCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<ApartCase> ApartCases() {
    Ring many;
    for (int i = 0; i < 300; ++i)
        many.push_back({1 + std::sin(i * 0.01), 1.0 * i / 300});
    return {
        {"EdgeNeighbours", {Rect(0, 0, 1, 1)}, {Rect(1, 0, 2, 1)}, true},
        {"EdgeNeighboursFarFromTheOrigin",
         {Rect(500000, 5000000, 500010, 5000010)},
         {Rect(500010, 5000000, 500020, 5000010)},
         true},
        // The longer one's vertex lies on the line of the shorter's edge: nothing is sure.
        {"NeighboursOfUnequalEdges", {Rect(0, 0, 1, 1)}, {Rect(1, 0, 2, 1.5)}, false},
        {"AHoledNeighbour",
         {Rect(0, 0, 1, 1)},
         {Rect(1, 0, 3, 1), {{1.5, 0.25}, {2.5, 0.25}, {2.5, 0.75}, {1.5, 0.75}}},
         true},
        // Vertices of the other on the lines of both edges at the corner: nothing is sure.
        {"CornerNeighbours", {Rect(0, 0, 1, 1)}, {Rect(1, 1, 2, 2)}, false},
        {"OverlappingSquaresWithACommonCorner", {Rect(0, 0, 2, 2)}, {Rect(0, 0, 1, 3)}, false},
        {"AnIslandOnTheOuterRing", {Rect(0, 0, 4, 4)}, {Rect(0, 0, 1, 1)}, false},
        // Apart, but reaching round the common edge's line.
        {"ANeighbourReachingRound",
         {Rect(0, 0, 1, 1)},
         {{{1, 0}, {1, 1}, {1.2, 1}, {1.2, 1.4}, {-1, 1.4}, {-1, 1.2}, {1.1, 1.2}, {1.1, 0}}},
         false},
        // One vertex of the second 1e-7 across the common edge's line, at map coordinates.
        {"ASliverAcrossTheLine",
         {Rect(500000, 5000000, 500010, 5000010)},
         {{{500010, 5000000},
           {500010, 5000010},
           {500020, 5000010},
           {500020, 5000005},
           {500010 - 1e-7, 5000005}}},
         false},
        {"NoCommonVertex", {Rect(0, 0, 1, 1)}, {Rect(1, 0.25, 2, 0.75)}, false},
        {"TooManyVertices", {many}, {Shifted(many, 1, 0)}, false},
    };
}

class InteriorsApartTest : public ::testing::TestWithParam<ApartCase> {};

TEST_P(InteriorsApartTest, AnswersOnlyWhereSure) {
    const ApartCase& c = GetParam();
    const auto a = Shape(ShapeType::Polygon, c.a);
    const auto b = Shape(ShapeType::Polygon, c.b);
    EXPECT_EQ(InteriorsClearlyApart(*a, *b), c.apart);
    EXPECT_EQ(InteriorsClearlyApart(*b, *a), c.apart);
    if (c.apart) {
        gis::GisTopology topology;
        EXPECT_FALSE(topology.Relate(a.get(), b.get(), "T"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InteriorsApartTest, ::testing::ValuesIn(ApartCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ContactShortcutsTest, SharedVerticesNeedLengthOrArea) {
    const auto square = Shape(ShapeType::Polygon, {Rect(0, 0, 1, 1)});
    const auto flat = Shape(ShapeType::Polygon, {{{1, 1}, {2, 1}, {3, 1}}});
    const auto line = Shape(ShapeType::Arc, {{{1, 1}, {2, 2}}});
    const auto point = Shape(ShapeType::Point, {{{1, 1}}});
    const SharedVertices ofSquare(*square);
    EXPECT_TRUE(ofSquare.SharedWith(*line));
    EXPECT_FALSE(ofSquare.SharedWith(*flat));
    EXPECT_FALSE(ofSquare.SharedWith(*point));
    EXPECT_FALSE(SharedVertices(*flat).SharedWith(*square));
    EXPECT_FALSE(ofSquare.SharedWith(*Shape(ShapeType::Polygon, {Rect(1.5, 0, 2, 1)})));
}

// Random quadrilaterals on a jittered grid far from the origin, each paired with its
// neighbours and with random quadrilaterals hanging from one of its corners (which often
// overlap it): wherever a shortcut answers, the topology answers the same.
TEST(ContactShortcutsTest, AgreeWithTheTopologyOnRandomPairs) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> jitter(-3, 3);
    std::uniform_real_distribution<double> reach(-12, 12);
    const int n = 12;
    std::vector<Point2D> v((n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i)
            v[static_cast<size_t>(j * (n + 1) + i)] = {500000 + 10 * i + jitter(rng),
                                                       5000000 + 10 * j + jitter(rng)};
    }
    auto at = [&](int i, int j) { return v[static_cast<size_t>(j * (n + 1) + i)]; };
    std::vector<std::unique_ptr<GisShape>> cells;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            cells.push_back(Shape(ShapeType::Polygon,
                                  {{at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)}}));
        }
    }
    gis::GisTopology topology;
    int apart = 0;
    int shared = 0;
    auto check = [&](const GisShape& a, const GisShape& b) {
        if (SharedVertices(a).SharedWith(b)) {
            ++shared;
            EXPECT_TRUE(topology.Intersect(&a, &b));
        }
        if (InteriorsClearlyApart(a, b)) {
            ++apart;
            EXPECT_FALSE(topology.Relate(&a, &b, "T"));
        }
    };
    for (size_t k = 0; k < cells.size(); ++k) {
        for (size_t m = k + 1; m < cells.size() && m <= k + n + 1; ++m)
            check(*cells[k], *cells[m]);
        const Point2D corner = cells[k]->GetPoint(0, 0);
        Ring hanging{corner};
        for (int q = 0; q < 3; ++q)
            hanging.push_back({corner.X + reach(rng), corner.Y + reach(rng)});
        check(*cells[k], *Shape(ShapeType::Polygon, {hanging}));
    }
    EXPECT_GT(apart, 200);
    EXPECT_GT(shared, 500);
}

}  // namespace
}  // namespace trasolit::test
