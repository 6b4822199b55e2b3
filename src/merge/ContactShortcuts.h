#pragma once

#include <utility>
#include <vector>

#include "gis/core/Geometry.h"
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

// The one ring of an area, read once for a series of InteriorsApartAlongChains. Usable when the
// shape is a polygon of one closed ring of at most 256 finite vertices, not all on a line, whose
// contour the topology builds as the ring itself (nothing thinned) taken clockwise: a clean
// shape's ring must be clockwise already, as the topology takes it as stored.
class AreaRing {
public:
    AreaRing() = default;
    explicit AreaRing(const gis::GisShape& shape) { Read(shape); }
    // Reads the shape anew, keeping the buffers.
    void Read(const gis::GisShape& shape);
    bool Usable() const { return usable_; }

private:
    friend bool InteriorsApartAlongChains(const AreaRing& a, const AreaRing& b, double tolerance);

    std::vector<gis::Point2D> points_;    // clockwise, the closing point left out
    std::vector<gis::ExtentRect> boxes_;  // of each edge, by its first vertex
    gis::ExtentRect box_ = gis::EmptyExtent;
    // Squared: the least distance between two edges of the ring that are not neighbours, and
    // of the far end of an edge from the edge next to it, looked for up to a thousandth of the
    // ring's width or height. Above the margin, the ring is simple and none of its vertices
    // lies near an edge of its own.
    double clearance2_ = 0;
    bool usable_ = false;
};

// The AreaRings of the shapes of one layer, kept for the shapes read last (by uid): the joining
// asks about an object as the new one of its round and then as a member in the rounds of later
// neighbours. A kept ring is taken while the same shape has the same uid: the shapes' geometry
// must not change while they are kept (Clear forgets them).
class AreaRings {
public:
    // The rings of the two shapes, valid until the next call.
    std::pair<const AreaRing*, const AreaRing*> Of(const gis::GisShape& a, const gis::GisShape& b);
    void Clear();

private:
    struct Kept {
        const gis::GisShape* shape = nullptr;
        int uid = 0;
        AreaRing ring;
    };
    AreaRing& Slot(const gis::GisShape& shape);

    std::vector<Kept> slots_;
    AreaRing spare_;  // for the second of two shapes that would take one slot
};

// The interiors of two areas of one ring each (AreaRing) are apart, for the topology's Relate
// too at the working tolerance `tolerance` it adapts to the pair. Where the rings share
// vertices and whole edges (a chain of them or several), this holds when:
//   - each ring keeps clear of itself, and the two meet nowhere else: every pair of edges that
//     are not one edge lies farther apart than the margin (1000 tolerances), or, for edges
//     from a shared vertex, each edge's far end lies that far from the other edge; the middle
//     of an edge between two shared vertices that is not shared lies that far from the other
//     ring;
//   - no edge is shared running the same way round (both rings clockwise);
//   - at each shared vertex the angular sectors of the two interiors do not overlap.
// Then the interiors are apart near the common boundary, each ring's part away from the other
// lies outside it, and since an interior is connected neither can hold a point of the other.
// The topology's noding finds nothing but the shared vertices there (everything else lies far
// beyond its snap distance), gives the shared edges the opposite-way label and labels every
// other edge by a point that lies outside the other ring, far from its edges. False where any
// of this fails or nothing is shared: the relation test decides then.
bool InteriorsApartAlongChains(const AreaRing& a, const AreaRing& b, double tolerance);

}  // namespace trasolit
