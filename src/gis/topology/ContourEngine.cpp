#include "gis/topology/ContourEngine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>

#include "gis/vector/GisShape.h"

namespace gis {

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865475;

ExtentRect Grow(const ExtentRect& e, double by) {
    if (!IsValidExtent(e))
        return e;
    return {e.XMin - by, e.YMin - by, e.XMax + by, e.YMax + by};
}

ExtentRect Meet(const ExtentRect& a, const ExtentRect& b) {
    return {std::max(a.XMin, b.XMin), std::max(a.YMin, b.YMin), std::min(a.XMax, b.XMax),
            std::min(a.YMax, b.YMax)};
}

// Closed boxes share a point (both assumed valid: the engine's boxes always are).
bool BoxesMeet(const ExtentRect& a, const ExtentRect& b) {
    return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

bool InBox(const ExtentRect& e, double x, double y) {
    return x >= e.XMin && x <= e.XMax && y >= e.YMin && y <= e.YMax;
}

double Dist2(double ax, double ay, double bx, double by) {
    const double dx = ax - bx;
    const double dy = ay - by;
    return dx * dx + dy * dy;
}

double Dist2(const T_Vertex& a, const T_Vertex& b) {
    return Dist2(a.x, a.y, b.x, b.y);
}

double Dist2(const Point3D& a, const Point3D& b) {
    return Dist2(a.X, a.Y, b.X, b.Y);
}

// The shoelace sum (twice the signed area), taken relative to the first point: the same value
// as over absolute coordinates, without losing the area of a small ring far from the origin
// to rounding.
double AreaSum(const std::vector<Point3D>& ring) {
    if (ring.empty())
        return 0;
    const double ox = ring[0].X, oy = ring[0].Y;
    double sum = 0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Point3D& a = ring[i];
        const Point3D& c = ring[(i + 1) % n];
        sum += (a.X - ox) * (c.Y - oy) - (c.X - ox) * (a.Y - oy);
    }
    return sum;
}

ExtentRect BoxOf(const std::vector<Point3D>& points) {
    ExtentRect box = EmptyExtent;
    for (const Point3D& p : points)
        box = ExtendExtent(box, p.X, p.Y);
    return box;
}

bool IsFinite(const Point3D& p) {
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

// Exact position key of a vertex (-0 and +0 are one position).
struct PositionKey {
    double x, y;
    bool operator==(const PositionKey&) const = default;
};

struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        const auto a = std::bit_cast<std::uint64_t>(k.x + 0.0);
        const auto b = std::bit_cast<std::uint64_t>(k.y + 0.0);
        return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ULL ^ b);
    }
};

PositionKey KeyOf(double x, double y) {
    return {x + 0.0, y + 0.0};
}

double Angle(double dx, double dy) {
    double a = std::atan2(dy, dx);
    if (a < 0)
        a += 2 * std::numbers::pi;
    return a;
}

Point3D PointOf(const T_Vertex& v) {
    return {v.x, v.y, v.z, v.m};
}

// Partial: the rings overlap partly or share a stretch of outline.
enum class RingRelation { Inside, Outside, Partial };

bool SamePosition(const T_Vertex& p, const T_Vertex& q) {
    return p.x == q.x && p.y == q.y;
}

// The segments (f, g) and (m, o) have an end position in common.
bool SharesEnd(const T_Vertex& f, const T_Vertex& g, const T_Vertex& m, const T_Vertex& o) {
    return SamePosition(f, m) || SamePosition(f, o) || SamePosition(g, m) || SamePosition(g, o);
}

// A contour of open parts (an arc's), as opposed to one of rings.
bool IsOpen(const T_Contour& c) {
    return !c.parts.empty() && !c.parts.front().closed;
}

// Some position occurs twice in the ring. An open-addressing table of ring indexes, twice the
// ring's size at least, keyed by the bits of the position (-0 taken as +0): one pass, with no
// sort, for the usual ring that has no repeated point.
bool HasRepeatedPoint(const std::vector<Point3D>& ring) {
    size_t capacity = 16;
    while (capacity < 2 * ring.size())
        capacity *= 2;
    std::vector<std::uint32_t> slots(capacity, 0);  // ring index + 1; 0 is empty
    const size_t mask = capacity - 1;
    for (size_t i = 0; i < ring.size(); ++i) {
        const double x = ring[i].X + 0.0, y = ring[i].Y + 0.0;
        const std::uint64_t bx = std::bit_cast<std::uint64_t>(x);
        const std::uint64_t by = std::bit_cast<std::uint64_t>(y);
        std::uint64_t h = (bx * 0x9E3779B97F4A7C15ull) ^ (by * 0xC2B2AE3D27D4EB4Full);
        h ^= h >> 29;
        for (size_t at = h & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = slots[at];
            if (slot == 0) {
                slots[at] = static_cast<std::uint32_t>(i + 1);
                break;
            }
            const Point3D& other = ring[slot - 1];
            if (other.X == x && other.Y == y)
                return true;
        }
    }
    return false;
}

}  // namespace

ContourEngine::ContourEngine(double tolerance)
    : t_(tolerance > 0 ? tolerance : 0), d_(t_ / 2 * kHalfSqrt2), s_(0.9 * d_), b_(0.05 * d_) {}

// ------------------------------------------------------------------------------------------
// Contours from shapes

T_Contour ContourEngine::FromPolygon(const GisShape& shape) const {
    const double s2 = s_ * s_;
    const double d2 = d_ * d_;
    std::vector<std::vector<Point3D>> rings;
    std::vector<int> sources;
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        const int n = shape.GetPartSize(part);
        if (n <= 3)
            continue;
        std::vector<Point3D> ring;
        ring.reserve(static_cast<size_t>(n - 1));
        // The last point closes the ring and is not a vertex of its own. Points without a
        // finite position are no part of the geometry.
        for (int i = 0; i < n - 1; ++i) {
            const Point3D p = shape.GetPoint3D(part, i);
            if (!IsFinite(p))
                continue;
            // The first point is always kept; each further one when it moves by s at least.
            if (ring.empty()) {
                ring.push_back(p);
                continue;
            }
            const double dd = Dist2(p, ring.back());
            if (dd >= s2 && dd > 0)
                ring.push_back(p);
        }
        while (ring.size() >= 3 && Dist2(ring.back(), ring.front()) < d2)
            ring.pop_back();
        if (ring.size() >= 3) {
            rings.push_back(std::move(ring));
            sources.push_back(part);
        }
    }
    if (!shape.IsClean())
        return FromRings(std::move(rings));
    T_Contour c;
    c.d = d_;
    c.b = b_;
    for (size_t i = 0; i < rings.size(); ++i)
        c.AddPart(rings[i], true, sources[i]);
    return c;
}

