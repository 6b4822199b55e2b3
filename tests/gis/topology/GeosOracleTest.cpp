// The topology checked against GEOS on generated cases with exact coordinates: relations of
// polygon, line and point pairs, and polygon unions (area, validity, rings and holes).
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ShapeBuilders.h"
#include "gis/topology/GisPreparedShape.h"
#include "gis/topology/GisTopology.h"

namespace gis {
namespace {

using test::Ring;

// One polygon of a multipolygon: a shell and its holes.
struct PolygonRings {
    Ring shell;
    std::vector<Ring> holes;
};
using Area = std::vector<PolygonRings>;

class Geos {
public:
    struct Deleter {
        GEOSContextHandle_t h;
        void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(h, g); }
    };
    using Geometry = std::unique_ptr<GEOSGeometry, Deleter>;

    Geos() : h_(GEOS_init_r()), reader_(GEOSWKTReader_create_r(h_)) {}
    ~Geos() {
        GEOSWKTReader_destroy_r(h_, reader_);
        GEOS_finish_r(h_);
    }
    Geos(const Geos&) = delete;
    Geos& operator=(const Geos&) = delete;

    GEOSContextHandle_t Handle() const { return h_; }

    Geometry Read(const std::string& wkt) const {
        Geometry g(GEOSWKTReader_read_r(h_, reader_, wkt.c_str()), Deleter{h_});
        EXPECT_NE(g, nullptr) << wkt;
        return g;
    }
    Geometry Own(GEOSGeometry* g) const { return Geometry(g, Deleter{h_}); }

private:
    GEOSContextHandle_t h_;
    GEOSWKTReader* reader_;
};

void WriteRing(std::ostringstream& out, const Ring& ring) {
    out << "(";
    for (const Point2D& p : ring)
        out << p.X << " " << p.Y << ", ";
    out << ring.front().X << " " << ring.front().Y << ")";
}

std::string AreaWkt(const Area& area) {
    std::ostringstream out;
    out.precision(17);
    out << "MULTIPOLYGON (";
    for (size_t i = 0; i < area.size(); ++i) {
        out << (i ? ", (" : "(");
        WriteRing(out, area[i].shell);
        for (const Ring& hole : area[i].holes) {
            out << ", ";
            WriteRing(out, hole);
        }
        out << ")";
    }
    out << ")";
    return out.str();
}

std::string LineWkt(const std::vector<Point2D>& line) {
    std::ostringstream out;
    out.precision(17);
    out << "LINESTRING (";
    for (size_t i = 0; i < line.size(); ++i)
        out << (i ? ", " : "") << line[i].X << " " << line[i].Y;
    out << ")";
    return out.str();
}

std::unique_ptr<GisShape> AreaShape(const Area& area) {
    std::vector<Ring> rings;
    for (const PolygonRings& p : area) {
        rings.push_back(p.shell);
        rings.insert(rings.end(), p.holes.begin(), p.holes.end());
    }
    return test::MakePolygon(rings);
}

// Summed relative to the first point, for precision far from the origin.
double SignedArea(const Ring& r) {
    double sum = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Point2D& a = r[i];
        const Point2D& b = r[(i + 1) % r.size()];
        sum += (a.X - r[0].X) * (b.Y - r[0].Y) - (b.X - r[0].X) * (a.Y - r[0].Y);
    }
    return sum / 2;
}

// The rings of a polygon shape written by the engine (outer rings clockwise, holes
// counter-clockwise), with each hole given to the smallest outer ring that covers it.
Area AreaOfResult(const Geos& geos, const GisShape& shape) {
    std::vector<Ring> outers, holes;
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        Ring r;
        for (int i = 0; i + 1 < shape.GetPartSize(part); ++i)
            r.push_back(shape.GetPoint(part, i));
        (SignedArea(r) < 0 ? outers : holes).push_back(r);
    }
    Area area;
    std::vector<Geos::Geometry> shells;
    for (const Ring& r : outers) {
        area.push_back({r, {}});
        shells.push_back(geos.Read(AreaWkt({{r, {}}})));
    }
    for (const Ring& hole : holes) {
        Geos::Geometry h = geos.Read(AreaWkt({{hole, {}}}));
        int best = -1;
        for (size_t i = 0; i < outers.size(); ++i) {
            if (GEOSCovers_r(geos.Handle(), shells[i].get(), h.get()) == 1 &&
                (best < 0 || std::fabs(SignedArea(outers[i])) <
                                 std::fabs(SignedArea(outers[static_cast<size_t>(best)])))) {
                best = static_cast<int>(i);
            }
        }
        if (best < 0) {
            ADD_FAILURE() << "a hole of the union lies in no outer ring";
            continue;
        }
        area[static_cast<size_t>(best)].holes.push_back(hole);
    }
    return area;
}

// The area of a polygon shape, summed relative to its first point so that coordinates far
// from the origin lose no precision.
double PreciseArea(const GisShape& s) {
    if (s.GetNumPoints() == 0)
        return 0;
    const Point2D o = s.GetPoint(0, 0);
    double sum = 0;
    for (int part = 0; part < s.GetNumParts(); ++part) {
        for (int i = 0; i + 1 < s.GetPartSize(part); ++i) {
            const Point2D a = s.GetPoint(part, i);
            const Point2D b = s.GetPoint(part, i + 1);
            sum += (a.X - o.X) * (b.Y - o.Y) - (b.X - o.X) * (a.Y - o.Y);
        }
    }
    return std::fabs(sum) / 2;
}

struct Counts {
    int relationPairs = 0;
    int unions = 0;
    int otherOperations = 0;
    int skipped = 0;
    int disagreements = 0;  // cases with at least one answer unlike GEOS's
};

class GeosOracle : public ::testing::Test {
protected:
    // A topology object with the tolerance the cases of a test are run at.
    GisTopology Topology() const {
        GisTopology t;
        t.SetTolerance(tolerance_);
        return t;
    }

    static int FailedChecks() {
        return ::testing::UnitTest::GetInstance()
            ->current_test_info()
            ->result()
            ->total_part_count();
    }

    // Compares Intersect, Touch and Overlap of the pair (both orders) with GEOS.
    void CompareRelations(const GisShape& a, const GisShape& b, const GEOSGeometry* ga,
                          const GEOSGeometry* gb, const std::string& what) {
        GisTopology t = Topology();
        const GEOSContextHandle_t h = geos_.Handle();
        const bool intersects = GEOSIntersects_r(h, ga, gb) == 1;
        const bool touches = GEOSTouches_r(h, ga, gb) == 1;
        const bool overlaps = GEOSOverlaps_r(h, ga, gb) == 1;
        EXPECT_EQ(t.Intersect(&a, &b), intersects) << what;
        EXPECT_EQ(t.Touch(&a, &b), touches) << what;
        EXPECT_EQ(t.Overlap(&a, &b), overlaps) << what;
        EXPECT_EQ(t.Intersect(&b, &a), intersects) << what << " (reversed)";
        EXPECT_EQ(t.Touch(&b, &a), touches) << what << " (reversed)";
        EXPECT_EQ(t.Overlap(&b, &a), overlaps) << what << " (reversed)";
        ++counts_.relationPairs;
    }

    // Relations and union of two areas.
    void CompareAreas(const Area& a, const Area& b, const std::string& what) {
        const int failedBefore = FailedChecks();
        CompareAreasOnce(a, b, what);
        counts_.disagreements += FailedChecks() > failedBefore;
    }

