// The command line of trasolit-batch: the help text, the exit statuses of wrong usage and of bad
// input (with nothing written), and the program itself run as a script runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>

#include "BatchFixture.h"
#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
#include "batch/Platform.h"
#include "selection/NamingRules.h"
#include "support/GdalTools.h"

namespace trasolit::batch::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Two squares of 10 by 10 with a gap of 10 between them (x from 0 to 10 and from 20 to 30), so
// they neither touch nor overlap. Each file made from this text holds two objects, the number
// behind the summary rows expected below. The WKT is quoted because it contains commas.
const char* const kSquares =
    "WKT,NAZWA\n\"POLYGON((0 0,0 10,10 10,10 0,0 0))\",a\n"
    "\"POLYGON((20 0,20 10,30 10,30 0,20 0))\",b\n";
// Column types for the CSV above, one for each of its two columns in the same order.
const char* const kTypes = "\"WKT\",\"String(40)\"\n";

TEST(BatchHelpTest, ExplainsEveryOptionAndGivesExamples) {
    const std::string help = HelpText();
    for (const char* option : {"check",
                               "merge",
                               "--dxf",
                               "--no-mif",
                               "--no-shp",
                               "--layers",
                               "--dirs",
                               "--exclude-file",
                               "--dir-pattern",
                               "--layer-pattern",
                               "--join",
                               "--touch",
                               "--overlap",
                               "--no-tolerate",
                               "--fields add|rules",
                               "--rules PLIK",
                               "--target-crs none|first|EPSG:KOD",
                               "--source-field",
                               "--options PLIK",
                               "--open",
                               "--quiet",
                               "--json PLIK",
                               "-j N",
                               "--help",
                               "--version",
                               "KATALOG_ŹRÓDŁOWY KATALOG_DOCELOWY",
                               "raport_prjs.html",
                               "raport.html",
                               "Kod wyjścia: 0 – ",
                               "1 – ",
                               "2 – ",
                               "Przykłady:",
                               "trasolit-batch merge ~/Dane_testowe"}) {
        EXPECT_THAT(help, HasSubstr(option));
    }
    // Lines fit a wide terminal: counted in characters, Polish letters taking two bytes each.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(CodePoints(line), 100u) << line;
}

// Paths and options are mixed on purpose: "src" follows the flag --join, which must not take it as
// a value, and "out" stands between options. The number of jobs comes once as -j3 and once as
// --jobs=5.
TEST(BatchCommandLineTest, ReadsValuesInEveryForm) {
    const CommandLine line = ParseCommandLine(
        {"merge", "--join", "src", "-j3", "--layers=Drogi,,Rzeki", "--layers", "Budynki", "out",
         "--exclude-file", "A/drogi.shp", "--exclude-file=B/drogi.mif", "--touch", "--fields",
         "rules", "--json", "s.json", "--dir-pattern", "[Oryginalna]_[Data]", "--jobs=5"});
    EXPECT_EQ(line.command, Command::Merge);
    EXPECT_EQ(line.source, "src");
    EXPECT_EQ(line.output, "out");
    EXPECT_EQ(line.jobs, 5);  // the last -j counts
    // Repeated --layers add up in order, and the empty item between the two commas of
    // "Drogi,,Rzeki" is dropped, which leaves three names.
    EXPECT_EQ(line.layers, (std::vector<std::string>{"Drogi", "Rzeki", "Budynki"}));
    EXPECT_TRUE(line.layersGiven);
    // No --dirs was given, and that is kept apart from the contents of the list.
    EXPECT_FALSE(line.dirsGiven);
    // Each --exclude-file adds one path, whether its value follows a space or an equals sign.
    EXPECT_EQ(line.excludeFiles, (std::vector<std::string>{"A/drogi.shp", "B/drogi.mif"}));
    EXPECT_TRUE(line.join && line.touch && !line.overlap);
    EXPECT_EQ(line.fields, "rules");
    EXPECT_EQ(line.jsonFile, "s.json");
    EXPECT_EQ(line.dirPattern, "[Oryginalna]_[Data]");
    // An absent pattern has no value, which differs from an empty one: the EmptyLayerPattern case
    // below passes "" and is refused.
    EXPECT_FALSE(line.layerPattern.has_value());

    // After "--" everything is a path, even what looks like an option.
    const CommandLine dashed = ParseCommandLine({"check", "--", "-zrodlo", "--wynik"});
    EXPECT_EQ(dashed.source, "-zrodlo");
    EXPECT_EQ(dashed.output, "--wynik");
}

