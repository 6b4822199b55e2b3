// Damaged Shapefile occurrences in a merge: two sheets of one layer, a Shapefile of 5 objects
// and a MIF file of 9, both written by ogr2ogr, the Shapefile's bytes then patched. An object
// lands only as its file holds it: what the reader recovers from lands whole with a warning,
// what it cannot read fails the occurrence (logged with its reason, counted, nothing of it
// kept), and a record whose coordinates no layer can hold is refused with a warning and not
// counted. The output is read back by GDAL; the sources are never changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gis/shapefile/GisLayerSHP.h"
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
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using Rows = std::vector<std::vector<std::string>>;

const std::string kTypes = "\"WKT\",\"Integer(9)\",\"String(10)\"\n";
const std::string kUnreadable = "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";

// `count` points (k, k) with KOD = first + k - 1 and OPIS = prefix + k, as CSV for ogr2ogr.
std::string Points(int first, int count, const std::string& prefix) {
    std::string csv = "WKT,KOD,OPIS\n";
    for (int k = 1; k <= count; ++k) {
        csv += "\"POINT (" + std::to_string(k) + " " + std::to_string(k) + ")\"," +
               std::to_string(first + k - 1) + "," + prefix + std::to_string(k) + "\n";
    }
    return csv;
}

std::int32_t BigEndianAt(const std::string& b, size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return static_cast<std::int32_t>(v);
}
void PutBigEndian(std::string& b, size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (size_t i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}
void PutLittleEndian32(std::string& b, size_t at, std::uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutDouble(std::string& b, size_t at, double v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
unsigned U16At(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b.at(at)) | (static_cast<unsigned char>(b.at(at + 1)) << 8);
}

// Every file below `dir` (relative path, bytes).
std::map<std::string, std::string> FilesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = ReadBytes(entry.path());
    }
    return files;
}

// The files of the Shapefile sheet, to be damaged in place.
struct Sheet {
    fs::path shp, shx, dbf;

    std::string Bytes(const fs::path& file) const { return ReadBytes(file); }
    void Patch(const fs::path& file, const std::function<void(std::string&)>& change) const {
        std::string bytes = ReadBytes(file);
        change(bytes);
        WriteBytes(file, bytes);
    }
    // Byte offset of record n's header in the main file, from the intact index.
    size_t RecordAt(int n) const {
        return 2 * static_cast<size_t>(BigEndianAt(ReadBytes(shx), 100 + 8 * (n - 1)));
    }
};

// What a merge of one case left.
struct Outcome {
    std::vector<std::string> log;
    int failedOccurrences = -1;
    Rows rows;  // as GDAL reads the output, header first
};

class MergeDamagedShapefileTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::AssertGdalToolsRun(work_.Path());
        // The sheets are written once and copied into each case's own tree.
        test_support::GdalShapefileFromCsv(pristine_.At("A/warstwa.shp"), Points(1, 5, "s"), kTypes,
                                           "POINT", work_.Path());
        WriteBytes(work_.At("mif.csv"), Points(11, 9, "m"));
        WriteBytes(work_.At("mif.csvt"), kTypes);
        fs::create_directories(pristine_.At("B"));
        test_support::RunOk(
            "ogr2ogr -f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1250 "
            "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nlt POINT " +
                test_support::Quoted(pristine_.At("B/warstwa.mif")) + " " +
                test_support::Quoted(work_.At("mif.csv")),
            work_.Path());
        ASSERT_TRUE(fs::exists(pristine_.At("B/warstwa.mif")));
        intact_ = Merge("intact");
        ASSERT_EQ(intact_.failedOccurrences, 0);
        ASSERT_EQ(intact_.rows.size(), 15u);  // header and 14 objects
    }

    // A copy of the sheets for case `name`, the Shapefile's files to be damaged.
    Sheet CopyFor(const std::string& name) const {
        fs::copy(pristine_.Path(), source_.At(name), fs::copy_options::recursive);
        const fs::path dir = source_.At(name) / "A";
        return {dir / "warstwa.shp", dir / "warstwa.shx", dir / "warstwa.dbf"};
    }

    // Merges the tree of case `name` (copied first when `copy`) and reads its output back.
    Outcome Merge(const std::string& name, bool copy = true) {
        if (copy && !fs::exists(source_.At(name)))
            CopyFor(name);
        const fs::path source = source_.At(name);
        MergeSettings settings = test_support::MergeSettingsFor(
            test_support::WholeTreeCatalogue(source), source, out_.At(name));
        settings.fieldMode = FieldMergeMode::AddNewFields;
        settings.openReport = false;
        Outcome outcome;
        LogObserver observer;
        const std::atomic<bool> stop{false};
        MergeRun run(settings);
        run.Start(observer);
        run.TransferDirs(observer, stop, [&](MergeRunContext& context) {
            const int merged = MergeLayerNamesInOrder(context);
            outcome.failedOccurrences = context.failedOccurrences;
            return merged;
        });
        outcome.log = observer.log;
        const fs::path output = out_.At(name) / "warstwa.shp";
        if (fs::exists(output))
            outcome.rows = test_support::GdalCsvRows(output, work_.Path());
        return outcome;
    }

    // The rows of the intact run whose KOD is accepted by `keep`, header first.
    Rows IntactRows(const std::function<bool(int)>& keep) const {
        Rows rows{intact_.rows[0]};
        for (size_t r = 1; r < intact_.rows.size(); ++r) {
            if (keep(std::stoi(intact_.rows[r].at(1))))
                rows.push_back(intact_.rows[r]);
        }
        return rows;
    }

    // The log lines after the Shapefile sheet's line ("1. <dir>") up to the MIF sheet's.
    static std::vector<std::string> SheetLines(const Outcome& outcome, const std::string& name,
                                               const fs::path& source) {
        const auto& log = outcome.log;
        const auto first = std::find(log.begin(), log.end(), "1. " + (source / "A").string());
        const auto second = std::find(log.begin(), log.end(), "2. " + (source / "B").string());
        if (first == log.end() || second == log.end() || second < first) {
            ADD_FAILURE() << name << ": the sheets' lines are missing";
            return {};
        }
        return {first + 1, second};
    }

    TempDir work_{"trasolit-damaged-work"};
    TempDir pristine_{"trasolit-damaged-sheets"};
    TempDir source_{"trasolit-damaged-src"};
    TempDir out_{"trasolit-damaged-out"};
    Outcome intact_;
};

