/*
 * Writes a layer's objects to disk as they arrive and keeps their attributes in memory. Geometry
 * is appended to staged .shp and .shx files, or to one spool file when the layer is bound for a
 * GeoPackage, while the values go into packed row blocks; row i belongs to record i, counted from
 * 0. The first non-empty object fixes the main layer's kind, and other kinds go to companion
 * streams made on demand. BuildStreamed comes first, then Append with Position and Rewind as
 * needed, then the staged saves or, for a spool, EachObject. A write failure is kept and raised
 * when the stream is finished.
 */
#include "gis/shapefile/ShapefileStreamWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/StagedFiles.h"
#include "gis/shapefile/ShapefileLimits.h"
#include "gis/vector/GisShape.h"

namespace gis {

namespace fs = std::filesystem;
using namespace shpio;

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;  // rows and file buffers
constexpr int kCompanionKinds = 4;                         // Point, MultiPoint, Arc, Polygon

// The companion slot of a kind that can have one, else -1.
int CompanionSlot(ShapeType kind) {
    const int slot = static_cast<int>(kind) - static_cast<int>(ShapeType::Point);
    return slot >= 0 && slot < kCompanionKinds ? slot : -1;
}

// A file of the layer named by its .shp path with another extension, resolved ignoring case
// (as the layer's own companions are).
fs::path SiblingOf(const fs::path& shp, const char* extension) {
    // The old extension is cut and the new one joined as text: "a.b.shp" gives "a.b" and then
    // "a.b.dbf". A replace_extension on the cut name would lose the ".b".
    fs::path base = shp;
    base.replace_extension();
    return ResolveFileName(fs::path(base.string() + extension));
}

// A layer whose "file" is one row of kept values: a free shape of it reads the row's values
// by field name, as a shape held by the layer the fields are copied from reads its own.
class RowView final : public GisLayerVector {
public:
    explicit RowView(const GisLayerVector& layer) {
        for (const auto& field : layer.Fields()) {
            AddFieldFromFile(field->Name, field->FieldType, field->Width, field->Decimal);
            GisFieldInfo& own = *FieldInfo(FieldCount() - 1);
            // The assignment copies the rest of the field's description and overwrites InFile too,
            // so the flag has to be set after it.
            own = *field;
            own.InFile = true;  // so that values come from ReadFileValue
        }
        shape_ = MakeShape(ShapeType::Point, Dimension::XY);
        shape_->SetLayer(this);
        shape_->SetUid(1);
    }
    // The shape, showing `values`.
    const GisShape& Show(const std::vector<GisValue>& values) {
        // Keeps only a pointer, so the vector must outlive the reading, and a shape returned
        // earlier shows the new row as well.
        values_ = &values;
        return *shape_;
    }

protected:
    GisValue ReadFileValue(int /*uid*/, int index, const GisFieldInfo& /*field*/) override {
        const auto slot = static_cast<std::size_t>(index);
        // A row can hold fewer values than the layer has fields, for example one appended before a
        // field was added; the missing ones read as an empty value.
        if (values_ == nullptr || index < 0 || slot >= values_->size())
            return {};
        return (*values_)[slot];
    }

private:
    const std::vector<GisValue>* values_ = nullptr;
    std::unique_ptr<GisShape> shape_;
};

// ---- spool records ------------------------------------------------------------------------

// A spooled object: a head of 8 bytes (the content's byte count, u32 LE; the kind; the
// dimension; two zero bytes), then the content: X, Y and the Z and M the dimension has for a
// point; for a Block shape its header, its points, and the Z and M sections the dimension has
// (each range then one value per point, as in a record), as the shape holds them. Nothing is
// turned or filled in, so the shape read back is the shape written. An empty shape has none.
constexpr std::size_t kSpoolHeadBytes = 8;
constexpr int kDimensions = 5;  // Default .. XYZM

void PutF64(std::vector<std::uint8_t>& out, double v) {
    std::uint8_t bytes[8];
    StoreF64(bytes, v);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

// One value section of a Block shape: its range, then its values (zeros where it has none).
void PutSection(std::vector<std::uint8_t>& out, double low, double high, const std::uint8_t* values,
                std::size_t points) {
    // The section takes 16 + 8 * points bytes whether or not there are values, 96 for 10 points,
    // so the layout depends on the point count and the dimension alone.
    PutF64(out, low);
    PutF64(out, high);
    if (values != nullptr)
        out.insert(out.end(), values, values + 8 * points);
    else
        out.resize(out.size() + 8 * points, 0);
}

void EncodeSpooled(const GisShape& shape, std::vector<std::uint8_t>& out) {
    // Clears what the last object left in the reused buffer and makes room for the head; its
    // length field stays 0 until the content is complete and is filled in at the end. An XYZ point
    // ends as 8 + 24 = 32 bytes.
    out.assign(kSpoolHeadBytes, 0);
    const Dimension d = shape.GetDimension();
    out[4] = static_cast<std::uint8_t>(shape.GetShapeType());
    out[5] = static_cast<std::uint8_t>(d);
    if (!shape.IsEmpty()) {
        if (shape.GetShapeType() == ShapeType::Point) {
            const Point3D p = shape.GetPoint3D(0, 0);
            PutF64(out, p.X);
            PutF64(out, p.Y);
            if (HasZ(d))
                PutF64(out, p.Z);
            if (HasM(d))
                PutF64(out, p.M);
        } else {
            const auto* block = dynamic_cast<const GisShapeBlock*>(&shape);
            if (block == nullptr)
                throw std::logic_error("a shape of this kind cannot be spooled");
            const GeometryBlock& b = block->Block();
            const auto points = static_cast<std::size_t>(b.NumPoints());
            out.insert(out.end(), b.HeaderData(), b.HeaderData() + b.HeaderBytes());
            out.insert(out.end(), b.PointData(), b.PointData() + 16 * points);
            if (HasZ(d))
                PutSection(out, shape.ZMin(), shape.ZMax(), b.ZData(), points);
            if (HasM(d))
                PutSection(out, shape.MMin(), shape.MMax(), b.MData(), points);
        }
    }
    const std::size_t bytes = out.size() - kSpoolHeadBytes;
    if (bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("an object too large to be spooled");
    // The casts keep the bit pattern, so a length above 2^31 is stored intact and EachSpooled gets
    // it back by casting to unsigned.
    StoreLE32(out.data(), static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes)));
}

}  // namespace

