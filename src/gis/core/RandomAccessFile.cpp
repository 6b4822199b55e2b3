#include "gis/core/RandomAccessFile.h"

#include <algorithm>
#include <cstring>

namespace gis {

namespace {
constexpr std::size_t kWindowBytes = 64 * 1024;
}

RandomAccessFile::RandomAccessFile()
    : window_(std::make_unique_for_overwrite<char[]>(kWindowBytes)) {}

RandomAccessFile::~RandomAccessFile() = default;

bool RandomAccessFile::Open(const std::filesystem::path& path) {
    Close();
    in_.open(path, std::ios::binary | std::ios::in);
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

std::size_t RandomAccessFile::ReadSomeAt(std::uint64_t offset, void* target, std::size_t count) {
    if (!in_.is_open() || count == 0)
        return 0;
    char* out = static_cast<char*>(target);
    const bool inWindow = offset >= windowStart_ && offset - windowStart_ < windowLength_ &&
                          count <= windowLength_ - (offset - windowStart_);
    if (!inWindow) {
        if (count >= kWindowBytes / 2)
            return ReadDirect(offset, out, count);
        windowStart_ = offset;
        windowLength_ = ReadDirect(offset, window_.get(), kWindowBytes);
        if (windowLength_ == 0)
            return 0;
    }
    const std::size_t from = static_cast<std::size_t>(offset - windowStart_);
    const std::size_t n = std::min(count, windowLength_ - from);
    std::memcpy(out, window_.get() + from, n);
    return n;
}

}  // namespace gis
