// The merge of a parcel-sized tree with joining and both checks, which writes the map page
// beside the report: 205 sheets holding 409,050 round parcels (ten points, five fields), and a
// sheet of corrections, 100 parcels equal to the first sheet's first ones in place and values,
// so that one layer has joins and overlapping pairs and gets its map of every parcel. Counters:
// the page's size in MB (the limit is 20) and the output's objects. With the environment
// variable TRASOLIT_BENCH_MAP set, the last page is copied there (to time a browser on it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "merge/MergeRun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kParcels = 409050;
constexpr int kPerSheet = 2000;
constexpr int kCorrections = 100;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-map");
    return dir.Path();
}

struct Tree {
    fs::path source;
    std::shared_ptr<const trasolit::DirectoryFilter> catalogue;
};

const Tree& SourceTree() {
    static const Tree tree = [] {
        Tree t;
        t.source = Root() / "zrodlo";
        for (int s = 0, left = kParcels; left > 0; ++s, left -= kPerSheet) {
            const fs::path dir = t.source / bench::SheetName(s);
            fs::create_directories(dir);
            bench::WriteParcelSheet(
                dir / "dzialki.shp",
                {s, std::min(left, kPerSheet), 50, 20, "Działka ", "arkusz " + std::to_string(s)});
        }
        fs::create_directories(t.source / "poprawki");
        bench::WriteParcelSheet(t.source / "poprawki" / "dzialki.shp",
                                {0, kCorrections, 50, 20, "Działka ", "arkusz 0"});
        t.catalogue = bench::ShapefileCatalogue(t.source);
        return t;
    }();
    return tree;
}

void BM_MergeWithMapPage(benchmark::State& state) {
    const Tree& tree = SourceTree();
    double pageBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        trasolit::MergeSettings settings = bench::PlainMergeSettings(
            tree.source, tree.catalogue, bench::FreshDirectory(Root(), "wynik"));
        settings.joinSimilar = true;
        settings.touchCheck = true;
        settings.intersectionCheck = true;
        trasolit::SilentRunObserver observer;
        std::atomic<bool> stop{false};
        state.ResumeTiming();
        trasolit::MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
        state.PauseTiming();
        if (!run.MapReportWritten())
            throw std::runtime_error("no map page");
        pageBytes = static_cast<double>(fs::file_size(run.MapReportPath()));
        if (const char* keep = std::getenv("TRASOLIT_BENCH_MAP"))
            fs::copy_file(run.MapReportPath(), keep, fs::copy_options::overwrite_existing);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * (kParcels + kCorrections));
    state.counters["page_MB"] = pageBytes / 1e6;
}

BENCHMARK(BM_MergeWithMapPage)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
