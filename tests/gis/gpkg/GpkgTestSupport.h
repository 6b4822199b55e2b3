#pragma once

// Shared by the GeoPackage tests: in-memory layers of given objects, SQL queries of a written
// file through SQLite, and the GDAL tools' reading of its tables.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/core/GisValue.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"
#include "support/GdalTools.h"

namespace gis::gpkgtest {

// One object: its kind and dimension, its parts (rings of a polygon, given open or closed; the
// points of a point or multipoint in one part; none for an object without geometry) and its
// values in field order.
struct Object {
    ShapeType kind = ShapeType::Polygon;
    std::vector<std::vector<Point3D>> parts;
    std::vector<GisValue> values;
    Dimension dimension = Dimension::XY;
};

struct Field {
    std::string name;
    GisFieldType type = gisFieldTypeString;
    int width = 10;
    int decimal = 0;
};

inline std::unique_ptr<GisLayerVector> MakeLayer(const std::vector<Field>& fields,
                                                 const std::vector<Object>& objects) {
    auto layer = std::make_unique<GisLayerVector>();
    for (const Field& f : fields)
        layer->AddField(f.name, f.type, f.width, f.decimal);
    for (const Object& o : objects) {
        GisShape* shape = layer->CreateShape(o.kind, o.dimension);
        shape->Lock(1);
        for (const auto& part : o.parts) {
            shape->AddPart();
            for (const Point3D& p : part)
                shape->AddPoint3D(p);
        }
        shape->Unlock();
        for (size_t i = 0; i < o.values.size(); ++i)
            shape->SetFieldAt(static_cast<int>(i), o.values[i]);
    }
    return layer;
}

// A square of side `s` from (x, y): counter-clockwise or clockwise, open (the shape closes it).
inline std::vector<Point3D> Square(double x, double y, double s, bool counterClockwise) {
    if (counterClockwise)
        return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    return {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}};
}

// The rows an SQL query gives on the file (opened read-only): each column's text, "NULL" for
// a null. A failing query is a test failure and gives no rows.
std::vector<std::vector<std::string>> Query(const std::filesystem::path& file,
                                            const std::string& sql);
// The first column of the first row, or "<no row>".
std::string QueryOne(const std::filesystem::path& file, const std::string& sql);

// A table as ogr2ogr writes it to CSV: the header first, the geometry as WKT in column 0.
std::vector<std::vector<std::string>> GdalTableRows(const std::filesystem::path& gpkg,
                                                    const std::string& table,
                                                    const std::filesystem::path& dir);

// What `ogrinfo -al` prints of the whole file; a non-fatal failure unless it ran without a
// word on stderr (no warning, no error).
std::string GdalInfoWithoutWarnings(const std::filesystem::path& gpkg,
                                    const std::filesystem::path& dir,
                                    const std::string& options = "-al -so",
                                    const std::string& layer = {});

}  // namespace gis::gpkgtest
