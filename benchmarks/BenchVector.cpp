// Benchmarks of the vector layer model: building shapes point by point, adding shapes to a
// layer with and without the spatial index, extent queries and field lookups by name.
//
// Every benchmark reports items_per_second for its unit of work (a point, a shape, a query or a
// lookup) and the counter `per_item`, the time of one such unit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisRTree.h"
#include "gis/vector/GisShape.h"

namespace {

using gis::ExtentRect;
using gis::GisLayerVector;
using gis::GisShape;
using gis::GisShapePolygon;
using gis::Point2D;

// Time of one processed item (the inverse of items per second).
void ReportPerItem(benchmark::State& state, double itemsPerIteration) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(itemsPerIteration));
    state.counters["per_item"] =
        benchmark::Counter(itemsPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}

// ---- building shapes point by point ----------------------------------------------------------

// The i-th point of a ring of `count` points around (cx, cy): a polygon with no repeated
// point, so every AddPoint reopens and recloses the ring.
Point2D RingPoint(double cx, double cy, std::int64_t i, std::int64_t count) {
    // Spread the points on a square outline (no trigonometry in the timed loop).
    const double t = 4.0 * static_cast<double>(i) / static_cast<double>(count);
    const int side = static_cast<int>(t);
    const double f = t - side;
    switch (side) {
        case 0:
            return {cx - 1 + 2 * f, cy - 1};
        case 1:
            return {cx + 1, cy - 1 + 2 * f};
        case 2:
            return {cx + 1 - 2 * f, cy + 1};
        default:
            return {cx - 1, cy + 1 - 2 * f};
    }
}

// Builds range(1) free polygons of range(0) points each; range(2) = 1 builds each inside
// Lock(1)/Unlock. The shapes are kept until the end of the iteration, as a reader would keep
// them; freeing them is not timed.
void BM_PolygonAddPoint(benchmark::State& state) {
    const std::int64_t pointsPerShape = state.range(0);
    const std::int64_t shapeCount = state.range(1);
    const bool locked = state.range(2) != 0;
    std::vector<std::unique_ptr<GisShapePolygon>> shapes;
    for (auto _ : state) {
        state.PauseTiming();
        shapes.clear();
        shapes.reserve(static_cast<size_t>(shapeCount));
        state.ResumeTiming();
        for (std::int64_t s = 0; s < shapeCount; ++s) {
            auto shape = std::make_unique<GisShapePolygon>();
            const double cx = static_cast<double>(s % 1000) * 3;
            const double cy = static_cast<double>(s / 1000) * 3;
            if (locked) {
                shape->Lock(1);
            }
            shape->AddPart();
            for (std::int64_t i = 0; i < pointsPerShape; ++i) {
                shape->AddPoint(RingPoint(cx, cy, i, pointsPerShape));
            }
            if (locked) {
                shape->Unlock();
            }
            shapes.push_back(std::move(shape));
        }
        benchmark::DoNotOptimize(shapes.data());
        benchmark::ClobberMemory();
    }
    std::int64_t stored = 0;
    for (const auto& shape : shapes) {
        stored += shape->GetNumPoints();
    }
    shapes.clear();
    // Distinct points: each ring holds its points and the closing one.
    if (stored != shapeCount * (pointsPerShape + 1)) {
        state.SkipWithError("the rings were not built as expected");
    }
    state.SetLabel(std::to_string(pointsPerShape) + " points x " + std::to_string(shapeCount) +
                   (locked ? " shapes, locked" : " shapes"));
    ReportPerItem(state, static_cast<double>(pointsPerShape * shapeCount));
}
BENCHMARK(BM_PolygonAddPoint)
    ->ArgNames({"points", "shapes", "locked"})
    ->Args({5, 1000000, 0})
    ->Args({5, 1000000, 1})
    ->Args({1000, 1000, 0})
    ->Args({100000, 10, 0})
    ->Args({1000000, 1, 0})
    ->Args({1000, 1000, 1})
    ->Args({100000, 10, 1})
    ->Args({1000000, 1, 1})
    ->Unit(benchmark::kMillisecond);

// ---- layers of small squares on a grid -------------------------------------------------------

