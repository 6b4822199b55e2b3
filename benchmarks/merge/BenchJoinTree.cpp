// The merge of a large tree with joining on, beside GEOS grouping the same objects in the same
// run.
//
// The tree: 200 sheets of 2,000 polygons each (400,000 objects of eleven points, five fields),
// laid out as 10 x 20 sheets of 50 x 40 cells over one map grid of 500 x 800 cells. The cells
// share their jittered corners and their bent edges (two points along each horizontal edge,
// one along each vertical one) with their neighbours, across sheet borders too. The five values
// are equal in blocks; bands of columns hold blocks of 100 x 100, 40 x 25, 10 x 10 and 5 x 2
// cells and single cells, so groups of 10,000, 1,000, 100, 10 and 1 objects form, the larger
// ones spanning several sheets. The argument is the number of sheets taken, in file order (the
// others are unchecked in the catalogue): 50, 100 and 200, that is 200, 400 and 800 rows of
// cells, each a whole number of every block, so every size holds the same mix of groups. The
// tree is written once per process.
//
// The joining is timed alone (the program's default) and with the touch and overlap checks.
// GEOS does the grouping its own way over the same objects, read by our reader outside the
// timed part: a unary union of the polygons of each set of equal values, then the union split
// into its connected parts. Both report the objects they end with, which must be the number
// of blocks the layout has; the merge also checks its count against GEOS's.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "../BenchFiles.h"
#include "../BenchSheets.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeRun.h"
#include "selection/SourceScan.h"

namespace fs = std::filesystem;

