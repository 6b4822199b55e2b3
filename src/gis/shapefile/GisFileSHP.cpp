/*
 * Reads and writes the main file of a Shapefile layer and turns shapes into record content. For
 * reading, OpenForReading decodes the header, ReadRecordHeader checks a record's place and
 * declared length against the real file size, and ViewContent hands out the content from the
 * caller's window. For writing, Create puts down a provisional header, WriteRecord appends content
 * such as EncodeShapeContent produces, and Finish comes last because it goes back to fill in the
 * length. Record positions, the limit check and the final length all rest on the running byte
 * count written_.
 */
#include "gis/shapefile/GisFileSHP.h"

#include "gis/shapefile/RingOrder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "gis/core/GisException.h"
#include "gis/shapefile/ShapefileLimits.h"
#include "gis/vector/GisShape.h"

namespace gis {

namespace shpio {

std::int32_t LoadLE32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by
    // 24 would not fit a signed int. The bytes E8 03 00 00 give 1000.
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                                     (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
}

void StoreLE32(std::uint8_t* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Doubles are stored little-endian, which is the native order (GeometryBlock asserts it).
double LoadF64(const std::uint8_t* p) {
    double v;
    // Copied rather than read through a cast pointer, because the fields need not be aligned: the
    // header's first double sits at byte 36.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void StoreF64(std::uint8_t* p, double value) {
    std::memcpy(p, &value, sizeof value);
}

void ThrowOpenError(const std::filesystem::path& path, int errorNumber) {
    throw GisException::WithDetail(GisError::FileMapping, path.string(), ", ",
                                   std::system_category().message(errorNumber), 0);
}

}  // namespace shpio

using namespace shpio;

// ---- header and codes ---------------------------------------------------------------------

void ShpHeader::Encode(std::uint8_t (&bytes)[kShpHeaderBytes]) const {
    // Clears the unused bytes 4 to 23 too, which none of the stores below touch.
    std::memset(bytes, 0, sizeof bytes);
    StoreBE32(bytes, fileCode);
    // The file code and the length are big-endian while everything from byte 28 on is
    // little-endian, so the two store functions must not be swapped.
    StoreBE32(bytes + 24, fileLengthWords);
    StoreLE32(bytes + 28, version);
    StoreLE32(bytes + 32, shapeType);
    StoreF64(bytes + 36, box.XMin);
    StoreF64(bytes + 44, box.YMin);
    StoreF64(bytes + 52, box.XMax);
    StoreF64(bytes + 60, box.YMax);
    StoreF64(bytes + 68, zMin);
    StoreF64(bytes + 76, zMax);
    StoreF64(bytes + 84, mMin);
    StoreF64(bytes + 92, mMax);
}

ShpHeader ShpHeader::Decode(const std::uint8_t (&bytes)[kShpHeaderBytes]) {
    ShpHeader h;
    h.fileCode = LoadBE32(bytes);
    h.fileLengthWords = LoadBE32(bytes + 24);
    h.version = LoadLE32(bytes + 28);
    h.shapeType = LoadLE32(bytes + 32);
    h.box = {LoadF64(bytes + 36), LoadF64(bytes + 44), LoadF64(bytes + 52), LoadF64(bytes + 60)};
    h.zMin = LoadF64(bytes + 68);
    h.zMax = LoadF64(bytes + 76);
    h.mMin = LoadF64(bytes + 84);
    h.mMax = LoadF64(bytes + 92);
    return h;
}

namespace {

// DescribeShapeTypeCode by code, for the codes 0..28 (a look-up: every record asks).
constexpr std::array<ShpCodeInfo, 29> MakeCodeTable() {
    // Codes that get no entry below, such as 0, 2 and 4, keep the default of an Unknown kind.
    std::array<ShpCodeInfo, 29> table{};
    const ShapeType kinds[] = {ShapeType::Point, ShapeType::Arc, ShapeType::Polygon,
                               ShapeType::MultiPoint};
    const int bases[] = {1, 3, 5, 8};
    for (int k = 0; k < 4; ++k) {
        table[bases[k]] = {kinds[k], Dimension::XY, false, false};
        // Z codes are described as XYZM because their records have room for measures as well. For
        // Polygon (base 5) the three entries are 5, 15 and 25.
        table[bases[k] + 10] = {kinds[k], Dimension::XYZM, true, false};
        table[bases[k] + 20] = {kinds[k], Dimension::XYM, false, true};
    }
    return table;
}
constexpr std::array<ShpCodeInfo, 29> kCodeTable = MakeCodeTable();

}  // namespace

ShpCodeInfo DescribeShapeTypeCode(std::int32_t code) {
    // The sign is tested before the cast, and codes from 29 up take the same way out as negative
    // ones, so a code read from a file can be passed in unchecked.
    if (code < 0 || static_cast<size_t>(code) >= kCodeTable.size())
        return {};
    return kCodeTable[static_cast<size_t>(code)];
}

std::int32_t ShapeTypeCode(ShapeType kind, Dimension dimension) {
    std::int32_t base = 1;
    switch (kind) {
        case ShapeType::Point:
            base = 1;
            break;
        case ShapeType::Arc:
            base = 3;
            break;
        case ShapeType::Polygon:
            base = 5;
            break;
        case ShapeType::MultiPoint:
            base = 8;
            break;
        case ShapeType::Unknown:
        case ShapeType::Complex:
            return 1;
    }
    switch (dimension) {
        case Dimension::XYZ:
        case Dimension::XYZM:
            // XYZ and XYZM share a code, so an Arc gives 13 for both and the absence of measures
            // shows in the values of the M section alone.
            return base + 10;
        case Dimension::XYM:
            return base + 20;
        case Dimension::XY:
        case Dimension::Default:
            break;
    }
    return base;
}

// ---- record content -----------------------------------------------------------------------

namespace {

// A dimension outside 1..4 is written as XY.
Dimension WrittenDimension(Dimension d) {
    switch (d) {
        case Dimension::XY:
        case Dimension::XYZ:
        case Dimension::XYM:
        case Dimension::XYZM:
            return d;
        case Dimension::Default:
            break;
    }
    return Dimension::XY;
}

void AppendF64(std::vector<std::uint8_t>& out, size_t& at, double v) {
    // The vector is not grown here; the caller must have sized it to cover at + 8.
    StoreF64(out.data() + at, v);
    at += 8;
}

// One value section: minimum, maximum, one value per point.
void AppendSection(std::vector<std::uint8_t>& out, size_t& at, double minimum, double maximum,
                   const std::uint8_t* values, size_t points) {
    AppendF64(out, at, minimum);
    AppendF64(out, at, maximum);
    std::memcpy(out.data() + at, values, 8 * points);
    at += 8 * points;
}

// The M section of a shape without measures: range and every value "no measure".
void AppendNoMeasureSection(std::vector<std::uint8_t>& out, size_t& at, size_t points) {
    // The two extra values are the range pair, so 3 points take 5 doubles, or 40 bytes, the same
    // space AppendSection would fill.
    for (size_t i = 0; i < points + 2; ++i)
        AppendF64(out, at, kShpNoMeasure);
}

// The shape as a block shape, or null. The block kinds' own classes are recognised by their
// type alone, without a search of the class hierarchy.
const GisShapeBlock* AsBlockShape(const GisShape& shape) {
    // On a reference to a polymorphic class typeid gives the class of the actual object, so a
    // class derived from one of these three does not match and goes on to the dynamic_cast.
    const std::type_info& type = typeid(shape);
    if (type == typeid(GisShapePolygon) || type == typeid(GisShapeArc) ||
        type == typeid(GisShapeMultiPoint)) {
        return static_cast<const GisShapeBlock*>(&shape);
    }
    return dynamic_cast<const GisShapeBlock*>(&shape);
}

}  // namespace

void EncodeShapeContent(const GisShape& shape, std::vector<std::uint8_t>& content) {
    // Tested ahead of the kind, so an empty Complex shape is written as a Null record instead of
    // throwing.
    if (shape.IsEmpty()) {
        content.assign(4, 0);  // the Null record: type 0, no body
        return;
    }
    const ShapeType kind = shape.GetShapeType();
    if (kind == ShapeType::Complex || kind == ShapeType::Unknown) {
        throw std::logic_error("a shape of this kind cannot be stored in a Shapefile");
    }
    const Dimension d = WrittenDimension(shape.GetDimension());
    const bool z = HasZ(d);
    const bool m = z || HasM(d);  // XYZ shapes get a zero M section
    const std::int32_t code = ShapeTypeCode(kind, d);

    if (kind == ShapeType::Point) {
        const Point3D p = shape.GetPoint3D(0, 0);
        // Gives 20 bytes for XY, 28 for XYM and 36 for XYZ or XYZM, including the type word.
        content.resize(4 + 16 + (z ? 8 : 0) + (m ? 8 : 0));
        StoreLE32(content.data(), code);
        size_t at = 4;
        AppendF64(content, at, p.X);
        AppendF64(content, at, p.Y);
        if (z)
            AppendF64(content, at, p.Z);
        if (m)
            AppendF64(content, at, HasM(d) ? p.M : kShpNoMeasure);
        return;
    }

    const GisShapeBlock* blockShape = AsBlockShape(shape);
    if (blockShape == nullptr)
        throw std::logic_error("unexpected shape class");
    const GeometryBlock& block = blockShape->Block();
    const size_t points = static_cast<size_t>(block.NumPoints());
    const size_t headerBytes = block.HeaderBytes();
    // Type word, block header, points, then for Z and M a range pair of 16 bytes plus 8 per point.
    // With a header of 44 bytes and 4 XYZ points this is 4 + 44 + 64 + 48 + 48 = 208.
    const size_t size =
        4 + headerBytes + 16 * points + (z ? 16 + 8 * points : 0) + (m ? 16 + 8 * points : 0);
    // Sized once for the whole record: the copies and appends below do not check bounds and rely
    // on this sum matching the sections they write.
    content.resize(size);
    StoreLE32(content.data(), code);
    size_t at = 4;
    // Brings over the counts and part starts together with the block's own box, whose 32 bytes are
    // then overwritten.
    std::memcpy(content.data() + at, block.HeaderData(), headerBytes);
    // The box is written from the shape, which keeps it current.
    const ExtentRect box = shape.Extent();
    StoreF64(content.data() + at, box.XMin);
    StoreF64(content.data() + at + 8, box.YMin);
    StoreF64(content.data() + at + 16, box.XMax);
    StoreF64(content.data() + at + 24, box.YMax);
    at += headerBytes;
    std::memcpy(content.data() + at, block.PointData(), 16 * points);
    at += 16 * points;
    if (z)
        AppendSection(content, at, shape.ZMin(), shape.ZMax(), block.ZData(), points);
    if (m) {
        // False for XYZ, where m was set because of Z and the shape has no measures to copy.
        if (HasM(d)) {
            AppendSection(content, at, shape.MMin(), shape.MMax(), block.MData(), points);
        } else {
            AppendNoMeasureSection(content, at, points);
        }
    }
    if (kind == ShapeType::Polygon) {
        // Sections in order after the type word: header (box, counts, part starts), points,
        // then Z and M each after its range pair.
        std::uint8_t* const header = content.data() + 4;
        std::uint8_t* const xy = header + headerBytes;
        // The 16 bytes skipped are the range pair, so the pointer lands on the first point's
        // value; it is null when the section is absent.
        std::uint8_t* const zValues = z ? xy + 16 * points + 16 : nullptr;
        std::uint8_t* const mValues =
            m ? xy + 16 * points + (z ? 16 + 8 * points : 0) + 16 : nullptr;
        // Runs last because Z and M values have to be in place to be handed over with their
        // points. It works on the copy in content, so the shape itself stays as it was. Part
        // starts begin at byte 40, after the 32-byte box and two 4-byte counts.
        OrientRingsForShapefile(xy, header + 40, static_cast<size_t>(block.NumParts()), points,
                                zValues, mValues);
    }
}

// ---- record buffer ------------------------------------------------------------------------

void ShpRecordBuffer::Reserve(size_t bytes) {
    // The test of data_ makes even Reserve(0) on a new buffer allocate, so Data() is not null
    // afterwards.
    if (bytes <= capacity_ && data_)
        return;
    // Goes to the next whole step above the request: 8 bytes give 65536, and exactly 65536 give
    // 131072.
    const size_t capacity = (bytes / kStep + 1) * kStep;
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    capacity_ = capacity;
    // The new memory is uninitialised and the old contents are gone, so the held stretch must be
    // emptied or Find would hand out garbage.
    SetHeld(0, 0);
}

// ---- file ---------------------------------------------------------------------------------

GisFileSHP::~GisFileSHP() = default;

std::unique_ptr<GisFileSHP> GisFileSHP::OpenForReading(const std::filesystem::path& path) {
    auto file = std::make_unique<GisFileSHP>(Key{});
    file->path_ = path;
    const std::uintmax_t size = OpenForReadingOrThrow(file->in_, path);
    file->size_ = size;
    // The size check comes first, and both it and a failed read report a corrupted file rather
    // than an open error.
    if (size < kShpHeaderBytes)
        file->ThrowCorrupted();
    std::uint8_t bytes[kShpHeaderBytes];
    if (!file->in_.ReadAt(0, bytes, sizeof bytes))
        file->ThrowCorrupted();
    file->header_ = ShpHeader::Decode(bytes);
    return file;
}

std::unique_ptr<GisFileSHP> GisFileSHP::Create(const std::filesystem::path& path,
                                               const ShpHeader& header) {
    auto file = std::make_unique<GisFileSHP>(Key{});
    file->path_ = path;
    file->header_ = header;
    // Taken once, so a limit changed while the file is being written does not affect it.
    file->maxBytes_ = CurrentShapefileLimits().shpBytes;
    // Tested before the open, because truncation would already have emptied an existing file by
    // the time the error was thrown.
    if (!FitsLimit(0, kShpHeaderBytes, file->maxBytes_))
        throw ShapefileLimitError(ShapefileLimit::MainFileSize, path, file->maxBytes_);
    // Cleared so that a value found after a failure is not left over from earlier work; when the
    // stream leaves none, EACCES is reported.
    errno = 0;
    file->out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file->out_.is_open())
        ThrowOpenError(path, errno != 0 ? errno : EACCES);
    std::uint8_t bytes[kShpHeaderBytes];
    header.Encode(bytes);
    if (!file->out_.write(reinterpret_cast<const char*>(bytes), sizeof bytes)) {
        file->ThrowWriteError();
    }
    // The header counts as written, so PositionWords starts at 50, the place of the first record.
    file->written_ = kShpHeaderBytes;
    return file;
}

void GisFileSHP::ThrowCorrupted() const {
    throw GisException(GisError::FileCorrupted, path_.string());
}

void GisFileSHP::ThrowWriteError() const {
    throw GisException(GisError::FileWrite, path_.string(), errno != 0 ? errno : EIO);
}

void GisFileSHP::CheckHeaderOffset(std::uint64_t offset) const {
    // The test against size_ comes before the subtraction, which would otherwise wrap. In a file
    // of 108 bytes offset 100 passes, while 101 leaves 7 bytes and is refused.
    if (offset < kShpHeaderBytes || offset > size_ || size_ - offset < 8)
        ThrowCorrupted();
}

void GisFileSHP::DecodeRecordHeader(std::uint64_t offset, const std::uint8_t* bytes,
                                    ShpRecordHeader& header) const {
    header.offset = offset;
    header.number = LoadBE32(bytes);
    header.contentWords = LoadBE32(bytes + 4);
    // A negative length is accepted as a record without content, so Next() moves on by just the 8
    // header bytes.
    if (header.contentWords < 0) {
        header.contentBytes = 0;
        return;
    }
    const std::uint64_t bytesDeclared = 2 * static_cast<std::uint64_t>(header.contentWords);
    // A content needs at least the 2 words of its type code. The upper bound is odd, so the
    // longest length accepted is 67108863 words, or 134217726 bytes.
    if (header.contentWords < 2 || bytesDeclared > kShpMaxContentBytes)
        ThrowCorrupted();
    // Cannot wrap, because both callers run CheckHeaderOffset first and so at least 8 bytes follow
    // the offset.
    if (bytesDeclared > size_ - offset - 8)
        ThrowCorrupted();
    header.contentBytes = bytesDeclared;
}

bool GisFileSHP::ReadRecordHeader(std::uint64_t offset, ShpRecordHeader& header) {
    // Exactly at the end is the normal way for a sequential read to stop; CheckHeaderOffset would
    // throw for it.
    if (offset == size_)
        return false;
    CheckHeaderOffset(offset);
    std::uint8_t bytes[8];
    if (!in_.ReadAt(offset, bytes, sizeof bytes))
        ThrowCorrupted();
    DecodeRecordHeader(offset, bytes, header);
    return true;
}

bool GisFileSHP::ReadRecordHeader(std::uint64_t offset, ShpRecordHeader& header,
                                  ShpRecordBuffer& window) {
    if (offset == size_)
        return false;
    CheckHeaderOffset(offset);
    DecodeRecordHeader(offset, View(window, offset, 8), header);
    return true;
}

const std::uint8_t* GisFileSHP::ViewContent(const ShpRecordHeader& header,
                                            ShpRecordBuffer& window) {
    if (header.contentBytes == 0)
        return nullptr;
    // The header is a plain struct held by the caller, so it is checked against this file again;
    // View also needs an offset within size_ for its subtraction.
    if (header.offset + 8 + header.contentBytes > size_)
        ThrowCorrupted();
    const std::uint64_t start = header.offset + 8;
    if (const std::uint8_t* held = window.Find(start, static_cast<size_t>(header.contentBytes)))
        return held;
    // Refilled from the header, which the next sequential read then finds as well.
    return View(window, header.offset, static_cast<size_t>(8 + header.contentBytes)) + 8;
}

const std::uint8_t* GisFileSHP::View(ShpRecordBuffer& window, std::uint64_t offset, size_t count) {
    if (const std::uint8_t* held = window.Find(offset, count))
        return held;
    // Must come before the capacity is read below, since it may enlarge the buffer and drop what
    // was held.
    window.Reserve(count);
    // Fills the whole buffer, not just count bytes, so that following records are found without
    // another read. At offset 65000 of a 70000-byte file it asks for the 5000 bytes left.
    const size_t wanted =
        static_cast<size_t>(std::min<std::uint64_t>(window.Capacity(), size_ - offset));
    const size_t got = in_.ReadSomeAt(offset, window.Data(), wanted);
    // Recorded before the check for a short read, so the window describes what the buffer really
    // holds even when this throws.
    window.SetHeld(offset, got);
    if (got < count)
        ThrowCorrupted();
    return window.Data();
}

void GisFileSHP::WriteRecord(std::int32_t number, const std::vector<std::uint8_t>& content) {
    // Checked before the bytes go out: past the limit the header's length would wrap.
    if (!FitsLimit(written_, 8 + std::uint64_t{content.size()}, maxBytes_))
        throw ShapefileLimitError(ShapefileLimit::MainFileSize, path_, maxBytes_);
    std::uint8_t head[8];
    StoreBE32(head, number);
    // The length leaves out these 8 header bytes: an XY point with 20 bytes of content is stored
    // as 10 words.
    StoreBE32(head + 4, static_cast<std::int32_t>(content.size() / 2));
    errno = 0;
    if (!appended_.Append(out_, head, sizeof head) ||
        !appended_.Append(out_, content.data(), content.size())) {
        ThrowWriteError();
    }
    // Counts bytes still waiting in appended_, so PositionWords is right without a flush. A
    // record's own position has to be taken before this call.
    written_ += sizeof head + content.size();
}

std::uintmax_t shpio::OpenForReadingOrThrow(RandomAccessFile& file,
                                            const std::filesystem::path& path) {
    std::error_code ec;
    // Tested separately because on some systems a directory can be opened for reading and would
    // fail later with a less useful error.
    if (std::filesystem::is_directory(path, ec))
        ThrowOpenError(path, EISDIR);
    errno = 0;
    if (!file.Open(path))
        ThrowOpenError(path, errno != 0 ? errno : ENOENT);
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec)
        ThrowOpenError(path, ec.value());
    return size;
}

