#include "merge/ContactShortcuts.h"

#include <algorithm>
#include <cmath>

#include "gis/core/Geometry.h"

namespace trasolit {

namespace {

using gis::GisShape;
using gis::Point2D;

constexpr size_t kMostVertices = 256;
constexpr double kMarginShare = 1e-9;

bool Measurable(const GisShape& s) {
    switch (s.GetShapeType()) {
        case gis::ShapeType::Polygon:
            return s.Area() != 0;
        case gis::ShapeType::Arc:
            return s.Length() > 0;
        default:
            return false;
    }
}

// The side of the line p -> q on which every vertex of `shape` but p and q lies farther than
// `limit` (as a cross product: the distance times |q - p|): +1 left, -1 right, 0 for none.
int ClearSide(const GisShape& shape, Point2D p, Point2D q, double limit) {
    int side = 0;
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        for (int i = 0; i < shape.GetPartSize(part); ++i) {
            const Point2D v = shape.GetPoint(part, i);
            if (v == p || v == q)
                continue;
            const double cross = (q.X - p.X) * (v.Y - p.Y) - (q.Y - p.Y) * (v.X - p.X);
            if (std::abs(cross) <= limit)
                return 0;
            const int s = cross > 0 ? 1 : -1;
            if (side != 0 && s != side)
                return 0;
            side = s;
        }
    }
    return side;
}

bool Separates(const GisShape& a, const GisShape& b, Point2D p, Point2D q, double margin) {
    const double length = std::hypot(q.X - p.X, q.Y - p.Y);
    if (!(length > 0))
        return false;
    const double limit = margin * length;
    const int sa = ClearSide(a, p, q, limit);
    if (sa == 0)
        return false;
    const int sb = ClearSide(b, p, q, limit);
    return sb == -sa;
}

// Some edge of `edges` with an end among `shared` separates a from b.
bool SeparatedAlongEdgeOf(const GisShape& edges, const SharedVertices& shared, const GisShape& a,
                          const GisShape& b, double margin) {
    for (int part = 0; part < edges.GetNumParts(); ++part) {
        for (int i = 0; i + 1 < edges.GetPartSize(part); ++i) {
            const Point2D p = edges.GetPoint(part, i);
            const Point2D q = edges.GetPoint(part, i + 1);
            if ((shared.Contains(p.X, p.Y) || shared.Contains(q.X, q.Y)) &&
                Separates(a, b, p, q, margin))
                return true;
        }
    }
    return false;
}

double LargestCoordinate(const gis::ExtentRect& e) {
    return std::max({std::abs(e.XMin), std::abs(e.YMin), std::abs(e.XMax), std::abs(e.YMax)});
}

}  // namespace

SharedVertices::SharedVertices(const GisShape& shape) {
    if (!Measurable(shape))
        return;
    for (int p = 0; p < shape.GetNumParts(); ++p) {
        for (int i = 0; i < shape.GetPartSize(p); ++i) {
            const Point2D q = shape.GetPoint(p, i);
            points_.emplace_back(q.X, q.Y);
        }
    }
    std::sort(points_.begin(), points_.end());
}

bool SharedVertices::Contains(double x, double y) const {
    return std::binary_search(points_.begin(), points_.end(), std::pair{x, y});
}

bool SharedVertices::SharedWith(const GisShape& other) const {
    if (points_.empty() || !Measurable(other))
        return false;
    for (int p = 0; p < other.GetNumParts(); ++p) {
        for (int i = 0; i < other.GetPartSize(p); ++i) {
            const Point2D q = other.GetPoint(p, i);
            if (Contains(q.X, q.Y))
                return true;
        }
    }
    return false;
}

bool InteriorsClearlyApart(const GisShape& a, const GisShape& b) {
    if (a.GetShapeType() != gis::ShapeType::Polygon ||
        b.GetShapeType() != gis::ShapeType::Polygon ||
        static_cast<size_t>(a.GetNumPoints() + b.GetNumPoints()) > kMostVertices)
        return false;
    const SharedVertices ofA(a);
    // A shared vertex belongs to both areas, so it lies on the separating line or on neither
    // side clearly; a third one beyond the edge's two rules every line out. Neighbours with a
    // common stretch of several segments are the usual case, and this spares their search.
    std::vector<std::pair<double, double>> common;
    for (int part = 0; part < b.GetNumParts(); ++part) {
        for (int i = 0; i < b.GetPartSize(part); ++i) {
            const Point2D q = b.GetPoint(part, i);
            if (!ofA.Contains(q.X, q.Y) ||
                std::find(common.begin(), common.end(), std::pair{q.X, q.Y}) != common.end())
                continue;
            if (common.size() == 2)
                return false;
            common.emplace_back(q.X, q.Y);
        }
    }
    const SharedVertices ofB(b);
    const double margin = kMarginShare * std::max({1.0, LargestCoordinate(a.Extent()),
                                                   LargestCoordinate(b.Extent())});
    return SeparatedAlongEdgeOf(a, ofB, a, b, margin) || SeparatedAlongEdgeOf(b, ofA, a, b, margin);
}

}  // namespace trasolit
