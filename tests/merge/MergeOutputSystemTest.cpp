// The merge into one output system ("Układ wynikowy") and the source of every object (ZRODLO).
// Occurrences are written by ogr2ogr, reprojected from sheets of the sample tree; GDAL's own
// transformation of the same occurrences judges the coordinates, and GDAL reads back what the
// merge left.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "coordcheck/KnownSystems.h"
#include "gis/shapefile/ShapefileLimits.h"
#include "gis/vector/GisFieldInfo.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::LogObserver;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kSampleTree = fs::path(TRASOLIT_SOURCE_DIR) / "data" / "Dane_testowe";
const fs::path kCatalogue = fs::path(TRASOLIT_SOURCE_DIR) / "data" / "polska_uklady";
const std::string kTypes = "\"WKT\",\"Integer(9)\",\"String(10)\"\n";
const std::string kUnreadable = "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";
const std::string kUnknown = "Uwaga: nieznany układ, współrzędne nie zostały przeliczone";

std::vector<CatalogueSystem> Catalogue() {
    std::vector<CatalogueSystem> systems;
    const KnownSystems known = KnownSystems::Load(kCatalogue);
    for (const KnownSystem& s : known.Systems())
        systems.push_back({s.Name, s.Text, s.Epsg});
    return systems;
}

CatalogueSystem Entry(const std::string& name) {
    for (const CatalogueSystem& s : Catalogue()) {
        if (s.name == name)
            return s;
    }
    ADD_FAILURE() << "no catalogue entry " << name;
    return {};
}

// A square of side `side` with its lower left corner at (x, y), as a CSV row with KOD, OPIS.
std::string Square(double x, double y, double side, int kod, const std::string& opis) {
    const auto n = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", v);
        return std::string(text);
    };
    const std::string x0 = n(x), y0 = n(y), x1 = n(x + side), y1 = n(y + side);
    return "\"POLYGON((" + x0 + " " + y0 + "," + x0 + " " + y1 + "," + x1 + " " + y1 + "," + x1 +
           " " + y0 + "," + x0 + " " + y0 + "))\"," + std::to_string(kod) + "," + opis + "\n";
}

// The points of every feature, in order, as GDAL reads a layer.
std::vector<std::vector<gis::Point3D>> FeaturePoints(
    const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<gis::Point3D>> features;
    for (size_t r = 1; r < rows.size(); ++r) {
        std::vector<gis::Point3D>& points = features.emplace_back();
        for (const auto& part : test_support::ParseWkt(rows[r][0]).parts)
            points.insert(points.end(), part.begin(), part.end());
    }
    return features;
}

double MinX(const std::vector<gis::Point3D>& points) {
    double x = HUGE_VAL;
    for (const gis::Point3D& p : points)
        x = std::min(x, p.X);
    return x;
}

