// A drawing whose file fails to read part way must not open with the objects read so far. The
// failure is made by this program's own pread, which stands in for the C library's (the
// executable's definition wins), so it lives in a test program of its own.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "DxfGroups.h"
#include "gis/core/GisException.h"
#include "gis/dxf/GisLayerDXF.h"
#include "support/TempDir.h"

namespace {

// Reads at or past this offset fail with EIO; none fail while it is negative.
std::atomic<long long> failFrom{-1};

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const Pread real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    const long long from = failFrom.load();
    if (from >= 0 && offset >= from) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

namespace gis {
namespace {

using dxf_test::Text;

// 6000 points, some 175 KiB: more than one 64 KiB window of the reader.
std::string LargeDrawing() {
    std::string out = Text({{0, "SECTION"}, {2, "HEADER"}, {9, "$ACADVER"}, {1, "AC1015"}});
    out += Text({{0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}});
    for (int i = 0; i < 6000; ++i)
        out += Text({{0, "POINT"}, {8, "P"}, {10, std::to_string(i)}, {20, std::to_string(-i)}});
    return out + Text({{0, "ENDSEC"}, {0, "EOF"}});
}

TEST(DxfReadFault, AReadThatFailsPartWayFailsTheLayer) {
    const test_support::TempDir dir{"trasolit-dxf-fault"};
    const std::string text = LargeDrawing();
    ASSERT_GT(text.size(), 2u * 64 * 1024);
    const std::filesystem::path path = dir.Write("drawing.dxf", text);

    // Read whole, every point is there: the failure alone fails the layer.
    GisLayerDXF whole;
    whole.SetPath(path.string());
    whole.Open();
    EXPECT_EQ(whole.GetLastUid(), 6000);

    failFrom = 64 * 1024;
    GisLayerDXF cut;
    cut.SetPath(path.string());
    try {
        cut.Open();
        ADD_FAILURE() << "opened with " << cut.GetLastUid() << " objects";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::FileCorrupted);
        EXPECT_EQ(e.Subject(), path.string());
    }
    failFrom = -1;
    EXPECT_FALSE(cut.IsOpen());
}

}  // namespace
}  // namespace gis