    void CompareAreasOnce(const Area& a, const Area& b, const std::string& what) {
        const GEOSContextHandle_t h = geos_.Handle();
        Geos::Geometry ga = geos_.Read(AreaWkt(a));
        Geos::Geometry gb = geos_.Read(AreaWkt(b));
        if (GEOSisValid_r(h, ga.get()) != 1 || GEOSisValid_r(h, gb.get()) != 1) {
            ++counts_.skipped;
            return;
        }
        const auto sa = AreaShape(a);
        const auto sb = AreaShape(b);
        CompareRelations(*sa, *sb, ga.get(), gb.get(), what);
        CompareUnion(*sa, *sb, ga.get(), gb.get(), what);
        CompareOtherOperations(*sa, *sb, ga.get(), gb.get(), what);
    }

    // Overlays of A with B, B standing in GEOS for the union of its parts: parts sharing edges
    // are no valid multipolygon there, while for the topology a polygon is the area its parts
    // cover (under the even-odd rule). With `exact`, also the relations and the union's rings;
    // otherwise B's parts meet only within the snap distance, one polygon for the topology and
    // one with slivers for GEOS.
    void CompareWithPartsUnited(const Area& a, const Area& b, bool exact, const std::string& what) {
        const int failedBefore = FailedChecks();
        const GEOSContextHandle_t h = geos_.Handle();
        Geos::Geometry ga = geos_.Read(AreaWkt(a));
        Geos::Geometry gb = geos_.Own(GEOSUnaryUnion_r(h, geos_.Read(AreaWkt(b)).get()));
        const auto sa = AreaShape(a);
        const auto sb = AreaShape(b);
        if (exact)
            CompareRelations(*sa, *sb, ga.get(), gb.get(), what);
        CompareUnion(*sa, *sb, ga.get(), gb.get(), what, exact);
        CompareOtherOperations(*sa, *sb, ga.get(), gb.get(), what);
        counts_.disagreements += FailedChecks() > failedBefore;
    }

    // Touch, Overlap and the union of two neighbours.
    void CompareNeighbours(const Area& a, const Area& b, const std::string& what) {
        const int failedBefore = FailedChecks();
        const GEOSContextHandle_t h = geos_.Handle();
        Geos::Geometry ga = geos_.Read(AreaWkt(a));
        Geos::Geometry gb = geos_.Read(AreaWkt(b));
        if (GEOSisValid_r(h, ga.get()) != 1 || GEOSisValid_r(h, gb.get()) != 1) {
            ++counts_.skipped;
            return;
        }
        const auto sa = AreaShape(a);
        const auto sb = AreaShape(b);
        const bool touches = GEOSTouches_r(h, ga.get(), gb.get()) == 1;
        const bool overlaps = GEOSOverlaps_r(h, ga.get(), gb.get()) == 1;
        GisTopology t = Topology();
        EXPECT_EQ(t.Touch(sa.get(), sb.get()), touches) << what;
        EXPECT_EQ(t.Overlap(sa.get(), sb.get()), overlaps) << what;
        EXPECT_EQ(t.Touch(sb.get(), sa.get()), touches) << what << " (reversed)";
        EXPECT_EQ(t.Overlap(sb.get(), sa.get()), overlaps) << what << " (reversed)";
        ++counts_.relationPairs;
        Geos::Geometry expected = geos_.Own(GEOSUnion_r(h, ga.get(), gb.get()));
        double expectedArea = 0;
        GEOSArea_r(h, expected.get(), &expectedArea);
        const std::unique_ptr<GisShape> u = t.Combine(sa.get(), sb.get(), OverlayOperation::Union);
        EXPECT_NEAR(u ? PreciseArea(*u) : 0, expectedArea, 1e-9 * expectedArea) << what;
        ++counts_.unions;
        counts_.disagreements += FailedChecks() > failedBefore;
    }

    // Intersection, difference and symmetric difference: area and validity.
    void CompareOtherOperations(const GisShape& a, const GisShape& b, const GEOSGeometry* ga,
                                const GEOSGeometry* gb, const std::string& what) {
        const GEOSContextHandle_t h = geos_.Handle();
        struct Op {
            OverlayOperation op;
            GEOSGeometry* (*geos)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);
            const char* name;
        };
        for (const Op& op : {Op{OverlayOperation::Intersection, GEOSIntersection_r, "intersection"},
                             Op{OverlayOperation::Difference, GEOSDifference_r, "difference"},
                             Op{OverlayOperation::SymmetricDifference, GEOSSymDifference_r,
                                "symmetric difference"}}) {
            Geos::Geometry expected = geos_.Own(op.geos(h, ga, gb));
            double expectedArea = 0;
            GEOSArea_r(h, expected.get(), &expectedArea);
            GisTopology t = Topology();
            std::unique_ptr<GisShape> result = t.Combine(&a, &b, op.op);
            const double area = result ? PreciseArea(*result) : 0;
            EXPECT_NEAR(area, expectedArea,
                        std::max(1e-9 * std::max(1.0, expectedArea), areaSlack_))
                << op.name << ": " << what;
            if (result) {
                Geos::Geometry og = geos_.Read(AreaWkt(AreaOfResult(geos_, *result)));
                EXPECT_EQ(GEOSisValid_r(h, og.get()), 1) << op.name << ": " << what;
            }
            ++counts_.otherOperations;
        }
    }

    // `countRings`: the union has as many outer rings and holes as GEOS's.
    void CompareUnion(const GisShape& a, const GisShape& b, const GEOSGeometry* ga,
                      const GEOSGeometry* gb, const std::string& what, bool countRings = true) {
        const GEOSContextHandle_t h = geos_.Handle();
        Geos::Geometry expected = geos_.Own(GEOSUnion_r(h, ga, gb));
        double expectedArea = 0;
        GEOSArea_r(h, expected.get(), &expectedArea);
        GisTopology t = Topology();
        std::unique_ptr<GisShape> result = t.Combine(&a, &b, OverlayOperation::Union);
        ASSERT_NE(result, nullptr) << what;
        EXPECT_NEAR(PreciseArea(*result), expectedArea, std::max(1e-9 * expectedArea, areaSlack_))
            << what;
        const Area ours = AreaOfResult(geos_, *result);
        Geos::Geometry og = geos_.Read(AreaWkt(ours));
        EXPECT_EQ(GEOSisValid_r(h, og.get()), 1) << what << ": " << AreaWkt(ours);
        int outers = 0, holes = 0;
        for (const PolygonRings& p : ours) {
            ++outers;
            holes += static_cast<int>(p.holes.size());
        }
        int geosOuters = 0, geosHoles = 0;
        for (int i = 0; i < GEOSGetNumGeometries_r(h, expected.get()); ++i) {
            ++geosOuters;
            geosHoles += GEOSGetNumInteriorRings_r(h, GEOSGetGeometryN_r(h, expected.get(), i));
        }
        if (countRings) {
            EXPECT_EQ(outers, geosOuters) << what << ": " << AreaWkt(ours);
            EXPECT_EQ(holes, geosHoles) << what << ": " << AreaWkt(ours);
        }
        ++counts_.unions;
    }

    void CompareLines(const std::vector<Point2D>& a, const std::vector<Point2D>& b,
                      const std::string& what) {
        const int failedBefore = FailedChecks();
        CompareLinesOnce(a, b, what);
        counts_.disagreements += FailedChecks() > failedBefore;
    }

    void CompareLinesOnce(const std::vector<Point2D>& a, const std::vector<Point2D>& b,
                          const std::string& what) {
        const GEOSContextHandle_t h = geos_.Handle();
        Geos::Geometry ga = geos_.Read(LineWkt(a));
        Geos::Geometry gb = geos_.Read(LineWkt(b));
        if (simpleLinesOnly_ &&
            (GEOSisSimple_r(h, ga.get()) != 1 || GEOSisSimple_r(h, gb.get()) != 1)) {
            ++counts_.skipped;
            return;
        }
        const auto sa = test::MakeArc({a});
        const auto sb = test::MakeArc({b});
        CompareRelations(*sa, *sb, ga.get(), gb.get(), what);
        // The line overlays by length (the points where lines merely cross have none).
        struct Op {
            OverlayOperation op;
            GEOSGeometry* (*geos)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);
        };
        for (const Op& op : {Op{OverlayOperation::Union, GEOSUnion_r},
                             Op{OverlayOperation::Intersection, GEOSIntersection_r},
                             Op{OverlayOperation::Difference, GEOSDifference_r},
                             Op{OverlayOperation::SymmetricDifference, GEOSSymDifference_r}}) {
            // GEOS hands back inputs whose boxes are apart as they are, a stretch run twice
            // counted twice; dissolved, its result is the point set the length is of.
            Geos::Geometry expected =
                geos_.Own(GEOSUnaryUnion_r(h, geos_.Own(op.geos(h, ga.get(), gb.get())).get()));
            double expectedLength = 0;
            GEOSLength_r(h, expected.get(), &expectedLength);
            GisTopology t = Topology();
            std::unique_ptr<GisShape> result = t.Combine(sa.get(), sb.get(), op.op);
            EXPECT_NEAR(result ? result->Length() : 0, expectedLength,
                        1e-9 * std::max(1.0, expectedLength))
                << static_cast<int>(op.op) << ": " << what;
            ++counts_.otherOperations;
        }
    }

    void Report(const char* name) const {
        std::printf(
            "[ oracle   ] %s: %d relation pairs, %d unions, %d other operations compared, %d "
            "skipped, %d cases unlike GEOS\n",
            name, counts_.relationPairs, counts_.unions, counts_.otherOperations, counts_.skipped,
            counts_.disagreements);
    }

    Geos geos_;
    Counts counts_;
    double tolerance_ = 0;
    double areaSlack_ = 0;         // overlay areas may differ from GEOS's by this much
    bool simpleLinesOnly_ = true;  // lines GEOS finds not simple are skipped
};

