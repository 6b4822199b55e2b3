/*
 * Holds a shape as raw byte sections: a header with box, counts and part starts, 16 bytes of X and
 * Y per point, and optional Z and M arrays of 8 bytes per value. The sections either view memory
 * of the caller, after AttachShared, or own their buffers. Editing methods call MakeOwned first,
 * then reserve room, write the values and store the new count last, because sizes are derived from
 * the counts in the header. Appending or removing points does not update the box; SetBox has to do
 * that.
 */
#include "gis/vector/GeometryBlock.h"

#include <algorithm>

namespace gis {

namespace {

constexpr size_t kHeaderStep = 64;
constexpr size_t kArrayStep = 256;
constexpr size_t kExactStep = 8;  // every section's size is a multiple of 4 or 8

// Rounds up to a multiple of step: with step 64, 65 becomes 128 and 64 stays 64.
size_t RoundUp(size_t n, size_t step) {
    return (n + step - 1) / step * step;
}

}  // namespace

// Both sizes are totals in bytes: needed is the room wanted, used is how much of the present view
// to carry over. A capacity of 0 marks a view of foreign memory or an empty section, which then
// moves to the inline bytes if it fits or to a new buffer.
void GeometryBlock::Section::Reserve(size_t needed, size_t used, size_t step,
                                     std::uint8_t* inlineBytes, size_t inlineCapacity) {
    if (needed <= capacity && Owned(inlineBytes))
        return;
    if (capacity == 0 && inlineBytes != nullptr && needed <= inlineCapacity) {
        if (view != nullptr && view != inlineBytes && used > 0)
            std::memcpy(inlineBytes, view, used);
        own.reset();
        view = inlineBytes;
        capacity = inlineCapacity;
        return;
    }
    // With step 256, a first request for 16 bytes gets 256. Growing that to 272 takes the larger
    // of 272 and 384, rounds to 512 and adds a step, giving 768.
    size_t newCapacity;
    if (capacity == 0) {
        newCapacity = RoundUp(std::max<size_t>(needed, 1), step);
    } else {
        // The next whole step past what is needed, and at least half again as much as before,
        // so that long shapes do not copy their points once per step.
        newCapacity = RoundUp(std::max(needed, capacity + capacity / 2), step) + step;
    }
    // The new bytes are not initialised, so callers must fill whatever they reserve beyond used.
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(newCapacity);
    if (view != nullptr && used > 0)
        std::memcpy(buffer.get(), view, used);
    // Only now is the old buffer freed; the view may have pointed into it, so the copy had to come
    // first.
    own = std::move(buffer);
    view = own.get();
    capacity = newCapacity;
}

// Without a part table the points form one implicit part, and a block without points has none.
int GeometryBlock::NumParts() const {
    if (!header_.view)
        return 0;
    if (!hasParts_)
        return NumPoints() > 0 ? 1 : 0;
    return LoadI32(header_.view + CountsOffset());
}

int GeometryBlock::NumPoints() const {
    if (!header_.view)
        return 0;
    // With a part table the header stores the part count first and the point count 4 bytes after
    // it.
    return LoadI32(header_.view + CountsOffset() + (hasParts_ ? 4 : 0));
}

// Does not check part; callers must pass one below NumParts.
int GeometryBlock::PartStart(int part) const {
    if (!hasParts_)
        return 0;
    return LoadI32(header_.view + PartIndexOffset() + 4 * static_cast<size_t>(part));
}

int GeometryBlock::PartSize(int part) const {
    const int parts = NumParts();
    if (part < 0 || part >= parts)
        return 0;
    if (!hasParts_)
        return NumPoints();
    // Only starts are stored, so a part ends where the next begins and the last one ends at the
    // point count. Starts 0 and 5 with 8 points give sizes 5 and 3.
    const int end = part + 1 < parts ? PartStart(part + 1) : NumPoints();
    return end - PartStart(part);
}

// Turns a position within a part into one in the whole point array, or -1 when out of range. With
// starts 0 and 5 and 8 points, part 1 index 2 is 7 and index 3 is -1.
int GeometryBlock::PointIndex(int part, int index) const {
    if (!header_.view || index < 0)
        return -1;
    const int points = NumPoints();
    if (!hasParts_)
        return part == 0 && index < points ? index : -1;
    const int parts = LoadI32(header_.view + CountsOffset());
    if (part < 0 || part >= parts)
        return -1;
    const int start = PartStart(part);
    const int end = part + 1 < parts ? PartStart(part + 1) : points;
    return index < end - start ? start + index : -1;
}

ExtentRect GeometryBlock::Box() const {
    if (!header_.view)
        return EmptyExtent;
    return {LoadF64(header_.view), LoadF64(header_.view + 8), LoadF64(header_.view + 16),
            LoadF64(header_.view + 24)};
}

// Depends on the stored part count, so callers that change the count must take the old size first.
// A negative count is treated as 0.
size_t GeometryBlock::HeaderBytes() const {
    if (!header_.view)
        return 0;
    if (!hasParts_)
        return kBoxBytes + 4;
    return PartIndexOffset() + 4 * static_cast<size_t>(std::max(0, NumParts()));
}

// Copies nothing: the caller's memory must stay valid until the block is edited, cleared or
// attached elsewhere. The header is read in the layout that hasParts_ selects.
void GeometryBlock::AttachShared(const std::uint8_t* header, const std::uint8_t* points,
                                 const std::uint8_t* z, const std::uint8_t* m) {
    header_.Release();
    points_.Release();
    header_.view = header;
    points_.view = points;
    if (z != nullptr || m != nullptr) {
        // Kept from record to record: a cursor's shape attaches every record of a file.
        ValueSection(0).Release();
        // ValueSection has created the pair if it was absent, so the direct access below is valid.
        // Either array may still be null.
        ValueSection(1).Release();
        (*values_)[0].view = z;
        (*values_)[1].view = m;
    } else {
        values_.reset();
    }
    shared_ = true;
}

void GeometryBlock::Clear() {
    header_.Release();
    points_.Release();
    values_.reset();
    shared_ = false;
}

// Clears this block before reading other, so other must be a different block. The header is copied
// byte for byte while hasParts_ is not, so both blocks need the same layout.
void GeometryBlock::CopyFrom(const GeometryBlock& other, bool withZ, bool withM) {
    Clear();
    if (!other.header_.view)
        return;
    const size_t headerBytes = other.HeaderBytes();
    const size_t n = static_cast<size_t>(std::max(0, other.NumPoints()));
    // A copy is sized to what it holds: copies are what a layer built in memory keeps, most
    // never edited again (an edit grows the buffer by the usual steps).
    header_.view = other.header_.view;
    // The view points at the other block's bytes for a moment, and Reserve copies them into memory
    // of this block.
    header_.Reserve(headerBytes, headerBytes, kExactStep, headerInline_, sizeof headerInline_);
    points_.view = other.points_.view;
    points_.Reserve(16 * n, 16 * n, kExactStep);
    auto copyValues = [n](Section& target, const std::uint8_t* source) {
        target.view = source;
        // A value array that was requested but does not exist in the source is filled with zeros.
        target.Reserve(8 * n, source ? 8 * n : 0, kExactStep);
        if (!source)
            std::memset(target.Writable(), 0, 8 * n);
    };
    if (withZ)
        copyValues(ValueSection(0), other.ZData());
    if (withM)
        copyValues(ValueSection(1), other.MData());
    shared_ = false;
}

void GeometryBlock::ReserveHeader(size_t needed, size_t used) {
    header_.Reserve(needed, used, kHeaderStep, headerInline_, sizeof headerInline_);
}

// Index 0 is Z and 1 is M. The pair is allocated on first use, so shapes with only X and Y do not
// pay for it.
GeometryBlock::Section& GeometryBlock::ValueSection(int which) {
    if (!values_)
        values_ = std::make_unique<std::array<Section, 2>>();
    return (*values_)[static_cast<size_t>(which)];
}

// Has to run before any write to a shared block, which would otherwise change the caller's memory.
// Pointers into the sections taken earlier do not follow the move.
void GeometryBlock::MakeOwned() {
    if (!shared_)
        return;
    // Both sizes are read through the header, so they are taken before it is moved.
    const size_t headerBytes = HeaderBytes();
    const size_t n = static_cast<size_t>(std::max(0, NumPoints()));
    // Reserve copies the viewed bytes into a new buffer and points the view at it.
    header_.capacity = 0;
    ReserveHeader(headerBytes, headerBytes);
    points_.capacity = 0;
    points_.Reserve(16 * n, 16 * n, kArrayStep);
    if (values_) {
        for (Section& s : *values_) {
            if (s.view) {
                s.capacity = 0;
                s.Reserve(8 * n, 8 * n, kArrayStep);
            }
        }
    }
    shared_ = false;
}

// Writes the count only; the arrays must already hold n points and the header must be owned.
void GeometryBlock::SetNumPoints(int n) {
    StoreI32(HeaderWritable() + CountsOffset() + (hasParts_ ? 4 : 0), n);
}

void GeometryBlock::SetNumParts(int n) {
    StoreI32(HeaderWritable() + CountsOffset(), n);
}

void GeometryBlock::SetPartStart(int part, int start) {
    StoreI32(HeaderWritable() + PartIndexOffset() + 4 * static_cast<size_t>(part), start);
}

// With a part table the block starts with one empty part, otherwise with none. The box is all
// zeros until SetBox.
void GeometryBlock::InitEmpty() {
    Clear();
    const size_t bytes = hasParts_ ? PartIndexOffset() + 4 : kBoxBytes + 4;
    ReserveHeader(bytes, 0);
    std::memset(HeaderWritable(), 0, bytes);
    if (hasParts_)
        SetNumParts(1);  // one part starting at point 0
}

void GeometryBlock::SetBox(const ExtentRect& box) {
    MakeOwned();
    std::uint8_t* h = HeaderWritable();
    StoreF64(h, box.XMin);
    StoreF64(h + 8, box.YMin);
    StoreF64(h + 16, box.XMax);
    StoreF64(h + 24, box.YMax);
}

void GeometryBlock::AppendPart() {
    if (!hasParts_)
        return;
    MakeOwned();
    const int parts = NumParts();
    // Taken before the part count changes, since HeaderBytes would then include the new entry.
    const size_t used = HeaderBytes();
    ReserveHeader(used + 4, used);
    SetNumParts(parts + 1);
    // Starting at the current point count makes the new part empty; points appended later fall
    // into it.
    SetPartStart(parts, NumPoints());
}

// Removes the start entry and moves no points, so the part must be empty. Starts 0, 5, 5, 8
// without part 1 become 0, 5, 8.
void GeometryBlock::RemoveEmptyPart(int part) {
    MakeOwned();
    const int parts = NumParts();
    if (!hasParts_ || part < 0 || part >= parts)
        return;
    std::uint8_t* index = HeaderWritable() + PartIndexOffset();
    std::memmove(index + 4 * static_cast<size_t>(part), index + 4 * static_cast<size_t>(part + 1),
                 4 * static_cast<size_t>(parts - part - 1));
    SetNumParts(parts - 1);
}

// The point joins the last part, whose end is the point count.
void GeometryBlock::AppendPoint(const Point3D& p, bool withZ, bool withM) {
    MakeOwned();
    const size_t n = static_cast<size_t>(NumPoints());
    points_.Reserve(16 * (n + 1), 16 * n, kArrayStep);
    StoreF64(points_.Writable() + 16 * n, p.X);
    StoreF64(points_.Writable() + 16 * n + 8, p.Y);
    // A value array that did not exist yet starts with zeros for the points before.
    auto appendValue = [n](Section& s, double v) {
        // Has to be read before Reserve, which gives the section a view in any case.
        const bool existed = s.view != nullptr;
        s.Reserve(8 * (n + 1), existed ? 8 * n : 0, kArrayStep);
        if (!existed)
            std::memset(s.Writable(), 0, 8 * n);
        StoreF64(s.Writable() + 8 * n, v);
    };
    if (withZ)
        appendValue(ValueSection(0), p.Z);
    if (withM)
        appendValue(ValueSection(1), p.M);
    SetNumPoints(static_cast<int>(n + 1));
}

// Only makes room: count is the number of points to come on top of those present, and the stored
// count stays.
void GeometryBlock::ReservePoints(size_t count) {
    MakeOwned();
    const size_t n = static_cast<size_t>(std::max(0, NumPoints()));
    // A builder that knows its points asks for about what it needs: the smaller step.
    points_.Reserve(16 * (n + count), 16 * n, kHeaderStep);
}

// The source must not lie in this block's own buffer, which Reserve may free before the copy.
void GeometryBlock::AppendPoints(const Point2D* points, size_t count) {
    static_assert(sizeof(Point2D) == 16, "a Point2D is the X, Y pair of the point array");
    MakeOwned();
    const size_t n = static_cast<size_t>(NumPoints());
    points_.Reserve(16 * (n + count), 16 * n, kArrayStep);
    std::memcpy(points_.Writable() + 16 * n, points, 16 * count);
    SetNumPoints(static_cast<int>(n + count));
}

// Lowers the count only; the bytes stay and the next append overwrites them.
void GeometryBlock::RemoveLastPoint() {
    MakeOwned();
    const int n = NumPoints();
    if (n > 0)
        SetNumPoints(n - 1);
}

void GeometryBlock::InsertPointAtPartEnd(int part, const Point3D& p, bool withZ, bool withM) {
    MakeOwned();
    const int parts = NumParts();
    if (part < 0 || part >= parts)
        return;
    const size_t n = static_cast<size_t>(NumPoints());
    // Index just past the part's last point. With starts 0 and 5 and 8 points, adding to part 0
    // gives 5: three points move up, the second start becomes 6 and the count 9.
    const size_t at = static_cast<size_t>(PartStart(part) + PartSize(part));
    points_.Reserve(16 * (n + 1), 16 * n, kArrayStep);
    std::memmove(points_.Writable() + 16 * (at + 1), points_.Writable() + 16 * at, 16 * (n - at));
    StoreF64(points_.Writable() + 16 * at, p.X);
    StoreF64(points_.Writable() + 16 * at + 8, p.Y);
    auto insertValue = [&](Section& s, double v) {
        const bool existed = s.view != nullptr;
        s.Reserve(8 * (n + 1), existed ? 8 * n : 0, kArrayStep);
        // Zeros stand in for the existing points before the tail is shifted, so the shift never
        // reads uninitialised bytes.
        if (!existed)
            std::memset(s.Writable(), 0, 8 * n);
        std::memmove(s.Writable() + 8 * (at + 1), s.Writable() + 8 * at, 8 * (n - at));
        StoreF64(s.Writable() + 8 * at, v);
    };
    if (withZ)
        insertValue(ValueSection(0), p.Z);
    if (withM)
        insertValue(ValueSection(1), p.M);
    // Each later part begins one point further on; the starts up to this part stay as they are.
    for (int later = part + 1; later < parts; ++later)
        SetPartStart(later, PartStart(later) + 1);
    SetNumPoints(static_cast<int>(n + 1));
}

}  // namespace gis
