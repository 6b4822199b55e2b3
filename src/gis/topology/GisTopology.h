#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "gis/topology/ContourEngine.h"
#include "gis/topology/GisPreparedShape.h"

// Relation tests and boolean operations on pairs of shapes.
//
// Relations follow the DE-9IM: a pattern of up to nine characters for the cells II, IB, IE,
// BI, BB, BE, EI, EB, EE (interior, boundary, exterior of the first and the second shape):
// "T"/"t" the intersection is not empty, "F"/"f" it is empty, "0", "1", "2" its dimension,
// "*" anything; missing trailing cells are "*".
//
// Polygons and arcs are related through the contour engine under a working tolerance that is
// adapted to the shapes' extents before each such test and kept afterwards (see
// AdaptTolerance); points are compared directly with the snap distance of the tolerance as set.
// The boundary of an arc follows the mod-2 rule: the points where an odd number of its parts
// end (a part passing through its own end point leaves that point on the boundary).
//
// A shape tested against many others can be given as a GisPreparedShape (A only): the answers,
// the adapted tolerance and the order of the pair are those of the shape itself. For a pair of
// polygons the prepared contour is copied in place of building A's again, and two cases are
// answered without noding, where noding is certain to agree:
//   - Intersect holds when a vertex of A's contour and one of B's stand at one position
//     (isolated from the other vertices of their own contours, where one has several rings):
//     noding makes a node there.
//   - When every edge of B lies farther than 1000 T from every edge of A, noding finds nothing
//     and each ring lies wholly inside or outside the other contour, which its first vertex
//     tells (Relate, Intersect, Touch, Overlap).
// A test answered by the first case leaves NodeCount and MultipleNodes as they were.
namespace gis {

class GisShape;

class GisTopology {
public:
    GisTopology();

    double Tolerance() const { return tolerance_; }
    // A value greater than 0 is taken, anything else sets 0.
    void SetTolerance(double value);
    // Results of the last noding.
    int NodeCount() const { return nodeCount_; }
    bool MultipleNodes() const { return multipleNodes_; }

    // True when the pair satisfies the pattern. False for a missing shape, a kind code below 2
    // (or a complex shape), or an error inside the contour work; true for an empty pattern.
    bool Relate(const GisShape* a, const GisShape* b, std::string_view pattern);
    // Interiors or boundaries meet.
    bool Intersect(const GisShape* a, const GisShape* b);
    // Interiors apart, boundaries (or a boundary and an interior) meeting.
    bool Touch(const GisShape* a, const GisShape* b);
    // Interiors meet and each has some part outside the other (arcs: they share a stretch).
    bool Overlap(const GisShape* a, const GisShape* b);
    // The same four tests with A prepared (see above); `a`'s shape is read as it is now.
    bool Relate(const GisPreparedShape& a, const GisShape* b, std::string_view pattern);
    bool Intersect(const GisPreparedShape& a, const GisShape* b);
    bool Touch(const GisPreparedShape& a, const GisShape* b);
    bool Overlap(const GisPreparedShape& a, const GisShape* b);
    // The same four tests with both prepared: B's contour is also taken from what is kept for
    // it (built at the first test at a tolerance); the answers are those of the shapes.
    bool Relate(const GisPreparedShape& a, const GisPreparedShape& b, std::string_view pattern);
    bool Intersect(const GisPreparedShape& a, const GisPreparedShape& b);
    bool Touch(const GisPreparedShape& a, const GisPreparedShape& b);
    bool Overlap(const GisPreparedShape& a, const GisPreparedShape& b);
    // A new free shape holding the result, or null when the operation gives no geometry.
    std::unique_ptr<GisShape> Combine(const GisShape* a, const GisShape* b, OverlayOperation op);

    // The pattern for the pair swapped: padded to nine cells, rows and columns exchanged,
    // trailing "*" removed.
    static std::string TransposePattern(std::string_view pattern);
    // Adapts the tolerance to the extents of the shapes (either may be null).
    void AdaptTolerance(const GisShape* a, const GisShape* b);
    // The tolerance AdaptTolerance would set for the shapes; the object is left as it is.
    double AdaptedTolerance(const GisShape* a, const GisShape* b) const;

private:
    // What each DE-9IM cell holds: "T" when `nonEmpty`, "F" otherwise, "0", "1", "2" by bit.
    struct Cell {
        bool nonEmpty = false;
        std::uint8_t dims = 0;
    };
    struct Matrix {
        std::array<Cell, 9> cells{};
        bool degenerateA = false;  // A was replaced by a substitute
        bool degenerateB = false;
    };
    enum Index { II, IB, IE, BI, BB, BE, EI, EB, EE };
    // What the area rules read from two labelled polygon contours.
    struct AreaLabels {
        bool aInside = false, aOutside = false, aShared = false;
        bool aSameWay = false;   // some edge of A shared with B running the same way
        bool aOpposite = false;  // some edge of A shared with B running the opposite way
        bool bInside = false, bOutside = false;
    };