std::string Describe(const Area& a, const Area& b) {
    return AreaWkt(a) + " / " + AreaWkt(b);
}

Ring Triangle(Point2D p, Point2D q, Point2D r) {
    return {p, q, r};
}

// The ring rotated about the origin by the angle whose cosine and sine are 3/5 and 4/5,
// scaled by 5 so that integer coordinates stay integers.
Ring Rotated(const Ring& r) {
    Ring out;
    for (const Point2D& p : r)
        out.push_back({3 * p.X - 4 * p.Y, 4 * p.X + 3 * p.Y});
    return out;
}

TEST_F(GeosOracle, GridOfSquares) {
    // Squares of side 10 on a 5 x 5 grid, each paired with every square up to two cells away:
    // shared edges, shared corners, apart; also with 2 x 1 blocks offset by half a cell.
    const int n = 5;
    for (int i = 0; i < n * n; ++i) {
        for (int j = 0; j < n * n; ++j) {
            const int xi = i % n, yi = i / n, xj = j % n, yj = j / n;
            if (i == j || std::abs(xi - xj) > 2 || std::abs(yi - yj) > 2)
                continue;
            const Area a{{test::Square(10.0 * xi, 10.0 * yi, 10), {}}};
            const Area b{{test::Square(10.0 * xj, 10.0 * yj, 10), {}}};
            CompareAreas(a, b, Describe(a, b));
            const Area block{{{{10.0 * xj + 5, 10.0 * yj},
                               {10.0 * xj + 5, 10.0 * yj + 10},
                               {10.0 * xj + 25, 10.0 * yj + 10},
                               {10.0 * xj + 25, 10.0 * yj}},
                              {}}};
            CompareAreas(a, block, Describe(a, block));
            // The same pair rotated, and far from the origin (the working tolerance grows).
            const Area ra{{Rotated(a[0].shell), {}}}, rb{{Rotated(b[0].shell), {}}};
            CompareAreas(ra, rb, Describe(ra, rb));
            const Area fa{{test::Square(500000.0 + 10 * xi, 400000.0 + 10 * yi, 10), {}}};
            const Area fb{{test::Square(500000.0 + 10 * xj, 400000.0 + 10 * yj, 10), {}}};
            CompareAreas(fa, fb, Describe(fa, fb));
        }
    }
    Report("grid of squares");
}

TEST_F(GeosOracle, GridOfTriangles) {
    // Each cell of a 4 x 4 grid split along one of its diagonals; every pair of triangles.
    std::vector<Ring> triangles;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Point2D p00{8.0 * x, 8.0 * y}, p10{8.0 * x + 8, 8.0 * y},
                p01{8.0 * x, 8.0 * y + 8}, p11{8.0 * x + 8, 8.0 * y + 8};
            if ((x + y) % 2 == 0) {
                triangles.push_back(Triangle(p00, p01, p11));
                triangles.push_back(Triangle(p00, p11, p10));
            } else {
                triangles.push_back(Triangle(p00, p01, p10));
                triangles.push_back(Triangle(p10, p01, p11));
            }
        }
    }
    for (size_t i = 0; i < triangles.size(); ++i) {
        for (size_t j = i + 1; j < triangles.size(); ++j) {
            const Area a{{triangles[i], {}}}, b{{triangles[j], {}}};
            CompareAreas(a, b, Describe(a, b));
        }
    }
    Report("grid of triangles");
}

// A star-shaped polygon around (cx, cy) with integer vertices.
Ring StarPolygon(std::mt19937& rng, double cx, double cy) {
    std::uniform_int_distribution<int> count(3, 9);
    std::uniform_real_distribution<double> radius(6, 20);
    const int n = count(rng);
    Ring r;
    for (int k = 0; k < n; ++k) {
        const double angle = -2 * 3.141592653589793 * (k + 0.5) / n;  // clockwise
        const double len = radius(rng);
        r.push_back(
            {std::round(cx + len * std::cos(angle)), std::round(cy + len * std::sin(angle))});
    }
    return r;
}

TEST_F(GeosOracle, RotatedAndJitteredPolygons) {
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<int> offset(-30, 30);
    for (int k = 0; k < 600; ++k) {
        Ring a = StarPolygon(rng, 0, 0);
        Ring b = StarPolygon(rng, offset(rng), offset(rng));
        if (k % 3 == 1) {
            a = Rotated(a);
            b = Rotated(b);
        } else if (k % 3 == 2) {
            // B shares A's vertices, moved by at most one unit (jitter).
            std::uniform_int_distribution<int> jitter(-1, 1);
            b = a;
            for (Point2D& p : b) {
                p.X += jitter(rng);
                p.Y += jitter(rng);
            }
        }
        const Area aa{{a, {}}}, bb{{b, {}}};
        CompareAreas(aa, bb, Describe(aa, bb));
        // B against A with a hole cut out of its middle (skipped by GEOS's validity check
        // when the hole does not fit).
        const Area holed{{a, {Ring{{-2, -2}, {2, -2}, {2, 2}, {-2, 2}}}}};
        CompareAreas(holed, bb, Describe(holed, bb));
    }
    Report("rotated and jittered polygons");
}

