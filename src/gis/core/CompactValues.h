#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gis/core/GisValue.h"

// Attribute values as a few bytes each, for values kept in large numbers (the values set on
// shapes of a layer held in memory, the rows of a layer written as it comes).
//
// A value is a tag byte, then: for an integer of either width its zigzag varint; for a real
// its 8 bytes (host order); for a text its byte count (varint) and its bytes; for a date its
// year, month and day as zigzag varints (any numbers, so that impossible dates come back as
// they were). Unassigned, null, false and true are the tag alone. A row is the count of its
// values (varint) followed by them, by field index.
namespace gis {

namespace compact {

// Bytes PutValue writes for `value`.
std::size_t ValueBytes(const GisValue& value);
// Writes `value` at `out` (ValueBytes(value) bytes); returns the end.
std::uint8_t* PutValue(std::uint8_t* out, const GisValue& value);
void AppendValue(std::vector<std::uint8_t>& out, const GisValue& value);
// A row of `values`.
void AppendRow(std::vector<std::uint8_t>& out, std::span<const GisValue> values);

// The value at `p`, which is moved past it.
GisValue GetValue(const std::uint8_t*& p);
// The same into `out`, whose text storage is reused for a text.
void GetValueInto(const std::uint8_t*& p, GisValue& out);
// Past the value at `p`, without decoding it.
const std::uint8_t* SkipValue(const std::uint8_t* p);
bool IsUnassignedAt(const std::uint8_t* p);

// A row's count; `p` is moved to its first value.
std::size_t GetCount(const std::uint8_t*& p);
// The values of the row at `p`, which is moved past it.
void GetRow(const std::uint8_t*& p, std::vector<GisValue>& values);

}  // namespace compact

// One row of values owned in a single allocation: the values set on a shape, by field index.
// Empty, with nothing allocated, while none was set. Slots past the count read as unassigned.
//
// The allocation holds the row's byte count (u32), then the row. It is sized from the byte
// count by a fixed rounding (see Capacity), so that values set in field order mostly fit where
// they are, and the capacity is never stored.
class CompactValues {
public:
    CompactValues() = default;
    CompactValues(const CompactValues& other);
    CompactValues& operator=(const CompactValues& other);
    CompactValues(CompactValues&&) noexcept = default;
    CompactValues& operator=(CompactValues&&) noexcept = default;

    bool Empty() const { return data_ == nullptr; }
    std::size_t Count() const;
    // The value of slot `index`; unassigned past the count.
    GisValue At(std::size_t index) const;
    // Stores `value` in slot `index`, the row growing to index + 1 slots (new ones unassigned).
    void Set(std::size_t index, const GisValue& value);
    void Clear() { data_.reset(); }
    // Every slot decoded.
    std::vector<GisValue> Decoded() const;
    // The encoded row (a count of 0 when empty), as CompactRows keeps it.
    std::span<const std::uint8_t> Row() const;
    // Heap bytes held.
    std::size_t HeapBytes() const;

    // Reads slots in rising order without rescanning the row from its start for each: a step
    // back starts over. The row must not change while it is read.
    class Cursor {
    public:
        explicit Cursor(const CompactValues& values);
        // The value of slot `index` into `out`, reusing its text storage; false, with `out`
        // untouched, when the slot is past the count or unassigned.
        bool Read(std::size_t index, GisValue& out);

    private:
        const std::uint8_t* first_ = nullptr;  // slot 0
        const std::uint8_t* at_ = nullptr;     // slot index_
        std::size_t index_ = 0;
        std::size_t count_ = 0;
    };

private:
    static constexpr std::size_t kHeadBytes = 4;
    // The allocation for a row of `bytes` (head included): a size the allocator hands out
    // anyway, 16n + 8 up to 256, then within an eighth. Rising and idempotent, so a row that
    // grew or shrank in place still has at least Capacity(its size).
    static std::size_t Capacity(std::size_t bytes);
    std::size_t Bytes() const;  // head included; 0 when empty
    void SetBytes(std::size_t bytes);

    std::unique_ptr<std::uint8_t[]> data_;
};

}  // namespace gis
