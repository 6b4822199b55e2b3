#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/topology/T_Contour.h"

// A shape prepared for a series of relation tests against other shapes (GisTopology's
// Intersect, Touch, Overlap and Relate taking a prepared shape as A).
//
// It refers to the shape (which must outlive it) and keeps, for the working tolerance of the
// last test, what the tests would otherwise build from the shape each time: its contour, the
// sorted positions of the contour's vertices, and the contour's strip index of edges (for the
// even-odd test and for finding edges near a segment, built at the first such question). The
// answers are those for the shape as it is at each test: every test first compares the shape's
// geometry (kind, clean mark, parts and X, Y of every point, Z and M taking no part in relations)
// with a copy taken when the contour was built, and builds it again when they differ. So the shape
// may change between tests (the joining step grows it by unions) without anything stale being used.
//
// It may also stand as B (the tests taking two prepared shapes), so that a shape related to many
// others, each prepared once, has its contour built once too.
//
// Only polygons gain from it; for other kinds the tests simply relate the shape. Not safe for
// use by two threads at once (the tests fill the cache).
namespace gis {

class GisShape;
class GisTopology;

class GisPreparedShape {
public:
    explicit GisPreparedShape(const GisShape& shape) : shape_(&shape) {}

    const GisShape& Shape() const { return *shape_; }
    // Heap bytes held by what was prepared (the geometry copy, contour, positions, index).
    size_t MemoryBytes() const;

private:
    friend class GisTopology;

    // The shape's contour at one working tolerance.
    struct Prepared {
        double tolerance = 0;
        T_Contour contour;
        // The shape has no valid ring and the contour is its small substitute.
        bool degenerate = false;
        // The positions of the contour's vertices, sorted (with -0 taken as +0); built at the
        // first question as A (a shape standing only as B never needs them).
        const std::vector<std::pair<double, double>>& Positions() const;

    private:
        mutable std::vector<std::pair<double, double>> positions_;
        mutable bool positionsBuilt_ = false;
        friend class GisPreparedShape;
    };

    // What was prepared for the tolerance, or null when nothing is (a different tolerance, or
    // the shape's geometry changed since).
    const Prepared* Find(double tolerance) const;
    // Keeps the contour built for the tolerance in place of anything kept before.
    const Prepared& Keep(double tolerance, T_Contour contour, bool degenerate) const;

    // The shape's geometry is the one copied into `geometry_`: kind and clean mark, then the
    // stored box, parts and points, byte for byte.
    bool GeometryKept() const;
    void KeepGeometry() const;

    const GisShape* shape_;
    mutable std::vector<std::uint8_t> geometry_;  // of the shape when `prepared_` was built
    mutable std::optional<Prepared> prepared_;
};

}  // namespace gis
