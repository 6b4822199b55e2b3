/*
 * Turns attribute values into tagged, variable-length bytes and back, and edits one such row held
 * in a single heap block. Sizing and writing are a pair: ValueBytes or VarintBytes measures first,
 * the buffer is made that large, then PutValue or PutVarint fills it, so the two sides must agree
 * to the byte. Reading moves a pointer forward from value to value; no offsets are stored, so
 * reaching a slot means skipping the ones before it. The readers take no end of buffer and need
 * complete values in this encoding. CompactValues::Set works in place while the row fits its block
 * and otherwise builds a new one, and Cursor remembers its position between reads.
 */
#include "gis/core/CompactValues.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace gis {

namespace compact {

namespace {

// kUnassigned must stay 0, because CompactValues::Set fills new slots with zero bytes. The two
// integer tags share one payload form and differ only so that the width comes back with the value.
enum Tag : std::uint8_t {
    kUnassigned,
    kNull,
    kText,
    kInt32,
    kInt64,
    kReal,
    kFalse,
    kTrue,
    kDate,
};

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3. The left shift is done unsigned to keep the top bit from overflowing; the
// right shift gives all ones for a negative number.
std::uint64_t ZigZag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// Must match what PutVarint writes: 127 has 7 bits and takes (7 + 6) / 7 = 1 byte, 128 has 8 bits
// and takes 2.
std::size_t VarintBytes(std::uint64_t v) {
    // 7 bits a byte; 0 takes one.
    return std::max<std::size_t>(1, (static_cast<std::size_t>(std::bit_width(v)) + 6) / 7);
}

// Low 7 bits go first, with the high bit set on every byte but the last: 300 is written as 0xAC
// 0x02.
std::uint8_t* PutVarint(std::uint8_t* out, std::uint64_t v) {
    while (v >= 0x80) {
        *out++ = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<std::uint8_t>(v);
    return out;
}

// Rebuilds the number from its low end: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. The first byte
// without its high bit ends the loop, so `p` must stand at the start of a complete varint.
std::uint64_t GetVarint(const std::uint8_t*& p) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t byte = *p++;
        v |= std::uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0)
            return v;
    }
}

const std::uint8_t* SkipVarint(const std::uint8_t* p) {
    while ((*p++ & 0x80) != 0) {
    }
    return p;
}

// Undoes ZigZag: 5 gives 2 ^ -1 = -3, and 6 gives 3 ^ 0 = 3.
std::int64_t GetSigned(const std::uint8_t*& p) {
    const std::uint64_t v = GetVarint(p);
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

}  // namespace

// Any change here needs the same change in PutValue, since buffers are sized by this result. A
// text of 200 bytes takes 1 + 2 + 200 = 203; the date 2024-5-17 takes 1 + 2 + 1 + 1 = 5.
std::size_t ValueBytes(const GisValue& value) {
    if (value.IsText()) {
        const std::size_t size = value.Text().size();
        return 1 + VarintBytes(size) + size;
    }
    if (value.IsInt32())
        return 1 + VarintBytes(ZigZag(value.Int32()));
    if (value.IsInt64())
        return 1 + VarintBytes(ZigZag(value.Int64()));
    if (value.IsFloat())
        return 1 + sizeof(double);
    if (value.IsDate()) {
        const GisDate d = value.Date();
        return 1 + VarintBytes(ZigZag(d.Year)) + VarintBytes(ZigZag(d.Month)) +
               VarintBytes(ZigZag(d.Day));
    }
    return 1;  // unassigned, null, boolean: the tag alone
}

std::uint8_t* PutValue(std::uint8_t* out, const GisValue& value) {
    if (value.IsUnassigned()) {
        *out++ = kUnassigned;
    } else if (value.IsNull()) {
        *out++ = kNull;
    } else if (value.IsText()) {
        const std::string& text = value.Text();
        *out++ = kText;
        out = PutVarint(out, text.size());
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        out += text.size();
    } else if (value.IsInt32()) {
        *out++ = kInt32;
        out = PutVarint(out, ZigZag(value.Int32()));
    } else if (value.IsInt64()) {
        *out++ = kInt64;
        out = PutVarint(out, ZigZag(value.Int64()));
    } else if (value.IsFloat()) {
        *out++ = kReal;
        const double d = value.Float();
        // Values follow each other without padding, so `out` may not be aligned for a double and
        // the bytes are copied.
        std::memcpy(out, &d, sizeof d);
        out += sizeof d;
    } else if (value.IsBoolean()) {
        *out++ = value.Boolean() ? kTrue : kFalse;
    } else {
        const GisDate d = value.Date();
        *out++ = kDate;
        out = PutVarint(out, ZigZag(d.Year));
        out = PutVarint(out, ZigZag(d.Month));
        out = PutVarint(out, ZigZag(d.Day));
    }
    return out;
}

void AppendValue(std::vector<std::uint8_t>& out, const GisValue& value) {
    // Kept as an offset, since resize may move the buffer and invalidate pointers into it.
    const std::size_t at = out.size();
    out.resize(at + ValueBytes(value));
    PutValue(out.data() + at, value);
}

