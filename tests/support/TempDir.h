#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace test_support {

// A fresh, empty directory of its own under the system's temporary directory, named
// `<prefix>-XXXXXX` (unique across processes and threads). Removed with everything in it when
// the object goes, even where a test took away the owner's permissions of the directory.
class TempDir {
public:
    // Creates the directory; throws std::runtime_error where it cannot.
    explicit TempDir(const std::string& prefix = "trasolit-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory.
    const std::filesystem::path& Path() const { return path_; }
    // The path of `name` inside the directory (nothing is created).
    std::filesystem::path At(const std::string& name) const { return path_ / name; }
    // Writes `bytes` as the whole of the file `name` inside the directory; returns its path.
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file, byte for byte (empty where it cannot be read).
std::string ReadBytes(const std::filesystem::path& path);

// Every file below `dir`, by its path relative to `dir` ('/' separated), with its bytes; empty
// when `dir` does not exist.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& dir);

// Replaces the content of a file with `bytes`, byte for byte.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace test_support