    // The matrix of the pair, A's kind code not above B's; false when the pair has no rules.
    bool Evaluate(const GisShape& a, const GisShape& b, Matrix& m);
    void EvaluatePoints(const GisShape& a, const GisShape& b, Matrix& m) const;
    void EvaluatePointsArea(const GisShape& a, const GisShape& b, Matrix& m);
    void EvaluatePointsLine(const GisShape& a, const GisShape& b, Matrix& m);
    void EvaluateLines(const GisShape& a, const GisShape& b, Matrix& m);
    void EvaluateLineArea(const GisShape& a, const GisShape& b, Matrix& m);
    void EvaluateAreas(const GisShape& a, const GisShape& b, Matrix& m);
    static AreaLabels LabelsOf(const T_Contour& ca, const T_Contour& cb);
    // The cells of a pair of polygons from their labels and NodeCount.
    void AreaCells(const AreaLabels& labels, Matrix& m) const;
    // The prepared polygon's contour at the current tolerance, built when not kept.
    const GisPreparedShape::Prepared& PreparedContour(const GisPreparedShape& a,
                                                      const ContourEngine& engine) const;
    // Nodes and labels two polygon contours in the order of Precedes (the smaller first) and
    // sets the cells of (A, B) from them.
    void NodeAreas(ContourEngine& engine, T_Contour& ca, T_Contour& cb, Matrix& m);
    // The cells of (B, A) from those of (A, B).
    static void TransposeCells(Matrix& m);
    // EvaluateAreas with A prepared, and B too when `preparedB` is given (it prepares `b`).
    // With `meetingDecides`, returns true (leaving `m` unset) when a shared vertex shows that
    // the boundaries meet; false otherwise.
    bool EvaluatePreparedAreas(const GisPreparedShape& a, const GisShape& b,
                               const GisPreparedShape* preparedB, Matrix& m, bool meetingDecides);
    // A vertex of B's contour stands where one of A's does, and noding is sure to make a node
    // there.
    static bool ShareVertex(const GisPreparedShape::Prepared& a, const T_Contour& b, double s);
    // The labels of a pair whose edges are all farther apart than the margin; false, with
    // `labels` unset, when some are nearer.
    bool LabelsApart(const GisPreparedShape::Prepared& a, const T_Contour& b,
                     AreaLabels& labels) const;
    // Contours of the shape, or of its small substitute when it has no valid part.
    T_Contour PolygonContour(const ContourEngine& engine, const GisShape& shape,
                             bool& degenerate) const;
    T_Contour ArcContour(const ContourEngine& engine, const GisShape& shape,
                         bool& degenerate) const;
    static bool Matches(const Matrix& m, std::string_view pattern);
    // True when the pair (swapped into kind order, the patterns transposed with it) satisfies
    // any of the patterns, the pair being evaluated once.
    bool RelateAny(const GisShape* a, const GisShape* b,
                   std::initializer_list<std::string_view> patterns);
    // The same with A prepared; `meetingDecides` for patterns of which one holds whenever the
    // boundaries meet (Intersect's).
    bool RelateAny(const GisPreparedShape& a, const GisShape* b,
                   std::initializer_list<std::string_view> patterns, bool meetingDecides,
                   const GisPreparedShape* preparedB = nullptr);
    const std::string& Transposed(std::string_view pattern);
    std::unique_ptr<GisShape> CombinePolygons(const GisShape& a, const GisShape& b,
                                              OverlayOperation op);
    std::unique_ptr<GisShape> CombineArcs(const GisShape& a, const GisShape& b,
                                          OverlayOperation op);
    // What a combination gives when one side's contour has no valid part.
    using ResultFactory = std::function<std::unique_ptr<GisShape>()>;
    // The overlay of two polygons or two arcs (A's kind) as a new shape of A's layer.
    std::unique_ptr<GisShape> OverlayShapes(const GisShape& a, const GisShape& b,
                                            OverlayOperation op, const ResultFactory& withoutA,
                                            const ResultFactory& withoutB);
    std::unique_ptr<GisShape> UnitePoints(const GisShape& a, const GisShape& b) const;
    // NodeCount and MultipleNodes of the engine's last noding.
    void RememberNoding(const ContourEngine& engine);
    void SetDistances();

    double tolerance_ = 0;
    double d_ = 0;
    double s_ = 0;
    int nodeCount_ = 0;
    bool multipleNodes_ = false;
    std::string lastPattern_;
    std::string lastTransposed_;
};

// The shape's geometry becomes its union with `other` (computed with a topology object of its
// own, tolerance 0). When the union gives no geometry (kinds that cannot be united, a polygon
// of fewer than three points) the shape keeps its own geometry. Attributes, Uid and tags are
// untouched. Returns the shape.
GisShape& Union(GisShape& shape, const GisShape& other);
// The same union as a new shape owned by the caller (a copy of `shape` with the united
// geometry); `shape` is left unchanged.
std::unique_ptr<GisShape> UnionCopy(const GisShape& shape, const GisShape& other);

}  // namespace gis