T_Contour ContourEngine::FromArc(const GisShape& shape) const {
    const double s2 = s_ * s_;
    T_Contour c;
    c.d = d_;
    c.b = b_;
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        const int n = shape.GetPartSize(part);
        if (n < 2)
            continue;
        std::vector<Point3D> line;
        for (int i = 0; i < n; ++i) {
            const Point3D p = shape.GetPoint3D(part, i);
            if (!IsFinite(p))
                continue;
            if (line.empty()) {
                line.push_back(p);
                continue;
            }
            // Only a repeated point goes: dropping any other (one stepping back onto the vertex
            // before the last, say) would join its neighbours by an edge the line never had.
            const double dd = Dist2(p, line.back());
            if (dd < s2 || dd == 0)
                continue;
            line.push_back(p);
        }
        if (line.size() >= 2)
            c.AddPart(line, false, part);
    }
    return c;
}

namespace {

// How ring `inner` lies relative to ring `outer`, found by noding the two rings against each
// other with the engine's tolerance.
RingRelation RelateRings(double tolerance, const std::vector<Point3D>& inner,
                         const std::vector<Point3D>& outer) {
    ContourEngine engine(tolerance);
    T_Contour a, b;
    a.d = b.d = engine.d();
    a.b = b.b = engine.b();
    a.AddPart(inner, true, 0);
    b.AddPart(outer, true, 0);
    engine.Node(a, b);
    engine.Label(a, 0, b, true);
    // Rings sharing a stretch of outline (neighbouring parts, a hole along its shell) are
    // resolved like partly overlapping ones: under the even-odd rule their symmetric
    // difference is the same area, without the stretch both run along.
    if ((a.HasInside && a.HasOutside) || a.HasShared)
        return RingRelation::Partial;
    if (a.HasOutside)
        return RingRelation::Outside;
    return RingRelation::Inside;
}

// The rings of the symmetric difference of two rings (each taken as clockwise).
std::vector<std::vector<Point3D>> RingXor(double tolerance, std::vector<Point3D> r1,
                                          std::vector<Point3D> r2) {
    if (AreaSum(r1) > 0)
        std::reverse(r1.begin(), r1.end());
    if (AreaSum(r2) > 0)
        std::reverse(r2.begin(), r2.end());
    ContourEngine engine(tolerance);
    T_Contour a, b;
    a.d = b.d = engine.d();
    a.b = b.b = engine.b();
    a.AddPart(r1, true, 0);
    b.AddPart(r2, true, 0);
    std::vector<std::vector<Point3D>> out;
    if (auto result = engine.PolygonOverlay(a, b, OverlayOperation::SymmetricDifference)) {
        for (int p = 0; p < result->PartCount(); ++p)
            out.push_back(result->PartPoints(p));
    }
    return out;
}

}  // namespace

T_Contour ContourEngine::FromRings(std::vector<std::vector<Point3D>> rings) const {
    struct Ring {
        std::vector<Point3D> points;
        double area = 0;
        ExtentRect box = EmptyExtent;
        int source = 0;
        int depth = 0;
    };
    std::vector<Ring> list;
    for (size_t i = 0; i < rings.size(); ++i) {
        Ring r;
        r.area = AreaSum(rings[i]);
        r.box = BoxOf(rings[i]);
        r.points = std::move(rings[i]);
        r.source = static_cast<int>(i);
        list.push_back(std::move(r));
    }
    // Each pass finds how deep every ring lies among the larger ones; a pair of partly
    // overlapping rings is replaced by the rings of their symmetric difference (the same area
    // under the even-odd rule) and the pass starts again.
    const int maxPasses = 2 * static_cast<int>(list.size()) + 8;
    for (int pass = 0; pass < maxPasses; ++pass) {
        std::stable_sort(list.begin(), list.end(), [](const Ring& x, const Ring& y) {
            return std::fabs(x.area) > std::fabs(y.area);
        });
        int partialI = -1, partialJ = -1;
        for (size_t i = 0; i < list.size() && partialI < 0; ++i) {
            list[i].depth = 0;
            for (size_t j = 0; j < i; ++j) {
                if (!ExtentsMeet(Grow(list[j].box, d_), list[i].box))
                    continue;
                const RingRelation rel = RelateRings(t_, list[i].points, list[j].points);
                if (rel == RingRelation::Inside) {
                    ++list[i].depth;
                } else if (rel == RingRelation::Partial) {
                    partialI = static_cast<int>(i);
                    partialJ = static_cast<int>(j);
                    break;
                }
            }
        }
        if (partialI < 0)
            break;
        Ring& ri = list[static_cast<size_t>(partialI)];
        Ring& rj = list[static_cast<size_t>(partialJ)];
        const int source = std::min(ri.source, rj.source);
        auto pieces = RingXor(t_, ri.points, rj.points);
        list.erase(list.begin() + partialI);
        list.erase(list.begin() + partialJ);
        for (auto& piece : pieces) {
            Ring r;
            r.area = AreaSum(piece);
            r.box = BoxOf(piece);
            r.points = std::move(piece);
            r.source = source;
            list.push_back(std::move(r));
        }
    }
    for (Ring& r : list) {
        const bool hole = r.depth % 2 == 1;
        // Outer rings clockwise (negative area sum), holes counter-clockwise.
        if ((hole && r.area < 0) || (!hole && r.area > 0)) {
            std::reverse(r.points.begin(), r.points.end());
            r.area = -r.area;
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Ring& x, const Ring& y) { return x.source < y.source; });
    T_Contour c;
    c.d = d_;
    c.b = b_;
    for (const Ring& r : list)
        c.AddPart(r.points, true, r.source);
    return c;
}

// ------------------------------------------------------------------------------------------
// Noding

void ContourEngine::Node(T_Contour& a, T_Contour& b) {
    NodeContours(a, b, false);
}

