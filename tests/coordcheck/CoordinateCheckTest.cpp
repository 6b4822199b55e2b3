/*
 * Runs the coordinate system check over small source trees in temporary directories and compares
 * its report rows, log lines and written page with expected text. A test lays out files first,
 * then the fixture scans them into a catalogue, builds a CoordinateCheck from it and drives that
 * with an observer that records the calls it gets. The report comes back by reference into the
 * check the fixture holds, so it is good until the next run replaces that check. A derived fixture
 * adds layers written by ogr2ogr, for comparing and naming systems through PROJ. Other tests call
 * the definition readers directly or examine the delivered catalogue.
 */
#include "coordcheck/CoordinateCheck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "gis/core/TextCompare.h"
#include "support/ChildProcess.h"
#include "support/GdalTools.h"
#include "support/RunFixtures.h"
#include "support/TempDir.h"

namespace trasolit {
namespace {

using test_support::ReadBytes;
using test_support::TempDir;
using ::testing::ElementsAre;

// On one line on purpose: the catalogue entry it is matched with has line breaks inside, so a
// match shows that they do not count.
constexpr const char* k1992 = "PROJCS[\"ETRS_1989_Poland_CS92\",GEOGCS[\"GCS_ETRS_1989\"]]";
// Matches no catalogue entry that these tests write, so it comes out as a numbered unknown system.
constexpr const char* kOther = "PROJCS[\"Inny\"]";

// Records what the run asks of the window; can ask the run to stop after some bar steps.
class RecordingObserver : public RunObserver {
public:
    std::vector<std::string> log;
    int steps = 0;
    // Starts at -1 so that a maximum never set can be told from a maximum of 0.
    int maximum = -1;
    std::vector<std::pair<bool, bool>> buttons;
    std::vector<std::filesystem::path> opened;
    bool stopped = false;
    // The flag the check itself polls, owned by the caller of Run. Raising it from inside a bar
    // step stops the run at an exact, repeatable point without a second thread.
    std::atomic<bool>* stopAfterStepsFlag = nullptr;
    int stopAfterSteps = -1;

