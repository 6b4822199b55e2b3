/*
 * Turns the collected boxes into finished R-tree nodes, from the leaves up. Add narrows each box
 * to floats and stores it; Build takes the whole list, lets Pack sort and cut it, writes one blob
 * per group and keeps one covering entry per node as input for the next level, until a level fits
 * in a single node. Nodes and parent links go out as they are made, the row ids only after the
 * last level.
 */
#include "gis/gpkg/GpkgSpatialIndex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace gis {

namespace {

constexpr std::size_t kCellBytes = 8 + 4 * 4;  // id, four f32
constexpr std::size_t kNodeHeaderBytes = 4;    // depth, cell count

// The nearest float at or below (above) the value.
float Down(double v) {
    // Handled before the cast, since converting a double outside the float range is undefined. The
    // largest finite float is still a valid lower bound here.
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -INFINITY;
    float f = static_cast<float>(v);
    // The cast rounds to nearest, which may land above v: 0.1 becomes 0.10000000149, so Down steps
    // to 0.09999999404 while Up keeps the cast value.
    if (static_cast<double>(f) > v)
        f = std::nextafter(f, -INFINITY);
    return f;
}
float Up(double v) {
    if (v > FLT_MAX)
        return INFINITY;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v)
        f = std::nextafter(f, INFINITY);
    return f;
}

void PutBE16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void PutBE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}
void PutBE64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = static_cast<std::uint8_t>(v);
}

double CenterX(const GpkgSpatialIndex::Entry& e) {
    // Widened first, so that adding two large floats cannot overflow.
    return (static_cast<double>(e.box[0]) + e.box[1]) / 2;
}
double CenterY(const GpkgSpatialIndex::Entry& e) {
    return (static_cast<double>(e.box[2]) + e.box[3]) / 2;
}

// Orders the items sort-tile-recursively and cuts them into nodes of at most `maxCells`:
// the returned offsets start each node, the last is the end.
std::vector<std::size_t> Pack(std::vector<GpkgSpatialIndex::Entry>& items, std::size_t maxCells) {
    using Entry = GpkgSpatialIndex::Entry;
    const std::size_t n = items.size();
    // Needs at least one item, or slices would be 0 and divide below. With 1000 items and 51
    // cells: 20 nodes, 5 slices, 4 * 51 = 204 items per slice; the last slice has 184, cut into 4
    // nodes of 46.
    const std::size_t nodes = (n + maxCells - 1) / maxCells;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(nodes))));
    const std::size_t perSlice = ((nodes + slices - 1) / slices) * maxCells;
    std::sort(items.begin(), items.end(),
              [](const Entry& a, const Entry& b) { return CenterX(a) < CenterX(b); });
    std::vector<std::size_t> starts;
    for (std::size_t first = 0; first < n; first += perSlice) {
        const std::size_t last = std::min(n, first + perSlice);
        const auto begin = items.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = items.begin() + static_cast<std::ptrdiff_t>(last);
        std::sort(begin, end,
                  [](const Entry& a, const Entry& b) { return CenterY(a) < CenterY(b); });
        // The slice's items spread evenly over as few nodes as hold them.
        const std::size_t size = last - first;
        const std::size_t groups = (size + maxCells - 1) / maxCells;
        for (std::size_t g = 0; g < groups; ++g)
            starts.push_back(first + size * g / groups);
    }
    starts.push_back(n);
    return starts;
}

}  // namespace

void GpkgSpatialIndex::Add(std::int64_t id, const ExtentRect& box) {
    entries_.push_back({id, {Down(box.XMin), Up(box.XMax), Down(box.YMin), Up(box.YMax)}});
}

void GpkgSpatialIndex::Build(std::size_t nodeBytes, const Output& out) {
    // The cap keeps the count within its u16. With several entries, nodeBytes must allow at least
    // two cells (52 bytes), or the levels would never shrink to one node.
    const std::size_t maxCells =
        std::min<std::size_t>((nodeBytes - kNodeHeaderBytes) / kCellBytes, 0xFFFF);
    std::vector<Entry> level = std::move(entries_);
    entries_ = {};
    std::vector<std::uint8_t> blob(nodeBytes, 0);
    if (level.empty()) {
        out.node(1, blob);
        return;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> rowids;
    rowids.reserve(level.size());
    // Number 1 is reserved for the root, known only once a level forms a single group.
    std::int64_t nextNode = 2;
    for (unsigned depth = 0;; ++depth) {
        const std::vector<std::size_t> starts = Pack(level, maxCells);
        const std::size_t groups = starts.size() - 1;
        const bool root = groups == 1;
        std::vector<Entry> above;
        above.reserve(groups);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::int64_t node = root ? 1 : nextNode++;
            // One buffer serves all nodes, so cells of the previous one must be cleared, and a
            // callback must copy what it keeps.
            std::fill(blob.begin(), blob.end(), 0);
            PutBE16(blob.data(), root ? depth : 0);
            PutBE16(blob.data() + 2, static_cast<unsigned>(starts[g + 1] - starts[g]));
            Entry box = level[starts[g]];
            box.id = node;
            std::uint8_t* cell = blob.data() + kNodeHeaderBytes;
            for (std::size_t i = starts[g]; i < starts[g + 1]; ++i, cell += kCellBytes) {
                const Entry& e = level[i];
                PutBE64(cell, static_cast<std::uint64_t>(e.id));
                for (int k = 0; k < 4; ++k) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &e.box[k], 4);
                    PutBE32(cell + 8 + 4 * k, bits);
                }
                box.box[0] = std::min(box.box[0], e.box[0]);
                box.box[1] = std::max(box.box[1], e.box[1]);
                box.box[2] = std::min(box.box[2], e.box[2]);
                box.box[3] = std::max(box.box[3], e.box[3]);
                // Above the leaves, e.id is a child's node number, so its parent link is known at
                // once.
                if (depth == 0)
                    rowids.emplace_back(e.id, node);
                else
                    out.parent(e.id, node);
            }
            out.node(node, blob);
            above.push_back(box);
        }
        if (root)
            break;
        level = std::move(above);
    }
    // Pack left the leaf entries in spatial order; sorting the pairs restores the promised rowid
    // order.
    std::sort(rowids.begin(), rowids.end());
    for (const auto& [rowid, node] : rowids)
        out.rowid(rowid, node);
}

}  // namespace gis
