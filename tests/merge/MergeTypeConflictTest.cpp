// Merge runs over sheets whose fields of one name hold different kinds of value (a number here,
// a text there): the field reaches the output as text with every value, and the log and the
// report say so. Sheets are written by ogr2ogr from CSV, by hand as MIF files and by our own
// writer; the outputs are read back by GDAL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "gis/core/CodePage.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "merge/FieldReconciliation.h"
#include "merge/MergeRun.h"
#include "support/GdalTools.h"
#include "support/LogObserver.h"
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
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUnreadable = "Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików.";

// How a sheet is written: ogr2ogr from CSV (its KOD column of the .csvt type `type`), a MIF
// file by hand (KOD of the MIF type `type`) or our own Shapefile writer (KOD a logical field).
enum class Writer { Gdal, Mif, OursLogical };

// One sheet of the layer "dzialki": its objects are points, each with NAZWA "s<k>o<i>" (sheet
// k, object i) and the KOD value of `values` (as the CSV cell, the MID cell or, for our writer,
// "T"/"F"; an empty text for no value).
struct Sheet {
    Writer writer;
    std::string type;
    std::vector<std::string> values;
};

Sheet GdalSheet(std::string csvtType, std::vector<std::string> values) {
    return {Writer::Gdal, std::move(csvtType), std::move(values)};
}
Sheet MifSheet(std::string mifType, std::vector<std::string> values) {
    return {Writer::Mif, std::move(mifType), std::move(values)};
}
Sheet OurLogicalSheet(std::vector<std::string> values) {
    return {Writer::OursLogical, "", std::move(values)};
}

std::string ObjectName(size_t sheet, size_t object) {
    return "s" + std::to_string(sheet + 1) + "o" + std::to_string(object + 1);
}

// A CSV or MID cell: quoted, inner quotes doubled.
std::string QuotedCell(const std::string& text) {
    std::string cell = "\"";
    for (const char c : text) {
        cell += c;
        if (c == '"')
            cell += '"';
    }
    return cell + "\"";
}

// The output layer as GDAL reads it: the field definition lines ("KOD: String (10.0)") and per
// object its values by field name.
struct GdalLayer {
    std::vector<std::string> fields;
    std::vector<std::map<std::string, std::string>> values;
};

class MergeTypeConflictTest : public ::testing::Test {
protected:
    void SetUp() override { test_support::AssertGdalToolsRun(work_.Path()); }

    // The sheets as directories S1, S2, ... of the source tree, in this order.
    void WriteSheets(const std::vector<Sheet>& sheets) {
        for (size_t k = 0; k < sheets.size(); ++k)
            WriteSheet(k, sheets[k]);
    }

    void WriteSheet(size_t k, const Sheet& sheet) {
        const fs::path dir = source_.At("S" + std::to_string(k + 1));
        fs::create_directories(dir);
        const auto x = [&](size_t i) { return std::to_string(10 * k + i); };
        switch (sheet.writer) {
            case Writer::Gdal: {
                std::string csv = "WKT,NAZWA,KOD\n";
                for (size_t i = 0; i < sheet.values.size(); ++i) {
                    csv += "\"POINT(" + x(i) + " 0)\"," + ObjectName(k, i) + "," +
                           (sheet.values[i].empty() ? "" : QuotedCell(sheet.values[i])) + "\n";
                }
                test_support::GdalShapefileFromCsv(
                    dir / "dzialki.shp", csv, "\"WKT\",\"String(20)\",\"" + sheet.type + "\"\n",
                    "POINT", work_.Path());
                break;
            }
            case Writer::Mif: {
                std::string mif =
                    "Version 300\nCharset \"WindowsLatin2\"\nDelimiter \",\"\n"
                    "Columns 2\n  NAZWA Char(20)\n  KOD " +
                    sheet.type + "\nData\n\n";
                std::string mid;
                for (size_t i = 0; i < sheet.values.size(); ++i) {
                    mif += "Point " + x(i) + " 0\n";
                    const bool text = sheet.type.starts_with("Char");
                    mid += QuotedCell(ObjectName(k, i)) + "," +
                           (text ? QuotedCell(sheet.values[i]) : sheet.values[i]) + "\n";
                }
                WriteBytes(dir / "dzialki.mif", mif);
                WriteBytes(dir / "dzialki.mid", mid);
                break;
            }
            case Writer::OursLogical: {
                const std::string shp = (dir / "dzialki.shp").string();
                gis::GisLayerSHP layer;
                layer.Build(shp, gis::EmptyExtent, gis::ShapeType::Unknown);
                layer.Open();
                layer.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
                layer.AddField("KOD", gis::gisFieldTypeBoolean, 1, 0);
                for (size_t i = 0; i < sheet.values.size(); ++i) {
                    gis::GisShapePoint point;
                    point.AddPart();
                    point.AddPoint({static_cast<double>(10 * k + i), 0});
                    gis::GisShape* added = layer.AddShape(&point);
                    added->SetField("NAZWA", gis::GisValue(ObjectName(k, i)));
                    added->SetField("KOD", gis::GisValue(sheet.values[i]));
                }
                layer.SaveAll();
                break;
            }
        }
    }

