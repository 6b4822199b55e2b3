// Relation tests with a prepared shape: the same answers and the same adapted tolerance as
// relating the shape itself, on generated families of pairs, and never an answer for a
// geometry the shape no longer has.
#include "gis/topology/GisPreparedShape.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ShapeBuilders.h"
#include "gis/topology/GisTopology.h"

namespace gis {
namespace {

using test::MakeArc;
using test::MakeMultiPoint;
using test::MakePoint;
using test::MakePolygon;
using test::Ring;
using test::Square;

constexpr double kPi = 3.141592653589793;

enum class Test { Intersect, Touch, Overlap, Relate };

struct Question {
    Test test;
    const char* pattern;  // for Relate
};

// The joining step's three tests, and patterns that read every cell of the matrix.
const Question kQuestions[] = {
    {Test::Intersect, ""},       {Test::Touch, ""},           {Test::Overlap, ""},
    {Test::Relate, "T*F**F***"}, {Test::Relate, "T*****FF*"}, {Test::Relate, "FF*FF****"},
    {Test::Relate, "****T"},     {Test::Relate, "F***1****"}, {Test::Relate, "F***0****"},
    {Test::Relate, "2*2***2**"}, {Test::Relate, "1*T***T**"}, {Test::Relate, "0********"},
};

const char* Name(const Question& q) {
    switch (q.test) {
        case Test::Intersect:
            return "Intersect";
        case Test::Touch:
            return "Touch";
        case Test::Overlap:
            return "Overlap";
        case Test::Relate:
            return q.pattern;
    }
    return "";
}

// `A` is a shape pointer or a prepared shape, `B` a shape pointer or (with A prepared) a prepared
// shape: the same call either way.
template <typename A, typename B>
bool Ask(GisTopology& t, const A& a, const B& b, const Question& q) {
    switch (q.test) {
        case Test::Intersect:
            return t.Intersect(a, b);
        case Test::Touch:
            return t.Touch(a, b);
        case Test::Overlap:
            return t.Overlap(a, b);
        case Test::Relate:
            return t.Relate(a, b, q.pattern);
    }
    return false;
}

// Three topology objects with the same start tolerance, one relating shapes, one a prepared
// shape as A and one prepared shapes on both sides, asked the same questions in the same order:
// after each, the answers and the adapted tolerances must be equal. The prepared shapes are
// kept across pairs, as the joining step keeps the new object's and the members'.
class Lockstep {
public:
    explicit Lockstep(double tolerance) {
        plain_.SetTolerance(tolerance);
        prepared_.SetTolerance(tolerance);
        both_.SetTolerance(tolerance);
    }

    // Every question, for (a, b); `preparedB` (of b) also for the pair both prepared.
    void Compare(const GisPreparedShape& a, const GisShape& b, const std::string& what,
                 const GisPreparedShape* preparedB = nullptr) {
        for (const Question& q : kQuestions) {
            const bool expected = Ask(plain_, &a.Shape(), &b, q);
            EXPECT_EQ(Ask(prepared_, a, &b, q), expected) << Name(q) << ": " << what;
            ASSERT_EQ(prepared_.Tolerance(), plain_.Tolerance()) << Name(q) << ": " << what;
            if (preparedB != nullptr) {
                EXPECT_EQ(Ask(both_, a, *preparedB, q), expected)
                    << Name(q) << ", B prepared: " << what;
                ASSERT_EQ(both_.Tolerance(), plain_.Tolerance())
                    << Name(q) << ", B prepared: " << what;
            }
            answers_[expected] += 1;
        }
    }

    // Both orders of the pair, each shape prepared in turn, and both prepared.
    void CompareBothWays(const GisShape& a, const GisShape& b, const std::string& what) {
        const GisPreparedShape pa(a), pb(b);
        Compare(pa, b, what, &pb);
        Compare(pb, a, what + " (reversed)", &pa);
    }