namespace {

using gis::Point2D;
using Ring = std::vector<Point2D>;

constexpr int kSheets = 200;
constexpr int kSheetColumns = 10;      // sheets side by side
constexpr int kSheetCellColumns = 50;  // cells across one sheet
constexpr int kSheetCellRows = 40;     // cells up one sheet
constexpr int kCellColumns = kSheetColumns * kSheetCellColumns;
constexpr double kX0 = 500000;
constexpr double kY0 = 5000000;
constexpr double kCell = 10;
constexpr double kCornerJitter = 0.2 * kCell;  // either way, each axis
constexpr double kBendJitter = 0.05 * kCell;   // across the edge
constexpr const char* kLayer = "dzialki";

// A band of columns whose cells have equal values in blocks of width x height cells.
struct Band {
    int firstColumn;
    int width;
    int height;
    const char* name;
};
constexpr Band kBands[] = {
    {0, 100, 100, "Las"}, {100, 40, 25, "Pole"},   {260, 10, 10, "Łąka"},
    {360, 5, 2, "Sad"},   {440, 1, 1, "Zabudowa"},
};
constexpr int kBandCount = static_cast<int>(std::size(kBands));

int BandOf(int column) {
    int band = 0;
    while (band + 1 < kBandCount && column >= kBands[band + 1].firstColumn)
        ++band;
    return band;
}

// The block of a cell, unique over the map.
std::int32_t BlockOf(int column, int row) {
    const int band = BandOf(column);
    const Band& b = kBands[band];
    return band * 1000000 + row / b.height * 1000 + (column - b.firstColumn) / b.width;
}

// The number of blocks in the first `rows` rows, a multiple of every band's height.
int BlocksIn(int rows) {
    int blocks = 0;
    for (int band = 0; band < kBandCount; ++band) {
        const Band& b = kBands[band];
        const int end = band + 1 < kBandCount ? kBands[band + 1].firstColumn : kCellColumns;
        blocks += (end - b.firstColumn) / b.width * (rows / b.height);
    }
    return blocks;
}

constexpr int RowsOf(int sheets) {
    return sheets / kSheetColumns * kSheetCellRows;
}

// Every size taken holds whole blocks only, so its groups are those of the whole tree.
constexpr bool WholeBlocks(int rows) {
    for (const Band& b : kBands) {
        if (rows % b.height != 0)
            return false;
    }
    return true;
}
static_assert(WholeBlocks(RowsOf(50)) && WholeBlocks(RowsOf(100)) && WholeBlocks(RowsOf(kSheets)));

// A value in [-1, 1) fixed by its arguments, so that every cell computes the points it shares
// with its neighbours bit for bit alike, whatever the order of writing.
double Jitter(int i, int j, int salt) {
    std::uint64_t z = (static_cast<std::uint64_t>(i) << 40) ^
                      (static_cast<std::uint64_t>(j) << 16) ^ static_cast<std::uint64_t>(salt);
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

Point2D Corner(int i, int j) {
    return {kX0 + i * kCell + kCornerJitter * Jitter(i, j, 0),
            kY0 + j * kCell + kCornerJitter * Jitter(i, j, 1)};
}

Point2D Between(Point2D a, Point2D b, double t) {
    return {a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)};
}

// Point k (1 or 2) of the edge from corner (i, j) to (i + 1, j).
Point2D AlongRow(int i, int j, int k) {
    const Point2D p = Between(Corner(i, j), Corner(i + 1, j), k / 3.0);
    return {p.X, p.Y + kBendJitter * Jitter(i, j, 1 + k)};
}

// The middle point of the edge from corner (i, j) to (i, j + 1).
Point2D AlongColumn(int i, int j) {
    const Point2D p = Between(Corner(i, j), Corner(i, j + 1), 0.5);
    return {p.X + kBendJitter * Jitter(i, j, 4), p.Y};
}

// The ring of cell (i, j), clockwise: up its left edge, along the top, down the right edge and
// back along the bottom.
Ring CellRing(int i, int j) {
    return {Corner(i, j),          AlongColumn(i, j),     Corner(i, j + 1),
            AlongRow(i, j + 1, 1), AlongRow(i, j + 1, 2), Corner(i + 1, j + 1),
            AlongColumn(i + 1, j), Corner(i + 1, j),      AlongRow(i, j, 2),
            AlongRow(i, j, 1),     Corner(i, j)};
}

const fs::path& Root() {
    static const bench::BenchDirectory dir("trasolit-bench-join-tree");
    return dir.Path();
}

fs::path SourceDirectory() {
    return Root() / "zrodlo";
}

std::string SheetName(int sheet) {
    char name[16];
    std::snprintf(name, sizeof name, "ark%03d", sheet);
    return name;
}

fs::path SheetFile(int sheet) {
    return SourceDirectory() / SheetName(sheet) / (std::string(kLayer) + ".shp");
}

void WriteSheet(int sheet) {
    fs::create_directories(SheetFile(sheet).parent_path());
    gis::GisLayerSHP layer;
    layer.Build(SheetFile(sheet).string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    bench::AddParcelFields(layer);
    const int column0 = sheet % kSheetColumns * kSheetCellColumns;
    const int row0 = sheet / kSheetColumns * kSheetCellRows;
    for (int r = row0; r < row0 + kSheetCellRows; ++r) {
        for (int c = column0; c < column0 + kSheetCellColumns; ++c) {
            gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
            shape->Lock(1);
            shape->AddPart();
            shape->AddPoints(CellRing(c, r));
            shape->Unlock();
            const int band = BandOf(c);
            const std::int32_t block = BlockOf(c, r);
            shape->SetField("NAZWA", gis::GisValue(kBands[band].name));
            shape->SetField("KOD", gis::GisValue(block));
            shape->SetField("POW",
                            gis::GisValue(kCell * kCell * kBands[band].width * kBands[band].height +
                                          block * 1e-3));
            shape->SetField("OPIS", gis::GisValue("blok " + std::to_string(block)));
            shape->SetField("NR", gis::GisValue(static_cast<std::int32_t>(band)));
        }
    }
    layer.SaveAll();
}

// The catalogue of the whole tree, written at the first call.
const trasolit::DirectoryFilter& WholeCatalogue() {
    static const trasolit::DirectoryFilter catalogue = [] {
        for (int s = 0; s < kSheets; ++s)
            WriteSheet(s);
        trasolit::SourceScan scan;
        scan.Run(SourceDirectory(), trasolit::ScanExtensionsFor(true, false, false),
                 trasolit::kWholeTreeDepth);
        return trasolit::CompileCatalogue(SourceDirectory(), scan.ScanExtensions(),
                                          scan.ScanDepth(), scan.UniqueDirectoryNames(),
                                          scan.UniqueLayerNames());
    }();
    return catalogue;
}

// The catalogue with the first `sheets` sheets checked and the rest unchecked.
std::shared_ptr<const trasolit::DirectoryFilter> CatalogueOf(int sheets) {
    auto catalogue = std::make_shared<trasolit::DirectoryFilter>(WholeCatalogue());
    if (catalogue->LayerCount() != 1 || catalogue->Entries[0].size() != kSheets + 1)
        throw std::runtime_error("the tree's catalogue is not one layer in every sheet");
    for (int k = 1; k <= kSheets; ++k) {
        if (fs::path(catalogue->Entries[0][static_cast<size_t>(k)]).filename() != SheetName(k - 1))
            throw std::runtime_error("the catalogue does not list the sheets in order");
        catalogue->Checks[0][static_cast<size_t>(k)].assign(1, k <= sheets ? 'T' : 'N');
    }
    return catalogue;
}

// The rings of the first `sheets` sheets as our reader gives them, one list per set of equal
// values; read once per size.
const std::vector<std::vector<Ring>>& RingsByValues(int sheets) {
    static std::map<int, std::vector<std::vector<Ring>>> cache;
    auto [it, fresh] = cache.try_emplace(sheets);
    if (!fresh)
        return it->second;
    WholeCatalogue();
    std::unordered_map<std::string, size_t> groupOf;
    std::vector<std::vector<Ring>>& groups = it->second;
    for (int s = 0; s < sheets; ++s) {
        gis::GisLayerSHP layer;
        layer.SetPath(SheetFile(s).string());
        layer.Open();
        for (gis::GisShape* shape = layer.FindFirst(); shape != nullptr; shape = layer.FindNext()) {
            std::string key;
            for (int f = 0; f < layer.FieldCount(); ++f)
                key += shape->GetFieldRawAt(f).ToText() + '\x1f';
            auto [g, added] = groupOf.try_emplace(key, groups.size());
            if (added)
                groups.emplace_back();
            Ring& ring = groups[g->second].emplace_back();
            for (int k = 0; k < shape->GetPartSize(0); ++k)
                ring.push_back(shape->GetPoint(0, k));
        }
    }
    return groups;
}

GEOSGeometry* GeosPolygon(GEOSContextHandle_t h, const Ring& ring) {
    const auto size = static_cast<unsigned>(ring.size());
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, size, 2);
    for (unsigned k = 0; k < size; ++k)
        GEOSCoordSeq_setXY_r(h, seq, k, ring[k].X, ring[k].Y);
    return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq), nullptr, 0);
}