// The first `count` characters (UTF-8 code points) of `text`.
std::string FirstCharacters(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t n = 0; n < count && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

size_t Characters(const std::string& text) {
    size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// The column `name` of every row after the header.
std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows,
                                const std::string& name) {
    std::vector<std::string> values;
    if (rows.empty())
        return values;
    const auto at = std::find(rows[0].begin(), rows[0].end(), name);
    EXPECT_NE(at, rows[0].end()) << "no column " << name;
    if (at == rows[0].end())
        return values;
    const size_t column = static_cast<size_t>(at - rows[0].begin());
    for (size_t r = 1; r < rows.size(); ++r)
        values.push_back(rows[r][column]);
    return values;
}

class MergeOutputSystemTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    fs::path Src(const std::string& relative) const { return source_.At(relative); }

    void Ogr(const std::string& arguments) {
        test_support::RunOk("ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP1250 " + arguments,
                            work_.Path());
    }
    // The layer `from` written by ogr2ogr into `to` in the system `srs`.
    void Reproject(const fs::path& from, const fs::path& to, const std::string& srs) {
        fs::create_directories(to.parent_path());
        Ogr("-t_srs " + srs + " " + Quoted(to) + " " + Quoted(from));
        ASSERT_TRUE(fs::exists(to)) << to;
    }
    // A layer of `csv` rows (coordinates in `srs`; the header "WKT,KOD,OPIS" unless given) written
    // by ogr2ogr into `to` in `toSrs`.
    void Squares(const fs::path& to, const std::string& csv, const std::string& srs,
                 const std::string& toSrs, const std::string& types = kTypes) {
        const fs::path plain = work_.At("plain-" + std::to_string(++written_) + ".shp");
        test_support::GdalShapefileFromCsv(plain,
                                           csv.starts_with("WKT,") ? csv : "WKT,KOD,OPIS\n" + csv,
                                           types, "POLYGON", work_.Path());
        fs::create_directories(to.parent_path());
        // The same system is assigned, not transformed: GDAL would refuse points PROJ cannot take.
        Ogr((srs == toSrs ? "-a_srs " + srs : "-s_srs " + srs + " -t_srs " + toSrs) + " " +
            Quoted(to) + " " + Quoted(plain));
        ASSERT_TRUE(fs::exists(to)) << to;
    }

    MergeSettings Settings(const std::string& runName, OutputSystemMode mode,
                           const std::string& target = "PUWG 1992") const {
        MergeSettings settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out_.At(runName));
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.openReport = false;
        settings.outputSystemMode = mode;
        if (mode == OutputSystemMode::Chosen)
            settings.outputSystem = Entry(target);
        settings.knownSystems = Catalogue();
        return settings;
    }

    struct Outcome {
        int untransformed = 0;
        int failed = 0;
        int failedLayers = 0;
    };
    static Outcome Merge(const MergeSettings& settings, LogObserver& observer) {
        const std::atomic<bool> stop{false};
        MergeRun run(settings);
        run.Start(observer);
        Outcome outcome;
        run.TransferDirs(observer, stop, [&](MergeRunContext& context) {
            const int merged = MergeLayerNamesInOrder(context);
            outcome.untransformed = context.untransformedOccurrences;
            outcome.failed = context.failedOccurrences;
            outcome.failedLayers = context.failedLayers;
            return merged;
        });
        return outcome;
    }

    std::vector<std::vector<std::string>> Rows(const fs::path& layer) {
        return test_support::GdalCsvRows(layer, work_.Path());
    }
    // The output layer `file` ("dzialki.shp") of the run, wherever the mirrored tree put it.
    fs::path Output(const std::string& run, const std::string& file) const {
        for (const auto& entry : fs::recursive_directory_iterator(out_.At(run))) {
            if (entry.path().filename() == file)
                return entry.path();
        }
        ADD_FAILURE() << "no " << file << " in " << run;
        return out_.At(run) / file;
    }

    TempDir work_{"trasolit-crs-work"};
    TempDir source_{"trasolit-crs-src"};
    TempDir out_{"trasolit-crs-out"};
    int written_ = 0;
};

