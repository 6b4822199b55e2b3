// The scan of a source tree and the compilation of its catalogue, next to a plain recursive
// listing of the same tree in the same run (the ratio is what matters).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchFiles.h"
#include "selection/DirectoryFilter.h"
#include "selection/SourceScan.h"

namespace {

namespace fs = std::filesystem;

// Times the scan of a tree of empty files and the compilation of a catalogue from that scan,
// against a bare directory walk. Tree creates the directories once, on first use, and the three
// benchmarks then only read them. The scan benchmark repeats the whole scan in its loop, while the
// catalogue benchmark scans once beforehand and times the compilation alone.
constexpr int kMunicipalities = 20;
constexpr int kSheetsEach = 1000;  // 20,000 sheet directories (20,021 with the upper ones)
// Five layer files per sheet (100,000 in all), three of them with companions.
const char* const kFiles[] = {"drogi.shp", "drogi.shx", "drogi.dbf", "budynki.shp", "budynki.dbf",
                              "lasy.mif",  "lasy.mid",  "wody.MIF",  "Dzialki.shp"};

// Opening with "wb" creates the file or empties it, so the tree holds names and no data.
void Touch(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr)
        std::fclose(f);
}

const fs::path& Tree() {
    static const bench::BenchDirectory tree("trasolit-bench-tree");
    // Runs once, after the directory above exists; the value serves only to trigger the lambda.
    static const bool built = [] {
        for (int m = 0; m < kMunicipalities; ++m) {
            const fs::path municipality = tree.Path() / ("gmina_" + std::to_string(m));
            for (int s = 0; s < kSheetsEach; ++s) {
                const fs::path sheet = municipality / ("arkusz_" + std::to_string(s));
                // Makes the municipality's directory as well when it is still missing.
                fs::create_directories(sheet);
                for (const char* file : kFiles)
                    Touch(sheet / file);
            }
        }
        return true;
    }();
    static_cast<void>(built);
    return tree.Path();
}

void BM_PlainRecursiveListing(benchmark::State& state) {
    const fs::path& root = Tree();
    for (auto _ : state) {
        std::size_t entries = 0;
        std::size_t nameBytes = 0;
        // Visits 180,000 files, 20,000 sheets and 20 municipalities, 200,020 entries; the root
        // itself is not among them.
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            ++entries;
            nameBytes += entry.path().filename().native().size();
        }
        benchmark::DoNotOptimize(entries);
        benchmark::DoNotOptimize(nameBytes);
    }
}
BENCHMARK(BM_PlainRecursiveListing)->Unit(benchmark::kMillisecond);

void BM_ScanTree(benchmark::State& state) {
    const fs::path& root = Tree();
    for (auto _ : state) {
        trasolit::SourceScan scan;
        scan.Run(root, trasolit::ScanExtensionsFor(true, true, false), trasolit::kWholeTreeDepth);
        // The five are drogi, budynki, lasy, wody and Dzialki: companions share a stem with their
        // layer, repeats across sheets collapse, and wody counts only if .MIF matches in capitals
        // too.
        if (scan.UniqueLayerNames().size() != 5)
            state.SkipWithError("wrong layer names");
        benchmark::DoNotOptimize(scan.UniqueDirectoryNames().size());
    }
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond);

void BM_CompileCatalogue(benchmark::State& state) {
    const fs::path& root = Tree();
    // Filled before the loop, so its cost stays out of the timing.
    trasolit::SourceScan scan;
    scan.Run(root, trasolit::ScanExtensionsFor(true, true, false), trasolit::kWholeTreeDepth);
    for (auto _ : state) {
        const trasolit::DirectoryFilter catalogue =
            trasolit::CompileCatalogue(root, scan.ScanExtensions(), scan.ScanDepth(),
                                       scan.UniqueDirectoryNames(), scan.UniqueLayerNames());
        // 20 x 1000 x 5 = 100,000: one per layer file, with the four companions in each sheet left
        // out.
        if (catalogue.SelectedFileCount() != kMunicipalities * kSheetsEach * 5)
            state.SkipWithError("wrong number of occurrences");
        benchmark::DoNotOptimize(catalogue.FileList().size());
    }
}
BENCHMARK(BM_CompileCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