// A free square of side 0.8 inside the unit cell (col, row); four corners, closed to five
// stored points.
std::unique_ptr<GisShapePolygon> MakeSquare(int col, int row) {
    auto shape = std::make_unique<GisShapePolygon>();
    const double x = col + 0.1;
    const double y = row + 0.1;
    shape->AddPart();
    shape->AddPoint({x, y});
    shape->AddPoint({x, y + 0.8});
    shape->AddPoint({x + 0.8, y + 0.8});
    shape->AddPoint({x + 0.8, y});
    return shape;
}

// Columns of the grid holding `count` squares: about the square root, so the layer is square.
int GridWidth(int count) {
    int width = 1;
    while (static_cast<std::int64_t>(width) * width < count) {
        ++width;
    }
    return width;
}

// Free squares for the cells 0..count-1 of a grid `width` cells wide (row by row).
std::vector<std::unique_ptr<GisShapePolygon>> MakeSquares(int count, int width) {
    std::vector<std::unique_ptr<GisShapePolygon>> squares;
    squares.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        squares.push_back(MakeSquare(i % width, i / width));
    }
    return squares;
}

constexpr int kMillion = 1000000;

const std::vector<std::unique_ptr<GisShapePolygon>>& MillionSquares() {
    static const auto squares = MakeSquares(kMillion, GridWidth(kMillion));
    return squares;
}

// AddShape of range(1) squares (the first cells of the million grid) into a new layer, with
// the index on (range(0) = 1) or off.
void BM_LayerAddShape(benchmark::State& state) {
    const bool index = state.range(0) != 0;
    const auto count = static_cast<size_t>(state.range(1));
    const auto& squares = MillionSquares();
    bool complete = true;
    for (auto _ : state) {
        auto layer = std::make_unique<GisLayerVector>();
        layer->SetUseRTree(index);
        for (size_t i = 0; i < count; ++i) {
            benchmark::DoNotOptimize(layer->AddShape(squares[i].get()));
        }
        state.PauseTiming();
        complete = complete && layer->EditListSize() == count &&
                   (!index || layer->RTree()->Size() == count);
        layer.reset();
        state.ResumeTiming();
    }
    if (!complete) {
        state.SkipWithError("the layer did not receive every shape");
    }
    state.SetLabel(index ? "index on" : "index off");
    ReportPerItem(state, static_cast<double>(count));
}
BENCHMARK(BM_LayerAddShape)
    ->ArgNames({"index", "shapes"})
    ->Args({1, kMillion})
    ->Args({0, kMillion})
    ->Args({1, 10000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond);

// Switching the index on over a layer already holding 1,000,000 squares (one packed load).
void BM_LayerIndexSwitchOn(benchmark::State& state) {
    const auto& squares = MillionSquares();
    GisLayerVector layer;
    for (const auto& square : squares) {
        layer.AddShape(square.get());
    }
    bool complete = true;
    for (auto _ : state) {
        layer.SetUseRTree(true);
        state.PauseTiming();
        complete = complete && layer.RTree()->Size() == squares.size();
        layer.SetUseRTree(false);
        state.ResumeTiming();
    }
    if (!complete) {
        state.SkipWithError("the index did not receive every shape");
    }
    state.SetLabel("packed load");
    ReportPerItem(state, static_cast<double>(squares.size()));
}
BENCHMARK(BM_LayerIndexSwitchOn)->Unit(benchmark::kMillisecond);

// ---- extent queries --------------------------------------------------------------------------

// How the layer's index came to be.
enum class IndexMode {
    Incremental,  // on while the shapes were added: one insertion per shape
    Packed,       // switched on over the full layer: loaded at once
    Off,
};

struct QueryLayer {
    std::unique_ptr<GisLayerVector> layer;
    int width = 0;
    int rows = 0;
    IndexMode mode = IndexMode::Off;
};

// A layer of `count` squares in the given index mode, built once and kept for the following
// benchmarks (switching the index off, or on again packed, reuses it).
QueryLayer& LayerOf(int count, IndexMode mode) {
    static std::map<int, QueryLayer> layers;
    QueryLayer& entry = layers[count];
    if (!entry.layer || (mode == IndexMode::Incremental && entry.mode != IndexMode::Incremental)) {
        entry.layer = std::make_unique<GisLayerVector>();
        entry.width = GridWidth(count);
        entry.rows = (count + entry.width - 1) / entry.width;
        entry.layer->SetUseRTree(true);
        for (int i = 0; i < count; ++i) {
            entry.layer->AddShape(MakeSquare(i % entry.width, i / entry.width).get());
        }
        entry.mode = IndexMode::Incremental;
    }
    if (mode != entry.mode) {
        entry.layer->SetUseRTree(false);
        if (mode == IndexMode::Packed) {
            entry.layer->SetUseRTree(true);
        }
        entry.mode = mode;
    }
    return entry;
}

// Query boxes of 1.5 x 1.5 cells at random places over the grid: each meets from one to nine
// squares, about five on average.
std::vector<ExtentRect> QueryBoxes(int count, int width, int rows) {
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> x(0.0, width);
    std::uniform_real_distribution<double> y(0.0, rows);
    std::vector<ExtentRect> boxes;
    boxes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double cx = x(random);
        const double cy = y(random);
        boxes.push_back({cx - 0.75, cy - 0.75, cx + 0.75, cy + 0.75});
    }
    return boxes;
}

