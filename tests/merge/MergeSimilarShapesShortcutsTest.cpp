// The exact answers that spare the joining relation tests: each must agree with the topology
// wherever it answers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <utility>

#include "GeosFixtures.h"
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

// ---- interiors apart along chains of shared edges ----

constexpr double kX0 = 500000;
constexpr double kY0 = 5500000;

Ring Moved(const Ring& r, double dx, double dy) {
    return Shifted(r, dx, dy);
}

// The answer of the chain proof, at the tolerance the topology adapts to the pair.
bool ApartAlongChains(const GisShape& a, const GisShape& b) {
    const gis::GisTopology topology;
    return InteriorsApartAlongChains(AreaRing(a), AreaRing(b), topology.AdaptedTolerance(&a, &b));
}

struct ChainCase {
    std::string name;
    std::vector<Ring> a;
    std::vector<Ring> b;
    bool apart;  // what the proof answers
    bool meet;   // what Relate says of the interiors
};

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<ChainCase> ChainCases() {
    // A cell whose top is a chain of three edges, and the cell above sharing that chain.
    const Ring below{{0, 0}, {0, 10}, {4, 11}, {7, 9}, {10, 10}, {10, 0}};
    const Ring above{{0, 10}, {0, 20}, {10, 20}, {10, 10}, {7, 9}, {4, 11}};
    const Ring belowFar = Moved(below, kX0, kY0);
    const Ring aboveFar = Moved(above, kX0, kY0);
    Ring ccwBelow(belowFar.rbegin(), belowFar.rend());
    // The cell above with a spike from the chain down into the cell below.
    const Ring spiked =
        Moved({{0, 10}, {0, 20}, {10, 20}, {10, 10}, {7, 9}, {5.5, 5}, {4, 11}}, kX0, kY0);
    // The cell above, going on round the right side and cutting into the cell below's corner.
    const Ring cutting = Moved({{0, 10},
                                {0, 20},
                                {20, 20},
                                {20, -5},
                                {5, -5},
                                {5, 3},
                                {12, 3},
                                {12, 8},
                                {10, 10},
                                {7, 9},
                                {4, 11}},
                               kX0, kY0);
    // A larger area holding the cell below, sharing its bottom edge.
    const Ring holding = Moved({{-5, 0}, {-5, 20}, {15, 20}, {15, 0}, {10, 0}, {0, 0}}, kX0, kY0);
    // A U round the cell below, sharing its left and right edges and bowing over its top.
    const Ring around =
        Moved({{0, 0}, {0, 10}, {5, 12}, {10, 10}, {10, 0}, {15, 0}, {15, 15}, {-5, 15}, {-5, 0}},
              kX0, kY0);
    const Ring cell = Moved({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, kX0, kY0);
    const Ring frame = Moved({{-10, -10}, {-10, 20}, {20, 20}, {20, -10}}, kX0, kY0);
    return {
        {"AChainOfThreeEdges", {belowFar}, {aboveFar}, true, false},
        {"AChainNearTheOrigin", {below}, {above}, true, false},
        {"ACounterClockwiseRing", {ccwBelow}, {aboveFar}, true, false},
        {"CornerNeighbours",
         {Moved(Rect(0, 0, 1, 1), kX0, kY0)},
         {Moved(Rect(1, 1, 2, 2), kX0, kY0)},
         true,
         false},
        {"TwoChains",
         {Moved({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, kX0, kY0)},
         {around},
         true,
         false},
        // Apart, though no line along a common edge separates them.
        {"ANeighbourReachingRound",
         {Rect(0, 0, 1, 1)},
         {{{1, 0}, {1, 1}, {1.1, 1}, {1.1, 1.2}, {-1, 1.2}, {-1, 1.4}, {1.2, 1.4}, {1.2, 0}}},
         true,
         false},
        // Its ring crosses itself: the even-odd rule gives the part over the other.
        {"ASelfCrossingNeighbour",
         {Rect(0, 0, 1, 1)},
         {{{1, 0}, {1, 1}, {1.2, 1}, {1.2, 1.4}, {-1, 1.4}, {-1, 1.2}, {1.1, 1.2}, {1.1, 0}}},
         false,
         true},
        {"AChainWithASpikeIntoTheOther", {belowFar}, {spiked}, false, true},
        {"AChainAndAnOverlapElsewhere", {belowFar}, {cutting}, false, true},
        {"OneInsideTheOtherAlongAChain", {belowFar}, {holding}, false, true},
        {"EqualAreas", {belowFar}, {belowFar}, false, true},
        // The holed area has two rings: the proof does not answer.
        {"OneFillingTheOthersHole", {frame, cell}, {cell}, false, false},
        {"OneInsideTheOthersHoleAlongAChain",
         {frame, Moved({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, kX0, kY0)},
         {Moved({{0, 0}, {0, 10}, {5, 5}}, kX0, kY0)},
         false,
         false},
        {"NothingShared", {belowFar}, {Moved(above, kX0, kY0 + 1)}, false, false},
    };
}

class ChainProofTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainProofTest, AnswersOnlyWhatRelateSays) {
    const ChainCase& c = GetParam();
    const auto a = Shape(ShapeType::Polygon, c.a);
    const auto b = Shape(ShapeType::Polygon, c.b);
    gis::GisTopology topology;
    EXPECT_EQ(topology.Relate(a.get(), b.get(), "T"), c.meet);
    EXPECT_EQ(ApartAlongChains(*a, *b), c.apart);
    EXPECT_EQ(ApartAlongChains(*b, *a), c.apart);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainProofTest, ::testing::ValuesIn(ChainCases()),
                         [](const auto& info) { return info.param.name; });

// A vertex of the upper area comes near the lower one's top edge, from outside (a gap) or from
// inside (an overlap), at distances measured in the proof's margin (1000 working tolerances):
// within the margin the proof gives up, beyond it it answers, and never against Relate.
TEST(ChainProofTest, NearMissesWithinAndBeyondTheMargin) {
    const Ring lower = Moved({{0, 0}, {0, 10}, {10, 10}, {10, 5}, {10, 0}}, kX0, kY0);
    auto upper = [&](double gap) {
        return Moved({{10, 0}, {10, 5}, {10, 10}, {5, 10 + gap}, {5, 12}, {20, 12}, {20, 0}}, kX0,
                     kY0);
    };
    const auto a = Shape(ShapeType::Polygon, {lower});
    const double margin = 1000 * gis::GisTopology().AdaptedTolerance(
                                     a.get(), Shape(ShapeType::Polygon, {upper(0)}).get());
    ASSERT_GT(margin, 1e-7);
    ASSERT_LT(margin, 1e-3);
    for (const double share : {-100.0, -2.0, -0.5, 0.5, 0.9, 2.0, 100.0}) {
        const auto b = Shape(ShapeType::Polygon, {upper(share * margin)});
        gis::GisTopology topology;
        const bool meet = topology.Relate(a.get(), b.get(), "T");
        EXPECT_EQ(meet, share < 0) << share;
        EXPECT_EQ(ApartAlongChains(*a, *b), share > 1) << share;
        EXPECT_EQ(ApartAlongChains(*b, *a), share > 1) << share;
    }
}

// A kept ring is the shape's own, also for two shapes whose uids would share a place.
TEST(ChainProofTest, KeptRingsBelongToTheirShapes) {
    const auto a =
        Shape(ShapeType::Polygon, {Moved({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, kX0, kY0)});
    const auto b =
        Shape(ShapeType::Polygon, {Moved({{10, 0}, {10, 10}, {20, 10}, {20, 0}}, kX0, kY0)});
    const auto c =
        Shape(ShapeType::Polygon, {Moved({{5, 0}, {5, 10}, {20, 10}, {20, 0}}, kX0, kY0)});
    const double t = gis::GisTopology().AdaptedTolerance(a.get(), b.get());
    AreaRings rings;
    for (const int uid : {1, 4097, 8193}) {
        a->SetUid(1);
        b->SetUid(uid);
        c->SetUid(uid);
        auto [ra, rb] = rings.Of(*a, *b);
        EXPECT_TRUE(InteriorsApartAlongChains(*ra, *rb, t)) << uid;
        // Another shape under the same uid is read anew.
        auto [ra2, rc] = rings.Of(*a, *c);
        EXPECT_FALSE(InteriorsApartAlongChains(*ra2, *rc, t)) << uid;
    }
}

// The rings of an n x n mosaic of cells at map coordinates with shared, jittered corners and
// bent edges (two points along each horizontal edge, one along each vertical one), row by row:
// neighbours share chains of two or three edges, corner neighbours one vertex.
std::vector<Ring> BentCells(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> corner(-2, 2);
    std::uniform_real_distribution<double> bend(-0.5, 0.5);
    const auto index = [&](int i, int j) { return static_cast<size_t>(j * (n + 1) + i); };
    std::vector<Point2D> corners(index(n, n) + 1);
    std::vector<Point2D> alongRow1(corners.size()), alongRow2(corners.size()),
        alongColumn(corners.size());
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i)
            corners[index(i, j)] = {kX0 + 10 * i + corner(rng), kY0 + 10 * j + corner(rng)};
    }
    auto between = [](Point2D p, Point2D q, double t) {
        return Point2D{p.X + t * (q.X - p.X), p.Y + t * (q.Y - p.Y)};
    };
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            if (i < n) {
                const Point2D p = corners[index(i, j)], q = corners[index(i + 1, j)];
                alongRow1[index(i, j)] = between(p, q, 1 / 3.0);
                alongRow1[index(i, j)].Y += bend(rng);
                alongRow2[index(i, j)] = between(p, q, 2 / 3.0);
                alongRow2[index(i, j)].Y += bend(rng);
            }
            if (j < n) {
                alongColumn[index(i, j)] =
                    between(corners[index(i, j)], corners[index(i, j + 1)], 0.5);
                alongColumn[index(i, j)].X += bend(rng);
            }
        }
    }
    std::vector<Ring> cells;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            cells.push_back({corners[index(i, j)], alongColumn[index(i, j)],
                             corners[index(i, j + 1)], alongRow1[index(i, j + 1)],
                             alongRow2[index(i, j + 1)], corners[index(i + 1, j + 1)],
                             alongColumn[index(i + 1, j)], corners[index(i + 1, j)],
                             alongRow2[index(i, j)], alongRow1[index(i, j)]});
        }
    }
    return cells;
}

