#include "gis/gpkg/GpkgGeometry.h"

#include <algorithm>
#include <cstring>

#include "gis/vector/GisShape.h"

namespace gis {

namespace {

double LoadF64(const std::uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr std::uint32_t KindBit(ShapeType t) {
    return 1u << static_cast<unsigned>(t);
}

// ---- ring nesting ---------------------------------------------------------------------------

struct RingBox {
    RingRun run;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    double doubleArea = 0;  // shoelace sum: positive counter-clockwise
    bool solid = false;     // four points or more, and an area: it can hold other rings
    int depth = 0;          // how many solid rings hold it
};

struct XY {
    const std::uint8_t* xy;
    double X(std::size_t i) const { return LoadF64(xy + 16 * i); }
    double Y(std::size_t i) const { return LoadF64(xy + 16 * i + 8); }
};

// Where (x, y) lies against the ring: 1 inside, 0 on its boundary, -1 outside (crossing parity
// of a ray to +x, with exact tests for the boundary).
int Locate(const XY& p, const RingBox& ring, double x, double y) {
    bool inside = false;
    const std::size_t first = ring.run.first;
    for (std::size_t k = 0; k + 1 < ring.run.count; ++k) {
        const double x1 = p.X(first + k), y1 = p.Y(first + k);
        const double x2 = p.X(first + k + 1), y2 = p.Y(first + k + 1);
        const double cross = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
        if (cross == 0 && std::min(x1, x2) <= x && x <= std::max(x1, x2) && std::min(y1, y2) <= y &&
            y <= std::max(y1, y2)) {
            return 0;
        }
        if ((y1 > y) != (y2 > y) && (cross > 0) == (y2 > y1))
            inside = !inside;
    }
    return inside ? 1 : -1;
}

// Whether `inner` lies inside `outer`, decided by its first vertex off the outer's boundary.
bool Inside(const XY& p, const RingBox& inner, const RingBox& outer) {
    if (inner.xMin < outer.xMin || inner.xMax > outer.xMax || inner.yMin < outer.yMin ||
        inner.yMax > outer.yMax) {
        return false;
    }
    for (std::size_t k = 0; k + 1 < inner.run.count; ++k) {
        const int where = Locate(p, outer, p.X(inner.run.first + k), p.Y(inner.run.first + k));
        if (where != 0)
            return where > 0;
    }
    return false;  // every vertex on the other's boundary: the same ring, not inside it
}

std::vector<RingBox> MeasureRings(const XY& p, const std::vector<RingRun>& runs) {
    std::vector<RingBox> rings(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        RingBox& ring = rings[r];
        ring.run = runs[r];
        const std::size_t first = ring.run.first;
        if (ring.run.count > 0) {
            ring.xMin = ring.xMax = p.X(first);
            ring.yMin = ring.yMax = p.Y(first);
        }
        for (std::size_t k = 0; k < ring.run.count; ++k) {
            const double x = p.X(first + k), y = p.Y(first + k);
            ring.xMin = std::min(ring.xMin, x);
            ring.xMax = std::max(ring.xMax, x);
            ring.yMin = std::min(ring.yMin, y);
            ring.yMax = std::max(ring.yMax, y);
            if (k + 1 < ring.run.count)
                ring.doubleArea += x * p.Y(first + k + 1) - p.X(first + k + 1) * y;
        }
        ring.solid = ring.run.count >= 4 && ring.doubleArea != 0;
    }
    return rings;
}

// The number of outer rings of a polygon, counting no further than two.
int OuterRingsUpToTwo(const std::uint8_t* xy, const std::vector<RingRun>& runs) {
    if (runs.size() < 2)
        return static_cast<int>(runs.size());
    const XY p{xy};
    const std::vector<RingBox> rings = MeasureRings(p, runs);
    int outer = 0;
    for (std::size_t r = 0; r < rings.size() && outer < 2; ++r) {
        int depth = 0;
        for (std::size_t o = 0; o < rings.size(); ++o) {
            if (o != r && rings[o].solid && Inside(p, rings[r], rings[o]))
                ++depth;
        }
        if (depth % 2 == 0)
            ++outer;
    }
    return outer;
}

// The runs of a Block shape's parts that hold points (a record's part index may be damaged:
// parts out of order or beyond the points are left out).
void PartRuns(const GeometryBlock& block, std::vector<RingRun>& runs) {
    runs.clear();
    const int parts = block.NumParts();
    const int points = block.NumPoints();
    for (int part = 0; part < parts; ++part) {
        const int start = block.PartStart(part);
        const int size = block.PartSize(part);
        if (start < 0 || size <= 0 || start + size > points)
            continue;
        runs.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(size)});
    }
}

}  // namespace