// ---- header tally -------------------------------------------------------------------------

bool ShpHeaderTally::Takes(const GisShape& shape) {
    // Not a plain question: the first non-empty shape asked about also fixes the kind. An empty
    // shape has no kind to clash with, so it is taken by any stream and fixes nothing.
    if (shape.IsEmpty())
        return true;
    if (fixedKind == ShapeType::Unknown)
        fixedKind = shape.GetShapeType();
    return shape.GetShapeType() == fixedKind;
}

// Expects a non-empty shape, whose extent counts. The first one replaces the starting box instead
// of joining it, and the Z and M ranges do the same through their own flags, since the first shape
// with heights may come later: 5..9, then 2..6, gives 2..9.
void ShpHeaderTally::Add(const GisShape& shape) {
    const ExtentRect extent = shape.Extent();
    box = anyWritten ? UnionExtent(box, extent) : extent;
    anyWritten = true;
    lastDimension = shape.GetDimension();
    if (shape.HasZValues()) {
        zLow = zAny ? std::min(zLow, shape.ZMin()) : shape.ZMin();
        zHigh = zAny ? std::max(zHigh, shape.ZMax()) : shape.ZMax();
        zAny = true;
    }
    if (shape.HasMValues()) {
        mLow = mAny ? std::min(mLow, shape.MMin()) : shape.MMin();
        mHigh = mAny ? std::max(mHigh, shape.MMax()) : shape.MMax();
        mAny = true;
    }
}

ShpHeader ShpHeaderTally::Header(Dimension defaultDimension) const {
    ShpHeader header;
    header.shapeType = ShapeTypeCode(fixedKind, anyWritten ? lastDimension : defaultDimension);
    header.box = anyWritten ? box : EmptyExtent;
    header.zMin = zLow;
    header.zMax = zHigh;
    header.mMin = mLow;
    header.mMax = mHigh;
    return header;
}

