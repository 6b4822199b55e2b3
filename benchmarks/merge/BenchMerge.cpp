// The merge of a large tree without joining, beside its floor in the same run: the engine
// opening every source, reading every object with its attributes and saving them all into one
// layer. The tree: 200 sheets of 2,000 polygons each (400,000 objects, ten points, five fields);
// also the same objects in 50 sheets, whose peak memory (run each alone, with
// --benchmark_filter, since the peak is the process's) must be the same: one source is open at
// a time.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeRun.h"
#include "selection/SourceScan.h"

namespace fs = std::filesystem;

namespace {

constexpr int kObjects = 400000;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-merge");
    return dir.Path();
}

std::string SheetName(int sheet) {
    char name[16];
    std::snprintf(name, sizeof name, "ark%03d", sheet);
    return name;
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
            WriteSheet(t.source / SheetName(s), s, kObjects / sheets);
        trasolit::SourceScan scan;
        scan.Run(t.source, trasolit::ScanExtensionsFor(true, false, false),
                 trasolit::kWholeTreeDepth);
        t.catalogue = std::make_shared<trasolit::DirectoryFilter>(
            trasolit::CompileCatalogue(t.source, scan.ScanExtensions(), scan.ScanDepth(),
                                       scan.UniqueDirectoryNames(), scan.UniqueLayerNames()));
    }
    return it->second;
}

long PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void BM_MergeWithoutJoining(benchmark::State& state) {
    const Tree& tree = SourceTree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        trasolit::MergeSettings settings;
        settings.catalogue = tree.catalogue;
        settings.mainDirectory = tree.source.string();
        settings.runDirectory = bench::FreshDirectory(Root(), "wynik");
        settings.newLayerName = "[Oryginalna]";
        settings.newDirName = "[Oryginalna]";
        settings.selectedFileCount = tree.catalogue->SelectedFileCount();
        settings.fieldMode = trasolit::FieldMergeMode::AddNewFields;
        settings.openReport = false;
        trasolit::SilentRunObserver observer;
        std::atomic<bool> stop{false};
        state.ResumeTiming();
        trasolit::MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentMiB());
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
            source.SetPath((tree.source / SheetName(s) / "dzialki.shp").string());
            source.Open();
            for (gis::GisShape* shape = source.FindFirst(); shape != nullptr;
                 shape = source.FindNext()) {
                output.AddShape(shape, true);
            }
        }
        output.SaveAll();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentMiB());
}

BENCHMARK(BM_MergeFloor)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeWithoutJoining)->Arg(200)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