// Damages the reader recovers from: every object lands as the file holds it, with its own
// attributes, and one warning line says what was met. An index that disagrees with the main
// file and the table (empty, cut at an entry or inside one, an entry pointing inside another
// record) gives way to the records read in order; a column of a type no field has becomes a
// text field holding its bytes.
TEST_F(MergeDamagedShapefileTest, RecoveredDamagesLandEveryObjectWithAWarning) {
    const auto index = [](const std::string& shx, const std::string& shp) {
        return "Uwaga: indeks „" + shx + "” niezgodny z plikiem „" + shp +
               "”, rekordy odczytano po kolei";
    };
    const auto column = [](const std::string& type, const std::string& dbf) {
        return "Uwaga: kolumnę „OPIS” nieznanego typu " + type + " w pliku „" + dbf +
               "” odczytano jako tekst o jej szerokości";
    };
    struct Case {
        const char* name;
        std::function<void(const Sheet&)> damage;
        std::function<std::string(const Sheet&)> warning;
    };
    const auto indexWarning = [&](const Sheet& s) { return index(s.shx.string(), s.shp.string()); };
    const auto cutIndex = [](size_t bytes) {
        return [bytes](const Sheet& s) { fs::resize_file(s.shx, bytes); };
    };
    // The second column's type byte (KOD, then OPIS).
    const auto opisType = [](char type) {
        return [type](const Sheet& s) { s.Patch(s.dbf, [&](std::string& b) { b.at(75) = type; }); };
    };
    const auto typeWarning = [&](const std::string& type) {
        return [&, type](const Sheet& s) { return column(type, s.dbf.string()); };
    };
    const Case cases[] = {
        {"empty index", cutIndex(0), indexWarning},
        {"index header only", cutIndex(100), indexWarning},
        {"index cut at an entry", cutIndex(100 + 8 * 3), indexWarning},
        {"index cut inside an entry", cutIndex(100 + 8 * 3 + 4), indexWarning},
        {"index entry inside another record",
         [](const Sheet& s) {
             const auto second = static_cast<std::int32_t>(s.RecordAt(2) / 2);
             s.Patch(s.shx, [&](std::string& b) { PutBigEndian(b, 100 + 8 * 2, second + 4); });
         },
         indexWarning},
        {"memo column", opisType('M'), typeWarning("„M”")},
        {"column of type X", opisType('X'), typeWarning("„X”")},
        {"binary column", opisType('B'), typeWarning("„B”")},
        {"column of type NUL", opisType('\0'), typeWarning("0x00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sheet sheet = CopyFor(c.name);
        c.damage(sheet);
        const std::map<std::string, std::string> before = FilesBelow(source_.At(c.name));
        const Outcome outcome = Merge(c.name, false);
        EXPECT_EQ(outcome.failedOccurrences, 0);
        EXPECT_THAT(SheetLines(outcome, c.name, source_.At(c.name)), ElementsAre(c.warning(sheet)));
        EXPECT_THAT(outcome.log, Contains("Dodano 14 obiektów"));
        EXPECT_EQ(outcome.rows, intact_.rows);
        EXPECT_EQ(FilesBelow(source_.At(c.name)), before);
    }
}

// Damages that leave rows the objects need out of the table: the Shapefile occurrence fails
// with the table named, is counted, and leaves nothing; the MIF sheet lands whole.
TEST_F(MergeDamagedShapefileTest, ATableWithoutTheRowsItsObjectsNeedFailsTheOccurrence) {
    struct Case {
        const char* name;
        std::function<void(const Sheet&)> damage;
    };
    const auto count = [](std::uint32_t rows) {
        return [rows](const Sheet& s) {
            s.Patch(s.dbf, [&](std::string& b) { PutLittleEndian32(b, 4, rows); });
        };
    };
    const Case cases[] = {
        {"table cut inside its last row",
         [](const Sheet& s) {
             const std::string b = s.Bytes(s.dbf);
             fs::resize_file(s.dbf, U16At(b, 8) + 4 * U16At(b, 10) + 3);
         }},
        {"table cut at a row",
         [](const Sheet& s) {
             const std::string b = s.Bytes(s.dbf);
             fs::resize_file(s.dbf, U16At(b, 8) + 3 * U16At(b, 10));
         }},
        {"table count below the shapes", count(3)},
        {"table count 2^31 - 1", count(0x7FFFFFFF)},
        {"table count 2^31", count(0x80000000)},
        {"table count 2^31 + 5", count(0x80000005)},
        {"table count 2^32 - 1", count(0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sheet sheet = CopyFor(c.name);
        c.damage(sheet);
        const std::map<std::string, std::string> before = FilesBelow(source_.At(c.name));
        const Outcome outcome = Merge(c.name, false);
        EXPECT_EQ(outcome.failedOccurrences, 1);
        EXPECT_THAT(SheetLines(outcome, c.name, source_.At(c.name)),
                    ElementsAre(kUnreadable, "Przyczyna: plik „" + sheet.dbf.string() +
                                                 "” jest uszkodzony lub ma zły format."));
        EXPECT_THAT(outcome.log, Contains("Dodano 9 obiektów"));
        EXPECT_EQ(outcome.rows, IntactRows([](int kod) { return kod > 10; }));
        EXPECT_EQ(FilesBelow(source_.At(c.name)), before);
    }
}

// Coordinates are judged when the record is read: a point with NaN coordinates lands as an
// object without geometry keeping its row (the save writes it as a Null record); one beyond
// what a layer's extent may hold is refused with a warning and not counted; the output stays
// a layer that can be read again.
TEST_F(MergeDamagedShapefileTest, PointsThatCannotBeHeldAreDecidedAtReading) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double x, y;
        bool refused;
    };
    const Case cases[] = {
        {"NaN point", nan, nan, false},
        {"point with a NaN Y", 3, nan, false},
        {"infinite point", std::numeric_limits<double>::infinity(), 3, true},
        {"point beyond 1e100", 3, -1e200, true},
        {"point beyond the whole world", 1e308, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sheet sheet = CopyFor(c.name);
        const size_t third = sheet.RecordAt(3) + 8 + 4;  // X of record 3, after its type word
        sheet.Patch(sheet.shp, [&](std::string& b) {
            PutDouble(b, third, c.x);
            PutDouble(b, third + 8, c.y);
        });
        const Outcome outcome = Merge(c.name, false);
        EXPECT_EQ(outcome.failedOccurrences, 0);
        // The output opens again (its extent holds no coordinate beyond 1e100), every object
        // in it.
        gis::GisLayerSHP output;
        output.SetPath((out_.At(c.name) / "warstwa.shp").string());
        EXPECT_NO_THROW(output.Open());
        if (output.IsOpen()) {
            int objects = 0;
            output.ForEach(gis::WholeWorld, [&](gis::GisShape&, bool&) { ++objects; });
            EXPECT_EQ(objects, c.refused ? 13 : 14);
            EXPECT_THAT(output.ReadWarnings(), IsEmpty());
        }
        const std::vector<std::string> lines = SheetLines(outcome, c.name, source_.At(c.name));
        if (c.refused) {
            EXPECT_THAT(lines,
                        ElementsAre("Uwaga: pominięto obiekt nr 3 pliku „" + sheet.shp.string() +
                                    "”: współrzędne nieliczbowe lub poza zakresem ±1e100"));
            EXPECT_THAT(outcome.log, Contains("Dodano 13 obiektów"));
            EXPECT_EQ(outcome.rows, IntactRows([](int kod) { return kod != 3; }));
            continue;
        }
        EXPECT_THAT(lines, IsEmpty());
        EXPECT_THAT(outcome.log, Contains("Dodano 14 obiektów"));
        EXPECT_EQ(outcome.rows.size(), intact_.rows.size());
        if (outcome.rows.size() != intact_.rows.size())
            continue;
        for (size_t r = 0; r < outcome.rows.size(); ++r) {
            if (r != 3) {
                EXPECT_EQ(outcome.rows[r], intact_.rows[r]) << "row " << r;
                continue;
            }
            std::vector<std::string> expected = intact_.rows[r];
            expected[0] = "";  // no geometry
            EXPECT_EQ(outcome.rows[r], expected);
        }
    }
    // The output holds the record read as an empty point as a Null record.
    const std::string shp = ReadBytes(out_.At("NaN point") / "warstwa.shp");
    ASSERT_GT(shp.size(), 100u + 3 * 28u + 12u);
    EXPECT_EQ(BigEndianAt(shp, 100 + 2 * 28 + 4), 2);  // content of record 3: the type word
    EXPECT_EQ(shp.substr(100 + 2 * 28 + 8, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace trasolit
