/*
 * Keeps one set of Shapefile limits for the whole process and turns a limit into text for errors
 * and for the log. The set starts at the format's own values; a scope object swaps in lower ones
 * and restores the old set at its end. Callers take a copy under the same mutex, so they see no
 * half-changed set. The large-file check reads its threshold from that set too.
 */
#include "gis/shapefile/ShapefileLimits.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "gis/core/FileNames.h"

namespace gis {

namespace {

// Built on first use, which C++ makes thread-safe, so a call during another file's static
// initialisation works as well.
std::mutex& LimitsMutex() {
    static std::mutex mutex;
    return mutex;
}

ShapefileLimits& LimitsInForce() {
    static ShapefileLimits limits;
    return limits;
}

// The value is the limit that was in force, which may be a lowered one: a field limit of 10 gives
// "more than 10 fields".
std::string LimitDetail(ShapefileLimit limit, std::uint64_t value) {
    const std::string n = std::to_string(value);
    switch (limit) {
        case ShapefileLimit::MainFileSize:
        case ShapefileLimit::IndexFileSize:
            return "more than " + n + " bytes";
        case ShapefileLimit::RecordCount:
            return "more than " + n + " records";
        case ShapefileLimit::FieldCount:
            return "more than " + n + " fields";
        case ShapefileLimit::RecordLength:
            return "a record longer than " + n + " bytes";
    }
    return "more than " + n;
}

}  // namespace

std::uint64_t ShapefileLimits::Of(ShapefileLimit limit) const {
    switch (limit) {
        case ShapefileLimit::MainFileSize:
            return shpBytes;
        case ShapefileLimit::IndexFileSize:
            return shxBytes;
        case ShapefileLimit::RecordCount:
            return dbfRecords;
        case ShapefileLimit::FieldCount:
            return dbfFields;
        case ShapefileLimit::RecordLength:
            return dbfRecordBytes;
    }
    return 0;
}

ShapefileLimits CurrentShapefileLimits() {
    const std::lock_guard lock(LimitsMutex());
    return LimitsInForce();
}

ScopedShapefileLimits::ScopedShapefileLimits(const ShapefileLimits& lowered) {
    // A default-built set holds the format's values, the ceiling for the lines below: 300 fields
    // asked for become 255, 10 stay 10. The set in force plays no part, so inside a scope of 10
    // fields a nested one asking for 20 gets 20.
    const ShapefileLimits format;
    const std::lock_guard lock(LimitsMutex());
    ShapefileLimits& limits = LimitsInForce();
    previous_ = limits;
    limits.shpBytes = std::min(lowered.shpBytes, format.shpBytes);
    limits.shxBytes = std::min(lowered.shxBytes, format.shxBytes);
    limits.dbfRecords = std::min(lowered.dbfRecords, format.dbfRecords);
    limits.dbfFields = std::min(lowered.dbfFields, format.dbfFields);
    limits.dbfRecordBytes = std::min(lowered.dbfRecordBytes, format.dbfRecordBytes);
    limits.largeFileBytes = std::min(lowered.largeFileBytes, format.largeFileBytes);
}

// Puts back the whole saved set, so nested scopes have to end in the reverse order of their
// making.
ScopedShapefileLimits::~ScopedShapefileLimits() {
    const std::lock_guard lock(LimitsMutex());
    LimitsInForce() = previous_;
}

ShapefileLimitError::ShapefileLimitError(ShapefileLimit limit, const std::filesystem::path& file,
                                         std::uint64_t limitValue)
    : GisException(GisException::WithDetail(GisError::FormatLimit, file.string(), ": ",
                                            LimitDetail(limit, limitValue),
                                            static_cast<long long>(limitValue))),
      limit_(limit) {}

std::optional<ShapefileLimit> ShapefileLimitOf(const std::exception& error) noexcept {
    // The pointer form of the cast gives null for another exception type instead of throwing,
    // which noexcept needs.
    if (const auto* e = dynamic_cast<const ShapefileLimitError*>(&error))
        return e->Limit();
    return std::nullopt;
}

std::string_view ShapefileLimitText(ShapefileLimit limit) {
    switch (limit) {
        case ShapefileLimit::MainFileSize:
            return "plik .shp przekroczyłby 4 GB, granicę formatu Shapefile; zapisz tę warstwę w "
                   "formacie GeoPackage";
        case ShapefileLimit::IndexFileSize:
            return "plik .shx przekroczyłby 4 GB, granicę formatu Shapefile; zapisz tę warstwę w "
                   "formacie GeoPackage";
        case ShapefileLimit::RecordCount:
            return "liczba rekordów tabeli .dbf przekroczyłaby 2 147 483 647, granicę formatu "
                   "Shapefile; zapisz tę warstwę w formacie GeoPackage";
        case ShapefileLimit::FieldCount:
            return "liczba pól tabeli .dbf przekroczyłaby 255, granicę formatu Shapefile; zapisz "
                   "tę warstwę w formacie GeoPackage";
        case ShapefileLimit::RecordLength:
            return "długość rekordu tabeli .dbf przekroczyłaby 65 535 bajtów, granicę formatu "
                   "Shapefile; zapisz tę warstwę w formacie GeoPackage";
    }
    // Reached only by a value outside the enumerators; the caller then gets an empty view.
    return {};
}

bool PastLargeFileSize(std::uint64_t bytes) {
    return bytes > CurrentShapefileLimits().largeFileBytes;
}

std::vector<std::filesystem::path> LargeLayerFiles(const std::filesystem::path& shp) {
    std::vector<std::filesystem::path> large;
    for (const char* extension : {".shp", ".shx", ".dbf"}) {
        std::filesystem::path file = shp;
        file.replace_extension(extension);
        file = ResolveFileName(file);
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        // The error is tested first: on failure file_size returns the largest uintmax_t, which
        // would pass for a large file. A missing companion is skipped this way.
        if (!ec && PastLargeFileSize(size))
            large.push_back(std::move(file));
    }
    return large;
}

std::string LargeFileWarning(const std::filesystem::path& file) {
    return "Uwaga: plik " + file.filename().string() +
           " ma ponad 2 GB; niektóre programy czytają pliki Shapefile tylko do 2 GB";
}

}  // namespace gis