void AppendRow(std::vector<std::uint8_t>& out, std::span<const GisValue> values) {
    // Measures the whole row first so that the buffer grows once, then writes with no further size
    // checks.
    std::size_t bytes = VarintBytes(values.size());
    for (const GisValue& value : values)
        bytes += ValueBytes(value);
    const std::size_t at = out.size();
    out.resize(at + bytes);
    std::uint8_t* p = PutVarint(out.data() + at, values.size());
    for (const GisValue& value : values)
        p = PutValue(p, value);
}

// The tag byte is consumed by the switch itself, so each case starts at the payload and must leave
// `p` just past it.
void GetValueInto(const std::uint8_t*& p, GisValue& out) {
    switch (*p++) {
        case kNull:
            out = GisValue::MakeNull();
            return;
        case kText: {
            // The length has to be read first, because GetVarint moves `p` on to the text's first
            // byte.
            const auto size = static_cast<std::size_t>(GetVarint(p));
            out.AssignText(std::string_view(reinterpret_cast<const char*>(p), size));
            p += size;
            return;
        }
        case kInt32:
            out = GisValue(static_cast<std::int32_t>(GetSigned(p)));
            return;
        case kInt64:
            out = GisValue(GetSigned(p));
            return;
        case kReal: {
            double d = 0;
            std::memcpy(&d, p, sizeof d);
            p += sizeof d;
            out = GisValue(d);
            return;
        }
        case kFalse:
            out = GisValue(false);
            return;
        case kTrue:
            out = GisValue(true);
            return;
        case kDate: {
            GisDate d;
            // Separate statements fix the order of the three reads, each of which moves `p`.
            d.Year = static_cast<int>(GetSigned(p));
            d.Month = static_cast<int>(GetSigned(p));
            d.Day = static_cast<int>(GetSigned(p));
            out = GisValue(d);
            return;
        }
        // kUnassigned lands here and overwrites whatever `out` held before.
        default:
            out = GisValue();
            return;
    }
}

GisValue GetValue(const std::uint8_t*& p) {
    GisValue value;
    GetValueInto(p, value);
    return value;
}

// Only a text needs its length decoded; integers and dates are passed by looking for the end of
// each varint. The steps must match the payloads PutValue writes.
const std::uint8_t* SkipValue(const std::uint8_t* p) {
    switch (*p++) {
        case kText: {
            const auto size = static_cast<std::size_t>(GetVarint(p));
            return p + size;
        }
        case kInt32:
        case kInt64:
            return SkipVarint(p);
        case kReal:
            return p + sizeof(double);
        case kDate:
            return SkipVarint(SkipVarint(SkipVarint(p)));
        default:
            return p;
    }
}

bool IsUnassignedAt(const std::uint8_t* p) {
    return *p == kUnassigned;
}

std::size_t GetCount(const std::uint8_t*& p) {
    return static_cast<std::size_t>(GetVarint(p));
}

void GetRow(const std::uint8_t*& p, std::vector<GisValue>& values) {
    // Elements already in the vector are kept and decoded over, so their text storage can be
    // reused from row to row.
    values.resize(GetCount(p));
    for (GisValue& value : values)
        GetValueInto(p, value);
}

}  // namespace compact

// ------------------------------------------------------------------------------------------
// CompactValues

namespace {

std::uint32_t LoadU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

CompactValues::CompactValues(const CompactValues& other) {
    const std::size_t bytes = other.Bytes();
    if (bytes == 0)
        return;
    // Sized from the byte count alone, so the copy of a row that shrank in place may get a smaller
    // block than the original has.
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity(bytes));
    std::memcpy(data_.get(), other.data_.get(), bytes);
}

CompactValues& CompactValues::operator=(const CompactValues& other) {
    // The copy is completed before the move assignment replaces the old row, so a failed
    // allocation leaves this object as it was.
    if (this != &other)
        *this = CompactValues(other);
    return *this;
}

// For example, 25 bytes give 40, and 265 give 288 in steps of 32. Set relies on the result never
// falling as `bytes` rises and on Capacity(Capacity(n)) being Capacity(n).
std::size_t CompactValues::Capacity(std::size_t bytes) {
    if (bytes <= 24)
        return 24;
    if (bytes <= 264)
        return (bytes + 7) / 16 * 16 + 8;
    const std::size_t grain = std::size_t{1} << (std::bit_width(bytes - 1) - 4);
    return (bytes + grain - 1) / grain * grain;
}

std::size_t CompactValues::Bytes() const {
    return data_ ? LoadU32(data_.get()) : 0;
}

// The head is 32 bits wide, which sets the limit. `data_` must already be allocated.
void CompactValues::SetBytes(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("attribute values of one object beyond 4 GiB");
    const auto v = static_cast<std::uint32_t>(bytes);
    std::memcpy(data_.get(), &v, sizeof v);
}

std::size_t CompactValues::Count() const {
    if (!data_)
        return 0;
    const std::uint8_t* p = data_.get() + kHeadBytes;
    return compact::GetCount(p);
}

