#include "gis/shapefile/RingOrder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gis/shapefile/GisFileSHP.h"

namespace gis {

namespace {

using shpio::LoadF64;
using shpio::LoadLE32;

struct Ring {
    std::size_t first = 0;  // index of its first point
    std::size_t count = 0;  // its points, the closing one included
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    double doubleArea = 0;  // shoelace sum: positive counter-clockwise
};

struct Points {
    const std::uint8_t* xy;
    double X(std::size_t i) const { return LoadF64(xy + 16 * i); }
    double Y(std::size_t i) const { return LoadF64(xy + 16 * i + 8); }
};

// Where (x, y) lies against the ring: 1 inside, 0 on its boundary, -1 outside (crossing
// parity of a ray to +x, with exact tests for the boundary).
int Locate(const Points& p, const Ring& ring, double x, double y) {
    bool inside = false;
    for (std::size_t k = 0; k + 1 < ring.count; ++k) {
        const double x1 = p.X(ring.first + k), y1 = p.Y(ring.first + k);
        const double x2 = p.X(ring.first + k + 1), y2 = p.Y(ring.first + k + 1);
        const double cross = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
        if (cross == 0 && std::min(x1, x2) <= x && x <= std::max(x1, x2) && std::min(y1, y2) <= y &&
            y <= std::max(y1, y2)) {
            return 0;
        }
        if ((y1 > y) != (y2 > y)) {
            // The edge crosses the ray's line; on which side of (x, y)?
            if ((cross > 0) == (y2 > y1))
                inside = !inside;
        }
    }
    return inside ? 1 : -1;
}

// Whether `inner` lies inside `outer`: decided by its first vertex off the outer's boundary.
bool Inside(const Points& p, const Ring& inner, const Ring& outer) {
    if (inner.xMin < outer.xMin || inner.xMax > outer.xMax || inner.yMin < outer.yMin ||
        inner.yMax > outer.yMax) {
        return false;
    }
    for (std::size_t k = 0; k + 1 < inner.count; ++k) {
        const int where = Locate(p, outer, p.X(inner.first + k), p.Y(inner.first + k));
        if (where != 0)
            return where > 0;
    }
    return false;  // every vertex on the other's boundary: the same ring, not inside it
}

// Reverses the 'width'-byte values of points first+1 .. first+count-2 (the first and the
// closing point stay).
void ReverseInner(std::uint8_t* values, std::size_t width, const Ring& ring) {
    if (values == nullptr || ring.count < 4)
        return;
    std::size_t a = ring.first + 1, b = ring.first + ring.count - 2;
    std::uint8_t swap[16];
    for (; a < b; ++a, --b) {
        std::memcpy(swap, values + width * a, width);
        std::memcpy(values + width * a, values + width * b, width);
        std::memcpy(values + width * b, swap, width);
    }
}

}  // namespace

void OrientRingsForShapefile(std::uint8_t* xy, const std::uint8_t* parts, std::size_t numParts,
                             std::size_t numPoints, std::uint8_t* z, std::uint8_t* m) {
    const Points p{xy};
    std::vector<Ring> rings;
    rings.reserve(numParts);
    for (std::size_t r = 0; r < numParts; ++r) {
        const std::int32_t start = LoadLE32(parts + 4 * r);
        const std::int32_t end =
            r + 1 < numParts ? LoadLE32(parts + 4 * (r + 1)) : static_cast<std::int32_t>(numPoints);
        if (start < 0 || end < start || static_cast<std::size_t>(end) > numPoints)
            return;  // not a layout this can reason about: left as it is
        Ring ring;
        ring.first = static_cast<std::size_t>(start);
        ring.count = static_cast<std::size_t>(end - start);
        if (ring.count > 0) {
            ring.xMin = ring.xMax = p.X(ring.first);
            ring.yMin = ring.yMax = p.Y(ring.first);
        }
        for (std::size_t k = 0; k < ring.count; ++k) {
            const double x = p.X(ring.first + k), y = p.Y(ring.first + k);
            ring.xMin = std::min(ring.xMin, x);
            ring.xMax = std::max(ring.xMax, x);
            ring.yMin = std::min(ring.yMin, y);
            ring.yMax = std::max(ring.yMax, y);
            if (k + 1 < ring.count)
                ring.doubleArea += x * p.Y(ring.first + k + 1) - p.X(ring.first + k + 1) * y;
        }
        rings.push_back(ring);
    }
    for (std::size_t r = 0; r < rings.size(); ++r) {
        const Ring& ring = rings[r];
        if (ring.count < 4 || ring.doubleArea == 0)
            continue;
        int depth = 0;
        if (rings.size() > 1) {
            for (std::size_t o = 0; o < rings.size(); ++o) {
                if (o != r && rings[o].count >= 4 && Inside(p, ring, rings[o]))
                    ++depth;
            }
        }
        const bool hole = depth % 2 == 1;
        const bool clockwise = ring.doubleArea < 0;
        if (clockwise == !hole)
            continue;
        ReverseInner(xy, 16, ring);
        ReverseInner(z, 8, ring);
        ReverseInner(m, 8, ring);
    }
}

}  // namespace gis