    void LogLine(const std::string& line) override { log.push_back(line); }
    // Needs a line logged before it, since back() of an empty log is undefined.
    void AppendToLastLine(const std::string& text) override { log.back() += text; }
    void SetLayerProgressMaximum(int m) override { maximum = m; }
    void StepLayerProgress() override {
        // Steps count from 1, so the default of -1 is not met and the run goes to its end.
        if (++steps == stopAfterSteps && stopAfterStepsFlag != nullptr)
            *stopAfterStepsFlag = true;
    }
    void SetObjectProgress(int, int) override {}
    void SetRunButtons(bool check, bool merge) override { buttons.emplace_back(check, merge); }
    void OpenFile(const std::filesystem::path& file) override { opened.push_back(file); }
    void RunStopped() override { stopped = true; }
};

// Keeps the directories, the observer and the check together for one test. check_ is declared last
// and so is destroyed first, while the observer and the directories it worked with still exist.
class CoordinateCheckTest : public ::testing::Test {
protected:
    // Replaces a file already there, which lets a test overwrite the .prj that ogr2ogr wrote.
    // Binary mode keeps CRLF and Windows-1250 bytes as given, and the temporary stream is closed
    // at the end of its statement, so the bytes are on disk on return.
    void File(const std::string& relative, const std::string& bytes) {
        const auto path = source_.At(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // The file name less its .prj extension is the name the report gives to the system.
    void KnownSystem(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(catalogueDir_.Path());
        std::ofstream(catalogueDir_.At(name + ".prj"), std::ios::binary) << text;
    }
    // Scans and compiles the whole tree, every directory and layer chosen.
    std::shared_ptr<DirectoryFilter> Compile() {
        // What the scan finds is fixed here. Tests that remove files or rights do so after this
        // call and before Run.
        return test_support::WholeTreeCatalogue(source_.Path());
    }
    // Compiles the tree, then runs the check.
    const CoordinateReport& Check(std::atomic<bool>& stop, int stopAfterSteps = -1,
                                  const std::vector<bool>* fileChoices = nullptr) {
        auto catalogue = Compile();
        // One entry for each occurrence found; false leaves that occurrence out of the check.
        if (fileChoices != nullptr)
            catalogue->StoreChecks(*fileChoices);
        return Run(catalogue, stop, stopAfterSteps);
    }
    const CoordinateReport& Run(std::shared_ptr<DirectoryFilter> catalogue) {
        // Static because the observer keeps a pointer to the flag after this call returns; a local
        // would leave it dangling.
        static std::atomic<bool> never{false};
        return Run(std::move(catalogue), never, -1);
    }
    const CoordinateReport& Run(std::shared_ptr<DirectoryFilter> catalogue, std::atomic<bool>& stop,
                                int stopAfterSteps) {
        CoordinateCheckSettings settings;
        settings.catalogue = catalogue;
        settings.mainDirectory = source_.Path().string();
        settings.runDirectory = out_.Path();
        settings.startTime = "2026-12-21 14:05:09";
        // Replaces the check of an earlier run, and with it the report that any reference returned
        // before pointed to.
        check_ = std::make_unique<CoordinateCheck>(
            settings,
            KnownSystems::Load(catalogueFolder_.empty() ? catalogueDir_.Path() : catalogueFolder_));
        // Must be set before the check starts, as the steps are counted while it runs.
        observer_.stopAfterStepsFlag = &stop;
        observer_.stopAfterSteps = stopAfterSteps;
        check_->Start(observer_);
        check_->ScanDirsForPrjs(observer_, stop);
        return check_->Report();
    }
    const CoordinateReport& Check() {
        static std::atomic<bool> never{false};
        return Check(never);
    }

    TempDir source_{"trasolit-zrodlo"};
    TempDir out_{"trasolit-wynik"};
    TempDir catalogueDir_{"trasolit-uklady"};
    std::filesystem::path catalogueFolder_;  // the catalogue read, when not catalogueDir_
    RecordingObserver observer_;
    std::unique_ptr<CoordinateCheck> check_;
};

TEST_F(CoordinateCheckTest, EqualDefinitionsAreIdenticalAndNamedFromTheCatalogue) {
    // Line breaks after a comma and at the end, where the .prj files have none.
    KnownSystem("PUWG 1992", "PROJCS[\"ETRS_1989_Poland_CS92\",\r\nGEOGCS[\"GCS_ETRS_1989\"]]\r\n");
    for (const char* dir : {"A", "B", "C"}) {
        File(std::string(dir) + "/drogi.shp", "x");
        File(std::string(dir) + "/drogi.prj", k1992);
    }
    const CoordinateReport& report = Check();
    EXPECT_THAT(report.SystemNames, ElementsAre("PUWG 1992"));
    EXPECT_EQ(report.LayerCount, 1);
    EXPECT_EQ(report.UnknownCount, 0);
    // The counts are files of the format over occurrences of the layer: three Shapefiles of three,
    // and no MIF file of three. A format without files still reads "Identyczne".
    EXPECT_NE(report.Rows.find("SHP [3/3] - Identyczne"), std::string::npos);
    EXPECT_NE(report.Rows.find("MIF [0/3] - Identyczne"), std::string::npos);
    EXPECT_NE(report.Rows.find("PUWG 1992<br/>PUWG 1992<br/>PUWG 1992<br/>"), std::string::npos);
    EXPECT_NE(report.Rows.find("/A/drogi.shp<br/>/B/drogi.shp<br/>/C/drogi.shp<br/>"),
              std::string::npos);
    // One bar step for each occurrence, not for each layer: three directories hold the single
    // layer "drogi".
    EXPECT_EQ(observer_.maximum, 3);
    EXPECT_EQ(observer_.steps, 3);
    // Seen once, with check off and merge on.
    EXPECT_THAT(observer_.buttons, ElementsAre(std::pair(false, true)));
    EXPECT_THAT(observer_.opened, ElementsAre(out_.At("raport_prjs.html")));
    EXPECT_FALSE(observer_.stopped);
    EXPECT_EQ(observer_.log.front(), "---------- Analizowanie układów rozpoczęte ----------");
    EXPECT_EQ(observer_.log.back(), "---------- Analizowanie układów zakończone ----------");
}

TEST_F(CoordinateCheckTest, LetterCaseMakesDefinitionsDifferentButNotTheirName) {
    File("A/drogi.shp", "x");
    File("A/drogi.prj", kOther);
    File("B/drogi.shp", "x");
    File("B/drogi.prj", "projcs[\"inny\"]");
    File("C/drogi.shp", "x");  // no .prj: not a difference
    const CoordinateReport& report = Check();
    EXPECT_NE(report.Rows.find("SHP [3/3] - Różne"), std::string::npos);
    // The texts differ for the comparison, which minds letter case, but the naming ignores it, so
    // both sheets share number 1 and SystemNames holds one entry.
    EXPECT_NE(report.Rows.find("Nieznany Układ (1)<br/>Nieznany Układ (1)<br/>Brak prj<br/>"),
              std::string::npos);
    EXPECT_THAT(report.SystemNames, ElementsAre("Nieznany Układ (1)"));
}

// The gap stands between two equal texts, so comparing each sheet only with its neighbour would
// show up here as a difference.
TEST_F(CoordinateCheckTest, AMissingPrjKeepsTheLayerIdentical) {
    File("A/drogi.shp", "x");
    File("A/drogi.prj", kOther);
    File("B/drogi.shp", "x");
    File("C/drogi.shp", "x");
    File("C/drogi.prj", kOther);
    const CoordinateReport& report = Check();
    EXPECT_NE(report.Rows.find("SHP [3/3] - Identyczne"), std::string::npos);
    EXPECT_NE(report.Rows.find("Nieznany Układ (1)<br/>Brak prj<br/>Nieznany Układ (1)<br/>"),
              std::string::npos);
}

TEST_F(CoordinateCheckTest, UnknownSystemsAreNumberedInTheOrderMetAcrossFormats) {
    // Layer order: "a" then "b"; within a layer Shapefiles come before MIF files.
    File("A/a.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\n"
         "CoordSys Earth Projection 1, 104\nColumns 1\n");
    File("B/a.shp", "x");
    File("B/a.prj", kOther);
    File("C/b.shp", "x");
    File("C/b.prj", "PROJCS[\"Trzeci\"]");
    File("D/b.MIF", "Version 300\r\nCoordSys Earth Projection 1, 104\r\nData\r\n");
    const CoordinateReport& report = Check();
    // Numbers follow the order of examination, not of directories: B/a.shp gets 1, A/a.mif gets 2
    // and C/b.shp gets 3. D/b.MIF repeats the text of A/a.mif and so gets 2 again, with no fourth
    // entry.
    EXPECT_THAT(report.SystemNames,
                ElementsAre("Nieznany Układ (1)", "Nieznany Układ (2)", "Nieznany Układ (3)"));
    EXPECT_THAT(report.SystemTexts,
                ElementsAre(kOther, "CoordSys Earth Projection 1, 104", "PROJCS[\"Trzeci\"]"));
    // Layer a: the Shapefile row first, then the MIF row, each with the other column empty.
    EXPECT_NE(report.Rows.find("/B/a.shp<br/>/A/a.mif<br/></td><td><center>Nieznany Układ "
                               "(1)<br/><br/></center></td><td><center><br/>Nieznany Układ "
                               "(2)<br/></center>"),
              std::string::npos)
        << report.Rows;
    // Layer b: its MIF file (capital extension) is examined and meets a known text again.
    EXPECT_NE(report.Rows.find("/C/b.shp<br/>/D/b.mif<br/></td><td><center>Nieznany Układ "
                               "(3)<br/><br/></center></td><td><center><br/>Nieznany Układ "
                               "(2)<br/></center></td></tr>"),
              std::string::npos)
        << report.Rows;
    EXPECT_EQ(report.LayerCount, 2);
}

TEST_F(CoordinateCheckTest, CapitalExtensionsAreExamined) {
    File("A/DROGI.SHP", "x");
    File("A/DROGI.PRJ", kOther);
    File("B/drogi.shp", "x");
    File("B/drogi.prj", kOther);
    const CoordinateReport& report = Check();
    // Two of two also shows that DROGI and drogi fall into one layer, as layer names are joined
    // without regard to letter case.
    EXPECT_NE(report.Rows.find("SHP [2/2] - Identyczne"), std::string::npos) << report.Rows;
    EXPECT_NE(report.Rows.find("Nieznany Układ (1)<br/>Nieznany Układ (1)<br/>"),
              std::string::npos);
}

TEST_F(CoordinateCheckTest, MifDefinitionIsTheCoordSysLineOfTheHeader) {
    struct Case {
        const char* mif;
        const char* expected;
    };
    // The keyword is found in any letter case, leading blanks stay in the text and a CR at the
    // line's end is dropped. The search ends at Columns or Data, so a CoordSys line after either
    // belongs to no header and gives an empty text, as an empty file does.
    const Case cases[] = {
        {"Version 300\nCharset \"X\"\nDelimiter \",\"\nCoordSys Earth Projection 8\nColumns 1\n",
         "CoordSys Earth Projection 8"},
        {"Version 300\r\n  coordsys NonEarth Units \"m\"\r\nData\r\n",
         "  coordsys NonEarth Units \"m\""},
        {"Version 300\nColumns 1\nCoordSys Earth\n", ""},
        {"Version 300\nData\nCoordSys Earth\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        File("x.mif", c.mif);
        EXPECT_EQ(MifDefinitionText(source_.At("x.mif")), c.expected) << c.mif;
    }
}

TEST_F(CoordinateCheckTest, UncheckedOccurrencesLeaveARowWithZeroCounts) {
    File("A/drogi.shp", "x");
    File("B/drogi.mif", "Version 300\nCoordSys Earth\nData\n");
    File("C/lasy.shp", "x");
    // In the order A/drogi.shp, B/drogi.mif, C/lasy.shp: both occurrences of "drogi" are off. Its
    // row remains with zero counts, while the bar covers the one occurrence left.
    const std::vector<bool> choices = {false, false, true};
    std::atomic<bool> never{false};
    const CoordinateReport& report = Check(never, -1, &choices);
    EXPECT_EQ(report.LayerCount, 2);
    EXPECT_NE(report.Rows.find(">+ drogi</a> [0]"), std::string::npos);
    EXPECT_NE(report.Rows.find("SHP [0/0] - Identyczne"), std::string::npos);
    EXPECT_EQ(observer_.steps, 1);
    EXPECT_EQ(observer_.maximum, 1);
}

TEST_F(CoordinateCheckTest, AStopLeavesTheLayerInWorkOutAndWritesTheRest) {
    for (const char* layer : {"a", "b", "c"}) {
        File(std::string("A/") + layer + ".shp", "x");
        File(std::string("B/") + layer + ".shp", "x");
    }
    std::atomic<bool> stop{false};
    // Each layer has two occurrences, so steps 1 and 2 finish layer a and step 3 falls on the
    // first one of b. Only a complete layer gets its rows, hence a count of 1.
    const CoordinateReport& report = Check(stop, 3);  // stops while layer b is at work
    EXPECT_EQ(report.LayerCount, 1);
    EXPECT_NE(report.Rows.find(">+ a</a>"), std::string::npos);
    EXPECT_EQ(report.Rows.find(">+ b</a>"), std::string::npos);
    EXPECT_TRUE(observer_.stopped);
    const std::string page = ReadBytes(out_.At("raport_prjs.html"));
    EXPECT_NE(page.find("Lista warstw [1]"), std::string::npos);
}

TEST_F(CoordinateCheckTest, TheReportFileIsOneWindows1250Line) {
    File("Łąki/drogi.shp", "x");
    // The literal is split after \xB3 because a hex escape takes in all hex digits that follow,
    // and the "ad" would become part of it.
    File("Łąki/drogi.prj",
         "PROJCS[\"Uk\xB3"
         "ad \x80\"]\r\n");  // Windows-1250 bytes
    Check();
    const std::string page = ReadBytes(out_.At("raport_prjs.html"));
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
    // The first newline is also the last byte, so the page has no other line break, and the one in
    // the .prj did not get through either.
    EXPECT_EQ(page.find('\n'), page.size() - 1);
    EXPECT_NE(page.find("/\xA3\xB9ki/drogi.shp"), std::string::npos);  // Łąki
    EXPECT_NE(page.find("Uk\xB3\x61\x64 \x80"), std::string::npos);    // the .prj's 1250 bytes
    EXPECT_NE(page.find("charset=windows-1250"), std::string::npos);
}

TEST(CheckStartTimeTest, DateAndTimeWithTheRegionalSeparator) {
    std::tm local{};
    // tm counts years from 1900 and months from 0, so these fields mean 2 January 2026.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 7;
    local.tm_min = 5;
    local.tm_sec = 9;
    // A negative value lets mktime work out daylight saving itself. As the time is built from
    // local fields and printed in local time, the expected text holds in any time zone.
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    EXPECT_EQ(CheckStartTime(when, ":"), "2026-01-02 07:05:09");
    EXPECT_EQ(CheckStartTime(when, "."), "2026-01-02 07.05.09");
}

}  // namespace
}  // namespace trasolit

namespace trasolit {
namespace {

// The delivered catalogue names what a common writer puts into .prj files and MIF headers.
TEST(DeliveredCatalogueTest, NamesTheDefinitionsOtherSoftwareWrites) {
    TempDir work("trasolit-katalog");
    test_support::AssertGdalToolsRun(work.Path());
    work.Write("punkt.csv", "id,x,y\n1,500000,400000\n");
    // Names the columns that become the point. -a_srs below only assigns a system and transforms
    // nothing, so the same point serves for every code.
    const std::string csv = "-oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y ";
    struct Case {
        int epsg;
        const char* shpName;
        const char* mifName;
    };
    const Case cases[] = {
        {2180, "PUWG 1992", "PUWG 1992 (MIF)"},
        {2177, "PUWG 2000 strefa 6", "PUWG 2000 strefa 6 (MIF)"},
        {2173, "PUWG 1965 strefa III", "PUWG 1965 strefa III (MIF)"},
        {32634, "UTM 34N (WGS 84)", "UTM 34N (WGS 84) (MIF)"},
        {4326, "WGS 84 geograficzny", "WGS 84 geograficzny (MIF)"},
    };
    const KnownSystems known = KnownSystems::Load(TRASOLIT_SOURCE_DIR "/data/polska_uklady");
    // Without entries every lookup would answer "(nieznany)"; stopping here puts the blame on the
    // catalogue path.
    ASSERT_FALSE(known.Empty());
    // Compares the way the check is expected to: line breaks in the catalogue text are dropped and
    // letter case is ignored. The first entry that matches gives the name.
    const auto nameOf = [&](const std::string& text) -> std::string {
        for (const KnownSystem& s : known.Systems()) {
            std::string t = s.Text;
            std::erase(t, '\r');
            std::erase(t, '\n');
            if (gis::EqualsIgnoreCaseLocale(t, text))
                return s.Name;
        }
        return "(nieznany)";
    };
    for (const Case& c : cases) {
        const std::string srs = " -a_srs EPSG:" + std::to_string(c.epsg) + " ";
        const std::string stem = "u" + std::to_string(c.epsg);
        // Writes the .shp and, beside it, the .prj that the comparison below reads.
        test_support::RunOk("ogr2ogr -f 'ESRI Shapefile' " + csv + srs +
                                test_support::Quoted(work.At(stem + ".shp")) + " " +
                                test_support::Quoted(work.At("punkt.csv")),
                            work.Path());
        test_support::RunOk("ogr2ogr -f 'MapInfo File' " + csv + srs +
                                test_support::Quoted(work.At(stem + ".mif")) + " " +
                                test_support::Quoted(work.At("punkt.csv")),
                            work.Path());
        EXPECT_EQ(nameOf(PrjDefinitionText(work.At(stem + ".prj"))), c.shpName) << c.epsg;
        EXPECT_EQ(nameOf(MifDefinitionText(work.At(stem + ".mif"))), c.mifName) << c.epsg;
    }
}

}  // namespace
}  // namespace trasolit

namespace trasolit {
namespace {

// The tree changed after the scan: an occurrence's directory or file gone is named in the log
// before it is examined, and the log ends by counting them.
TEST_F(CoordinateCheckTest, OccurrencesGoneAfterTheScanAreNamedAndCounted) {
    File("A/drogi.shp", "x");
    File("A/drogi.prj", kOther);
    File("B/drogi.shp", "x");
    File("C/drogi.mif", "Version 300\nCoordSys Earth Projection 1, 104\nColumns 0\nData\n");
    File("D/drogi.shp", "x");
    const auto catalogue = Compile();
    // Between the scan and the run, so the catalogue still lists both occurrences: one loses its
    // whole directory, the other only its file.
    std::filesystem::remove_all(source_.At("B"));
    std::filesystem::remove(source_.At("C/drogi.mif"));
    Run(catalogue);

    const auto& log = observer_.log;
    // Gives the position of a line, or the size of the log when it is not there. A missing line
    // could therefore pass for one just after the last, which the ASSERT_LT below rules out for
    // the directory.
    const auto at = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) - log.begin();
    };
    const std::string b = source_.At("B").string();
    const std::string c = source_.At("C").string();
    ASSERT_LT(at("Błąd: brak katalogu \"" + b + "\""), static_cast<long>(log.size()));
    // The log names the directory being examined first, and the error must be the very next line.
    EXPECT_EQ(at("Błąd: brak katalogu \"" + b + "\""), at(b) + 1);
    EXPECT_EQ(at("Błąd: brak pliku \"" + source_.At("C/drogi.mif").string() + "\""), at(c) + 1);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2],
              "Uwaga: nie odczytano 2 wystąpień warstw (brak katalogu lub pliku). Raport nie "
              "opisuje ich układów.");
    EXPECT_EQ(log.back(), "---------- Analizowanie układów zakończone ----------");
    // The rows stay as the rules give them.
    EXPECT_NE(check_->Report().Rows.find("Nieznany Układ (1)<br/>Brak prj<br/>Brak prj<br/>"),
              std::string::npos)
        << check_->Report().Rows;
}

TEST_F(CoordinateCheckTest, AllOccurrencesThereLeaveNoCountLine) {
    File("A/drogi.shp", "x");
    File("B/drogi.mif", "Version 300\nColumns 0\nData\n");
    Check();
    for (const std::string& line : observer_.log)
        EXPECT_EQ(line.find("Błąd"), std::string::npos) << line;
    // Where the count of missing occurrences would stand there is only the blank line before the
    // closing one.
    EXPECT_EQ(observer_.log[observer_.log.size() - 2], "");
}

// A definition file without read permission: a line naming it with the reason, the report as
// the rules give it (no definition). Root reads every file, so the check runs in a child process
// that has given up root's rights.
TEST_F(CoordinateCheckTest, AnUnreadableDefinitionIsNamedWithTheReason) {
    File("A/drogi.shp", "x");
    File("A/drogi.prj", kOther);
    File("B/drogi.mif", "Version 300\nCoordSys Earth Projection 1, 104\nColumns 0\nData\n");
    const auto catalogue = Compile();
    namespace fs = std::filesystem;
    // The child may run as another user, so it needs rights to enter and read the source and
    // catalogue trees and to write the page and log.txt into the output directory.
    for (const fs::path& top : {source_.Path(), out_.Path(), catalogueDir_.Path()}) {
        fs::permissions(top, fs::perms::all);
        for (const auto& entry : fs::recursive_directory_iterator(top))
            fs::permissions(entry.path(), fs::perms::all);
    }
    // Comes after the loop above, which would otherwise give the rights back.
    fs::permissions(source_.At("A/drogi.prj"), fs::perms::none);
    fs::permissions(source_.At("B/drogi.mif"), fs::perms::none);
    const fs::path logFile = out_.At("log.txt");

    // The child works on its own copy of the fixture, so what its observer records does not reach
    // this process; the log travels through a file instead.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because a process that has given up root's user may no longer
        // change its group. When the tests do not run as root, both calls are skipped and the file
        // rights alone suffice.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        Run(catalogue);
        std::ofstream out(logFile, std::ios::binary);
        for (const std::string& line : observer_.log)
            out << line << '\n';
        out.close();  // _exit runs no destructors
        // _exit leaves the test framework and the fixture's destructors to the parent, which still
        // uses the directories. Status 4 tells of a log not fully written, 3 of rights not given
        // up.
        _exit(out ? 0 : 4);
    }
    int status = 0;
    // The statuses are checked before the log is read, so a child that crashed or could not drop
    // its rights fails as such and not as missing lines.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string written = ReadBytes(logFile);
    EXPECT_NE(written.find("Błąd: nie można odczytać pliku \"" +
                           source_.At("A/drogi.prj").string() + "\": brak uprawnień\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("Błąd: nie można odczytać pliku \"" +
                           source_.At("B/drogi.mif").string() + "\": brak uprawnień\n"),
              std::string::npos)
        << written;
    // The files are there but closed to the reader, so they are not counted among the occurrences
    // that are missing.
    EXPECT_EQ(written.find("Uwaga: nie odczytano"), std::string::npos) << written;
}

