// Benchmarks of the topology, each beside GEOS doing the same work in the same run:
//   - Intersect and Union of two adjacent polygons of 10,000 vertices sharing a border of
//     1,000 vertices;
//   - growing one polygon by uniting, one by one in row order, the 10,000 cells of a 100 x 100
//     grid, each after an Intersect test (what the joining step does for a layer of cells).
// GEOS is linked here only, as the yardstick.

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <memory>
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

}  // namespace
