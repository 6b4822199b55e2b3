#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/core/RandomAccessFile.h"
#include "gis/shapefile/AppendBuffer.h"

// The main file of a Shapefile layer (".shp") and what it shares with the index file (".shx").
//
// Header (100 bytes, both files):
//   0   i32 BE  file code 9994
//   4   5 x i32 BE unused (0)
//   24  i32 BE  file length in 16-bit words, header included
//   28  i32 LE  version 1000
//   32  i32 LE  shape type code
//   36  4 x f64 LE  XMin, YMin, XMax, YMax
//   68  4 x f64 LE  ZMin, ZMax, MMin, MMax of the records (0 where no record has the values)
// Records of the main file: number (i32 BE, 1-based), content length in words (i32 BE, the
// type word and everything after it), then the content: type code (i32 LE) and the body in the
// geometry-block layout of the shape kinds (all LE). A measure that is not known is written as
// kShpNoMeasure (readers take every value below -1e38 as "no measure").
namespace gis {

class GisShape;

inline constexpr std::uint64_t kShpHeaderBytes = 100;
// Largest content (in bytes) a record may declare; beyond it the file counts as corrupted.
inline constexpr std::uint64_t kShpMaxContentBytes = 134217727;
// The measure written where a shape has none (Z shapes carry an M section all the same).
inline constexpr double kShpNoMeasure = -1e39;
// Measures below this value are "no measure" when read.
inline constexpr double kShpNoMeasureBelow = -1e38;

struct ShpHeader {
    std::int32_t fileCode = 9994;
    std::int32_t fileLengthWords = 50;
    std::int32_t version = 1000;
    std::int32_t shapeType = 0;
    ExtentRect box = EmptyExtent;
    double zMin = 0, zMax = 0, mMin = 0, mMax = 0;

    void Encode(std::uint8_t (&bytes)[kShpHeaderBytes]) const;
    static ShpHeader Decode(const std::uint8_t (&bytes)[kShpHeaderBytes]);
};

// What a shape type code of a file means: the kind, the dimension the code stands for, and
// whether it is one of the Z or M codes (whose records may carry fewer sections). Unknown
// kind for the Null code and every code outside the format.
struct ShpCodeInfo {
    ShapeType kind = ShapeType::Unknown;
    Dimension dimension = Dimension::XY;
    bool zCode = false;
    bool mCode = false;
};
ShpCodeInfo DescribeShapeTypeCode(std::int32_t code);

// The code a shape of that kind and dimension is written with: 1/3/5/8 for XY, 11/13/15/18 for
// XYZ and XYZM, 21/23/25/28 for XYM. Unknown and Complex give 1; a dimension outside 1..4
// gives the kind's XY code.
std::int32_t ShapeTypeCode(ShapeType kind, Dimension dimension);

// The record content (type word included) of a shape, in the layout above; a shape in XYZ gets
// an M section of kShpNoMeasure. An empty shape of any kind gives the Null record (type 0, 4
// bytes). `content` is
// overwritten and reused, so a loop over many shapes allocates only while it grows. Throws
// std::logic_error for a Complex shape (the format cannot hold one).
void EncodeShapeContent(const GisShape& shape, std::vector<std::uint8_t>& content);

// A read cursor's window on the main file: a buffer that only grows, in whole steps of 64 KiB,
// and the stretch of the file it holds. Records read through it are viewed in place, so reading
// records in file order costs one file read per window and no copy per record. Views into it
// stay valid until the next read through the same window.
class ShpRecordBuffer {
public:
    static constexpr size_t kStep = 65536;
    // Makes room for `bytes`; a buffer that grows forgets what it held.
    void Reserve(size_t bytes);
    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }
    size_t Capacity() const { return capacity_; }

    // The file's bytes [offset, offset + count) when the window holds all of them, else null.
    const std::uint8_t* Find(std::uint64_t offset, size_t count) const {
        if (offset < start_ || offset - start_ > held_ || count > held_ - (offset - start_))
            return nullptr;
        return data_.get() + (offset - start_);
    }
    // Records that the buffer now holds `length` bytes of the file from `start`.
    void SetHeld(std::uint64_t start, size_t length) {
        start_ = start;
        held_ = length;
    }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    size_t capacity_ = 0;
    std::uint64_t start_ = 0;
    size_t held_ = 0;
};

// One record header as found in the main file.
struct ShpRecordHeader {
    std::uint64_t offset = 0;        // byte offset of the record header in the file
    std::int32_t number = 0;         // as stored; records are numbered by position instead
    std::int32_t contentWords = 0;   // as stored
    std::uint64_t contentBytes = 0;  // 0 for a negative length (a record without content)
    std::uint64_t Next() const { return offset + 8 + contentBytes; }
};