TEST_F(GeosOracle, PolygonsWithHolesAndInsideOthers) {
    // A 40 x 40 square with a 20 x 20 hole, against squares placed on a 5-unit lattice: in the
    // hole, filling it, across its edge, inside the solid part, outside, 1 unit away.
    const Area holed{{test::Square(0, 0, 40), {test::Square(10, 10, 20, false)}}};
    for (int x = -15; x <= 45; x += 5) {
        for (int y = -15; y <= 45; y += 5) {
            for (double size : {4.0, 10.0, 20.0}) {
                const Area b{{test::Square(x, y, size), {}}};
                CompareAreas(holed, b, Describe(holed, b));
            }
        }
    }
    const Area filler{{test::Square(10, 10, 20), {}}};
    CompareAreas(holed, filler, Describe(holed, filler));
    // Near misses: outlines exactly 1 apart.
    const Area ell{{{{0, 0}, {0, 30}, {10, 30}, {10, 10}, {30, 10}, {30, 0}}, {}}};
    for (int k = 0; k < 10; ++k) {
        const Area b{{test::Square(11, 11 + k, 8), {}}};
        CompareAreas(ell, b, Describe(ell, b));
    }
    Report("polygons with holes");
}

TEST_F(GeosOracle, GrowingFromGridCells) {
    // As the joining step does: cells of a 7 x 7 grid, about two thirds of them, taken in a
    // random order; each is united into the grown shape it intersects. Holes form and close,
    // and rings meet at single corners on the way.
    std::mt19937 rng(77);
    std::bernoulli_distribution take(0.67);
    const GEOSContextHandle_t h = geos_.Handle();
    for (int round = 0; round < 30; ++round) {
        std::vector<Area> cells;
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                if (take(rng))
                    cells.push_back({{test::Square(10.0 * x, 10.0 * y, 10), {}}});
            }
        }
        std::shuffle(cells.begin(), cells.end(), rng);
        if (cells.empty())
            continue;
        std::unique_ptr<GisShape> grown = AreaShape(cells[0]);
        Geos::Geometry geosGrown = geos_.Read(AreaWkt(cells[0]));
        for (size_t i = 1; i < cells.size(); ++i) {
            const auto cell = AreaShape(cells[i]);
            Geos::Geometry geosCell = geos_.Read(AreaWkt(cells[i]));
            const std::string what = "round " + std::to_string(round) + " cell " +
                                     std::to_string(i) + ": " + AreaWkt(cells[i]);
            CompareRelations(*grown, *cell, geosGrown.get(), geosCell.get(), what);
            if (GEOSIntersects_r(h, geosGrown.get(), geosCell.get()) != 1)
                continue;
            CompareUnion(*grown, *cell, geosGrown.get(), geosCell.get(), what);
            Union(*grown, *cell);
            geosGrown = geos_.Own(GEOSUnion_r(h, geosGrown.get(), geosCell.get()));
        }
    }
    Report("growing from grid cells");
}

TEST_F(GeosOracle, LinePairs) {
    // Polylines of two to four vertices on a 7 x 7 integer lattice: crossing, touching at
    // ends, sharing stretches, apart.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coord(0, 6);
    std::uniform_int_distribution<int> count(2, 4);
    auto line = [&]() {
        std::vector<Point2D> l;
        const int n = count(rng);
        while (static_cast<int>(l.size()) < n) {
            const Point2D p{static_cast<double>(coord(rng)), static_cast<double>(coord(rng))};
            if (l.empty() || !(l.back() == p))
                l.push_back(p);
        }
        return l;
    };
    for (int k = 0; k < 2000; ++k) {
        const auto a = line();
        auto b = line();
        if (k % 4 == 0) {
            // Start where A ends, or run along a stretch of A.
            b.front() = a.back();
        } else if (k % 4 == 1) {
            b = {a[0], a[1]};
            b.push_back({a[1].X + 1, a[1].Y + 2});
        }
        CompareLines(a, b, LineWkt(a) + " / " + LineWkt(b));
    }
    Report("line pairs");
}

TEST_F(GeosOracle, LinesWithAreasAndPointsWithLines) {
    // Segments between lattice points around a square with a hole: crossing it, running along
    // its sides, ending on them, inside the hole. Then lattice points against polylines.
    const Area area{{test::Square(0, 0, 12), {test::Square(4, 4, 4, false)}}};
    Geos::Geometry ga = geos_.Read(AreaWkt(area));
    const auto sa = AreaShape(area);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(-2, 14);
    for (int k = 0; k < 600; ++k) {
        std::vector<Point2D> line{
            {static_cast<double>(coord(rng)), static_cast<double>(coord(rng))}};
        if (k % 3 == 0) {
            // Along a side or the hole's side.
            const double c = (k % 2) ? 0 : 4;
            line = {{c, static_cast<double>(coord(rng))}};
            line.push_back({c, static_cast<double>(coord(rng))});
        } else {
            line.push_back({static_cast<double>(coord(rng)), static_cast<double>(coord(rng))});
        }
        if (line[0] == line[1])
            continue;
        Geos::Geometry gl = geos_.Read(LineWkt(line));
        const auto sl = test::MakeArc({line});
        CompareRelations(*sl, *sa, gl.get(), ga.get(), LineWkt(line));
    }
    const std::vector<Point2D> path{{0, 0}, {4, 0}, {4, 4}, {8, 4}};
    Geos::Geometry gpath = geos_.Read(LineWkt(path));
    const auto spath = test::MakeArc({path});
    for (int x = -1; x <= 9; ++x) {
        for (int y = -1; y <= 5; ++y) {
            std::ostringstream wkt;
            wkt << "POINT (" << x << " " << y << ")";
            Geos::Geometry gp = geos_.Read(wkt.str());
            const auto sp = test::MakePoint(x, y);
            CompareRelations(*sp, *spath, gp.get(), gpath.get(), wkt.str());
        }
    }
    Report("lines with areas, points with lines");
}

TEST_F(GeosOracle, CopiesWithinTheTolerance) {
    // B is A with every other vertex moved by less than the snap distance s: for the topology
    // they are one polygon (Intersect, not Touch, not Overlap), while GEOS, working exactly,
    // sees slivers and mostly says they overlap. The unions still agree with GEOS's.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> count(3, 40);
    std::uniform_real_distribution<double> radius(6, 20);
    const GEOSContextHandle_t h = geos_.Handle();
    int geosOverlaps = 0;
    const int pairs = 300;
    for (int k = 0; k < pairs; ++k) {
        const int n = count(rng);
        Ring a;
        for (int i = 0; i < n; ++i) {
            const double angle = -2 * 3.141592653589793 * (i + 0.5) / n;
            const double len = radius(rng);
            a.push_back({1000 + len * std::cos(angle), 1000 + len * std::sin(angle)});
        }
        const auto sa = test::MakePolygon({a});
        GisTopology probe;
        probe.AdaptTolerance(sa.get(), nullptr);
        const double s = 0.9 * probe.Tolerance() / 2 * 0.7071067811865475;
        std::uniform_real_distribution<double> tiny(-0.3 * s, 0.3 * s);
        Ring b = a;
        for (size_t i = 0; i < b.size(); i += 2) {
            b[i].X += tiny(rng);
            b[i].Y += tiny(rng);
        }
        const auto sb = test::MakePolygon({b});
        Geos::Geometry ga = geos_.Read(AreaWkt({{a, {}}}));
        Geos::Geometry gb = geos_.Read(AreaWkt({{b, {}}}));
        const std::string what = Describe({{a, {}}}, {{b, {}}});
        GisTopology t;
        EXPECT_TRUE(t.Intersect(sa.get(), sb.get())) << what;
        EXPECT_FALSE(t.Touch(sa.get(), sb.get())) << what;
        EXPECT_FALSE(t.Overlap(sa.get(), sb.get())) << what;
        EXPECT_EQ(GEOSIntersects_r(h, ga.get(), gb.get()), 1) << what;
        geosOverlaps += GEOSOverlaps_r(h, ga.get(), gb.get()) == 1;
        CompareUnion(*sa, *sb, ga.get(), gb.get(), what);
    }
    std::printf(
        "[ oracle   ] copies within the tolerance: %d pairs, GEOS says overlapping for %d\n", pairs,
        geosOverlaps);
}

