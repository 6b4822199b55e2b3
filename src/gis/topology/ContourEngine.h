#pragma once

#include <optional>
#include <span>
#include <vector>

#include "gis/topology/T_Contour.h"

namespace gis {

class GisShape;

// Overlay operation codes.
enum class OverlayOperation : int {
    Union = 0,
    Intersection = 1,
    Difference = 2,  // A minus B
    SymmetricDifference = 3,
};

// The geometric core of the topology: contours from shapes, noding of two contours (every
// point where they meet within the tolerance becomes a shared vertex of both), labeling of
// edges relative to the other contour, and the assembly of overlay results.
//
// Distances follow from the working tolerance T: near distance d = T / 2 * sqrt(1/2) (boxes are
// grown by it before overlap tests), snap distance s = 0.9 d (closer points are one point) and
// boundary distance b = 0.05 d (a point that close to an edge is on it).
//
// Noding first nodes each contour against itself (rings only where the two contours' grown
// boxes meet, lines everywhere): an edge is cut where a vertex of the same contour lies on it or
// another of its edges crosses it, so that a stretch run twice (a hole touching its shell mid-edge,
// a line stepping back) has the same vertices both times. Crossings are computed on segments taken
// from their lower end, so an edge and one running back over it are cut at the identical point.
// Then three passes over that zone:
//   1. each vertex of A closer than s to a vertex of B takes that vertex's position;
//   2. every pair of edges whose grown boxes meet (found by a sweep over boxes sorted by x) is
//      examined: a vertex of one edge closer than s to the inside of the other cuts it there;
//      failing that, a proper crossing cuts both at the crossing point;
//   3. the cuts are inserted, and vertices of A and B at one position form a node.
// Cut points are copied, never recomputed, so vertices of one node have identical coordinates.
class ContourEngine {
public:
    explicit ContourEngine(double tolerance);

    double T() const { return t_; }
    double d() const { return d_; }
    double s() const { return s_; }
    double b() const { return b_; }

    // Results of the last noding.
    int NodeCount = 0;
    bool MultipleNodes = false;

    // The rings of a polygon: thinned, closing vertices dropped, rings of fewer than three
    // vertices dropped; normalised unless the shape is marked clean.
    T_Contour FromPolygon(const GisShape& shape) const;
    // The rings given as point lists (no closing point), normalised: outer rings clockwise,
    // holes counter-clockwise, partly overlapping rings resolved, under the even-odd rule.
    T_Contour FromRings(std::vector<std::vector<Point3D>> rings) const;
    // The open parts of an arc, thinned: a point closer than s to the last one kept is dropped,
    // every other point is kept (also one returning onto an earlier vertex).
    T_Contour FromArc(const GisShape& shape) const;

    // Nodes two contours against each other (both are changed: vertices inserted, A's vertices
    // moved onto B's within s). Sets NodeCount and MultipleNodes.
    void Node(T_Contour& a, T_Contour& b);

    // Labels every edge of `c` (contour number `self`: 0 for A, 1 for B, as given to Node):
    // shared edges 3 or 4; with `sides`, other edges 1 (inside `other`) or 2 (outside). Sets
    // the contour's flags and counters.
    void Label(T_Contour& c, int self, const T_Contour& other, bool sides) const;
    // Node(a, b), then each contour labelled against the other; `aSides`/`bSides` as `sides`
    // of Label for A and for B.
    void NodeAndLabel(T_Contour& a, T_Contour& b, bool aSides, bool bSides);

    // Polygon overlay of two contours (outer rings clockwise): nodes and labels both (a ring
    // that noding against itself turns into an out-and-back stretch loses it), selects
    // edges by the operation (union: outside and same-way shared; intersection: inside and
    // same-way shared; difference: A's outside and opposite-way shared forwards, B's inside and
    // opposite-way shared backwards; symmetric difference: outside forwards, inside backwards)
    // and traces rings, turning at each node to the first usable direction counter-clockwise
    // from the arrival. Collapsed rings (twice their area not above s times their perimeter)
    // are dropped, rings running twice through a point (at a node, where a contour touches
    // itself, or through two rings of one contour) are split there; the rest come sorted
    // by decreasing area. None when no ring is left.
    std::optional<T_Contour> PolygonOverlay(T_Contour& a, T_Contour& b, OverlayOperation op);
    // Line overlay of two arc contours; none when no chain is left. Edges with the same two
    // end positions, of either contour, are one stretch: the result holds it once.
    std::optional<T_Contour> LineOverlay(T_Contour& a, T_Contour& b, OverlayOperation op);

