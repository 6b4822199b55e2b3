/*
 * Gives tests a scratch directory that lives as long as its object, and helpers that move whole
 * files as raw bytes. The directory listing reads its contents through the same reader that
 * callers use for single files.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real
    // path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory " + pattern + ": " +
                                 std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Listing and deleting entries needs the owner's permissions on the directory, so they return
    // before the removal. The error_code overloads report failures without throwing from the
    // destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

fs::path TempDir::Write(const std::string& name, const std::string& bytes) const {
    const fs::path file = At(name);
    WriteBytes(file, bytes);
    return file;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Directories get no entry of their own, so an empty one leaves no trace; dir/a/b.txt is
        // keyed "a/b.txt".
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = ReadBytes(entry.path());
    }
    return files;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_support