TEST_F(GeosOracle, PointInsideLargeContours) {
    // A comb of 40 tall teeth (tall edges span the whole even-odd index) and a star of 300
    // vertices, asked often enough for the contour to build its index; points at half-unit
    // offsets never lie on a boundary.
    Ring comb{{0, 0}};
    for (int k = 0; k < 40; ++k) {
        comb.push_back({4.0 * k, 100});
        comb.push_back({4.0 * k + 2, 100});
        comb.push_back({4.0 * k + 2, 2});
        comb.push_back({4.0 * k + 4, 2});
    }
    comb.push_back({160, 0});
    Ring star;
    for (int k = 0; k < 300; ++k) {
        const double angle = -2 * 3.141592653589793 * k / 300;
        const double len = 45 + 15 * std::sin(7 * angle) + 3 * std::sin(61 * angle);
        star.push_back({80 + len * std::cos(angle), 50 + len * std::sin(angle)});
    }
    const GEOSContextHandle_t h = geos_.Handle();
    int points = 0;
    for (const Ring& ring : {comb, star}) {
        Geos::Geometry g = geos_.Read(AreaWkt({{ring, {}}}));
        if (GEOSisValid_r(h, g.get()) != 1) {
            ++counts_.skipped;
            continue;
        }
        const ContourEngine engine(1e-9);
        const T_Contour c = engine.FromPolygon(*test::MakePolygon({ring}));
        for (double y = -1.5; y < 102; y += 2) {
            for (double x = -1.5; x < 162; x += 2) {
                std::ostringstream wkt;
                wkt << "POINT (" << x << " " << y << ")";
                Geos::Geometry p = geos_.Read(wkt.str());
                EXPECT_EQ(c.PointInside(x, y), GEOSContains_r(h, g.get(), p.get()) == 1)
                    << x << " " << y;
                ++points;
            }
        }
    }
    EXPECT_EQ(counts_.skipped, 0);
    std::printf("[ oracle   ] point inside large contours: %d points compared\n", points);
}

TEST_F(GeosOracle, AdjacentBordersWithNoise) {
    // Neighbours far from the origin whose common border was digitised twice: B's copy of the
    // border differs from A's by up to 2e-10, below the snap distance there (about 1e-9). For
    // the topology they touch and unite into one ring; GEOS, working exactly, mostly leaves
    // slivers (extra pieces or holes). The union areas agree.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> noise(-2e-10, 2e-10);
    std::uniform_real_distribution<double> wobble(-3, 3);
    std::uniform_int_distribution<int> count(3, 30);
    const GEOSContextHandle_t h = geos_.Handle();
    const int pairs = 300;
    int geosSlivers = 0;
    for (int k = 0; k < pairs; ++k) {
        const double x0 = 500000 + 100 * (k % 10), y0 = 400000 + 100 * (k / 10);
        const int n = count(rng);
        Ring border;
        for (int i = 0; i <= n; ++i)
            border.push_back({x0 + wobble(rng), y0 + 100.0 * i / n});
        Ring a(border.rbegin(), border.rend());
        a.insert(a.begin(), {{x0 - 50, y0}, {x0 - 50, y0 + 100}});
        Ring b;
        for (auto it = border.rbegin(); it != border.rend(); ++it)
            b.push_back({it->X + noise(rng), it->Y + noise(rng)});
        b.push_back({x0 + 50, y0});
        b.push_back({x0 + 50, y0 + 100});
        const std::string what = Describe({{a, {}}}, {{b, {}}});
        const auto sa = test::MakePolygon({a});
        const auto sb = test::MakePolygon({b});
        GisTopology t;
        EXPECT_TRUE(t.Touch(sa.get(), sb.get())) << what;
        EXPECT_FALSE(t.Overlap(sa.get(), sb.get())) << what;
        std::unique_ptr<GisShape> u = t.Combine(sa.get(), sb.get(), OverlayOperation::Union);
        ASSERT_NE(u, nullptr) << what;
        EXPECT_EQ(u->GetNumParts(), 1) << what;
        Geos::Geometry ga = geos_.Read(AreaWkt({{a, {}}}));
        Geos::Geometry gb = geos_.Read(AreaWkt({{b, {}}}));
        Geos::Geometry expected = geos_.Own(GEOSUnion_r(h, ga.get(), gb.get()));
        double expectedArea = 0;
        GEOSArea_r(h, expected.get(), &expectedArea);
        EXPECT_NEAR(PreciseArea(*u), expectedArea, 1e-9 * expectedArea) << what;
        Geos::Geometry ours = geos_.Read(AreaWkt(AreaOfResult(geos_, *u)));
        EXPECT_EQ(GEOSisValid_r(h, ours.get()), 1) << what;
        geosSlivers += GEOSGetNumGeometries_r(h, expected.get()) != 1 ||
                       GEOSGetNumInteriorRings_r(h, GEOSGetGeometryN_r(h, expected.get(), 0)) != 0;
    }
    std::printf(
        "[ oracle   ] adjacent borders with noise: %d pairs, GEOS's union not one ring for %d\n",
        pairs, geosSlivers);
}

TEST_F(GeosOracle, RandomPolygonsFarFromTheOrigin) {
    // Rotated star polygons with real coordinates near (300000, 5000000), some with a hole,
    // some paired with a second polygon; the overlays leave small pieces whose area must not
    // be lost to rounding. The first pair's intersection is a sliver of about 8e-5.
    const Area sliverA{{{{300009.11298627034, 4999983.2163328202},
                         {299998.81701644545, 4999983.9931447646},
                         {299992.10302287003, 4999989.5028418163},
                         {299982.7280642087, 4999993.6045058779},
                         {299990.349151125, 5000002.1233896567},
                         {300006.79846400558, 5000018.0962398183},
                         {300015.85651733022, 4999991.2928206054}},
                        {}}};
    const Area sliverB{{{{299972.16620367853, 4999989.1245447416},
                         {299976.71445523977, 4999993.8660986638},
                         {299983.13517760317, 4999993.4331263546},
                         {299986.71435616654, 4999986.7562692771},
                         {299977.78648253763, 4999968.0937983245}},
                        {}}};
    CompareAreas(sliverA, sliverB, Describe(sliverA, sliverB));
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> offset(-25, 25);
    std::uniform_int_distribution<int> count(3, 25);
    std::uniform_real_distribution<double> radius(8, 20);
    std::uniform_real_distribution<double> turn(0, 6.283);
    auto star = [&](double cx, double cy, double scale) {
        const int n = count(rng);
        const double start = turn(rng);
        Ring r;
        for (int k = 0; k < n; ++k) {
            const double angle = start - 2 * 3.141592653589793 * (k + 0.5) / n;
            const double len = scale * radius(rng);
            r.push_back({cx + len * std::cos(angle), cy + len * std::sin(angle)});
        }
        return r;
    };
    for (int k = 0; k < 500; ++k) {
        const double ox = 300000 + offset(rng), oy = 5000000 + offset(rng);
        Area a{{star(300000, 5000000, 1), {}}};
        if (k % 2) {
            Ring hole = star(300000, 5000000, 0.25);
            std::reverse(hole.begin(), hole.end());
            a[0].holes.push_back(hole);
        }
        Area b{{star(ox, oy, 1), {}}};
        if (k % 3 == 0)
            b.push_back({star(ox + 60, oy, 0.5), {}});
        CompareAreas(a, b, Describe(a, b));
    }
    Report("random polygons far from the origin");
}