// Two sheets of the sample tree reprojected by ogr2ogr into PUWG 1965 zone I and PUWG 2000 zone
// 6, and a third left in PUWG 1992, merged into PUWG 1992: every coordinate within a millimetre
// of ogr2ogr's own transformation of the same occurrence, the sheet already in the target as it
// was, each transformation logged, and the output's .prj the catalogue's file.
TEST_F(MergeOutputSystemTest, SheetsOfTwoSystemsAreBroughtIntoTheTargetAsGdalBringsThem) {
    Reproject(kSampleTree / "Gmina Żary" / "2010" / "dzialki.shp", Src("1965/dzialki.shp"),
              "EPSG:3120");
    Reproject(kSampleTree / "Gmina Łęknica" / "2010" / "dzialki.shp", Src("1992/dzialki.shp"),
              "EPSG:2180");
    Reproject(kSampleTree / "Gmina Łęknica" / "2009" / "dzialki.shp", Src("2000/dzialki.shp"),
              "EPSG:2177");
    std::vector<std::vector<gis::Point3D>> expected;
    for (const char* sheet : {"1965", "1992", "2000"}) {
        const fs::path oracle = work_.At(std::string("oracle-") + sheet + ".shp");
        Ogr("-t_srs EPSG:2180 " + Quoted(oracle) + " " +
            Quoted(Src(std::string(sheet) + "/dzialki.shp")));
        for (auto& feature : FeaturePoints(Rows(oracle)))
            expected.push_back(std::move(feature));
    }

    LogObserver observer;
    const Outcome outcome = Merge(Settings("run", OutputSystemMode::Chosen), observer);
    EXPECT_EQ(outcome.untransformed, 0);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_THAT(observer.log,
                Contains("Przeliczono współrzędne z PUWG 1965 strefa I do PUWG 1992"));
    EXPECT_THAT(observer.log,
                Contains("Przeliczono współrzędne z PUWG 2000 strefa 6 do PUWG 1992"));
    EXPECT_THAT(observer.log, Not(Contains(HasSubstr("z PUWG 1992 do"))));
    EXPECT_THAT(observer.log, Not(Contains(kUnknown)));

    const fs::path output = Output("run", "dzialki.shp");
    const std::vector<std::vector<gis::Point3D>> merged = FeaturePoints(Rows(output));
    ASSERT_EQ(merged.size(), expected.size());
    ASSERT_GT(merged.size(), 40u);
    double worst = 0;
    for (size_t f = 0; f < merged.size(); ++f) {
        ASSERT_EQ(merged[f].size(), expected[f].size()) << "feature " << f;
        for (size_t i = 0; i < merged[f].size(); ++i) {
            worst = std::max({worst, std::abs(merged[f][i].X - expected[f][i].X),
                              std::abs(merged[f][i].Y - expected[f][i].Y)});
        }
    }
    EXPECT_LT(worst, 1e-3);
    // PUWG 1992 coordinates of the Lubusz area, not those of either source system.
    EXPECT_NEAR(merged.front().front().X, 211000, 30000);
    EXPECT_NEAR(merged.front().front().Y, 411000, 30000);

    const std::string prj = ReadBytes(kCatalogue / "PUWG 1992.prj");
    EXPECT_EQ(ReadBytes(fs::path(output).replace_extension(".prj")), prj);
    EXPECT_EQ(ReadBytes(fs::path(output).replace_extension(".prj1")), prj);
    EXPECT_THAT(test_support::RunOk("ogrinfo -so -al " + Quoted(output), work_.Path()),
                HasSubstr("ETRF2000-PL / CS92"));
}