    // Answers of each kind seen, so that a family is known to ask both.
    int Answers(bool which) const { return answers_[which]; }

private:
    GisTopology plain_, prepared_, both_;
    int answers_[2] = {0, 0};
};

// A mosaic laid like bricks: rows of cells between long lines, each row shifted by half a cell,
// corners jittered, every side a wavy line of 4 to 20 vertices shared by the two cells it parts.
std::vector<Ring> BrickMosaic(int columns, int rows, double x0, double y0, double size,
                              unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const int halves = 2 * columns + 2;
    std::vector<Point2D> corners;
    for (int j = 0; j <= rows; ++j) {
        for (int h = 0; h < halves; ++h) {
            const double jx = 0.3 * (unit(rng) - 0.5), jy = 0.3 * (unit(rng) - 0.5);
            corners.push_back({x0 + (0.5 * h + jx) * size, y0 + (j + jy) * size});
        }
    }
    auto corner = [&](int j, int h) { return corners[static_cast<size_t>(j * halves + h)]; };
    auto side = [&](Point2D p, Point2D q, double reach) {
        const int n = 4 + static_cast<int>(16 * unit(rng));
        const double dx = q.X - p.X, dy = q.Y - p.Y;
        const double length = std::hypot(dx, dy);
        const double amplitude = reach * length * unit(rng);
        Ring line{p};
        for (int k = 1; k < n; ++k) {
            const double t = static_cast<double>(k) / n;
            const double off = amplitude * std::sin(kPi * t) * std::sin(2 * kPi * t);
            line.push_back({p.X + t * dx - off * dy / length, p.Y + t * dy + off * dx / length});
        }
        line.push_back(q);
        return line;
    };
    std::vector<std::vector<Ring>> along(static_cast<size_t>(rows + 1));
    std::vector<std::vector<Ring>> up(static_cast<size_t>(rows));
    for (int j = 0; j <= rows; ++j) {
        for (int h = 0; h + 1 < halves; ++h)
            along[static_cast<size_t>(j)].push_back(side(corner(j, h), corner(j, h + 1), 0.1));
        if (j == rows)
            continue;
        for (int h = 0; h < halves; ++h)
            up[static_cast<size_t>(j)].push_back(side(corner(j, h), corner(j + 1, h), 0.3));
    }
    auto append = [](Ring& ring, const Ring& line, bool reversed) {
        if (reversed)
            ring.insert(ring.end(), line.rbegin(), line.rend() - 1);
        else
            ring.insert(ring.end(), line.begin(), line.end() - 1);
    };
    std::vector<Ring> cells;
    for (int j = 0; j < rows; ++j) {
        for (int k = 0; k < columns; ++k) {
            const size_t h = static_cast<size_t>(2 * k + j % 2);
            const auto& sides = up[static_cast<size_t>(j)];
            const auto& top = along[static_cast<size_t>(j + 1)];
            const auto& bottom = along[static_cast<size_t>(j)];
            Ring ring;
            append(ring, sides[h], false);
            append(ring, top[h], false);
            append(ring, top[h + 1], false);
            append(ring, sides[h + 2], true);
            append(ring, bottom[h + 1], true);
            append(ring, bottom[h], true);
            cells.push_back(ring);
        }
    }
    return cells;
}

std::string Wkt(const std::vector<Ring>& rings) {
    std::ostringstream out;
    out.precision(17);
    out << "POLYGON (";
    for (size_t r = 0; r < rings.size(); ++r) {
        out << (r ? ", (" : "(");
        for (const Point2D& p : rings[r])
            out << p.X << " " << p.Y << ", ";
        out << rings[r].front().X << " " << rings[r].front().Y << ")";
    }
    out << ")";
    return out.str();
}

class GeosReader {
public:
    GeosReader() : h_(GEOS_init_r()), reader_(GEOSWKTReader_create_r(h_)) {}
    ~GeosReader() {
        GEOSWKTReader_destroy_r(h_, reader_);
        GEOS_finish_r(h_);
    }
    GeosReader(const GeosReader&) = delete;
    GeosReader& operator=(const GeosReader&) = delete;