// ---- rows ---------------------------------------------------------------------------------

void CompactRows::Append(const std::vector<GisValue>* values) {
    scratch_.clear();
    // A null pointer still makes a row, one with no values, so that row numbers keep in step with
    // record numbers.
    if (values != nullptr)
        compact::AppendRow(scratch_, *values);
    else
        compact::AppendRow(scratch_, {});
    AppendEncoded(scratch_);
}

void CompactRows::Append(const CompactValues& values) {
    AppendEncoded(values.Row());
}

void CompactRows::AppendEncoded(std::span<const std::uint8_t> row) {
    // A row is kept whole in one block, which is reserved up front and not grown: with 1,000,000
    // bytes used, a row of 60,000 passes 1,048,576 and starts a new block. A row larger than that
    // gets a block of its own size.
    if (blocks_.empty() || blocks_.back().size() + row.size() > blocks_.back().capacity()) {
        blocks_.emplace_back().reserve(std::max(kBlockBytes, row.size()));
    }
    std::vector<std::uint8_t>& block = blocks_.back();
    rows_.push_back(
        {static_cast<std::uint32_t>(blocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
    block.insert(block.end(), row.begin(), row.end());
}

void CompactRows::Truncate(std::size_t count) {
    if (count >= rows_.size())
        return;
    // The first dropped row marks the cut: with rows at offsets 0, 40 and 95 of a block,
    // Truncate(1) cuts it at 40 and keeps row 0. Blocks after it hold only later rows.
    const Place at = rows_[count];
    blocks_.resize(at.block + 1);
    blocks_.back().resize(at.offset);
    rows_.resize(count);
}

void CompactRows::Read(std::size_t row, std::vector<GisValue>& values) const {
    const Place at = rows_[row];
    const std::uint8_t* p = blocks_[at.block].data() + at.offset;
    compact::GetRow(p, values);
}

// Converted values may take more or less room, so the rows are decoded, changed and packed afresh
// in a new store, in their old order, which keeps row numbers valid. Rows too short to have the
// field are copied as they are.
void CompactRows::Rewrite(int index, const std::function<void(GisValue&)>& convert) {
    CompactRows rewritten;
    std::vector<GisValue> values;
    const auto slot = static_cast<std::size_t>(index);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        Read(row, values);
        if (index >= 0 && slot < values.size())
            convert(values[slot]);
        rewritten.Append(&values);
        // The old blocks go as soon as their rows are copied, so the two stores are never
        // both whole.
        if (row + 1 == rows_.size() || rows_[row + 1].block != rows_[row].block)
            blocks_[rows_[row].block] = {};
    }
    *this = std::move(rewritten);
}

std::size_t CompactRows::Bytes() const {
    std::size_t bytes = rows_.capacity() * sizeof(Place);
    for (const auto& block : blocks_)
        bytes += block.capacity();
    return bytes;
}

// ---- geometry stream ----------------------------------------------------------------------

void ShapefileGeometryStream::File::ThrowWriteError() const {
    // Callers set errno to 0 before the stream call, so a code from an earlier operation is not
    // reported; EIO stands in when the library left none.
    throw GisException(GisError::FileWrite, named.string(), errno != 0 ? errno : EIO);
}

void ShapefileGeometryStream::File::Create() {
    if (!FitsLimit(0, kShpHeaderBytes, maxBytes))
        throw ShapefileLimitError(limit, temp, maxBytes);
    errno = 0;
    out.open(temp, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out.is_open())
        ThrowOpenError(named, errno != 0 ? errno : EACCES);
    buffer.reserve(kBlockBytes);
    std::uint8_t header[kShpHeaderBytes];
    ShpHeader{}.Encode(header);  // provisional, as the files of a save begin
    Append(header, sizeof header);
}

void ShapefileGeometryStream::File::Append(const void* bytes, std::size_t count) {
    const auto* begin = static_cast<const char*>(bytes);
    buffer.insert(buffer.end(), begin, begin + count);
    if (buffer.size() >= kBlockBytes)
        Flush();
}

void ShapefileGeometryStream::File::Flush() {
    if (buffer.empty())
        return;
    errno = 0;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(buffer.size())))
        ThrowWriteError();
    flushed += buffer.size();
    buffer.clear();
}