// An occurrence without a .prj and one whose .prj no one can read land as they were, each with
// the warning, and are counted, in both modes that bring coordinates into one system. In the
// first occurrence's mode the first known system (PUWG 2000 zone 6) becomes the target, so the
// PUWG 1992 sheet after it is transformed into it and the output's .prj is that sheet's.
TEST_F(MergeOutputSystemTest, OccurrencesOfUnknownSystemsLandAsReadWithAWarning) {
    Squares(Src("A/dzialki.shp"), Square(211000, 411000, 50, 1, "a"), "EPSG:2180", "EPSG:2180");
    fs::remove(Src("A/dzialki.prj"));
    Squares(Src("B/dzialki.shp"), Square(211100, 411000, 50, 2, "b"), "EPSG:2180", "EPSG:2180");
    WriteBytes(Src("B/dzialki.prj"), "PROJCS[\"lokalny\",ZEPSUTY");
    Squares(Src("C/dzialki.shp"), Square(211200, 411000, 50, 3, "c"), "EPSG:2180", "EPSG:2177");
    Squares(Src("D/dzialki.shp"), Square(211300, 411000, 50, 4, "d"), "EPSG:2180", "EPSG:2180");
    const fs::path oracle = work_.At("oracle.shp");
    Ogr("-t_srs EPSG:2177 " + Quoted(oracle) + " " + Quoted(Src("D/dzialki.shp")));
    const auto dIn2177 = FeaturePoints(Rows(oracle));

    struct Case {
        const char* name;
        OutputSystemMode mode;
        int warnings;
        std::string prj;  // the output's
        const char* transformed;
    };
    const std::string c2177 = ReadBytes(Src("C/dzialki.prj"));
    for (const Case& c :
         {Case{"chosen", OutputSystemMode::Chosen, 2, ReadBytes(kCatalogue / "PUWG 1992.prj"),
               "Przeliczono współrzędne z PUWG 2000 strefa 6 do PUWG 1992"},
          Case{"first", OutputSystemMode::FirstOccurrence, 2, c2177,
               "Przeliczono współrzędne z PUWG 1992 do PUWG 2000 strefa 6"},
          Case{"unchanged", OutputSystemMode::Unchanged, 0, ReadBytes(Src("D/dzialki.prj")),
               nullptr}}) {
        SCOPED_TRACE(c.name);
        LogObserver observer;
        const Outcome outcome = Merge(Settings(c.name, c.mode), observer);
        EXPECT_EQ(outcome.untransformed, c.warnings);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(std::count(observer.log.begin(), observer.log.end(), kUnknown), c.warnings);
        if (c.warnings > 0) {
            // Each warning follows its occurrence's numbered line.
            const auto a =
                std::find(observer.log.begin(), observer.log.end(), "1. " + Src("A").string());
            ASSERT_NE(a, observer.log.end());
            EXPECT_THAT(std::vector<std::string>(a + 1, a + 2), ElementsAre(kUnknown));
        }
        if (c.transformed != nullptr) {
            EXPECT_THAT(observer.log, Contains(c.transformed));
        }
        const fs::path output = Output(c.name, "dzialki.shp");
        EXPECT_EQ(ReadBytes(fs::path(output).replace_extension(".prj")), c.prj);

        const auto rows = Rows(output);
        const auto points = FeaturePoints(rows);
        ASSERT_EQ(points.size(), 4u);
        // A and B as written.
        EXPECT_EQ(MinX(points[0]), 211000);
        EXPECT_EQ(MinX(points[1]), 211100);
        if (c.mode == OutputSystemMode::FirstOccurrence) {
            ASSERT_EQ(points[3].size(), dIn2177[0].size());
            for (size_t i = 0; i < points[3].size(); ++i) {
                EXPECT_NEAR(points[3][i].X, dIn2177[0][i].X, 1e-3);
                EXPECT_NEAR(points[3][i].Y, dIn2177[0][i].Y, 1e-3);
            }
        } else if (c.mode == OutputSystemMode::Chosen) {
            EXPECT_NEAR(MinX(points[2]), 211200, 1e-3);
            EXPECT_EQ(MinX(points[3]), 211300);
        } else {
            EXPECT_GT(MinX(points[2]), 6e6);  // C as read, in PUWG 2000 zone 6
        }
    }
}

// Occurrences of unknown systems count only when their layer lands: a layer that cannot be saved
// (here its .shp would pass a lowered limit of the format) counts none of them, though each
// occurrence still logged its warning when it was merged.
TEST_F(MergeOutputSystemTest, OccurrencesOfUnknownSystemsInALayerNotSavedAreNotCounted) {
    Squares(Src("A/dzialki.shp"), Square(211000, 411000, 50, 1, "a"), "EPSG:2180", "EPSG:2180");
    fs::remove(Src("A/dzialki.prj"));
    Squares(Src("B/dzialki.shp"), Square(211100, 411000, 50, 2, "b"), "EPSG:2180", "EPSG:2180");
    fs::remove(Src("B/dzialki.prj"));
    for (const bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved" : "not saved");
        gis::ShapefileLimits lowered;
        if (!saved)
            lowered.shpBytes = 200;  // two squares take more
        const gis::ScopedShapefileLimits scope(lowered);
        LogObserver observer;
        const Outcome outcome =
            Merge(Settings(saved ? "saved" : "unsaved", OutputSystemMode::Chosen), observer);
        EXPECT_EQ(std::count(observer.log.begin(), observer.log.end(), kUnknown), 2);
        EXPECT_EQ(outcome.untransformed, saved ? 2 : 0);
        EXPECT_EQ(outcome.failedLayers, saved ? 0 : 1);
    }
}