    // Intersects, Touches and Overlaps of two polygons given by their rings.
    std::vector<bool> Relations(const std::vector<Ring>& a, const std::vector<Ring>& b) const {
        GEOSGeometry* ga = GEOSWKTReader_read_r(h_, reader_, Wkt(a).c_str());
        GEOSGeometry* gb = GEOSWKTReader_read_r(h_, reader_, Wkt(b).c_str());
        std::vector<bool> out{GEOSIntersects_r(h_, ga, gb) == 1, GEOSTouches_r(h_, ga, gb) == 1,
                              GEOSOverlaps_r(h_, ga, gb) == 1};
        GEOSGeom_destroy_r(h_, ga);
        GEOSGeom_destroy_r(h_, gb);
        return out;
    }

private:
    GEOSContextHandle_t h_;
    GEOSWKTReader* reader_;
};

bool ExtentsOverlap(const GisShape& a, const GisShape& b) {
    return ExtentsMeet(a.Extent(), b.Extent());
}

TEST(PreparedShapeTest, MosaicNeighboursAgreeWithTheShapesAndWithGeos) {
    // Cells with long shared borders, every pair whose extents meet, both ways, at the
    // tolerances of the joining step and at coarser ones, near the origin of a map grid and far
    // out. At tolerance 0 the answers are also GEOS's (the coordinates are exact).
    struct Case {
        double x0, y0, size, tolerance;
    };
    const Case cases[] = {
        {500000, 5500000, 2000, 0}, {500000, 5500000, 2000, 1e-12},
        {500000, 5500000, 2000, 1}, {500000, 5500000, 2000, 100},
        {1e4, 1e4, 3e5, 0},         {1e15, 1e15, 1e6, 0},
        {-7e14, 3e14, 5e4, 0.01},
    };
    const GeosReader geos;
    for (const Case& c : cases) {
        const std::vector<Ring> cells = BrickMosaic(6, 5, c.x0, c.y0, c.size, 7);
        std::vector<std::unique_ptr<GisShape>> shapes;
        for (const Ring& r : cells)
            shapes.push_back(MakePolygon({r}));
        Lockstep lockstep(c.tolerance);
        // Every cell prepared once, standing as B for each of its neighbours in turn.
        std::vector<GisPreparedShape> asB;
        for (const auto& shape : shapes)
            asB.emplace_back(*shape);
        int pairs = 0;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const GisPreparedShape prepared(*shapes[i]);
            for (size_t j = 0; j < shapes.size(); ++j) {
                if (i == j || !ExtentsOverlap(*shapes[i], *shapes[j]))
                    continue;
                const std::string what = "cells " + std::to_string(i) + ", " + std::to_string(j) +
                                         " at " + std::to_string(c.x0) + ", tolerance " +
                                         std::to_string(c.tolerance);
                lockstep.Compare(prepared, *shapes[j], what, &asB[j]);
                ++pairs;
                if (c.tolerance != 0 || c.x0 > 1e14 || c.x0 < -1e14)
                    continue;
                GisTopology t;
                const std::vector<bool> expected = geos.Relations({cells[i]}, {cells[j]});
                EXPECT_EQ(t.Intersect(prepared, shapes[j].get()), expected[0]) << what;
                EXPECT_EQ(t.Touch(prepared, shapes[j].get()), expected[1]) << what;
                EXPECT_EQ(t.Overlap(prepared, shapes[j].get()), expected[2]) << what;
            }
        }
        EXPECT_GT(pairs, 100);
        EXPECT_GT(lockstep.Answers(true), 0);
        EXPECT_GT(lockstep.Answers(false), 0);
    }
}

// A star-shaped ring around (cx, cy) of about `radius`, clockwise.
Ring Star(std::mt19937& rng, double cx, double cy, double radius, int vertices) {
    std::uniform_real_distribution<double> unit(0, 1);
    Ring r;
    for (int k = 0; k < vertices; ++k) {
        const double a = -2 * kPi * k / vertices;
        const double len = radius * (0.7 + 0.3 * unit(rng));
        r.push_back({cx + len * std::cos(a), cy + len * std::sin(a)});
    }
    return r;
}

TEST(PreparedShapeTest, PairsNearTheSnapDistanceAgree) {
    // Where noding could go either way the prepared tests must take the full way: squares and
    // stars apart, touching and overlapping by gaps around the snap distance and the margin
    // beyond which nothing is noded, at both sides, inside holes and inside each other.
    for (const double tolerance : {1e-3, 1.0, 100.0}) {
        Lockstep lockstep(tolerance);
        // The working tolerance stays `tolerance` for these sizes and places.
        const double s = 0.9 * tolerance / 2 * 0.7071067811865475;
        const double size = 10000 * tolerance;
        const double x = 500000, y = 5500000;
        for (const double gap :
             {-0.5 * size, -s, -0.5 * s, 0.0, 0.5 * s, 0.99 * s, s, 1.01 * s, 2 * s, tolerance,
              999 * tolerance, 1000 * tolerance, 1001 * tolerance, 2000 * tolerance}) {
            const std::string what =
                "gap " + std::to_string(gap) + ", tolerance " + std::to_string(tolerance);
            const auto left = MakePolygon({Square(x, y, size)});
            // Side by side, offset along the shared side so that corners do not meet.
            lockstep.CompareBothWays(*left,
                                     *MakePolygon({Square(x + size + gap, y + 0.3 * size, size)}),
                                     "side by side, " + what);
            // Corner to corner.
            lockstep.CompareBothWays(*left,
                                     *MakePolygon({Square(x + size + gap, y + size + gap, size)}),
                                     "corner to corner, " + what);
            // Inside a larger square, `gap` from its side.
            const auto outer = MakePolygon({Square(x, y, 3 * size)});
            lockstep.CompareBothWays(*outer, *MakePolygon({Square(x + gap, y + size, size)}),
                                     "inside, " + what);
            // Inside the hole of a polygon, `gap` from the hole's side.
            const auto holed =
                MakePolygon({Square(x, y, 5 * size), Square(x + size, y + size, 3 * size, false)});
            lockstep.CompareBothWays(*holed,
                                     *MakePolygon({Square(x + size + gap, y + 2 * size, size)}),
                                     "in the hole, " + what);
            // Two islands with the other between them.
            const auto islands =
                MakePolygon({Square(x, y, size), Square(x + 2 * size + 2 * gap, y, size)});
            lockstep.CompareBothWays(*islands, *MakePolygon({Square(x + size + gap, y, size)}),
                                     "between islands, " + what);
        }
        std::mt19937 rng(static_cast<unsigned>(tolerance * 1000) + 5);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int k = 0; k < 150; ++k) {
            const double radius = 5000 * tolerance;
            const double apart = radius * (1.4 + 0.4 * unit(rng));
            const auto a = MakePolygon({Star(rng, x, y, radius, 20)});
            const auto b = MakePolygon({Star(rng, x + apart, y, radius, 20)});
            lockstep.CompareBothWays(*a, *b, "stars " + std::to_string(k));
        }
        EXPECT_GT(lockstep.Answers(true), 0);
        EXPECT_GT(lockstep.Answers(false), 0);
    }
}

