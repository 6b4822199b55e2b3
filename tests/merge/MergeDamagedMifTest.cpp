// Merges of one layer from two real sheets, a Shapefile of 5 squares (A) and a MIF of 9 (B),
// both written by ogr2ogr, with B's files damaged the way copies of trees get damaged: cut
// short, headers whose counts lie, bad lines, files that cannot be read (pipes, devices, links
// to nothing). B either lands whole, as its files hold it, or fails with its reason: it then
// contributes nothing, is counted as failed, and the output holds exactly A's objects, as GDAL
// reads them back. The sources are never changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>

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
using test_support::RunOk;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::ElementsAreArray;

constexpr const char* kUnreadable = "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";

// A clockwise square of side 10 at (x, 0), as GDAL prints it back from a Shapefile.
std::string Square(int x) {
    const std::string a = std::to_string(x), b = std::to_string(x + 10);
    return "POLYGON ((" + a + " 0," + a + " 10," + b + " 10," + b + " 0," + a + " 0))";
}

// CSV rows "WKT,ID,OPIS" of `count` squares 20 apart from x = `x0`, ids from `firstId`.
std::string SquaresCsv(int x0, int count, int firstId, const std::string& prefix) {
    std::string csv = "WKT,ID,OPIS\n";
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        csv += "\"" + Square(x0 + 20 * i) + "\"," + std::to_string(id) + "," + prefix +
               std::to_string(id) + "\n";
    }
    return csv;
}

// The rows GDAL reads from the output for `count` squares from `x0`, as SquaresCsv made them.
std::vector<std::vector<std::string>> LandedRows(int x0, int count, int firstId,
                                                 const std::string& prefix) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        rows.push_back({Square(x0 + 20 * i), std::to_string(id), prefix + std::to_string(id), "1"});
    }
    return rows;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The 1-based number of the `nth` (from 1) line of `lines` that starts with `start` after its
// leading spaces; 0 when there is none.
int LineStarting(const std::vector<std::string>& lines, const std::string& start, int nth = 1) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.substr(line.find_first_not_of(' ') == std::string::npos
                            ? line.size()
                            : line.find_first_not_of(' '))
                .starts_with(start) &&
            --nth == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// What a run left: its log, the occurrences it counted as failed, the output rows as GDAL
// reads them (the header left out).
struct RunResult {
    std::vector<std::string> log;
    int failedOccurrences = 0;
    std::vector<std::vector<std::string>> rows;
};

// Each entry below `dir`: its type and, for a regular file, its bytes (other files are never
// opened: a pipe without a writer would block).
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const fs::file_status status = fs::symlink_status(entry.path());
        std::string state = std::to_string(static_cast<int>(status.type())) + ":";
        if (status.type() == fs::file_type::regular)
            state += ReadBytes(entry.path());
        else if (status.type() == fs::file_type::symlink)
            state += fs::read_symlink(entry.path()).string();
        entries[fs::relative(entry.path(), dir).generic_string()] = state;
    }
    return entries;
}

class MergeDamagedMifTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::AssertGdalToolsRun(work_.Path());
        test_support::GdalShapefileFromCsv(Src("A/dzialki.shp"), SquaresCsv(0, 5, 1, "shp"),
                                           "\"WKT\",\"Integer(9)\",\"String(10)\"\n", "POLYGON",
                                           work_.Path());
        GdalMif(Src("B/dzialki.mif"), SquaresCsv(200, 9, 11, "mif"),
                "\"WKT\",\"Integer(9)\",\"String(10)\"\n");
        ASSERT_EQ(LineStarting(MifLines(), "Region"), 9) << ReadBytes(Mif());
    }

    fs::path Src(const std::string& relative) const { return source_.At(relative); }
    fs::path Mif() const { return Src("B/dzialki.mif"); }
    fs::path Mid() const { return Src("B/dzialki.mid"); }
    std::vector<std::string> MifLines() const { return SplitLines(ReadBytes(Mif())); }
    std::vector<std::string> MidLines() const { return SplitLines(ReadBytes(Mid())); }

    // A MIF pair written by ogr2ogr from CSV rows "WKT,..." and the column types `csvt`.
    void GdalMif(const fs::path& mif, const std::string& csv, const std::string& csvt) {
        fs::create_directories(mif.parent_path());
        WriteBytes(work_.At("mif.csv"), csv);
        WriteBytes(work_.At("mif.csvt"), csvt);
        RunOk(
            "ogr2ogr -f 'MapInfo File' -dsco FORMAT=MIF -oo GEOM_POSSIBLE_NAMES=WKT "
            "-oo KEEP_GEOM_COLUMNS=NO " +
                Quoted(mif) + " " + Quoted(work_.At("mif.csv")),
            work_.Path());
        ASSERT_TRUE(fs::exists(fs::path(mif).replace_extension(".mid")));
    }

    // Merges the whole tree into a run directory of its own.
    RunResult Merge() {
        const fs::path out = out_.At("run" + std::to_string(++runs_));
        MergeSettings settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out);
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.openReport = false;
        RunResult result;
        LogObserver observer;
        const std::atomic<bool> stop{false};
        MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop, [&](MergeRunContext& context) {
            const int merged = MergeLayerNamesInOrder(context);
            result.failedOccurrences = context.failedOccurrences;
            return merged;
        });
        result.log = observer.log;
        std::vector<std::vector<std::string>> rows =
            test_support::GdalCsvRows(out / "dzialki.shp", work_.Path());
        if (!rows.empty()) {
            EXPECT_THAT(rows[0], ::testing::ElementsAre("WKT", "ID", "OPIS", "MOX_SCAL"));
            result.rows.assign(rows.begin() + 1, rows.end());
        }
        return result;
    }

    // The two log lines after B's line; empty when B's line is not followed by two lines.
    std::vector<std::string> LinesAfterB(const RunResult& result) const {
        const auto at = std::find(result.log.begin(), result.log.end(), "2. " + Src("B").string());
        if (at == result.log.end() || result.log.end() - at < 3)
            return {};
        return {*(at + 1), *(at + 2)};
    }

    // A run in which B fails for `reason`: counted, logged, and the output holds A alone; the
    // sources are as they were before the run.
    void ExpectBFails(const std::string& what, const std::string& reason) {
        SCOPED_TRACE(what);
        const std::map<std::string, std::string> before = Snapshot(source_.Path());
        const RunResult result = Merge();
        EXPECT_EQ(result.failedOccurrences, 1);
        EXPECT_THAT(LinesAfterB(result),
                    ::testing::ElementsAre(kUnreadable, "Przyczyna: " + reason + "."));
        EXPECT_THAT(result.log, ::testing::Contains("Dodano 5 obiektów"));
        EXPECT_THAT(result.rows, ElementsAreArray(LandedRows(0, 5, 1, "shp")));
        EXPECT_EQ(Snapshot(source_.Path()), before);
    }

    std::string Quote(const fs::path& path) const { return "„" + path.string() + "”"; }
    std::string CannotOpen(const fs::path& path) const {
        return "nie można otworzyć pliku " + Quote(path);
    }
    std::string LineError(const fs::path& path, int line) const {
        return "błąd w pliku " + Quote(path) + ", wiersz " + std::to_string(line);
    }
    std::string Damaged(const fs::path& path) const {
        return "plik " + Quote(path) + " jest uszkodzony lub ma zły format";
    }

    TempDir work_{"trasolit-damaged-work"};
    TempDir source_{"trasolit-damaged-src"};
    TempDir out_{"trasolit-damaged-out"};
    int runs_ = 0;
};

// Undamaged, both sheets land whole: the other cases differ from this only by their damage.
TEST_F(MergeDamagedMifTest, UndamagedSheetsLandWhole) {
    const RunResult result = Merge();
    EXPECT_EQ(result.failedOccurrences, 0);
    std::vector<std::vector<std::string>> expected = LandedRows(0, 5, 1, "shp");
    for (auto& row : LandedRows(200, 9, 11, "mif"))
        expected.push_back(row);
    EXPECT_THAT(result.rows, ElementsAreArray(expected));
    EXPECT_THAT(result.log, ::testing::Contains("Dodano 14 obiektów"));
}