TEST_F(GeosOracle, PointsAndAreas) {
    const Area area{{test::Square(0, 0, 10), {test::Square(3, 3, 4, false)}}};
    Geos::Geometry ga = geos_.Read(AreaWkt(area));
    const auto sa = AreaShape(area);
    for (int x = -1; x <= 11; ++x) {
        for (int y = -1; y <= 11; ++y) {
            std::ostringstream wkt;
            wkt << "POINT (" << x << " " << y << ")";
            Geos::Geometry gp = geos_.Read(wkt.str());
            const auto sp = test::MakePoint(x, y);
            CompareRelations(*sp, *sa, gp.get(), ga.get(), wkt.str());
        }
    }
    Report("points and areas");
}

TEST_F(GeosOracle, SquaresAtLargeTolerancesAndFarFromTheOrigin) {
    // Squares of side 1000 against copies moved by multiples of 250 (sharing edges, corners,
    // overlapping, apart), at tolerances up to 100 (snap distance about 32, far below the
    // moves) and near the origin, (500000, 5500000), 1e12 and 1e15, where the working
    // tolerance grows to a snap distance of about 2.
    const double origins[][2] = {{0, 0}, {500000, 5500000}, {1e12, 1e12}, {1e15, 1e15}};
    for (const double tolerance : {0.0, 5.0, 20.0, 100.0}) {
        tolerance_ = tolerance;
        for (const auto& origin : origins) {
            for (const int i : {-5, -4, -2, -1, 0, 1, 2, 4, 5}) {
                for (const int j : {-5, -4, -2, -1, 0, 1, 2, 4, 5}) {
                    const Area a{{test::Square(origin[0], origin[1], 1000), {}}};
                    const Area b{
                        {test::Square(origin[0] + 250 * i, origin[1] + 250 * j, 1000), {}}};
                    CompareAreas(a, b,
                                 "tolerance " + std::to_string(tolerance) + ": " + Describe(a, b));
                }
            }
        }
    }
    Report("squares at large tolerances and far from the origin");
}

TEST_F(GeosOracle, LinesWithSpikesAndBackTracks) {
    // Lattice polylines given a spike (out to a point and back to the same vertex) or a
    // back-track (returning part of the way along the edge just drawn), against a line of their
    // own, a stretch of themselves, or a segment across the spike; near the origin and near
    // (500000, 5500000). Every step runs along an axis or a diagonal, so that all crossings
    // lie on a grid of 1/8 and are exact: GEOS, noding in floating point, loses stretches a
    // line runs twice when it cuts them at points rounded differently.
    simpleLinesOnly_ = false;
    std::mt19937 rng(313);
    std::uniform_int_distribution<int> coord(0, 8);
    std::uniform_int_distribution<int> count(2, 4);
    std::uniform_int_distribution<int> direction(0, 7);
    std::uniform_int_distribution<int> steps(1, 4);
    const int dx[] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[] = {0, 1, 1, 1, 0, -1, -1, -1};
    auto step = [&](const Point2D& from) {
        const int d = direction(rng), n = steps(rng);
        return Point2D{from.X + n * dx[d], from.Y + n * dy[d]};
    };
    auto line = [&]() {
        std::vector<Point2D> l{{static_cast<double>(coord(rng)), static_cast<double>(coord(rng))}};
        const int n = count(rng);
        while (static_cast<int>(l.size()) < n)
            l.push_back(step(l.back()));
        return l;
    };
    for (int k = 0; k < 600; ++k) {
        std::vector<Point2D> a = line();
        const size_t at = std::uniform_int_distribution<size_t>(1, a.size() - 1)(rng);
        if (k % 2 == 0) {
            const Point2D tip = step(a[at]);
            a.insert(a.begin() + static_cast<std::ptrdiff_t>(at) + 1, {tip, a[at]});
        } else {
            // Back to a point a quarter, a half or all of the way along the last edge.
            const double back = 0.25 * std::uniform_int_distribution<int>(1, 4)(rng);
            const Point2D p = a[at - 1], q = a[at];
            a.insert(a.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                     Point2D{q.X + back * (p.X - q.X), q.Y + back * (p.Y - q.Y)});
        }
        std::vector<Point2D> b = line();
        if (k % 3 == 1)
            b = {a[at - 1], a[at]};
        else if (k % 3 == 2)
            b = {{a[at].X - 2, a[at].Y + 1}, {a[at].X + 2, a[at].Y + 1}};
        for (const Point2D offset : {Point2D{0, 0}, Point2D{500000, 5500000}}) {
            auto moved = [&offset](std::vector<Point2D> l) {
                for (Point2D& p : l)
                    p = {p.X + offset.X, p.Y + offset.Y};
                return l;
            };
            const auto ma = moved(a), mb = moved(b);
            CompareLines(ma, mb, LineWkt(ma) + " / " + LineWkt(mb));
        }
    }
    Report("lines with spikes and back-tracks");
}

// The ring moved by (dx, dy).
Ring Moved(Ring r, double dx, double dy) {
    for (Point2D& p : r)
        p = {p.X + dx, p.Y + dy};
    return r;
}

TEST_F(GeosOracle, HolesTouchingTheShell) {
    // A 12 x 12 square with a triangular hole whose corner lies on the shell, at one of its
    // corners or at a lattice point of one of its edges; against the square beside the touched
    // edge, squares sharing part of that edge, overlapping the hole, or touching its corner,
    // and the hole's own triangle. Also rotated, and near (500000, 5500000).
    std::mt19937 rng(1313);
    std::uniform_int_distribution<int> inner(2, 10);
    const Ring shell = test::Square(0, 0, 12);
    std::vector<Point2D> touchPoints;
    for (int k : {0, 5, 9}) {
        touchPoints.push_back({12, static_cast<double>(k)});
        touchPoints.push_back({static_cast<double>(12 - k), 12});
        touchPoints.push_back({0, static_cast<double>(12 - k)});
        touchPoints.push_back({static_cast<double>(k), 0});
    }
    for (const Point2D& p : touchPoints) {
        for (int h = 0; h < 2; ++h) {
            Ring hole{p,
                      {static_cast<double>(inner(rng)), static_cast<double>(inner(rng))},
                      {static_cast<double>(inner(rng)), static_cast<double>(inner(rng))}};
            if (SignedArea(hole) < 0)
                std::swap(hole[1], hole[2]);
            // Squares placed by the touching point: beside it across the shell, around it.
            const double px = p.X, py = p.Y;
            const double ox = px >= 12 ? 12 : px <= 0 ? -6 : px - 3;
            const double oy = py >= 12 ? 12 : py <= 0 ? -6 : py - 3;
            std::vector<Ring> others{test::Square(ox, oy, 6), test::Square(px - 3, py - 3, 6),
                                     test::Square(px - 6, py - 6, 6), test::Square(px, py, 6),
                                     test::Square(ox, py - 1, 6)};
            Ring filler(hole.rbegin(), hole.rend());
            others.push_back(filler);
            for (const Ring& other : others) {
                for (int variant = 0; variant < 4; ++variant) {
                    Ring sa = shell, ha = hole, rb = other;
                    if (variant % 2 == 1) {
                        sa = Rotated(sa);
                        ha = Rotated(ha);
                        rb = Rotated(rb);
                    }
                    if (variant >= 2) {
                        sa = Moved(sa, 500000, 5500000);
                        ha = Moved(ha, 500000, 5500000);
                        rb = Moved(rb, 500000, 5500000);
                    }
                    const Area a{{sa, {ha}}}, b{{rb, {}}};
                    CompareAreas(a, b, Describe(a, b));
                }
            }
        }
    }
    Report("holes touching the shell");
}

