#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gis/core/Geometry.h"

// Shapes as GeoPackage geometry blobs: the binary header ("GP", version 0, flags, srs_id, an
// optional envelope) followed by the geometry as little-endian ISO WKB.
//
// A table's objects share one declared type: Point shapes are POINTs, MultiPoint shapes
// MULTIPOINTs, Arc shapes LINESTRINGs unless some object of the table has several parts
// (MULTILINESTRING for all then), Polygon shapes POLYGONs unless some object has several outer
// rings (MULTIPOLYGON for all). A table mixing kinds, or holding Complex shapes, is declared
// GEOMETRY and each object is written in its own type (Complex as GEOMETRYCOLLECTION). Z and M
// are written for every object of a table where any object (or the layer's dimension) has them.
//
// A polygon's rings are grouped by nesting: a ring inside an odd number of the shape's other
// rings is a hole of the innermost outer ring holding it, inside an even number (none included)
// an outer ring starting a polygon of its own, so an island in a hole is a polygon again. Rings
// are written in the Shapefile's winding (outer rings clockwise, holes counter-clockwise), a
// ring wound the other way reversed from its first vertex, so the GeoPackage and the Shapefile
// of one layer read back alike. Points of a ring are written as they are otherwise.
namespace gis {

class GisShape;

// ISO WKB geometry codes (before adding 1000 for Z, 2000 for M, 3000 for both).
enum class WkbType : std::uint32_t {
    Geometry = 0,
    Point = 1,
    LineString = 2,
    Polygon = 3,
    MultiPoint = 4,
    MultiLineString = 5,
    MultiPolygon = 6,
    GeometryCollection = 7,
};

// "GEOMETRY", "POINT", ..., as gpkg_geometry_columns names the type.
const char* WkbTypeName(WkbType type);

// The declared geometry of a table's column.
struct GpkgGeometryColumn {
    WkbType type = WkbType::Geometry;
    bool z = false;
    bool m = false;
};

// Gathers what a table's shapes need of their column, one shape at a time.
class GpkgColumnSurvey {
public:
    void Add(const GisShape& shape);
    // The column for the shapes seen; `kind` and `dimension` stand for the layer's declared
    // kind and dimension (the kind decides the type of a table without geometry).
    GpkgGeometryColumn Column(ShapeType kind, Dimension dimension) const;

private:
    std::uint32_t kinds_ = 0;  // bit per ShapeType of the non-empty shapes
    bool z_ = false;
    bool m_ = false;
    bool multi_ = false;  // some Arc with several parts, or Polygon with several outer rings
    std::vector<std::uint8_t> scratch_;
};

// The grouping of a polygon's rings, for the writer and its tests. Rings are given as runs of
// points in one X, Y array (two little-endian f64 per point, unaligned).
struct RingRun {
    std::size_t first = 0;
    std::size_t count = 0;
};
struct PolygonRings {
    struct Ring {
        std::size_t index = 0;  // in the runs given
        bool reverse = false;   // wound against its role
    };
    std::vector<Ring> rings;  // the outer ring first, then its holes in their order
};
// The polygons the rings form, in the order of their outer rings. Rings of fewer than four
// points or without area keep their winding.
std::vector<PolygonRings> GroupRings(const std::uint8_t* xy, const std::vector<RingRun>& runs);

// Writes geometry blobs of one column. The blob buffer is reused from object to object.
class GpkgGeometryEncoder {
public:
    GpkgGeometryEncoder(GpkgGeometryColumn column, std::int32_t srsId)
        : column_(column), srsId_(srsId) {}

    // Encodes the shape into Blob(); false for a shape without points (no blob: a NULL).
    bool Encode(const GisShape& shape);
    const std::vector<std::uint8_t>& Blob() const { return blob_; }
    // The X, Y box of the points written by the last Encode that returned true.
    const ExtentRect& Envelope() const { return envelope_; }

private:
    struct Points;
    void WriteShape(const GisShape& shape, WkbType declared);
    void WriteGeometry(const Points& points, ShapeType kind, WkbType type);
    void WriteHeader(WkbType type);
    void WritePoint(const Points& points, std::size_t index);
    void WriteRun(const Points& points, std::size_t first, std::size_t count, bool reverse);
    void Widen(const Points& points);
    void PutByte(std::uint8_t v) { blob_.push_back(v); }
    void PutU32(std::uint32_t v);
    void PutF64(double v);

    GpkgGeometryColumn column_;
    std::int32_t srsId_;
    std::vector<std::uint8_t> blob_;
    ExtentRect envelope_ = EmptyExtent;
};

}  // namespace gis
