/*
 * Hands collected bytes to the stream before taking more, so output keeps the order of the
 * appends.
 */
#include "gis/shapefile/AppendBuffer.h"

namespace gis {

bool AppendBuffer::Flush(std::ostream& out) {
    if (used_ == 0)
        return static_cast<bool>(out);
    const bool written =
        static_cast<bool>(out.write(data_.get(), static_cast<std::streamsize>(used_)));
    // Reset even after a failed write, so a later Flush does not offer these bytes again.
    used_ = 0;
    return written;
}

bool AppendBuffer::AppendPastCapacity(std::ostream& out, const void* bytes, std::size_t count) {
    if (!Flush(out))
        return false;
    // Exactly 1048576 bytes also go straight out, without allocating.
    if (count >= kCapacity)
        return static_cast<bool>(
            out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count)));
    if (!data_) {
        data_ = std::make_unique_for_overwrite<char[]>(kCapacity);
        capacity_ = kCapacity;
    }
    std::memcpy(data_.get(), bytes, count);
    used_ = count;
    return true;
}

}  // namespace gis
