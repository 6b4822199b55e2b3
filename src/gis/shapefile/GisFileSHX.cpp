/*
 * Reads and writes the index file of a Shapefile layer, which has the same header as the main file
 * and then 8 bytes per record with its offset and content length in words. When reading,
 * RecordOffset turns a record number into a byte offset in the main file, and FitsMainFile tells
 * whether the whole index can belong to a main file of a given size. When writing, Create,
 * AddEntry for each record in order and Finish follow the same path as the main file, with
 * written_ giving the final length.
 */
#include "gis/shapefile/GisFileSHX.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "gis/core/GisException.h"
#include "gis/shapefile/ShapefileLimits.h"

namespace gis {

using namespace shpio;

GisFileSHX::~GisFileSHX() = default;

std::unique_ptr<GisFileSHX> GisFileSHX::OpenForReading(const std::filesystem::path& path) {
    auto file = std::make_unique<GisFileSHX>(Key{});
    file->path_ = path;
    const std::uintmax_t size = OpenForReadingOrThrow(file->in_, path);
    // The count comes from the real size, and a partial entry at the end is dropped: 124 bytes
    // give 3 entries, and so do 130. A file shorter than its header gives 0 instead of throwing.
    const std::uintmax_t entries = size > kShpHeaderBytes ? (size - kShpHeaderBytes) / 8 : 0;
    file->count_ = static_cast<int>(std::min<std::uintmax_t>(entries, INT_MAX));
    file->size_ = size;
    std::uint8_t length[4];
    // A failed read is not an error here; lengthWords_ keeps its initial value, which FitsMainFile
    // then compares with the size.
    if (size >= kShpHeaderBytes && file->in_.ReadAt(24, length, sizeof length))
        file->lengthWords_ = LoadBE32(length);
    return file;
}

std::unique_ptr<GisFileSHX> GisFileSHX::Create(const std::filesystem::path& path) {
    auto file = std::make_unique<GisFileSHX>(Key{});
    file->path_ = path;
    file->maxBytes_ = CurrentShapefileLimits().shxBytes;
    // Tested before the open truncates an existing file.
    if (!FitsLimit(0, kShpHeaderBytes, file->maxBytes_))
        throw ShapefileLimitError(ShapefileLimit::IndexFileSize, path, file->maxBytes_);
    errno = 0;
    file->out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file->out_.is_open())
        ThrowOpenError(path, errno != 0 ? errno : EACCES);
    std::uint8_t bytes[kShpHeaderBytes];
    // A default header holds the place until Finish overwrites it.
    ShpHeader{}.Encode(bytes);
    if (!file->out_.write(reinterpret_cast<const char*>(bytes), sizeof bytes)) {
        file->ThrowWriteError();
    }
    file->written_ = kShpHeaderBytes;
    return file;
}

bool GisFileSHX::RecordOffset(int number, std::uint64_t& offset) {
    // A number out of range is an ordinary false, while an entry that cannot be read or has a
    // negative offset throws.
    if (number < 1 || number > count_)
        return false;
    // Seen in the file's window rather than copied: asked once for every record read.
    const std::string_view entry =
        in_.ViewAt(kShpHeaderBytes + 8 * static_cast<std::uint64_t>(number - 1), 8);
    if (entry.size() < 8)
        throw GisException(GisError::FileCorrupted, path_.string());
    const std::int32_t words = LoadBE32(reinterpret_cast<const std::uint8_t*>(entry.data()));
    if (words < 0)
        throw GisException(GisError::FileCorrupted, path_.string());
    // Widened before doubling, so large word offsets do not overflow; 50 words give byte 100. The
    // main file's size is not known here, so ReadRecordHeader does that check.
    offset = 2 * static_cast<std::uint64_t>(words);
    return true;
}