void ContourEngine::NodeContours(T_Contour& a, T_Contour& b, bool dropSpikes) {
    NodeCount = 0;
    MultipleNodes = false;
    nodes_.clear();
    nodeMembers_.clear();
    for (T_Vertex& v : a.vertices)
        v.node = -1;
    for (T_Vertex& v : b.vertices)
        v.node = -1;
    const ExtentRect aBox = Grow(a.box, d_);
    const ExtentRect bBox = Grow(b.box, d_);
    // A line is noded against itself everywhere, since a stretch it runs twice counts once in
    // every overlay; rings only where the other contour can be, with the edges met below.
    if (IsOpen(a))
        NodeSelf(a, aBox);
    if (IsOpen(b))
        NodeSelf(b, bBox);
    if (!ExtentsMeet(aBox, bBox))
        return;
    const ExtentRect zone = Meet(aBox, bBox);
    // Rings of one polygon closer than s to each other are brought together; a ring is not
    // looked at for vertices of its own that close (the thinning keeps its consecutive
    // vertices s apart at least).
    if (!IsOpen(a) && a.PartCount() > 1)
        SnapOwnVertices(a, zone);
    if (!IsOpen(b) && b.PartCount() > 1)
        SnapOwnVertices(b, zone);

    SnapVertices(a, b, zone);

    std::vector<EdgeBox> edgesA = CandidateEdges(a, bBox);
    std::vector<EdgeBox> edgesB = CandidateEdges(b, aBox);
    std::vector<Cut> cutsA, cutsB;
    if (!IsOpen(a))
        ExamineOwnEdges(a, edgesA, cutsA);
    if (!IsOpen(b))
        ExamineOwnEdges(b, edgesB, cutsB);
    // Sweep over boxes sorted by XMin: every pair whose x ranges overlap is met once.
    size_t i = 0, j = 0;
    while (i < edgesA.size() && j < edgesB.size()) {
        if (edgesA[i].box.XMin <= edgesB[j].box.XMin) {
            const ExtentRect& ea = edgesA[i].box;
            for (size_t k = j; k < edgesB.size() && edgesB[k].box.XMin <= ea.XMax; ++k) {
                if (BoxesMeet(ea, edgesB[k].box))
                    ExamineEdges(a, edgesA[i].from, b, edgesB[k].from, cutsA, cutsB);
            }
            ++i;
        } else {
            const ExtentRect& eb = edgesB[j].box;
            for (size_t k = i; k < edgesA.size() && edgesA[k].box.XMin <= eb.XMax; ++k) {
                if (BoxesMeet(eb, edgesA[k].box))
                    ExamineEdges(a, edgesA[k].from, b, edgesB[j].from, cutsA, cutsB);
            }
            ++j;
        }
    }
    InsertCuts(a, cutsA);
    InsertCuts(b, cutsB);
    if (dropSpikes) {
        for (T_Contour* c : {&a, &b}) {
            if (!IsOpen(*c) && c->selfTouching)
                DropSpikes(*c);
        }
    }
    BuildNodes(a, b, zone);
}

void ContourEngine::DropSpikes(T_Contour& c) const {
    std::vector<char> changed(c.parts.size(), 0);
    std::vector<int> work;
    for (int k = static_cast<int>(c.vertices.size()); k-- > 0;) {
        if (c.vertices[static_cast<size_t>(k)].part >= 0)
            work.push_back(k);
    }
    while (!work.empty()) {
        const int v = work.back();
        work.pop_back();
        const T_Vertex& vv = c.vertices[static_cast<size_t>(v)];
        if (vv.part < 0)
            continue;
        const int pr = vv.prev, nx = vv.next;
        if (!SamePosition(c.vertices[static_cast<size_t>(pr)], c.vertices[static_cast<size_t>(nx)]))
            continue;
        // The ring goes out to v and straight back: both edges go, the tip v and the vertex
        // that repeats pr, and pr's new neighbours are looked at again.
        changed[static_cast<size_t>(vv.part)] = 1;
        c.Unlink(v);
        if (nx != v && nx != pr)
            c.Unlink(nx);
        else if (nx == pr && pr != v)
            c.Unlink(pr);
        if (c.vertices[static_cast<size_t>(pr)].part >= 0) {
            work.push_back(c.vertices[static_cast<size_t>(pr)].next);
            work.push_back(pr);
        }
    }
    bool any = false;
    for (size_t p = 0; p < c.parts.size(); ++p) {
        if (!changed[p])
            continue;
        any = true;
        T_ContourPart& part = c.parts[p];
        // What is left of a ring with fewer than three vertices has no area.
        while (part.count > 0 && part.count < 3)
            c.Unlink(part.first);
        c.RecomputePart(static_cast<int>(p));
    }
    if (any) {
        c.RecomputeBox();
        c.InvalidateIndex();
    }
}

void ContourEngine::NodeSelf(T_Contour& c, const ExtentRect& zone) const {
    SnapOwnVertices(c, zone);
    std::vector<Cut> cuts;
    ExamineOwnEdges(c, CandidateEdges(c, zone), cuts);
    InsertCuts(c, cuts);
}

void ContourEngine::ExamineOwnEdges(T_Contour& c, const std::vector<EdgeBox>& edges,
                                    std::vector<Cut>& cuts) const {
    const size_t before = cuts.size();
    for (size_t i = 0; i < edges.size(); ++i) {
        const ExtentRect& e = edges[i].box;
        for (size_t k = i + 1; k < edges.size() && edges[k].box.XMin <= e.XMax; ++k) {
            if (!BoxesMeet(e, edges[k].box))
                continue;
            ExamineEdges(c, edges[i].from, c, edges[k].from, cuts, cuts);
            c.selfTouching |= MeetAtEnds(c, edges[i].from, edges[k].from);
        }
    }
    c.selfTouching |= cuts.size() > before;
}

void ContourEngine::SnapOwnVertices(T_Contour& c, const ExtentRect& zone) const {
    if (!(s_ > 0))
        return;
    const double s2 = s_ * s_;
    std::vector<std::pair<double, int>> byX;
    for (int k = 0; k < static_cast<int>(c.vertices.size()); ++k) {
        const T_Vertex& v = c.vertices[static_cast<size_t>(k)];
        if (v.part >= 0 && InBox(zone, v.x, v.y))
            byX.emplace_back(v.x, k);
    }
    std::sort(byX.begin(), byX.end());
    bool moved = false;
    for (size_t k = 1; k < byX.size(); ++k) {
        T_Vertex& v = c.vertices[static_cast<size_t>(byX[k].second)];
        // The earliest vertex (by x) closer than s, other than the chain neighbours, gives its
        // position; it has taken its own from none later, so a cluster gets one position.
        for (size_t j = k; j-- > 0 && byX[j].first >= v.x - s_;) {
            const int u = byX[j].second;
            const T_Vertex& uv = c.vertices[static_cast<size_t>(u)];
            if (u == v.prev || u == v.next || (uv.x == v.x && uv.y == v.y))
                continue;
            if (Dist2(v, uv) < s2) {
                v.x = uv.x;
                v.y = uv.y;
                moved = true;
            }
        }
    }
    if (!moved)
        return;
    for (int p = 0; p < c.PartCount(); ++p)
        c.RecomputePart(p);
    c.RecomputeBox();
    c.InvalidateIndex();
}