// One object of the second sheet has a point outside what PROJ can transform: that sheet fails
// with the reason, as an unreadable one does, and nothing of it lands, its objects before the
// failing one and their joins included.
TEST_F(MergeOutputSystemTest, AnOccurrenceWithPointsPastTheTransformationFailsWhole) {
    Squares(Src("A/dzialki.shp"),
            Square(211000, 411000, 10, 1, "a") + Square(211010, 411000, 10, 1, "a") +
                Square(211020, 411000, 10, 1, "a"),
            "EPSG:2180", "EPSG:2180");
    std::string broken = Square(211025, 411000, 10, 1, "a");  // overlaps A's last square
    broken += "\"POLYGON((211100 411000,1e9 1e9,211110 411000,211100 411000))\",1,a\n";
    broken += Square(211200, 411000, 10, 1, "a");
    Squares(Src("B/dzialki.shp"), broken, "EPSG:2180", "EPSG:2180");
    for (const bool join : {false, true}) {
        SCOPED_TRACE(join ? "joined" : "plain");
        const std::string name = join ? "joined" : "plain";
        MergeSettings settings = Settings(name, OutputSystemMode::Chosen, "PUWG 2000 strefa 6");
        settings.joinSimilar = join;
        LogObserver observer;
        const Outcome outcome = Merge(settings, observer);
        EXPECT_EQ(outcome.failed, 1);
        const auto at =
            std::find(observer.log.begin(), observer.log.end(), "2. " + Src("B").string());
        ASSERT_NE(at, observer.log.end());
        ASSERT_LT(at + 2, observer.log.end());
        EXPECT_EQ(*(at + 1), kUnreadable);
        EXPECT_EQ(*(at + 2),
                  "Przyczyna: nie można przeliczyć współrzędnych obiektu 2 (punkt 2) z PUWG 1992 "
                  "do PUWG 2000 strefa 6: punkt poza obszarem odwzorowania.");
        EXPECT_THAT(observer.log, Contains("Dodano 3 obiektów"));
        // Only the sheet that landed says it was transformed.
        EXPECT_EQ(std::count(observer.log.begin(), observer.log.end(),
                             "Przeliczono współrzędne z PUWG 1992 do PUWG 2000 strefa 6"),
                  1);
        if (join) {
            EXPECT_THAT(observer.log, Contains("Sklejono 3 obiektów o identycznych atrybutach"));
        }

        const fs::path output = Output(name, "dzialki.shp");
        const auto rows = Rows(output);
        EXPECT_EQ(rows.size(), join ? 2u : 4u);
        const std::vector<std::string> counts =
            join ? std::vector<std::string>{"3"} : std::vector<std::string>{"1", "1", "1"};
        EXPECT_EQ(Column(rows, "MOX_SCAL"), counts);
        EXPECT_EQ(ReadBytes(fs::path(output).replace_extension(".prj")),
                  ReadBytes(kCatalogue / "PUWG 2000 strefa 6.prj"));
    }
}

