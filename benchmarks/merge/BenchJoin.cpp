// The joining of adjacent objects on a generated layer of cells, beside GEOS doing the same
// grouping in the same run.
//
// The layer is a grid of 200 columns of cells with shared, jittered corners, read row by row;
// its values come in blocks so that groups of every size form: columns 0..49 one value (a
// group of 10,000 cells at 200 rows), then blocks of 32 x 32, 10 x 10 and 3 x 3 cells, then
// cells of their own. The row count is the argument: 50, 100 and 200 rows (a quarter, a half
// and all of the layer); the time of each should about double with the rows. The joining is
// timed alone (the program's default) and with the touch and overlap checks.
//
// GEOS does the grouping its own way: a unary union of the cells of each value, then the
// union split into its connected parts.
//
// A second layer is a coverage of large cells full of lake holes (BM_JoinLakes): 24 columns of
// cells with wavy shared sides of 40 vertices, each cell holding 36 holes of 12 vertices, the
// values in blocks of 4 x 4 cells; joined with the touch and overlap checks, where each relation
// test against a member used to build the member's contour with all its holes again.

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/core/GisValue.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"
#include "merge/MergeSimilarShapes.h"
#include "selection/RunObserver.h"

namespace {

using gis::Point2D;
using Ring = std::vector<Point2D>;

constexpr int kColumns = 200;
constexpr double kX0 = 500000;
constexpr double kY0 = 5000000;
constexpr double kCell = 10;

struct Cell {
    Ring ring;
    std::string value;
};

std::string ValueOf(int i, int j) {
    if (i < 50)
        return "duzy";
    if (i < 114)
        return "b32-" + std::to_string((i - 50) / 32) + "-" + std::to_string(j / 32);
    if (i < 154)
        return "b10-" + std::to_string((i - 114) / 10) + "-" + std::to_string(j / 10);
    if (i < 181)
        return "b3-" + std::to_string((i - 154) / 3) + "-" + std::to_string(j / 3);
    return "c-" + std::to_string(i) + "-" + std::to_string(j);
}

// The first `rows` rows of the layer (the same cells whatever the count).
std::vector<Cell> Cells(int rows) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-0.2 * kCell, 0.2 * kCell);
    const int allRows = 200;
    std::vector<Point2D> v(static_cast<size_t>((kColumns + 1) * (allRows + 1)));
    auto at = [&](int i, int j) -> Point2D& {
        return v[static_cast<size_t>(j * (kColumns + 1) + i)];
    };
    for (int j = 0; j <= allRows; ++j) {
        for (int i = 0; i <= kColumns; ++i) {
            const bool inner = i > 0 && j > 0 && i < kColumns && j < allRows;
            at(i, j) = {kX0 + i * kCell + (inner ? jitter(rng) : 0),
                        kY0 + j * kCell + (inner ? jitter(rng) : 0)};
        }
    }
    std::vector<Cell> cells;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < kColumns; ++i)
            cells.push_back(
                {{at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)}, ValueOf(i, j)});
    }
    return cells;
}

std::unique_ptr<gis::GisLayerVector> Source(const std::vector<Cell>& cells) {
    auto layer = std::make_unique<gis::GisLayerVector>();
    layer->AddField("KOD", gis::gisFieldTypeString, 20, 0);
    for (const Cell& c : cells) {
        gis::GisShape* s = layer->CreateShape(gis::ShapeType::Polygon);
        s->Lock(1);
        s->AddPart();
        for (const Point2D& p : c.ring)
            s->AddPoint(p);
        s->Unlock();
        s->SetFieldAt(0, gis::GisValue(c.value));
    }
    return layer;
}