    // The vertices of contour `contour` (0 A, 1 B) at node `node`.
    std::span<const int> NodeMembers(int node, int contour) const {
        const NodeSet& n = nodes_[static_cast<size_t>(node)];
        return {nodeMembers_.data() + n.begin[contour],
                static_cast<size_t>(n.end[contour] - n.begin[contour])};
    }

    // Writes the parts of `c` into `shape` (cleared first), closing rings for polygons, and
    // marks it clean.
    static void ToShape(const T_Contour& c, GisShape& shape);

private:
    // A node's vertices of A and of B, as ranges of nodeMembers_ (each in vertex order).
    struct NodeSet {
        int begin[2] = {0, 0};
        int end[2] = {0, 0};
    };
    struct Cut {
        int from;  // start vertex of the edge cut
        double t;  // position along the edge, 0..1
        double x, y;
    };
    struct EdgeBox {
        int from;
        ExtentRect box;
    };

    // Node(a, b); with `dropSpikes`, a ring of a contour touching itself that then goes out
    // along a stretch and straight back loses both edges (no area lies between them), so that
    // the other contour's edge along the stretch is not taken for one shared with it.
    void NodeContours(T_Contour& a, T_Contour& b, bool dropSpikes);
    // Removes every out-and-back pair of edges of the rings of `c`, and rings left with fewer
    // than three vertices.
    void DropSpikes(T_Contour& c) const;
    // Nodes `c` against itself where its edges' boxes meet `zone`: SnapOwnVertices, then
    // ExamineOwnEdges and the cuts inserted.
    void NodeSelf(T_Contour& c, const ExtentRect& zone) const;
    // Cuts for the edges of `c` (boxes sorted by XMin, as CandidateEdges gives them) where a vertex
    // of the same contour lies on them (closer than s) or two of them cross, so that each stretch
    // the contour runs along twice (a hole touching its shell, a line stepping back) has its ends
    // at vertices both times. Sets the contour's selfTouching flag.
    void ExamineOwnEdges(T_Contour& c, const std::vector<EdgeBox>& edges,
                         std::vector<Cut>& cuts) const;
    // Vertices of `c` in `zone` closer than s to another of its vertices (of another part, or
    // further along the chain) take that vertex's position.
    void SnapOwnVertices(T_Contour& c, const ExtentRect& zone) const;
    // Two edges of one contour share an end position (other than through a common vertex).
    static bool MeetAtEnds(const T_Contour& c, int e1, int e2);
    void SnapVertices(T_Contour& a, const T_Contour& b, const ExtentRect& zone) const;
    // Merges consecutive vertices of a part closer than s, keeping pinned ones (by index).
    void MergeCloseVertices(T_Contour& c, const std::vector<char>& pinned) const;
    std::vector<EdgeBox> CandidateEdges(const T_Contour& c, const ExtentRect& otherBox) const;
    void ExamineEdges(const T_Contour& a, int f, const T_Contour& b, int m, std::vector<Cut>& cutsA,
                      std::vector<Cut>& cutsB) const;
    void InsertCuts(T_Contour& c, std::vector<Cut>& cuts) const;
    void BuildNodes(T_Contour& a, T_Contour& b, const ExtentRect& zone);
    // The shared-edge label of (p, next p) of contour `self`, and the other contour's edge
    // (by start vertex) it coincides with; LabelNone when not shared.
    int SharedLabel(const T_Contour& c, int self, int p, const T_Contour& other,
                    int& twinFrom) const;
    std::vector<T_Edge> BuildEdges(T_Contour& a, T_Contour& b) const;
    std::vector<std::vector<Point3D>> SplitAtRepeatedPoints(std::vector<Point3D> ring) const;
    // A traced ring with no area beyond the tolerance: its area is at most that of a band s
    // wide along half its outline (twice the area not above s times the perimeter), so no
    // point of it lies much farther than s from its other side. An area is measured against
    // an area: the tolerance T itself grows with the coordinates and, taken as an area, would
    // drop real pieces far from the origin.
    bool Collapsed(const std::vector<Point3D>& ring) const;

    double t_, d_, s_, b_;
    std::vector<NodeSet> nodes_;
    std::vector<int> nodeMembers_;
};

}  // namespace gis