TEST(PreparedShapeTest, HolesMultipolygonsAndSharedVerticesAgree) {
    // Rings of one polygon meeting each other (a hole touching its shell, islands sharing a
    // corner), neighbours meeting such rings at shared vertices, and vertices of one polygon
    // that stand within the snap distance of the shared one.
    const double x = 500000, y = 5500000;
    const auto touchingHole =
        MakePolygon({Square(x, y, 10), {{x, y + 5}, {x + 4, y + 7}, {x + 4, y + 3}}});
    const auto filler = MakePolygon({{{x, y + 5}, {x + 4, y + 7}, {x + 4, y + 3}}});
    const auto outside = MakePolygon({{{x, y + 5}, {x - 5, y + 7}, {x - 5, y + 3}}});
    const auto islands = MakePolygon({Square(x, y, 5), Square(x + 5, y + 5, 5)});
    const auto acrossCorner = MakePolygon({Square(x + 5, y, 5)});
    const auto inCorner = MakePolygon({Square(x + 4, y + 4, 2)});
    const auto nearPair = MakePolygon({Square(x, y, 5), Square(x + 5 + 1e-10, y + 5 + 1e-10, 5)});
    const auto ring = MakePolygon({Square(x - 10, y - 10, 30), Square(x - 5, y - 5, 20, false)});
    const std::vector<const GisShape*> shapes{
        touchingHole.get(), filler.get(),   outside.get(),  islands.get(),
        acrossCorner.get(), inCorner.get(), nearPair.get(), ring.get()};
    for (const double tolerance : {0.0, 1e-12, 1e-9, 0.01, 1.0}) {
        Lockstep lockstep(tolerance);
        std::vector<GisPreparedShape> asB;
        for (const GisShape* shape : shapes)
            asB.emplace_back(*shape);
        for (size_t i = 0; i < shapes.size(); ++i) {
            for (size_t j = 0; j < shapes.size(); ++j) {
                if (i != j)
                    lockstep.Compare(GisPreparedShape(*shapes[i]), *shapes[j],
                                     "shapes " + std::to_string(i) + ", " + std::to_string(j) +
                                         ", tolerance " + std::to_string(tolerance),
                                     &asB[j]);
            }
        }
        EXPECT_GT(lockstep.Answers(true), 0);
        EXPECT_GT(lockstep.Answers(false), 0);
    }
}