// range(0) shapes, range(1) ForEach queries per iteration.
void RunQueries(benchmark::State& state, IndexMode mode) {
    const int count = static_cast<int>(state.range(0));
    const int queries = static_cast<int>(state.range(1));
    QueryLayer& q = LayerOf(count, mode);
    GisLayerVector& layer = *q.layer;
    if ((mode == IndexMode::Off) == layer.UseRTree()) {
        state.SkipWithError("the index is not in the asked state");
        return;
    }
    const std::vector<ExtentRect> boxes = QueryBoxes(queries, q.width, q.rows);
    std::int64_t met = 0;
    const GisLayerVector::ShapeCallback countShape = [&met](GisShape& shape, bool&) {
        benchmark::DoNotOptimize(&shape);
        ++met;
    };
    for (auto _ : state) {
        for (const ExtentRect& box : boxes) {
            benchmark::DoNotOptimize(layer.ForEach(box, countShape));
        }
    }
    state.counters["shapes_per_query"] = benchmark::Counter(
        static_cast<double>(met) / (static_cast<double>(state.iterations()) * queries));
    const char* modeName = mode == IndexMode::Incremental ? "index on (inserted)"
                           : mode == IndexMode::Packed    ? "index on (packed)"
                                                          : "index off";
    state.SetLabel(modeName);
    ReportPerItem(state, queries);
}

void BM_QueryIndexInserted(benchmark::State& state) {
    RunQueries(state, IndexMode::Incremental);
}
void BM_QueryIndexPacked(benchmark::State& state) {
    RunQueries(state, IndexMode::Packed);
}
void BM_QueryFullScan(benchmark::State& state) {
    RunQueries(state, IndexMode::Off);
}

// The same query boxes put to the layer's index alone (uids only, no shapes fetched): the part
// of an indexed ForEach that the tree itself costs.
void RunTreeQueries(benchmark::State& state, IndexMode mode) {
    const int count = static_cast<int>(state.range(0));
    const int queries = static_cast<int>(state.range(1));
    QueryLayer& q = LayerOf(count, mode);
    const gis::GisRTree* tree = q.layer->RTree();
    if (tree == nullptr) {
        state.SkipWithError("the layer has no index");
        return;
    }
    const std::vector<ExtentRect> boxes = QueryBoxes(queries, q.width, q.rows);
    std::vector<int> uids;
    std::int64_t met = 0;
    for (auto _ : state) {
        for (const ExtentRect& box : boxes) {
            tree->Query(box, uids);
            benchmark::DoNotOptimize(uids.data());
            met += static_cast<std::int64_t>(uids.size());
        }
    }
    state.counters["uids_per_query"] = benchmark::Counter(
        static_cast<double>(met) / (static_cast<double>(state.iterations()) * queries));
    state.SetLabel(mode == IndexMode::Incremental ? "tree alone (inserted)"
                                                  : "tree alone (packed)");
    ReportPerItem(state, queries);
}

void BM_TreeQueryInserted(benchmark::State& state) {
    RunTreeQueries(state, IndexMode::Incremental);
}
void BM_TreeQueryPacked(benchmark::State& state) {
    RunTreeQueries(state, IndexMode::Packed);
}