// A main file opened either for reading (the layer's file) or for writing (a new file, created
// or truncated). All reads check against the real size of the file, never the length field.
class GisFileSHP {
public:
    ~GisFileSHP();
    GisFileSHP(const GisFileSHP&) = delete;
    GisFileSHP& operator=(const GisFileSHP&) = delete;

    // Opens an existing file read-only and reads its header. Throws "0030 Error during mapping
    // file ..." (code 0, followed by the system's text) when it cannot be opened, and 0034 when
    // it is shorter than a header.
    static std::unique_ptr<GisFileSHP> OpenForReading(const std::filesystem::path& path);
    // Creates (or truncates) a file and writes `header` as a provisional header. Throws 0030
    // when the file cannot be created. The file is held to the main-file size limit in force
    // now (ShapefileLimits.h).
    static std::unique_ptr<GisFileSHP> Create(const std::filesystem::path& path,
                                              const ShpHeader& header);

    const std::filesystem::path& Path() const { return path_; }
    const ShpHeader& Header() const { return header_; }

    // ---- reading ----
    std::uint64_t Size() const { return size_; }
    // Reads the record header at `offset`. False when `offset` is the end of the file. Throws
    // 0034 (with the file's path) when the header or the content it declares do not lie wholly
    // inside the file, when the offset lies before the first record, and for a content length
    // of 0 or 1 word or above kShpMaxContentBytes.
    bool ReadRecordHeader(std::uint64_t offset, ShpRecordHeader& header);
    // The same, read through a cursor's window.
    bool ReadRecordHeader(std::uint64_t offset, ShpRecordHeader& header, ShpRecordBuffer& window);
    // The record's content (type word included, header.contentBytes bytes) as a view into
    // `window`, which is refilled from the record's header on when it does not hold the content.
    // Null for a record without content. Throws 0034 when the read comes short.
    const std::uint8_t* ViewContent(const ShpRecordHeader& header, ShpRecordBuffer& window);

    // ---- writing ----
    // The current end of the file in 16-bit words (where the next record header goes); the
    // size limit keeps it within 32 signed bits.
    std::int32_t PositionWords() const { return static_cast<std::int32_t>(written_ / 2); }
    // Appends a record with that number and content (type word included; its size must be
    // even and at least 4). Throws 0032 when writing fails, and the limit error 0035
    // (ShapefileLimitError) before writing anything when the record would take the file past
    // its size limit.
    void WriteRecord(std::int32_t number, const std::vector<std::uint8_t>& content);
    // Writes the final header (its length field set to the file's length) and closes the file.
    // Throws 0032 when writing fails.
    void Finish(ShpHeader header);
    // Closes without completing; used when a save is abandoned.
    void Close();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit GisFileSHP(Key) {}

private:
    // Checks the record header at `offset` (ReadRecordHeader's rules) before it is read.
    void CheckHeaderOffset(std::uint64_t offset) const;
    // Fills `header` from its 8 bytes and checks the content length it declares.
    void DecodeRecordHeader(std::uint64_t offset, const std::uint8_t* bytes,
                            ShpRecordHeader& header) const;
    // The file's bytes [offset, offset + count) in `window`, reading them when it lacks them;
    // throws 0034 when the file ends before.
    const std::uint8_t* View(ShpRecordBuffer& window, std::uint64_t offset, size_t count);
    [[noreturn]] void ThrowCorrupted() const;
    [[noreturn]] void ThrowWriteError() const;

    std::filesystem::path path_;
    ShpHeader header_;
    RandomAccessFile in_;
    std::ofstream out_;
    AppendBuffer appended_;  // records on their way to out_
    std::uint64_t size_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t maxBytes_ = 0;  // the size limit taken at Create
};

namespace shpio {

// Big- and little-endian 32-bit integers and little-endian doubles, as the files hold them.
inline std::int32_t LoadBE32(const std::uint8_t* p) {
    return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]});
}
inline void StoreBE32(std::uint8_t* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
std::int32_t LoadLE32(const std::uint8_t* p);
void StoreLE32(std::uint8_t* p, std::int32_t value);
double LoadF64(const std::uint8_t* p);
void StoreF64(std::uint8_t* p, double value);

// "0030 Error during mapping file "<path>" (code 0), <system text of errorNumber>".
[[noreturn]] void ThrowOpenError(const std::filesystem::path& path, int errorNumber);

// Opens `path` for reading; throws the file-open error (0030) for a directory, a file that
// cannot be opened or whose size cannot be read. Returns the file's size.
std::uintmax_t OpenForReadingOrThrow(RandomAccessFile& file, const std::filesystem::path& path);

// Writes `header` with the file length of `written` bytes over the first 100 bytes of a file
// being created and closes it; false when a write fails (errno tells why).
bool CompleteHeaderAndClose(std::ofstream& out, ShpHeader header, std::uint64_t written);

}  // namespace shpio

}  // namespace gis