bool shpio::CompleteHeaderAndClose(std::ofstream& out, ShpHeader header, std::uint64_t written) {
    header.fileLengthWords = static_cast<std::int32_t>(written / 2);
    std::uint8_t bytes[kShpHeaderBytes];
    header.Encode(bytes);
    errno = 0;
    // Moves back over the provisional header. Buffered records must have been flushed before, or
    // they would land after the seek in the wrong place.
    out.seekp(0);
    if (!out.write(reinterpret_cast<const char*>(bytes), sizeof bytes) || !out.flush())
        return false;
    out.close();
    // Closing can still fail to write, and the stream shows that in its fail state alone.
    return !out.fail();
}

void GisFileSHP::Finish(ShpHeader header) {
    header_ = header;
    header_.fileLengthWords = static_cast<std::int32_t>(written_ / 2);
    errno = 0;
    // The flush goes first and, if it fails, the header is not completed, so the file keeps its
    // provisional length.
    if (!appended_.Flush(out_) || !CompleteHeaderAndClose(out_, header, written_))
        ThrowWriteError();
}

void GisFileSHP::Close() {
    // Records waiting in appended_ are not flushed here and the header is left provisional. After
    // Finish the output is already closed and the second step does nothing.
    in_.Close();
    if (out_.is_open())
        out_.close();
}

}  // namespace gis
