// Both runs over a tree from a Windows machine whose names are raw Windows-1250 bytes, not
// UTF-8: "u\xBFytki" is "użytki" and "u\xBCytki" is "uĽytki" there. The pages keep those bytes,
// so the browser shows the letters, and every name keeps an element id of its own, the UTF-8
// "użytki" beside them included.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coordcheck/CoordinateCheck.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

namespace fs = std::filesystem;
using test_support::Quoted;
using test_support::ReadBytes;
using test_support::RunOk;
using test_support::TempDir;
using test_support::WriteBytes;

const std::string kZ = "u\xBFytki";   // "użytki" in Windows-1250
const std::string kZi = "u\xBCytki";  // "uĽytki" in Windows-1250 ("uźytki" in ISO 8859-2)

class LogObserver : public SilentRunObserver {
public:
    std::vector<std::string> log;
    void LogLine(const std::string& line) override { log.push_back(line); }
    void AppendToLastLine(const std::string& text) override { log.back() += text; }
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The checks both pages share: each layer's link shown with the name's bytes, its own id
// written once on the detail row and three times in the link's script, and no '?' in place of a
// byte. The UTF-8 "użytki" reads as kZ does, so that link text is there twice.
void ExpectEveryNameWithItsOwnId(const std::string& page) {
    const struct {
        std::string id;
        std::string shown;
        size_t timesShown;
    } layers[] = {{"_u/BFytki", kZ, 2}, {"_u/BCytki", kZi, 1}, {"_" + kZ, kZ, 2}};
    for (const auto& layer : layers) {
        SCOPED_TRACE(layer.id);
        EXPECT_EQ(Count(page, "<tr id=\"" + layer.id + "\" style=\"display: none\">"), 1u);
        EXPECT_EQ(Count(page, "document.getElementById('" + layer.id + "')"), 3u);
        EXPECT_EQ(Count(page, ">+ " + layer.shown + "</a>"), layer.timesShown);
    }
    EXPECT_EQ(page.find("u?ytki"), std::string::npos);
    EXPECT_EQ(page.find("&#"), std::string::npos);  // the bytes are the code page's own
}

class NonUtf8NamesRunTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    void Shapefile(const std::string& relative) {
        test_support::GdalShapefileFromCsv(source_.At(relative),
                                           "WKT,NAZWA\n\"POINT (1 2)\",a\n\"POINT (3 4)\",b\n",
                                           "\"WKT\",\"String(10)\"\n", "POINT", work_.Path());
        fs::path prj = source_.At(relative);
        WriteBytes(prj.replace_extension(".prj"), "PROJCS[\"A\"]");
    }

    // Two sheet directories named kZ and kZi holding the layer "drogi", and a sheet "A" holding
    // layers named kZ, kZi and "użytki" in UTF-8 (a tree copied from Windows in two ways).
    void WriteTree() {
        Shapefile(kZ + "/drogi.shp");
        Shapefile(kZi + "/drogi.shp");
        Shapefile("A/" + kZ + ".shp");
        Shapefile("A/" + kZi + ".shp");
        Shapefile("A/użytki.shp");
    }

    TempDir work_{"trasolit-names-work"};
    TempDir source_{"trasolit-names-src"};
    TempDir out_{"trasolit-names-out"};
    LogObserver observer_;
};

TEST_F(NonUtf8NamesRunTest, TheCheckReportKeepsTheBytesAndAnIdPerName) {
    WriteTree();
    CoordinateCheckSettings settings;
    settings.catalogue = test_support::WholeTreeCatalogue(source_.Path());
    settings.mainDirectory = source_.Path().string();
    settings.runDirectory = out_.Path();
    settings.startTime = "2026-12-21 14:05:09";
    settings.openReport = false;
    CoordinateCheck check(settings, KnownSystems::Load(work_.At("brak")));
    std::atomic<bool> stop{false};
    check.Start(observer_);
    check.ScanDirsForPrjs(observer_, stop);
    ASSERT_TRUE(check.ReportWritten());

    const std::string page = ReadBytes(out_.At("raport_prjs.html"));
    ExpectEveryNameWithItsOwnId(page);
    EXPECT_NE(page.find("/" + kZ + "/drogi.shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("/" + kZi + "/drogi.shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("/A/" + kZ + ".shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("/A/" + kZi + ".shp<br/>"), std::string::npos);
    // The source directory and the page's own Polish text are still Windows-1250.
    EXPECT_NE(page.find("Katalog \x9Fr\xF3\x64\xB3owy [" + source_.Path().string() + "]"),
              std::string::npos);
    // The log names the layers; whatever it shows, every line is there.
    EXPECT_EQ(observer_.log.back(), "---------- Analizowanie układów zakończone ----------");
}

TEST_F(NonUtf8NamesRunTest, TheMergeReportKeepsTheBytesAndAnIdPerName) {
    WriteTree();
    MergeSettings settings = test_support::MergeSettingsFor(
        test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out_.At("run"));
    MergeRun run(settings);
    std::atomic<bool> stop{false};
    run.Start(observer_);
    run.TransferDirs(observer_, stop);
    ASSERT_TRUE(run.ReportWritten());

    const std::string page = ReadBytes(out_.At("run/raport.html"));
    ExpectEveryNameWithItsOwnId(page);
    EXPECT_NE(page.find(".</b> /" + kZ + "/drogi.shp<br/>"), std::string::npos);
    EXPECT_NE(page.find(".</b> /" + kZi + "/drogi.shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("<b>1.</b> /A/" + kZ + ".shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("<b>1.</b> /A/" + kZi + ".shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("<center>Katalog \x9Fr\xF3\x64\xB3owy ["), std::string::npos);

    // The outputs under the raw names are whole layers as GDAL reads them.
    for (const std::string& name : {kZ, kZi, std::string("użytki")}) {
        SCOPED_TRACE(name);
        const fs::path shp = out_.At("run") / (name + ".shp");
        ASSERT_TRUE(fs::exists(shp));
        EXPECT_NE(RunOk("ogrinfo -so -al " + Quoted(shp), work_.Path()).find("Feature Count: 2"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace trasolit