void ShapefileGeometryStream::File::CutTo(std::uint64_t bytes) {
    // With 1,048,576 bytes flushed and 500 waiting, a cut to 1,048,800 only shortens the buffer to
    // 224 bytes. The target must not lie past the present end.
    if (bytes >= flushed && out.good()) {
        buffer.resize(static_cast<std::size_t>(bytes - flushed));
        return;
    }
    // Bytes already in the file (or a stream a failed write left in doubt): the file is cut
    // and opened again at its new end.
    buffer.clear();
    out.close();
    std::error_code ec;
    fs::resize_file(temp, bytes, ec);
    if (ec)
        throw GisException(GisError::FileWrite, temp.string(), ec.value());
    out.clear();
    errno = 0;
    // Opening with in as well as out keeps the contents; out alone would empty the file.
    out.open(temp, std::ios::binary | std::ios::in | std::ios::out);
    if (!out.is_open() || !out.seekp(0, std::ios::end))
        ThrowWriteError();
    flushed = bytes;
}

void ShapefileGeometryStream::File::Complete(const ShpHeader& header) {
    const std::uint64_t bytes = size();
    Flush();
    errno = 0;
    if (!CompleteHeaderAndClose(out, header, bytes))
        ThrowWriteError();
}

ShapefileGeometryStream::ShapefileGeometryStream(const fs::path& shp, const fs::path& shx,
                                                 const fs::path& spoolFor)
    : spool_(!spoolFor.empty()) {
    const ShapefileLimits limits = CurrentShapefileLimits();
    shp_.temp = StagingName(shp);
    shp_.named = spool_ ? spoolFor : shp_.temp;
    shp_.limit = ShapefileLimit::MainFileSize;
    shp_.maxBytes = spool_ ? std::numeric_limits<std::uint64_t>::max() : limits.shpBytes;
    // A spool's records are still counted in 32 bits, whatever the Shapefile limits are.
    maxRecords_ = spool_ ? kDbfMaxRecords : limits.dbfRecords;
    if (!spool_) {
        shx_.temp = StagingName(shx);
        shx_.named = shx_.temp;
        shx_.limit = ShapefileLimit::IndexFileSize;
        shx_.maxBytes = limits.shxBytes;
    }
    // The destructor does not run for an object whose constructor throws, so files already made
    // are removed here. They are closed first, as Windows does not normally delete an open file.
    try {
        shp_.Create();
        if (!spool_)
            shx_.Create();
    } catch (...) {
        std::error_code ec;
        shp_.out.close();
        shx_.out.close();
        fs::remove(shp_.temp, ec);
        if (!spool_)
            fs::remove(shx_.temp, ec);
        throw;
    }
}

ShapefileGeometryStream::~ShapefileGeometryStream() {
    shp_.out.close();
    shx_.out.close();
    // Until Release the temporary files belong to the stream, so a layer dropped without a save
    // takes them with it.
    if (released_)
        return;
    std::error_code ec;
    fs::remove(shp_.temp, ec);
    if (!spool_)
        fs::remove(shx_.temp, ec);
}

ShapefileGeometryStream::Mark ShapefileGeometryStream::Position() const {
    // The sizes include what is still buffered. The tally is copied whole, as a box or range
    // cannot be shrunk back once a shape has widened it.
    return {shp_.size(), shx_.size(), records_, tally_, failure_ != nullptr};
}

void ShapefileGeometryStream::Rewind(const Mark& mark) {
    if (mark.failed || finished_)
        return;  // nothing was written since
    // A failure that came after the mark is forgiven, since the bytes it left are cut off below.
    // If the cut itself fails, that becomes the new failure and Finish raises it.
    failure_ = nullptr;
    records_ = mark.records;
    tally_ = mark.tally;
    try {
        shp_.CutTo(mark.shpBytes);
        if (!spool_)
            shx_.CutTo(mark.shxBytes);
    } catch (...) {
        failure_ = std::current_exception();
    }
}

