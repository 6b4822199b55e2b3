// The map page of a merge run with joining, "raport_mapa.html", read back over a small tree with
// known pairs: its red, blue and green pairs against the pair lists of "raport.html", and each
// overlap's area against GEOS's intersection of the two objects as the output held them.
#include <geos_c.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GeosFixtures.h"
#include "gis/core/CodePage.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The forest layer, four sheets of objects with equal attributes. The pairs its merge records
// with both checks, by the sheets' numbers:
//   2, 1  overlap  S2 over S1 (a quarter of each)
//   2, 1  touch    T2 beside T1 (a shared edge)
//   3, 1  overlap  a triangle over a hexagon (an area no axis gives)
//   3, 2  touch    Q at a corner of the group S1 + S2
//   4, 3  overlap  R over the group S1 + S2 + Q: its common part with S1 and S2 together
const char* const kS1 = "POLYGON((0 0,0 10,10 10,10 0,0 0))";
const char* const kT1 = "POLYGON((200 0,200 10,210 10,210 0,200 0))";
const char* const kHex =
    "POLYGON((106 5,103 10.196152,97 10.196152,94 5,97 -0.196152,103 -0.196152,106 5))";
const char* const kS2 = "POLYGON((5 5,5 15,15 15,15 5,5 5))";
const char* const kT2 = "POLYGON((210 0,210 10,220 10,220 0,210 0))";
const char* const kTriangle = "POLYGON((100 0,112 3,101 14,100 0))";
const char* const kQ = "POLYGON((15 0,15 5,25 5,25 0,15 0))";
const char* const kR = "POLYGON((-2 2,-2 8,12 8,12 2,-2 2))";

// The two objects of each overlapping pair as the output held them when they were joined: the
// new object, and the members of the group it met.
struct PairObjects {
    const char* first;
    std::vector<const char*> second;
};
const std::map<std::string, PairObjects> kOverlapObjects = {
    {"2, 1", {kS2, {kS1}}},
    {"3, 1", {kTriangle, {kHex}}},
    {"4, 3", {kR, {kS1, kS2}}},
};

// GEOS on WKT texts.
class GeosWkt : public test::Geos {
public:
    Geometry Read(const char* wkt) const {
        GEOSWKTReader* reader = GEOSWKTReader_create_r(H());
        Geometry g = Own(GEOSWKTReader_read_r(H(), reader, wkt));
        GEOSWKTReader_destroy_r(H(), reader);
        return g;
    }
    // Area of first ∩ (union of second).
    double IntersectionArea(const PairObjects& p) const {
        Geometry united = Read(p.second[0]);
        for (size_t i = 1; i < p.second.size(); ++i)
            united = Own(GEOSUnion_r(H(), united.get(), Read(p.second[i]).get()));
        Geometry common = Own(GEOSIntersection_r(H(), Read(p.first).get(), united.get()));
        return Area(common.get());
    }
};

// Every text of `s` between an `open` and the next `close`, in order.
std::vector<std::string> Between(const std::string& s, const std::string& open,
                                 const std::string& close) {
    std::vector<std::string> found;
    for (size_t at = s.find(open); at != std::string::npos; at = s.find(open, at + 1)) {
        const size_t from = at + open.size();
        const size_t to = s.find(close, from);
        if (to == std::string::npos)
            break;
        found.push_back(s.substr(from, to - from));
    }
    return found;
}

// The value of attribute `name` in a tag's text, or empty.
std::string Attribute(const std::string& tag, const std::string& name) {
    const std::vector<std::string> v = Between(tag, " " + name + "=\"", "\"");
    return v.empty() ? std::string() : v.front();
}

std::vector<double> Numbers(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream in(text);
    for (double v; in >> v;)
        numbers.push_back(v);
    return numbers;
}

// One drawn pair of the map: its kind (the class after "pair "), its text and its area.
struct DrawnPair {
    std::string kind;
    std::string text;
    std::string area;
};

std::vector<DrawnPair> DrawnPairs(const std::string& page) {
    std::vector<DrawnPair> pairs;
    for (const std::string& tag : Between(page, "<g class=\"pair ", ">")) {
        pairs.push_back({tag.substr(0, tag.find('"')), Attribute(tag, "data-pair"),
                         Attribute(tag, "data-area")});
    }
    return pairs;
}

std::vector<std::string> TextsOf(const std::vector<DrawnPair>& pairs, const std::string& kind) {
    std::vector<std::string> texts;
    for (const DrawnPair& p : pairs) {
        if (p.kind == kind)
            texts.push_back(p.text);
    }
    return texts;
}

// The pair lists of a layer's detail row in raport.html (decoded to UTF-8): the cells after the
// sources and field mappings, in column order: Sklejono, Stykanie, Nachodzenie.
struct ReportLists {
    std::vector<std::string> joined, touching, overlapping;
};