// A disk that fills while the page is written (a forked child whose files cannot grow past 1 KiB,
// SIGXFSZ ignored, so writes fail with EFBIG as on a full disk): no part of a page is left under
// its name, nor its temporary, and the log says why.
TEST_F(CoordinateCheckTest, APageThatCannotBeWrittenWholeIsNotLeftHalfWritten) {
    // One layer with twenty occurrences: its list of files and systems, with the markup around it,
    // makes the page longer than the 1024 bytes a file may take.
    for (int i = 0; i < 20; ++i)
        File("A" + std::to_string(i) + "/drogi.shp", "x");
    const auto catalogue = Compile();
    // The child's log goes to the catalogue directory, apart from the output directory whose
    // content is examined below.
    const test_support::ChildResult child =
        test_support::RunInChild(catalogueDir_.At("log.txt"), 1024, [&] {
            Run(catalogue);
            std::string lines;
            for (const std::string& line : observer_.log)
                lines += line + '\n';
            // The check and the observer change only in the child's memory, so their state is
            // turned into text and comes back as the child's output.
            lines += check_->ReportWritten() ? "written\n" : "not written\n";
            lines += observer_.opened.empty() ? "not opened\n" : "opened\n";
            return lines;
        });
    ASSERT_EQ(child.status, test_support::kChildReturned) << child.output;
    const std::string& written = child.output;
    const std::string page = out_.At("raport_prjs.html").string();
    EXPECT_NE(written.find("Błąd: Nie zapisano pliku " + page +
                           ".\nPrzyczyna: nie można zapisać "
                           "pliku „" +
                           page + "”: brak miejsca na dysku.\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("not written\nnot opened\n"), std::string::npos) << written;
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_FALSE(std::filesystem::exists(page + "~tmp"));
}

}  // namespace
}  // namespace trasolit

