#pragma once

#include <utility>
#include <vector>

#include "gis/vector/GisShape.h"

// Exact answers about two shapes that spare a relation test where the geometry settles them
// beyond doubt. Each answers only what holds whatever the working tolerance of the topology,
// and says nothing (false) where it cannot be sure; the relation test decides then.
namespace trasolit {

// The vertices of a line or an area (one with length or area), sorted.
class SharedVertices {
public:
    explicit SharedVertices(const gis::GisShape& shape);

    // `other` (a line or an area) has a vertex equal to one of these: a common point, so the two
    // intersect under any tolerance.
    bool SharedWith(const gis::GisShape& other) const;
    bool Contains(double x, double y) const;

private:
    std::vector<std::pair<double, double>> points_;
};

// The interiors of two areas are apart: a line along an edge of one of them, at a vertex they
// share, has every other vertex of the one clearly on one side and every other vertex of the
// other clearly on the other side. Each area lies in the closed half-plane of its vertices, so
// the interiors cannot meet; "clearly" means farther from the line than a margin (1e-9 of the
// largest coordinate, at least 1e-9) well above the working tolerance the topology adapts to
// such shapes, so the topology sees them apart as well. Vertices on the line other
// than the edge's own make the answer false. Shapes of more than 256 vertices together are not
// examined.
bool InteriorsClearlyApart(const gis::GisShape& a, const gis::GisShape& b);

}  // namespace trasolit