ReportLists ListsOf(const std::string& reportUtf8, const std::string& idEscaped) {
    ReportLists lists;
    const size_t row = reportUtf8.find("<tr id=\"" + idEscaped + "\"");
    EXPECT_NE(row, std::string::npos) << idEscaped;
    if (row == std::string::npos)
        return lists;
    const size_t end = reportUtf8.find("</tr>", row);
    const std::string detail = reportUtf8.substr(row, end - row);
    std::vector<std::string> cells;
    for (size_t at = detail.find("<td>"); at != std::string::npos;
         at = detail.find("<td>", at + 4)) {
        cells.push_back(detail.substr(at, detail.find("</td>", at) - at));
    }
    EXPECT_EQ(cells.size(), 9u);
    const auto pairsIn = [](const std::string& cell) { return Between(cell, "{", "}"); };
    if (cells.size() == 9) {
        lists.joined = pairsIn(cells[3]);
        lists.touching = pairsIn(cells[4]);
        lists.overlapping = pairsIn(cells[5]);
    }
    return lists;
}

class MergeMapReportTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    void Polygons(const std::string& relative, const std::vector<std::string>& rows) {
        std::string csv = "WKT,NAZWA\n";
        for (const std::string& r : rows)
            csv += r + "\n";
        test_support::GdalShapefileFromCsv(source_.At(relative), csv, "\"WKT\",\"String(20)\"\n",
                                           "POLYGON", work_.Path());
    }

    // The forest sheets (a layer name with Polish letters and "&"), and a second layer whose
    // two touching objects differ in their attributes, so it joins nothing.
    void WriteTree() {
        const auto row = [](const char* wkt) { return "\"" + std::string(wkt) + "\",las"; };
        Polygons("1/łąki&lasy.shp", {row(kS1), row(kT1), row(kHex)});
        Polygons("2/łąki&lasy.shp", {row(kS2), row(kT2)});
        Polygons("3/łąki&lasy.shp", {row(kTriangle), row(kQ)});
        Polygons("4/łąki&lasy.shp", {row(kR)});
        Polygons("1/rzeki.shp", {"\"" + std::string(kS1) + "\",Odra"});
        Polygons("2/rzeki.shp", {"\"" + std::string(kS2) + "\",Nysa"});
    }

    fs::path Merge(const std::string& name, bool join, bool touch, bool overlap) {
        auto settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out_.At(name));
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.joinSimilar = join;
        settings.touchCheck = touch;
        settings.intersectionCheck = overlap;
        settings.openReport = false;
        MergeRun run(settings);
        std::atomic<bool> stop{false};
        run.Start(log_);
        run.TransferDirs(log_, stop);
        return out_.At(name);
    }

    TempDir work_{"trasolit-map-work"};
    TempDir source_{"trasolit-map-src"};
    TempDir out_{"trasolit-map-out"};
    test_support::LogObserver log_;
};

