#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gis/shapefile/GisLayerSHP.h"
#include "merge/MergeSettings.h"
#include "selection/DirectoryFilter.h"
#include "selection/SourceScan.h"

namespace bench {

// One sheet of a delivery: `count` round parcels (nine corners and the closing point, radius
// 9 m) 20 m apart in rows of `perRow`; sheets lie 1 km apart in rows of `sheetsPerRow` from
// (originX, originY).
struct ParcelSheet {
    int sheet = 0;
    int count = 0;
    int perRow = 50;
    int sheetsPerRow = 20;
    std::string namePrefix;   // NAZWA: the prefix and the parcel's number modulo 97
    std::string description;  // OPIS, the same for the whole sheet
    double originX = 0;
    double originY = 0;
};

// The five fields of a parcel sheet: NAZWA C(20), KOD N(9), POW F(24,15), OPIS C(40), NR N(6).
inline void AddParcelFields(gis::GisLayerVector& layer) {
    layer.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 9, 0);
    layer.AddField("POW", gis::gisFieldTypeFloat, 24, 15);
    layer.AddField("OPIS", gis::gisFieldTypeString, 40, 0);
    layer.AddField("NR", gis::gisFieldTypeNumber, 6, 0);
}

// Writes the sheet as a Shapefile with the five fields of a typical delivery: a text, an
// integer, an N(24,15) real as GDAL writes them, a second text and the sheet's number.
inline void WriteParcelSheet(const std::filesystem::path& shp, const ParcelSheet& s) {
    constexpr int kRingPoints = 10;
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    AddParcelFields(layer);
    for (int i = 0; i < s.count; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        const double x = s.originX + (s.sheet % s.sheetsPerRow) * 1000.0 + (i % s.perRow) * 20.0;
        const double y = s.originY + (s.sheet / s.sheetsPerRow) * 1000.0 + (i / s.perRow) * 20.0;
        shape->Lock(1);
        shape->AddPart();
        for (int k = 0; k < kRingPoints - 1; ++k) {
            const double a = -k * 6.283185307179586 / (kRingPoints - 1);
            shape->AddPoint({x + 9 * std::cos(a), y + 9 * std::sin(a)});
        }
        shape->Unlock();
        shape->SetField("NAZWA", gis::GisValue(s.namePrefix + std::to_string(i % 97)));
        shape->SetField("KOD", gis::GisValue(static_cast<std::int32_t>(i)));
        shape->SetField("POW", gis::GisValue(254.469004940773 + i));
        shape->SetField("OPIS", gis::GisValue(s.description));
        shape->SetField("NR", gis::GisValue(static_cast<std::int32_t>(s.sheet)));
    }
    layer.SaveAll();
}

// One sheet of a cell mosaic that joins: `columns` x `rows` cells of 10 m over one map grid,
// sheets side by side in rows of `sheetsPerRow`, so that cells share their jittered corners
// and bent edges (one point along each edge) with their neighbours, across sheet borders too.
// The four values are equal in blocks of `blockColumns` x `blockRows` cells of the whole map,
// so each block joins into one object (over several sheets where a sheet's side is no multiple
// of the block's).
struct CellSheet {
    int sheet = 0;
    int columns = 40;
    int rows = 25;
    int sheetsPerRow = 8;
    int blockColumns = 5;
    int blockRows = 5;
    std::string description;  // OPIS, the same for the whole layer
};