// Cells of bent mosaics paired with their neighbours; in some pairs one vertex of the second
// is moved by a random small amount (from far below the margin to far above it), which opens
// gaps, makes overlaps and crossings and breaks shared vertices. Wherever the proof answers,
// Relate finds the interiors apart, and so does GEOS.
TEST(ChainProofTest, AgreesWithRelateAndGeosOnJitteredMosaics) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> power(-10, -1);
    std::uniform_real_distribution<double> unit(-1, 1);
    const int n = 10;
    const std::vector<Ring> cells = BentCells(rng, n);
    int apart = 0, meet = 0, moved = 0;
    gis::GisTopology topology;
    Geos geos;
    auto check = [&](const Ring& ra, const Ring& rb) {
        const auto a = Shape(ShapeType::Polygon, {ra});
        const auto b = Shape(ShapeType::Polygon, {rb});
        const bool interiorsMeet = topology.Relate(a.get(), b.get(), "T");
        meet += interiorsMeet;
        for (const auto& [x, y] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
            if (ApartAlongChains(*x, *y)) {
                ++apart;
                EXPECT_FALSE(interiorsMeet) << x->GetPoint(0, 0).X << " " << x->GetPoint(0, 0).Y;
                // GEOS, exact and without tolerance, sees the interiors apart as well.
                const Geos::Geometry ga = geos.Polygon(ra, {});
                const Geos::Geometry gb = geos.Polygon(rb, {});
                EXPECT_EQ(GEOSRelatePattern_r(geos.H(), ga.get(), gb.get(), "F********"), 1)
                    << x->GetPoint(0, 0).X << " " << x->GetPoint(0, 0).Y;
            }
        }
    };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const Ring& ra = cells[static_cast<size_t>(j * n + i)];
            for (const auto& [di, dj] : {std::pair{1, 0}, {0, 1}, {1, 1}, {-1, 1}}) {
                if (i + di < 0 || i + di >= n || j + dj >= n)
                    continue;
                const Ring& rb = cells[static_cast<size_t>((j + dj) * n + i + di)];
                check(ra, rb);
                for (size_t k = 0; k < rb.size(); ++k) {
                    Ring shifted = rb;
                    const double step = std::pow(10.0, power(rng));
                    shifted[k].X += step * unit(rng);
                    shifted[k].Y += step * unit(rng);
                    ++moved;
                    check(ra, shifted);
                }
            }
        }
    }
    EXPECT_GT(apart, 1000);
    EXPECT_GT(meet, 200);
    EXPECT_GT(moved, 2000);
}