std::vector<std::vector<GEOSGeometry*>> GeosPolygons(GEOSContextHandle_t h,
                                                     const std::vector<std::vector<Ring>>& groups) {
    std::vector<std::vector<GEOSGeometry*>> polygons(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        for (const Ring& ring : groups[g])
            polygons[g].push_back(GeosPolygon(h, ring));
    }
    return polygons;
}

// The grouping as GEOS does it: each set's union split into its connected parts, each part
// taken out as a geometry of its own. Takes the polygons; returns the number of parts.
int UniteAndSplit(GEOSContextHandle_t h, std::vector<std::vector<GEOSGeometry*>>& polygons) {
    int parts = 0;
    for (std::vector<GEOSGeometry*>& group : polygons) {
        GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, group.data(),
                                                        static_cast<unsigned>(group.size()));
        group.clear();  // now owned by `all`
        GEOSGeometry* united = GEOSUnaryUnion_r(h, all);
        GEOSGeom_destroy_r(h, all);
        if (united == nullptr)
            throw std::runtime_error("GEOS could not unite a group");
        const int count = GEOSGetNumGeometries_r(h, united);
        for (int k = 0; k < count; ++k) {
            GEOSGeometry* part = GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, united, k));
            benchmark::DoNotOptimize(part);
            GEOSGeom_destroy_r(h, part);
        }
        parts += count;
        GEOSGeom_destroy_r(h, united);
    }
    return parts;
}