    void Merge(FieldMergeMode mode, std::vector<FieldRule> rules = {}) {
        auto catalogue = test_support::WholeTreeCatalogue(source_.Path());
        MergeSettings settings =
            test_support::MergeSettingsFor(catalogue, source_.Path(), out_.At("run"));
        settings.fieldMode = mode;
        settings.ruleList = std::move(rules);
        settings.openReport = false;
        MergeRun run(settings);
        run.Start(observer_);
        const std::atomic<bool> stop{false};
        run.TransferDirs(observer_, stop);
    }

    GdalLayer ReadOutput() const {
        const fs::path shp = out_.At("run/dzialki.shp");
        GdalLayer layer;
        std::istringstream lines(RunOk("ogrinfo -so -al " + Quoted(shp), work_.Path()));
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("NAZWA: ") || line.starts_with("KOD: ") ||
                line.starts_with("KOD_OB: ") || line.starts_with("OPIS: ")) {
                layer.fields.push_back(line);
            }
        }
        const auto rows = test_support::GdalCsvRows(shp, work_.Path());
        for (size_t r = 1; r < rows.size(); ++r) {
            std::map<std::string, std::string> values;
            for (size_t c = 1; c < rows[r].size() && c < rows[0].size(); ++c)
                values[rows[0][c]] = rows[r][c];
            layer.values.push_back(values);
        }
        return layer;
    }

    // The structure cell of the report's only row says "Niezgodna".
    bool ReportSaysStructureDiffers() const {
        const std::string page = ReadBytes(out_.At("run/raport.html"));
        EXPECT_THAT(page, HasSubstr("dzialki"));
        return page.find("Niezgodna") != std::string::npos;
    }

    // The lines of the log that begin with "Uwaga: pole".
    std::vector<std::string> FieldWarnings() const {
        std::vector<std::string> lines;
        for (const std::string& line : observer_.log) {
            if (line.starts_with("Uwaga: pole"))
                lines.push_back(line);
        }
        return lines;
    }

    TempDir work_{"trasolit-types-work"};
    TempDir source_{"trasolit-types-src"};
    TempDir out_{"trasolit-types-out"};
    test_support::LogObserver observer_;
};

std::string Conflict(const std::string& outputKind, const std::string& sourceKind) {
    return "Uwaga: pole [KOD] ma różne typy (" + outputKind + ", " + sourceKind +
           "): zapisano je jako tekst";
}

const std::string kLongText = std::string(120, 'a') + std::string(180, 'b');  // 300 characters
const std::string kCut =
    "Uwaga: pole [KOD] jako tekst przekracza 254 znaki: zapisano pierwsze 254 znaki wartości";

struct ConflictCase {
    const char* name;
    std::vector<Sheet> sheets;
    FieldMergeMode mode;
    std::string kodField;               // as ogrinfo prints KOD's definition
    std::vector<std::string> kod;       // KOD of every output object, in order
    std::vector<std::string> warnings;  // the "Uwaga: pole" lines
    bool structureDiffers;
};

void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << c.name;
}