// Placeholders of the cases: {src} the source tree, {out} an output directory not yet made,
// {file} a plain file, {missing} a path that does not exist, {nodir} a directory.
struct StatusCase {
    // Also the last part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    // The arguments after the program name, with placeholders still in them.
    std::vector<std::string> args;
    // Written as a number, so that the table pins the values scripts see and not just the
    // constants.
    int status;
    // A part of standard error (or of standard output for status 0), with the placeholders.
    const char* message;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name when it
// reports a parameter.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture's directories and helpers with a StatusCase parameter; each case runs on a
// fixture object of its own.
class BatchStatusTest : public BatchFixture, public ::testing::WithParamInterface<StatusCase> {};

// Every case meets the same source tree: the layer "drogi" in A and B, and "rzeki" in A alone.
// That makes two layers, the 2 in the "Razem (2)" expected of a successful merge or check. The
// arguments and the message go through the same expansion, so an expected message can quote a
// temporary path.
TEST_P(BatchStatusTest, ExitsWithTheStatusAndWritesNothingOnBadInput) {
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    GdalShapefile("B/drogi.shp", kSquares, kTypes);
    File("A/rzeki.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  NAZWA Char(10)\nData\n\n"
         "Point 1 2\n");
    File("A/rzeki.mid", "\"x\"\n");
    // Only the path is formed here. The directory stays unmade, so the check for an empty parent
    // can show that a refused run created nothing.
    const fs::path out = out_.At("wynik");
    // The plain file and the spare directory lie under work_, outside the two trees whose state is
    // compared at the end.
    const fs::path file = work_.Write("plik.txt", "tekst");
    fs::create_directories(work_.At("katalog"));
    // Works on a copy of the text, so the shared table of cases stays as it was. A placeholder may
    // be part of a longer path: "{src}/A/wynik" becomes a directory inside the source tree.
    const auto expand = [&](std::string text) {
        const std::pair<const char*, std::string> placeholders[] = {
            {"{src}", source_.Path().string()},
            {"{out}", out.string()},
            {"{file}", file.string()},
            {"{missing}", work_.At("brak").string()},
            {"{nodir}", work_.At("katalog").string()},
        };
        for (const auto& [key, value] : placeholders) {
            // Replaces the first occurrence of each key only, so a text may hold several different
            // placeholders but each of them once.
            if (const size_t at = text.find(key); at != std::string::npos)
                text.replace(at, std::string(key).size(), value);
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args)
        args.push_back(expand(arg));
    const std::string message = expand(GetParam().message);
    // Taken after all the input files are made and before the run, so any difference comes from
    // the run itself.
    const auto sourceBefore = TreeBytes(source_.Path());

    const BatchOutcome outcome = RunBatch(args);

    EXPECT_EQ(outcome.status, GetParam().status) << outcome.err;
    // The status decides where the message is looked for: standard output after success, standard
    // error otherwise. Only the refused runs are checked for leaving no trace, since a successful
    // merge is meant to write.
    if (GetParam().status == kStatusDone) {
        EXPECT_THAT(outcome.out, HasSubstr(message));
    } else {
        EXPECT_THAT(outcome.err, HasSubstr(message));
        // Errors carry the program's name, so a user can tell them from those of other commands in
        // a script.
        EXPECT_THAT(outcome.err, HasSubstr("trasolit-batch: "));
        // Nothing written: no output directory, the source tree as it was.
        EXPECT_TRUE(fs::is_empty(out_.Path())) << "the output was touched";
        // Compares the names and bytes of regular files. A new empty directory in the source would
        // not show here, while the check of the output's parent above does notice one.
        EXPECT_EQ(TreeBytes(source_.Path()), sourceBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchStatusTest,
    ::testing::Values(
        StatusCase{"Help",
                   {"--help"},
                   0,
                   "Użycie: trasolit-batch check KATALOG_ŹRÓDŁOWY KATALOG_DOCELOWY"},
        StatusCase{"HelpOfACommand", {"merge", "{src}", "--help"}, 0, "Kod wyjścia:"},
        StatusCase{"Version", {"--version"}, 0, "trasolit-batch v.102 :: 20101222\n"},
        StatusCase{"Merge", {"merge", "{src}", "{out}"}, 0, "Razem (2)"},
        StatusCase{"Check", {"check", "{src}", "{out}"}, 0, "Razem (2)"},
        StatusCase{"NoCommand", {}, 2, "nie podano polecenia"},
        StatusCase{"UnknownCommand",
                   {"sklej", "{src}", "{out}"},
                   2,
                   "nieznane polecenie \"sklej\" (polecenia: check, merge)"},
        StatusCase{"UnknownOption",
                   {"merge", "{src}", "{out}", "--joins"},
                   2,
                   "nieznana opcja \"--joins\""},
        StatusCase{"OptionWithoutValue",
                   {"merge", "{src}", "{out}", "--layers"},
                   2,
                   "opcja \"--layers\" wymaga wartości"},
        StatusCase{"FlagWithValue",
                   {"merge", "{src}", "{out}", "--join=1"},
                   2,
                   "opcja \"--join\" nie przyjmuje wartości"},
        StatusCase{"MergeOptionOfCheck",
                   {"check", "{src}", "{out}", "--join"},
                   2,
                   "opcja \"--join\" jest dostępna tylko w poleceniu merge"},
        StatusCase{"JobsOfCheck",
                   {"check", "{src}", "{out}", "-j2"},
                   2,
                   "opcja \"-j\" jest dostępna tylko w poleceniu merge"},
        StatusCase{
            "TouchWithoutJoin", {"merge", "{src}", "{out}", "--touch"}, 2, "wymagają --join"},
        StatusCase{"NoJobs",
                   {"merge", "{src}", "{out}", "-j", "0"},
                   2,
                   "opcja -j wymaga liczby zadań od 1 do 1024, podano \"0\""},
        StatusCase{"JobsNoNumber",
                   {"merge", "{src}", "{out}", "-jx"},
                   2,
                   "opcja -j wymaga liczby zadań od 1 do 1024, podano \"x\""},
        StatusCase{"FieldModeWizard",
                   {"merge", "{src}", "{out}", "--fields", "wizard"},
                   2,
                   "opcja --fields przyjmuje \"add\" albo \"rules\", podano \"wizard\""},
        StatusCase{"RulesWithAdd",
                   {"merge", "{src}", "{out}", "--fields", "add", "--rules", "{file}"},
                   2,
                   "--rules dotyczy trybu --fields rules"},
        StatusCase{"OutputMissing",
                   {"merge", "{src}"},
                   2,
                   "polecenie wymaga katalogu źródłowego i katalogu docelowego"},
        StatusCase{
            "SurplusArgument", {"merge", "{src}", "{out}", "{file}"}, 2, "zbędny argument \""},
        StatusCase{"SourceMissing",
                   {"merge", "{missing}", "{out}"},
                   2,
                   "katalog źródłowy \"{missing}\" nie istnieje"},
        StatusCase{"SourceIsAFile",
                   {"check", "{file}", "{out}"},
                   2,
                   "ścieżka \"{file}\" podana jako katalog źródłowy nie wskazuje katalogu"},
        StatusCase{"OutputInsideSource",
                   {"merge", "{src}", "{src}/A/wynik"},
                   2,
                   "leży w drzewie katalogu źródłowego"},
        StatusCase{"OutputIsSource",
                   {"merge", "{src}/", "{src}"},
                   2,
                   "leży w drzewie katalogu źródłowego"},
        StatusCase{"OutputIsAFile",
                   {"merge", "{src}", "{file}"},
                   2,
                   "ścieżka \"{file}\" podana jako katalog docelowy nie wskazuje katalogu"},
        StatusCase{"OutputCannotBeMade",
                   {"merge", "{src}", "{file}/wynik"},
                   2,
                   "nie można utworzyć katalogu docelowego \"{file}/wynik\": to nie jest katalog"},
        StatusCase{"RulesFileMissing",
                   {"merge", "{src}", "{out}", "--rules", "{missing}"},
                   2,
                   "plik reguł \"{missing}\" nie istnieje albo nie jest plikiem"},
        StatusCase{"RulesFileIsADirectory",
                   {"merge", "{src}", "{out}", "--rules", "{nodir}"},
                   2,
                   "plik reguł \"{nodir}\" nie istnieje albo nie jest plikiem"},
        StatusCase{"OptionsFileMissing",
                   {"merge", "{src}", "{out}", "--options", "{missing}"},
                   2,
                   "plik ustawień \"{missing}\" nie istnieje albo nie jest plikiem"},
        StatusCase{"UnknownLayer",
                   {"merge", "{src}", "{out}", "--layers", "drogi,Koleje"},
                   2,
                   "w katalogu źródłowym nie ma warstwy o nazwie \"Koleje\""},
        StatusCase{"UnknownDirectory",
                   {"check", "{src}", "{out}", "--dirs", "C"},
                   2,
                   "w katalogu źródłowym nie ma katalogu o nazwie \"C\""},
        StatusCase{"ExcludedFileNotTaken",
                   {"merge", "{src}", "{out}", "--exclude-file", "C/drogi.shp"},
                   2,
                   "nie wskazuje żadnego z plików warstw"},
        StatusCase{"NoLayerKindLeft",
                   {"merge", "{src}", "{out}", "--no-shp", "--no-mif"},
                   2,
                   "nie wybrano żadnego formatu plików"},
        StatusCase{"TargetCrsName",
                   {"merge", "{src}", "{out}", "--target-crs", "PUWG 1992"},
                   2,
                   "opcja --target-crs przyjmuje \"none\", \"first\" albo \"EPSG:kod\", "
                   "podano \"PUWG 1992\""},
        StatusCase{"TargetCrsNoCode",
                   {"merge", "{src}", "{out}", "--target-crs=EPSG:"},
                   2,
                   "opcja --target-crs przyjmuje"},
        StatusCase{"TargetCrsOfCheck",
                   {"check", "{src}", "{out}", "--target-crs", "first"},
                   2,
                   "opcja \"--target-crs\" jest dostępna tylko w poleceniu merge"},
        StatusCase{"SourceFieldOfCheck",
                   {"check", "{src}", "{out}", "--source-field"},
                   2,
                   "opcja \"--source-field\" jest dostępna tylko w poleceniu merge"},
        // The British grid is no system of the catalogue: nothing to write the output's .prj
        // from.
        StatusCase{"TargetCrsNotInCatalogue",
                   {"merge", "{src}", "{out}", "--target-crs", "EPSG:27700"},
                   2,
                   "układu wynikowego EPSG:27700 nie ma w katalogu układów"},
        StatusCase{"EmptyLayerPattern",
                   {"merge", "{src}", "{out}", "--layer-pattern", ""},
                   2,
                   "Nie wybrano nazwy warstw (pusty wzorzec nazw)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory nobody may create files in, not even the superuser the tests may run as: the
// kernel's process directory.
TEST_F(BatchFixture, AnOutputThatCannotBeWrittenIsRefused) {
    const fs::path unwritable = "/proc/self";
    // The path exists only where the proc file system is mounted; elsewhere the test is skipped
    // and not failed.
    if (!fs::is_directory(unwritable))
        GTEST_SKIP() << "no /proc here";
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    const BatchOutcome outcome = RunBatch({"merge", source_.Path().string(), unwritable.string()});
    EXPECT_EQ(outcome.status, kStatusUsage);
    EXPECT_THAT(outcome.err, HasSubstr("nie można zapisywać w katalogu docelowym"));
    // The refusal comes before any line of the log or the summary.
    EXPECT_EQ(outcome.out, "");
}

// The scan follows links to directories: an output that a link in the source tree leads to is
// inside the tree, and the next month's run would merge the last month's results again. It is
// refused with nothing written once the scan meets layers there.
TEST_F(BatchFixture, AnOutputThatALinkInTheSourceLeadsToIsRefused) {
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    const fs::path out = out_.At("wynik");
    fs::create_directories(out);
    // The link's name differs from the output's, so the output can be recognised only by following
    // the link.
    fs::create_symlink(out, Src("wyniki"));
    // This first run succeeds because the linked directory is still empty and the scan finds no
    // layers in it. Its results are what the next scans run into, hence ASSERT: without them the
    // rest would prove nothing.
    ASSERT_EQ(RunBatch({"merge", source_.Path().string(), out.string(), "--quiet"}).status,
              kStatusDone);
    // One snapshot serves both commands, as neither may change the output.
    const auto outBefore = TreeBytes(out);
    for (const char* command : {"merge", "check"}) {
        SCOPED_TRACE(command);
        const BatchOutcome again =
            RunBatch({command, source_.Path().string(), out.string(), "--quiet"});
        EXPECT_EQ(again.status, kStatusUsage) << again.out;
        EXPECT_THAT(again.err, HasSubstr("leży w drzewie katalogu źródłowego"));
        EXPECT_EQ(TreeBytes(out), outBefore);
    }
}

// A source that cannot be read fails its occurrence; the others are merged, and the count goes
// to standard error with status 1.
TEST_F(BatchFixture, AFailedOccurrenceGivesStatusOneWithTheCount) {
    // A holds a readable "drogi" and B an unreadable one, so the layer has one good and one failed
    // occurrence. "rzeki" shows that other layers are not affected.
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    File("B/drogi.shp", "not a shapefile");
    GdalShapefile("B/rzeki.shp", kSquares, kTypes);
    const BatchOutcome outcome =
        RunBatch({"merge", source_.Path().string(), out_.At("wynik").string(), "--quiet"});
    EXPECT_EQ(outcome.status, kStatusFailed);
    // The line break in the expected text pins the end of the line, so nothing may follow the two
    // counts.
    EXPECT_THAT(outcome.err, HasSubstr("nieudane wystąpienia: 1, nieudane warstwy: 0\n"));
    // Quiet: no log lines, but the summary; the failed occurrence stands in its layer's row.
    EXPECT_THAT(outcome.out, Not(HasSubstr("Sklejanie warstwy")));
    EXPECT_THAT(outcome.out, HasSubstr("\nWarstwa    Wystąpienia  Dodano  Sklejono"));
    // Two occurrences were found and two objects added, all from A, because the file in B gave
    // none. The 1 before the seconds counts the failed occurrence.
    EXPECT_THAT(outcome.out, ::testing::ContainsRegex("drogi +2 +2 .* 1 +[0-9.,]+ s"));
    // One occurrence with its two objects and 0 failures.
    EXPECT_THAT(outcome.out, ::testing::ContainsRegex("rzeki +1 +2 .* 0 +[0-9.,]+ s"));
    // The report is written although an occurrence failed. RunDirectoryIn also checks that the run
    // made exactly one directory.
    EXPECT_TRUE(fs::exists(RunDirectoryIn(out_.At("wynik")) / "raport.html"));
}

// A layer file that is a link to nothing is no layer file: the scan passes it over and says so,
// and both commands go on with the rest. (An occurrence that cannot be read fails both commands:
// BatchSourceTreeTest.)
TEST_F(BatchFixture, ALinkToNothingIsPassedOverByBothCommands) {
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    File("A/rzeki.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  NAZWA Char(10)\nData\n\n"
         "Point 1 2\n");
    File("A/rzeki.mid", "\"x\"\n");
    fs::create_directories(Src("B"));
    fs::create_symlink(work_.At("gone.mif"), Src("B/rzeki.mif"));
    for (const char* command : {"check", "merge"}) {
        SCOPED_TRACE(command);
        const BatchOutcome outcome =
            RunBatch({command, source_.Path().string(), out_.At(command).string()});
        EXPECT_THAT(outcome.out,
                    HasSubstr("Uwaga: pominięto dowiązanie \"" + Src("B/rzeki.mif").string() +
                              "\": nie prowadzi do żadnego pliku\n"));
        EXPECT_THAT(outcome.out, Not(HasSubstr("Błąd: ")));
        EXPECT_EQ(outcome.status, kStatusDone) << outcome.err;
    }
}

struct NothingFoundCase {
    const char* name;
    std::vector<std::string> files;  // of the source tree
    std::vector<std::string> args;   // after the command's own
};
void PrintTo(const NothingFoundCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchNothingFoundTest : public BatchFixture,
                              public ::testing::WithParamInterface<NothingFoundCase> {};

// A source without a layer file of the chosen kinds: both commands say so and end with status 1
// (a script must not take a run of nothing, "Razem (0)", for a good one); nothing is written,
// neither the output directory nor the JSON summary.
TEST_P(BatchNothingFoundTest, SaysSoWithStatusOneAndWritesNothing) {
    for (const std::string& file : GetParam().files)
        File(file, "x");
    const fs::path out = out_.At("wynik");
    for (const char* command : {"check", "merge"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, source_.Path().string() + "/", out.string(),
                                         "--json", work_.At("s.json").string()};
        args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
        const BatchOutcome outcome = RunBatch(args);
        EXPECT_EQ(outcome.status, kStatusFailed);
        EXPECT_EQ(outcome.err, "trasolit-batch: Nie znaleziono plików warstw w katalogu " +
                                   source_.Path().string() + "\n");
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(work_.At("s.json")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchNothingFoundTest,
    ::testing::Values(NothingFoundCase{"EmptyTree", {}, {}},
                      NothingFoundCase{"OnlyCompanionsAndOtherFiles",
                                       {"A/opis.txt", "A/drogi.dbf", "A/drogi.prj",
                                        "B/2009/drogi.shx", "B/rzeki.mid"},
                                       {}},
                      NothingFoundCase{
                          "OnlyAKindLeftOut", {"A/rzeki.mif", "A/rzeki.mid"}, {"--no-mif"}},
                      NothingFoundCase{"DrawingsNotTaken", {"A/plan.dxf"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The names trasolit-batch gives run directories of `source` in the `count` seconds from one
// second ago (the C library's formats of the tests' C locale).
std::vector<std::string> RunDirectoryNamesAround(const fs::path& source, int count) {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (int k = -1; k + 1 < count; ++k) {
        const std::time_t when = now + k;
        std::tm local{};
        localtime_r(&when, &local);
        char date[32], time[32];
        std::strftime(date, sizeof date, "%d.%m.%Y", &local);
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
        names.push_back(RunDirectoryNameFor(source, date, time));
    }
    const RunClockTexts clock = CurrentClockTexts();
    EXPECT_THAT(names, ::testing::Contains(RunDirectoryNameFor(source, clock.date, clock.time)))
        << "the tool's clock texts have another form";
    return names;
}

// Every name the runs of the next two minutes could take made an earlier run's directory, with
// its report; returns their paths.
std::vector<fs::path> EarlierRunsIn(const fs::path& output, const fs::path& source) {
    std::vector<fs::path> earlier;
    for (const std::string& name : RunDirectoryNamesAround(source, 120)) {
        fs::create_directories(output / name);
        test_support::WriteBytes(output / name / "raport.html", "raport wcześniejszego przebiegu");
        earlier.push_back(output / name);
    }
    return earlier;
}

// The run directories under `output` besides `earlier`, each a taken name with a suffix; and
// the earlier ones as they were.
std::vector<fs::path> NewRunDirectories(const fs::path& output,
                                        const std::vector<fs::path>& earlier) {
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(output)) {
        if (std::find(earlier.begin(), earlier.end(), entry.path()) == earlier.end())
            made.push_back(entry.path());
    }
    std::sort(made.begin(), made.end());
    for (const fs::path& run : made) {
        const std::string name = run.filename().string();
        const size_t cut = std::min(name.rfind('_'), name.size());
        EXPECT_NE(std::find(earlier.begin(), earlier.end(), output / name.substr(0, cut)),
                  earlier.end())
            << name;
        EXPECT_THAT(name.substr(cut), ::testing::AnyOf("_2", "_3")) << name;
    }
    for (const fs::path& run : earlier) {
        EXPECT_EQ(TreeBytes(run), (std::map<std::string, std::string>{
                                      {"raport.html", "raport wcześniejszego przebiegu"}}))
            << run;
    }
    return made;
}

// Two merges of one source into one output in the same second: each gets a directory of its
// own (a taken name gets "_2", "_3"), whole, and an earlier run's report is never written over.
TEST_F(BatchFixture, MergesOfOneSecondGetDirectoriesOfTheirOwn) {
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    GdalShapefile("B/drogi.shp", kSquares, kTypes);
    GdalShapefile("B/rzeki.shp", kSquares, kTypes);
    const fs::path out = out_.At("wynik");
    const std::vector<fs::path> earlier = EarlierRunsIn(out, source_.Path());

    std::vector<fs::path> reported;
    for (const char* json : {"1.json", "2.json"}) {
        const BatchOutcome outcome = RunBatch({"merge", source_.Path().string(), out.string(),
                                               "--quiet", "--json", work_.At(json).string()});
        ASSERT_EQ(outcome.status, kStatusDone) << outcome.err;
        const test_support::Json summary =
            test_support::JsonParser(test_support::ReadBytes(work_.At(json))).ParseDocument();
        reported.push_back(summary.Find("runDirectory")->text);
        EXPECT_THAT(outcome.out, HasSubstr("Katalog przebiegu: " + reported.back().string()));
    }
    const std::vector<fs::path> made = NewRunDirectories(out, earlier);
    ASSERT_EQ(made.size(), 2u);
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, made);
    // Two whole runs: the same layers and the same report, both layer names in it.
    ExpectSameRunOutput(made[0], made[1]);
    const std::string page = test_support::ReadBytes(made[0] / "raport.html");
    EXPECT_NE(page.find("drogi"), std::string::npos);
    EXPECT_NE(page.find("rzeki"), std::string::npos);
}

// The same for two programs started at once: the directory is made, or its name found taken,
// in one step, so neither ever writes into the other's.
TEST_F(BatchFixture, ProgramsStartedAtOnceGetDirectoriesOfTheirOwn) {
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    GdalShapefile("B/drogi.shp", kSquares, kTypes);
    const fs::path out = out_.At("wynik");
    const std::vector<fs::path> earlier = EarlierRunsIn(out, source_.Path());
    const std::string run = test_support::Quoted(TRASOLIT_BATCH_PROGRAM) + " merge " +
                            test_support::Quoted(source_.Path()) + " " + test_support::Quoted(out) +
                            " --quiet -j 1";
    const auto file = [&](const char* name) { return test_support::Quoted(work_.At(name)); };
    const test_support::ToolRun both = test_support::RunTool(
        "{ (" + run + " >" + file("a.out") + " 2>&1; echo $? >" + file("a.status") + ") & (" + run +
            " >" + file("b.out") + " 2>&1; echo $? >" + file("b.status") + ") & wait; }",
        work_.Path());
    ASSERT_EQ(both.status, 0) << both.err;
    for (const char* name : {"a", "b"}) {
        EXPECT_EQ(test_support::ReadBytes(work_.At(std::string(name) + ".status")), "0\n")
            << test_support::ReadBytes(work_.At(std::string(name) + ".out"));
    }
    const std::vector<fs::path> made = NewRunDirectories(out, earlier);
    ASSERT_EQ(made.size(), 2u);
    ExpectSameRunOutput(made[0], made[1]);
}

// The program as a script runs it: statuses, the log on standard output, and no progress bar
// where standard error is no terminal; under a terminal the bar is drawn there.
TEST_F(BatchFixture, TheProgramDrawsItsBarOnlyOnATerminal) {
    // Both files belong to one layer, so the summary reads "Razem (1)" and the bar counts up to 1.
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    GdalShapefile("B/drogi.shp", kSquares, kTypes);
    // The program's path is set at build time. Paths are quoted because the commands are passed on
    // as one string.
    const std::string program = test_support::Quoted(TRASOLIT_BATCH_PROGRAM);
    const std::string src = test_support::Quoted(source_.Path());

    EXPECT_EQ(test_support::RunTool(program + " --help", work_.Path()).status, 0);
    // The output directory is left out, which is wrong usage; this checks the exit status of the
    // real process and not only the value BatchMain returns.
    EXPECT_EQ(test_support::RunTool(program + " merge " + src, work_.Path()).status, 2);

    const test_support::ToolRun piped = test_support::RunTool(
        program + " merge " + src + " " + test_support::Quoted(out_.At("a")), work_.Path());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr("Sklejanie warstwy: drogi"));
    EXPECT_THAT(piped.out, HasSubstr("Razem (1)"));
    // The bar is redrawn with a carriage return, so one on a piped standard error would mean that
    // it had been drawn.
    EXPECT_THAT(piped.err, Not(HasSubstr("\r")));
    // The bar's own label. The log has the word too, but on standard output, so the streams must
    // be checked apart.
    EXPECT_THAT(piped.err, Not(HasSubstr("warstwy")));

    // script(1) gives the program a terminal; its output (both streams) lands in one file.
    const fs::path typescript = work_.At("terminal.txt");
    // With -c, script runs the quoted command on a terminal of its own; -e passes on that
    // command's exit status and -q leaves out the start and end notices. -j 1 keeps the merge to
    // one job.
    const test_support::ToolRun terminal = test_support::RunTool(
        "script -qec \"" + program + " merge " + src + " " + test_support::Quoted(out_.At("b")) +
            " -j 1\" " + test_support::Quoted(typescript),
        work_.Path());
    // Without a typescript there is nothing to check, so the test is skipped here, after the piped
    // checks have already counted.
    if (terminal.status == -1 || !fs::exists(typescript))
        GTEST_SKIP() << "no script(1) to give the program a terminal";
    const std::string seen = test_support::ReadBytes(typescript);
    // A carriage return goes back to the start of the line, the escape sequence clears it to its
    // end, and the bracket opens the bar.
    EXPECT_THAT(seen, HasSubstr("\r\033[K["));
    // The bar may be caught before or after the only layer is finished, so both 0/1 and 1/1 are
    // accepted, with any number of objects.
    EXPECT_THAT(seen, ::testing::ContainsRegex("\\] warstwy [01]/1  obiekty [0-9]+  "));
    EXPECT_THAT(seen, HasSubstr("upłynęło"));
}

// The open-file limit is raised to the hard one, which the program may do without any right;
// a lowered soft limit (the usual 1,024 of a login session) comes back up.
TEST(BatchPlatformTest, TheOpenFileLimitIsRaisedToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max == RLIM_INFINITY || original.rlim_max < 64)
        GTEST_SKIP() << "no finite hard limit to raise to";
    rlimit lowered = original;
    lowered.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const unsigned long now = RaiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(after.rlim_cur, original.rlim_max);
    EXPECT_EQ(now, static_cast<unsigned long>(original.rlim_max));
}

}  // namespace
}  // namespace trasolit::batch::test