// GEOS's part count per size, as its benchmark found it.
std::map<int, int>& GeosPartCounts() {
    static std::map<int, int> counts;
    return counts;
}

// GEOS's part count, found here once when its benchmark did not run for that size.
int GeosPartsOf(int sheets) {
    std::map<int, int>& counts = GeosPartCounts();
    auto it = counts.find(sheets);
    if (it == counts.end()) {
        const GEOSContextHandle_t h = GEOS_init_r();
        auto polygons = GeosPolygons(h, RingsByValues(sheets));
        it = counts.emplace(sheets, UniteAndSplit(h, polygons)).first;
        GEOS_finish_r(h);
    }
    return it->second;
}

void BM_JoinTreeGeos(benchmark::State& state) {
    const int sheets = static_cast<int>(state.range(0));
    const auto& groups = RingsByValues(sheets);
    const GEOSContextHandle_t h = GEOS_init_r();
    int parts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto polygons = GeosPolygons(h, groups);
        state.ResumeTiming();
        parts = UniteAndSplit(h, polygons);
    }
    GEOS_finish_r(h);
    GeosPartCounts()[sheets] = parts;
    state.counters["objects"] = parts;
    state.counters["blocks"] = BlocksIn(RowsOf(sheets));
    if (parts != BlocksIn(RowsOf(sheets)))
        state.SkipWithError("GEOS's parts are not the layout's blocks");
}

// The second argument: 0 joining alone (the program's default), 1 with the touch and overlap
// checks.
void BM_JoinTree(benchmark::State& state) {
    const int sheets = static_cast<int>(state.range(0));
    const bool checks = state.range(1) != 0;
    const auto catalogue = CatalogueOf(sheets);
    int objects = 0;
    for (auto _ : state) {
        state.PauseTiming();
        trasolit::MergeSettings settings;
        settings.catalogue = catalogue;
        settings.mainDirectory = SourceDirectory().string();
        settings.runDirectory = bench::FreshDirectory(Root(), "wynik");
        settings.newLayerName = "[Oryginalna]";
        settings.newDirName = "[Oryginalna]";
        settings.selectedFileCount = catalogue->SelectedFileCount();
        settings.fieldMode = trasolit::FieldMergeMode::AddNewFields;
        settings.joinSimilar = true;
        settings.touchCheck = checks;
        settings.intersectionCheck = checks;
        settings.openReport = false;
        trasolit::SilentRunObserver observer;
        std::atomic<bool> stop{false};
        state.ResumeTiming();
        trasolit::MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop);
        state.PauseTiming();
        objects = bench::ObjectsOfLayerBelow(settings.runDirectory, std::string(kLayer) + ".shp");
        state.ResumeTiming();
    }
    const int parts = GeosPartsOf(sheets);
    state.SetItemsProcessed(state.iterations() * sheets * kSheetCellColumns * kSheetCellRows);
    state.counters["objects"] = objects;
    state.counters["geos_parts"] = parts;
    if (objects != parts)
        state.SkipWithError("the merged objects are not GEOS's parts");
}

// GEOS first, so that the merge's check finds its counts.
BENCHMARK(BM_JoinTreeGeos)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_JoinTree)
    ->ArgsProduct({{50, 100, 200}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