TEST(PreparedShapeTest, RingsCloseToASharedVertexAgree) {
    // Two polygons of two triangles each, the first triangles sharing a corner and the second
    // ones having a corner within about the snap distance of it. Noding first draws the
    // vertices of one polygon that close together, which can take the shared corner off its
    // place: Intersect must then not be answered from the shared corner.
    const double tolerance = 1;
    const double s = 0.9 * tolerance / 2 * 0.7071067811865475;
    const Point2D p{500000, 5500000};
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0, 1);
    auto triangle = [&](Point2D corner) {
        const double angle = 6.283 * unit(rng);
        return Ring{corner,
                    {corner.X + 50 * std::cos(angle), corner.Y + 50 * std::sin(angle)},
                    {corner.X + 50 * std::cos(angle + 0.5), corner.Y + 50 * std::sin(angle + 0.5)}};
    };
    auto nearP = [&] {
        return Point2D{p.X + 0.8 * s * (2 * unit(rng) - 1), p.Y + 0.8 * s * (2 * unit(rng) - 1)};
    };
    int intersecting = 0, apart = 0;
    for (int k = 0; k < 4000; ++k) {
        const Ring a1 = triangle(p), a2 = triangle(nearP());
        const Ring b1 = triangle(p), b2 = triangle(nearP());
        const auto a = MakePolygon({a1, a2});
        const auto b = MakePolygon({b1, b2});
        GisTopology plain, prepared;
        plain.SetTolerance(tolerance);
        prepared.SetTolerance(tolerance);
        const bool expected = plain.Intersect(a.get(), b.get());
        EXPECT_EQ(prepared.Intersect(GisPreparedShape(*a), b.get()), expected) << "case " << k;
        EXPECT_EQ(prepared.Tolerance(), plain.Tolerance()) << "case " << k;
        (expected ? intersecting : apart) += 1;
    }
    EXPECT_GT(intersecting, 0);
    EXPECT_GT(apart, 0);
}

