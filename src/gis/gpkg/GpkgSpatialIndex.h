#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gis/core/Geometry.h"

// The R-tree of a feature table, built in one go in the layout of SQLite's rtree module
// (rtree(id, minx, maxx, miny, maxy)), for writing into its three shadow tables directly:
// inserting the objects one by one through the module costs several times the whole rest of
// the file.
//
// The layout, as the module reads and keeps it:
//   <name>_node(nodeno, data)     one blob per node, all of the size the module chose (the
//                                 length of the root's blob): a big-endian u16 depth of the
//                                 tree (read in the root only; leaves are depth 0), a u16
//                                 count of cells, then the cells: a big-endian i64 (an object's
//                                 id in a leaf, a child's node number above) and the box as
//                                 four big-endian f32 minx, maxx, miny, maxy; the root is node 1
//   <name>_rowid(rowid, nodeno)   the leaf holding each object
//   <name>_parent(nodeno, parentnode)  the parent of each node but the root
// Boxes are rounded outwards to single precision, as the module rounds what it is given, so
// the index never misses an object its box meets.
//
// Objects are packed by sort-tile-recursive order (slices by X, runs by Y within a slice), nodes
// filled evenly up to the module's maximum; each level above is packed the same way.
namespace gis {

class GpkgSpatialIndex {
public:
    void Add(std::int64_t id, const ExtentRect& box);
    std::size_t Size() const { return entries_.size(); }

    struct Output {
        std::function<void(std::int64_t node, const std::vector<std::uint8_t>& blob)> node;
        std::function<void(std::int64_t rowid, std::int64_t node)> rowid;  // in rowid order
        std::function<void(std::int64_t node, std::int64_t parent)> parent;
    };
    // Hands out the nodes of the tree for blobs of `nodeBytes` (the root's blob as the module
    // created it); with no objects, the empty root. Empties the index.
    void Build(std::size_t nodeBytes, const Output& out);

    struct Entry {
        std::int64_t id;
        float box[4];  // minx, maxx, miny, maxy
    };

private:
    std::vector<Entry> entries_;
};

}  // namespace gis