bool ContourEngine::MeetAtEnds(const T_Contour& c, int e1, int e2) {
    const int ends1[2] = {e1, c.vertices[static_cast<size_t>(e1)].next};
    const int ends2[2] = {e2, c.vertices[static_cast<size_t>(e2)].next};
    for (int p : ends1) {
        for (int q : ends2) {
            const T_Vertex& vp = c.vertices[static_cast<size_t>(p)];
            const T_Vertex& vq = c.vertices[static_cast<size_t>(q)];
            if (p != q && vp.x == vq.x && vp.y == vq.y)
                return true;
        }
    }
    return false;
}

void ContourEngine::SnapVertices(T_Contour& a, const T_Contour& b, const ExtentRect& zone) const {
    if (!(s_ > 0))
        return;
    const double s2 = s_ * s_;
    std::vector<std::pair<double, int>> byX;
    for (int k = 0; k < static_cast<int>(b.vertices.size()); ++k) {
        const T_Vertex& v = b.vertices[static_cast<size_t>(k)];
        if (v.part >= 0 && InBox(zone, v.x, v.y))
            byX.emplace_back(v.x, k);
    }
    if (byX.empty())
        return;
    std::sort(byX.begin(), byX.end());
    bool moved = false;
    // Vertices of A standing on a vertex of B: merging keeps them rather than a neighbour.
    std::vector<char> pinned(a.vertices.size(), 0);
    for (size_t k = 0; k < a.vertices.size(); ++k) {
        T_Vertex& v = a.vertices[k];
        if (v.part < 0 || !InBox(zone, v.x, v.y))
            continue;
        auto it = std::lower_bound(byX.begin(), byX.end(), std::make_pair(v.x - s_, -1));
        int best = -1;
        double bestD2 = s2;
        for (; it != byX.end() && it->first <= v.x + s_; ++it) {
            const double dd = Dist2(v, b.vertices[static_cast<size_t>(it->second)]);
            if (dd < bestD2) {
                bestD2 = dd;
                best = it->second;
            }
        }
        if (best < 0)
            continue;
        pinned[k] = 1;
        if (bestD2 > 0) {
            const T_Vertex& target = b.vertices[static_cast<size_t>(best)];
            v.x = target.x;
            v.y = target.y;
            moved = true;
        }
    }
    if (moved) {
        MergeCloseVertices(a, pinned);
        for (int p = 0; p < a.PartCount(); ++p)
            a.RecomputePart(p);
        a.RecomputeBox();
        a.InvalidateIndex();
    }
}

void ContourEngine::MergeCloseVertices(T_Contour& c, const std::vector<char>& pinned) const {
    const double s2 = s_ * s_;
    for (T_ContourPart& part : c.parts) {
        const int minimum = part.closed ? 3 : 2;
        if (part.count <= minimum)
            continue;
        std::vector<int> chain;
        int v = part.first;
        for (int i = 0; i < part.count; ++i) {
            chain.push_back(v);
            v = c.vertices[static_cast<size_t>(v)].next;
        }
        std::vector<int> drop;
        int kept = chain[0];
        int firstKept = chain[0];
        int keptCount = 1;
        for (size_t i = 1; i < chain.size(); ++i) {
            const int w = chain[i];
            const bool lastOfOpen = !part.closed && i + 1 == chain.size();
            const bool tooClose = Dist2(c.vertices[static_cast<size_t>(w)],
                                        c.vertices[static_cast<size_t>(kept)]) < s2;
            if (tooClose && part.count - static_cast<int>(drop.size()) > minimum) {
                // An open part keeps its end vertices; otherwise a pinned vertex is kept
                // rather than the one before it.
                const bool keptIsEnd = !part.closed && keptCount == 1;
                const bool preferW = lastOfOpen || (pinned[static_cast<size_t>(w)] &&
                                                    !pinned[static_cast<size_t>(kept)]);
                if (preferW && !keptIsEnd) {
                    drop.push_back(kept);
                    if (kept == firstKept)
                        firstKept = w;
                    kept = w;
                } else if (!lastOfOpen) {
                    drop.push_back(w);
                }
                continue;
            }
            kept = w;
            ++keptCount;
        }
        if (part.closed && part.count - static_cast<int>(drop.size()) > minimum &&
            kept != firstKept &&
            Dist2(c.vertices[static_cast<size_t>(kept)],
                  c.vertices[static_cast<size_t>(firstKept)]) < s2) {
            const bool keepLast =
                pinned[static_cast<size_t>(kept)] && !pinned[static_cast<size_t>(firstKept)];
            drop.push_back(keepLast ? firstKept : kept);
        }
        for (int w : drop)
            c.Unlink(w);
    }
}

std::vector<ContourEngine::EdgeBox> ContourEngine::CandidateEdges(
    const T_Contour& c, const ExtentRect& otherBox) const {
    std::vector<EdgeBox> out;
    for (const T_ContourPart& part : c.parts) {
        if (part.count < 2 || !ExtentsMeet(Grow(part.box, d_), otherBox))
            continue;
        const int edges = part.closed ? part.count : part.count - 1;
        int v = part.first;
        for (int i = 0; i < edges; ++i) {
            const T_Vertex& p = c.vertices[static_cast<size_t>(v)];
            const T_Vertex& q = c.vertices[static_cast<size_t>(p.next)];
            const ExtentRect box = Grow(
                {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)},
                d_);
            if (BoxesMeet(box, otherBox))
                out.push_back({v, box});
            v = p.next;
        }
    }
    std::sort(out.begin(), out.end(),
              [](const EdgeBox& x, const EdgeBox& y) { return x.box.XMin < y.box.XMin; });
    return out;
}