// The joining, whose checks the proof answers for most pairs of bent cells, gives what growing
// each new object by unions gives, with the checks on: cells of two values in blocks or at
// random, over two occurrences, some with a vertex moved into a neighbour or away from it.
TEST(ChainProofTest, JoiningBentMosaicsGivesWhatGrowingShapesGives) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> share(0, 1);
    std::uniform_real_distribution<double> step(-0.6, 0.6);
    const std::vector<FieldSpec> fields = {{"KOD", gis::gisFieldTypeString, 10, 0}};
    const JoinOptions options[] = {
        {true, true, true, true}, {true, true, false, true}, {true, false, true, true}};
    int touches = 0, overlaps = 0;
    for (int round = 0; round < 6; ++round) {
        const int n = 8;
        const std::vector<Ring> cells = BentCells(rng, n);
        std::vector<SourceObject> occurrence[2];
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                Ring ring = cells[static_cast<size_t>(j * n + i)];
                if (share(rng) < 0.15) {
                    Point2D& p = ring[static_cast<size_t>(rng() % ring.size())];
                    p = {p.X + step(rng), p.Y + step(rng)};
                }
                const bool blocks = round % 2 == 0;
                const int value = blocks ? (i / 3 + j / 2) % 2 : static_cast<int>(rng() % 2);
                occurrence[(i + j) % 2].push_back(
                    Polygon({ring}, {GisValue(std::string(1, static_cast<char>('A' + value)))}));
            }
        }
        const JoinOptions o = options[round % 3];
        auto expectedOutput = MakeOutput(false);
        auto actualOutput = MakeOutput(true);
        ReferenceJoining reference(o);
        LayerJoining joining(o);
        ProgressObserver observer;
        std::atomic<bool> stop{false};
        for (int k = 0; k < 2; ++k) {
            const auto source = MakeSource(fields, occurrence[k]);
            reference.Merge(*source, *expectedOutput, ".shp", k + 1);
            const auto again = MakeSource(fields, occurrence[k]);
            joining.MergeSimilarShapes(*again, *actualOutput, ".shp", k + 1, observer, stop);
        }
        joining.Finish(*actualOutput);
        touches += static_cast<int>(joining.TouchPairs().size());
        overlaps += joining.OverlapCount();
        ExpectSameOutcome(OutcomeOf(reference, *expectedOutput), OutcomeOf(joining, *actualOutput),
                          "round " + std::to_string(round));
        if (HasFailure())
            break;
    }
    EXPECT_GT(touches, 5);
    EXPECT_GT(overlaps, 20);
}

}  // namespace
}  // namespace trasolit::test
