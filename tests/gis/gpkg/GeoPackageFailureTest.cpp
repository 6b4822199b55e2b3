// Writes that fail: a directory the writer may not write into, a path through a file, a disk
// that fills half-way (a forked child whose files cannot grow past a limit, RLIMIT_FSIZE with
// SIGXFSZ ignored, so writes fail with EFBIG as on a full disk). Nothing is left under the
// final name nor the temporary, the error names the file and the system's reason, and a limit
// the file fits in gives a file GDAL reads whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include "GpkgTestSupport.h"
#include "gis/core/GisException.h"
#include "gis/gpkg/GeoPackageWriter.h"
#include "support/ChildProcess.h"
#include "support/GisExpect.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using gpkgtest::Field;
using gpkgtest::MakeLayer;
using gpkgtest::Object;
using gpkgtest::Square;

// A layer of `count` squares with a text, several MB as a GeoPackage for 20,000.
std::unique_ptr<GisLayerVector> SquaresLayer(int count) {
    std::vector<Object> objects;
    objects.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        objects.push_back({ShapeType::Polygon,
                           {Square(i % 100 * 10.0, i / 100 * 10.0, 8, false)},
                           {GisValue("działka numer " + std::to_string(i))}});
    }
    return MakeLayer({{"OPIS", gisFieldTypeString, 30, 0}}, objects);
}

class GeoPackageFailureTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    // Writes `layer` as `file` in a forked child whose files cannot grow past `limit` bytes,
    // after `prepare` (run in the child; false fails it). The child commits the file, or says
    // what the writer threw ("exception: <what>", status test_support::kChildThrew).
    test_support::ChildResult WriteInChild(const fs::path& file, GisLayerVector& layer,
                                           rlim_t limit,
                                           const std::function<bool()>& prepare = {}) {
        return test_support::RunInChild(work_.At("child.txt"), limit, [&] {
            if (prepare && !prepare())
                throw std::runtime_error("the child could not be prepared");
            StagedFileSet staged;
            if (WriteGeoPackage(file, {{"dzialki", &layer, "", 0}}, staged))
                staged.Commit();
            return std::string();
        });
    }

    test_support::TempDir work_{"trasolit-gpkg-fail-work"};
    test_support::TempDir out_{"trasolit-gpkg-fail-out"};
};

std::string WriteError(const fs::path& file, int error) {
    return FormatGisError(GisError::FileWrite, file.string(), error);
}

TEST_F(GeoPackageFailureTest, ADiskThatFillsLeavesNothingAndALimitItFitsInAWholeFile) {
    auto layer = SquaresLayer(20000);
    struct Case {
        rlim_t limit;
        bool fits;
    };
    for (const Case& c :
         {Case{256 * 1024, false}, Case{2 * 1024 * 1024, false}, Case{256 * 1024 * 1024, true}}) {
        SCOPED_TRACE(c.limit);
        const fs::path dir = out_.At("run" + std::to_string(c.limit));
        fs::create_directories(dir);
        const fs::path file = dir / "dzialki.gpkg";
        const test_support::ChildResult child = WriteInChild(file, *layer, c.limit);
        if (!c.fits) {
            EXPECT_EQ(child.status, test_support::kChildThrew);
            EXPECT_EQ(child.output, "exception: " + WriteError(file, EFBIG));
            EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
            continue;
        }
        ASSERT_EQ(child.status, test_support::kChildReturned) << child.output;
        EXPECT_GT(fs::file_size(file), 2u * 1024 * 1024);  // the smaller limits were too small
        EXPECT_EQ(gpkgtest::QueryOne(file, "PRAGMA integrity_check"), "ok");
        const std::string info = gpkgtest::GdalInfoWithoutWarnings(file, work_.Path());
        EXPECT_NE(info.find("Feature Count: 20000"), std::string::npos) << info;
        EXPECT_FALSE(fs::exists(StagingName(file)));
    }
}

TEST_F(GeoPackageFailureTest, ADirectoryThatCannotBeWrittenLeavesNothing) {
    auto layer = SquaresLayer(10);
    // The child, without root's rights, still reaches its directories and its message file.
    fs::permissions(work_.Path(), fs::perms::all);
    fs::permissions(out_.Path(), fs::perms::all);
    const fs::path dir = out_.At("tylko_do_odczytu");
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    const fs::path file = dir / "dzialki.gpkg";
    // Root writes anywhere: the child gives up its rights first.
    const test_support::ChildResult child = WriteInChild(file, *layer, RLIM_INFINITY, [] {
        return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
    });
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(child.status, test_support::kChildThrew);
    EXPECT_EQ(child.output, "exception: " + WriteError(file, EACCES));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(GeoPackageFailureTest, APathThroughAFileIsRefusedWithItsReason) {
    auto layer = SquaresLayer(3);
    test_support::WriteBytes(out_.At("plik"), "x");
    const fs::path file = out_.At("plik") / "dzialki.gpkg";
    StagedFileSet staged;
    test_support::ExpectGisError(
        [&] {
            WriteGeoPackage(file, {{"dzialki", layer.get(), "", 0}}, staged);
        },
        GisError::FileWrite, WriteError(file, ENOTDIR));
    EXPECT_TRUE(staged.Empty());
    EXPECT_EQ(test_support::ReadBytes(out_.At("plik")), "x");
}

}  // namespace
}  // namespace gis