// Joining across systems: a parcel of a PUWG 1992 sheet and the one beside it in a PUWG 2000
// zone 6 sheet become one object once both are in PUWG 1992, their sources listed in ZRODLO;
// without the transformation they lie hundreds of kilometres apart and stay two.
TEST_F(MergeOutputSystemTest, SheetsOfTwoSystemsJoinOnceTransformed) {
    Squares(Src("2010/Gmina Żary/dzialki.shp"), Square(211000, 411000, 100, 7, "las"), "EPSG:2180",
            "EPSG:2180");
    Squares(Src("2011/Gmina Żary/dzialki.shp"), Square(211090, 411000, 100, 7, "las"), "EPSG:2180",
            "EPSG:2177");
    for (const OutputSystemMode mode : {OutputSystemMode::Chosen, OutputSystemMode::Unchanged}) {
        const std::string name = mode == OutputSystemMode::Chosen ? "chosen" : "unchanged";
        SCOPED_TRACE(name);
        MergeSettings settings = Settings(name, mode);
        settings.joinSimilar = true;
        settings.sourceField = true;
        LogObserver observer;
        Merge(settings, observer);
        const auto rows = Rows(Output(name, "dzialki.shp"));
        ASSERT_FALSE(rows.empty());
        EXPECT_THAT(rows[0], ElementsAre("WKT", "KOD", "OPIS", "ZRODLO", "MOX_SCAL"));
        if (mode == OutputSystemMode::Chosen) {
            EXPECT_THAT(Column(rows, "MOX_SCAL"), ElementsAre("2"));
            EXPECT_THAT(Column(rows, "ZRODLO"),
                        ElementsAre("2010/Gmina Żary/dzialki.shp;2011/Gmina Żary/dzialki.shp"));
            const auto points = FeaturePoints(rows);
            double xMax = 0;
            for (const gis::Point3D& p : points[0])
                xMax = std::max(xMax, p.X);
            EXPECT_NEAR(xMax, 211190, 1e-3);
        } else {
            EXPECT_THAT(Column(rows, "MOX_SCAL"), ElementsAre("1", "1"));
            EXPECT_THAT(Column(rows, "ZRODLO"),
                        ElementsAre("2010/Gmina Żary/dzialki.shp", "2011/Gmina Żary/dzialki.shp"));
        }
    }
}

// ZRODLO with joining: a joined object lists the distinct sources of its members in the order
// they joined, cut at 254 characters (not bytes: the directory names are Polish letters) with
// "…"; an object that joined nothing holds its own source. ZRODLO is no attribute the joining
// compares, not even one a source brings itself (an earlier merge's, of another type). Without
// the option the output has no such field.
TEST_F(MergeOutputSystemTest, TheSourceFieldListsTheSourcesOfJoinedObjects) {
    // Directory names of 101 characters, 181 bytes: two sources fit the field in characters,
    // not in bytes.
    const auto dir = [](char lead, char letter, const std::string& polish) {
        std::string name = std::string(1, lead) + std::string(20, letter);
        for (int i = 0; i < 80; ++i)
            name += polish;
        return name;
    };
    const std::string first = dir('1', 'a', "Ż"), second = dir('2', 'b', "Ą"),
                      third = dir('3', 'c', "Ł"), third2 = dir('4', 'd', "Ę");
    // dzialki: two sheets, the second's two squares both joining the first's.
    Squares(Src(first + "/dzialki.shp"), Square(0, 0, 10, 1, "x") + Square(100, 0, 10, 1, "x"),
            "EPSG:2180", "EPSG:2180");
    Squares(Src(second + "/dzialki.shp"), Square(9, 0, 10, 1, "x") + Square(-9, 0, 10, 1, "x"),
            "EPSG:2180", "EPSG:2180");
    // lasy: four sheets chained; the last brings a ZRODLO of its own, a number.
    Squares(Src(first + "/lasy.shp"), Square(0, 0, 10, 1, "x"), "EPSG:2180", "EPSG:2180");
    Squares(Src(second + "/lasy.shp"), Square(9, 0, 10, 1, "x"), "EPSG:2180", "EPSG:2180");
    Squares(Src(third + "/lasy.shp"), Square(18, 0, 10, 1, "x"), "EPSG:2180", "EPSG:2180");
    Squares(Src(third2 + "/lasy.shp"), "WKT,KOD,OPIS,ZRODLO\n" + Square(27, 0, 10, 1, "x,5"),
            "EPSG:2180", "EPSG:2180", "\"WKT\",\"Integer(9)\",\"String(10)\",\"Integer(4)\"\n");

    const std::string d1 = first + "/dzialki.shp", d2 = second + "/dzialki.shp";
    const std::string l1 = first + "/lasy.shp", l2 = second + "/lasy.shp", l3 = third + "/lasy.shp",
                      l4 = third2 + "/lasy.shp";
    ASSERT_EQ(Characters(d1 + ";" + d2), 227u);
    ASSERT_GT((d1 + ";" + d2).size(), 254u);
    MergeSettings settings = Settings("joined", OutputSystemMode::Unchanged);
    settings.joinSimilar = true;
    settings.sourceField = true;
    LogObserver observer;
    Merge(settings, observer);
    EXPECT_THAT(observer.log, Not(Contains(HasSubstr("ma różne typy"))));

    const auto dzialki = Rows(Output("joined", "dzialki.shp"));
    EXPECT_THAT(Column(dzialki, "MOX_SCAL"), ElementsAre("1", "3"));
    EXPECT_THAT(Column(dzialki, "ZRODLO"), ElementsAre(d1, d1 + ";" + d2));

    const auto lasy = Rows(Output("joined", "lasy.shp"));
    EXPECT_THAT(Column(lasy, "MOX_SCAL"), ElementsAre("4"));
    const std::string all = l1 + ";" + l2 + ";" + l3 + ";" + l4;
    ASSERT_GT(Characters(all), 254u);
    EXPECT_THAT(Column(lasy, "ZRODLO"), ElementsAre(FirstCharacters(all, 253) + "…"));
    EXPECT_THAT(test_support::RunOk("ogrinfo -so -al " + Quoted(Output("joined", "lasy.shp")),
                                    work_.Path()),
                HasSubstr("ZRODLO: String (254.0)"));

    // Without the option: no field, and the inherited ZRODLO is an attribute like any other.
    MergeSettings plain = Settings("plain", OutputSystemMode::Unchanged);
    plain.joinSimilar = true;
    LogObserver quiet;
    Merge(plain, quiet);
    const auto without = Rows(Output("plain", "dzialki.shp"));
    ASSERT_FALSE(without.empty());
    EXPECT_THAT(without[0], ElementsAre("WKT", "KOD", "OPIS", "MOX_SCAL"));
    EXPECT_THAT(Column(Rows(Output("plain", "lasy.shp")), "MOX_SCAL"), ElementsAre("3", "1"));
}