// GetShape of random uids: the step by which an indexed enumeration turns each candidate uid
// into its shape.
void BM_GetShapeRandom(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    constexpr int kLookups = 100000;
    GisLayerVector& layer = *LayerOf(count, IndexMode::Incremental).layer;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(1, count);
    std::vector<int> uids(kLookups);
    for (int& uid : uids) {
        uid = pick(random);
    }
    std::int64_t wrong = 0;
    for (auto _ : state) {
        for (const int uid : uids) {
            GisShape* shape = layer.GetShape(uid);
            benchmark::DoNotOptimize(shape);
            wrong += shape == nullptr || shape->Uid() != uid;
        }
    }
    if (wrong != 0) {
        state.SkipWithError("a shape was not found by its uid");
    }
    state.SetLabel("edit list lookup by uid");
    ReportPerItem(state, kLookups);
}

BENCHMARK(BM_QueryIndexInserted)
    ->ArgNames({"shapes", "queries"})
    ->Args({10000, 100000})
    ->Args({100000, 100000})
    ->Args({kMillion, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeQueryInserted)
    ->ArgNames({"shapes", "queries"})
    ->Args({10000, 100000})
    ->Args({100000, 100000})
    ->Args({kMillion, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetShapeRandom)
    ->ArgName("shapes")
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(kMillion)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryIndexPacked)
    ->ArgNames({"shapes", "queries"})
    ->Args({10000, 100000})
    ->Args({100000, 100000})
    ->Args({kMillion, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeQueryPacked)
    ->ArgNames({"shapes", "queries"})
    ->Args({10000, 100000})
    ->Args({100000, 100000})
    ->Args({kMillion, 100000})
    ->Unit(benchmark::kMillisecond);
// Every query walks all shapes: fewer queries per iteration, the same per-query figure.
BENCHMARK(BM_QueryFullScan)
    ->ArgNames({"shapes", "queries"})
    ->Args({10000, 2000})
    ->Args({100000, 200})
    ->Args({kMillion, 20})
    ->Unit(benchmark::kMillisecond);

// ---- field lookup by name --------------------------------------------------------------------

constexpr int kFieldCount = 300;

std::string FieldName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "POLE_%03d", index);
    return name;
}

struct FieldLayer {
    GisLayerVector layer;
    std::vector<std::string> names;

    FieldLayer() {
        for (int i = 0; i < kFieldCount; ++i) {
            names.push_back(FieldName(i));
            layer.AddField(names.back(), gis::gisFieldTypeString, 20, 0);
        }
        layer.FindField(names.front());  // builds the sorted name index
    }
};

FieldLayer& Fields() {
    static FieldLayer fields;
    return fields;
}

// Every field in order, again and again. After the answer p the lookup of p + 1 takes the
// shortcut when 0 < p < count - 2: of the 300 lookups of a pass, those of fields 0, 1 and 299
// go through the sorted index, the other 297 take the shortcut.
void BM_FindFieldInOrder(benchmark::State& state) {
    FieldLayer& f = Fields();
    std::int64_t wrong = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFieldCount; ++i) {
            const int found = f.layer.FindField(f.names[static_cast<size_t>(i)]);
            benchmark::DoNotOptimize(found);
            wrong += found != i;
        }
    }
    if (wrong != 0) {
        state.SkipWithError("a field was not found at its index");
    }
    state.SetLabel("300 fields, consecutive");
    ReportPerItem(state, kFieldCount);
}
BENCHMARK(BM_FindFieldInOrder);

// Fields in random order, never the one after the previous answer: every lookup goes through
// the sorted index.
void BM_FindFieldRandom(benchmark::State& state) {
    FieldLayer& f = Fields();
    constexpr int kLookups = 4096;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, kFieldCount - 1);
    std::vector<int> order;
    order.reserve(kLookups);
    int previous = -1;
    while (static_cast<int>(order.size()) < kLookups) {
        const int next = pick(random);
        if (next == previous + 1 || next == previous) {
            continue;
        }
        order.push_back(next);
        previous = next;
    }
    std::int64_t wrong = 0;
    for (auto _ : state) {
        for (const int i : order) {
            const int found = f.layer.FindField(f.names[static_cast<size_t>(i)]);
            benchmark::DoNotOptimize(found);
            wrong += found != i;
        }
    }
    if (wrong != 0) {
        state.SkipWithError("a field was not found at its index");
    }
    state.SetLabel("300 fields, random");
    ReportPerItem(state, kLookups);
}
BENCHMARK(BM_FindFieldRandom);

}  // namespace
