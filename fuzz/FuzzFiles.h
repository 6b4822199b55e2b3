#pragma once

// Helpers shared by the fuzz targets: a directory of the process's own for the files made from
// each input, and writing bytes into one of them.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace fuzzing