bool ShapefileGeometryStream::Write(const GisShape& shape, const fs::path& dbf) {
    // False means that no record counts, and the caller must then add no row. A failure is kept
    // instead of thrown: further calls do nothing until a Rewind clears it, and Finish raises it.
    if (failure_ != nullptr || finished_)
        return false;
    try {
        if (!tally_.Takes(shape))
            return false;
        if (spool_) {
            EncodeSpooled(shape, content_);
            if (!FitsLimit(static_cast<std::uint64_t>(records_), 1, maxRecords_))
                throw GisException(GisError::FileWrite, shp_.named.string(), EFBIG);
            shp_.Append(content_.data(), content_.size());
            ++records_;
            if (!shape.IsEmpty())
                tally_.Add(shape);
            return true;
        }
        // In the order of a save's checks: the index entry, the record, the table's row.
        EncodeShapeContent(shape, content_);
        // Shapefile lengths and offsets count 16-bit words: an XY point has 20 bytes of content,
        // 10 words.
        const auto words = static_cast<std::int32_t>(content_.size() / 2);
        if (!FitsLimit(shx_.size(), 8, shx_.maxBytes))
            throw ShapefileLimitError(ShapefileLimit::IndexFileSize, shx_.temp, shx_.maxBytes);
        std::uint8_t entry[8];
        // The offset of the record about to be written, so it must be read before the record is
        // appended. After the 100-byte header the first XY point gets 50, and the second, 28 bytes
        // further on, 64.
        StoreBE32(entry, static_cast<std::int32_t>(shp_.size() / 2));
        StoreBE32(entry + 4, words);
        shx_.Append(entry, sizeof entry);
        // The 8 is the record head. If this check throws, the index entry is already in; the
        // stream then takes no more records, and Rewind cuts both files back together.
        if (!FitsLimit(shp_.size(), 8 + std::uint64_t{content_.size()}, shp_.maxBytes))
            throw ShapefileLimitError(ShapefileLimit::MainFileSize, shp_.temp, shp_.maxBytes);
        std::uint8_t head[8];
        StoreBE32(head, records_ + 1);
        StoreBE32(head + 4, words);
        shp_.Append(head, sizeof head);
        shp_.Append(content_.data(), content_.size());
        if (!FitsLimit(static_cast<std::uint64_t>(records_), 1, maxRecords_))
            throw ShapefileLimitError(ShapefileLimit::RecordCount, StagingName(dbf), maxRecords_);
        ++records_;
        if (!shape.IsEmpty())
            tally_.Add(shape);
        return true;
    } catch (...) {
        failure_ = std::current_exception();
        return false;
    }
}

void ShapefileGeometryStream::Finish(Dimension defaultDimension) {
    if (finished_)
        return;
    if (failure_ != nullptr)
        std::rethrow_exception(failure_);
    if (spool_) {
        // Read back as it is: no header to complete.
        shp_.Flush();
        errno = 0;
        shp_.out.close();
        if (shp_.out.fail())
            shp_.ThrowWriteError();
        finished_ = true;
        return;
    }
    const ShpHeader header = tally_.Header(defaultDimension);
    shp_.Complete(header);
    shx_.Complete(header);
    finished_ = true;
}

