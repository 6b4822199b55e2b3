/*
 * Combines, compares and measures axis-aligned boxes. The coordinates are used after an
 * IsValidExtent test, so an inverted box counts as nothing. A running total can therefore start at
 * EmptyExtent and be fed back through UnionExtent or ExtendExtent.
 */
#include "gis/core/Geometry.h"

#include <algorithm>

namespace gis {

bool IsValidExtent(const ExtentRect& e) {
    return e.XMin <= e.XMax && e.YMin <= e.YMax;
}

ExtentRect UnionExtent(const ExtentRect& a, const ExtentRect& b) {
    const bool va = IsValidExtent(a);
    const bool vb = IsValidExtent(b);
    if (!va && !vb)
        return EmptyExtent;
    if (!va)
        return b;
    if (!vb)
        return a;
    return {std::min(a.XMin, b.XMin), std::min(a.YMin, b.YMin), std::max(a.XMax, b.XMax),
            std::max(a.YMax, b.YMax)};
}

ExtentRect ExtendExtent(const ExtentRect& e, double x, double y) {
    // Without this test, EmptyExtent widened by (5, 5) would become {1, 1, 5, 5} and keep a corner
    // no point ever had.
    if (!IsValidExtent(e))
        return {x, y, x, y};
    return {std::min(e.XMin, x), std::min(e.YMin, y), std::max(e.XMax, x), std::max(e.YMax, y)};
}

bool ExtentsMeet(const ExtentRect& a, const ExtentRect& b) {
    if (!IsValidExtent(a) || !IsValidExtent(b))
        return false;
    return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

bool ExtentContains(const ExtentRect& outer, const ExtentRect& inner) {
    if (!IsValidExtent(outer) || !IsValidExtent(inner))
        return false;
    return outer.XMin <= inner.XMin && outer.YMin <= inner.YMin && inner.XMax <= outer.XMax &&
           inner.YMax <= outer.YMax;
}

double ExtentArea(const ExtentRect& e) {
    if (!IsValidExtent(e))
        return 0;
    // A single point or a flat line also gives 0, so 0 does not prove the box invalid.
    return (e.XMax - e.XMin) * (e.YMax - e.YMin);
}

}  // namespace gis
