#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

#include <memory>
#include "gis/core/RandomAccessFile.h"

#include "gis/shapefile/GisFileSHP.h"

namespace gis {

// The index file of a Shapefile layer (".shx"): the 100-byte header of the main file (its
// length field is the index file's own length; code and box are the main file's), then one
// 8-byte entry per record in record order: offset of the record header in the main file and
// the record's content length, both in 16-bit words, big-endian.
class GisFileSHX {
public:
    ~GisFileSHX();
    GisFileSHX(const GisFileSHX&) = delete;
    GisFileSHX& operator=(const GisFileSHX&) = delete;

    // Opens an existing index read-only. Throws the file-open error 0030 when it cannot be
    // opened. A file shorter than its header holds no entries.
    static std::unique_ptr<GisFileSHX> OpenForReading(const std::filesystem::path& path);
    // Creates (or truncates) an index and writes a provisional header. Throws 0030. The index
    // is held to the index-file size limit in force now (ShapefileLimits.h).
    static std::unique_ptr<GisFileSHX> Create(const std::filesystem::path& path);

    const std::filesystem::path& Path() const { return path_; }

    // ---- reading ----
    // (file size - 100) / 8, never negative: the entries that lie wholly inside the file.
    int RecordCount() const { return count_; }
    // The main-file byte offset of record `number` (1..RecordCount()). False for a number
    // outside that range. Throws 0034 when the entry cannot be read.
    bool RecordOffset(int number, std::uint64_t& offset);
    // Whether the index can describe a main file of `mainSize` bytes: its size is the header
    // and whole entries, as its header's length field says, and every entry places its record
    // (header and the content length the entry gives) after the main file's header and inside
    // the file, no two records overlapping (gaps between them are allowed: writers that rewrite
    // a longer record at the end of the file leave them). Reads every entry once.
    bool FitsMainFile(std::uint64_t mainSize);

    // ---- writing ----
    // Appends an entry. Throws 0032 when writing fails, and the limit error 0035
    // (ShapefileLimitError) before writing when the entry would take the index past its size
    // limit.
    void AddEntry(std::int32_t offsetWords, std::int32_t contentWords);
    // Writes the final header (length field = this file's length in words) and closes.
    // Throws 0032.
    void Finish(ShpHeader header);
    void Close();

private:
    struct Key {
        explicit Key() = default;
    };

public:
    explicit GisFileSHX(Key) {}

private:
    [[noreturn]] void ThrowWriteError() const;

    std::filesystem::path path_;
    RandomAccessFile in_;
    std::ofstream out_;
    AppendBuffer appended_;  // entries on their way to out_
    int count_ = 0;
    std::uint64_t size_ = 0;
    std::int32_t lengthWords_ = 0;  // the header's file length field
    std::uint64_t written_ = 0;
    std::uint64_t maxBytes_ = 0;  // the size limit taken at Create
};

}  // namespace gis
