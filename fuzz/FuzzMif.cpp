// Opens a MIF/MID layer from fuzzed bytes and reads every shape and attribute value. A crash,
// hang, over-read or undefined behaviour is a fault; a GisException is the expected answer to
// a broken file.
//
// Input layout: a little-endian u32 length of the .mif bytes, the .mif bytes, and the rest as
// the .mid. A length of 0xFFFFFFFF leaves the .mid out.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFiles.h"
#include "gis/core/GisException.h"
#include "gis/mif/GisLayerMIF.h"

namespace {

using fuzzing::WriteFile;

const std::filesystem::path& WorkDirectory() {
    return fuzzing::WorkDirectory("mif");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    std::uint32_t mifLength;
    std::memcpy(&mifLength, data, 4);
    data += 4;
    size -= 4;
    const bool withMid = mifLength != 0xFFFFFFFFu;
    const size_t mifBytes = std::min<size_t>(withMid ? mifLength : size, size);
    const std::filesystem::path mif = WorkDirectory() / "layer.mif";
    const std::filesystem::path mid = WorkDirectory() / "layer.mid";
    WriteFile(mif, data, mifBytes);
    std::error_code ec;
    std::filesystem::remove(mid, ec);
    if (withMid)
        WriteFile(mid, data + mifBytes, size - mifBytes);
    try {
        gis::GisLayerMIF layer;
        layer.SetPath(mif.string());
        layer.Open();
        fuzzing::ReadEverything(layer);
    } catch (const gis::GisException&) {
    }
    return 0;
}
