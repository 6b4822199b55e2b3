// The GeoPackage of a layer read back by GDAL as its Shapefile reads back: one layer saved as a
// Shapefile by our writer, opened again (its shapes then come from the file's records), and
// written as a GeoPackage; every object, value and the extent agree.
#include <gtest/gtest.h>

#include <cstdlib>

#include "GpkgTestSupport.h"
#include "gis/gpkg/GeoPackageWriter.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using gpkgtest::Square;

TEST(GeoPackageShapefileTest, TheGeoPackageReadsBackAsTheShapefile) {
    test_support::TempDir dir("trasolit-gpkg-shp");
    test_support::AssertGdalToolsRun(dir.Path());
    const fs::path shp = dir.At("dzialki.shp");
    {
        GisLayerSHP layer;
        layer.Build(shp.string(), EmptyExtent, ShapeType::Polygon);
        layer.Open();
        layer.AddField("NAZWA", gisFieldTypeString, 30, 0);
        layer.AddField("NR", gisFieldTypeNumber, 10, 0);
        layer.AddField("POW", gisFieldTypeNumber, 12, 2);
        layer.AddField("DATA", gisFieldTypeDate, 8, 0);
        for (int i = 0; i < 60; ++i) {
            GisShape* s = layer.CreateShape(ShapeType::Polygon);
            s->Lock(1);
            if (i % 10 != 3) {  // every tenth object from the fourth on has no geometry
                const double x = i % 8 * 40.0, y = i / 8 * 40.0;
                for (const auto& ring :
                     {Square(x, y, 30, i % 2 == 0), Square(x + 5, y + 5, 20, true),
                      Square(x + 10, y + 10, 10, i % 3 == 0)}) {
                    s->AddPart();
                    for (const Point3D& p : ring)
                        s->AddPoint({p.X, p.Y});
                    if (i % 4 == 0)
                        break;  // some of one ring only
                }
            }
            s->Unlock();
            s->SetField("NAZWA",
                        GisValue(i % 5 == 0 ? std::string() : "Łąka nr " + std::to_string(i)));
            s->SetField("NR", GisValue(static_cast<std::int32_t>(i * 1000)));
            s->SetField("POW", GisValue(i * 0.25));
            s->SetField("DATA", GisValue(GisDate{2000 + i, 1 + i % 12, 1 + i % 28}));
        }
        layer.SaveAll();
    }
    GisLayerSHP layer;
    layer.SetPath(shp.string());
    layer.Open();
    const fs::path gpkg = dir.At("dzialki.gpkg");
    StagedFileSet staged;
    ASSERT_TRUE(WriteGeoPackage(gpkg, {{"dzialki", &layer, "", 0}}, staged));
    staged.Commit();

    // Both as GDAL gives them as multi-polygons, in CSV (reals with the Shapefile's decimals
    // read as numbers).
    const auto rows = [&](const fs::path& file) {
        return test_support::ParseCsv(test_support::RunOk(
            "ogr2ogr -f CSV -lco GEOMETRY=AS_WKT -nlt PROMOTE_TO_MULTI /vsistdout/ " +
                test_support::Quoted(file),
            dir.Path()));
    };
    const auto fromShp = rows(shp);
    const auto fromGpkg = rows(gpkg);
    ASSERT_EQ(fromShp.size(), 61u);
    ASSERT_EQ(fromGpkg.size(), fromShp.size());
    for (size_t r = 0; r < fromShp.size(); ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(fromGpkg[r].size(), 5u);
        ASSERT_EQ(fromShp[r].size(), 5u);
        for (size_t c : {0, 1, 2, 4})
            EXPECT_EQ(fromGpkg[r][c], fromShp[r][c]);
        if (r > 0) {
            EXPECT_EQ(std::strtod(fromGpkg[r][3].c_str(), nullptr),
                      std::strtod(fromShp[r][3].c_str(), nullptr));
        }
    }
    EXPECT_EQ(fromGpkg[4][0], "");  // no geometry: a NULL, as the Shapefile's Null record
    EXPECT_EQ(fromGpkg[1][1], "");  // an empty text: null
    const std::string extent = "Extent: (0.000000, 0.000000) - (310.000000, 310.000000)";
    EXPECT_NE(gpkgtest::GdalInfoWithoutWarnings(shp, dir.Path()).find(extent), std::string::npos);
    EXPECT_NE(gpkgtest::GdalInfoWithoutWarnings(gpkg, dir.Path()).find(extent), std::string::npos);
}

}  // namespace
}  // namespace gis
