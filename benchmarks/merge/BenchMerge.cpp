// The merge of a large tree without joining, beside its floor in the same run: the engine
// opening every source, reading every object with its attributes and saving them all into one
// layer. The tree: 200 sheets of 2,000 polygons each (400,000 objects, ten points, five fields);
// also the same objects in 50 sheets, whose peak memory (run each alone, with
// --benchmark_filter, since the peak is the process's) must be the same: one source is open at
// a time. And a tree of 100 copies of one sheet of 2,000 parcels of 1,400 points each (200,000
// objects, 4.5 GB of geometry): without joining the layer streams to its files, so the peak is
// that of one sheet's objects and the rows, not of the layer (it was 4.5 GB held whole).
// The GeoPackage variants merge the same trees into .gpkg files, streamed (the default) or
// held in memory (range 1 = 0) for the figure before, beside ogr2ogr merging the same sheets
// into one GeoPackage (the first written, the others appended).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kObjects = 400000;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-merge");
    return dir.Path();
}

void WriteSheet(const fs::path& dir, int sheet, int perSheet) {
    fs::create_directories(dir);
    bench::WriteParcelSheet(dir / "dzialki.shp", {sheet, perSheet, 50, 20, "Działka ",
                                                  "arkusz " + std::to_string(sheet)});
}

// The tree, written once, and its run catalogue.
struct Tree {
    fs::path source;
    std::shared_ptr<const trasolit::DirectoryFilter> catalogue;
};

const Tree& SourceTree(int sheets) {
    static std::map<int, Tree> trees;
    auto [it, fresh] = trees.try_emplace(sheets);
    if (fresh) {
        Tree& t = it->second;
        t.source = Root() / ("zrodlo" + std::to_string(sheets));
        for (int s = 0; s < sheets; ++s)
            WriteSheet(t.source / bench::SheetName(s), s, kObjects / sheets);
        t.catalogue = bench::ShapefileCatalogue(t.source);
    }
    return it->second;
}

constexpr int kCopies = 100;
constexpr int kCopyObjects = 2000;
constexpr int kCopyRingPoints = 1400;

// One sheet of `kCopyObjects` round parcels of `kCopyRingPoints` corners (22.4 KB each), with
// the five fields of WriteParcelSheet.
void WriteDenseSheet(const fs::path& shp) {
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    bench::AddParcelFields(layer);
    for (int i = 0; i < kCopyObjects; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        const double x = (i % 50) * 20.0;
        const double y = (i / 50) * 20.0;
        shape->Lock(1);
        shape->AddPart();
        for (int k = 0; k < kCopyRingPoints - 1; ++k) {
            const double a = -k * 6.283185307179586 / (kCopyRingPoints - 1);
            shape->AddPoint({x + 9 * std::cos(a), y + 9 * std::sin(a)});
        }
        shape->Unlock();
        shape->SetField("NAZWA", gis::GisValue("Działka " + std::to_string(i % 97)));
        shape->SetField("KOD", gis::GisValue(static_cast<std::int32_t>(i)));
        shape->SetField("POW", gis::GisValue(254.469004940773 + i));
        shape->SetField("OPIS", gis::GisValue(std::string("arkusz wzorcowy")));
        shape->SetField("NR", gis::GisValue(static_cast<std::int32_t>(i / 50)));
    }
    layer.SaveAll();
}

// The tree of copies: the sheet written once, its files linked (else copied) into each of the
// `kCopies` sheet directories.
const Tree& CopiesTree() {
    static Tree tree;
    if (tree.catalogue)
        return tree;
    tree.source = Root() / "kopie";
    const fs::path model = Root() / "wzor";
    fs::create_directories(model);
    WriteDenseSheet(model / "dzialki.shp");
    for (int s = 0; s < kCopies; ++s) {
        const fs::path dir = tree.source / bench::SheetName(s);
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(model)) {
            std::error_code ec;
            fs::create_hard_link(entry.path(), dir / entry.path().filename(), ec);
            if (ec)
                fs::copy_file(entry.path(), dir / entry.path().filename());
        }
    }
    tree.catalogue = bench::ShapefileCatalogue(tree.source);
    return tree;
}

// One plain merge of the tree into a fresh run directory.
void MergePlain(const Tree& tree,
                trasolit::OutputFormat format = trasolit::OutputFormat::Shapefile) {
    trasolit::MergeSettings settings = bench::PlainMergeSettings(
        tree.source, tree.catalogue, bench::FreshDirectory(Root(), "wynik"));
    settings.outputFormat = format;
    trasolit::SilentRunObserver observer;
    std::atomic<bool> stop{false};
    trasolit::MergeRun run(settings);
    run.Start(observer);
    run.TransferDirs(observer, stop);
}