// Reads the records in the order of writing and stops when body returns false, returning false as
// well. The shape is reused and its data replaced by the next record, so body must not keep it.
bool ShapefileGeometryStream::EachSpooled(
    const std::function<bool(GisShape& shape, std::size_t record)>& body) {
    if (!spool_)
        throw std::logic_error("EachSpooled: not a spool");
    Finish(Dimension::Default);  // a spool has no header for the dimension
    std::vector<char> buffer(kBlockBytes);
    std::ifstream in;
    // Set before the file is opened, as some libraries ignore a buffer given later; the vector is
    // declared before the stream and so outlives it.
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    errno = 0;
    in.open(shp_.temp, std::ios::binary);
    if (!in.is_open())
        ThrowOpenError(shp_.temp, errno != 0 ? errno : EACCES);
    const auto corrupted = [&] { throw GisException(GisError::FileCorrupted, shp_.temp.string()); };
    in.seekg(static_cast<std::streamoff>(kShpHeaderBytes));
    // One reusable shape per kind and dimension, viewing `content` as a read cursor's do.
    std::array<std::unique_ptr<GisShape>, 7 * kDimensions> shapes;
    std::vector<std::uint8_t> content;
    for (std::size_t record = 0; record < static_cast<std::size_t>(records_); ++record) {
        std::uint8_t head[kSpoolHeadBytes];
        if (!in.read(reinterpret_cast<char*>(head), sizeof head))
            corrupted();
        const auto bytes = static_cast<std::uint32_t>(LoadLE32(head));
        const int kind = head[4];
        const int dimension = head[5];
        // Keeps the index into shapes in range: with 5 dimensions, kind 3 and dimension 2 use slot
        // 3 * 5 + 2 = 17.
        if (kind > static_cast<int>(ShapeType::Complex) || dimension >= kDimensions)
            corrupted();
        content.resize(bytes);
        if (bytes > 0 && !in.read(reinterpret_cast<char*>(content.data()), bytes))
            corrupted();
        std::unique_ptr<GisShape>& shape =
            shapes[static_cast<std::size_t>(kind * kDimensions + dimension)];
        const auto d = static_cast<Dimension>(dimension);
        if (!shape)
            shape = MakeShape(static_cast<ShapeType>(kind), d);
        if (!shape)
            corrupted();
        // Without content the attach leaves the shape empty, of the record's dimension.
        if (!shape->AttachRecord(content.data(), content.size(), d) && bytes > 0)
            corrupted();
        if (!body(*shape, record))
            return false;
    }
    return true;
}

// ---- the layer ----------------------------------------------------------------------------

struct ShapefileStreamLayer::Stream {
    Stream(const fs::path& shpTarget, const fs::path& spoolFor)
        : shp(shpTarget),
          dbf(SiblingOf(shpTarget, ".dbf")),
          geometry(shpTarget, SiblingOf(shpTarget, ".shx"), spoolFor) {}
    fs::path shp;
    fs::path dbf;
    ShapefileGeometryStream geometry;
    CompactRows rows;
};

// Defined here, where Stream is complete, because the unique_ptr members have to be able to
// destroy it.
ShapefileStreamLayer::ShapefileStreamLayer() = default;
ShapefileStreamLayer::~ShapefileStreamLayer() = default;

void ShapefileStreamLayer::BuildStreamed(const std::string& path, CompanionPath companions,
                                         const fs::path& geoPackage) {
    BuildUnsaved(path, EmptyExtent, ShapeType::Unknown);
    companionPath_ = std::move(companions);
    geoPackage_ = geoPackage;
    companions_.clear();
    companions_.resize(kCompanionKinds);
    main_ = std::make_unique<Stream>(ResolveFileName(Path()), geoPackage_);
    row_ = MakeShape(ShapeType::Point, Dimension::XY);
    row_->SetLayer(this);
}

ShapefileStreamLayer::Stream& ShapefileStreamLayer::CompanionStream(ShapeType kind) {
    std::unique_ptr<Stream>& slot = companions_[static_cast<std::size_t>(CompanionSlot(kind))];
    if (!slot)
        slot = std::make_unique<Stream>(ResolveFileName(companionPath_(kind)), geoPackage_);
    return *slot;
}

ShapefileStreamLayer::Stream* ShapefileStreamLayer::CompanionFor(ShapeType kind) {
    const int slot = CompanionSlot(kind);
    if (slot < 0)
        return nullptr;
    // The path is asked for once a kind, not once an object.
    std::unique_ptr<Stream>& stream = companions_[static_cast<std::size_t>(slot)];
    if (stream)
        return stream.get();
    if (!companionPath_ || companionPath_(kind).empty())
        return nullptr;
    return &CompanionStream(kind);
}

