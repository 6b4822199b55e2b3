// The peak memory of a merge with joining on, over a parcel-like tree: 200 sheets of 2,000
// parcels (400,000 objects) of eleven points (ten corners and bends and the closing point) and
// seven fields of mixed kinds (two texts, Polish letters among them, two integers, a real, a
// date and a logical). The parcels are cells of one map grid of 500 x 800 with shared jittered
// corners; every other pair of neighbours in a row shares all its values, so a quarter of the
// objects are absorbed, in groups of two, and the rest stay as they are. With joining the
// output layer is held whole until it is saved, so the peak grows with the objects.
//
// Reported: the process's peak resident size after the merge (`peak_rss_MiB`), the same before
// it (`baseline_MiB`, the tree written and everything else this process did), and the bytes
// each source object adds to the peak. The peak is the process's: run the case alone, e.g.
//   bench_merge_join_memory --benchmark_filter=BM_JoinMemory/200/0
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeRun.h"

namespace fs = std::filesystem;

namespace {

using gis::Point2D;

constexpr int kSheetColumns = 10;      // sheets side by side
constexpr int kSheetCellColumns = 50;  // cells across one sheet
constexpr int kSheetCellRows = 40;     // cells up one sheet
constexpr const char* kLayer = "dzialki";

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-join-memory");
    return dir.Path();
}

fs::path SourceDirectory(int sheets, int extraFields) {
    return Root() / ("zrodlo" + std::to_string(sheets) + "_" + std::to_string(extraFields));
}

// The parcel's ring, clockwise, its corners and bends shared with its neighbours bit for bit.
std::vector<Point2D> ParcelRing(int i, int j) {
    using bench::detail::CellBend;
    using bench::detail::CellCorner;
    const Point2D a = CellCorner(i, j);
    const Point2D b = CellCorner(i + 1, j);
    // A second point on the bottom edge (and so on the top edge of the cell below).
    const Point2D low = {a.X + (b.X - a.X) * 0.75, a.Y + (b.Y - a.Y) * 0.75};
    const Point2D c = CellCorner(i, j + 1);
    const Point2D d = CellCorner(i + 1, j + 1);
    const Point2D high = {c.X + (d.X - c.X) * 0.75, c.Y + (d.Y - c.Y) * 0.75};
    return {a,
            CellBend(i, j, true),
            c,
            CellBend(i, j + 1, false),
            high,
            d,
            CellBend(i + 1, j, true),
            b,
            low,
            CellBend(i, j, false),
            a};
}

void WriteSheet(const fs::path& tree, int sheet, int extraFields) {
    const fs::path shp = tree / bench::SheetName(sheet) / (std::string(kLayer) + ".shp");
    fs::create_directories(shp.parent_path());
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("NAZWA", gis::gisFieldTypeString, 24, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 9, 0);
    layer.AddField("POW", gis::gisFieldTypeFloat, 24, 15);
    layer.AddField("OPIS", gis::gisFieldTypeString, 40, 0);
    layer.AddField("NR", gis::gisFieldTypeNumber, 6, 0);
    layer.AddField("DATA", gis::gisFieldTypeDate, 8, 0);
    layer.AddField("ZABUD", gis::gisFieldTypeBoolean, 1, 0);
    // A wide table: texts and integers in turn, of the same values for the objects that join.
    const auto extra = [](int f) { return "POLE" + std::to_string(f); };
    for (int f = 0; f < extraFields; ++f) {
        if (f % 2 == 0)
            layer.AddField(extra(f), gis::gisFieldTypeString, 16, 0);
        else
            layer.AddField(extra(f), gis::gisFieldTypeNumber, 9, 0);
    }
    const int column0 = sheet % kSheetColumns * kSheetCellColumns;
    const int row0 = sheet / kSheetColumns * kSheetCellRows;
    for (int r = row0; r < row0 + kSheetCellRows; ++r) {
        for (int c = column0; c < column0 + kSheetCellColumns; ++c) {
            gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
            shape->Lock(1);
            shape->AddPart();
            shape->AddPoints(ParcelRing(c, r));
            shape->Unlock();
            // Columns 4k and 4k + 1 of a row share their values; 4k + 2 and 4k + 3 do not.
            const int key = c % 4 < 2 ? c / 4 * 4 : c;
            const std::int32_t id = r * 1000 + key;
            shape->SetField("NAZWA", gis::GisValue("Działka " + std::to_string(id % 9973) + "/" +
                                                   std::to_string(r % 7)));
            shape->SetField("KOD", gis::GisValue(id));
            shape->SetField("POW", gis::GisValue(100.0 + id * 1e-3));
            shape->SetField("OPIS",
                            gis::GisValue("obręb " + std::to_string(r / 40) + " gmina Łąki"));
            shape->SetField("NR", gis::GisValue(static_cast<std::int32_t>(key % 50)));
            shape->SetField("DATA",
                            gis::GisValue(gis::GisDate{2020 + id % 5, 1 + id % 12, 1 + id % 28}));
            shape->SetField("ZABUD", gis::GisValue(id % 3 == 0));
            for (int f = 0; f < extraFields; ++f) {
                if (f % 2 == 0)
                    shape->SetField(extra(f), gis::GisValue("w" + std::to_string(id % (f + 7))));
                else
                    shape->SetField(extra(f),
                                    gis::GisValue(static_cast<std::int32_t>(id % (f + 3))));
            }
        }
    }
    layer.SaveAll();
}