// The tree of copies; its output (4.5 GB) is removed after each iteration, untimed.
void BM_MergeCopiesWithoutJoining(benchmark::State& state) {
    const Tree& tree = CopiesTree();
    for (auto _ : state) {
        MergePlain(tree);
        state.PauseTiming();
        fs::remove_all(Root() / "wynik");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCopies * kCopyObjects);
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::PeakResidentMiB());
}

void BM_MergeWithoutJoining(benchmark::State& state) {
    const Tree& tree = SourceTree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const trasolit::MergeSettings settings = bench::PlainMergeSettings(
            tree.source, tree.catalogue, bench::FreshDirectory(Root(), "wynik"));
        trasolit::SilentRunObserver observer;
        std::atomic<bool> stop{false};
        state.ResumeTiming();
        trasolit::MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::PeakResidentMiB());
}

// Plain merges of `tree` into GeoPackage, streamed or with the layer held, `objects` a run.
void MergeIntoGeoPackage(benchmark::State& state, const Tree& tree, bool streamed, int objects) {
    trasolit::SetPlainMergeStreamed(streamed);
    for (auto _ : state) {
        MergePlain(tree, trasolit::OutputFormat::GeoPackage);
        state.PauseTiming();
        fs::remove_all(Root() / "wynik");
        state.ResumeTiming();
    }
    trasolit::SetPlainMergeStreamed(true);
    state.SetItemsProcessed(state.iterations() * objects);
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::PeakResidentMiB());
}

// Into GeoPackage: range 0 the sheets, range 1 whether the layer streams (1) or is held (0).
void BM_MergeIntoGeoPackageWithoutJoining(benchmark::State& state) {
    MergeIntoGeoPackage(state, SourceTree(static_cast<int>(state.range(0))), state.range(1) != 0,
                        kObjects);
}

// The tree of copies into GeoPackage; range 0 whether the layer streams (1) or is held (0).
void BM_MergeCopiesIntoGeoPackageWithoutJoining(benchmark::State& state) {
    MergeIntoGeoPackage(state, CopiesTree(), state.range(0) != 0, kCopies * kCopyObjects);
}

// The peer of the GeoPackage merge: ogr2ogr writing the first sheet into a new GeoPackage and
// appending each further sheet to its table, one process a sheet, as a merge with it is run.
void BM_Ogr2ogrMergeIntoGeoPackage(benchmark::State& state) {
    const int sheets = static_cast<int>(state.range(0));
    const Tree& tree = SourceTree(sheets);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = bench::FreshDirectory(Root(), "gdal") / "dzialki.gpkg";
        state.ResumeTiming();
        for (int s = 0; s < sheets; ++s) {
            const fs::path sheet = tree.source / bench::SheetName(s) / "dzialki.shp";
            const std::string command =
                std::string("ogr2ogr ") + (s == 0 ? "-f GPKG" : "-append -update") + " '" +
                out.string() + "' '" + sheet.string() + "' -nln dzialki >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) {
                state.SkipWithError("ogr2ogr failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// The floor: every source opened in turn, every object read with its attributes and added to
// one layer, which is saved.
void BM_MergeFloor(benchmark::State& state) {
    const int sheets = static_cast<int>(state.range(0));
    const Tree& tree = SourceTree(sheets);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = bench::FreshDirectory(Root(), "podloga") / "dzialki.shp";
        state.ResumeTiming();
        gis::GisLayerSHP output;
        output.Build(out.string(), gis::EmptyExtent, gis::ShapeType::Unknown);
        output.SetPath(out.string());
        output.Open();
        for (int s = 0; s < sheets; ++s) {
            gis::GisLayerSHP source;
            source.SetPath((tree.source / bench::SheetName(s) / "dzialki.shp").string());
            source.Open();
            for (gis::GisShape* shape = source.FindFirst(); shape != nullptr;
                 shape = source.FindNext()) {
                output.AddShape(shape, true);
            }
        }
        output.SaveAll();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::PeakResidentMiB());
}

BENCHMARK(BM_MergeFloor)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeWithoutJoining)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeCopiesWithoutJoining)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MergeIntoGeoPackageWithoutJoining)
    ->Args({200, 1})
    ->Args({200, 0})
    ->Args({50, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Ogr2ogrMergeIntoGeoPackage)
    ->Arg(200)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MergeCopiesIntoGeoPackageWithoutJoining)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
