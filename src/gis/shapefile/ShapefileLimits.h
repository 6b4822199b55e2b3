#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gis/core/GisException.h"

// The limits of the Shapefile format that the writers never pass, and what the program tells
// the user about them.
//
// .shp and .shx: the header's file length and every index offset are signed 32-bit counts of
// 16-bit words, so a file holds at most 2^31 - 1 words, 4294967294 bytes (a byte count that also
// fits the unsigned 32-bit sizes common readers keep). One word more and the length field wraps.
// .dbf: at most 255 fields; the record length (deletion flag included) is a 16-bit count; the
// record count field is 32-bit, but the main file numbers its records with signed 32-bit
// integers, so a layer holds at most 2^31 - 1 records.
//
// A file past 2 GiB is valid, but programs that address files with signed 32-bit offsets do
// not read it whole: the caller warns (LargeFileWarning).
namespace gis {

enum class ShapefileLimit {
    MainFileSize,   // .shp length in bytes
    IndexFileSize,  // .shx length in bytes
    RecordCount,    // records of the .dbf (and of the layer)
    FieldCount,     // fields (descriptors) of the .dbf
    RecordLength,   // bytes of one .dbf record, deletion flag included
};

inline constexpr std::uint64_t kShpMaxFileBytes = 2 * std::uint64_t{0x7FFFFFFF};
inline constexpr std::uint64_t kShxMaxFileBytes = kShpMaxFileBytes;
inline constexpr std::uint64_t kDbfMaxRecords = 0x7FFFFFFF;
inline constexpr std::uint64_t kDbfMaxFields = 255;
inline constexpr std::uint64_t kDbfMaxRecordBytes = 0xFFFF;
// Files larger than this (2 GiB) get the warning.
inline constexpr std::uint64_t kLargeFileBytes = std::uint64_t{1} << 31;

// A set of limits: the format's by default.
struct ShapefileLimits {
    std::uint64_t shpBytes = kShpMaxFileBytes;
    std::uint64_t shxBytes = kShxMaxFileBytes;
    std::uint64_t dbfRecords = kDbfMaxRecords;
    std::uint64_t dbfFields = kDbfMaxFields;
    std::uint64_t dbfRecordBytes = kDbfMaxRecordBytes;
    std::uint64_t largeFileBytes = kLargeFileBytes;

    std::uint64_t Of(ShapefileLimit limit) const;
};

// The limits in force: the format's, or lower ones while a ScopedShapefileLimits lives. A writer
// takes them once, when its file is created. Safe to call from any thread.
ShapefileLimits CurrentShapefileLimits();

// Lowers the limits for its lifetime (for tests: they reach the limits with small files) and puts
// the previous ones back when it goes. A value above the format's limit is held to it, so the
// limits never rise. Scopes nest; they are meant to be made and ended on one thread.
class ScopedShapefileLimits {
public:
    explicit ScopedShapefileLimits(const ShapefileLimits& lowered);
    ~ScopedShapefileLimits();
    ScopedShapefileLimits(const ScopedShapefileLimits&) = delete;
    ScopedShapefileLimits& operator=(const ScopedShapefileLimits&) = delete;

private:
    ShapefileLimits previous_;
};

// Whether `count` more units fit after the `used` ones: used + count <= limit, with no overflow
// on any input.
constexpr bool FitsLimit(std::uint64_t used, std::uint64_t count, std::uint64_t limit) {
    return used <= limit && count <= limit - used;
}

// "0035 File "<file>" would exceed a limit of its format: <the limit, in English>", raised by
// a writer before it writes what would pass the limit. Number() is the limit's value.
class ShapefileLimitError : public GisException {
public:
    ShapefileLimitError(ShapefileLimit limit, const std::filesystem::path& file,
                        std::uint64_t limitValue);
    ShapefileLimit Limit() const noexcept { return limit_; }

private:
    ShapefileLimit limit_;
};

// The limit an exception reports, when it is a ShapefileLimitError.
std::optional<ShapefileLimit> ShapefileLimitOf(const std::exception& error) noexcept;

// The Polish text for the log: which limit the layer would pass and that GeoPackage output
// holds it ("plik .shp przekroczyłby 4 GB, granicę formatu Shapefile; zapisz tę warstwę w
// formacie GeoPackage"). The texts name the format's limits.
std::string_view ShapefileLimitText(ShapefileLimit limit);

// Whether a file of that size gets the warning (more than 2 GiB, or the lowered threshold).
bool PastLargeFileSize(std::uint64_t bytes);

// The layer's .shp, .shx and .dbf (companions resolved ignoring case), in that order, that exist
// and are larger than 2 GiB.
std::vector<std::filesystem::path> LargeLayerFiles(const std::filesystem::path& shp);

// "Uwaga: plik <file name> ma ponad 2 GB; niektóre programy czytają pliki Shapefile tylko do
// 2 GB".
std::string LargeFileWarning(const std::filesystem::path& file);

}  // namespace gis