const ConflictCase kConflictCases[] = {
    // The sheets, in every field mode: the number first, then a text that no number
    // reading may touch.
    {"NumberThenText_Wizard",
     {GdalSheet("Integer(9)", {"11"}), GdalSheet("String(10)", {"12A", "2.5e3"})},
     FieldMergeMode::RunWizard,
     "KOD: String (10.0)",
     {"11", "12A", "2.5e3"},
     {Conflict("liczba", "tekst")},
     true},
    {"NumberThenText_AddNewFields",
     {GdalSheet("Integer(9)", {"11"}), GdalSheet("String(10)", {"12A", "2.5e3"})},
     FieldMergeMode::AddNewFields,
     "KOD: String (10.0)",
     {"11", "12A", "2.5e3"},
     {Conflict("liczba", "tekst")},
     true},
    {"NumberThenText_Rules",
     {GdalSheet("Integer(9)", {"11"}), GdalSheet("String(10)", {"12A", "2.5e3"})},
     FieldMergeMode::CopyByRule,
     "KOD: String (10.0)",
     {"11", "12A", "2.5e3"},
     {Conflict("liczba", "tekst")},
     true},
    // A number with decimals in the output keeps them; a number read from a file comes as the
    // file holds it, right-aligned blanks gone, the '*' fill of no value empty.
    {"DecimalsThenText",
     {GdalSheet("Real(10.2)", {"11.5", ""}), GdalSheet("String(6)", {"12A"})},
     FieldMergeMode::RunWizard,
     "KOD: String (10.0)",
     {"11.50", "", "12A"},
     {Conflict("liczba", "tekst")},
     true},
    {"TextThenNumbers",
     {GdalSheet("String(4)", {"12A"}), GdalSheet("Real(10.2)", {"11.5", ""}),
      GdalSheet("Integer(9)", {"-7"})},
     FieldMergeMode::RunWizard,
     "KOD: String (10.0)",
     {"12A", "11.50", "", "-7"},
     {Conflict("tekst", "liczba"), Conflict("tekst", "liczba")},
     true},
    // Once text, the field stays text for every later sheet of either kind.
    {"NumberTextNumber",
     {GdalSheet("Integer(9)", {"11"}), GdalSheet("String(10)", {"12A"}),
      GdalSheet("Integer(5)", {"42"})},
     FieldMergeMode::AddNewFields,
     "KOD: String (10.0)",
     {"11", "12A", "42"},
     {Conflict("liczba", "tekst"), Conflict("tekst", "liczba")},
     true},
    {"DateThenText",
     {GdalSheet("Date", {"2024-01-31", ""}), GdalSheet("String(12)", {"brak daty"})},
     FieldMergeMode::RunWizard,
     "KOD: String (12.0)",
     {"20240131", "", "brak daty"},
     {Conflict("data", "tekst")},
     true},
    {"TextThenDate",
     {GdalSheet("String(4)", {"brak"}), GdalSheet("Date", {"2024-01-31"})},
     FieldMergeMode::RunWizard,
     "KOD: String (8.0)",
     {"brak", "20240131"},
     {Conflict("tekst", "data")},
     true},
    {"DateThenNumber",
     {GdalSheet("Date", {"1999-12-01"}), GdalSheet("Integer(9)", {"7"})},
     FieldMergeMode::RunWizard,
     "KOD: String (9.0)",
     {"19991201", "7"},
     {Conflict("data", "liczba")},
     true},
    // Logicals held in memory (a MIF sheet) are written T/F; one read from a table comes as its
    // file holds it (our writer writes Y/N).
    {"LogicalThenText",
     {MifSheet("Logical", {"T", "F"}), GdalSheet("String(3)", {"tak"})},
     FieldMergeMode::RunWizard,
     "KOD: String (3.0)",
     {"T", "F", "tak"},
     {Conflict("logiczne", "tekst")},
     true},
    {"TextThenLogical",
     {GdalSheet("String(3)", {"nie"}), OurLogicalSheet({"T", "F"})},
     FieldMergeMode::RunWizard,
     "KOD: String (3.0)",
     {"nie", "Y", "N"},
     {Conflict("tekst", "logiczne")},
     true},
    {"LogicalThenNumber",
     {MifSheet("Logical", {"T"}), GdalSheet("Integer(4)", {"1234"})},
     FieldMergeMode::RunWizard,
     "KOD: String (4.0)",
     {"T", "1234"},
     {Conflict("logiczne", "liczba")},
     true},
    // A MIF number, held in memory, as the MID has it; a MIF text against a table's number.
    {"MifDecimalThenText",
     {MifSheet("Decimal(8,3)", {"2.5"}), MifSheet("Char(10)", {"12A"})},
     FieldMergeMode::RunWizard,
     "KOD: String (10.0)",
     {"2.500", "12A"},
     {Conflict("liczba", "tekst")},
     true},
    // Whole numbers and reals are both numbers: the field stays a number, widened.
    {"NumberThenReal",
     {GdalSheet("Integer(9)", {"11"}), GdalSheet("Real(24.15)", {"2.5"})},
     FieldMergeMode::RunWizard,
     "KOD: Real (24.15)",
     {"11.000000000000000", "2.500000000000000"},
     {},
     false},
    // Texts of 300 characters against a number: the text field keeps 254 of them.
    {"TextPastTheWidestColumn",
     {GdalSheet("Integer(9)", {"11"}), MifSheet("Char(300)", {kLongText})},
     FieldMergeMode::RunWizard,
     "KOD: String (254.0)",
     {"11", kLongText.substr(0, 254)},
     {Conflict("liczba", "tekst"), kCut},
     true},
};