void BM_Join(benchmark::State& state) {
    const std::vector<Cell> cells = Cells(static_cast<int>(state.range(0)));
    trasolit::SilentRunObserver observer;
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        state.PauseTiming();
        auto source = Source(cells);
        auto output = std::make_unique<gis::GisLayerVector>();
        output->SetUseRTree(true);
        state.ResumeTiming();
        const bool checks = state.range(1) != 0;
        trasolit::LayerJoining joining({true, checks, checks, true});
        joining.MergeSimilarShapes(*source, *output, ".shp", 1, observer, stop);
        joining.Finish(*output);
        state.PauseTiming();
        int objects = 0;
        output->ForEach(gis::WholeWorld, [&](gis::GisShape&, bool&) { ++objects; });
        state.counters["cells"] = static_cast<double>(cells.size());
        state.counters["objects"] = objects;
        state.counters["joined"] = joining.JoinedCount();
        output.reset();
        source.reset();
        state.ResumeTiming();
    }
}
// The second argument: 0 joining alone (the program's default), 1 with the touch and overlap
// checks.
BENCHMARK(BM_Join)
    ->ArgsProduct({{50, 100, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_JoinGeos(benchmark::State& state) {
    const std::vector<Cell> cells = Cells(static_cast<int>(state.range(0)));
    const GEOSContextHandle_t h = GEOS_init_r();
    for (auto _ : state) {
        state.PauseTiming();
        std::map<std::string, std::vector<GEOSGeometry*>> byValue;
        for (const Cell& c : cells) {
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, 5, 2);
            for (unsigned k = 0; k < 5; ++k)
                GEOSCoordSeq_setXY_r(h, seq, k, c.ring[k % 4].X, c.ring[k % 4].Y);
            byValue[c.value].push_back(
                GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0));
        }
        state.ResumeTiming();
        int objects = 0;
        for (auto& [value, polygons] : byValue) {
            GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polygons.data(),
                                                            static_cast<unsigned>(polygons.size()));
            GEOSGeometry* united = GEOSUnaryUnion_r(h, all);
            const int parts = GEOSGetNumGeometries_r(h, united);
            for (int k = 0; k < parts; ++k) {
                GEOSGeometry* part = GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, united, k));
                benchmark::DoNotOptimize(part);
                GEOSGeom_destroy_r(h, part);
            }
            objects += parts;
            GEOSGeom_destroy_r(h, united);
            GEOSGeom_destroy_r(h, all);
        }
        state.counters["cells"] = static_cast<double>(cells.size());
        state.counters["objects"] = objects;
    }
    GEOS_finish_r(h);
}
BENCHMARK(BM_JoinGeos)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kLakeColumns = 24;
constexpr double kLakeCell = 1000;
constexpr int kSideVertices = 40;
constexpr int kLakesPerSide = 6;
constexpr int kLakeVertices = 12;

struct LakeCell {
    std::vector<Ring> rings;  // the outer ring clockwise, then the holes
    std::string value;
};

std::vector<LakeCell> LakeCells(int rows) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    const int cols = kLakeColumns;
    std::vector<Point2D> corners(static_cast<size_t>((cols + 1) * (rows + 1)));
    auto corner = [&](int i, int j) -> Point2D& {
        return corners[static_cast<size_t>(j * (cols + 1) + i)];
    };
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i <= cols; ++i) {
            const bool inner = i > 0 && j > 0 && i < cols && j < rows;
            corner(i, j) = {
                kX0 + i * kLakeCell + (inner ? 0.1 * kLakeCell * (unit(rng) - 0.5) : 0),
                kY0 + j * kLakeCell + (inner ? 0.1 * kLakeCell * (unit(rng) - 0.5) : 0)};
        }
    }
    // A wavy side from p to q, both ends included; shared by the two cells it parts.
    auto side = [&](Point2D p, Point2D q) {
        Ring line;
        const double dx = q.X - p.X, dy = q.Y - p.Y;
        const double length = std::hypot(dx, dy);
        for (int k = 0; k <= kSideVertices; ++k) {
            const double t = static_cast<double>(k) / kSideVertices;
            const double off =
                (k == 0 || k == kSideVertices) ? 0 : 0.01 * length * (unit(rng) - 0.5);
            line.push_back({p.X + t * dx - off * dy / length, p.Y + t * dy + off * dx / length});
        }
        return line;
    };
    std::vector<Ring> along, up;  // along[j * cols + i]: (i, j) to (i + 1, j); up: to (i, j + 1)
    for (int j = 0; j <= rows; ++j) {
        for (int i = 0; i < cols; ++i)
            along.push_back(side(corner(i, j), corner(i + 1, j)));
    }
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i <= cols; ++i)
            up.push_back(side(corner(i, j), corner(i, j + 1)));
    }
    auto append = [](Ring& ring, const Ring& line, bool reversed) {
        if (reversed)
            ring.insert(ring.end(), line.rbegin(), line.rend() - 1);
        else
            ring.insert(ring.end(), line.begin(), line.end() - 1);
    };
    std::vector<LakeCell> cells;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < cols; ++i) {
            LakeCell cell;
            Ring outer;
            append(outer, up[static_cast<size_t>(j * (cols + 1) + i)], false);
            append(outer, along[static_cast<size_t>((j + 1) * cols + i)], false);
            append(outer, up[static_cast<size_t>(j * (cols + 1) + i + 1)], true);
            append(outer, along[static_cast<size_t>(j * cols + i)], true);
            cell.rings.push_back(std::move(outer));
            // Lakes on a lattice well inside the cell, counter-clockwise.
            const double step = 0.8 * kLakeCell / kLakesPerSide;
            for (int a = 0; a < kLakesPerSide; ++a) {
                for (int b = 0; b < kLakesPerSide; ++b) {
                    const double cx = kX0 + i * kLakeCell + 0.1 * kLakeCell + (a + 0.5) * step;
                    const double cy = kY0 + j * kLakeCell + 0.1 * kLakeCell + (b + 0.5) * step;
                    Ring lake;
                    for (int k = 0; k < kLakeVertices; ++k) {
                        const double angle = 6.283185307179586 * k / kLakeVertices;
                        const double r = 0.3 * step * (0.7 + 0.3 * unit(rng));
                        lake.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
                    }
                    cell.rings.push_back(std::move(lake));
                }
            }
            cell.value = "l-" + std::to_string(i / 4) + "-" + std::to_string(j / 4);
            cells.push_back(std::move(cell));
        }
    }
    return cells;
}

