// trasolit-batch merging a tree of 40 layer names over 100 sheets without joining, with 8 jobs
// and with 1 in the same run: the whole command (scan, catalogue, merge, report, summary), its
// output thrown away. Each sheet holds every layer name: 200 polygons of ten points and five
// fields (800,000 objects in all).
#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "../BenchFiles.h"
#include "batch/BatchRun.h"
#include "gis/shapefile/GisLayerSHP.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLayerNames = 40;
constexpr int kSheets = 100;
constexpr int kPerLayer = 200;
constexpr int kRingPoints = 10;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-batch");
    return dir.Path();
}

void WriteLayer(const fs::path& file, int layer, int sheet) {
    gis::GisLayerSHP shp;
    shp.Build(file.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    shp.Open();
    shp.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
    shp.AddField("KOD", gis::gisFieldTypeNumber, 9, 0);
    shp.AddField("POW", gis::gisFieldTypeFloat, 24, 15);
    shp.AddField("OPIS", gis::gisFieldTypeString, 40, 0);
    shp.AddField("NR", gis::gisFieldTypeNumber, 6, 0);
    for (int i = 0; i < kPerLayer; ++i) {
        gis::GisShape* shape = shp.CreateShape(gis::ShapeType::Polygon);
        const double x = (sheet % 10) * 1000.0 + (i % 20) * 20.0;
        const double y = (sheet / 10) * 1000.0 + (i / 20) * 20.0;
        shape->Lock(1);
        shape->AddPart();
        for (int k = 0; k < kRingPoints - 1; ++k) {
            const double a = -k * 6.283185307179586 / (kRingPoints - 1);
            shape->AddPoint({x + 9 * std::cos(a), y + 9 * std::sin(a)});
        }
        shape->Unlock();
        shape->SetField("NAZWA", gis::GisValue("Obiekt " + std::to_string(i % 97)));
        shape->SetField("KOD", gis::GisValue(static_cast<std::int32_t>(i)));
        shape->SetField("POW", gis::GisValue(254.469004940773 + i));
        shape->SetField("OPIS", gis::GisValue("warstwa " + std::to_string(layer)));
        shape->SetField("NR", gis::GisValue(static_cast<std::int32_t>(sheet)));
    }
    shp.SaveAll();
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