void ContourEngine::ExamineEdges(const T_Contour& a, int fi, const T_Contour& b, int mi,
                                 std::vector<Cut>& cutsA, std::vector<Cut>& cutsB) const {
    const T_Vertex& f = a.vertices[static_cast<size_t>(fi)];
    const T_Vertex& g = a.vertices[static_cast<size_t>(f.next)];
    const T_Vertex& m = b.vertices[static_cast<size_t>(mi)];
    const T_Vertex& o = b.vertices[static_cast<size_t>(m.next)];
    const double s2 = s_ * s_;
    bool found = false;
    // A vertex of one edge on the inside of the other edge cuts that edge at the vertex.
    auto onEdge = [&](const T_Vertex& p, const T_Vertex& e0, const T_Vertex& e1, int from,
                      std::vector<Cut>& cuts) {
        if ((p.x == e0.x && p.y == e0.y) || (p.x == e1.x && p.y == e1.y))
            return;
        double t;
        const double dd = SegmentDistance2(p.x, p.y, e0, e1, t);
        if (t <= 0 || t >= 1 || dd >= s2 || (s2 == 0 && dd > 0))
            return;
        found = true;
        if (Dist2(p, e0) < s2 || Dist2(p, e1) < s2)
            return;
        cuts.push_back({from, t, p.x, p.y});
    };
    onEdge(m, f, g, fi, cutsA);
    onEdge(o, f, g, fi, cutsA);
    onEdge(f, m, o, mi, cutsB);
    onEdge(g, m, o, mi, cutsB);
    // Edges with an end in common meet there and, unless one runs along the other (which the
    // vertex tests above find), nowhere else. Their crossing is not computed: for nearly
    // parallel edges rounding would put it off that end, by more than s far from the origin,
    // and cut both edges there.
    if (found || SharesEnd(f, g, m, o))
        return;
    // Proper crossing: both parameters strictly inside (0, 1); parallel edges have none. It
    // is computed on both segments taken from their lower end, so that an edge and one
    // running back over it (a spike) are cut at the identical point.
    auto lower = [](const T_Vertex& p, const T_Vertex& q) {
        return p.x < q.x || (p.x == q.x && p.y < q.y);
    };
    const bool flipA = lower(g, f);
    const bool flipB = lower(o, m);
    const T_Vertex& f0 = flipA ? g : f;
    const T_Vertex& g0 = flipA ? f : g;
    const T_Vertex& m0 = flipB ? o : m;
    const T_Vertex& o0 = flipB ? m : o;
    const double rx = g0.x - f0.x, ry = g0.y - f0.y;
    const double sx = o0.x - m0.x, sy = o0.y - m0.y;
    const double den = rx * sy - ry * sx;
    if (den == 0)
        return;
    const double qx = m0.x - f0.x, qy = m0.y - f0.y;
    const double ta = (qx * sy - qy * sx) / den;
    const double tb = (qx * ry - qy * rx) / den;
    if (!(ta > 0 && ta < 1 && tb > 0 && tb < 1))
        return;
    const double x = f0.x + ta * rx;
    const double y = f0.y + ta * ry;
    cutsA.push_back({fi, flipA ? 1 - ta : ta, x, y});
    cutsB.push_back({mi, flipB ? 1 - tb : tb, x, y});
}

void ContourEngine::InsertCuts(T_Contour& c, std::vector<Cut>& cuts) const {
    if (cuts.empty())
        return;
    std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) {
        return x.from != y.from ? x.from < y.from : x.t < y.t;
    });
    const double s2 = s_ * s_;
    size_t i = 0;
    while (i < cuts.size()) {
        const int from = cuts[i].from;
        const T_Vertex f = c.vertices[static_cast<size_t>(from)];
        const T_Vertex g = c.vertices[static_cast<size_t>(f.next)];
        int after = from;
        double lastX = f.x, lastY = f.y;
        for (; i < cuts.size() && cuts[i].from == from; ++i) {
            const Cut& cut = cuts[i];
            const double toLast = Dist2(cut.x, cut.y, lastX, lastY);
            const double toEnd = Dist2(cut.x, cut.y, g.x, g.y);
            if (toLast == 0 || toEnd == 0 || (s2 > 0 && (toLast < s2 || toEnd < s2)))
                continue;
            after = c.InsertAfter(after, cut.x, cut.y, f.z + cut.t * (g.z - f.z),
                                  f.m + cut.t * (g.m - f.m));
            lastX = cut.x;
            lastY = cut.y;
        }
    }
}

void ContourEngine::BuildNodes(T_Contour& a, T_Contour& b, const ExtentRect& zone) {
    // Flat: B's vertices in the zone sorted by position (then index), A's looked up by binary
    // search; a node is made for a position at the first vertex of A found there, in A's
    // vertex order. Members are laid out per node in one array, B's then A's, each run in
    // vertex order.
    struct Keyed {
        double x, y;
        int vertex;
        int node;  // at the first entry of a position's run; -1 until made
        bool operator<(const Keyed& o) const {
            if (x != o.x)
                return x < o.x;
            if (y != o.y)
                return y < o.y;
            return vertex < o.vertex;
        }
    };
    std::vector<Keyed> inB;
    for (int k = 0; k < static_cast<int>(b.vertices.size()); ++k) {
        const T_Vertex& v = b.vertices[static_cast<size_t>(k)];
        if (v.part >= 0 && InBox(zone, v.x, v.y)) {
            const PositionKey key = KeyOf(v.x, v.y);
            inB.push_back({key.x, key.y, k, -1});
        }
    }
    if (inB.empty())
        return;
    std::sort(inB.begin(), inB.end());
    const size_t base = nodes_.size();
    // Until laid out, a new node's B range holds its run's indexes in `inB`.
    std::vector<std::pair<int, int>> inA;  // (node from base, vertex of A)
    for (int k = 0; k < static_cast<int>(a.vertices.size()); ++k) {
        T_Vertex& v = a.vertices[static_cast<size_t>(k)];
        if (v.part < 0 || !InBox(zone, v.x, v.y))
            continue;
        const PositionKey key = KeyOf(v.x, v.y);
        const auto it = std::lower_bound(inB.begin(), inB.end(), Keyed{key.x, key.y, -1, -1});
        if (it == inB.end() || it->x != key.x || it->y != key.y)
            continue;
        if (it->node < 0) {
            it->node = static_cast<int>(nodes_.size() - base);
            auto last = it + 1;
            while (last != inB.end() && last->x == key.x && last->y == key.y)
                ++last;
            NodeSet& set = nodes_.emplace_back();
            set.begin[1] = static_cast<int>(it - inB.begin());
            set.end[1] = static_cast<int>(last - inB.begin());
        }
        inA.emplace_back(it->node, k);
        v.node = static_cast<int>(base) + it->node;
    }
    const size_t made = nodes_.size() - base;
    if (made == 0)
        return;
    // Each new node's A members counted, then the ranges laid out and filled.
    std::vector<int> fill(made, 0);
    for (const auto& [node, k] : inA)
        ++fill[static_cast<size_t>(node)];
    nodeMembers_.reserve(nodeMembers_.size() + inA.size() + made);
    for (size_t n = 0; n < made; ++n) {
        NodeSet& set = nodes_[base + n];
        const int first = set.begin[1], last = set.end[1];
        const int countA = fill[n];
        set.begin[1] = static_cast<int>(nodeMembers_.size());
        for (int i = first; i < last; ++i) {
            const int u = inB[static_cast<size_t>(i)].vertex;
            nodeMembers_.push_back(u);
            b.vertices[static_cast<size_t>(u)].node = static_cast<int>(base + n);
        }
        set.end[1] = static_cast<int>(nodeMembers_.size());
        set.begin[0] = set.end[1];
        set.end[0] = set.begin[0] + countA;
        fill[n] = set.begin[0];
        nodeMembers_.resize(static_cast<size_t>(set.end[0]));
        if (countA + (last - first) > 2)
            MultipleNodes = true;
    }
    for (const auto& [node, k] : inA)
        nodeMembers_[static_cast<size_t>(fill[static_cast<size_t>(node)]++)] = k;
    NodeCount += static_cast<int>(made);
}