void ShapefileStreamLayer::Append(const GisShape& shape) {
    // The attributes first, as AddShape(&shape, true) gives them to its copy: copying them may
    // throw, and then nothing of the object is written.
    row_->DropChangedValues();
    if (shape.Layer() != nullptr) {
        ImportStructure(*shape.Layer());
        row_->CopyFields(shape);
    }
    Stream* target = main_.get();
    // If a polygon came first, a later point goes to the point companion, and a later polygon or
    // an empty shape stays in the main stream.
    if (!main_->geometry.Tally().Takes(shape)) {
        // Another kind than the layer's: its companion, or nowhere when it has none.
        target = CompanionFor(shape.GetShapeType());
        if (target == nullptr)
            return;
    }
    // The row follows only a record that was taken, which keeps the two counts equal; saving and
    // reading back pair them by number.
    if (target->geometry.Write(shape, target->dbf))
        target->rows.Append(row_->ChangedValues());
}

ShapefileStreamLayer::Mark ShapefileStreamLayer::Position() const {
    Mark mark;
    mark.main = main_->geometry.Position();
    mark.rows.push_back(main_->rows.Count());
    // rows[0] is the main stream and rows[i + 1] companion i, so an unmade companion still gets an
    // entry to keep the places aligned.
    for (const auto& companion : companions_) {
        mark.companions.push_back(companion ? companion->geometry.Position()
                                            : ShapefileGeometryStream::Mark{});
        mark.rows.push_back(companion ? companion->rows.Count() : 0);
    }
    return mark;
}

void ShapefileStreamLayer::Rewind(const Mark& mark) {
    main_->geometry.Rewind(mark.main);
    main_->rows.Truncate(mark.rows[0]);
    for (std::size_t i = 0; i < companions_.size(); ++i) {
        if (!companions_[i])
            continue;
        companions_[i]->geometry.Rewind(mark.companions[i]);
        companions_[i]->rows.Truncate(mark.rows[i + 1]);
    }
}

ShapeType ShapefileStreamLayer::MainKind() const {
    return main_->geometry.Position().tally.fixedKind;
}

int ShapefileStreamLayer::CompanionCount(ShapeType kind) const {
    const int slot = CompanionSlot(kind);
    if (slot < 0 || !companions_[static_cast<std::size_t>(slot)])
        return 0;
    return static_cast<int>(companions_[static_cast<std::size_t>(slot)]->rows.Count());
}

std::size_t ShapefileStreamLayer::RowBytes() const {
    std::size_t bytes = main_ ? main_->rows.Bytes() : 0;
    for (const auto& companion : companions_) {
        if (companion)
            bytes += companion->rows.Bytes();
    }
    return bytes;
}

void ShapefileStreamLayer::SaveCompanionStaged(ShapeType kind, StagedFileSet& staged,
                                               const std::string* prjText) {
    // A GeoPackage-bound stream holds spool records, which are not Shapefile records and must not
    // be staged as such.
    if (!geoPackage_.empty())
        throw std::logic_error("SaveCompanionStaged: the layer is bound for a GeoPackage");
    Stream& stream = CompanionStream(kind);
    GisLayerSHP layer;
    layer.BuildUnsaved(stream.shp.string(), EmptyExtent, kind);
    layer.ImportStructure(*this);
    // Values pass from the packed row through view into copy, which belongs to the companion layer
    // and so takes them by that layer's fields; copy gets no geometry, as that is already in the
    // stream.
    RowView view(*this);
    std::unique_ptr<GisShape> copy = MakeShape(kind, Dimension::XY);
    copy->SetLayer(&layer);
    std::vector<GisValue> values;
    const auto copyRow = [&](std::size_t row) {
        stream.rows.Read(row, values);
        copy->DropChangedValues();
        copy->CopyFields(view.Show(values));
    };
    // The copies widen the companion's text fields before its table is made, as the copies a
    // layer held in memory before its save did.
    for (std::size_t row = 0; row < stream.rows.Count(); ++row)
        copyRow(row);
    layer.SaveStagedTable(staged, prjText, stream.geometry.ShpTemp(), stream.geometry.ShxTemp(),
                          [&](const std::function<void(const GisShape&)>& write) {
                              // Run inside the save, so a kept write failure stops it before a row
                              // is written.
                              stream.geometry.Finish(layer.DefaultDimension());
                              for (std::size_t row = 0; row < stream.rows.Count(); ++row) {
                                  copyRow(row);
                                  write(*copy);
                              }
                          });
    // Reached only when the save has succeeded; if it throws, the stream still owns its files and
    // removes them.
    stream.geometry.Release();
}