const char* WkbTypeName(WkbType type) {
    switch (type) {
        case WkbType::Point:
            return "POINT";
        case WkbType::LineString:
            return "LINESTRING";
        case WkbType::Polygon:
            return "POLYGON";
        case WkbType::MultiPoint:
            return "MULTIPOINT";
        case WkbType::MultiLineString:
            return "MULTILINESTRING";
        case WkbType::MultiPolygon:
            return "MULTIPOLYGON";
        case WkbType::GeometryCollection:
            return "GEOMETRYCOLLECTION";
        case WkbType::Geometry:
            break;
    }
    return "GEOMETRY";
}

std::vector<PolygonRings> GroupRings(const std::uint8_t* xy, const std::vector<RingRun>& runs) {
    std::vector<PolygonRings> polygons;
    if (runs.empty())
        return polygons;
    const XY p{xy};
    std::vector<RingBox> rings = MeasureRings(p, runs);
    if (rings.size() > 1) {
        for (std::size_t r = 0; r < rings.size(); ++r) {
            for (std::size_t o = 0; o < rings.size(); ++o) {
                if (o != r && rings[o].solid && Inside(p, rings[r], rings[o]))
                    ++rings[r].depth;
            }
        }
    }
    // Each hole goes to the deepest outer ring holding it (with properly nested rings, the one
    // a level above it); a ring of odd depth that no outer ring holds (rings crossing each
    // other) stands as an outer ring of its own.
    std::vector<int> parent(rings.size(), -1);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (rings[r].depth % 2 == 0)
            continue;
        int best = -1;
        for (std::size_t o = 0; o < rings.size(); ++o) {
            if (o == r || !rings[o].solid || rings[o].depth % 2 != 0)
                continue;
            if (best >= 0 && rings[o].depth <= rings[static_cast<std::size_t>(best)].depth)
                continue;
            if (Inside(p, rings[r], rings[o]))
                best = static_cast<int>(o);
        }
        parent[r] = best;
    }
    std::vector<int> polygonOf(rings.size(), -1);
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (parent[r] >= 0)
            continue;
        polygonOf[r] = static_cast<int>(polygons.size());
        const bool reverse = rings[r].solid && rings[r].doubleArea > 0;  // outer: clockwise
        polygons.push_back({{{r, reverse}}});
    }
    for (std::size_t r = 0; r < rings.size(); ++r) {
        if (parent[r] < 0)
            continue;
        const bool reverse = rings[r].solid && rings[r].doubleArea < 0;  // hole: counter-clockwise
        polygons[static_cast<std::size_t>(polygonOf[static_cast<std::size_t>(parent[r])])]
            .rings.push_back({r, reverse});
    }
    return polygons;
}

// ---- GpkgColumnSurvey ------------------------------------------------------------------------