// ------------------------------------------------------------------------------------------
// Labeling

int ContourEngine::SharedLabel(const T_Contour& c, int self, int p, const T_Contour& other,
                               int& twinFrom) const {
    const T_Vertex& pv = c.vertices[static_cast<size_t>(p)];
    const T_Vertex& qv = c.vertices[static_cast<size_t>(pv.next)];
    if (!pv.AtNode() || !qv.AtNode())
        return LabelNone;
    for (int u : NodeMembers(pv.node, 1 - self)) {
        const T_Vertex& uv = other.vertices[static_cast<size_t>(u)];
        if (uv.next != u && other.vertices[static_cast<size_t>(uv.next)].node == qv.node) {
            twinFrom = u;
            return LabelSameWay;
        }
        if (uv.prev != u && other.vertices[static_cast<size_t>(uv.prev)].node == qv.node) {
            twinFrom = uv.prev;
            return LabelOppositeWay;
        }
    }
    return LabelNone;
}

void ContourEngine::Label(T_Contour& c, int self, const T_Contour& other, bool sides) const {
    c.ClearLabels();
    for (const T_ContourPart& part : c.parts) {
        if (part.count < 2)
            continue;
        const int edges = part.closed ? part.count : part.count - 1;
        // Rings are walked from a node, so that every chain between nodes is tested once.
        int start = part.first;
        if (part.closed) {
            int v = part.first;
            for (int i = 0; i < part.count; ++i) {
                if (c.vertices[static_cast<size_t>(v)].AtNode()) {
                    start = v;
                    break;
                }
                v = c.vertices[static_cast<size_t>(v)].next;
            }
        }
        int chainLabel = LabelNone;
        bool haveChainLabel = false;
        int v = start;
        for (int i = 0; i < edges; ++i) {
            T_Vertex& pv = c.vertices[static_cast<size_t>(v)];
            const int q = pv.next;
            int twin = -1;
            int label = SharedLabel(c, self, v, other, twin);
            if (label == LabelNone && sides) {
                if (pv.AtNode() || !haveChainLabel) {
                    // A vertex at no node is farther than s from the other contour, so the
                    // even-odd test on it cannot be swayed by rounding; between two nodes the
                    // edge's midpoint stands in.
                    const T_Vertex& qv = c.vertices[static_cast<size_t>(q)];
                    double x = qv.x, y = qv.y;
                    if (qv.AtNode()) {
                        if (!pv.AtNode()) {
                            x = pv.x;
                            y = pv.y;
                        } else {
                            x = (pv.x + qv.x) / 2;
                            y = (pv.y + qv.y) / 2;
                        }
                    }
                    chainLabel = other.PointInside(x, y) ? LabelInside : LabelOutside;
                    haveChainLabel = true;
                }
                label = chainLabel;
            }
            pv.outLabel = label;
            c.vertices[static_cast<size_t>(q)].inLabel = label;
            ++c.edgeCount;
            if (label == LabelInside)
                ++c.insideCount;
            else if (label == LabelOutside)
                ++c.outsideCount;
            else if (label != LabelNone)
                ++c.sharedCount;
            if (label == LabelSameWay)
                ++c.sameWayCount;
            v = q;
        }
    }
    c.HasInside = c.insideCount > 0;
    c.HasOutside = c.outsideCount > 0;
    c.HasShared = c.sharedCount > 0;
}

// ------------------------------------------------------------------------------------------
// Overlay

std::vector<T_Edge> ContourEngine::BuildEdges(T_Contour& a, T_Contour& b) const {
    std::vector<T_Edge> edges;
    T_Contour* cs[2] = {&a, &b};
    for (int c = 0; c < 2; ++c) {
        T_Contour& contour = *cs[c];
        for (const T_ContourPart& part : contour.parts) {
            if (part.count < 2)
                continue;
            const int n = part.closed ? part.count : part.count - 1;
            int v = part.first;
            for (int i = 0; i < n; ++i) {
                T_Vertex& pv = contour.vertices[static_cast<size_t>(v)];
                pv.outEdge = static_cast<int>(edges.size());
                edges.push_back({c, v, pv.next, pv.outLabel, -1, false});
                v = pv.next;
            }
        }
    }
    for (T_Edge& e : edges) {
        if (e.label != LabelSameWay && e.label != LabelOppositeWay)
            continue;
        int twinFrom = -1;
        SharedLabel(*cs[e.contour], e.contour, e.from, *cs[1 - e.contour], twinFrom);
        if (twinFrom >= 0)
            e.twin = cs[1 - e.contour]->vertices[static_cast<size_t>(twinFrom)].outEdge;
    }
    return edges;
}

bool ContourEngine::Collapsed(const std::vector<Point3D>& ring) const {
    double perimeter = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Point3D& p = ring[i];
        const Point3D& q = ring[(i + 1) % ring.size()];
        perimeter += std::sqrt(Dist2(p, q));
    }
    return !(std::fabs(AreaSum(ring)) > s_ * perimeter);
}

std::vector<std::vector<Point3D>> ContourEngine::SplitAtRepeatedPoints(
    std::vector<Point3D> ring) const {
    std::vector<std::vector<Point3D>> out;
    if (!HasRepeatedPoint(ring)) {
        out.push_back(std::move(ring));
        return out;
    }
    std::vector<Point3D> stack;
    std::unordered_map<PositionKey, size_t, PositionHash> seen;
    for (const Point3D& p : ring) {
        const PositionKey key = KeyOf(p.X, p.Y);
        auto it = seen.find(key);
        if (it != seen.end()) {
            // The loop since the first visit of this point is a ring of its own.
            const size_t at = it->second;
            std::vector<Point3D> loop(stack.begin() + static_cast<std::ptrdiff_t>(at), stack.end());
            for (size_t k = at + 1; k < stack.size(); ++k)
                seen.erase(KeyOf(stack[k].X, stack[k].Y));
            stack.resize(at + 1);
            out.push_back(std::move(loop));
            continue;
        }
        seen[key] = stack.size();
        stack.push_back(p);
    }
    out.push_back(std::move(stack));
    return out;
}

