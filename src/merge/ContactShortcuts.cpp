#include "merge/ContactShortcuts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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

// ---- the chain proof ----

constexpr size_t kMostRingVertices = 256;
constexpr double kChainMargin = 1000;  // working tolerances
// The share of a ring's size up to which AreaRing looks how near the ring comes to itself.
constexpr double kClearanceShare = 1e-3;
// Rings AreaRings keeps: the joining meets an object again as a member of the rounds of its
// neighbours, which come after it within a few sheet rows.
constexpr size_t kRingSlots = 4096;

// Squared distance of p from the segment (e0, e1).
double PointSegment2(Point2D p, Point2D e0, Point2D e1) {
    const double dx = e1.X - e0.X, dy = e1.Y - e0.Y;
    const double px = p.X - e0.X, py = p.Y - e0.Y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey;
}

double Orient(Point2D a, Point2D b, Point2D c) {
    return (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
}

// Squared distance of two segments with no end in common: 0 when they cross. Where rounding
// could sway the crossing test, an end lies so near the other segment that the distance is
// small anyway.
double SegmentSegment2(Point2D p, Point2D q, Point2D r, Point2D t) {
    const double o1 = Orient(p, q, r), o2 = Orient(p, q, t);
    const double o3 = Orient(r, t, p), o4 = Orient(r, t, q);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return 0;
    return std::min({PointSegment2(r, p, q), PointSegment2(t, p, q), PointSegment2(p, r, t),
                     PointSegment2(q, r, t)});
}

gis::ExtentRect SegmentBox(Point2D p, Point2D q, double grow) {
    return {std::min(p.X, q.X) - grow, std::min(p.Y, q.Y) - grow, std::max(p.X, q.X) + grow,
            std::max(p.Y, q.Y) + grow};
}

bool BoxesMeet(const gis::ExtentRect& a, const gis::ExtentRect& b) {
    return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

bool InBox(const gis::ExtentRect& e, Point2D p) {
    return p.X >= e.XMin && p.X <= e.XMax && p.Y >= e.YMin && p.Y <= e.YMax;
}

// Where direction d lies going counter-clockwise from direction r: 0 along r, 1 within the
// half-turn after r, 2 opposite r, 3 within the half-turn before r.
int HalfTurn(Point2D r, Point2D d) {
    const double c = r.X * d.Y - r.Y * d.X;
    if (c > 0)
        return 1;
    if (c < 0)
        return 3;
    return r.X * d.X + r.Y * d.Y > 0 ? 0 : 2;
}

// Going counter-clockwise from direction r, d1 comes before d2 or with it. Directions of
// edges from one vertex are either one (the same vector, compared exactly) or, the margins
// being kept, far apart beside rounding.
bool NotAfter(Point2D r, Point2D d1, Point2D d2) {
    const int h1 = HalfTurn(r, d1), h2 = HalfTurn(r, d2);
    if (h1 != h2)
        return h1 < h2;
    if (h1 == 0 || h1 == 2)
        return true;
    return d1.X * d2.Y - d1.Y * d2.X >= 0;
}

Point2D Direction(Point2D from, Point2D to) {
    return {to.X - from.X, to.Y - from.Y};
}

size_t Next(size_t i, size_t n) {
    return i + 1 == n ? 0 : i + 1;
}

size_t Prev(size_t i, size_t n) {
    return i == 0 ? n - 1 : i - 1;
}

}  // namespace

void AreaRing::Read(const GisShape& shape) {
    usable_ = false;
    points_.clear();
    boxes_.clear();
    box_ = gis::EmptyExtent;
    clearance2_ = 0;
    if (shape.GetShapeType() != gis::ShapeType::Polygon || shape.GetNumParts() != 1)
        return;
    const int size = shape.GetPartSize(0);
    if (size < 4 || static_cast<size_t>(size - 1) > kMostRingVertices)
        return;
    points_.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        const Point2D p = shape.GetPoint(0, i);
        if (!std::isfinite(p.X) || !std::isfinite(p.Y))
            return;
        points_.push_back(p);
    }
    // The topology's contour leaves the closing point out whatever it holds: the ring must be
    // closed for its vertices to be those kept here.
    if (!(points_.front() == points_.back()))
        return;
    points_.pop_back();
    const size_t n = points_.size();
    // The shoelace sum from the first point, as the topology takes it.
    const Point2D o = points_[0];
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point2D p = points_[i], q = points_[Next(i, n)];
        area += (p.X - o.X) * (q.Y - o.Y) - (q.X - o.X) * (p.Y - o.Y);
    }
    if (area == 0 || (area > 0 && shape.IsClean()))
        return;
    if (area > 0)
        std::reverse(points_.begin(), points_.end());
    boxes_.reserve(n);
    for (size_t i = 0; i < n; ++i)
        boxes_.push_back(SegmentBox(points_[i], points_[Next(i, n)], 0));
    box_ = boxes_[0];
    for (const gis::ExtentRect& e : boxes_) {
        box_ = {std::min(box_.XMin, e.XMin), std::min(box_.YMin, e.YMin),
                std::max(box_.XMax, e.XMax), std::max(box_.YMax, e.YMax)};
    }
    // Distances beyond the cap are not looked for: pairs of edges farther apart need no test.
    const double cap = kClearanceShare * std::max(box_.XMax - box_.XMin, box_.YMax - box_.YMin);
    double best = cap * cap;
    for (size_t i = 0; i < n; ++i) {
        const Point2D p = points_[i], q = points_[Next(i, n)];
        // The edge after: the far end of each from the other.
        const Point2D w = points_[Next(Next(i, n), n)];
        best = std::min({best, PointSegment2(p, q, w), PointSegment2(w, p, q)});
        // Edges that are not neighbours; with three edges every pair is. A pair is passed over
        // when its boxes lie farther apart than the cap, or the ends of one lie on one side of
        // the other's line, farther from it than the cap.
        const gis::ExtentRect& e = boxes_[i];
        const double limit = cap * std::sqrt((q.X - p.X) * (q.X - p.X) + (q.Y - p.Y) * (q.Y - p.Y));
        for (size_t j = i + 2; j < n; ++j) {
            if (Next(j, n) == i)
                continue;
            const gis::ExtentRect& f = boxes_[j];
            if (e.XMin - cap > f.XMax || f.XMin > e.XMax + cap || e.YMin - cap > f.YMax ||
                f.YMin > e.YMax + cap)
                continue;
            const Point2D r = points_[j], t = points_[Next(j, n)];
            const double o1 = Orient(p, q, r), o2 = Orient(p, q, t);
            if ((o1 > limit && o2 > limit) || (o1 < -limit && o2 < -limit))
                continue;
            best = std::min(best, SegmentSegment2(p, q, r, t));
        }
    }
    clearance2_ = best;
    usable_ = best > 0;
}