void GpkgColumnSurvey::Add(const GisShape& shape) {
    if (shape.IsEmpty())
        return;
    const ShapeType kind = shape.GetShapeType();
    kinds_ |= KindBit(kind);
    z_ = z_ || shape.HasZValues();
    m_ = m_ || shape.HasMValues();
    if (multi_ || (kind != ShapeType::Arc && kind != ShapeType::Polygon))
        return;
    const auto* block = dynamic_cast<const GisShapeBlock*>(&shape);
    if (block == nullptr)
        return;
    std::vector<RingRun> runs;
    PartRuns(block->Block(), runs);
    if (kind == ShapeType::Arc)
        multi_ = runs.size() > 1;
    else
        multi_ = OuterRingsUpToTwo(block->Block().PointData(), runs) > 1;
}

GpkgGeometryColumn GpkgColumnSurvey::Column(ShapeType kind, Dimension dimension) const {
    GpkgGeometryColumn column;
    column.z = z_ || HasZ(dimension);
    column.m = m_ || HasM(dimension);
    std::uint32_t kinds = kinds_;
    if (kinds == 0 && kind != ShapeType::Unknown)
        kinds = KindBit(kind);
    if (kinds == KindBit(ShapeType::Point))
        column.type = WkbType::Point;
    else if (kinds == KindBit(ShapeType::MultiPoint))
        column.type = WkbType::MultiPoint;
    else if (kinds == KindBit(ShapeType::Arc))
        column.type = multi_ ? WkbType::MultiLineString : WkbType::LineString;
    else if (kinds == KindBit(ShapeType::Polygon))
        column.type = multi_ ? WkbType::MultiPolygon : WkbType::Polygon;
    else
        column.type = WkbType::Geometry;
    return column;
}

// ---- GpkgGeometryEncoder ---------------------------------------------------------------------

// The points of one shape (or member of a Complex shape): runs into X, Y (and Z, M) arrays,
// viewed in a Block shape's own memory or copied for a Point.
struct GpkgGeometryEncoder::Points {
    const std::uint8_t* xy = nullptr;
    const std::uint8_t* z = nullptr;
    const std::uint8_t* m = nullptr;
    std::size_t count = 0;
    std::vector<RingRun> runs;
    double own[4] = {0, 0, 0, 0};  // X, Y, Z, M of a Point

    double X(std::size_t i) const { return LoadF64(xy + 16 * i); }
    double Y(std::size_t i) const { return LoadF64(xy + 16 * i + 8); }
    double Z(std::size_t i) const { return z != nullptr ? LoadF64(z + 8 * i) : 0.0; }
    double M(std::size_t i) const { return m != nullptr ? LoadF64(m + 8 * i) : 0.0; }
};

void GpkgGeometryEncoder::PutU32(std::uint32_t v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);  // the program runs little-endian only (see GeometryBlock)
    blob_.insert(blob_.end(), b, b + 4);
}

void GpkgGeometryEncoder::PutF64(double v) {
    std::uint8_t b[8];
    std::memcpy(b, &v, 8);
    blob_.insert(blob_.end(), b, b + 8);
}

void GpkgGeometryEncoder::WriteHeader(WkbType type) {
    PutByte(1);  // little-endian
    std::uint32_t code = static_cast<std::uint32_t>(type);
    if (column_.z)
        code += 1000;
    if (column_.m)
        code += 2000;
    PutU32(code);
}

void GpkgGeometryEncoder::WritePoint(const Points& points, std::size_t index) {
    const std::size_t size = blob_.size();
    const std::size_t width = 16 + (column_.z ? 8 : 0) + (column_.m ? 8 : 0);
    blob_.resize(size + width);
    std::uint8_t* out = blob_.data() + size;
    std::memcpy(out, points.xy + 16 * index, 16);
    out += 16;
    if (column_.z) {
        const double z = points.Z(index);
        std::memcpy(out, &z, 8);
        out += 8;
    }
    if (column_.m) {
        const double m = points.M(index);
        std::memcpy(out, &m, 8);
    }
}

