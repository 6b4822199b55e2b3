#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

namespace gis {

// An input file read at given offsets through one 64 KiB buffer. A read that starts where the
// previous one ended does not seek, so reading records in file order costs no system call per
// record (a seek of a standard stream discards its buffer even when the target is inside it).
class RandomAccessFile {
public:
    RandomAccessFile();
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // False when the file cannot be opened (errno tells why).
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const { return in_.is_open(); }
    void Close();

    // Reads up to `count` bytes at `offset` into `target`; the number of bytes read, fewer at
    // the end of the file.
    std::size_t ReadSomeAt(std::uint64_t offset, void* target, std::size_t count);
    // True when all `count` bytes were read.
    bool ReadAt(std::uint64_t offset, void* target, std::size_t count) {
        return ReadSomeAt(offset, target, count) == count;
    }

private:
    std::unique_ptr<char[]> buffer_;
    std::ifstream in_;
    std::uint64_t position_ = 0;  // where the stream stands; unknown after a failed read
    bool positionKnown_ = false;
};

}  // namespace gis
