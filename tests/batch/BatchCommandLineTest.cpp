// The command line of trasolit-batch: the help text, the exit statuses of wrong usage and of bad
// input (with nothing written), and the program itself run as a script runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "BatchFixture.h"
#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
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
    // A line over the limit is printed with the failure, and the loop goes on to the remaining
    // lines.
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

// The cases run from successful calls through wrong usage to paths and selections that do not fit
// the tree. OutputIsSource writes the source with a trailing slash and the output without, so the
// comparison cannot rest on the spelling. OutputInsideSource names a directory that does not exist
// yet. UnknownLayer asks for "drogi,Koleje", and only the second name is reported because the
// first is in the tree. The lambda at the end turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchStatusTest,
    ::testing::Values(
        StatusCase{"Help",
                   {"--help"},
                   0,
                   "Użycie: trasolit-batch check KATALOG_ŹRÓDŁOWY KATALOG_DOCELOWY"},
        StatusCase{"HelpOfACommand", {"merge", "{src}", "--help"}, 0, "Kod wyjścia:"},
        StatusCase{"Version", {"--version"}, 0, "trasolit-batch 1."},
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

// A layer file that is a link to nothing is listed by the scan but cannot be read: both commands
// log it as an error, and both end with status 1 and the count on standard error.
TEST_F(BatchFixture, AnOccurrenceThatCannotBeReadFailsBothCommands) {
    GdalShapefile("A/drogi.shp", kSquares, kTypes);
    File("A/rzeki.mif",
         "Version 300\nCharset \"WindowsLatin2\"\nColumns 1\n  NAZWA Char(10)\nData\n\n"
         "Point 1 2\n");
    File("A/rzeki.mid", "\"x\"\n");
    // Creating a link does not create its parent directory, so B has to be made first.
    fs::create_directories(Src("B"));
    // Nothing creates gone.mif, so the link has a directory entry but opening it fails.
    fs::create_symlink(work_.At("gone.mif"), Src("B/rzeki.mif"));
    // Each command gets an output directory named after it, so the second run does not meet the
    // results of the first.
    for (const char* command : {"check", "merge"}) {
        SCOPED_TRACE(command);
        const BatchOutcome outcome =
            RunBatch({command, source_.Path().string(), out_.At(command).string()});
        // The error is looked for in the log, which is why these runs go without --quiet.
        EXPECT_THAT(outcome.out, HasSubstr("Błąd: "));
        EXPECT_EQ(outcome.status, kStatusFailed) << outcome.err;
        EXPECT_THAT(outcome.err, HasSubstr("nieudane wystąpienia: 1"));
    }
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

}  // namespace
}  // namespace trasolit::batch::test
