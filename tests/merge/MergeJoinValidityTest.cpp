// Joined objects as GEOS judges them: sheets written by ogr2ogr, merged with joining by MergeRun,
// and the output read back by GDAL must be valid polygons of the right area and ring structure.

#include <geos_c.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

class GeosHandle {
public:
    GeosHandle() : h_(GEOS_init_r()), reader_(GEOSWKTReader_create_r(h_)) {}
    ~GeosHandle() {
        GEOSWKTReader_destroy_r(h_, reader_);
        GEOS_finish_r(h_);
    }
    GeosHandle(const GeosHandle&) = delete;
    GeosHandle& operator=(const GeosHandle&) = delete;

    struct Deleter {
        GEOSContextHandle_t h;
        void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(h, g); }
    };
    using Geometry = std::unique_ptr<GEOSGeometry, Deleter>;

    GEOSContextHandle_t H() const { return h_; }
    Geometry Read(const std::string& wkt) const {
        return Geometry(GEOSWKTReader_read_r(h_, reader_, wkt.c_str()), Deleter{h_});
    }
    std::string Reason(const GEOSGeometry* g) const {
        char* text = GEOSisValidReason_r(h_, g);
        std::string out = text != nullptr ? text : "";
        GEOSFree_r(h_, text);
        return out;
    }

private:
    GEOSContextHandle_t h_;
    GEOSWKTReader* reader_;
};

class MergeJoinValidityTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    // One polygon of KOD 1 in `relative`, its WKT moved by (453000, 319000) by the caller.
    void Sheet(const std::string& relative, const std::string& wkt) {
        test_support::GdalShapefileFromCsv(source_.At(relative), "WKT,KOD\n\"" + wkt + "\",1\n",
                                           "\"WKT\",\"Integer(9)\"\n", "MULTIPOLYGON",
                                           work_.Path());
    }

    // Merges the whole tree with joining; the output's features as GDAL reads them (WKT).
    std::vector<std::string> MergeJoined(const std::string& layer) {
        MergeSettings settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out_.At("run"));
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.openReport = false;
        settings.joinSimilar = true;
        test_support::LogObserver observer;
        MergeRun run(settings);
        run.Start(observer);
        const std::atomic<bool> stop{false};
        run.TransferDirs(observer, stop);
        std::vector<std::string> wkt;
        const auto rows =
            test_support::GdalCsvRows(out_.At("run") / (layer + ".shp"), work_.Path());
        for (size_t r = 1; r < rows.size(); ++r)
            wkt.push_back(rows[r][0]);
        return wkt;
    }

    TempDir work_{"trasolit-joinvalid-work"};
    TempDir source_{"trasolit-joinvalid-src"};
    TempDir out_{"trasolit-joinvalid-out"};
};

// The text of a polygon's coordinates moved by (453000, 319000), as map sheets would hold it.
std::string Shifted(const std::string& wkt) {
    std::string out;
    bool x = true;
    for (size_t i = 0; i < wkt.size();) {
        if (std::isdigit(static_cast<unsigned char>(wkt[i])) != 0) {
            size_t end = i;
            while (end < wkt.size() && std::isdigit(static_cast<unsigned char>(wkt[end])) != 0)
                ++end;
            out += std::to_string(std::stol(wkt.substr(i, end - i)) + (x ? 453000 : 319000));
            x = !x;
            i = end;
        } else {
            out += wkt[i++];
        }
    }
    return out;
}

// A sheet's polygon and its neighbour's two parts, which meet each other only at (80, 80), join
// into a square with a notch and a hole whose corner touches the shell there: GEOS takes that
// as valid only as two rings, a shell and a hole, never as one ring passing twice through the
// corner. In either order of the sheets.
TEST_F(MergeJoinValidityTest, AHoleTouchingItsShellIsWrittenAsASecondRing) {
    const std::string a = "POLYGON((0 0,0 60,20 60,20 20,80 20,80 40,100 40,100 0,0 0))";
    const std::string b =
        "MULTIPOLYGON(((80 40,80 80,100 80,100 40,80 40)),"
        "((0 60,0 100,80 100,80 80,20 80,20 60,0 60)))";
    for (const bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "B's sheet first" : "A's sheet first");
        fs::remove_all(source_.Path());
        fs::remove_all(out_.Path());
        fs::create_directories(source_.Path());
        Sheet("A/uzytki.shp", Shifted(bFirst ? b : a));
        Sheet("B/uzytki.shp", Shifted(bFirst ? a : b));
        const std::vector<std::string> features = MergeJoined("uzytki");
        ASSERT_EQ(features.size(), 1u);
        const GeosHandle geos;
        const auto g = geos.Read(features[0]);
        ASSERT_NE(g, nullptr) << features[0];
        EXPECT_EQ(GEOSisValid_r(geos.H(), g.get()), 1)
            << geos.Reason(g.get()) << ": " << features[0];
        double area = 0;
        GEOSArea_r(geos.H(), g.get(), &area);
        EXPECT_NEAR(area, 100 * 100 - 20 * 20 - 60 * 60, 1e-6) << features[0];
        ASSERT_EQ(GEOSGetNumGeometries_r(geos.H(), g.get()), 1) << features[0];
        EXPECT_EQ(GEOSGetNumInteriorRings_r(geos.H(), GEOSGetGeometryN_r(geos.H(), g.get(), 0)), 1)
            << features[0];
    }
}

}  // namespace
}  // namespace trasolit