namespace trasolit {
namespace {

// ---- definitions compared and named through PROJ ------------------------------------------

const char* const kDeliveredCatalogue = TRASOLIT_SOURCE_DIR "/data/polska_uklady";

// A definition as PROJ's own tool writes it (`form`: WKT1_ESRI, WKT1_GDAL, WKT2_2019), on one
// line or pretty-printed over many.
std::string Projinfo(int code, const std::string& form, bool oneLine = true) {
    // Only a working directory for the tool; the definition is returned as the command's output.
    const TempDir dir("trasolit-projinfo");
    return test_support::RunOk("projinfo -q " + std::string(oneLine ? "--single-line " : "") +
                                   "-o " + form + " EPSG:" + std::to_string(code),
                               dir.Path());
}

// The cells of a layer's summary row, as the report has them.
std::string SameCell(const std::string& format, const std::string& counts, const char* word) {
    return "<td min-width=\"200px;\"><center>&nbsp;" + format + " [" + counts + "] - " + word +
           "&nbsp;</center></td>";
}
// Kept apart from SameCell because "Różne" brings its own bold red markup.
std::string DifferentCell(const std::string& format, const std::string& counts) {
    return "<td min-width=\"200px;\"><center><b style=\"color: red; font-size: 14px;\">&nbsp;" +
           format + " [" + counts + "] - Różne&nbsp;</b></center></td>";
}
// A layer's two rows (name of plain letters), byte for byte as the report writes them.
std::string LayerRows(const std::string& name, const std::vector<std::string>& files,
                      const std::string& shpCell, const std::string& mifCell,
                      const std::vector<std::string>& shp, const std::vector<std::string>& mif) {
    // The id ties the link in the first row to the hidden second row it opens, so the same value
    // appears in each getElementById and in the row itself.
    const std::string id = "_" + name;
    std::string html =
        "<tr><td><left><a style=\"text-decoration: none; cursor: pointer;color: blue;\" "
        "onmouseover=\"this.style.cursor='pointer'\" onClick=\"if(document.getElementById('" +
        id + "').style.display == '')document.getElementById('" + id +
        "').style.display ='none';else document.getElementById('" + id +
        "').style.display ='';\">+ " + name + "</a> [" + std::to_string(files.size()) +
        "]</left></td>" + shpCell + mifCell + "</tr><tr id=\"" + id +
        "\" style=\"display: none\"><td>";
    for (const std::string& file : files)
        html += file + "<br/>";
    html += "</td><td><center>";
    // One entry for each file, in the order of `files`, with an empty string where the file is of
    // the other format. The bare break it leaves keeps the three columns level.
    for (const std::string& system : shp)
        html += system + "<br/>";
    html += "</center></td><td><center>";
    for (const std::string& system : mif)
        html += system + "<br/>";
    return html + "</center></td></tr>";
}

class EquivalentSystemsTest : public CoordinateCheckTest {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    // A one-point layer written by ogr2ogr into `relative` (a path less its extension) of the
    // source tree, in the system EPSG `code`: a Shapefile with the .prj GDAL writes, or a MIF
    // file with its CoordSys line (`creation`: ogr2ogr's layer creation options).
    void OgrLayer(const std::string& relative, const char* driver, int code,
                  const std::string& creation = "") {
        // The driver decides the extension: the Shapefile driver gives .shp, any other .mif.
        const auto path =
            source_.At(relative + (std::string(driver) == "ESRI Shapefile" ? ".shp" : ".mif"));
        std::filesystem::create_directories(path.parent_path());
        work_.Write("punkt.csv", "id,x,y\n1,500000,400000\n");
        // ogr2ogr writes its own .prj beside a Shapefile, so a test that wants another text calls
        // File after this, not before.
        test_support::RunOk("ogr2ogr -f '" + std::string(driver) +
                                "' -oo X_POSSIBLE_NAMES=x -oo Y_POSSIBLE_NAMES=y -a_srs EPSG:" +
                                std::to_string(code) + " " + creation + " " +
                                test_support::Quoted(path) + " " +
                                test_support::Quoted(work_.At("punkt.csv")),
                            work_.Path());
    }
    // Works only after a run, as it reads the parts of the current check. A name that is not found
    // throws, so the test fails with the layer's name.
    const CoordinatePartReport& Part(const std::string& name) const {
        for (const CoordinatePartReport& part : check_->Parts()) {
            if (part.LayerName == name)
                return part;
        }
        throw std::runtime_error("no layer " + name);
    }

