#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace gis {

// The errno value of an open refused because the file is not a regular one (a named pipe, a
// socket, a device): such a file is never waited on nor read as layer data.
#if defined(__unix__) || defined(__APPLE__)
inline constexpr int kNotRegularFileError = ESPIPE;
#else
inline constexpr int kNotRegularFileError = EINVAL;
#endif

#if defined(__unix__) || defined(__APPLE__)
// Opens `path` (links followed) for reading without ever waiting: the open does not block, so
// a named pipe without a writer returns at once, and anything but a regular file is refused.
// A descriptor, or -1 with errno set (EISDIR for a directory, kNotRegularFileError for other
// kinds of file).
int OpenRegularFileForReading(const std::filesystem::path& path);
#endif

// An input file read at given offsets through a 64 KiB window of its own. Reads inside the
// window are plain copies, so reading records in file order, or reading a record's header
// again, costs no system call (a seek of a standard stream discards its buffer even when the
// target lies inside it). On POSIX systems the file is read with positioned reads (one system
// call a read); elsewhere through a standard stream.
class RandomAccessFile {
public:
    static constexpr std::size_t kWindowBytes = 64 * 1024;

    RandomAccessFile();
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // False when the file cannot be opened or is not a regular file (errno tells why; see
    // OpenRegularFileForReading).
    bool Open(const std::filesystem::path& path);
    bool IsOpen() const;
    void Close();

    // Reads up to `count` bytes at `offset` into `target`; the number of bytes read, fewer at
    // the end of the file.
    std::size_t ReadSomeAt(std::uint64_t offset, void* target, std::size_t count) {
        if (count != 0 && WindowHolds(offset, count)) {
            std::memcpy(target, window_.get() + (offset - windowStart_), count);
            return count;
        }
        return ReadOutsideWindow(offset, static_cast<char*>(target), count);
    }
    // Up to `count` bytes at `offset` (fewer at the end of the file) seen in place in the window,
    // which is moved there when it does not hold them; valid until the next read. `count` must
    // not exceed kWindowBytes.
    std::string_view ViewAt(std::uint64_t offset, std::size_t count) {
        if (WindowHolds(offset, count)) {
            return {window_.get() + (offset - windowStart_), count};
        }
        return ViewOutsideWindow(offset, count);
    }
    // True when all `count` bytes were read.
    bool ReadAt(std::uint64_t offset, void* target, std::size_t count) {
        return ReadSomeAt(offset, target, count) == count;
    }

private:
    // Whether the window holds all `count` bytes at `offset` (an offset at its end is not held).
    bool WindowHolds(std::uint64_t offset, std::size_t count) const {
        return offset >= windowStart_ && offset - windowStart_ < windowLength_ &&
               count <= windowLength_ - (offset - windowStart_);
    }
    // ReadSomeAt for a read the window does not hold: large reads go straight to `target`,
    // others move the window to `offset` first.
    std::size_t ReadOutsideWindow(std::uint64_t offset, char* target, std::size_t count);
    std::string_view ViewOutsideWindow(std::uint64_t offset, std::size_t count);
    // Reads straight from the file into `target`.
    std::size_t ReadDirect(std::uint64_t offset, char* target, std::size_t count);

    std::unique_ptr<char[]> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;  // bytes of the file held in the window
#if defined(__unix__) || defined(__APPLE__)
    int fd_ = -1;
#else
    std::ifstream in_;
#endif
};

}  // namespace gis