// The point count, then the points of a run; a reversed run keeps its first and last point
// where they are and takes the others backwards.
void GpkgGeometryEncoder::WriteRun(const Points& points, std::size_t first, std::size_t count,
                                   bool reverse) {
    PutU32(static_cast<std::uint32_t>(count));
    if (!reverse && !column_.z && !column_.m) {
        const std::uint8_t* from = points.xy + 16 * first;
        blob_.insert(blob_.end(), from, from + 16 * count);
        return;
    }
    blob_.reserve(blob_.size() + count * (16 + (column_.z ? 8 : 0) + (column_.m ? 8 : 0)));
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = !reverse || k == 0 || k + 1 == count ? k : count - 1 - k;
        WritePoint(points, first + at);
    }
}

void GpkgGeometryEncoder::Widen(const Points& points) {
    ExtentRect& e = envelope_;
    if (points.count > 0 && !IsValidExtent(e))
        e = {points.X(0), points.Y(0), points.X(0), points.Y(0)};
    for (std::size_t i = 0; i < points.count; ++i) {
        const double x = points.X(i), y = points.Y(i);
        e.XMin = std::min(e.XMin, x);
        e.XMax = std::max(e.XMax, x);
        e.YMin = std::min(e.YMin, y);
        e.YMax = std::max(e.YMax, y);
    }
}

// The geometry of one point array in the type wanted (a multi type wraps a single part).
void GpkgGeometryEncoder::WriteGeometry(const Points& points, ShapeType kind, WkbType type) {
    switch (kind) {
        case ShapeType::Point:
        case ShapeType::MultiPoint:
            if (type == WkbType::Point) {
                WriteHeader(WkbType::Point);
                WritePoint(points, 0);
                return;
            }
            WriteHeader(WkbType::MultiPoint);
            PutU32(static_cast<std::uint32_t>(points.count));
            for (std::size_t i = 0; i < points.count; ++i) {
                WriteHeader(WkbType::Point);
                WritePoint(points, i);
            }
            return;
        case ShapeType::Arc:
            if (type == WkbType::LineString) {
                WriteHeader(WkbType::LineString);
                WriteRun(points, points.runs[0].first, points.runs[0].count, false);
                return;
            }
            WriteHeader(WkbType::MultiLineString);
            PutU32(static_cast<std::uint32_t>(points.runs.size()));
            for (const RingRun& run : points.runs) {
                WriteHeader(WkbType::LineString);
                WriteRun(points, run.first, run.count, false);
            }
            return;
        case ShapeType::Polygon: {
            if (points.runs.size() == 1) {
                // The common case without the nesting's bookkeeping: one outer ring.
                const RingRun& run = points.runs[0];
                double doubleArea = 0;
                for (std::size_t k = run.first; k + 1 < run.first + run.count; ++k)
                    doubleArea += points.X(k) * points.Y(k + 1) - points.X(k + 1) * points.Y(k);
                if (type == WkbType::MultiPolygon) {
                    WriteHeader(WkbType::MultiPolygon);
                    PutU32(1);
                }
                WriteHeader(WkbType::Polygon);
                PutU32(1);
                WriteRun(points, run.first, run.count, run.count >= 4 && doubleArea > 0);
                return;
            }
            const std::vector<PolygonRings> polygons = GroupRings(points.xy, points.runs);
            const bool multi = type == WkbType::MultiPolygon;
            if (multi) {
                WriteHeader(WkbType::MultiPolygon);
                PutU32(static_cast<std::uint32_t>(polygons.size()));
            }
            for (const PolygonRings& polygon : polygons) {
                WriteHeader(WkbType::Polygon);
                PutU32(static_cast<std::uint32_t>(polygon.rings.size()));
                for (const PolygonRings::Ring& ring : polygon.rings) {
                    const RingRun& run = points.runs[ring.index];
                    WriteRun(points, run.first, run.count, ring.reverse);
                }
                if (!multi)
                    break;  // the column is POLYGON: no shape of it has a second outer ring
            }
            return;
        }
        default:
            return;
    }
}