AreaRing& AreaRings::Slot(const GisShape& shape) {
    if (slots_.empty())
        slots_.resize(kRingSlots);
    Kept& slot = slots_[static_cast<size_t>(shape.Uid()) % kRingSlots];
    if (slot.shape != &shape || slot.uid != shape.Uid()) {
        slot.shape = &shape;
        slot.uid = shape.Uid();
        slot.ring.Read(shape);
    }
    return slot.ring;
}

std::pair<const AreaRing*, const AreaRing*> AreaRings::Of(const GisShape& a, const GisShape& b) {
    const AreaRing* ofA = &Slot(a);
    if (static_cast<size_t>(a.Uid()) % kRingSlots != static_cast<size_t>(b.Uid()) % kRingSlots)
        return {ofA, &Slot(b)};
    spare_.Read(b);
    return {ofA, &spare_};
}

void AreaRings::Clear() {
    slots_.clear();
}

bool InteriorsApartAlongChains(const AreaRing& a, const AreaRing& b, double tolerance) {
    const double margin = kChainMargin * tolerance;
    const double m2 = margin * margin;
    if (!a.usable_ || !b.usable_ || !(margin > 0) || !std::isfinite(m2) || a.clearance2_ <= m2 ||
        b.clearance2_ <= m2)
        return false;
    const std::vector<Point2D>& pa = a.points_;
    const std::vector<Point2D>& pb = b.points_;
    const size_t na = pa.size(), nb = pb.size();
    const gis::ExtentRect zoneA = SegmentBox({b.box_.XMin, b.box_.YMin}, {b.box_.XMax, b.box_.YMax},
                                             margin);  // where A's edges may come near B
    const gis::ExtentRect zoneB =
        SegmentBox({a.box_.XMin, a.box_.YMin}, {a.box_.XMax, a.box_.YMax}, margin);
    if (!BoxesMeet(zoneA, a.box_))
        return false;
    // The position in the other ring of each shared vertex, -1 for none.
    std::array<int, kMostRingVertices> inB;
    std::array<int, kMostRingVertices> inA;
    std::fill_n(inB.begin(), na, -1);
    std::fill_n(inA.begin(), nb, -1);
    int shared = 0;
    for (size_t i = 0; i < na; ++i) {
        if (!InBox(zoneA, pa[i]))
            continue;
        for (size_t j = 0; j < nb; ++j) {
            if (pa[i] == pb[j]) {
                inB[i] = static_cast<int>(j);
                inA[j] = static_cast<int>(i);
                ++shared;
                break;
            }
        }
    }
    if (shared == 0)
        return false;
    // Edges near the other ring, by their first vertex.
    std::array<std::uint16_t, kMostRingVertices> nearA;
    std::array<std::uint16_t, kMostRingVertices> nearB;
    size_t countA = 0, countB = 0;
    for (size_t i = 0; i < na; ++i) {
        if (BoxesMeet(a.boxes_[i], zoneA))
            nearA[countA++] = static_cast<std::uint16_t>(i);
    }
    for (size_t j = 0; j < nb; ++j) {
        if (BoxesMeet(b.boxes_[j], zoneB))
            nearB[countB++] = static_cast<std::uint16_t>(j);
    }
    for (size_t x = 0; x < countA; ++x) {
        const size_t i = nearA[x];
        const Point2D p = pa[i], q = pa[Next(i, na)];
        const gis::ExtentRect around = SegmentBox(p, q, margin);
        for (size_t y = 0; y < countB; ++y) {
            const size_t j = nearB[y];
            if (!BoxesMeet(around, b.boxes_[j]))
                continue;
            const Point2D r = pb[j], t = pb[Next(j, nb)];
            const bool pr = p == r, pt = p == t, qr = q == r, qt = q == t;
            if (pr && qt)
                return false;  // shared the same way round: the interiors meet along it
            if (pt && qr)
                continue;  // shared the opposite way
            double d2;
            if (pr || pt || qr || qt) {
                // One end in common: the far end of each must keep off the other edge.
                const Point2D farA = pr || pt ? q : p;
                const Point2D farB = pr || qr ? t : r;
                d2 = std::min(PointSegment2(farA, r, t), PointSegment2(farB, p, q));
            } else {
                d2 = SegmentSegment2(p, q, r, t);
            }
            if (d2 <= m2)
                return false;
        }
    }
    // The middles of edges between shared vertices that are not shared edges: the topology
    // labels such an edge by its middle.
    auto middlesClear =
        [&](const std::vector<Point2D>& pts, const std::array<int, kMostRingVertices>& other,
            size_t n, const std::vector<Point2D>& opts, size_t on,
            const std::array<std::uint16_t, kMostRingVertices>& onear, size_t ocount) {
            for (size_t i = 0; i < n; ++i) {
                const int u = other[i], w = other[Next(i, n)];
                if (u < 0 || w < 0 || static_cast<size_t>(u) == Next(static_cast<size_t>(w), on))
                    continue;
                const Point2D p = pts[i], q = pts[Next(i, n)];
                const Point2D mid{(p.X + q.X) / 2, (p.Y + q.Y) / 2};
                for (size_t y = 0; y < ocount; ++y) {
                    const size_t j = onear[y];
                    if (PointSegment2(mid, opts[j], opts[Next(j, on)]) <= m2)
                        return false;
                }
            }
            return true;
        };
    if (!middlesClear(pa, inB, na, pb, nb, nearB, countB) ||
        !middlesClear(pb, inA, nb, pa, na, nearA, countA))
        return false;
    // Each interior is, near a vertex of its ring, the sector from the edge arriving there
    // turned counter-clockwise to the edge leaving (clockwise rings). From A's leaving edge
    // counter-clockwise, B's sector must begin and end before A's arriving edge comes.
    for (size_t i = 0; i < na; ++i) {
        if (inB[i] < 0)
            continue;
        const size_t j = static_cast<size_t>(inB[i]);
        const Point2D v = pa[i];
        const Point2D uA = pa[Prev(i, na)], wA = pa[Next(i, na)];
        const Point2D uB = pb[Prev(j, nb)], wB = pb[Next(j, nb)];
        const Point2D aOut = Direction(v, wA);
        if (!NotAfter(aOut, Direction(v, uB), Direction(v, wB)) ||
            !NotAfter(aOut, Direction(v, wB), Direction(v, uA)))
            return false;
    }
    return true;
}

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
    const gis::ShapeType kind = other.GetShapeType();
    if (points_.empty() || (kind != gis::ShapeType::Polygon && kind != gis::ShapeType::Arc))
        return false;
    // The area or length is measured only for a shape with a common vertex.
    for (int p = 0; p < other.GetNumParts(); ++p) {
        for (int i = 0; i < other.GetPartSize(p); ++i) {
            const Point2D q = other.GetPoint(p, i);
            if (Contains(q.X, q.Y))
                return Measurable(other);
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