// The arguments: the number of sheets (the first of the 10 x 20, a tree of their own written
// before the baseline is taken), 1 for the touch and overlap checks, and the number of fields
// added to the seven (a wide table, whose attribute tests read many values). With
// TRASOLIT_BENCH_KEEP set the run's files are copied under that directory, for comparing the
// output of two builds.
void BM_JoinMemory(benchmark::State& state) {
    const int sheets = static_cast<int>(state.range(0));
    const bool checks = state.range(1) != 0;
    const int extraFields = static_cast<int>(state.range(2));
    const fs::path tree = SourceDirectory(sheets, extraFields);
    for (int s = 0; s < sheets; ++s)
        WriteSheet(tree, s, extraFields);
    const auto catalogue = bench::ShapefileCatalogue(tree);
    const long baseline = bench::PeakResidentMiB();
    int objects = 0;
    for (auto _ : state) {
        trasolit::MergeSettings settings =
            bench::PlainMergeSettings(tree, catalogue, bench::FreshDirectory(Root(), "wynik"));
        settings.joinSimilar = true;
        settings.touchCheck = checks;
        settings.intersectionCheck = checks;
        trasolit::SilentRunObserver observer;
        std::atomic<bool> stop{false};
        trasolit::MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
        state.PauseTiming();
        objects = bench::ObjectsOfLayerBelow(settings.runDirectory, std::string(kLayer) + ".shp");
        if (const char* keep = std::getenv("TRASOLIT_BENCH_KEEP")) {
            const fs::path to = fs::path(keep) / (std::to_string(sheets) + (checks ? "c" : "") +
                                                  (extraFields > 0 ? "w" : ""));
            fs::remove_all(to);
            fs::create_directories(to);
            fs::copy(settings.runDirectory, to, fs::copy_options::recursive);
        }
        state.ResumeTiming();
    }
    const int sourceObjects = sheets * kSheetCellColumns * kSheetCellRows;
    const long peak = bench::PeakResidentMiB();
    state.SetItemsProcessed(state.iterations() * sourceObjects);
    state.counters["objects"] = objects;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak);
    state.counters["baseline_MiB"] = static_cast<double>(baseline);
    state.counters["bytes_per_object"] =
        static_cast<double>(peak - baseline) * 1048576.0 / sourceObjects;
    // A quarter of the objects join their right neighbour.
    if (objects != sourceObjects - sourceObjects / 4)
        state.SkipWithError("the merged objects are not those of the layout");
}

BENCHMARK(BM_JoinMemory)
    ->Args({200, 0, 0})
    ->Args({50, 0, 0})
    ->Args({50, 1, 0})
    ->Args({50, 0, 40})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