bool GisFileSHX::FitsMainFile(std::uint64_t mainSize) {
    // The size must be a header plus whole entries and agree with the stored length, so 124 bytes
    // need 62 words. Comparing count_ also refuses a file whose entry count was cut to INT_MAX.
    if (size_ < kShpHeaderBytes || (size_ - kShpHeaderBytes) % 8 != 0 ||
        static_cast<std::uint64_t>(count_) != (size_ - kShpHeaderBytes) / 8 || lengthWords_ < 0 ||
        2 * static_cast<std::uint64_t>(lengthWords_) != size_) {
        return false;
    }
    // Record n as [header, end of content) in main-file bytes; false when it cannot be one.
    const auto record = [&](int n, std::uint64_t& start, std::uint64_t& end) {
        const std::string_view entry =
            in_.ViewAt(kShpHeaderBytes + 8 * static_cast<std::uint64_t>(n - 1), 8);
        if (entry.size() < 8)
            return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data());
        const std::int32_t offsetWords = LoadBE32(bytes);
        // A length the main file refuses (0, 1 word) is the record's to answer for when read;
        // a negative one is a record without content.
        const std::int32_t contentWords = std::max<std::int32_t>(LoadBE32(bytes + 4), 0);
        if (offsetWords < 0)
            return false;
        start = 2 * static_cast<std::uint64_t>(offsetWords);
        // Offset 50 and length 10 give the stretch from 100 to 128, the 8 bytes being the record
        // header.
        end = start + 8 + 2 * static_cast<std::uint64_t>(contentWords);
        return start >= kShpHeaderBytes && end <= mainSize;
    };
    // Records in file order (as writers leave them) need no more than the last one's end.
    std::uint64_t lastEnd = 0;
    bool ordered = true;
    for (int n = 1; n <= count_; ++n) {
        std::uint64_t start = 0, end = 0;
        if (!record(n, start, end))
            return false;
        // Either an overlap or just another order; this pass cannot tell which, so it stops and
        // leaves the decision to the sorted one.
        if (start < lastEnd) {
            ordered = false;
            break;
        }
        lastEnd = end;
    }
    if (ordered)
        return true;
    // Built only when the order is broken. It reads from record 1 again, because the first pass
    // kept no stretches and may have stopped early.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> records(static_cast<size_t>(count_));
    for (int n = 1; n <= count_; ++n) {
        auto& [start, end] = records[static_cast<size_t>(n - 1)];
        if (!record(n, start, end))
            return false;
    }
    // Sorted by start, so comparing neighbours is enough to find an overlap. Gaps and touching
    // records pass, while two entries for the same record fail, since each stretch is at least 8
    // bytes long.
    std::sort(records.begin(), records.end());
    for (size_t i = 1; i < records.size(); ++i) {
        if (records[i].first < records[i - 1].second)
            return false;
    }
    return true;
}

void GisFileSHX::ThrowWriteError() const {
    throw GisException(GisError::FileWrite, path_.string(), errno != 0 ? errno : EIO);
}

void GisFileSHX::AddEntry(std::int32_t offsetWords, std::int32_t contentWords) {
    // Checked before anything is appended, so a refused entry leaves the file and written_
    // unchanged.
    if (!FitsLimit(written_, 8, maxBytes_))
        throw ShapefileLimitError(ShapefileLimit::IndexFileSize, path_, maxBytes_);
    std::uint8_t entry[8];
    StoreBE32(entry, offsetWords);
    StoreBE32(entry + 4, contentWords);
    errno = 0;
    if (!appended_.Append(out_, entry, sizeof entry))
        ThrowWriteError();
    written_ += sizeof entry;
}

void GisFileSHX::Finish(ShpHeader header) {
    errno = 0;
    // Waiting entries go out before the header is rewritten at the start. The length in the given
    // header is replaced with this file's own, so the header used for the main file can be passed
    // as it is.
    if (!appended_.Flush(out_) || !CompleteHeaderAndClose(out_, header, written_))
        ThrowWriteError();
}

void GisFileSHX::Close() {
    // Leaves waiting entries unflushed and the header provisional, as when a save is abandoned.
    in_.Close();
    if (out_.is_open())
        out_.close();
}

}  // namespace gis