TEST_F(GeosOracle, PartsSharingEdgesAndCorners) {
    // Polygons of two or three cells of a 3 x 3 grid, each cell a part of its own, neighbours
    // sharing an edge or a corner; exactly, or with the shared coordinates of the later parts
    // one unit in the last place off (within the snap distance: one edge, one corner for the
    // topology, while GEOS sees slivers, so only the overlays are compared then). Against
    // squares across the grid; also near (500000, 5500000).
    std::vector<Ring> cells;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x)
            cells.push_back(test::Square(10.0 * x, 10.0 * y, 10));
    }
    auto adjacent = [](int i, int j) {
        return std::abs(i % 3 - j % 3) <= 1 && std::abs(i / 3 - j / 3) <= 1;
    };
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < 9; ++i) {
        for (int j = i + 1; j < 9; ++j) {
            if (adjacent(i, j))
                groups.push_back({i, j});
        }
    }
    groups.push_back({0, 4, 8});
    groups.push_back({1, 3, 4});
    groups.push_back({0, 1, 2});
    groups.push_back({2, 4, 6});
    for (const auto& group : groups) {
        for (const bool nudged : {false, true}) {
            for (const double offset : {0.0, 500000.0}) {
                // A sliver one unit in the last place wide along the outline, for GEOS.
                areaSlack_ =
                    nudged ? 100 * offset * 11 * std::numeric_limits<double>::epsilon() : 0;
                Area b;
                std::vector<double> seen;
                for (size_t k = 0; k < group.size(); ++k) {
                    Ring part = Moved(cells[static_cast<size_t>(group[k])], offset, 11 * offset);
                    for (Point2D& p : part) {
                        const bool sharedX = std::find(seen.begin(), seen.end(), p.X) != seen.end();
                        const bool sharedY = std::find(seen.begin(), seen.end(), p.Y) != seen.end();
                        if (nudged && k > 0 && sharedX && p.X != 0)
                            p.X = std::nextafter(p.X, HUGE_VAL);
                        if (nudged && k > 0 && sharedY && p.Y != 0)
                            p.Y = std::nextafter(p.Y, HUGE_VAL);
                    }
                    for (const Point2D& p :
                         Moved(cells[static_cast<size_t>(group[k])], offset, 11 * offset)) {
                        seen.push_back(p.X);
                        seen.push_back(p.Y);
                    }
                    b.push_back({part, {}});
                }
                for (const int i : {-1, 1, 4}) {
                    for (const int j : {-1, 1, 4}) {
                        const Area a{
                            {test::Square(offset + 5.0 * i, 11 * offset + 5.0 * j, 10), {}}};
                        CompareWithPartsUnited(a, b, !nudged, Describe(a, b));
                    }
                }
            }
        }
    }
    Report("parts sharing edges and corners");
}

TEST_F(GeosOracle, MosaicWithLongSharedBorders) {
    // A mosaic of 3,000 polygons laid like bricks over coordinates from 1e4 to 2e6, as in a
    // county layer: rows between long wavy lines of nearly collinear edges (vertices on a
    // centimetre grid), each row cut into polygons by borders that end on vertices of those
    // lines, staggered from row to row. So a polygon's border often runs on straight through the
    // corner of a neighbour, where the edges meeting there are nearly parallel. Every pair of
    // neighbours: Touch and Overlap both ways, and the area of the union.
    std::mt19937 rng(2026);
    const int rows = 50, perRow = 60, lineVertices = 6 * perRow;
    const double x0 = 1e4, x1 = 2e6, y0 = 1e4, height = (2e6 - y0) / rows;
    std::uniform_real_distribution<double> unit(0, 1);
    auto cm = [](double v) { return std::round(v * 100) / 100; };
    std::vector<std::vector<Point2D>> lines;
    for (int r = 0; r <= rows; ++r) {
        const double phase = 6.283 * unit(rng), wave = 3 + 4 * unit(rng);
        std::vector<Point2D> line;
        for (int i = 0; i <= lineVertices; ++i) {
            const double t =
                (i + (i > 0 && i < lineVertices ? 0.8 * (unit(rng) - 0.5) : 0)) / lineVertices;
            line.push_back(
                {cm(x0 + t * (x1 - x0)),
                 cm(y0 + r * height + 0.002 * height * std::sin(wave * 6.283 * t + phase))});
        }
        lines.push_back(line);
    }
    // Row r's polygons k run from vertex starts[r][k] to starts[r][k + 1] of both its lines.
    std::vector<std::vector<int>> starts(rows);
    for (int r = 0; r < rows; ++r) {
        const int shift = (r % 2) * 3;
        starts[static_cast<size_t>(r)].push_back(0);
        for (int k = 1; k < perRow; ++k)
            starts[static_cast<size_t>(r)].push_back(6 * k - shift +
                                                     static_cast<int>(2 * unit(rng)));
        starts[static_cast<size_t>(r)].push_back(lineVertices);
    }
    auto polygon = [&](int r, int k) {
        const auto& bottom = lines[static_cast<size_t>(r)];
        const auto& top = lines[static_cast<size_t>(r + 1)];
        const int i0 = starts[static_cast<size_t>(r)][static_cast<size_t>(k)];
        const int i1 = starts[static_cast<size_t>(r)][static_cast<size_t>(k + 1)];
        // Clockwise: along the top from left to right, along the bottom back.
        Ring ring;
        for (int i = i0; i <= i1; ++i)
            ring.push_back(top[static_cast<size_t>(i)]);
        for (int i = i1; i >= i0; --i)
            ring.push_back(bottom[static_cast<size_t>(i)]);
        return ring;
    };
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < perRow; ++k) {
            const Area a{{polygon(r, k), {}}};
            if (k + 1 < perRow) {
                const Area b{{polygon(r, k + 1), {}}};
                CompareNeighbours(a, b, Describe(a, b));
            }
            if (r + 1 == rows)
                continue;
            // The polygons of the next row whose stretch of the line between overlaps this one's.
            const auto& here = starts[static_cast<size_t>(r)];
            const auto& next = starts[static_cast<size_t>(r + 1)];
            for (int m = 0; m < perRow; ++m) {
                if (next[static_cast<size_t>(m)] < here[static_cast<size_t>(k + 1)] &&
                    next[static_cast<size_t>(m + 1)] > here[static_cast<size_t>(k)]) {
                    const Area b{{polygon(r + 1, m), {}}};
                    CompareNeighbours(a, b, Describe(a, b));
                }
            }
        }
    }
    Report("mosaic with long shared borders");
}