namespace detail {

// A value in [-1, 1) fixed by its arguments, so that every cell computes the points it shares
// with its neighbours bit for bit alike.
inline double CellJitter(int i, int j, int salt) {
    std::uint64_t z = (static_cast<std::uint64_t>(i) << 40) ^
                      (static_cast<std::uint64_t>(j) << 16) ^ static_cast<std::uint64_t>(salt);
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

inline gis::Point2D CellCorner(int i, int j) {
    return {500000 + i * 10.0 + 2 * CellJitter(i, j, 0),
            5000000 + j * 10.0 + 2 * CellJitter(i, j, 1)};
}

// The middle of the edge from corner (i, j) to the next one up (`up`) or to the right.
inline gis::Point2D CellBend(int i, int j, bool up) {
    const gis::Point2D a = CellCorner(i, j);
    const gis::Point2D b = up ? CellCorner(i, j + 1) : CellCorner(i + 1, j);
    const double bend = 0.5 * CellJitter(i, j, up ? 2 : 3);
    return {(a.X + b.X) / 2 + (up ? bend : 0), (a.Y + b.Y) / 2 + (up ? 0 : bend)};
}

}  // namespace detail

// Writes the sheet as a Shapefile of polygons with four fields: a text and an integer naming
// the block, a real and the layer's text.
inline void WriteCellSheet(const std::filesystem::path& shp, const CellSheet& s) {
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 9, 0);
    layer.AddField("POW", gis::gisFieldTypeFloat, 24, 15);
    layer.AddField("OPIS", gis::gisFieldTypeString, 40, 0);
    const int column0 = s.sheet % s.sheetsPerRow * s.columns;
    const int row0 = s.sheet / s.sheetsPerRow * s.rows;
    for (int j = row0; j < row0 + s.rows; ++j) {
        for (int i = column0; i < column0 + s.columns; ++i) {
            using detail::CellBend;
            using detail::CellCorner;
            // Clockwise: up the left edge, along the top, down the right edge, back along the
            // bottom.
            const std::vector<gis::Point2D> ring = {
                CellCorner(i, j),          CellBend(i, j, true),     CellCorner(i, j + 1),
                CellBend(i, j + 1, false), CellCorner(i + 1, j + 1), CellBend(i + 1, j, true),
                CellCorner(i + 1, j),      CellBend(i, j, false),    CellCorner(i, j)};
            gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
            shape->Lock(1);
            shape->AddPart();
            shape->AddPoints(ring);
            shape->Unlock();
            const std::int32_t block = j / s.blockRows * 100000 + i / s.blockColumns;
            shape->SetField("NAZWA", gis::GisValue("Blok " + std::to_string(block % 97)));
            shape->SetField("KOD", gis::GisValue(block));
            shape->SetField("POW",
                            gis::GisValue(100.0 * s.blockColumns * s.blockRows + block * 1e-3));
            shape->SetField("OPIS", gis::GisValue(s.description));
        }
    }
    layer.SaveAll();
}

// The directory of sheet `sheet` in a tree: ark000, ark001, ...
inline std::string SheetName(int sheet) {
    char name[16];
    std::snprintf(name, sizeof name, "ark%03d", sheet);
    return name;
}

// The run catalogue of every Shapefile in the tree under `source`, at any depth.
inline std::shared_ptr<const trasolit::DirectoryFilter> ShapefileCatalogue(
    const std::filesystem::path& source) {
    trasolit::SourceScan scan;
    scan.Run(source, trasolit::ScanExtensionsFor(true, false, false), trasolit::kWholeTreeDepth);
    return std::make_shared<trasolit::DirectoryFilter>(
        trasolit::CompileCatalogue(source, scan.ScanExtensions(), scan.ScanDepth(),
                                   scan.UniqueDirectoryNames(), scan.UniqueLayerNames()));
}

// A merge of the whole catalogue into `runDirectory` with the names kept, new fields added to
// the output and the report left closed; no joining, no checks.
inline trasolit::MergeSettings PlainMergeSettings(
    const std::filesystem::path& source,
    const std::shared_ptr<const trasolit::DirectoryFilter>& catalogue,
    const std::filesystem::path& runDirectory) {
    trasolit::MergeSettings settings;
    settings.catalogue = catalogue;
    settings.mainDirectory = source.string();
    settings.runDirectory = runDirectory;
    settings.newLayerName = "[Oryginalna]";
    settings.newDirName = "[Oryginalna]";
    settings.selectedFileCount = catalogue->SelectedFileCount();
    settings.fieldMode = trasolit::FieldMergeMode::AddNewFields;
    settings.openReport = false;
    return settings;
}

// The objects of the layer file `fileName` ("dzialki.shp") a run wrote somewhere under
// `runDirectory`; throws when it wrote none.
inline int ObjectsOfLayerBelow(const std::filesystem::path& runDirectory,
                               const std::string& fileName) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(runDirectory)) {
        if (entry.path().filename() != fileName)
            continue;
        gis::GisLayerSHP layer;
        layer.SetPath(entry.path().string());
        layer.Open();
        int objects = 0;
        for (gis::GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext())
            ++objects;
        return objects;
    }
    throw std::runtime_error("the run wrote no layer " + fileName);
}

}  // namespace bench
