#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

namespace gis {

// An input file read at given offsets through a 64 KiB window of its own. Reads inside the
// window are plain copies, so reading records in file order, or reading a record's header
// again, costs no system call (a seek of a standard stream discards its buffer even when the
// target lies inside it).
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
    // Reads straight from the stream into `target`.
    std::size_t ReadDirect(std::uint64_t offset, char* target, std::size_t count);

    std::unique_ptr<char[]> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;  // bytes of the file held in the window
    std::ifstream in_;
};

}  // namespace gis
