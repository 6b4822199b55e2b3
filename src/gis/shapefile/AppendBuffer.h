#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>

namespace gis {

// Bytes appended to a stream through a buffer of their own and handed on in large writes, so
// that a file of many small records costs a copy per record rather than a stream call. The
// buffer (1 MiB) is taken with the first append. What is collected reaches the stream at the
// latest with Flush, which must come before the stream is positioned or closed.
class AppendBuffer {
public:
    static constexpr std::size_t kCapacity = 1 << 20;

    // Appends `count` bytes for `out`; false when handing the collected bytes on failed.
    bool Append(std::ostream& out, const void* bytes, std::size_t count) {
        if (count > capacity_ - used_ || !data_)
            return AppendPastCapacity(out, bytes, count);
        std::memcpy(data_.get() + used_, bytes, count);
        used_ += count;
        return true;
    }
    // Writes the collected bytes to `out`; false when writing fails.
    bool Flush(std::ostream& out);

private:
    // Append for bytes that do not fit the free space: the buffer is taken or handed on first.
    bool AppendPastCapacity(std::ostream& out, const void* bytes, std::size_t count);

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

}  // namespace gis
