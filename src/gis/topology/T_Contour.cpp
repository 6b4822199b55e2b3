/*
 * Stores rings and open lines as vertices linked by index, and answers distance and inside
 * questions about them. AddPart fills the chains and their boxes; ReversePart, InsertAfter and
 * Unlink then change links in place, so no vertex changes its index. InsertAfter and Unlink leave
 * boxes and area sums alone, so when they change the shape, RecomputePart and then RecomputeBox
 * must run before the next query. PointInside and RingEdgeWithin share a strip index that is built
 * on demand and dropped by each of these edits; code that writes to the vertices directly has to
 * call InvalidateIndex itself.
 */
#include "gis/topology/T_Contour.h"

#include <algorithm>
#include <cmath>

namespace gis {

// Edges (by start vertex) grouped by horizontal strips of the contour's box, so that the
// even-odd test visits only the edges whose y range can hold the point's y.
struct T_Contour::StripIndex {
    // Lower edge of strip 0, taken from the box's YMin. Strip k covers y0 + k * height up to y0 +
    // (k + 1) * height.
    double y0 = 0;
    double height = 1;  // of one strip
    std::vector<std::vector<int>> strips;
};

namespace {

// Contours at most this large are tested edge by edge without an index.
constexpr int kIndexThreshold = 64;
// The fifth PointInside call that passes the box test since the last change builds the index; the
// four before it walk the edges.
constexpr int kQueriesBeforeIndex = 4;

}  // namespace

// With y0 = 10, height = 5 and 4 strips, y = 22 gives floor(12 / 5) = 2, while y = 100 gives 18
// and is clamped to 3. BuildIndex and the queries both go through here, so an edge and a point at
// the same y land in the same strip.
int T_Contour::StripOf(const StripIndex& index, double y) {
    const double k = std::floor((y - index.y0) / index.height);
    const int last = static_cast<int>(index.strips.size()) - 1;
    if (!(k > 0))  // also for NaN
        return 0;
    // Compared as a double before the cast, because converting a value too large for int is
    // undefined.
    return k >= last ? last : static_cast<int>(k);
}

// Projects the point onto the line through a and b and clamps the parameter to the segment. For a
// = (0, 0), b = (4, 0) and the point (6, 3), t is 24 / 16 = 1.5, clamped to 1, and the result is 2
// * 2 + 3 * 3 = 13.
double SegmentDistance2(double px, double py, const T_Vertex& a, const T_Vertex& b, double& t) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    t = 0;
    // A segment of zero length keeps t = 0, which avoids a division by zero and measures the
    // distance to a.
    if (len2 > 0)
        t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0, 1.0);
    const double ex = a.x + t * dx - px;
    const double ey = a.y + t * dy - py;
    return ex * ex + ey * ey;
}

bool SegmentsWithin(const T_Vertex& a0, const T_Vertex& a1, const T_Vertex& b0, const T_Vertex& b1,
                    double distance) {
    // Two segments that do not cross are nearest at an end of one of them.
    const double limit2 = distance * distance;
    double t;
    if (SegmentDistance2(b0.x, b0.y, a0, a1, t) <= limit2 ||
        SegmentDistance2(b1.x, b1.y, a0, a1, t) <= limit2 ||
        SegmentDistance2(a0.x, a0.y, b0, b1, t) <= limit2 ||
        SegmentDistance2(a1.x, a1.y, b0, b1, t) <= limit2) {
        return true;
    }
    // Sides of each segment's ends relative to the other, from differences (far from the origin
    // the coordinates themselves would lose the small products).
    auto side = [](const T_Vertex& p, const T_Vertex& q, const T_Vertex& r) {
        // For p = (0, 0), q = (4, 4), the point (0, 4) gives 16, on the left, and (4, 0) gives
        // -16, on the right.
        const double v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        return (v > 0) - (v < 0);
    };
    // They cross only if each segment has its ends strictly on opposite sides of the other. An end
    // on the other's line gives 0 and no crossing here; touching is left to the distance tests
    // above.
    return side(a0, a1, b0) * side(a0, a1, b1) < 0 && side(b0, b1, a0) * side(b0, b1, a1) < 0;
}

