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

void ReadEverything(gis::GisLayerDXF& layer) {
    const int last = layer.GetLastUid();
    for (int uid = 1; uid <= last; ++uid) {
        gis::GisShape* shape = layer.GetShape(uid);
        if (shape == nullptr)
            continue;
        (void)shape->Extent();
        for (int part = 0; part < shape->GetNumParts(); ++part) {
            for (int i = 0; i < shape->GetPartSize(part); ++i)
                (void)shape->GetPoint3D(part, i);
        }
        for (const auto& field : layer.Fields())
            (void)shape->GetField(field->Name).ToText();
    }
    for (gis::GisShape* s = layer.FindFirst(); s != nullptr; s = layer.FindNext()) {
        (void)s->GetNumPoints();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::WriteFile(DrawingPath(), data, size);
    try {
        gis::GisLayerDXF layer;
        layer.SetPath(DrawingPath().string());
        layer.Open();
        ReadEverything(layer);
    } catch (const gis::GisException&) {
    }
    return 0;
}
