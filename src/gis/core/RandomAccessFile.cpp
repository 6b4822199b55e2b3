#include "gis/core/RandomAccessFile.h"

namespace gis {

namespace {
constexpr std::size_t kBufferBytes = 64 * 1024;
}

RandomAccessFile::RandomAccessFile() : buffer_(std::make_unique<char[]>(kBufferBytes)) {}

RandomAccessFile::~RandomAccessFile() = default;

bool RandomAccessFile::Open(const std::filesystem::path& path) {
    Close();
    // The buffer must be set before opening to take effect.
    in_.rdbuf()->pubsetbuf(buffer_.get(), kBufferBytes);
    in_.open(path, std::ios::binary | std::ios::in);
    position_ = 0;
    positionKnown_ = in_.is_open();
    return in_.is_open();
}

void RandomAccessFile::Close() {
    if (in_.is_open()) in_.close();
    in_.clear();
    positionKnown_ = false;
}

std::size_t RandomAccessFile::ReadSomeAt(std::uint64_t offset, void* target, std::size_t count) {
    if (!in_.is_open() || count == 0) return 0;
    if (!positionKnown_ || position_ != offset) {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_) {
            positionKnown_ = false;
            return 0;
        }
        position_ = offset;
        positionKnown_ = true;
    }
    in_.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
    const std::streamsize got = in_.gcount();
    if (!in_) {
        // End of file or an error: the stream's state is cleared and the place re-established
        // by the next read.
        in_.clear();
        positionKnown_ = false;
    } else {
        position_ += static_cast<std::uint64_t>(got);
    }
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace gis
