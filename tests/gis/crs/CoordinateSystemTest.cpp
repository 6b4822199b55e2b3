#include "gis/crs/CoordinateSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace gis {
namespace {

using test_support::TempDir;

// The definition of an EPSG system as PROJ's own tool writes it (`form`: WKT1_ESRI, WKT1_GDAL,
// WKT2_2019), on one line or pretty-printed over many as projinfo prints it.
std::string Projinfo(int code, const std::string& form, bool oneLine = true) {
    const TempDir dir("trasolit-projinfo");
    return test_support::RunOk("projinfo -q " + std::string(oneLine ? "--single-line " : "") +
                                   "-o " + form + " EPSG:" + std::to_string(code),
                               dir.Path());
}

CoordinateSystem Read(const std::string& wkt) {
    std::string failure;
    std::optional<CoordinateSystem> crs = CoordinateSystem::FromWkt(wkt, &failure);
    if (!crs)
        throw std::runtime_error("not read: " + failure + "\n" + wkt);
    return std::move(*crs);
}

// Every wording of one EPSG system reads, names that system and is equivalent to every other
// wording of it: .prj files of one layer come from programs that write ESRI WKT, WKT1 or WKT2.
TEST(CoordinateSystemTest, EveryWordingOfASystemIsIdentifiedAndEquivalent) {
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {
        {2180, "ETRF2000-PL / CS92"},
        {2177, "ETRF2000-PL / CS2000/18"},
        {2173, "Pulkovo 1942(58) / Poland zone III"},
        {32634, "WGS 84 / UTM zone 34N"},
        {4258, "ETRS89"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::vector<CoordinateSystem> wordings;
        for (const char* form : {"WKT1_ESRI", "WKT1_GDAL", "WKT2_2019"}) {
            for (const bool oneLine : {true, false})
                wordings.push_back(Read(Projinfo(c.code, form, oneLine)));
        }
        wordings.push_back(*CoordinateSystem::FromEpsg(c.code));
        for (size_t i = 0; i < wordings.size(); ++i) {
            SCOPED_TRACE(i);
            const std::optional<EpsgIdentification> found = wordings[i].IdentifyEpsg();
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->Code, c.code);
            EXPECT_EQ(found->Name, c.name);
            EXPECT_EQ(found->Label(), "EPSG:" + std::to_string(c.code) + " " + c.name);
            for (size_t j = 0; j < wordings.size(); ++j)
                EXPECT_TRUE(wordings[i].IsEquivalentTo(wordings[j])) << j;
        }
    }
}

// The case the axis-order rule is for: a WKT1 text with its own EPSG code, which PROJ alone
// rates 25 because EPSG's grid runs northing first.
TEST(CoordinateSystemTest, AWkt1TextCarryingItsCodeIsIdentifiedDespiteTheAxisOrder) {
    const CoordinateSystem crs = Read(Projinfo(2177, "WKT1_GDAL", false));
    const std::optional<EpsgIdentification> found = crs.IdentifyEpsg();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Label(), "EPSG:2177 ETRF2000-PL / CS2000/18");
    EXPECT_EQ(crs.Name(), "ETRF2000-PL / CS2000/18");
}

TEST(CoordinateSystemTest, DifferentSystemsAreNotEquivalent) {
    struct Case {
        int a;
        int b;
    };
    // Neighbouring zones, another grid, another datum with the same projection, and a
    // geographic system against a projected one.
    const Case cases[] = {{2176, 2177}, {2177, 2178},  {2180, 2177}, {25834, 32634},
                          {4258, 4326}, {4326, 32634}, {2172, 2173}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        const CoordinateSystem a = Read(Projinfo(c.a, "WKT1_ESRI"));
        const CoordinateSystem b = Read(Projinfo(c.b, "WKT1_GDAL"));
        EXPECT_FALSE(a.IsEquivalentTo(b));
        EXPECT_FALSE(b.IsEquivalentTo(a));
        EXPECT_TRUE(a.IsEquivalentTo(a));
    }
}

// A grid of its own (a central meridian no EPSG system has) reads but is no EPSG system.
TEST(CoordinateSystemTest, AReadableSystemEpsgDoesNotHoldIsNotIdentified) {
    const std::string wkt =
        "PROJCS[\"Lokalny\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\","
        "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]"
        "],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",123456.0],PARAMETER["
        "\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",17.25],PARAMETER[\"Scale_Factor\""
        ",0.9995],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
    const CoordinateSystem crs = Read(wkt);
    EXPECT_EQ(crs.Name(), "Lokalny");
    EXPECT_FALSE(crs.IdentifyEpsg().has_value());
    EXPECT_FALSE(crs.IsEquivalentTo(*CoordinateSystem::FromEpsg(2180)));
}

TEST(CoordinateSystemTest, TextsThatDefineNoSystemAreNotRead) {
    const char* texts[] = {
        "",
        "PROJCS[\"Inny\"]",
        "PROJCS[\"ETRS_1989_Poland_CS92\",GEOGCS[\"GCS_ETRS_1989\"]]",
        "CoordSys Earth Projection 8, 104, \"m\", 19, 0, 0.9993, 500000, -5300000",
        "EPSG:2180",  // a name, not a definition
        "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]",
        "\xB3\xB9ka",
    };
    for (const char* text : texts) {
        std::string failure = "stale";
        EXPECT_FALSE(CoordinateSystem::FromWkt(text, &failure).has_value()) << text;
        EXPECT_FALSE(failure.empty()) << text;
        EXPECT_NE(failure, "stale") << text;
    }
    std::string failure;
    EXPECT_FALSE(CoordinateSystem::FromEpsg(999999, &failure).has_value());
    EXPECT_FALSE(failure.empty());
    ASSERT_TRUE(CoordinateSystem::FromWkt(Projinfo(2180, "WKT1_ESRI"), &failure).has_value());
    EXPECT_EQ(failure, "");
}

// Copies own their PROJ contexts: threads that each use their own copy at once get the same
// answers as one thread alone.
TEST(CoordinateSystemTest, CopiesWorkOnThreadsOfTheirOwn) {
    const CoordinateSystem esri = Read(Projinfo(2177, "WKT1_ESRI"));
    const CoordinateSystem wkt1 = Read(Projinfo(2177, "WKT1_GDAL"));
    const CoordinateSystem other = Read(Projinfo(2178, "WKT1_ESRI"));
    constexpr int kThreads = 8;
    std::vector<int> right(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t, a = esri, b = wkt1, c = other]() mutable {
            for (int round = 0; round < 5; ++round) {
                const auto found = (round % 2 == 0 ? a : b).IdentifyEpsg();
                if (found && found->Code == 2177 && a.IsEquivalentTo(b) && !c.IsEquivalentTo(a))
                    ++right[static_cast<size_t>(t)];
                CoordinateSystem moved = std::move(a);
                a = moved;  // a fresh copy each round
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(right[static_cast<size_t>(t)], 5) << t;
}

}  // namespace
}  // namespace gis
