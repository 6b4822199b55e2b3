// Benchmarks of the topology, each beside GEOS doing the same work in the same run:
//   - Intersect and Union of two adjacent polygons of 10,000 vertices sharing a border of
//     1,000 vertices;
//   - growing one polygon by uniting, one by one in row order, the 10,000 cells of a 100 x 100
//     grid, each after an Intersect test (what the joining step does for a layer of cells).
//   - Intersect and Touch of every pair of cells of a county-like mosaic (4,096 cells of some
//     200 vertices) whose extents meet, each cell related afresh for every test and, beside it,
//     prepared once for the tests against its candidates (GEOS: prepared geometries); and
//     Intersect alone, prepared.
// GEOS is linked here only, as the yardstick.

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/topology/GisTopology.h"
#include "gis/vector/GisShape.h"

namespace {

using gis::GisShape;
using gis::GisShapePolygon;
using gis::GisTopology;
using gis::Point2D;
using Ring = std::vector<Point2D>;

constexpr double kPi = 3.141592653589793;

// Two rings of 10,000 vertices each: the same wavy border of 1,000 vertices running up from
// (500, 0) to (500, 999), closed by an arc of 9,000 vertices to the left (A) or to the right (B).
Ring AdjacentRing(bool left) {
    Ring r;
    const int border = 1000;
    const int arc = 9000;
    for (int i = 0; i < border; ++i)
        r.push_back({500 + 5 * std::sin(7 * kPi * i / (border - 1)), static_cast<double>(i)});
    const double cy = (border - 1) / 2.0;
    const double radius = cy;
    for (int k = 1; k <= arc; ++k) {
        // From the top of the border round to its bottom, with small waves on the way.
        const double a = kPi * k / (arc + 1);
        const double len = radius * (1 + 0.01 * std::sin(k / 3.0));
        const double x = 500 + (left ? -1 : 1) * len * std::sin(a);
        r.push_back({x, cy + len * std::cos(a)});
    }
    return r;
}

std::unique_ptr<GisShape> PolygonOf(const Ring& ring) {
    auto shape = std::make_unique<GisShapePolygon>();
    shape->Lock(1);
    shape->AddPart();
    for (const Point2D& p : ring)
        shape->AddPoint(p);
    shape->Unlock();
    return shape;
}

class GeosContext {
public:
    GeosContext() : h_(GEOS_init_r()) {}
    ~GeosContext() { GEOS_finish_r(h_); }
    GeosContext(const GeosContext&) = delete;
    GeosContext& operator=(const GeosContext&) = delete;
    GEOSContextHandle_t Handle() const { return h_; }