class MergeTypeConflictCaseTest : public MergeTypeConflictTest,
                                  public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(MergeTypeConflictCaseTest, EveryValueReachesTheOutputAsTheTextItsSheetHolds) {
    const ConflictCase& c = GetParam();
    WriteSheets(c.sheets);
    Merge(c.mode);

    EXPECT_THAT(observer_.log, Not(Contains(kUnreadable)));
    EXPECT_THAT(observer_.log, Not(Contains(HasSubstr("Błąd"))));
    EXPECT_THAT(FieldWarnings(), ElementsAreArray(c.warnings));
    EXPECT_EQ(ReportSaysStructureDiffers(), c.structureDiffers);

    const GdalLayer merged = ReadOutput();
    EXPECT_THAT(merged.fields, Contains(c.kodField));
    EXPECT_THAT(merged.fields, Contains("NAZWA: String (20.0)"));
    ASSERT_EQ(merged.values.size(), c.kod.size());
    size_t at = 0;
    for (size_t k = 0; k < c.sheets.size(); ++k) {
        for (size_t i = 0; i < c.sheets[k].values.size(); ++i, ++at) {
            SCOPED_TRACE(ObjectName(k, i));
            EXPECT_EQ(merged.values[at].at("NAZWA"), ObjectName(k, i));
            EXPECT_EQ(merged.values[at].at("KOD"), c.kod[at]);
        }
    }
    EXPECT_THAT(observer_.log, Contains("Dodano " + std::to_string(c.kod.size()) + " obiektów"));
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeTypeConflictCaseTest, ::testing::ValuesIn(kConflictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A rule pairs two other fields while KOD meets itself as a number and a text: both happen.
TEST_F(MergeTypeConflictTest, RulesPairOtherFieldsBesideTheConflict) {
    test_support::GdalShapefileFromCsv(
        source_.At("S1/dzialki.shp"), "WKT,NAZWA,KOD,OPIS\n\"POINT(0 0)\",s1o1,11,stary\n",
        "\"WKT\",\"String(20)\",\"Integer(9)\",\"String(10)\"\n", "POINT", work_.Path());
    test_support::GdalShapefileFromCsv(
        source_.At("S2/dzialki.shp"), "WKT,NAZWA,KOD,UWAGI\n\"POINT(1 0)\",s2o1,12A,nowy\n",
        "\"WKT\",\"String(20)\",\"String(10)\",\"String(10)\"\n", "POINT", work_.Path());
    Merge(FieldMergeMode::CopyByRule, ParseRuleList("[OPIS]=[UWAGI]"));

    EXPECT_THAT(observer_.log, Contains("Skopiowano wartości z pola [UWAGI] do pola [OPIS]"));
    EXPECT_THAT(FieldWarnings(), ElementsAreArray({Conflict("liczba", "tekst")}));
    const GdalLayer merged = ReadOutput();
    EXPECT_THAT(merged.fields, Contains("KOD: String (10.0)"));
    ASSERT_EQ(merged.values.size(), 2u);
    EXPECT_EQ(merged.values[0].at("KOD"), "11");
    EXPECT_EQ(merged.values[1].at("KOD"), "12A");
    EXPECT_EQ(merged.values[0].at("OPIS"), "stary");
    EXPECT_EQ(merged.values[1].at("OPIS"), "nowy");
    EXPECT_TRUE(ReportSaysStructureDiffers());
}

// The wizard gives a text field of the source the name of the output's number field: the two
// meet under that name and become one text field.
TEST_F(MergeTypeConflictTest, AWizardRenameOntoANumberFieldMakesItText) {
    test_support::GdalShapefileFromCsv(
        source_.At("S1/dzialki.shp"), "WKT,NAZWA,KOD\n\"POINT(0 0)\",s1o1,11\n",
        "\"WKT\",\"String(20)\",\"Integer(9)\"\n", "POINT", work_.Path());
    test_support::GdalShapefileFromCsv(
        source_.At("S2/dzialki.shp"), "WKT,NAZWA,KOD_OB\n\"POINT(1 0)\",s2o1,2.5e3\n",
        "\"WKT\",\"String(20)\",\"String(10)\"\n", "POINT", work_.Path());
    struct Wizard : test_support::LogObserver {
        void AskFieldWizard(const FieldWizardQuestion&, FieldWizardAnswer& answer) override {
            answer.operations = {{2, "", "KOD_OB", "KOD"}};
        }
    } wizard;
    auto catalogue = test_support::WholeTreeCatalogue(source_.Path());
    MergeSettings settings =
        test_support::MergeSettingsFor(catalogue, source_.Path(), out_.At("run"));
    settings.fieldMode = FieldMergeMode::RunWizard;
    settings.openReport = false;
    MergeRun run(settings);
    run.Start(wizard);
    const std::atomic<bool> stop{false};
    run.TransferDirs(wizard, stop);

    EXPECT_THAT(wizard.log, Contains("Skopiowano wartości z pola [KOD_OB] do pola [KOD]"));
    EXPECT_THAT(wizard.log, Contains(Conflict("liczba", "tekst")));
    EXPECT_THAT(wizard.log, Not(Contains(kUnreadable)));
    const GdalLayer merged = ReadOutput();
    EXPECT_THAT(merged.fields, Contains("KOD: String (10.0)"));
    ASSERT_EQ(merged.values.size(), 2u);
    EXPECT_EQ(merged.values[0].at("KOD"), "11");
    EXPECT_EQ(merged.values[1].at("KOD"), "2.5e3");
    EXPECT_EQ(merged.values[1].count("KOD_OB"), 0u);
}

// A value of the source's table read before its field became text (here through the same
// record's cache) comes out as its column's text too, not as the number it was read as.
TEST_F(MergeTypeConflictTest, AValueReadBeforeTheFieldBecameTextComesAsItsColumnText) {
    test_support::GdalShapefileFromCsv(
        source_.At("S1/dzialki.shp"), "WKT,NAZWA,KOD\n\"POINT(0 0)\",s1o1,11.5\n",
        "\"WKT\",\"String(20)\",\"Real(10.2)\"\n", "POINT", work_.Path());
    gis::GisLayerSHP source;
    source.SetPath(source_.At("S1/dzialki.shp").string());
    source.Open();
    ASSERT_TRUE(source.GetShape(1)->GetFieldRaw("KOD").IsFloat());
    gis::GisLayerVector output;
    output.AddField("KOD", gis::gisFieldTypeString, 4, 0);
    ReconcileContext context;
    context.mode = FieldMergeMode::AddNewFields;
    ReconcileFields(output, source, context);
    const gis::GisValue again = source.GetShape(1)->GetFieldRaw("KOD");
    ASSERT_TRUE(again.IsText()) << again.ToText();
    EXPECT_EQ(again.Text(), "11.50");
}

}  // namespace
}  // namespace trasolit
