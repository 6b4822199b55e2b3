/*
 * Keeps a polygon's contour between relation tests and decides when it may be reused. GisTopology
 * asks Find first; on null it builds a contour and hands it to Keep, which copies the shape's
 * geometry bytes and replaces the former entry. The next Find compares those bytes with the shape
 * as it then is, so an edited shape misses.
 */
#include "gis/topology/GisPreparedShape.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "gis/vector/GisShape.h"

namespace gis {

namespace {

// The stored geometry of a shape in pieces: its kind and clean mark, the block's header (box,
// counts, part starts) and its X, Y array. Empty pieces for shapes without a block.
struct GeometryPieces {
    std::uint8_t marks[2];
    // Views into the shape's own block, not copies; they hold only while the shape stays
    // unchanged.
    std::span<const std::uint8_t> header;
    std::span<const std::uint8_t> points;
};

GeometryPieces PiecesOf(const GisShape& shape) {
    GeometryPieces pieces{{static_cast<std::uint8_t>(shape.GetShapeType()),
                           static_cast<std::uint8_t>(shape.IsClean())},
                          {},
                          {}};
    if (const auto* block = dynamic_cast<const GisShapeBlock*>(&shape)) {
        const GeometryBlock& g = block->Block();
        if (g.HasHeader()) {
            pieces.header = {g.HeaderData(), g.HeaderBytes()};
            pieces.points = {g.PointData(), g.PointBytes()};
        }
    }
    return pieces;
}

}  // namespace

bool GisPreparedShape::GeometryKept() const {
    const GeometryPieces pieces = PiecesOf(*shape_);
    const size_t size = sizeof pieces.marks + pieces.header.size() + pieces.points.size();
    // Before the first Keep the copy is empty while size is at least 2, the two mark bytes. Equal
    // sizes also keep the comparisons below inside the copy.
    if (geometry_.size() != size)
        return false;
    const std::uint8_t* at = geometry_.data();
    // Moves through the copy piece by piece, so the calls must follow the order in which
    // KeepGeometry appends. Bytes are compared, not numbers: 0.0 turned into -0.0 counts as a
    // change and costs just a rebuild.
    auto same = [&at](const std::uint8_t* data, size_t bytes) {
        const bool equal = bytes == 0 || std::memcmp(at, data, bytes) == 0;
        at += bytes;
        return equal;
    };
    return same(pieces.marks, sizeof pieces.marks) &&
           same(pieces.header.data(), pieces.header.size()) &&
           same(pieces.points.data(), pieces.points.size());
}

void GisPreparedShape::KeepGeometry() const {
    const GeometryPieces pieces = PiecesOf(*shape_);
    geometry_.assign(pieces.marks, pieces.marks + sizeof pieces.marks);
    geometry_.insert(geometry_.end(), pieces.header.begin(), pieces.header.end());
    geometry_.insert(geometry_.end(), pieces.points.begin(), pieces.points.end());
}

size_t GisPreparedShape::MemoryBytes() const {
    size_t bytes = geometry_.capacity();
    if (prepared_) {
        bytes += prepared_->contour.MemoryBytes() +
                 prepared_->positions_.capacity() * sizeof(prepared_->positions_[0]);
    }
    return bytes;
}

const GisPreparedShape::Prepared* GisPreparedShape::Find(double tolerance) const {
    // The byte comparison grows with the point count, so it comes last.
    if (!prepared_ || prepared_->tolerance != tolerance || !GeometryKept())
        return nullptr;
    return &*prepared_;
}

const GisPreparedShape::Prepared& GisPreparedShape::Keep(double tolerance, T_Contour contour,
                                                         bool degenerate) const {
    KeepGeometry();
    // A fresh entry also clears positionsBuilt_, without which the old contour's positions would
    // be served. References from an earlier Find or Keep now see the new contour or dangle.
    prepared_ = Prepared{};
    Prepared& p = *prepared_;
    p.tolerance = tolerance;
    p.contour = std::move(contour);
    p.degenerate = degenerate;
    return p;
}

const std::vector<std::pair<double, double>>& GisPreparedShape::Prepared::Positions() const {
    if (!positionsBuilt_) {
        positions_.reserve(contour.vertices.size());
        for (const T_Vertex& v : contour.vertices)
            positions_.emplace_back(v.x + 0.0, v.y + 0.0);
        // Ordered by x, then y, as the binary searches in GisTopology::ShareVertex require.
        std::sort(positions_.begin(), positions_.end());
        positionsBuilt_ = true;
    }
    return positions_;
}

}  // namespace gis