GisValue CompactValues::At(std::size_t index) const {
    GisValue value;
    // Read leaves `value` alone for a slot that is unassigned or past the count, so the default
    // unassigned value is returned.
    Cursor(*this).Read(index, value);
    return value;
}

// Setting slot 2 of an empty row to the 32-bit integer 5 writes a 4-byte head, a 1-byte count of
// 3, two zero tags and 2 value bytes: 9 bytes in a block of 24. Setting slot 0 to the same value
// then replaces its one-byte tag and makes the row 10 bytes, still in place.
void CompactValues::Set(std::size_t index, const GisValue& value) {
    const std::size_t valueBytes = compact::ValueBytes(value);
    std::size_t bytes = Bytes();
    std::size_t count = 0;
    std::size_t countBytes = 0;
    if (data_) {
        const std::uint8_t* p = data_.get() + kHeadBytes;
        count = compact::GetCount(p);
        countBytes = compact::VarintBytes(count);
    }
    if (index < count) {
        // Replaced where it lies; the rest of the row moves by the difference.
        const std::uint8_t* p = data_.get() + kHeadBytes + countBytes;
        for (std::size_t i = 0; i < index; ++i)
            p = compact::SkipValue(p);
        const std::size_t begin = static_cast<std::size_t>(p - data_.get());
        const std::size_t end = static_cast<std::size_t>(compact::SkipValue(p) - data_.get());
        const std::size_t newBytes = bytes - (end - begin) + valueBytes;
        // The block holds at least Capacity(bytes), though its real size is not recorded. Staying
        // within that bound keeps the same true for the new byte count.
        if (newBytes <= Capacity(bytes)) {
            // The tail moves before the value is written, or a longer value would overwrite it.
            // Source and target can overlap, hence memmove.
            std::memmove(data_.get() + begin + valueBytes, data_.get() + end, bytes - end);
        } else {
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity(newBytes));
            std::memcpy(grown.get(), data_.get(), begin);
            std::memcpy(grown.get() + begin + valueBytes, data_.get() + end, bytes - end);
            data_ = std::move(grown);
        }
        compact::PutValue(data_.get() + begin, value);
        SetBytes(newBytes);
        return;
    }
    // Appended, after unassigned slots up to it.
    const std::size_t newCount = index + 1;
    const std::size_t newCountBytes = compact::VarintBytes(newCount);
    const std::size_t oldValues = data_ ? bytes - kHeadBytes - countBytes : 0;
    const std::size_t gap = index - count;
    const std::size_t newBytes = kHeadBytes + newCountBytes + oldValues + gap + valueBytes;
    // A longer count shifts all the values behind it: going from 127 to 128 slots takes a second
    // count byte, so the row is rebuilt even if it would fit.
    if (data_ && newCountBytes == countBytes && newBytes <= Capacity(bytes)) {
        compact::PutVarint(data_.get() + kHeadBytes, newCount);
    } else {
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity(newBytes));
        compact::PutVarint(grown.get() + kHeadBytes, newCount);
        if (oldValues > 0) {
            std::memcpy(grown.get() + kHeadBytes + newCountBytes,
                        data_.get() + kHeadBytes + countBytes, oldValues);
        }
        data_ = std::move(grown);
    }
    std::uint8_t* out = data_.get() + kHeadBytes + newCountBytes + oldValues;
    std::memset(out, 0, gap);  // the unassigned tag
    compact::PutValue(out + gap, value);
    SetBytes(newBytes);
}

std::vector<GisValue> CompactValues::Decoded() const {
    std::vector<GisValue> values;
    if (data_) {
        const std::uint8_t* p = data_.get() + kHeadBytes;
        compact::GetRow(p, values);
    }
    return values;
}

std::span<const std::uint8_t> CompactValues::Row() const {
    // An empty object owns no bytes, so it hands out this static row with a count of 0. Otherwise
    // the span points into the object's own block and lasts only until the row is changed or
    // destroyed.
    static constexpr std::uint8_t kNoValues[1] = {0};
    if (!data_)
        return kNoValues;
    return {data_.get() + kHeadBytes, Bytes() - kHeadBytes};
}

std::size_t CompactValues::HeapBytes() const {
    return data_ ? Capacity(Bytes()) : 0;
}

CompactValues::Cursor::Cursor(const CompactValues& values) {
    // The count stays 0, so every Read returns false before touching the null pointers.
    if (!values.data_)
        return;
    const std::uint8_t* p = values.data_.get() + kHeadBytes;
    count_ = compact::GetCount(p);
    first_ = at_ = p;
}

// Reading slots 3, 5 and then 4 skips three values, then two, then starts over and skips four.
bool CompactValues::Cursor::Read(std::size_t index, GisValue& out) {
    if (index >= count_)
        return false;
    if (index < index_) {
        at_ = first_;
        index_ = 0;
    }
    for (; index_ < index; ++index_)
        at_ = compact::SkipValue(at_);
    if (compact::IsUnassignedAt(at_))
        return false;
    // Decoding moves a copy of the pointer, so `at_` still matches `index_` and the same slot can
    // be read again.
    const std::uint8_t* p = at_;
    compact::GetValueInto(p, out);
    return true;
}

}  // namespace gis
