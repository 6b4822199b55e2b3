// Opens a Shapefile layer made of fuzzed .shp, .shx and .dbf bytes and reads every shape and
// every attribute value. Any crash, over-read or undefined behaviour is a fault; a GisException
// is the expected answer to a broken file.
//
// Input layout: two little-endian u32 lengths (of the .shp and the .shx bytes), then the .shp
// bytes, the .shx bytes, and the rest as the .dbf. A length of 0xFFFFFFFF leaves that file out.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFiles.h"
#include "gis/core/GisException.h"
#include "gis/shapefile/GisLayerSHP.h"

namespace {

using fuzzing::WriteFile;

const std::filesystem::path& WorkDirectory() {
    return fuzzing::WorkDirectory("shapefile");
}

// Takes `length` bytes (all that is left when fewer remain); 0xFFFFFFFF removes the file.
void Split(const std::uint8_t*& data, size_t& size, std::uint32_t length,
           const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (length == 0xFFFFFFFFu)
        return;
    const size_t n = std::min<size_t>(length, size);
    WriteFile(path, data, n);
    data += n;
    size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    std::uint32_t shpLength, shxLength;
    std::memcpy(&shpLength, data, 4);
    std::memcpy(&shxLength, data + 4, 4);
    data += 8;
    size -= 8;
    const std::filesystem::path base = WorkDirectory() / "layer";
    Split(data, size, shpLength, base.string() + ".shp");
    Split(data, size, shxLength, base.string() + ".shx");
    Split(data, size, static_cast<std::uint32_t>(size), base.string() + ".dbf");
    try {
        gis::GisLayerSHP layer;
        layer.SetPath(base.string() + ".shp");
        layer.Open();
        fuzzing::ReadEverything(layer);
    } catch (const gis::GisException&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
