/*
 * Reads a file at arbitrary offsets, keeping one window of its bytes in memory to save system
 * calls. The inline methods of the class serve what the window holds; the functions here handle
 * misses, either by moving the window or by reading straight into the caller's buffer. Two sets of
 * Open, Close and ReadDirect exist, one on POSIX descriptors and one on a standard stream, and the
 * window code above them is shared. Reads change the window, so an object used by several threads
 * needs outside locking.
 */
#include "gis/core/RandomAccessFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gis {

// The buffer starts uninitialised; windowLength_ of 0 marks that none of it may be read yet.
RandomAccessFile::RandomAccessFile()
    : window_(std::make_unique_for_overwrite<char[]>(kWindowBytes)) {}

RandomAccessFile::~RandomAccessFile() {
    Close();
}

#if defined(__unix__) || defined(__APPLE__)

int OpenRegularFileForReading(const std::filesystem::path& path) {
    int fd = -1;
    do {
        // O_NONBLOCK keeps the open of a pipe without a writer from hanging, and O_NOCTTY keeps a
        // terminal from becoming the controlling one.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info {};
    int error = 0;
    // The type is asked of the open descriptor, not the path, so it describes the very file that
    // will be read.
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    else if (!S_ISREG(info.st_mode))
        error = kNotRegularFileError;
    if (error != 0) {
        ::close(fd);
        // Set after the close, which may itself change errno.
        errno = error;
        return -1;
    }
    // Reads of a regular file never wait, whatever the flag; it is cleared all the same.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool RandomAccessFile::Open(const std::filesystem::path& path) {
    // Also empties the window, so bytes of the previous file cannot be served for the new one.
    Close();
    fd_ = OpenRegularFileForReading(path);
    return fd_ >= 0;
}

bool RandomAccessFile::IsOpen() const {
    return fd_ >= 0;
}

void RandomAccessFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    windowStart_ = 0;
    windowLength_ = 0;
}

std::size_t RandomAccessFile::ReadDirect(std::uint64_t offset, char* target, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        // One pread may return less than asked, so the loop goes on until the count is met, the
        // file ends or an error occurs. The caller sees the last two alike, as a short total.
        const std::size_t chunk = std::min<std::size_t>(count - total, INT_MAX);
        const ssize_t got = ::pread(fd_, target + total, chunk, static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

#else

bool RandomAccessFile::Open(const std::filesystem::path& path) {
    Close();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (!std::filesystem::is_regular_file(status)) {
        errno = !std::filesystem::exists(status)        ? ENOENT
                : std::filesystem::is_directory(status) ? EISDIR
                                                        : kNotRegularFileError;
        return false;
    }
    in_.open(path, std::ios::binary | std::ios::in);
    return in_.is_open();
}

bool RandomAccessFile::IsOpen() const {
    return in_.is_open();
}

void RandomAccessFile::Close() {
    if (in_.is_open())
        in_.close();
    in_.clear();
    windowStart_ = 0;
    windowLength_ = 0;
}

std::size_t RandomAccessFile::ReadDirect(std::uint64_t offset, char* target, std::size_t count) {
    // An earlier read that hit the end leaves the stream in a failed state, in which seekg would
    // do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_) {
        in_.clear();
        return 0;
    }
    in_.read(target, static_cast<std::streamsize>(count));
    const std::streamsize got = in_.gcount();
    in_.clear();
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

#endif

std::size_t RandomAccessFile::ReadOutsideWindow(std::uint64_t offset, char* target,
                                                std::size_t count) {
    if (!IsOpen() || count == 0)
        return 0;
    if (!WindowHolds(offset, count)) {
        // Reads of 32 KiB or more bypass the window and leave its contents as they were.
        if (count >= kWindowBytes / 2)
            return ReadDirect(offset, target, count);
        windowStart_ = offset;
        // The window starts at the requested offset and reads ahead: 16 bytes at 100000 load up to
        // offset 165535, so the records that follow are plain copies.
        windowLength_ = ReadDirect(offset, window_.get(), kWindowBytes);
        if (windowLength_ == 0)
            return 0;
    }
    const std::size_t from = static_cast<std::size_t>(offset - windowStart_);
    // Near the end of the file the window is shorter than asked: 20 bytes at offset 90 of a
    // 100-byte file load 10, and 10 are returned.
    const std::size_t n = std::min(count, windowLength_ - from);
    std::memcpy(target, window_.get() + from, n);
    return n;
}

std::string_view RandomAccessFile::ViewOutsideWindow(std::uint64_t offset, std::size_t count) {
    // A view cannot be longer than the window it points into, so a larger count gives an empty
    // view, not a partial one.
    if (!IsOpen() || count == 0 || count > kWindowBytes)
        return {};
    windowStart_ = offset;
    windowLength_ = ReadDirect(offset, window_.get(), kWindowBytes);
    return {window_.get(), std::min(count, windowLength_)};
}

}  // namespace gis
