#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/core/StagedFiles.h"

// Vector layers as the feature tables of one GeoPackage (version 1.3), written over SQLite.
//
// The file holds the required tables (gpkg_spatial_ref_sys with the rows -1, 0 and 4326 and a
// row per coordinate system of the tables, gpkg_contents with each table's extent,
// gpkg_geometry_columns) and, per layer, a feature table "fid" INTEGER PRIMARY KEY, "geom" (see
// GpkgGeometry.h for the geometry) and one column per field, with the R-tree spatial index
// extension (rtree_<table>_geom filled with the objects' boxes, its triggers, its
// gpkg_extensions row). Objects are written in the layer's enumeration order, the first with
// fid 1; objects without geometry keep their row with a NULL geometry and no index entry.
//
// Columns: every field that is neither deleted nor kept out of files, by its full name (a
// column named like "fid" or "geom" moves the writer's own column to "fid_1", "geom_1", ...).
// A number field without decimals, and "MOX_SCAL" whatever its decimals, is INTEGER; a number
// with decimals and a float REAL; a text TEXT (UTF-8, no width); a date DATE ("yyyy-mm-dd"); a
// logical BOOLEAN (0, 1). Null and unassigned values are NULL, as is an impossible date.
namespace gis {

class GisLayerVector;
class GisShape;

// Calls `each` with every object of a table in order (empty ones included) until it returns
// false; returns false then. Each shape need live only through its call.
using GpkgObjects = std::function<bool(const std::function<bool(const GisShape&)>& each)>;

struct GpkgTable {
    std::string name;                 // the table's name and its identifier in gpkg_contents
    GisLayerVector* layer = nullptr;  // not owned
    // The coordinate system's definition, as the layer's .prj would hold it; blank or
    // "UNKNOWN" for a layer without one (srs_id -1, the undefined Cartesian system).
    std::string prjText;
    // The system's EPSG code, which becomes its srs_id; 0 where it has none, the system then
    // taking an id of its own from 100000 (organization "NONE"), one per distinct definition.
    int epsg = 0;
    // The geometry type a table without any geometry is declared with (Unknown: GEOMETRY).
    ShapeType kind = ShapeType::Unknown;
    // Where the objects are not the layer's own (a layer streamed to disk): they come from
    // `objects` (enumerated twice), `count` of them; the layer gives the fields, the default
    // dimension and the viewer. Unset: the layer's ForEach of the whole world.
    GpkgObjects objects = nullptr;
    std::size_t count = 0;
};

// Writes the tables, in their order, as the file `gpkg`: everything in one transaction into a
// temporary beside it, which joins `staged` only when it is complete (the caller's Commit puts
// it in place, flushed, with the layer's other files). Returns false, staging nothing, when a
// layer's viewer asked to stop through its save progress (told every 100 objects).
//
// Throws 0080 for two tables of one name (ignoring the case of a..z), and 0032 naming `gpkg`
// with the system's error (ENOSPC, EFBIG, EACCES, ... or EIO) when the file cannot be written;
// nothing is left of it then. Errors of reading a layer come as ForEach (or `objects`) gives
// them (0084).
bool WriteGeoPackage(const std::filesystem::path& gpkg, const std::vector<GpkgTable>& tables,
                     StagedFileSet& staged);

}  // namespace gis
