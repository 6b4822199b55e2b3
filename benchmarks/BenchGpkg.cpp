// Writing a parcel-sized layer (400,000 polygons of ten points, five fields) as a GeoPackage,
// next to `ogr2ogr -f GPKG` of the same data from a Shapefile in the same run (the ratio is
// what matters, not the seconds). Ours is timed from the layer in memory and from the same
// Shapefile opened as a layer, each until the file is flushed and in place.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "BenchFiles.h"
#include "gis/gpkg/GeoPackageWriter.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/vector/GisShape.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPolygons = 400000;
constexpr int kRingPoints = 10;  // nine corners and the closing point

const std::string kPrj =
    "PROJCS[\"ETRS_1989_Poland_CS92\",GEOGCS[\"ETRF2000-PL\",DATUM[\"D_ETRF2000_Poland\","
    "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",-5300000.0],"
    "PARAMETER[\"Central_Meridian\",19.0],PARAMETER[\"Scale_Factor\",0.9993],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

fs::path BenchDirectory() {
    static const bench::BenchDirectory dir("trasolit-bench-gpkg");
    return dir.Path();
}

// Parcels: clockwise nonagons on a grid in metres of the 1992 system, with a parcel number,
// a district code, an area, a survey date and a flag.
void FillLayer(gis::GisLayerVector& layer) {
    layer.AddField("NUMER_DZIALKI", gis::gisFieldTypeString, 20, 0);
    layer.AddField("OBREB", gis::gisFieldTypeNumber, 10, 0);
    layer.AddField("POWIERZCHNIA", gis::gisFieldTypeNumber, 12, 2);
    layer.AddField("DATA_POMIARU", gis::gisFieldTypeDate, 8, 0);
    layer.AddField("AKTUALNA", gis::gisFieldTypeBoolean, 1, 0);
    for (int i = 0; i < kPolygons; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        if (shape == nullptr)
            throw std::runtime_error("the layer refuses polygons");
        const double x = 500000 + (i % 1000) * 30.0;
        const double y = 300000 + (i / 1000) * 30.0;
        shape->Lock(1);
        shape->AddPart();
        for (int k = 0; k < kRingPoints - 1; ++k) {
            const double a = -k * 6.283185307179586 / (kRingPoints - 1);
            shape->AddPoint({x + 12 * std::cos(a), y + 12 * std::sin(a)});
        }
        shape->Unlock();
        shape->SetFieldAt(0,
                          gis::GisValue(std::to_string(i / 100) + "/" + std::to_string(i % 100)));
        shape->SetFieldAt(1, gis::GisValue(static_cast<std::int32_t>(1000 + i / 5000)));
        shape->SetFieldAt(2, gis::GisValue(452.39 + (i % 97)));
        shape->SetFieldAt(3, gis::GisValue(gis::GisDate{2000 + i % 25, 1 + i % 12, 1 + i % 28}));
        shape->SetFieldAt(4, gis::GisValue(i % 3 != 0));
    }
}

gis::GisLayerVector& MemoryLayer() {
    static const std::unique_ptr<gis::GisLayerVector> layer = [] {
        auto l = std::make_unique<gis::GisLayerVector>();
        FillLayer(*l);
        return l;
    }();
    return *layer;
}

// The same parcels saved as a Shapefile by our writer, the input of both conversions.
const std::string& SourceShapefile() {
    static const std::string path = [] {
        const std::string p = (BenchDirectory() / "dzialki.shp").string();
        gis::GisLayerSHP layer;
        layer.Build(p, gis::EmptyExtent, gis::ShapeType::Polygon);
        layer.Open();
        FillLayer(layer);
        layer.SaveAll();
        gis::StagedFileSet prj;
        prj.AddText(BenchDirectory() / "dzialki.prj", kPrj + "\r\n");
        prj.Commit();
        return p;
    }();
    return path;
}

void WriteOnce(benchmark::State& state, gis::GisLayerVector& layer) {
    const fs::path out = bench::FreshDirectory(BenchDirectory(), "ours") / "dzialki.gpkg";
    gis::StagedFileSet staged;
    if (!gis::WriteGeoPackage(out, {{"dzialki", &layer, kPrj, 0}}, staged))
        state.SkipWithError("the write stopped");
    staged.Commit();
    state.counters["file_MiB"] = static_cast<double>(fs::file_size(out)) / (1 << 20);
}

void BM_OursFromMemory(benchmark::State& state) {
    gis::GisLayerVector& layer = MemoryLayer();
    for (auto _ : state)
        WriteOnce(state, layer);
    state.SetItemsProcessed(state.iterations() * kPolygons);
}
BENCHMARK(BM_OursFromMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OursFromShapefile(benchmark::State& state) {
    const std::string& shp = SourceShapefile();
    for (auto _ : state) {
        gis::GisLayerSHP layer;
        layer.SetPath(shp);
        layer.Open();
        WriteOnce(state, layer);
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
}
BENCHMARK(BM_OursFromShapefile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Ogr2ogrFromShapefile(benchmark::State& state) {
    const std::string& shp = SourceShapefile();
    for (auto _ : state) {
        const fs::path out = bench::FreshDirectory(BenchDirectory(), "gdal") / "dzialki.gpkg";
        const std::string command =
            "ogr2ogr -f GPKG '" + out.string() + "' '" + shp + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || !fs::exists(out))
            state.SkipWithError("ogr2ogr failed");
        else
            state.counters["file_MiB"] = static_cast<double>(fs::file_size(out)) / (1 << 20);
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
}
BENCHMARK(BM_Ogr2ogrFromShapefile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