    GEOSGeometry* Polygon(const Ring& ring) const {
        GEOSCoordSequence* seq =
            GEOSCoordSeq_create_r(h_, static_cast<unsigned>(ring.size() + 1), 2);
        for (size_t i = 0; i <= ring.size(); ++i) {
            const Point2D& p = ring[i % ring.size()];
            GEOSCoordSeq_setXY_r(h_, seq, static_cast<unsigned>(i), p.X, p.Y);
        }
        return GEOSGeom_createPolygon_r(h_, GEOSGeom_createLinearRing_r(h_, seq), nullptr, 0);
    }

private:
    GEOSContextHandle_t h_;
};

void BM_AdjacentIntersect(benchmark::State& state) {
    const auto a = PolygonOf(AdjacentRing(true));
    const auto b = PolygonOf(AdjacentRing(false));
    for (auto _ : state) {
        GisTopology t;
        benchmark::DoNotOptimize(t.Intersect(a.get(), b.get()));
    }
}
BENCHMARK(BM_AdjacentIntersect)->Unit(benchmark::kMillisecond);

void BM_AdjacentUnion(benchmark::State& state) {
    const auto a = PolygonOf(AdjacentRing(true));
    const auto b = PolygonOf(AdjacentRing(false));
    for (auto _ : state) {
        GisTopology t;
        auto u = t.Combine(a.get(), b.get(), gis::OverlayOperation::Union);
        benchmark::DoNotOptimize(u.get());
        state.counters["area"] = u->Area();
        state.counters["vertices"] = u->GetNumPoints();
    }
}
BENCHMARK(BM_AdjacentUnion)->Unit(benchmark::kMillisecond);

void BM_AdjacentIntersectGeos(benchmark::State& state) {
    GeosContext geos;
    GEOSGeometry* a = geos.Polygon(AdjacentRing(true));
    GEOSGeometry* b = geos.Polygon(AdjacentRing(false));
    for (auto _ : state)
        benchmark::DoNotOptimize(GEOSIntersects_r(geos.Handle(), a, b));
    GEOSGeom_destroy_r(geos.Handle(), a);
    GEOSGeom_destroy_r(geos.Handle(), b);
}
BENCHMARK(BM_AdjacentIntersectGeos)->Unit(benchmark::kMillisecond);

void BM_AdjacentUnionGeos(benchmark::State& state) {
    GeosContext geos;
    GEOSGeometry* a = geos.Polygon(AdjacentRing(true));
    GEOSGeometry* b = geos.Polygon(AdjacentRing(false));
    for (auto _ : state) {
        GEOSGeometry* u = GEOSUnion_r(geos.Handle(), a, b);
        benchmark::DoNotOptimize(u);
        double area = 0;
        GEOSArea_r(geos.Handle(), u, &area);
        state.counters["area"] = area;
        state.counters["vertices"] = GEOSGetNumCoordinates_r(geos.Handle(), u);
        GEOSGeom_destroy_r(geos.Handle(), u);
    }
    GEOSGeom_destroy_r(geos.Handle(), a);
    GEOSGeom_destroy_r(geos.Handle(), b);
}
BENCHMARK(BM_AdjacentUnionGeos)->Unit(benchmark::kMillisecond);

constexpr int kGrid = 100;

Ring Cell(int index) {
    const double x = index % kGrid;
    const double y = index / kGrid;
    return {{x, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y}};
}

void BM_GrowGrid(benchmark::State& state) {
    std::vector<std::unique_ptr<GisShape>> cells;
    for (int i = 0; i < kGrid * kGrid; ++i)
        cells.push_back(PolygonOf(Cell(i)));
    for (auto _ : state) {
        auto grown = cells[0]->CreateCopy();
        GisTopology t;  // the joining step's object, kept for the whole layer
        for (size_t i = 1; i < cells.size(); ++i) {
            if (t.Intersect(grown.get(), cells[i].get()))
                gis::Union(*grown, *cells[i]);
        }
        state.counters["vertices"] = grown->GetNumPoints();
    }
}
BENCHMARK(BM_GrowGrid)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GrowGridGeos(benchmark::State& state) {
    GeosContext geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::vector<GEOSGeometry*> cells;
    for (int i = 0; i < kGrid * kGrid; ++i)
        cells.push_back(geos.Polygon(Cell(i)));
    for (auto _ : state) {
        GEOSGeometry* grown = GEOSGeom_clone_r(h, cells[0]);
        for (size_t i = 1; i < cells.size(); ++i) {
            if (GEOSIntersects_r(h, grown, cells[i]) == 1) {
                GEOSGeometry* u = GEOSUnion_r(h, grown, cells[i]);
                GEOSGeom_destroy_r(h, grown);
                grown = u;
            }
        }
        state.counters["vertices"] = GEOSGetNumCoordinates_r(h, grown);
        GEOSGeom_destroy_r(h, grown);
    }
    for (GEOSGeometry* g : cells)
        GEOSGeom_destroy_r(h, g);
}
BENCHMARK(BM_GrowGridGeos)->Unit(benchmark::kMillisecond)->Iterations(3);

// A county-like mosaic laid like bricks, so that three cells meet at most corners: rows of
// cells between long lines, each row shifted by half a cell against the one below. Corners
// are jittered; every side (a stretch of a line between two corners, or a side between two
// lines) is a wavy line of 10 to 60 vertices shared by the two cells it parts (the same
// points). Coordinates run from 1e4 to 2e6; a cell has some 200 vertices.
constexpr int kMosaicColumns = 64;
constexpr int kMosaicRows = 64;

struct Mosaic {
    std::vector<Ring> cells;
    // For each cell, the other cells whose extents meet its own.
    std::vector<std::vector<int>> candidates;
};

Mosaic MakeMosaic() {
    std::mt19937 rng(4000);
    std::uniform_real_distribution<double> unit(0, 1);
    const double x0 = 1e4, size = (2e6 - 1e4) / (kMosaicColumns + 1);
    const int nx = kMosaicColumns, ny = kMosaicRows;
    // Corners on line j (the bottom of row j) by position h in half cells: row j's sides stand
    // at h = 2k + j % 2, so line j holds every h from 0 to 2 nx + 1.
    const int halves = 2 * nx + 2;
    std::vector<Point2D> corners;
    for (int j = 0; j <= ny; ++j) {
        for (int h = 0; h < halves; ++h) {
            const double jx = 0.3 * (unit(rng) - 0.5), jy = 0.3 * (unit(rng) - 0.5);
            corners.push_back({x0 + (0.5 * h + jx) * size, x0 + (j + jy) * size});
        }
    }
    auto corner = [&](int j, int h) { return corners[static_cast<size_t>(j * halves + h)]; };
    // A side from p to q: waves across it of up to `reach` times its length, fading at both
    // ends.
    auto side = [&](Point2D p, Point2D q, double reach) {
        const int n = 10 + static_cast<int>(50 * unit(rng));
        const double dx = q.X - p.X, dy = q.Y - p.Y;
        const double length = std::hypot(dx, dy);
        const double amplitude = reach * length * unit(rng);
        const double waves = 1 + std::floor(4 * unit(rng));
        Ring line{p};
        for (int k = 1; k < n; ++k) {
            const double t = static_cast<double>(k) / n;
            const double off = amplitude * std::sin(kPi * t) * std::sin(waves * kPi * t) +
                               0.002 * length * (unit(rng) - 0.5);
            line.push_back({p.X + t * dx - off * dy / length, p.Y + t * dy + off * dx / length});
        }
        line.push_back(q);
        return line;
    };
    // along[j][h]: line j from corner h to h + 1; up[j][h]: from line j to line j + 1 at h.
    std::vector<std::vector<Ring>> along(static_cast<size_t>(ny + 1)), up(static_cast<size_t>(ny));
    for (int j = 0; j <= ny; ++j) {
        for (int h = 0; h + 1 < halves; ++h)
            along[static_cast<size_t>(j)].push_back(side(corner(j, h), corner(j, h + 1), 0.1));
        if (j == ny)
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
    Mosaic mosaic;
    for (int j = 0; j < ny; ++j) {
        const auto& bottom = along[static_cast<size_t>(j)];
        const auto& top = along[static_cast<size_t>(j + 1)];
        const auto& sides = up[static_cast<size_t>(j)];
        for (int k = 0; k < nx; ++k) {
            const size_t h = static_cast<size_t>(2 * k + j % 2);
            // Clockwise: up the left side, right along the top, down the right, back the bottom.
            Ring ring;
            append(ring, sides[h], false);
            append(ring, top[h], false);
            append(ring, top[h + 1], false);
            append(ring, sides[h + 2], true);
            append(ring, bottom[h + 1], true);
            append(ring, bottom[h], true);
            mosaic.cells.push_back(ring);
        }
    }
    std::vector<gis::ExtentRect> boxes;
    for (const Ring& r : mosaic.cells) {
        gis::ExtentRect box = gis::EmptyExtent;
        for (const Point2D& p : r)
            box = gis::ExtendExtent(box, p.X, p.Y);
        boxes.push_back(box);
    }
    mosaic.candidates.resize(boxes.size());
    for (size_t a = 0; a < boxes.size(); ++a) {
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (a != b && gis::ExtentsMeet(boxes[a], boxes[b]))
                mosaic.candidates[a].push_back(static_cast<int>(b));
        }
    }
    return mosaic;
}

const Mosaic& CountyMosaic() {
    static const Mosaic mosaic = MakeMosaic();
    return mosaic;
}

void CountPairs(benchmark::State& state, int intersecting, int touching) {
    size_t pairs = 0;
    for (const auto& c : CountyMosaic().candidates)
        pairs += c.size();
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["intersecting"] = intersecting;
    state.counters["touching"] = touching;
}

// The joining step's relation tests on every pair of cells with meeting extents, each shape
std::vector<std::unique_ptr<GisShape>> ShapesOf(const std::vector<Ring>& rings) {
    std::vector<std::unique_ptr<GisShape>> shapes;
    for (const Ring& r : rings)
        shapes.push_back(PolygonOf(r));
    return shapes;
}

// related afresh for every test ("before").
void BM_MosaicAdjacency(benchmark::State& state) {
    const Mosaic& mosaic = CountyMosaic();
    const std::vector<std::unique_ptr<GisShape>> shapes = ShapesOf(mosaic.cells);
    for (auto _ : state) {
        GisTopology t;
        int intersecting = 0, touching = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            for (int b : mosaic.candidates[a]) {
                intersecting += t.Intersect(shapes[a].get(), shapes[static_cast<size_t>(b)].get());
                touching += t.Touch(shapes[a].get(), shapes[static_cast<size_t>(b)].get());
            }
        }
        CountPairs(state, intersecting, touching);
    }
}
BENCHMARK(BM_MosaicAdjacency)->Unit(benchmark::kMillisecond);

