#pragma once

#include <memory>
#include <vector>

#include "gis/core/Geometry.h"

// The prepared geometry the topology engine works on: a contour is the rings of a polygon or
// the open parts of an arc, as chains of vertices that noding can cut and link to the vertices
// of another contour.
//
// Vertices live in one vector per contour and link to each other by index, so inserting a
// vertex into a chain is an append plus two link updates. A ring's last vertex links back to
// its first; an open part's end vertices link to themselves.
namespace gis {

// Edge labels relative to the other contour.
enum T_Label : int {
    LabelNone = 0,
    LabelInside = 1,
    LabelOutside = 2,
    LabelSameWay = 3,      // shared with an edge of the other contour running the same way
    LabelOppositeWay = 4,  // shared with an edge of the other contour running the opposite way
};

struct T_Vertex {
    double x = 0, y = 0, z = 0, m = 0;
    int prev = -1;
    int next = -1;
    int part = -1;  // -1 once unlinked from its chain
    // The node this vertex belongs to (index into the noding's node table), -1 when at none.
    int node = -1;
    // Labels of the edge arriving at this vertex and of the edge leaving it.
    int inLabel = LabelNone;
    int outLabel = LabelNone;
    // The T_Edge (index into the overlay's edge list) leaving this vertex, -1 when none.
    int outEdge = -1;

    bool AtNode() const { return node >= 0; }
};

// An edge of a contour prepared for overlay: from vertex `from` to its next vertex.
struct T_Edge {
    int contour = 0;  // 0: A, 1: B
    int from = -1;
    int to = -1;
    int label = LabelNone;
    int twin = -1;  // the coinciding edge of the other contour, for shared edges
    bool used = false;
};

// One direction at a node: the edge leaving `vertex` or the edge arriving at it, with the
// direction from the vertex towards the edge's other end, in [0, 2 pi).
struct T_CrossVertexDescriptor {
    int contour = 0;
    int vertex = -1;
    bool leaving = true;
    double angle = 0;
};

struct T_ContourPart {
    int first = -1;  // a vertex of the chain; for open parts the first vertex
    int count = 0;
    bool closed = true;
    ExtentRect box = EmptyExtent;
    // Shoelace sum of x(i) y(i+1) - x(i+1) y(i): twice the signed area, positive for a
    // counter-clockwise ring (y up). 0 for open parts. Summed relative to the first vertex.
    double areaSum = 0;
    int container = -1;    // the ring holding this one, for holes
    int sourceIndex = -1;  // the part's index in the source shape
};

class T_Contour {
public:
    std::vector<T_Vertex> vertices;
    std::vector<T_ContourPart> parts;
    ExtentRect box = EmptyExtent;
    double d = 0;  // near distance
    double b = 0;  // boundary distance
    // Set by noding when two vertices of this contour lie at one position (a hole touching
    // its shell, a line crossing or running back over itself) in the zone noded.
    bool selfTouching = false;

    // Results of labeling.
    bool HasInside = false;
    bool HasOutside = false;
    bool HasShared = false;
    int edgeCount = 0;
    int insideCount = 0;
    int outsideCount = 0;
    int sharedCount = 0;
    int sameWayCount = 0;  // shared edges running the same way as the other contour's

    T_Contour();
    ~T_Contour();
    // A copy has the same parts, vertices and labels; its strip index is built anew when asked.
    T_Contour(const T_Contour& other);
    T_Contour& operator=(const T_Contour& other);
    T_Contour(T_Contour&&) noexcept;
    T_Contour& operator=(T_Contour&&) noexcept;

    int PartCount() const { return static_cast<int>(parts.size()); }
    bool IsEmpty() const { return parts.empty(); }

    // Appends a part from points in order (closed: a ring without its closing point), computing
    // its box and area sum. Returns the part's index.
    int AddPart(const std::vector<Point3D>& points, bool closed, int sourceIndex);
    // The points of a part in chain order.
    std::vector<Point3D> PartPoints(int part) const;
    // Reverses the direction of a ring or line: vertex order and the sign of its area sum.
    void ReversePart(int part);
    // Inserts a vertex at (x, y, z, m) between `after` and its next vertex; returns its index.
    int InsertAfter(int after, double x, double y, double z, double m);
    // Removes a vertex from its chain (the vertex stays in the vector, unlinked, part -1).
    void Unlink(int vertex);
    // Recomputes the box and area sum of a part, and the contour's box.
    void RecomputePart(int part);
    void RecomputeBox();
    // The edge (v, next) exists: rings always, open parts except at their last vertex.
    bool HasEdgeFrom(int v) const { return vertices[static_cast<size_t>(v)].next != v; }

    // Even-odd test over all rings (half-open in y). False outside the box.
    bool PointInside(double x, double y) const;
    // Within `distance` of some edge of a part whose box, grown by it, holds the point.
    bool PointOnBoundary(double x, double y, double distance) const;
    // Some edge of a ring lies within `distance` of the segment (p, q) or crosses it.
    bool RingEdgeWithin(const T_Vertex& p, const T_Vertex& q, double distance) const;
    // Builds the strip index now (for a contour that answers many questions unchanged), when
    // the contour is large enough to gain from one.
    void PrepareIndex() const;
    // Heap bytes held: vertices, parts and the strip index when built.
    size_t MemoryBytes() const;

    // Resets the labeling results and every vertex's labels and node links.
    void ClearLabels();
    // Drops the y-strip index of edges (needed after vertices move or are inserted).
    void InvalidateIndex();

private:
    struct StripIndex;
    void BuildIndex() const;
    // The strip holding y, clamped to the index.
    static int StripOf(const StripIndex& index, double y);
    mutable std::unique_ptr<StripIndex> strips_;
    mutable int unindexedQueries_ = 0;
};

// Squared distance from (px, py) to the segment (a, b), and the segment parameter of the
// nearest point in [0, 1].
double SegmentDistance2(double px, double py, const T_Vertex& a, const T_Vertex& b, double& t);
// The segments (a0, a1) and (b0, b1) cross or come within `distance` of each other. Exact
// enough for a `distance` well above the rounding of the coordinates: two segments farther
// apart than that at all four ends cross at a clear angle when they cross.
bool SegmentsWithin(const T_Vertex& a0, const T_Vertex& a1, const T_Vertex& b0, const T_Vertex& b1,
                    double distance);

}  // namespace gis