// Defined here and not in the header because destroying the unique_ptr needs the complete
// StripIndex.
T_Contour::T_Contour() = default;
T_Contour::~T_Contour() = default;

// Lists each copied field, leaving out the strip index and its query counter, which start fresh. A
// field added to the class must be added here too, or copies lose it silently.
T_Contour::T_Contour(const T_Contour& other)
    : vertices(other.vertices),
      parts(other.parts),
      box(other.box),
      d(other.d),
      b(other.b),
      selfTouching(other.selfTouching),
      HasInside(other.HasInside),
      HasOutside(other.HasOutside),
      HasShared(other.HasShared),
      edgeCount(other.edgeCount),
      insideCount(other.insideCount),
      outsideCount(other.outsideCount),
      sharedCount(other.sharedCount),
      sameWayCount(other.sameWayCount) {}

// Copies into a temporary and moves that in, so a failed allocation leaves this contour unchanged.
// The move also replaces the old strip index with the temporary's null one.
T_Contour& T_Contour::operator=(const T_Contour& other) {
    if (this != &other)
        *this = T_Contour(other);
    return *this;
}

// The strip index moves along and stays valid, since it holds vertex indices and not pointers.
T_Contour::T_Contour(T_Contour&&) noexcept = default;
T_Contour& T_Contour::operator=(T_Contour&&) noexcept = default;

int T_Contour::AddPart(const std::vector<Point3D>& points, bool closed, int sourceIndex) {
    T_ContourPart part;
    part.closed = closed;
    part.sourceIndex = sourceIndex;
    part.count = static_cast<int>(points.size());
    const int partIndex = PartCount();
    const int base = static_cast<int>(vertices.size());
    part.first = base;
    for (int i = 0; i < part.count; ++i) {
        const Point3D& p = points[static_cast<size_t>(i)];
        T_Vertex v;
        v.x = p.X;
        v.y = p.Y;
        v.z = p.Z;
        v.m = p.M;
        v.part = partIndex;
        // Provisional links: the two ends point outside the part until they are set below. With
        // base 10 and three points, a ring gets 10.prev = 12 and 12.next = 10, an open part
        // 10.prev = 10 and 12.next = 12.
        v.prev = base + i - 1;
        v.next = base + i + 1;
        vertices.push_back(v);
    }
    // A part without points keeps first = base, which is no vertex of its own, so walks must be
    // bounded by count and not start by reading first.
    if (part.count > 0) {
        T_Vertex& first = vertices[static_cast<size_t>(base)];
        T_Vertex& last = vertices.back();
        first.prev = closed ? base + part.count - 1 : base;
        last.next = closed ? base : base + part.count - 1;
    }
    parts.push_back(part);
    // Works on the stored entry, so the part has to be in the vector already. The contour's box
    // can then simply grow, as adding a part never shrinks it.
    RecomputePart(partIndex);
    box = UnionExtent(box, parts.back().box);
    InvalidateIndex();
    return partIndex;
}

std::vector<Point3D> T_Contour::PartPoints(int part) const {
    const T_ContourPart& p = parts[static_cast<size_t>(part)];
    std::vector<Point3D> out;
    out.reserve(static_cast<size_t>(p.count));
    int v = p.first;
    // Counts steps instead of looking for an end, since a ring has none and an open part's last
    // vertex links to itself.
    for (int i = 0; i < p.count; ++i) {
        const T_Vertex& vx = vertices[static_cast<size_t>(v)];
        out.push_back({vx.x, vx.y, vx.z, vx.m});
        v = vx.next;
    }
    return out;
}

// Swaps the two links of each vertex and moves no vertex. A ring 0, 1, 2 keeps its first vertex
// and reads 0, 2, 1 afterwards.
void T_Contour::ReversePart(int part) {
    T_ContourPart& p = parts[static_cast<size_t>(part)];
    int v = p.first;
    int last = v;
    for (int i = 0; i < p.count; ++i) {
        T_Vertex& vx = vertices[static_cast<size_t>(v)];
        const int next = vx.next;
        std::swap(vx.prev, vx.next);
        last = v;
        v = next;
    }
    if (!p.closed) {
        // The end vertices linked to themselves; after the swap the old last vertex starts.
        p.first = last;
    }
    p.areaSum = -p.areaSum;
    // The index names edges by their start vertex, and after the swap a different edge leaves each
    // vertex.
    InvalidateIndex();
}

