// What bringing a parcel-sized layer into another system costs the merge, against PROJ's own
// work on the same points in the same run. The tree: 200 sheets of 2,000 round parcels (ten
// points, five fields; 400,000 objects, 4 million points) in PUWG 2000 zone 6, merged without
// joining once as read and once into PUWG 1992; and proj_trans_generic alone over every point of
// the tree, with the same operation (proj_create_crs_to_crs, x easting). Counters, in seconds of
// one iteration: plain_s, transformed_s, proj_s, and extra_over_proj = (transformed - plain) /
// proj, which is to stay at most 1.2.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "gis/core/FileNames.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeRun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSheets = 200;
constexpr int kPerSheet = 2000;
// The lower left corner of the tree in PUWG 2000 zone 6 (near Poznań).
constexpr double kOriginX = 6400000;
constexpr double kOriginY = 5800000;

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-reproject");
    return dir.Path();
}

std::string CatalogueText(const char* name) {
    std::string text;
    const fs::path file = fs::path(TRASOLIT_SOURCE_DIR) / "data" / "polska_uklady" / name;
    if (!gis::ReadWholeFile(file, text))
        throw std::runtime_error("cannot read " + file.string());
    return text;
}

// A sheet of round parcels (bench::WriteParcelSheet) from the tree's origin, with the
// catalogue's .prj of PUWG 2000 zone 6 beside it.
void WriteSheet(const fs::path& dir, int sheet) {
    fs::create_directories(dir);
    bench::WriteParcelSheet(dir / "dzialki.shp",
                            {sheet, kPerSheet, 50, 20, "Działka ",
                             "arkusz " + std::to_string(sheet), kOriginX, kOriginY});
    std::ofstream(dir / "dzialki.prj", std::ios::binary) << CatalogueText("PUWG 2000 strefa 6.prj");
}

struct Tree {
    fs::path source;
    std::shared_ptr<const trasolit::DirectoryFilter> catalogue;
    std::vector<gis::Point2D> points;  // every point of every object, in the files' order
};

const Tree& SourceTree() {
    static const Tree tree = [] {
        Tree t;
        t.source = Root() / "zrodlo";
        for (int s = 0; s < kSheets; ++s)
            WriteSheet(t.source / bench::SheetName(s), s);
        t.catalogue = bench::ShapefileCatalogue(t.source);
        for (const auto& entries : t.catalogue->Entries) {
            for (size_t k = 1; k < entries.size(); ++k) {
                gis::GisLayerSHP layer;
                layer.SetPath((fs::path(entries[k]) / "dzialki.shp").string());
                layer.Open();
                for (gis::GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext()) {
                    for (int p = 0; p < s->GetNumParts(); ++p) {
                        for (int i = 0; i < s->GetPartSize(p); ++i)
                            t.points.push_back(s->GetPoint(p, i));
                    }
                }
            }
        }
        return t;
    }();
    return tree;
}

double Merge(const Tree& tree, trasolit::OutputSystemMode mode) {
    trasolit::MergeSettings settings = bench::PlainMergeSettings(
        tree.source, tree.catalogue, bench::FreshDirectory(Root(), "wynik"));
    settings.outputSystemMode = mode;
    settings.outputSystem = {"PUWG 1992", CatalogueText("PUWG 1992.prj"), 2180};
    settings.knownSystems = {settings.outputSystem,
                             {"PUWG 2000 strefa 6", CatalogueText("PUWG 2000 strefa 6.prj"), 2177}};
    trasolit::SilentRunObserver observer;
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();
    trasolit::MergeRun run(settings);
    run.Start(observer);
    run.TransferDirs(observer, stop);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// PROJ alone: the operation the merge uses, over a copy of every point (the copy not timed).
double ProjAlone(const Tree& tree) {
    PJ_CONTEXT* context = proj_context_create();
    PJ* crs2000 = proj_create(context, CatalogueText("PUWG 2000 strefa 6.prj").c_str());
    PJ* crs1992 = proj_create(context, CatalogueText("PUWG 1992.prj").c_str());
    PJ* chosen = proj_create_crs_to_crs_from_pj(context, crs2000, crs1992, nullptr, nullptr);
    PJ* operation = proj_normalize_for_visualization(context, chosen);
    std::vector<gis::Point2D> points = tree.points;
    const auto start = std::chrono::steady_clock::now();
    proj_trans_generic(operation, PJ_FWD, &points[0].X, sizeof(gis::Point2D), points.size(),
                       &points[0].Y, sizeof(gis::Point2D), points.size(), nullptr, 0, 0, nullptr, 0,
                       0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(points.data());
    if (!std::isfinite(points.front().X) || std::abs(points.front().X - 400000) > 200000)
        throw std::runtime_error("PROJ did not bring the points into PUWG 1992");
    for (PJ* object : {operation, chosen, crs1992, crs2000})
        proj_destroy(object);
    proj_context_destroy(context);
    return seconds;
}

void BM_MergeWithTransformation(benchmark::State& state) {
    const Tree& tree = SourceTree();
    double plain = 0, transformed = 0, proj = 0;
    for (auto _ : state) {
        const double p = Merge(tree, trasolit::OutputSystemMode::Unchanged);
        const double t = Merge(tree, trasolit::OutputSystemMode::Chosen);
        const double o = ProjAlone(tree);
        state.SetIterationTime(t);
        plain += p;
        transformed += t;
        proj += o;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plain / n;
    state.counters["transformed_s"] = transformed / n;
    state.counters["proj_s"] = proj / n;
    state.counters["extra_over_proj"] = (transformed - plain) / proj;
    state.counters["points"] = static_cast<double>(tree.points.size());
    state.SetItemsProcessed(state.iterations() * kSheets * kPerSheet);
}

BENCHMARK(BM_MergeWithTransformation)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