// ZRODLO is the merge's own field, like MOX_SCAL: a later sheet that brings a field of its own
// is not asked to pair it with ZRODLO, which the output has and the sheet's file lacks.
TEST_F(MergeOutputSystemTest, TheSourceFieldIsNoDifferenceForTheFieldWizard) {
    Squares(Src("A/dzialki.shp"), Square(0, 0, 10, 1, "x"), "EPSG:2180", "EPSG:2180");
    Squares(Src("B/dzialki.shp"), "WKT,KOD,OPIS,NOWE\n" + Square(50, 0, 10, 1, "x,n"), "EPSG:2180",
            "EPSG:2180", "\"WKT\",\"Integer(9)\",\"String(10)\",\"String(5)\"\n");
    class WizardObserver : public LogObserver {
    public:
        std::vector<std::string> asked;
        void AskFieldWizard(const FieldWizardQuestion& question, FieldWizardAnswer&) override {
            for (const gis::GisFieldInfo* field : question.outputOnlyFields)
                asked.push_back(field->Name);
        }
    } observer;
    MergeSettings settings = Settings("run", OutputSystemMode::Unchanged);
    settings.fieldMode = FieldMergeMode::RunWizard;
    settings.sourceField = true;
    Merge(settings, observer);
    EXPECT_THAT(observer.asked, ::testing::IsEmpty());
    const auto rows = Rows(Output("run", "dzialki.shp"));
    ASSERT_FALSE(rows.empty());
    EXPECT_THAT(rows[0], ElementsAre("WKT", "KOD", "OPIS", "ZRODLO", "MOX_SCAL", "NOWE"));
    EXPECT_THAT(Column(rows, "ZRODLO"), ElementsAre("A/dzialki.shp", "B/dzialki.shp"));
}

}  // namespace
}  // namespace trasolit