int T_Contour::InsertAfter(int after, double x, double y, double z, double m) {
    T_Vertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.m = m;
    const int index = static_cast<int>(vertices.size());
    T_Vertex& a = vertices[static_cast<size_t>(after)];
    v.part = a.part;
    v.prev = after;
    // Behind the last vertex of an open part the new vertex links to itself and becomes the new
    // end.
    v.next = a.next == after ? index : a.next;
    vertices.push_back(v);
    // Looked up again because push_back may have moved the vector's storage, leaving the earlier
    // reference dangling.
    T_Vertex& a2 = vertices[static_cast<size_t>(after)];
    if (a2.next != after)
        vertices[static_cast<size_t>(a2.next)].prev = index;
    a2.next = index;
    ++parts[static_cast<size_t>(a2.part)].count;
    InvalidateIndex();
    return index;
}

// The vertex must still be in a chain, because its part number selects the part to update. Its
// neighbours are joined to each other, or the remaining neighbour becomes an end that links to
// itself.
void T_Contour::Unlink(int vertex) {
    T_Vertex& v = vertices[static_cast<size_t>(vertex)];
    T_ContourPart& p = parts[static_cast<size_t>(v.part)];
    const bool isFirst = v.prev == vertex;
    const bool isLast = v.next == vertex;
    if (isFirst && !isLast) {
        vertices[static_cast<size_t>(v.next)].prev = v.next;
    } else if (isLast && !isFirst) {
        vertices[static_cast<size_t>(v.prev)].next = v.prev;
    } else if (!isFirst && !isLast) {
        vertices[static_cast<size_t>(v.prev)].next = v.next;
        vertices[static_cast<size_t>(v.next)].prev = v.prev;
    }
    // Read v.next before it is overwritten below. When the first vertex is also the last, the part
    // becomes empty and first turns to -1.
    if (p.first == vertex)
        p.first = isLast ? -1 : v.next;
    --p.count;
    // Linked to itself, the removed vertex reports no edge through HasEdgeFrom.
    v.prev = v.next = vertex;
    v.part = -1;
    InvalidateIndex();
}

void T_Contour::RecomputePart(int part) {
    T_ContourPart& p = parts[static_cast<size_t>(part)];
    p.box = EmptyExtent;
    p.areaSum = 0;
    if (p.count == 0)
        return;
    const T_Vertex& first = vertices[static_cast<size_t>(p.first)];
    p.box = {first.x, first.y, first.x, first.y};
    int v = p.first;
    for (int i = 0; i < p.count; ++i) {
        const T_Vertex& a = vertices[static_cast<size_t>(v)];
        p.box.XMin = std::min(p.box.XMin, a.x);
        p.box.YMin = std::min(p.box.YMin, a.y);
        p.box.XMax = std::max(p.box.XMax, a.x);
        p.box.YMax = std::max(p.box.YMax, a.y);
        // For the ring (0, 0), (2, 0), (2, 3) the three terms are 0, 6 and 0: the sum 6 is twice
        // the area 3.
        if (p.closed) {
            const T_Vertex& n = vertices[static_cast<size_t>(a.next)];
            // Relative to the first vertex, for precision far from the origin.
            p.areaSum += (a.x - first.x) * (n.y - first.y) - (n.x - first.x) * (a.y - first.y);
        }
        v = a.next;
    }
}

// Joins the stored part boxes without looking at vertices, so changed parts need RecomputePart
// first.
void T_Contour::RecomputeBox() {
    box = EmptyExtent;
    for (const T_ContourPart& p : parts)
        box = UnionExtent(box, p.box);
}

void T_Contour::InvalidateIndex() {
    strips_.reset();
    // Counting starts over as well, so a contour that is edited between a few queries does not
    // rebuild its index each time.
    unindexedQueries_ = 0;
}

// Skips the waiting period of PointInside. Once this has run, PointInside changes no member until
// the next edit.
void T_Contour::PrepareIndex() const {
    if (!strips_ && static_cast<int>(vertices.size()) > kIndexThreshold)
        BuildIndex();
}