std::unique_ptr<gis::GisLayerVector> LakeSource(const std::vector<LakeCell>& cells) {
    auto layer = std::make_unique<gis::GisLayerVector>();
    layer->AddField("KOD", gis::gisFieldTypeString, 20, 0);
    for (const LakeCell& c : cells) {
        gis::GisShape* s = layer->CreateShape(gis::ShapeType::Polygon);
        s->Lock(1);
        for (const Ring& ring : c.rings) {
            s->AddPart();
            for (const Point2D& p : ring)
                s->AddPoint(p);
        }
        s->Unlock();
        s->SetFieldAt(0, gis::GisValue(c.value));
    }
    return layer;
}

void BM_JoinLakes(benchmark::State& state) {
    const std::vector<LakeCell> cells = LakeCells(static_cast<int>(state.range(0)));
    trasolit::SilentRunObserver observer;
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        state.PauseTiming();
        auto source = LakeSource(cells);
        auto output = std::make_unique<gis::GisLayerVector>();
        output->SetUseRTree(true);
        state.ResumeTiming();
        trasolit::LayerJoining joining({true, true, true, true});
        joining.MergeSimilarShapes(*source, *output, ".shp", 1, observer, stop);
        joining.Finish(*output);
        state.PauseTiming();
        int objects = 0;
        output->ForEach(gis::WholeWorld, [&](gis::GisShape&, bool&) { ++objects; });
        state.counters["cells"] = static_cast<double>(cells.size());
        state.counters["holes"] = static_cast<double>(cells.size() * kLakesPerSide * kLakesPerSide);
        state.counters["objects"] = objects;
        state.counters["joined"] = joining.JoinedCount();
        output.reset();
        source.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_JoinLakes)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JoinLakesGeos(benchmark::State& state) {
    const std::vector<LakeCell> cells = LakeCells(static_cast<int>(state.range(0)));
    const GEOSContextHandle_t h = GEOS_init_r();
    auto ringOf = [h](const Ring& r) {
        const unsigned n = static_cast<unsigned>(r.size());
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, n + 1, 2);
        for (unsigned k = 0; k <= n; ++k)
            GEOSCoordSeq_setXY_r(h, seq, k, r[k % n].X, r[k % n].Y);
        return GEOSGeom_createLinearRing_r(h, seq);
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::map<std::string, std::vector<GEOSGeometry*>> byValue;
        for (const LakeCell& c : cells) {
            std::vector<GEOSGeometry*> holes;
            for (size_t k = 1; k < c.rings.size(); ++k)
                holes.push_back(ringOf(c.rings[k]));
            byValue[c.value].push_back(GEOSGeom_createPolygon_r(
                h, ringOf(c.rings[0]), holes.data(), static_cast<unsigned>(holes.size())));
        }
        state.ResumeTiming();
        int objects = 0;
        for (auto& [value, polygons] : byValue) {
            GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polygons.data(),
                                                            static_cast<unsigned>(polygons.size()));
            GEOSGeometry* united = GEOSUnaryUnion_r(h, all);
            objects += GEOSGetNumGeometries_r(h, united);
            GEOSGeom_destroy_r(h, united);
            GEOSGeom_destroy_r(h, all);
        }
        state.counters["cells"] = static_cast<double>(cells.size());
        state.counters["objects"] = objects;
    }
    GEOS_finish_r(h);
}
BENCHMARK(BM_JoinLakesGeos)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