TEST(PreparedShapeTest, OtherKindsAndDegenerateShapesAgree) {
    // Lines, points and polygons without a valid ring are related as the shapes themselves,
    // the pair swapped into kind order where B's kind is lower.
    const double x = 500000, y = 5500000;
    const auto square = MakePolygon({Square(x, y, 10)});
    const auto neighbour = MakePolygon({Square(x + 10, y, 10)});
    const auto sliver = MakePolygon({{{x + 10, y}, {x + 10, y + 10}}});
    const auto line = MakeArc({{{x - 5, y + 5}, {x + 15, y + 5}}});
    const auto endOnSide = MakeArc({{{x + 10, y + 5}, {x + 20, y + 5}}});
    const auto crossing = MakeArc({{{x + 5, y - 5}, {x + 5, y + 15}}});
    const auto corner = MakePoint(x, y);
    const auto inside = MakePoint(x + 5, y + 5);
    const auto points = MakeMultiPoint({{x, y}, {x + 30, y + 30}});
    const std::vector<const GisShape*> shapes{square.get(), neighbour.get(), sliver.get(),
                                              line.get(),   endOnSide.get(), crossing.get(),
                                              corner.get(), inside.get(),    points.get()};
    for (const double tolerance : {0.0, 1e-9, 0.5}) {
        Lockstep lockstep(tolerance);
        for (const GisShape* a : shapes) {
            for (const GisShape* b : shapes) {
                const GisPreparedShape preparedB(*b);
                lockstep.Compare(GisPreparedShape(*a), *b, "tolerance " + std::to_string(tolerance),
                                 &preparedB);
            }
        }
        EXPECT_GT(lockstep.Answers(true), 0);
        EXPECT_GT(lockstep.Answers(false), 0);
    }
    GisTopology t;
    EXPECT_FALSE(t.Intersect(GisPreparedShape(*square), nullptr));
}

// Writes the rings into the shape in place of its geometry.
void Rebuild(GisShape& shape, const std::vector<Ring>& rings) {
    shape.Reset();
    for (const Ring& ring : rings) {
        shape.AddPart();
        for (const Point2D& p : ring)
            shape.AddPoint(p);
    }
}

TEST(PreparedShapeTest, AChangedShapeIsPreparedAgain) {
    // After each change the prepared shape answers for the shape as it now is. The changes
    // keep the extent, so the working tolerance stays the same and only the geometry tells.
    const double x = 500000, y = 5500000;
    const auto b = MakePolygon({Square(x + 10, y + 2, 6)});
    const auto a = MakePolygon({Square(x, y, 10)});
    const GisPreparedShape prepared(*a);
    GisTopology t;
    EXPECT_TRUE(t.Intersect(prepared, b.get()));
    EXPECT_TRUE(t.Touch(prepared, b.get()));
    // The side facing B drawn in where B lies: the same extent, no longer meeting B.
    Rebuild(*a, {{{x, y},
                  {x, y + 10},
                  {x + 10, y + 10},
                  {x + 10, y + 9},
                  {x + 5, y + 9},
                  {x + 5, y + 1},
                  {x + 10, y + 1},
                  {x + 10, y}}});
    EXPECT_FALSE(t.Intersect(prepared, b.get()));
    EXPECT_FALSE(t.Touch(prepared, b.get()));
    EXPECT_TRUE(t.Relate(prepared, b.get(), "FF*FF****"));
    // Pushed out over B.
    Rebuild(*a, {{{x, y},
                  {x, y + 10},
                  {x + 10, y + 10},
                  {x + 10, y + 9},
                  {x + 12, y + 5},
                  {x + 10, y + 1},
                  {x + 10, y}}});
    EXPECT_TRUE(t.Overlap(prepared, b.get()));
    EXPECT_FALSE(t.Touch(prepared, b.get()));
}