// The same with each cell prepared once for the tests against its candidates.
void BM_MosaicAdjacencyPrepared(benchmark::State& state) {
    const Mosaic& mosaic = CountyMosaic();
    const std::vector<std::unique_ptr<GisShape>> shapes = ShapesOf(mosaic.cells);
    for (auto _ : state) {
        GisTopology t;
        int intersecting = 0, touching = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            const gis::GisPreparedShape prepared(*shapes[a]);
            for (int b : mosaic.candidates[a]) {
                intersecting += t.Intersect(prepared, shapes[static_cast<size_t>(b)].get());
                touching += t.Touch(prepared, shapes[static_cast<size_t>(b)].get());
            }
        }
        CountPairs(state, intersecting, touching);
    }
}
BENCHMARK(BM_MosaicAdjacencyPrepared)->Unit(benchmark::kMillisecond);

// The same with every cell prepared once for all its tests, as A and as B (the joining keeps
// its large members prepared).
void BM_MosaicAdjacencyBothPrepared(benchmark::State& state) {
    const Mosaic& mosaic = CountyMosaic();
    const std::vector<std::unique_ptr<GisShape>> shapes = ShapesOf(mosaic.cells);
    for (auto _ : state) {
        std::vector<gis::GisPreparedShape> prepared;
        for (const auto& shape : shapes)
            prepared.emplace_back(*shape);
        GisTopology t;
        int intersecting = 0, touching = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            for (int b : mosaic.candidates[a]) {
                intersecting += t.Intersect(prepared[a], prepared[static_cast<size_t>(b)]);
                touching += t.Touch(prepared[a], prepared[static_cast<size_t>(b)]);
            }
        }
        CountPairs(state, intersecting, touching);
    }
}
BENCHMARK(BM_MosaicAdjacencyBothPrepared)->Unit(benchmark::kMillisecond);