// A .mid that is there but cannot be read fails B, where its objects landed without attributes
// before. No case may hang: the pipe has no writer, and nothing opens it.
TEST_F(MergeDamagedMifTest, AMidThatCannotBeReadFailsTheSheet) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& mid)> damage;
    };
    const Case cases[] = {
        {"a named pipe", [](const fs::path& mid) { ASSERT_EQ(mkfifo(mid.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& mid) { fs::create_symlink("/dev/zero", mid); }},
        {"a link to nothing", [](const fs::path& mid) { fs::create_symlink("gone.mid", mid); }},
        {"a directory", [](const fs::path& mid) { fs::create_directory(mid); }},
    };
    const std::string rows = ReadBytes(Mid());
    for (const Case& c : cases) {
        fs::remove(Mid());
        c.damage(Mid());
        ExpectBFails(c.what, CannotOpen(Mid()));
        fs::remove(Mid());
        WriteBytes(Mid(), rows);
    }
}

// A sheet without its .mid lands with its objects' geometry and no attributes, as before, but
// the log now says so after the sheet's line.
TEST_F(MergeDamagedMifTest, AMissingMidIsSaid) {
    fs::remove(Mid());
    const RunResult result = Merge();
    EXPECT_EQ(result.failedOccurrences, 0);
    const auto at = std::find(result.log.begin(), result.log.end(), "2. " + Src("B").string());
    ASSERT_NE(at, result.log.end());
    ASSERT_NE(at + 1, result.log.end());
    EXPECT_EQ(*(at + 1), "Uwaga: brak pliku " + Quote(Mid()) + ": obiekty dodano bez atrybutów");
    ASSERT_EQ(result.rows.size(), 14u);
    for (int i = 0; i < 9; ++i) {
        const std::vector<std::string>& row = result.rows[5 + static_cast<size_t>(i)];
        EXPECT_THAT(row, ::testing::ElementsAre(Square(200 + 20 * i), "", "", "1"));
    }
}

// Without the permission to read it (not testable as root, who reads it all the same).
TEST_F(MergeDamagedMifTest, AMidWithoutReadPermissionFailsTheSheet) {
    fs::permissions(Mid(), fs::perms::none);
    if (access(Mid().c_str(), R_OK) == 0) {
        fs::permissions(Mid(), fs::perms::owner_read | fs::perms::owner_write);
        GTEST_SKIP() << "the file stays readable without permissions (running as root)";
    }
    ExpectBFails("no permission", CannotOpen(Mid()));
    fs::permissions(Mid(), fs::perms::owner_read | fs::perms::owner_write);
}

// Bad lines and counts that lie in the .mif fail B at the line where they show, where before
// a region was cut short and every later object took its predecessor's row, or a region took
// in the rest of the file (9 objects became 1).
TEST_F(MergeDamagedMifTest, AnObjectThatCannotBeReadFailsTheSheetAtItsLine) {
    struct Case {
        const char* what;
        // Changes the lines of the .mif; returns the line the fault is found at.
        std::function<int(std::vector<std::string>& lines)> damage;
    };
    const Case cases[] = {
        {"a vertex line of one word",
         [](std::vector<std::string>& lines) {
             const int at = LineStarting(lines, "Region", 3) + 3;
             lines[at - 1] = lines[at - 1].substr(0, lines[at - 1].find(' '));
             return at;
         }},
        {"a vertex line of three words",
         [](std::vector<std::string>& lines) {
             const int at = LineStarting(lines, "Region", 3) + 3;
             lines[at - 1] += " 7";
             return at;
         }},
        {"a vertex line over 16 KB",
         [](std::vector<std::string>& lines) {
             // Its first 16384 bytes are one word, the rest the next line.
             const int at = LineStarting(lines, "Region", 3) + 3;
             lines[at - 1] = std::string(17000, '0') + lines[at - 1];
             return at;
         }},
        {"Region 2147483647",
         [](std::vector<std::string>& lines) {
             lines[LineStarting(lines, "Region") - 1] = "Region 2147483647";
             return LineStarting(lines, "Pen");  // where the second ring's count should be
         }},
        {"a vertex count into the next object",
         [](std::vector<std::string>& lines) {
             // The Pen line stands where the sixth vertex should.
             const int at = LineStarting(lines, "Region", 4) + 1;
             lines[at - 1] = "  6";
             return at + 6;
         }},
        {"a Columns count that leaves out a column",
         [](std::vector<std::string>& lines) {
             const int at = LineStarting(lines, "Columns");
             lines[at - 1] = "Columns 1";
             return at + 2;  // OPIS, a column the count does not take in
         }},
        {"a .mif cut inside an object",
         [](std::vector<std::string>& lines) {
             const int at = LineStarting(lines, "Region", 6) + 4;
             lines.resize(static_cast<size_t>(at));
             return at;
         }},
    };
    const std::string bytes = ReadBytes(Mif());
    for (const Case& c : cases) {
        std::vector<std::string> lines = SplitLines(bytes);
        const int line = c.damage(lines);
        WriteBytes(Mif(), JoinLines(lines));
        ExpectBFails(c.what, LineError(Mif(), line));
    }
    WriteBytes(Mif(), bytes);
}

// A .mif of no bytes, or one cut between two objects (its .mid then holds more rows than it
// objects), is damaged: B fails, where its objects vanished without a word before.
TEST_F(MergeDamagedMifTest, AMifCutShortFailsTheSheet) {
    const std::string bytes = ReadBytes(Mif());
    WriteBytes(Mif(), "");
    ExpectBFails("no bytes", Damaged(Mif()));

    std::vector<std::string> lines = SplitLines(bytes);
    lines.resize(static_cast<size_t>(LineStarting(lines, "Region", 6) - 1));
    WriteBytes(Mif(), JoinLines(lines));
    ExpectBFails("cut before its sixth object", Damaged(Mif()));
}

// A .mid cut short, or with a row that does not read, fails B at that row: no object lands
// with blank attributes because its row could not be read.
TEST_F(MergeDamagedMifTest, AMidRowThatCannotBeReadFailsTheSheetAtItsRow) {
    const std::vector<std::string> rows = MidLines();
    ASSERT_EQ(rows.size(), 9u);

    std::vector<std::string> cut(rows.begin(), rows.begin() + 5);
    WriteBytes(Mid(), JoinLines(cut));
    ExpectBFails("cut after five rows", LineError(Mid(), 6));

    std::vector<std::string> broken = rows;
    broken[3] += "x";  // after the closing quote of OPIS
    WriteBytes(Mid(), JoinLines(broken));
    ExpectBFails("a character after a closing quote", LineError(Mid(), 4));

    std::vector<std::string> shortRow = rows;
    shortRow[6] = shortRow[6].substr(0, shortRow[6].find(','));
    WriteBytes(Mid(), JoinLines(shortRow));
    ExpectBFails("a row of one value", LineError(Mid(), 7));
}

// Integer, Smallint and LargeInt columns land with every value of their type, sign included:
// before, Smallint (width 4) wrote 12345 as 9999 and -32768 as -999, Integer (width 10)
// -2147483648 as -999999999. GDAL writes only Integer columns; the header is patched.
TEST_F(MergeDamagedMifTest, WholeNumberColumnsKeepEveryValueOfTheirType) {
    fs::remove_all(Src("A"));
    fs::remove_all(Src("B"));
    GdalMif(Src("C/liczby.mif"),
            "WKT,MALA,SRED,DUZA\n\"POINT (1 2)\",12345,-2147483648,0\n"
            "\"POINT (3 4)\",-32768,2147483647,0\n",
            "\"WKT\",\"Integer\",\"Integer\",\"Integer\"\n");
    std::string header = ReadBytes(Src("C/liczby.mif"));
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"MALA Integer", "MALA Smallint"},
          {"DUZA Integer", "DUZA LargeInt"}}) {
        ASSERT_NE(header.find(from), std::string::npos) << header;
        header.replace(header.find(from), from.size(), to);
    }
    WriteBytes(Src("C/liczby.mif"), header);
    WriteBytes(Src("C/liczby.mid"),
               "12345,-2147483648,-9223372036854775808\n"
               "-32768,2147483647,9223372036854775807\n");

    const fs::path out = out_.At("numbers");
    MergeSettings settings = test_support::MergeSettingsFor(
        test_support::WholeTreeCatalogue(source_.Path()), source_.Path(), out);
    settings.fieldMode = FieldMergeMode::AddNewFields;
    settings.openReport = false;
    LogObserver observer;
    const std::atomic<bool> stop{false};
    MergeRun run(settings);
    run.Start(observer);
    run.TransferDirs(observer, stop);

    // GDAL reads a 20-digit column as a double, which cannot hold 9223372036854775807: the
    // third column is checked in the table's bytes.
    const auto rows = test_support::GdalCsvRows(out / "liczby.shp", work_.Path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_THAT(rows[0], ::testing::ElementsAre("WKT", "MALA", "SRED", "DUZA", "MOX_SCAL"));
    EXPECT_THAT(std::vector(rows[1].begin(), rows[1].begin() + 3),
                ::testing::ElementsAre("POINT (1 2)", "12345", "-2147483648"));
    EXPECT_THAT(std::vector(rows[2].begin(), rows[2].begin() + 3),
                ::testing::ElementsAre("POINT (3 4)", "-32768", "2147483647"));
    const std::string table = ReadBytes(out / "liczby.dbf");
    EXPECT_THAT(table, ::testing::HasSubstr(" 12345-2147483648-9223372036854775808"));
    EXPECT_THAT(table, ::testing::HasSubstr("-32768 2147483647 9223372036854775807"));
    const std::string info = RunOk("ogrinfo -so -al " + Quoted(out / "liczby.shp"), work_.Path());
    EXPECT_THAT(info, ::testing::HasSubstr("MALA: Integer (6.0)"));
    EXPECT_THAT(info, ::testing::HasSubstr("SRED: Integer64 (11.0)"));
    EXPECT_THAT(info, ::testing::HasSubstr("DUZA: Real (20.0)"));
}

}  // namespace
}  // namespace trasolit
