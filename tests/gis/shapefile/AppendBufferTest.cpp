#include "gis/shapefile/AppendBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace gis {
namespace {

// Pieces of `sizes` bytes, each of its own letter, appended in turn.
std::string Pieces(const std::vector<std::size_t>& sizes) {
    std::string all;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        all.append(sizes[i], static_cast<char>('a' + i % 26));
    return all;
}

TEST(AppendBufferTest, PiecesReachTheStreamInOrderAcrossTheBuffersEdge) {
    constexpr std::size_t cap = AppendBuffer::kCapacity;
    const std::vector<std::vector<std::size_t>> cases = {
        {},
        {1, 7, 100},
        {cap - 1, 1, 1},         // exactly full, then one past
        {cap - 3, 8},            // a piece that does not fit the rest
        {5, cap, 5},             // a piece as large as the buffer goes straight through
        {cap + 17, 3, 2 * cap},  // larger ones too
        {300, 300, cap / 2, cap / 2, 1},
    };
    for (const auto& sizes : cases) {
        SCOPED_TRACE(sizes.size());
        const std::string expected = Pieces(sizes);
        std::ostringstream out;
        AppendBuffer buffer;
        std::size_t at = 0;
        for (const std::size_t n : sizes) {
            ASSERT_TRUE(buffer.Append(out, expected.data() + at, n));
            at += n;
        }
        ASSERT_TRUE(buffer.Flush(out));
        EXPECT_TRUE(out.str() == expected) << out.str().size() << " of " << expected.size();
        ASSERT_TRUE(buffer.Flush(out));  // nothing left to write twice
        EXPECT_EQ(out.str().size(), expected.size());
    }
}

// A stream buffer that takes `room` bytes and then fails.
class FullDevice : public std::streambuf {
public:
    explicit FullDevice(std::size_t room) : room_(room) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const auto taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<std::size_t>(taken);
        return taken;
    }
    int_type overflow(int_type) override { return traits_type::eof(); }

private:
    std::size_t room_;
};

TEST(AppendBufferTest, AFailingStreamIsReportedWhenTheBufferIsHandedOn) {
    FullDevice device(10);
    std::ostream out(&device);
    AppendBuffer buffer;
    const std::string piece(100, 'x');
    EXPECT_TRUE(buffer.Append(out, piece.data(), piece.size()));  // collected, not written yet
    EXPECT_FALSE(buffer.Flush(out));

    FullDevice again(10);
    std::ostream other(&again);
    AppendBuffer large;
    const std::string huge(AppendBuffer::kCapacity, 'y');
    EXPECT_FALSE(large.Append(other, huge.data(), huge.size()));
}

}  // namespace
}  // namespace gis