// Goes by capacity, so room that the vectors hold but do not use is counted.
size_t T_Contour::MemoryBytes() const {
    size_t bytes =
        vertices.capacity() * sizeof(T_Vertex) + parts.capacity() * sizeof(T_ContourPart);
    if (strips_) {
        bytes += sizeof(StripIndex) + strips_->strips.capacity() * sizeof(std::vector<int>);
        for (const std::vector<int>& strip : strips_->strips)
            bytes += strip.capacity() * sizeof(int);
    }
    return bytes;
}

// Lists the edges of closed parts only; open parts take no part in the ring queries.
void T_Contour::BuildIndex() const {
    auto index = std::make_unique<StripIndex>();
    const int n = static_cast<int>(vertices.size());
    // An edge is listed in every strip its y range touches; with `count` strips over the
    // height H the lists hold about n + count * (sum of edge heights) / H entries. The count
    // is kept low enough for that to stay within 16 n, so tall edges cannot make it quadratic.
    double edgeHeights = 0;
    for (const T_ContourPart& p : parts) {
        if (!p.closed)
            continue;
        int v = p.first;
        for (int i = 0; i < p.count; ++i) {
            const T_Vertex& a = vertices[static_cast<size_t>(v)];
            edgeHeights += std::fabs(vertices[static_cast<size_t>(a.next)].y - a.y);
            v = a.next;
        }
    }
    const double height = box.YMax - box.YMin;
    // With 1000 vertices, a ring that rises and falls once has edge heights of 2 H and gets 1000 /
    // 4 = 250 strips. If all 1000 edges span the full height, the limit is 15 strips and the lists
    // hold 15000 entries.
    double limit = n / 4.0;
    if (edgeHeights > 0)
        limit = std::min(limit, 15.0 * n * height / edgeHeights);
    const int count = static_cast<int>(std::clamp(limit, 1.0, 4096.0));
    index->y0 = box.YMin;
    index->height = (box.YMax - box.YMin) / count;
    // A flat box would give height 0 and make StripOf divide by zero.
    if (!(index->height > 0))
        index->height = 1;
    index->strips.resize(static_cast<size_t>(count));
    auto stripOf = [&](double y) { return StripOf(*index, y); };
    for (const T_ContourPart& p : parts) {
        if (!p.closed)
            continue;
        int v = p.first;
        for (int i = 0; i < p.count; ++i) {
            const T_Vertex& a = vertices[static_cast<size_t>(v)];
            const T_Vertex& c = vertices[static_cast<size_t>(a.next)];
            // StripOf never decreases as y grows, so a y between the two ends falls into a strip
            // from s0 to s1. That is why PointInside needs to look at one strip only.
            const int s0 = stripOf(std::min(a.y, c.y));
            const int s1 = stripOf(std::max(a.y, c.y));
            for (int s = s0; s <= s1; ++s)
                index->strips[static_cast<size_t>(s)].push_back(v);
            v = a.next;
        }
    }
    // Stored last, so an allocation failure while filling leaves no partial index behind.
    strips_ = std::move(index);
}

bool T_Contour::PointInside(double x, double y) const {
    // Also false for a NaN coordinate, which fails every comparison.
    if (!(x >= box.XMin && x <= box.XMax && y >= box.YMin && y <= box.YMax))
        return false;
    bool inside = false;
    // Flips the result when the edge crosses the ray running from the point towards larger x.
    auto crosses = [&](int v) {
        const T_Vertex& r = vertices[static_cast<size_t>(v)];
        const T_Vertex& t = vertices[static_cast<size_t>(r.next)];
        // One end counts as below only when strictly below, so a vertex exactly at y is not
        // counted twice. On a side through (4, 0), (4, 2), (4, 4) at y = 2, the first edge counts
        // and the second does not. Horizontal edges fail both tests, so the division below never
        // has a zero divisor.
        if ((r.y < y && t.y >= y) || (t.y < y && r.y >= y)) {
            const double cx = r.x + (t.x - r.x) * (y - r.y) / (t.y - r.y);
            if (x < cx)
                inside = !inside;
        }
    };
    // The index costs about as much as a few walks over all edges, so it is built only once
    // the contour has been asked that often.
    if (!strips_ && static_cast<int>(vertices.size()) > kIndexThreshold &&
        ++unindexedQueries_ > kQueriesBeforeIndex) {
        BuildIndex();
    }
    if (strips_) {
        const StripIndex& index = *strips_;
        for (int v : index.strips[static_cast<size_t>(StripOf(index, y))])
            crosses(v);
        return inside;
    }
    for (const T_ContourPart& p : parts) {
        if (!p.closed || y < p.box.YMin || y > p.box.YMax)
            continue;
        int v = p.first;
        for (int i = 0; i < p.count; ++i) {
            crosses(v);
            v = vertices[static_cast<size_t>(v)].next;
        }
    }
    return inside;
}

