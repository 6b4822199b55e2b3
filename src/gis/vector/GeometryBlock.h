#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gis/core/Geometry.h"

namespace gis {

static_assert(std::endian::native == std::endian::little,
              "geometry blocks hold the Shapefile's little-endian layout in place");

// The geometry of a MultiPoint, Arc or Polygon shape, laid out byte for byte as the content of
// a Shapefile record after its shape-type word (all values little-endian, possibly unaligned):
//
//   header  XMin, YMin, XMax, YMax                     4 x f64
//           MultiPoint: NumPoints                      i32
//           Arc/Polygon: NumParts, NumPoints           2 x i32, then one start index per part
//   points  X, Y per point                             2 x f64 each
//   z       one Z per point (the ZMin/ZMax pair is kept by the shape)
//   m       one M per point (likewise MMin/MMax)
//
// Each of the four sections is either a view into memory the block does not own (a read
// cursor's record buffer: "shared") or a buffer of its own. Every editing call first takes
// own copies of all sections. Buffers grow in whole steps (64 bytes for the header, 256 for the
// arrays), and geometrically, so building a shape point by point costs amortised O(1) per point.
class GeometryBlock {
public:
    explicit GeometryBlock(bool hasParts) : hasParts_(hasParts) {}
    GeometryBlock(const GeometryBlock&) = delete;
    GeometryBlock& operator=(const GeometryBlock&) = delete;

    bool HasParts() const { return hasParts_; }
    bool HasHeader() const { return header_.view != nullptr; }
    bool IsShared() const { return shared_; }

    int NumParts() const;
    int NumPoints() const;
    int PartStart(int part) const;  // index of the part's first point
    int PartSize(int part) const;
    // The index in the point array of point `index` of `part`, or -1 when out of range.
    int PointIndex(int part, int index) const;
    ExtentRect Box() const;

    Point2D XY(int index) const {
        return {LoadF64(points_.view + 16 * index), LoadF64(points_.view + 16 * index + 8)};
    }
    double Z(int index) const {
        const std::uint8_t* z = ZData();
        return z ? LoadF64(z + 8 * index) : 0.0;
    }
    double M(int index) const {
        const std::uint8_t* m = MData();
        return m ? LoadF64(m + 8 * index) : 0.0;
    }
    bool HasZValues() const { return ZData() != nullptr; }
    bool HasMValues() const { return MData() != nullptr; }

    // Views a record's sections without copying. `z` and `m` may be null; the caller has checked
    // that every section holds what the header's counts say.
    void AttachShared(const std::uint8_t* header, const std::uint8_t* points, const std::uint8_t* z,
                      const std::uint8_t* m);

    // Drops all geometry (no header: no parts, no points).
    void Clear();

    // An owned deep copy of `other`'s sections; `withZ`/`withM` decide whether value arrays
    // exist (missing ones are filled with 0).
    void CopyFrom(const GeometryBlock& other, bool withZ, bool withM);

    // ---- editing (all take own memory first) ----
    // Creates the header with zero box and counts; with parts, one part starting at 0.
    void InitEmpty();
    void SetBox(const ExtentRect& box);
    // Appends a part starting at the current end of the points.
    void AppendPart();
    // Removes a part that holds no points.
    void RemoveEmptyPart(int part);
    void AppendPoint(const Point3D& p, bool withZ, bool withM);
    // Room in the X, Y array for `count` more points, in 64-byte steps: the caller knows how
    // many follow (the Z and M arrays grow as before).
    void ReservePoints(size_t count);
    // AppendPoint of `count` 2-D points, for a block without Z and M arrays.
    void AppendPoints(const Point2D* points, size_t count);
    void RemoveLastPoint();
    // Inserts a point at the end of `part`, moving later parts on by one.
    void InsertPointAtPartEnd(int part, const Point3D& p, bool withZ, bool withM);

    static double LoadF64(const std::uint8_t* p) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static std::int32_t LoadI32(const std::uint8_t* p) {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    static void StoreF64(std::uint8_t* p, double v) { std::memcpy(p, &v, sizeof v); }
    static void StoreI32(std::uint8_t* p, std::int32_t v) { std::memcpy(p, &v, sizeof v); }

    // Byte sizes of the sections as they are now.
    size_t HeaderBytes() const;
    size_t PointBytes() const { return 16 * static_cast<size_t>(NumPoints()); }
    const std::uint8_t* HeaderData() const { return header_.view; }
    const std::uint8_t* PointData() const { return points_.view; }
    const std::uint8_t* ZData() const { return values_ ? (*values_)[0].view : nullptr; }
    const std::uint8_t* MData() const { return values_ ? (*values_)[1].view : nullptr; }

    // Bytes allocated on the heap for the four sections (0 while shared; a header inside the
    // block counts nothing); for tests of the growth rule.
    size_t Capacity() const {
        return (header_.own ? header_.capacity : 0) + points_.capacity +
               (values_ ? (*values_)[0].capacity + (*values_)[1].capacity : 0);
    }

private:
    // A section's memory. Only the header may live inside the block (`inlineBytes`, the
    // block's headerInline_): the others pass null, which keeps a section three words wide.
    struct Section {
        const std::uint8_t* view = nullptr;
        std::unique_ptr<std::uint8_t[]> own;
        size_t capacity = 0;

        bool Owned(const std::uint8_t* inlineBytes = nullptr) const {
            return own || (view != nullptr && view == inlineBytes);
        }
        std::uint8_t* Writable(std::uint8_t* inlineBytes = nullptr) {
            return own ? own.get()
                       : (view != nullptr && view == inlineBytes ? inlineBytes : nullptr);
        }
        // Room for `needed` bytes, keeping the `used` ones; a first small section goes to
        // `inlineBytes` (of `inlineCapacity`) where given. `step` rounds a new buffer's size.
        void Reserve(size_t needed, size_t used, size_t step, std::uint8_t* inlineBytes = nullptr,
                     size_t inlineCapacity = 0);
        void Release() {
            view = nullptr;
            own.reset();
            capacity = 0;
        }
    };

    static constexpr size_t kBoxBytes = 32;
    size_t CountsOffset() const { return kBoxBytes; }
    size_t PartIndexOffset() const { return kBoxBytes + 8; }
    void SetNumPoints(int n);
    void SetNumParts(int n);
    void SetPartStart(int part, int start);
    void MakeOwned();
    std::uint8_t* HeaderWritable() { return header_.Writable(headerInline_); }
    // The Z (0) or M (1) section, made where there is none yet.
    Section& ValueSection(int which);
    void ReserveHeader(size_t needed, size_t used);

    bool hasParts_;
    bool shared_ = false;
    Section header_, points_;
    // The Z and M sections, apart: most shapes have neither, and a layer held in memory keeps
    // hundreds of thousands of blocks.
    std::unique_ptr<std::array<Section, 2>> values_;
    // A header of up to two parts (the box, the counts and two part starts): most shapes
    // have one ring or line.
    alignas(8) std::uint8_t headerInline_[48];
};

}  // namespace gis
