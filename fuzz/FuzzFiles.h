#pragma once

// Helpers shared by the fuzz targets: a directory of the process's own for the files made from
// each input, writing bytes into one of them, and reading back all that an opened layer holds.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "gis/vector/GisLayerVector.h"

namespace fuzzing {

inline const std::filesystem::path& WorkDirectory(const std::string& name) {
    static const std::filesystem::path dir = [&name] {
        std::filesystem::path d = std::filesystem::temp_directory_path() /
                                  ("trasolit-fuzz-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline void WriteFile(const std::filesystem::path& path, const std::uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Reads every shape (by uid and by enumeration, at most 4096 of each), every vertex and every
// attribute value with its text form, so that faults anywhere behind the reader show.
inline void ReadEverything(gis::GisLayerVector& layer) {
    constexpr int kMaxShapes = 4096;
    const int last = layer.GetLastUid();
    for (int uid = 1; uid <= last && uid <= kMaxShapes; ++uid) {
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
    int seen = 0;
    for (gis::GisShape* s = layer.FindFirst(); s != nullptr && seen < kMaxShapes;
         s = layer.FindNext()) {
        (void)s->GetNumPoints();
        ++seen;
    }
}

}  // namespace fuzzing