TEST_F(GeosOracle, NeighboursMeetingAtNearlyParallelEdges) {
    // A triangle U, V, Wa and its neighbour Wb, Q, V, U across the edge U-V, where Q lies on
    // beyond V nearly in line (on a centimetre grid), so that the neighbour's edges Q-V and V-U
    // run on almost straight through A's corner V: the edges of A and B meeting at V are
    // nearly parallel. Or a neighbour meeting A at V only, with an edge leaving V nearly along
    // A's. At coordinates from 1e4 to 2e6.
    std::mt19937 rng(58);
    std::uniform_real_distribution<double> where(1e4, 2e6);
    std::uniform_real_distribution<double> unit(0, 1);
    auto cm = [](double v) { return std::round(v * 100) / 100; };
    for (int k = 0; k < 1500; ++k) {
        const double length = 1000 + 30000 * unit(rng);
        const double angle = 6.283 * unit(rng);
        const Point2D u{cm(where(rng)), cm(where(rng))};
        const Point2D dir{std::cos(angle), std::sin(angle)};
        const Point2D v{cm(u.X + length * dir.X), cm(u.Y + length * dir.Y)};
        const double on = 0.1 + unit(rng);
        const Point2D q{cm(v.X + on * (v.X - u.X)), cm(v.Y + on * (v.Y - u.Y))};
        const Point2D mid{(u.X + v.X) / 2, (u.Y + v.Y) / 2};
        const double side = length * (0.2 + unit(rng));
        // Both clockwise, A's edge U-V and B's edge Q-V ending at V.
        const Point2D wa{cm(mid.X + side * dir.Y), cm(mid.Y - side * dir.X)};
        const Point2D wb{cm(mid.X - side * dir.Y), cm(mid.Y + side * dir.X)};
        const Ring a{u, v, wa};
        Ring b{wb, q, v, u};
        if (k % 2 == 1) {
            // Or B a triangle touching A at V only, its edge V-P leaving V along A's edge V-U
            // at an angle of a few centimetres over its length, on B's side.
            const double gap = 0.01 * (1 + std::floor(5 * unit(rng)));
            const Point2D p{cm(v.X + on * (u.X - v.X) - gap * dir.Y),
                            cm(v.Y + on * (u.Y - v.Y) + gap * dir.X)};
            b = {v, p, wb};
            if (SignedArea(b) > 0)
                std::reverse(b.begin(), b.end());
        }
        const Area aa{{a, {}}}, bb{{b, {}}};
        CompareNeighbours(aa, bb, Describe(aa, bb));
    }
    Report("neighbours meeting at nearly parallel edges");
}

struct WktCase {
    const char* what;
    const char* a;
    const char* b;
    // Overlay areas may differ from GEOS's by this much: pieces narrower than the snap distance
    // collapse, far from the origin.
    double areaSlack = 0;
    // The union has as many outer rings and holes as GEOS's (not when GEOS's union holds a
    // line or a point beside its polygons).
    bool countRings = true;
};

TEST_F(GeosOracle, ShapesWrittenAsText) {
    // Pairs written as text, each ring a part of the shape, judged by GEOS: relations in both
    // orders, the union's area, validity and rings, the other overlays' areas and validity.
    const WktCase cases[] = {
        {"parts of A meeting at one corner outside B's box: a hole touching the shell",
         "MULTIPOLYGON (((0 0, 10 -5, 30 -5, 30 -20, -10 -20, 0 0)),"
         " ((0 0, -10 20, 30 20, 30 5, 10 5, 0 0)))",
         "POLYGON ((25 -15, 25 15, 40 15, 40 -15, 25 -15))"},
        {"the same with the shapes exchanged", "POLYGON ((25 -15, 25 15, 40 15, 40 -15, 25 -15))",
         "MULTIPOLYGON (((0 0, 10 -5, 30 -5, 30 -20, -10 -20, 0 0)),"
         " ((0 0, -10 20, 30 20, 30 5, 10 5, 0 0)))"},
        {"sheets joined around a hole whose corner touches the shell",
         "POLYGON ((0 0, 0 60, 20 60, 20 20, 80 20, 80 40, 100 40, 100 0, 0 0))",
         "MULTIPOLYGON (((80 40, 80 80, 100 80, 100 40, 80 40)),"
         " ((0 60, 0 100, 80 100, 80 80, 20 80, 20 60, 0 60)))"},
        // Slivers narrower than the snap distance (about 3e-9 here) have no area for the
        // topology: within a band of that width along 400 m of outline.
        {"sliver lying on the other shape's edge",
         "POLYGON ((427632.20191409643 4534199.9491108116, 427966.66500000097 4534226.8880000021,"
         " 427901.3730000006 4534219.6650000028, 427632.20191409643 4534199.9491108116))",
         "POLYGON ((427901.3730000006 4534219.6650000028, 427956.01288652909 4534225.7095981212,"
         " 427956.0128865334 4534225.7095981222, 427901.3730000006 4534219.6650000028))",
         1e-6},
        {"thin triangle along a thin quadrilateral's long edge",
         "POLYGON ((374428.7535168702 4787776.1788433595, 374428.756657488 4787776.348684689,"
         " 374529.30273378704 4787774.4893902233, 374428.92746868194 4787776.3455260545,"
         " 374428.7535168702 4787776.1788433595))",
         "POLYGON ((374428.92649837839 4787776.3455439974, 374529.13614748418 4787774.4947076887,"
         " 374529.13192262326 4787774.4925488569, 374428.92649837839 4787776.3455439974))",
         1e-6, false},
        // GEOS keeps the hole of two spikes as a hole without area.
        {"triangle along a hole of two spikes",
         "POLYGON ((3462505.4700000002 5343076.2300000004, 3462480.6899999999 5343086.5099999998,"
         " 3462449.3199999998 5343100.3600000003, 3462505.4700000002 5343076.2300000004))",
         "POLYGON ((3462070.1499999999 5343280.8600000003, 3462913.2300000004 5342953.0600000005,"
         " 3462508.0600000001 5342776.6900000004, 3462070.1499999999 5343280.8600000003),"
         " (3462480.6899999999 5343086.5099999998, 3462493.0800000001 5343081.3700000001,"
         " 3462480.6900000004 5343086.5099999998, 3462473.7649958702 5343089.567421332,"
         " 3462480.6899999999 5343086.5099999998))",
         1e-6, false},
    };
    for (const WktCase& c : cases) {
        const int failedBefore = FailedChecks();
        areaSlack_ = c.areaSlack;
        Geos::Geometry ga = geos_.Read(c.a);
        Geos::Geometry gb = geos_.Read(c.b);
        const auto sa = test::FromWkt(c.a);
        const auto sb = test::FromWkt(c.b);
        const std::string what = std::string(c.what) + ": " + c.a + " / " + c.b;
        CompareRelations(*sa, *sb, ga.get(), gb.get(), what);
        // Every cell asked alone: the pair taken the other way round answers the transposed
        // question alike, and so does the first shape prepared.
        for (int cell = 0; cell < 9; ++cell) {
            for (const char value : std::string("TF012")) {
                std::string pattern(9, '*');
                pattern[static_cast<size_t>(cell)] = value;
                GisTopology t = Topology();
                const GisPreparedShape prepared(*sa);
                const bool forwards = t.Relate(sa.get(), sb.get(), pattern);
                EXPECT_EQ(t.Relate(sb.get(), sa.get(), GisTopology::TransposePattern(pattern)),
                          forwards)
                    << pattern << ": " << what;
                EXPECT_EQ(t.Relate(prepared, sb.get(), pattern), forwards)
                    << pattern << " (prepared): " << what;
            }
        }
        CompareUnion(*sa, *sb, ga.get(), gb.get(), what, c.countRings);
        CompareOtherOperations(*sa, *sb, ga.get(), gb.get(), what);
        counts_.disagreements += FailedChecks() > failedBefore;
    }
    Report("shapes written as text");
}

}  // namespace
}  // namespace gis