// One shape whose points exist. `declared` is the column's type (GEOMETRY inside a collection:
// each member takes its own type).
void GpkgGeometryEncoder::WriteShape(const GisShape& shape, WkbType declared) {
    const ShapeType kind = shape.GetShapeType();
    if (kind == ShapeType::Complex) {
        const auto& complex = static_cast<const GisShapeComplex&>(shape);
        int members = 0;
        for (int i = 0; i < complex.ShapeCount(); ++i)
            members += complex.ShapeAt(i).IsEmpty() ? 0 : 1;
        WriteHeader(WkbType::GeometryCollection);
        PutU32(static_cast<std::uint32_t>(members));
        for (int i = 0; i < complex.ShapeCount(); ++i) {
            if (!complex.ShapeAt(i).IsEmpty())
                WriteShape(complex.ShapeAt(i), WkbType::Geometry);
        }
        return;
    }
    Points points;
    if (const auto* block = dynamic_cast<const GisShapeBlock*>(&shape)) {
        const GeometryBlock& b = block->Block();
        points.xy = b.PointData();
        points.z = b.ZData();
        points.m = b.MData();
        points.count = static_cast<std::size_t>(b.NumPoints());
        PartRuns(b, points.runs);
        if (kind == ShapeType::MultiPoint)
            points.runs.assign(1, RingRun{0, points.count});
    } else {
        const Point3D p = shape.GetPoint3D(0, 0);
        points.own[0] = p.X;
        points.own[1] = p.Y;
        points.own[2] = p.Z;
        points.own[3] = p.M;
        points.xy = reinterpret_cast<const std::uint8_t*>(points.own);
        points.z = reinterpret_cast<const std::uint8_t*>(points.own + 2);
        points.m = reinterpret_cast<const std::uint8_t*>(points.own + 3);
        points.count = 1;
        points.runs.assign(1, RingRun{0, 1});
    }
    if (points.runs.empty())
        return;  // not reached for a non-empty shape: its points lie in its parts
    Widen(points);
    WkbType type = declared;
    if (type == WkbType::Geometry) {
        // The shape's own type: single-part where it has one part (one outer ring).
        switch (kind) {
            case ShapeType::Point:
                type = WkbType::Point;
                break;
            case ShapeType::MultiPoint:
                type = WkbType::MultiPoint;
                break;
            case ShapeType::Arc:
                type = points.runs.size() > 1 ? WkbType::MultiLineString : WkbType::LineString;
                break;
            default:
                type = OuterRingsUpToTwo(points.xy, points.runs) > 1 ? WkbType::MultiPolygon
                                                                     : WkbType::Polygon;
                break;
        }
    }
    WriteGeometry(points, kind, type);
}

bool GpkgGeometryEncoder::Encode(const GisShape& shape) {
    blob_.clear();
    envelope_ = EmptyExtent;
    if (shape.IsEmpty())
        return false;
    // Header: magic, version 0, flags (bit 0 little-endian, bits 1-3 the envelope: none for a
    // point, which is its own box; [minx, maxx, miny, maxy] else), srs_id; the envelope is
    // filled in once the points are written.
    const bool point = column_.type == WkbType::Point;
    const std::uint8_t flags = static_cast<std::uint8_t>(1 | (point ? 0 : 1 << 1));
    blob_.insert(blob_.end(), {'G', 'P', 0, flags});
    PutU32(static_cast<std::uint32_t>(srsId_));
    const std::size_t envelopeAt = blob_.size();
    if (!point)
        blob_.resize(blob_.size() + 32);
    WriteShape(shape, column_.type);
    if (!IsValidExtent(envelope_))
        return false;  // parts without points only
    if (!point) {
        const double box[4] = {envelope_.XMin, envelope_.XMax, envelope_.YMin, envelope_.YMax};
        std::memcpy(blob_.data() + envelopeAt, box, sizeof box);
    }
    return true;
}

}  // namespace gis
