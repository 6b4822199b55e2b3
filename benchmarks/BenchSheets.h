#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

#include "gis/shapefile/GisLayerSHP.h"

namespace bench {

// One sheet of a delivery: `count` round parcels (nine corners and the closing point, radius
// 9 m) 20 m apart in rows of `perRow`; sheets lie 1 km apart in rows of `sheetsPerRow`.
struct ParcelSheet {
    int sheet = 0;
    int count = 0;
    int perRow = 50;
    int sheetsPerRow = 20;
    std::string namePrefix;   // NAZWA: the prefix and the parcel's number modulo 97
    std::string description;  // OPIS, the same for the whole sheet
};

// Writes the sheet as a Shapefile with the five fields of a typical delivery: a text, an
// integer, an N(24,15) real as GDAL writes them, a second text and the sheet's number.
inline void WriteParcelSheet(const std::filesystem::path& shp, const ParcelSheet& s) {
    constexpr int kRingPoints = 10;
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 9, 0);
    layer.AddField("POW", gis::gisFieldTypeFloat, 24, 15);
    layer.AddField("OPIS", gis::gisFieldTypeString, 40, 0);
    layer.AddField("NR", gis::gisFieldTypeNumber, 6, 0);
    for (int i = 0; i < s.count; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        const double x = (s.sheet % s.sheetsPerRow) * 1000.0 + (i % s.perRow) * 20.0;
        const double y = (s.sheet / s.sheetsPerRow) * 1000.0 + (i / s.perRow) * 20.0;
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

}  // namespace bench
