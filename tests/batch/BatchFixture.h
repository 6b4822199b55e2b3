#pragma once

// Source trees for the batch tests (Shapefiles written by GDAL's ogr2ogr, MIF files by hand),
// trasolit-batch run in this process, and the comparison of two run directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace trasolit::batch::test {

// What a run printed and returned.
struct BatchOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path Src(const std::string& relative) const { return source_.At(relative); }

    // A Shapefile written by ogr2ogr (in CP1250) from CSV rows "WKT,...", with the column types
    // of a .csvt.
    void GdalShapefile(const std::string& relative, const std::string& csv, const std::string& csvt,
                       const std::string& geometryType = "POLYGON");
    // The same at any path.
    void GdalShapefileAt(const std::filesystem::path& shp, const std::string& csv,
                         const std::string& csvt, const std::string& geometryType = "POLYGON");
    // A file of the source tree, created with its directories.
    void File(const std::string& relative, const std::string& text);
    // Copies the files of the layer `from` (a path without extension; every extension) to the
    // layer `to` of the source tree (relative, without extension).
    void CopyLayer(const std::filesystem::path& from, const std::string& to);

    // trasolit-batch with these arguments, in this process.
    BatchOutcome RunBatch(const std::vector<std::string>& args, int defaultJobs = 2);

    // The one run directory made under `output`.
    static std::filesystem::path RunDirectoryIn(const std::filesystem::path& output);

    test_support::TempDir work_{"trasolit-batch-work"};
    test_support::TempDir source_{"trasolit-batch-src"};
    test_support::TempDir out_{"trasolit-batch-out"};
};

// The characters of UTF-8 text (code points), as a terminal lines them up.
size_t CodePoints(const std::string& text);

// Every file below `dir` (relative, generic form) with its bytes.
std::map<std::string, std::string> TreeBytes(const std::filesystem::path& dir);

// A report or log with the times of a run (dates, clock times, durations, seconds) and the run
// directory's path put into fixed forms, so that two runs of the same tree compare equal.
std::string WithoutTimes(std::string text, const std::filesystem::path& runDirectory);

// Expects the two run directories to hold the same files, byte for byte, the reports compared
// apart from times.
void ExpectSameRunOutput(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace trasolit::batch::test