void ShapefileStreamLayer::SaveStreamedStaged(StagedFileSet& staged, const std::string* prjText) {
    if (!geoPackage_.empty())
        throw std::logic_error("SaveStreamedStaged: the layer is bound for a GeoPackage");
    Stream& stream = *main_;
    // No first pass over the rows as for a companion: Append already passed the values through
    // this layer's own fields, widening them.
    RowView view(*this);
    std::vector<GisValue> values;
    SaveStagedTable(staged, prjText, stream.geometry.ShpTemp(), stream.geometry.ShxTemp(),
                    [&](const std::function<void(const GisShape&)>& write) {
                        stream.geometry.Finish(DefaultDimension());
                        for (std::size_t row = 0; row < stream.rows.Count(); ++row) {
                            stream.rows.Read(row, values);
                            write(view.Show(values));
                        }
                    });
    stream.geometry.Release();
}

std::unique_ptr<GisLayerSHP> ShapefileStreamLayer::CompanionLayer(ShapeType kind) {
    // The layer has the fields as they stand now, so ask for it once all objects are in;
    // EachObject takes it to give shapes the companion's own fields.
    Stream& stream = CompanionStream(kind);
    auto layer = std::make_unique<GisLayerSHP>();
    layer->BuildUnsaved(stream.shp.string(), EmptyExtent, kind);
    layer->ImportStructure(*this);
    return layer;
}

bool ShapefileStreamLayer::EachObject(ShapeType companion, GisLayerSHP* companionLayer,
                                      const std::function<bool(const GisShape&)>& body) {
    Stream* stream = main_.get();
    if (companion != ShapeType::Unknown) {
        const int slot = CompanionSlot(companion);
        // Looked up without CompanionStream, which would make a file for a kind that never came.
        stream = slot < 0 ? nullptr : companions_[static_cast<std::size_t>(slot)].get();
        if (stream == nullptr)
            return true;  // no object of the kind came
    }
    RowView view(*this);
    std::vector<GisValue> values;
    return stream->geometry.EachSpooled([&](GisShape& shape, std::size_t record) {
        stream->rows.Read(record, values);
        shape.SetUid(static_cast<int>(record) + 1);
        // With a companion layer the values are copied into the shape, after those of the last
        // record are dropped since the shape is reused. Without one the shape reads them through
        // view, which only has to be pointed at the row.
        if (companionLayer != nullptr) {
            shape.SetLayer(companionLayer);
            shape.DropChangedValues();
            shape.CopyFields(view.Show(values));
        } else {
            view.Show(values);
            shape.SetLayer(&view);
        }
        return body(shape);
    });
}

std::size_t ShapefileStreamLayer::ObjectCount(ShapeType companion) const {
    if (companion == ShapeType::Unknown)
        return main_ ? main_->rows.Count() : 0;
    return static_cast<std::size_t>(CompanionCount(companion));
}

void ShapefileStreamLayer::MakeTextField(int index) {
    const GisFieldInfo* field = FieldInfo(index);
    // Type and decimals are read before the base call, which turns the field into text and would
    // lose them. A field that is text already has no rows to rewrite.
    const bool rewrite = field != nullptr && field->FieldType != gisFieldTypeString;
    const int decimals = rewrite ? field->Decimal : 0;
    GisLayerVector::MakeTextField(index);
    if (!rewrite || !main_)
        return;
    // Each kept value becomes its column text through the field, as a held value does
    // (widening the field to it).
    const auto toText = [&](GisValue& value) {
        // Left as they are: a null has to stay null and not become text.
        if (value.IsUnassigned() || value.IsNull() || value.IsText())
            return;
        row_->DropChangedValues();
        row_->SetFieldAt(index, GisValue(value.ToColumnText(decimals)));
        value = row_->ChangedValues().At(static_cast<std::size_t>(index));
    };
    main_->rows.Rewrite(index, toText);
    for (const auto& companion : companions_) {
        if (companion)
            companion->rows.Rewrite(index, toText);
    }
}

}  // namespace gis