TEST(PreparedShapeTest, AChangedShapeIsPreparedAgainAsB) {
    // The same with the changing shape prepared as B and kept across the tests, against a
    // prepared A and a fresh one each time.
    const double x = 500000, y = 5500000;
    const auto a = MakePolygon({Square(x + 10, y + 2, 6)});
    const auto b = MakePolygon({Square(x, y, 10)});
    const GisPreparedShape preparedA(*a), preparedB(*b);
    GisTopology t;
    EXPECT_TRUE(t.Intersect(preparedA, preparedB));
    EXPECT_TRUE(t.Touch(preparedA, preparedB));
    Rebuild(*b, {{{x, y},
                  {x, y + 10},
                  {x + 10, y + 10},
                  {x + 10, y + 9},
                  {x + 5, y + 9},
                  {x + 5, y + 1},
                  {x + 10, y + 1},
                  {x + 10, y}}});
    EXPECT_FALSE(t.Intersect(preparedA, preparedB));
    EXPECT_FALSE(t.Intersect(GisPreparedShape(*a), preparedB));
    EXPECT_TRUE(t.Relate(preparedA, preparedB, "FF*FF****"));
    Rebuild(*b, {{{x, y},
                  {x, y + 10},
                  {x + 10, y + 10},
                  {x + 10, y + 9},
                  {x + 12, y + 5},
                  {x + 10, y + 1},
                  {x + 10, y}}});
    EXPECT_TRUE(t.Overlap(preparedA, preparedB));
    EXPECT_FALSE(t.Touch(preparedA, preparedB));
    // The clean mark counts for B too: a hole stored clockwise, read as is or turned round.
    const auto holed = MakePolygon({Square(x, y, 10), Square(x + 2, y + 2, 6)});
    const auto filler = MakePolygon({Square(x + 2, y + 2, 6)});
    const GisPreparedShape preparedHoled(*holed), preparedFiller(*filler);
    for (const bool clean : {false, true, false}) {
        holed->SetClean(clean);
        EXPECT_EQ(t.Touch(preparedFiller, preparedHoled), !clean) << "clean " << clean;
    }
}

TEST(PreparedShapeTest, TheCleanMarkIsPartOfTheGeometry) {
    // A polygon whose hole is stored clockwise like its shell, and a square filling the hole.
    // Read as is (marked clean) the hole runs along the square the same way and the interiors
    // meet; normalised it is turned round, and the two only touch.
    const double x = 500000, y = 5500000;
    const auto a = MakePolygon({Square(x, y, 10), Square(x + 2, y + 2, 6)});
    const auto filler = MakePolygon({Square(x + 2, y + 2, 6)});
    const GisPreparedShape prepared(*a);
    for (const bool clean : {false, true, false}) {
        a->SetClean(clean);
        GisTopology plain, withPrepared;
        EXPECT_EQ(withPrepared.Touch(prepared, filler.get()), plain.Touch(a.get(), filler.get()))
            << "clean " << clean;
        EXPECT_EQ(withPrepared.Touch(prepared, filler.get()), !clean) << "clean " << clean;
    }
}

TEST(PreparedShapeTest, AShapeGrownByUnionsAgrees) {
    // The joining step's use: the new object prepared once, tested against each candidate and
    // united with those it meets, the later candidates tested against the grown object.
    const std::vector<Ring> cells = BrickMosaic(5, 4, 500000, 5500000, 1000, 11);
    std::vector<std::unique_ptr<GisShape>> shapes;
    for (const Ring& r : cells)
        shapes.push_back(MakePolygon({r}));
    auto grown = shapes[7]->CreateCopy();
    const GisPreparedShape prepared(*grown);
    Lockstep lockstep(0);
    int unions = 0;
    for (size_t j = 0; j < shapes.size(); ++j) {
        if (j == 7 || !ExtentsOverlap(*grown, *shapes[j]))
            continue;
        lockstep.Compare(prepared, *shapes[j], "candidate " + std::to_string(j));
        GisTopology t;
        if (t.Intersect(prepared, shapes[j].get())) {
            Union(*grown, *shapes[j]);
            ++unions;
        }
    }
    EXPECT_GE(unions, 4);
    // Every cell again against the grown object.
    for (size_t j = 0; j < shapes.size(); ++j)
        lockstep.Compare(prepared, *shapes[j], "after the unions, cell " + std::to_string(j));
}

}  // namespace
}  // namespace gis