// Walks the edges without the strip index, because open parts count here too and are not in it.
bool T_Contour::PointOnBoundary(double x, double y, double distance) const {
    const double limit2 = distance * distance;
    for (const T_ContourPart& p : parts) {
        if (x < p.box.XMin - distance || x > p.box.XMax + distance || y < p.box.YMin - distance ||
            y > p.box.YMax + distance) {
            continue;
        }
        int v = p.first;
        // An open part has one edge fewer than vertices, so a single open point is never hit. A
        // ring of one vertex still has an edge to itself, measured as a point.
        const int edges = p.closed ? p.count : p.count - 1;
        for (int i = 0; i < edges; ++i) {
            const T_Vertex& a = vertices[static_cast<size_t>(v)];
            const T_Vertex& c = vertices[static_cast<size_t>(a.next)];
            double t;
            if (SegmentDistance2(x, y, a, c, t) <= limit2)
                return true;
            v = a.next;
        }
    }
    return false;
}

// Looks at edges only: a segment deep inside a ring and far from its edges gives false. It uses
// the strip index if there is one but never builds it.
bool T_Contour::RingEdgeWithin(const T_Vertex& p, const T_Vertex& q, double distance) const {
    const ExtentRect near{std::min(p.x, q.x) - distance, std::min(p.y, q.y) - distance,
                          std::max(p.x, q.x) + distance, std::max(p.y, q.y) + distance};
    auto edgeNear = [&](int v) {
        const T_Vertex& r = vertices[static_cast<size_t>(v)];
        const T_Vertex& t = vertices[static_cast<size_t>(r.next)];
        // Rejects by bounding box first, which spares most distant edges the distance
        // computations.
        if (std::max(r.x, t.x) < near.XMin || std::min(r.x, t.x) > near.XMax ||
            std::max(r.y, t.y) < near.YMin || std::min(r.y, t.y) > near.YMax) {
            return false;
        }
        return SegmentsWithin(r, t, p, q, distance);
    };
    if (strips_) {
        const StripIndex& index = *strips_;
        // An edge spanning several strips may be tested more than once, which is harmless because
        // one hit decides.
        const int s1 = StripOf(index, near.YMax);
        for (int s = StripOf(index, near.YMin); s <= s1; ++s) {
            for (int v : index.strips[static_cast<size_t>(s)]) {
                if (edgeNear(v))
                    return true;
            }
        }
        return false;
    }
    for (const T_ContourPart& part : parts) {
        if (!part.closed || part.box.XMin > near.XMax || part.box.XMax < near.XMin ||
            part.box.YMin > near.YMax || part.box.YMax < near.YMin) {
            continue;
        }
        int v = part.first;
        for (int i = 0; i < part.count; ++i) {
            if (edgeNear(v))
                return true;
            v = vertices[static_cast<size_t>(v)].next;
        }
    }
    return false;
}

// Keeps each vertex's node number and the selfTouching flag; only labels, outEdge and the totals
// go back to their defaults.
void T_Contour::ClearLabels() {
    HasInside = HasOutside = HasShared = false;
    edgeCount = insideCount = outsideCount = sharedCount = sameWayCount = 0;
    for (T_Vertex& v : vertices) {
        v.inLabel = v.outLabel = LabelNone;
        v.outEdge = -1;
    }
}

}  // namespace gis
