#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gis/core/Geometry.h"

namespace gis {

// The spatial index of a layer: for every shape (by uid) the box it had when entered, and the
// query "which uids have a box meeting this one" (closed bounds: touching boxes meet) in
// O(log n + k). Invalid boxes (empty shapes) are not entered.
//
// An index may be kept beside its layer in a file of this layout (little-endian):
//   "TRSRTREE" (8 bytes), version (u32, 1), stored date (i64: the file clock's ticks when
//   written), count (u32), then per entry: uid (i32), XMin, YMin, XMax, YMax (4 x f64).
class GisRTree {
public:
    GisRTree();
    ~GisRTree();
    GisRTree(const GisRTree&) = delete;
    GisRTree& operator=(const GisRTree&) = delete;

    // Enters or replaces the entry of `uid`; an invalid box only removes it.
    void Insert(int uid, const ExtentRect& box);
    void Remove(int uid);
    // Replaces the whole content at once (packed, faster than inserting one by one).
    void Load(std::vector<std::pair<int, ExtentRect>> entries);
    void Clear();

    size_t Size() const;
    bool Empty() const { return Size() == 0; }
    std::optional<ExtentRect> Entry(int uid) const;

    // Uids whose boxes meet `box`, in the index's own order.
    void Query(const ExtentRect& box, std::vector<int>& uids) const;

    // Writes the entries with the current time as stored date. Throws std::runtime_error when
    // the file cannot be written.
    void SaveFile(const std::filesystem::path& path) const;
    // Reads a file written by SaveFile; false (and the index unchanged) when it is missing or
    // not in this layout. `storedDate` receives the date written in the file.
    bool LoadFile(const std::filesystem::path& path, std::int64_t& storedDate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gis