void BM_MosaicAdjacencyGeos(benchmark::State& state) {
    const Mosaic& mosaic = CountyMosaic();
    GeosContext geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::vector<GEOSGeometry*> shapes;
    for (const Ring& r : mosaic.cells)
        shapes.push_back(geos.Polygon(r));
    for (auto _ : state) {
        int intersecting = 0, touching = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, shapes[a]);
            for (int b : mosaic.candidates[a]) {
                intersecting +=
                    GEOSPreparedIntersects_r(h, prepared, shapes[static_cast<size_t>(b)]) == 1;
                touching += GEOSPreparedTouches_r(h, prepared, shapes[static_cast<size_t>(b)]) == 1;
            }
            GEOSPreparedGeom_destroy_r(h, prepared);
        }
        CountPairs(state, intersecting, touching);
    }
    for (GEOSGeometry* g : shapes)
        GEOSGeom_destroy_r(h, g);
}
BENCHMARK(BM_MosaicAdjacencyGeos)->Unit(benchmark::kMillisecond);

// Intersect alone (the test the joining step makes of every candidate with equal attributes).
void BM_MosaicIntersectPrepared(benchmark::State& state) {
    const Mosaic& mosaic = CountyMosaic();
    const std::vector<std::unique_ptr<GisShape>> shapes = ShapesOf(mosaic.cells);
    for (auto _ : state) {
        GisTopology t;
        int intersecting = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            const gis::GisPreparedShape prepared(*shapes[a]);
            for (int b : mosaic.candidates[a])
                intersecting += t.Intersect(prepared, shapes[static_cast<size_t>(b)].get());
        }
        CountPairs(state, intersecting, 0);
    }
}
BENCHMARK(BM_MosaicIntersectPrepared)->Unit(benchmark::kMillisecond);

void BM_MosaicIntersectGeos(benchmark::State& state) {
    const Mosaic& mosaic = CountyMosaic();
    GeosContext geos;
    const GEOSContextHandle_t h = geos.Handle();
    std::vector<GEOSGeometry*> shapes;
    for (const Ring& r : mosaic.cells)
        shapes.push_back(geos.Polygon(r));
    for (auto _ : state) {
        int intersecting = 0;
        for (size_t a = 0; a < shapes.size(); ++a) {
            const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, shapes[a]);
            for (int b : mosaic.candidates[a]) {
                intersecting +=
                    GEOSPreparedIntersects_r(h, prepared, shapes[static_cast<size_t>(b)]) == 1;
            }
            GEOSPreparedGeom_destroy_r(h, prepared);
        }
        CountPairs(state, intersecting, 0);
    }
    for (GEOSGeometry* g : shapes)
        GEOSGeom_destroy_r(h, g);
}
BENCHMARK(BM_MosaicIntersectGeos)->Unit(benchmark::kMillisecond);

}  // namespace