TEST_F(MergeMapReportTest, DrawsEveryListedPairOnceWithTheAreaGeosGivesForItsOverlap) {
    WriteTree();
    struct Case {
        const char* name;
        bool touch, overlap;
        size_t overlaps, touches;  // the lists' lengths the tree gives
    };
    const GeosWkt geos;
    for (const Case& c : {Case{"both", true, true, 3, 2}, Case{"overlap", false, true, 3, 0},
                          Case{"touch", true, false, 0, 2}, Case{"neither", false, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        const fs::path run = Merge(c.name, true, c.touch, c.overlap);
        const std::string page = ReadBytes(run / "raport_mapa.html");
        const ReportLists lists = ListsOf(
            gis::DecodeFromCodePage(ReadBytes(run / "raport.html"), gis::CodePageWindows1250),
            "_łąki&amp;lasy");
        ASSERT_EQ(lists.overlapping.size(), c.overlaps);
        ASSERT_EQ(lists.touching.size(), c.touches);
        ASSERT_FALSE(lists.joined.empty());

        const std::vector<DrawnPair> drawn = DrawnPairs(page);
        EXPECT_THAT(TextsOf(drawn, "overlap"), ElementsAreArray(lists.overlapping));
        EXPECT_THAT(TextsOf(drawn, "touch"), ElementsAreArray(lists.touching));
        // Without the touch check every joined pair is listed under "Sklejono" only.
        EXPECT_THAT(TextsOf(drawn, "join"),
                    ElementsAreArray(c.touch ? std::vector<std::string>{} : lists.joined));
        for (const DrawnPair& p : drawn) {
            if (p.kind != "overlap")
                continue;
            SCOPED_TRACE(p.text);
            ASSERT_TRUE(kOverlapObjects.contains(p.text));
            const double expected = geos.IntersectionArea(kOverlapObjects.at(p.text));
            ASSERT_GT(expected, 0);
            EXPECT_NEAR(std::stod(p.area), expected, expected * 1e-6);
            // The list below the map gives the same area.
            EXPECT_THAT(page, HasSubstr(">{" + p.text + "}</a></td><td class=\"area\">" + p.area +
                                        "</td></tr>"));
        }
        // One section, for the layer that joined; its name escaped, the page UTF-8.
        EXPECT_THAT(page, HasSubstr("<meta charset=\"utf-8\">"));
        EXPECT_THAT(page, HasSubstr("<h2>łąki&amp;lasy</h2>"));
        EXPECT_EQ(gis::Utf8FromMixed(page), page);
        EXPECT_EQ(page.find("<h2>rzeki</h2>"), std::string::npos);
        EXPECT_THAT(page, HasSubstr(">Cała warstwa</a>"));
    }
}

// The objects of a pair drawn on the map are the two as joined, not the united output object:
// the overlap's common part lies inside both, and its box link zooms onto them.
TEST_F(MergeMapReportTest, ZoomsEachPairToItsOwnObjects) {
    WriteTree();
    const std::string page = ReadBytes(Merge("zoom", true, true, true) / "raport_mapa.html");
    const std::vector<double> full = Numbers(Attribute(page, "data-full"));
    ASSERT_EQ(full.size(), 4u);
    // The layer's 222 units across (x from -2 to 220) fill the map's 1000 pixels (2000 units)
    // between margins.
    EXPECT_NEAR(full[2], 2016, 1);
    const double scale = (full[2] - 16) / 222;

    // Each pair's link gives a box that holds its label and shows the pair, not the layer.
    std::vector<std::vector<double>> labels;
    for (const std::string& tag : Between(page, "<text ", ">")) {
        labels.push_back(
            {std::stod(Attribute(" " + tag, "x")), std::stod(Attribute(" " + tag, "y"))});
    }
    std::vector<std::vector<double>> boxes;
    for (const std::string& box : Between(page, "return pokaz(this,'", "')"))
        boxes.push_back(Numbers(box));
    ASSERT_EQ(boxes.size(), 5u);
    ASSERT_EQ(labels.size(), 5u);
    for (size_t i = 0; i < boxes.size(); ++i) {
        ASSERT_EQ(boxes[i].size(), 4u);
        const double x = boxes[i][0], y = boxes[i][1], w = boxes[i][2], h = boxes[i][3];
        EXPECT_LE(x, labels[i][0]);
        EXPECT_GE(x + w, labels[i][0]);
        EXPECT_LE(y, labels[i][1]);
        EXPECT_GE(y + h, labels[i][1]);
        // No pair spans more than 30 units of the layer: the box shows it, not the layer.
        EXPECT_LT(w, 30 * scale * 1.4 * 1.01) << i;
    }
    // The overlap of the square pair (S2 over S1): its common part, 5..10 both ways, is drawn
    // at its own place, the label at its middle (7.5, 7.5).
    EXPECT_NEAR(labels[0][0], 8 + (7.5 + 2) * scale, 0.01);
}

TEST_F(MergeMapReportTest, IsWrittenOnlyWithJoiningAndNamedInTheLogAndOpenedWithTheReport) {
    WriteTree();
    const fs::path plain = Merge("plain", false, false, false);
    EXPECT_TRUE(fs::exists(plain / "raport.html"));
    EXPECT_FALSE(fs::exists(plain / "raport_mapa.html"));
    for (const std::string& line : log_.log)
        EXPECT_EQ(line.find("raport_mapa"), std::string::npos) << line;

    log_.log.clear();
    const fs::path joined = Merge("joined", true, false, false);
    ASSERT_TRUE(fs::exists(joined / "raport_mapa.html"));
    const auto end =
        std::find(log_.log.begin(), log_.log.end(), "---------- Zakończono sklejanie ----------");
    ASSERT_NE(end, log_.log.end());
    ASSERT_GE(end - log_.log.begin(), 2);
    EXPECT_EQ(*(end - 2),
              "Zapisano mapę sklejania [" + (joined / "raport_mapa.html").string() + "]");
    // No stray temporary beside the pages.
    for (const auto& entry : fs::directory_iterator(joined))
        EXPECT_EQ(entry.path().string().find("~tmp"), std::string::npos) << entry.path();
}

// Joining on, but no layer joined anything: the page is still written and says so.
TEST_F(MergeMapReportTest, SaysWhenNoLayerHasAnythingToShow) {
    Polygons("1/rzeki.shp", {"\"" + std::string(kS1) + "\",Odra"});
    Polygons("2/rzeki.shp", {"\"" + std::string(kS2) + "\",Nysa"});
    const std::string page = ReadBytes(Merge("none", true, true, true) / "raport_mapa.html");
    EXPECT_THAT(page, HasSubstr("Żadna warstwa nie ma obiektów sklejonych"));
    EXPECT_EQ(page.find("<section"), std::string::npos);
}

}  // namespace
}  // namespace trasolit