    TempDir work_{"trasolit-gdal"};
};

// The reproducer: one sheet's .prj as GDAL writes it for EPSG:2180 (ESRI WKT), the other as
// projinfo writes WKT1. One system in two wordings: "Równoważne", in the plain style.
TEST_F(EquivalentSystemsTest, OneSystemInTwoWordingsIsEquivalent) {
    catalogueFolder_ = kDeliveredCatalogue;
    OgrLayer("A/dzialki", "ESRI Shapefile", 2180);
    OgrLayer("B/dzialki", "ESRI Shapefile", 2180);
    // Replaces the ESRI text of sheet B with the other wording. The catalogue holds both, under
    // two names, so different names do not mean different systems.
    File("B/dzialki.prj", Projinfo(2180, "WKT1_GDAL"));
    const CoordinateReport& report = Check();
    EXPECT_EQ(report.Rows,
              LayerRows("dzialki", {"/A/dzialki.shp", "/B/dzialki.shp"},
                        SameCell("SHP", "2/2", "Równoważne"), SameCell("MIF", "0/2", "Identyczne"),
                        {"PUWG 1992", "PUWG 1992 (WKT1)"}, {"", ""}));
    // Equivalent is said only of texts that differ: the layer has no MIF files, so its MIF part is
    // identical and its equivalent flag stays false.
    EXPECT_FALSE(Part("dzialki").ShpIdentical);
    EXPECT_TRUE(Part("dzialki").ShpEquivalent);
    EXPECT_FALSE(Part("dzialki").MifEquivalent);
}

// Every wording PROJ reads, pretty-printed ones and WKT2 among them, and a missing .prj between
// them, which is no difference.
TEST_F(EquivalentSystemsTest, EveryWordingOfTheSystemAndAMissingPrj) {
    catalogueFolder_ = kDeliveredCatalogue;
    const std::string texts[] = {Projinfo(2177, "WKT1_ESRI"), Projinfo(2177, "WKT1_GDAL", false),
                                 "", Projinfo(2177, "WKT2_2019", false)};
    for (int i = 0; i < 4; ++i) {
        const std::string dir = std::string(1, static_cast<char>('A' + i));
        OgrLayer(dir + "/drogi", "ESRI Shapefile", 2177);
        // ogr2ogr has just written a .prj, so the case without one has to remove it.
        if (texts[i].empty())
            std::filesystem::remove(source_.At(dir + "/drogi.prj"));
        else
            File(dir + "/drogi.prj", texts[i]);
    }
    const CoordinateReport& report = Check();
    EXPECT_NE(report.Rows.find(SameCell("SHP", "4/4", "Równoważne")), std::string::npos)
        << report.Rows;
    // The catalogue knows the ESRI text; PROJ names the others, which the catalogue does not
    // hold in these wordings.
    EXPECT_NE(report.Rows.find("<center>PUWG 2000 strefa 6<br/>EPSG:2177 ETRF2000-PL / "
                               "CS2000/18<br/>Brak prj<br/>EPSG:2177 ETRF2000-PL / "
                               "CS2000/18<br/></center>"),
              std::string::npos)
        << report.Rows;
    // Names found by PROJ are not counted as unknown, and neither is the missing .prj.
    EXPECT_EQ(report.UnknownCount, 0);
}

// Systems that differ stay "Różne" in red, and so do layers where one text PROJ cannot read
// stands beside readable ones, or a sheet in another system stands among equivalent ones; such
// rows are byte for byte as before.
TEST_F(EquivalentSystemsTest, DifferentOrUnreadableDefinitionsStayDifferent) {
    catalogueFolder_ = kDeliveredCatalogue;
    OgrLayer("A/a", "ESRI Shapefile", 2180);
    OgrLayer("B/a", "ESRI Shapefile", 2177);
    OgrLayer("A/b", "ESRI Shapefile", 2180);
    OgrLayer("B/b", "ESRI Shapefile", 2180);
    // Has a name and a geographic system but no projection or datum, so PROJ cannot make a system
    // of it. The layer stays different although the names look alike.
    File("B/b.prj", "PROJCS[\"ETRS_1989_Poland_CS92\",GEOGCS[\"GCS_ETRS_1989\"]]");
    OgrLayer("A/c", "ESRI Shapefile", 2180);
    OgrLayer("B/c", "ESRI Shapefile", 2180);
    File("B/c.prj", Projinfo(2180, "WKT1_GDAL"));
    // A and B are one system in two wordings, C another. One such sheet is enough to make the
    // whole layer different.
    OgrLayer("C/c", "ESRI Shapefile", 2176);
    OgrLayer("A/d", "ESRI Shapefile", 4258);  // the same datum, geographic
    OgrLayer("B/d", "ESRI Shapefile", 4326);  // another datum
    const CoordinateReport& report = Check();
    EXPECT_EQ(report.Rows,
              LayerRows("a", {"/A/a.shp", "/B/a.shp"}, DifferentCell("SHP", "2/2"),
                        SameCell("MIF", "0/2", "Identyczne"), {"PUWG 1992", "PUWG 2000 strefa 6"},
                        {"", ""}) +
                  LayerRows("b", {"/A/b.shp", "/B/b.shp"}, DifferentCell("SHP", "2/2"),
                            SameCell("MIF", "0/2", "Identyczne"),
                            {"PUWG 1992", "Nieznany Układ (1)"}, {"", ""}) +
                  LayerRows("c", {"/A/c.shp", "/B/c.shp", "/C/c.shp"}, DifferentCell("SHP", "3/3"),
                            SameCell("MIF", "0/3", "Identyczne"),
                            {"PUWG 1992", "PUWG 1992 (WKT1)", "PUWG 2000 strefa 5"}, {"", "", ""}) +
                  LayerRows("d", {"/A/d.shp", "/B/d.shp"}, DifferentCell("SHP", "2/2"),
                            SameCell("MIF", "0/2", "Identyczne"),
                            {"ETRS89 geograficzny", "WGS 84 geograficzny"}, {"", ""}));
    for (const char* layer : {"a", "b", "c", "d"})
        EXPECT_FALSE(Part(layer).ShpEquivalent) << layer;
}

// A definition the catalogue does not hold: named by PROJ when it identifies it against EPSG,
// numbered as an unknown system when it reads it but finds no EPSG system, or cannot read it.
// PROJ's names take no numbers from the unknown systems.
TEST_F(EquivalentSystemsTest, DefinitionsTheCatalogueDoesNotKnow) {
    catalogueFolder_ = kDeliveredCatalogue;
    OgrLayer("A/a", "ESRI Shapefile", 2177);
    File("A/a.prj", Projinfo(2177, "WKT1_GDAL", false));
    OgrLayer("A/b", "ESRI Shapefile", 3035);  // Europe's LAEA grid: not in the catalogue
    OgrLayer("A/c", "ESRI Shapefile", 2180);
    // A Transverse Mercator grid with a central meridian of 17.25 and a false easting of 123456:
    // complete enough to be read, yet equal to no EPSG system.
    File("A/c.prj",
         "PROJCS[\"Lokalny\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\","
         "SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
         "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
         "PARAMETER[\"False_Easting\",123456.0],PARAMETER[\"False_Northing\",0.0],"
         "PARAMETER[\"Central_Meridian\",17.25],PARAMETER[\"Scale_Factor\",0.9995],"
         "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]");
    OgrLayer("A/d", "ESRI Shapefile", 2180);
    File("A/d.prj", "PROJCS[\"Inny\"]");
    const CoordinateReport& report = Check();
    // The layers are met in the order a to d. The two named by PROJ come first and use up no
    // number, so the unknown ones start at 1.
    EXPECT_THAT(report.SystemNames, ElementsAre("EPSG:2177 ETRF2000-PL / CS2000/18",
                                                "EPSG:3035 ETRS89-extended / LAEA Europe",
                                                "Nieznany Układ (1)", "Nieznany Układ (2)"));
    EXPECT_EQ(report.UnknownCount, 2);
    EXPECT_NE(report.Rows.find("<center>EPSG:2177 ETRF2000-PL / CS2000/18<br/></center>"),
              std::string::npos)
        << report.Rows;
    const std::string page = ReadBytes(out_.At("raport_prjs.html"));
    EXPECT_NE(page.find("<tr><td>&nbsp;EPSG:3035 ETRS89-extended / LAEA Europe&nbsp;</td>"),
              std::string::npos);
}

// MIF CoordSys lines reach PROJ through the catalogue's EPSG codes: two lines of one system
// (one with the Bounds clause GDAL writes on request) are equivalent; lines of two systems, or
// a line the catalogue does not hold, stay different.
TEST_F(EquivalentSystemsTest, MifLinesAreComparedThroughTheCatalogueCodes) {
    // The text GDAL writes for EPSG:2180 without Bounds. It has to match to the character, since
    // the catalogue finds a MIF line by its text.
    const std::string plain =
        "CoordSys Earth Projection 8, 104, \"m\", 19, 0, 0.9993, 500000, "
        "-5300000";
    KnownSystem("PUWG 1992 (MIF)", plain + "\r\n");
    KnownSystem("PUWG 1992 z zakresem (MIF)",
                plain + " Bounds (0, -6000000) (1000000, 1000000)\r\n");
    KnownSystem("PUWG 2000 strefa 6 (MIF)",
                "CoordSys Earth Projection 8, 104, \"m\", 18, 0, 0.999923, 6500000, 0\r\n");
    // Each line holds a code, a tab and a catalogue name. Two names share 2180, and that shared
    // code is what makes their two texts one system.
    std::ofstream(catalogueDir_.At("kody_epsg.txt"), std::ios::binary)
        << "# test\r\n2180\tPUWG 1992 (MIF)\r\n2180\tPUWG 1992 z zakresem (MIF)\r\n"
           "2177\tPUWG 2000 strefa 6 (MIF)\r\n";
    OgrLayer("A/a", "MapInfo File", 2180);
    OgrLayer("B/a", "MapInfo File", 2180, "-lco BOUNDS=0,-6000000,1000000,1000000");
    OgrLayer("A/b", "MapInfo File", 2180);
    OgrLayer("B/b", "MapInfo File", 2177);
    OgrLayer("A/c", "MapInfo File", 2180);
    // The last bound is 1000001 instead of 1000000, so the text matches no entry. Without an entry
    // there is no code, and the layer stays different though both files were written for one EPSG
    // system.
    OgrLayer("B/c", "MapInfo File", 2180, "-lco BOUNDS=0,-6000000,1000000,1000001");
    const CoordinateReport& report = Check();
    EXPECT_EQ(report.Rows,
              LayerRows("a", {"/A/a.mif", "/B/a.mif"}, SameCell("SHP", "0/2", "Identyczne"),
                        SameCell("MIF", "2/2", "Równoważne"), {"", ""},
                        {"PUWG 1992 (MIF)", "PUWG 1992 z zakresem (MIF)"}) +
                  LayerRows("b", {"/A/b.mif", "/B/b.mif"}, SameCell("SHP", "0/2", "Identyczne"),
                            DifferentCell("MIF", "2/2"), {"", ""},
                            {"PUWG 1992 (MIF)", "PUWG 2000 strefa 6 (MIF)"}) +
                  LayerRows("c", {"/A/c.mif", "/B/c.mif"}, SameCell("SHP", "0/2", "Identyczne"),
                            DifferentCell("MIF", "2/2"), {"", ""},
                            {"PUWG 1992 (MIF)", "Nieznany Układ (1)"}));

    // Without the codes the catalogue names the lines but leads to no system.
    std::filesystem::remove(catalogueDir_.At("kody_epsg.txt"));
    // The observer adds up log lines and steps, so the second run starts with a fresh one. That
    // run also replaces the check, after which `report` must not be read.
    observer_ = RecordingObserver();
    EXPECT_NE(Check().Rows.find(LayerRows("a", {"/A/a.mif", "/B/a.mif"},
                                          SameCell("SHP", "0/2", "Identyczne"),
                                          DifferentCell("MIF", "2/2"), {"", ""},
                                          {"PUWG 1992 (MIF)", "PUWG 1992 z zakresem (MIF)"})),
              std::string::npos);
}

// Every system of the delivered catalogue has its EPSG code, and every WKT text of it defines
// the system of that code.
TEST(DeliveredCatalogueTest, EverySystemCarriesTheCodeOfWhatItDefines) {
    const KnownSystems known = KnownSystems::Load(kDeliveredCatalogue);
    // The loop below proves nothing about entries that were not loaded, so a path that is wrong or
    // a catalogue that has shrunk has to fail here.
    ASSERT_GT(known.Systems().size(), 70u);
    for (const KnownSystem& system : known.Systems()) {
        // Adds the system's name to any failure in this turn of the loop. A failed ASSERT ends the
        // whole test, so systems after it are not examined.
        SCOPED_TRACE(system.Name);
        ASSERT_GT(system.Epsg, 0);
        const auto byCode = gis::CoordinateSystem::FromEpsg(system.Epsg);
        ASSERT_TRUE(byCode.has_value());
        // A CoordSys line is not WKT and cannot be read by FromWkt, so a MIF entry is checked only
        // for its code and its first word.
        if (system.Name.ends_with("(MIF)")) {
            EXPECT_TRUE(system.Text.starts_with("CoordSys"));
            continue;
        }
        std::string failure;
        // Read from the file through the check's own reader, not from system.Text, so the text
        // that PROJ gets is prepared as in a run.
        const auto byText = gis::CoordinateSystem::FromWkt(
            PrjDefinitionText(std::filesystem::path(kDeliveredCatalogue) / (system.Name + ".prj")),
            &failure);
        ASSERT_TRUE(byText.has_value()) << failure;
        EXPECT_TRUE(byText->IsEquivalentTo(*byCode));
    }
}

}  // namespace
}  // namespace trasolit