void ContourEngine::NodeAndLabel(T_Contour& a, T_Contour& b, bool aSides, bool bSides) {
    Node(a, b);
    Label(a, 0, b, aSides);
    Label(b, 1, a, bSides);
}

std::optional<T_Contour> ContourEngine::PolygonOverlay(T_Contour& a, T_Contour& b,
                                                       OverlayOperation op) {
    NodeContours(a, b, true);
    Label(a, 0, b, true);
    Label(b, 1, a, true);
    std::vector<T_Edge> edges = BuildEdges(a, b);
    T_Contour* cs[2] = {&a, &b};
    // +1: taken forwards, -1: taken backwards, 0: not taken.
    auto select = [op](const T_Edge& e) {
        switch (op) {
            case OverlayOperation::Union:
                return e.label == LabelOutside || e.label == LabelSameWay ? 1 : 0;
            case OverlayOperation::Intersection:
                return e.label == LabelInside || e.label == LabelSameWay ? 1 : 0;
            case OverlayOperation::Difference:
                if (e.contour == 0)
                    return e.label == LabelOutside || e.label == LabelOppositeWay ? 1 : 0;
                return e.label == LabelInside || e.label == LabelOppositeWay ? -1 : 0;
            case OverlayOperation::SymmetricDifference:
                return e.label == LabelOutside ? 1 : e.label == LabelInside ? -1 : 0;
        }
        return 0;
    };
    auto vertex = [&](int c, int v) -> const T_Vertex& {
        return cs[c]->vertices[static_cast<size_t>(v)];
    };

    // Descriptors of every node, sorted by direction angle.
    std::vector<std::vector<T_CrossVertexDescriptor>> groups(nodes_.size());
    for (size_t n = 0; n < nodes_.size(); ++n) {
        for (int c = 0; c < 2; ++c) {
            for (int v : NodeMembers(static_cast<int>(n), c)) {
                const T_Vertex& pv = vertex(c, v);
                const T_Vertex& nx = vertex(c, pv.next);
                const T_Vertex& pr = vertex(c, pv.prev);
                groups[n].push_back({c, v, true, Angle(nx.x - pv.x, nx.y - pv.y)});
                groups[n].push_back({c, v, false, Angle(pr.x - pv.x, pr.y - pv.y)});
            }
        }
        std::sort(groups[n].begin(), groups[n].end(),
                  [](const T_CrossVertexDescriptor& x, const T_CrossVertexDescriptor& y) {
                      return x.angle < y.angle;
                  });
    }

    std::vector<std::vector<Point3D>> rings;
    // The ring that last passed each node: a second pass of one ring means it runs twice
    // through that point.
    std::vector<int> lastRingAt(nodes_.size(), -1);
    int ringNumber = 0;
    for (size_t ei = 0; ei < edges.size(); ++ei) {
        const int dir0 = select(edges[ei]);
        if (edges[ei].used || dir0 == 0)
            continue;
        ++ringNumber;
        bool nodeTwice = false;
        auto passNode = [&](int node) {
            if (node < 0)
                return;
            nodeTwice |= lastRingAt[static_cast<size_t>(node)] == ringNumber;
            lastRingAt[static_cast<size_t>(node)] = ringNumber;
        };
        // Two rings of one contour may share a position away from the other contour, where
        // noding did not look (parts of a polygon meeting at a corner): a traced ring running
        // through both can pass there twice.
        int firstPart[2] = {-1, -1};
        bool partsTwice = false;
        auto passPart = [&](int c, int part) {
            if (firstPart[c] < 0)
                firstPart[c] = part;
            partsTwice |= firstPart[c] != part;
        };
        const int startC = edges[ei].contour;
        const int startV = dir0 > 0 ? edges[ei].from : edges[ei].to;
        const int startNode = vertex(startC, startV).node;
        std::vector<Point3D> ring{PointOf(vertex(startC, startV))};
        passNode(startNode);
        passPart(startC, vertex(startC, startV).part);
        int cur = static_cast<int>(ei);
        int dir = dir0;
        for (size_t guard = 0; guard <= edges.size(); ++guard) {
            T_Edge& e = edges[static_cast<size_t>(cur)];
            e.used = true;
            if (e.twin >= 0)
                edges[static_cast<size_t>(e.twin)].used = true;
            const int c = e.contour;
            const int v = dir > 0 ? e.to : e.from;
            const T_Vertex& pv = vertex(c, v);
            if ((c == startC && v == startV) || (pv.AtNode() && pv.node == startNode))
                break;
            ring.push_back(PointOf(pv));
            passNode(pv.node);
            passPart(c, pv.part);
            int next = -1;
            int nextDir = 0;
            if (pv.AtNode()) {
                // From the arrival direction on, counter-clockwise: the first edge that may be
                // taken, which keeps the traced ring tight around its own area.
                const auto& group = groups[static_cast<size_t>(pv.node)];
                const int count = static_cast<int>(group.size());
                int arrival = 0;
                for (int k = 0; k < count; ++k) {
                    const T_CrossVertexDescriptor& dsc = group[static_cast<size_t>(k)];
                    if (dsc.contour == c && dsc.vertex == v && dsc.leaving == (dir < 0)) {
                        arrival = k;
                        break;
                    }
                }
                for (int k = 1; k < count && next < 0; ++k) {
                    const T_CrossVertexDescriptor& dsc =
                        group[static_cast<size_t>((arrival + k) % count)];
                    const T_Vertex& dv = vertex(dsc.contour, dsc.vertex);
                    const int edge =
                        dsc.leaving ? dv.outEdge : vertex(dsc.contour, dv.prev).outEdge;
                    if (edge < 0 || edges[static_cast<size_t>(edge)].used)
                        continue;
                    const int sel = select(edges[static_cast<size_t>(edge)]);
                    if ((dsc.leaving && sel > 0) || (!dsc.leaving && sel < 0)) {
                        next = edge;
                        nextDir = sel;
                    }
                }
            } else {
                const int edge = dir > 0 ? pv.outEdge : vertex(c, pv.prev).outEdge;
                if (edge >= 0 && !edges[static_cast<size_t>(edge)].used &&
                    select(edges[static_cast<size_t>(edge)]) == dir) {
                    next = edge;
                    nextDir = dir;
                }
            }
            if (next < 0)
                break;
            cur = next;
            dir = nextDir;
        }
        if (ring.size() >= 2 && Dist2(ring.back(), ring.front()) == 0)
            ring.pop_back();
        if (ring.size() < 3 || Collapsed(ring))
            continue;
        // A ring passing twice through one point is split there, also when no node holds more
        // than two vertices: a hole closed off at a single corner is traced as a loop of its
        // outer ring, and only as a ring of its own is it a hole. Where a contour touches
        // itself (a hole its shell) a ring may pass twice through a point that is no node.
        if (!MultipleNodes && !nodeTwice && !partsTwice && !a.selfTouching && !b.selfTouching) {
            rings.push_back(std::move(ring));
            continue;
        }
        for (auto& piece : SplitAtRepeatedPoints(std::move(ring))) {
            if (piece.size() >= 3 && !Collapsed(piece))
                rings.push_back(std::move(piece));
        }
    }
    if (rings.empty())
        return std::nullopt;
    std::stable_sort(rings.begin(), rings.end(), [](const auto& x, const auto& y) {
        return std::fabs(AreaSum(x)) > std::fabs(AreaSum(y));
    });
    T_Contour result;
    result.d = d_;
    result.b = b_;
    for (size_t i = 0; i < rings.size(); ++i)
        result.AddPart(rings[i], true, static_cast<int>(i));
    return result;
}

