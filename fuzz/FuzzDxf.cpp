// Opens a DXF layer made of the fuzzed bytes and reads every shape and every attribute value.
// Any crash, over-read or undefined behaviour is a fault; a GisException is the expected answer
// to a broken file.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzFiles.h"
#include "gis/core/GisException.h"
#include "gis/dxf/GisLayerDXF.h"

namespace {

const std::filesystem::path& DrawingPath() {
    static const std::filesystem::path path = fuzzing::WorkDirectory("dxf") / "drawing.dxf";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::WriteFile(DrawingPath(), data, size);
    try {
        gis::GisLayerDXF layer;
        layer.SetPath(DrawingPath().string());
        layer.Open();
        fuzzing::ReadEverything(layer);
    } catch (const gis::GisException&) {
    }
    return 0;
}
