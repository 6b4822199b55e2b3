// trasolit-batch merging a tree of 40 layer names over 100 sheets without joining, with 8 jobs
// and with 1 in the same run: the whole command (scan, catalogue, merge, report, summary), its
// output thrown away. Each sheet holds every layer name: 200 polygons of ten points and five
// fields (800,000 objects in all).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "batch/BatchRun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLayerNames = 40;
constexpr int kSheets = 100;
constexpr int kPerLayer = 200;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-batch");
    return dir.Path();
}

void WriteLayer(const fs::path& file, int layer, int sheet) {
    bench::WriteParcelSheet(
        file, {sheet, kPerLayer, 20, 10, "Obiekt ", "warstwa " + std::to_string(layer)});
}

const fs::path& SourceTree() {
    static const fs::path source = [] {
        const fs::path root = Root() / "zrodlo";
        for (int s = 0; s < kSheets; ++s) {
            char sheet[16];
            std::snprintf(sheet, sizeof sheet, "ark%03d", s);
            fs::create_directories(root / sheet);
            for (int l = 0; l < kLayerNames; ++l) {
                char layer[16];
                std::snprintf(layer, sizeof layer, "warstwa%02d", l);
                WriteLayer(root / sheet / (std::string(layer) + ".shp"), l, s);
            }
        }
        return root;
    }();
    return source;
}

void BM_BatchMergeWithoutJoining(benchmark::State& state) {
    const fs::path& source = SourceTree();
    const std::string jobs = std::to_string(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = bench::FreshDirectory(Root(), "wynik");
        std::ostringstream sink;
        trasolit::batch::BatchEnvironment environment;
        environment.out = &sink;
        environment.err = &sink;
        state.ResumeTiming();
        const int status = trasolit::batch::BatchMain(
            {"merge", source.string(), out.string(), "-j", jobs, "--quiet"}, environment);
        if (status != trasolit::batch::kStatusDone)
            state.SkipWithError("the merge failed");
    }
    state.SetItemsProcessed(state.iterations() * kLayerNames * kSheets * kPerLayer);
}
BENCHMARK(BM_BatchMergeWithoutJoining)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