std::optional<T_Contour> ContourEngine::LineOverlay(T_Contour& a, T_Contour& b,
                                                    OverlayOperation op) {
    NodeAndLabel(a, b, false, false);
    std::vector<T_Edge> edges = BuildEdges(a, b);
    T_Contour* cs[2] = {&a, &b};
    auto vertex = [&](int c, int v) -> const T_Vertex& {
        return cs[c]->vertices[static_cast<size_t>(v)];
    };
    // Edges with the same two end positions (either way round, of either contour, also two
    // of one contour running along one stretch twice) form a group that the result holds
    // once. Noding gives coinciding edges identical end coordinates.
    struct SegmentKey {
        PositionKey p, q;
        bool operator==(const SegmentKey&) const = default;
    };
    struct SegmentHash {
        size_t operator()(const SegmentKey& k) const {
            return PositionHash()(k.p) * 31 + PositionHash()(k.q);
        }
    };
    auto before = [](const PositionKey& x, const PositionKey& y) {
        return x.x < y.x || (x.x == y.x && x.y < y.y);
    };
    std::unordered_map<SegmentKey, int, SegmentHash> groupOfSegment;
    std::vector<int> groupOf(edges.size());
    std::vector<std::vector<int>> members;
    std::vector<std::array<bool, 2>> inContour;
    for (size_t ei = 0; ei < edges.size(); ++ei) {
        const T_Edge& e = edges[ei];
        const T_Vertex& p = vertex(e.contour, e.from);
        const T_Vertex& q = vertex(e.contour, e.to);
        PositionKey kp = KeyOf(p.x, p.y), kq = KeyOf(q.x, q.y);
        if (before(kq, kp))
            std::swap(kp, kq);
        auto [it, added] = groupOfSegment.try_emplace({kp, kq}, static_cast<int>(members.size()));
        if (added) {
            members.emplace_back();
            inContour.push_back({false, false});
        }
        groupOf[ei] = it->second;
        members[static_cast<size_t>(it->second)].push_back(static_cast<int>(ei));
        inContour[static_cast<size_t>(it->second)][static_cast<size_t>(e.contour)] = true;
    }
    auto keep = [&](int edge) {
        const T_Edge& e = edges[static_cast<size_t>(edge)];
        const auto& in = inContour[static_cast<size_t>(groupOf[static_cast<size_t>(edge)])];
        const bool shared = in[0] && in[1];
        switch (op) {
            case OverlayOperation::Union:
                return true;
            case OverlayOperation::Intersection:
                return e.contour == 0 && shared;
            case OverlayOperation::Difference:
                return e.contour == 0 && !shared;
            case OverlayOperation::SymmetricDifference:
                return !shared;
        }
        return false;
    };
    auto usable = [&](int edge) {
        return edge >= 0 && !edges[static_cast<size_t>(edge)].used && keep(edge);
    };
    auto take = [&](int edge) {
        for (int k : members[static_cast<size_t>(groupOf[static_cast<size_t>(edge)])])
            edges[static_cast<size_t>(k)].used = true;
    };
    std::vector<std::vector<Point3D>> chains;
    for (size_t ei = 0; ei < edges.size(); ++ei) {
        if (!usable(static_cast<int>(ei)))
            continue;
        std::vector<Point3D> chain{PointOf(vertex(edges[ei].contour, edges[ei].from))};
        int cur = static_cast<int>(ei);
        while (cur >= 0) {
            const T_Edge& e = edges[static_cast<size_t>(cur)];
            take(cur);
            const T_Vertex& pv = vertex(e.contour, e.to);
            chain.push_back(PointOf(pv));
            int next = -1;
            if (pv.next != e.to && usable(pv.outEdge)) {
                next = pv.outEdge;
            } else if (pv.AtNode()) {
                for (int k = 0; k < 2 && next < 0; ++k) {
                    const int c = (e.contour + k) % 2;
                    for (int u : NodeMembers(pv.node, c)) {
                        const int edge = vertex(c, u).outEdge;
                        if (usable(edge)) {
                            next = edge;
                            break;
                        }
                    }
                }
            }
            cur = next;
        }
        if (chain.size() >= 2)
            chains.push_back(std::move(chain));
    }
    if (chains.empty())
        return std::nullopt;
    T_Contour result;
    result.d = d_;
    result.b = b_;
    for (size_t i = 0; i < chains.size(); ++i)
        result.AddPart(chains[i], false, static_cast<int>(i));
    return result;
}

void ContourEngine::ToShape(const T_Contour& c, GisShape& shape) {
    shape.Reset();
    shape.Lock(1);
    struct UnlockGuard {
        GisShape& shape;
        ~UnlockGuard() { shape.Unlock(); }
    };
    {
        UnlockGuard guard{shape};
        const bool ring = shape.GetShapeType() == ShapeType::Polygon;
        for (int p = 0; p < c.PartCount(); ++p) {
            const std::vector<Point3D> points = c.PartPoints(p);
            if (points.empty())
                continue;
            shape.AddPart();
            for (const Point3D& pt : points)
                shape.AddPoint3D(pt);
            if (ring)
                shape.AddPoint3D(points.front());
        }
    }
    shape.SetClean(true);
}

}  // namespace gis
