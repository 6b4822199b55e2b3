/*
 * Turns the argument list into a CommandLine and supplies the fixed texts printed around it.
 * ParseCommandLine looks for help and version first, then takes the command word, then walks the
 * remaining arguments once, finding each option in a table that says whether it takes a value,
 * whether it belongs to merge alone and how it is stored. Values that can be judged by their text
 * are checked while they are stored; rules between options wait until the walk is over. The first
 * fault met ends the reading with a UsageError, and no file or directory named here is opened.
 */
#include "batch/BatchOptions.h"

#include <charconv>
#include <functional>
#include <map>

#include "options/OptionsFile.h"

#include "options/ProgramVersion.h"

namespace trasolit::batch {

namespace {

// Cuts the list at commas and drops empty pieces: "a,,b," gives a and b, while "" and "," give an
// empty list. Spaces are kept as part of a name.
std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
    // `from` may equal the size, as after the trailing comma of "a,": the search then finds
    // nothing, no name is added and the break ends the loop.
    while (from <= list.size()) {
        const size_t comma = list.find(',', from);
        const size_t to = comma == std::string::npos ? list.size() : comma;
        if (to > from)
            names.push_back(list.substr(from, to - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return names;
}

// Reads the whole text as a decimal number. from_chars skips no spaces and takes no plus sign, so
// " 4" and "+4" are refused as well.
int ParseJobs(const std::string& text) {
    int jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    // The error code catches "" and a number too large for int; the end pointer catches "8x",
    // where reading stops after the 8; the range test catches "0" and "-2". `jobs` means something
    // only once the first test has passed.
    if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 1024)
        throw UsageError("opcja -j wymaga liczby zadań od 1 do 1024, podano \"" + text + "\"");
    return jobs;
}

// The options of both commands, and those of the merge alone.
struct OptionEntry {
    // When true, the value comes after "=" or is the next argument; when false, a value written
    // with "=" is refused.
    bool takesValue;
    bool mergeOnly;
    // Stores the option in the CommandLine. It gets an empty text when takesValue is false, and
    // may throw UsageError for a value it does not accept.
    std::function<void(CommandLine&, const std::string&)> apply;
};

// The table is built on the first call and kept, so repeated calls return the same map;
// ParseCommandLine compares iterators from separate calls and depends on that. Keys carry their
// dashes and have no short forms: "-j" is turned into "--jobs" before the search.
const std::map<std::string, OptionEntry>& KnownOptions() {
    static const std::map<std::string, OptionEntry> options = {
        {"--dxf", {false, false, [](CommandLine& c, const std::string&) { c.dxf = true; }}},
        {"--no-mif", {false, false, [](CommandLine& c, const std::string&) { c.noMif = true; }}},
        {"--no-shp", {false, false, [](CommandLine& c, const std::string&) { c.noShp = true; }}},
        {"--layers",
         {true, false,
          [](CommandLine& c, const std::string& v) {
              // The flag is kept beside the list because "--layers ," was given and yet names
              // nothing. Giving the option again adds names to the list, as with --dirs and
              // --exclude-file; for options holding a single value the last one wins.
              c.layersGiven = true;
              for (std::string& name : SplitNames(v))
                  c.layers.push_back(std::move(name));
          }}},
        {"--dirs",
         {true, false,
          [](CommandLine& c, const std::string& v) {
              c.dirsGiven = true;
              for (std::string& name : SplitNames(v))
                  c.dirs.push_back(std::move(name));
          }}},
        {"--exclude-file",
         {true, false, [](CommandLine& c, const std::string& v) { c.excludeFiles.push_back(v); }}},
        {"--options",
         {true, false, [](CommandLine& c, const std::string& v) { c.optionsFile = v; }}},
        {"--open", {false, false, [](CommandLine& c, const std::string&) { c.open = true; }}},
        {"--quiet", {false, false, [](CommandLine& c, const std::string&) { c.quiet = true; }}},
        {"--json", {true, false, [](CommandLine& c, const std::string& v) { c.jsonFile = v; }}},
        {"--dir-pattern",
         {true, true, [](CommandLine& c, const std::string& v) { c.dirPattern = v; }}},
        {"--layer-pattern",
         {true, true, [](CommandLine& c, const std::string& v) { c.layerPattern = v; }}},
        {"--join", {false, true, [](CommandLine& c, const std::string&) { c.join = true; }}},
        {"--touch", {false, true, [](CommandLine& c, const std::string&) { c.touch = true; }}},
        {"--overlap", {false, true, [](CommandLine& c, const std::string&) { c.overlap = true; }}},
        {"--no-tolerate",
         {false, true, [](CommandLine& c, const std::string&) { c.noTolerate = true; }}},
        {"--fields",
         {true, true,
          [](CommandLine& c, const std::string& v) {
              // Settling later only asks whether the text is "rules" and takes anything else as
              // "add", so another word has to be stopped here. Case matters: "Rules" is refused.
              if (v != "add" && v != "rules")
                  throw UsageError("opcja --fields przyjmuje \"add\" albo \"rules\", podano \"" +
                                   v + "\"");
              c.fields = v;
          }}},
        {"--rules", {true, true, [](CommandLine& c, const std::string& v) { c.rulesFile = v; }}},
        {"--target-crs",
         {true, true,
          [](CommandLine& c, const std::string& v) {
              // The parsed result is used only as a test. The text is stored as written and parsed
              // again when the run is settled.
              if (!ParseTargetCrs(v))
                  throw UsageError(
                      "opcja --target-crs przyjmuje \"none\", \"first\" albo \"EPSG:kod\", "
                      "podano \"" +
                      v + "\"");
              c.targetCrs = v;
          }}},
        {"--source-field",
         {false, true, [](CommandLine& c, const std::string&) { c.sourceField = true; }}},
        {"--format",
         {true, true,
          [](CommandLine& c, const std::string& v) {
              // Later code only compares the text with "gpkg", so a mistyped format would pass for
              // "shp" if it were not refused here.
              if (v != "shp" && v != "gpkg")
                  throw UsageError("opcja --format przyjmuje \"shp\" albo \"gpkg\", podano \"" + v +
                                   "\"");
              c.format = v;
          }}},
        {"--jobs",
         {true, true, [](CommandLine& c, const std::string& v) { c.jobs = ParseJobs(v); }}},
    };
    return options;
}

}  // namespace

// The first two passes look at raw arguments and know nothing of values or of "--", so `merge a b
// --layers -h` prints the help too. The command line returned early then holds nothing but its
// command, and its other fields must not be used.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h")
            return line;  // Command::Help
    }
    // A separate pass keeps help ahead of version in either order: "--version --help" gives the
    // help.
    for (const std::string& arg : args) {
        if (arg == "--version") {
            line.command = Command::Version;
            return line;
        }
    }
    // Reading args[0] below needs at least one argument.
    if (args.empty())
        throw UsageError("nie podano polecenia");
    // The command has to come first: in `--join merge a b` the word "--join" is reported as an
    // unknown command.
    if (args[0] == "check")
        line.command = Command::Check;
    else if (args[0] == "merge")
        line.command = Command::Merge;
    else
        throw UsageError("nieznane polecenie \"" + args[0] + "\" (polecenia: check, merge)");
    const bool merge = line.command == Command::Merge;

    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        // An empty argument, a lone "-" and whatever follows "--" count as directories. This is
        // how a directory whose name begins with a dash can be given: `check -- -dane wyniki`.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        // Only the first "--" is swallowed; a second one is taken as a directory name by the test
        // above.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // -j N, -jN, --jobs N, --jobs=N.
        // Messages name the option as it was written ("-j" or "--jobs").
        std::optional<std::string> value;
        std::string written;
        // "-j8" carries its value with it, while a bare "-j" leaves `value` unset so that the next
        // argument is taken below. The rest of the text is passed on unexamined: "-j=8" gives
        // "=8", which ParseJobs refuses.
        if (arg.starts_with("-j") && !arg.starts_with("--")) {
            if (arg.size() > 2)
                value = arg.substr(2);
            written = "-j";
            // From here the short form follows the same path as the long one, so the table needs
            // one entry for both.
            arg = "--jobs";
        } else if (const size_t eq = arg.find('='); eq != std::string::npos) {
            // The cut is at the first "=", so the value may contain more of them:
            // "--dir-pattern=a=b" gives "a=b". "--json=" gives an empty value, which still counts
            // as given and keeps the next argument from being taken.
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        if (written.empty())
            written = arg;
        const auto known = KnownOptions().find(arg);
        if (known == KnownOptions().end())
            throw UsageError("nieznana opcja \"" + args[i] + "\"");
        // An option of the merge is refused in a check rather than ignored, so the user does not
        // believe it had an effect.
        if (known->second.mergeOnly && !merge)
            throw UsageError("opcja \"" + written + "\" jest dostępna tylko w poleceniu merge");
        if (known->second.takesValue) {
            // A missing value is an error only at the end of the arguments. Otherwise the next
            // argument is taken whatever it looks like, even when it begins with a dash.
            if (!value) {
                if (i + 1 >= args.size())
                    throw UsageError("opcja \"" + written + "\" wymaga wartości");
                // Advancing `i` also moves the walk past the value; otherwise it would be read
                // again as an option or a directory.
                value = args[++i];
            }
            known->second.apply(line, *value);
        } else {
            // A switch is on by being present, so "--join=no" is refused instead of turning
            // joining on.
            if (value)
                throw UsageError("opcja \"" + written + "\" nie przyjmuje wartości");
            known->second.apply(line, {});
        }
    }
    // The directories are counted after the walk because options may stand before, between or
    // after them.
    if (positional.size() < 2)
        throw UsageError("polecenie wymaga katalogu źródłowego i katalogu docelowego");
    if (positional.size() > 2)
        throw UsageError("zbędny argument \"" + positional[2] + "\"");
    line.source = positional[0];
    line.output = positional[1];
    // Rules between options are checked here, when the order they were written in no longer
    // matters: `--touch --join` is as good as `--join --touch`. Joining switched on only by the
    // options file does not satisfy this rule, since that file has not been read yet.
    if ((line.touch || line.overlap) && !line.join)
        throw UsageError("--touch i --overlap sprawdzają sklejane obiekty: wymagają --join");
    // --rules alone already means rules mode, so only an explicit "add" contradicts it; `--fields
    // rules --rules PLIK` passes.
    if (line.fields == "add" && line.rulesFile)
        throw UsageError("--rules dotyczy trybu --fields rules, nie --fields add");
    return line;
}

// The text ends its own line, because the caller writes it straight to the output stream.
std::string VersionText() {
    return std::string("trasolit-batch ") + kProgramVersion + "\n";
}

// It names only the call and --help, so that the error printed just before it stays in view.
std::string UsageHint() {
    return "Użycie: trasolit-batch check|merge KATALOG_ŹRÓDŁOWY KATALOG_DOCELOWY [opcje]\n"
           "Wszystkie opcje opisuje \"trasolit-batch --help\".\n";
}

// A raw string prints quotes, the backslash of the long example and the line breaks just as they
// stand here, and its text begins right after the opening parenthesis so that no blank line comes
// first. No code ties it to KnownOptions or to the exit statuses of BatchMain: an option, default
// or status changed there has to be changed here by hand.
std::string HelpText() {
    return R"(Użycie: trasolit-batch check KATALOG_ŹRÓDŁOWY KATALOG_DOCELOWY [opcje]
        trasolit-batch merge KATALOG_ŹRÓDŁOWY KATALOG_DOCELOWY [opcje]

Wykonuje z wiersza poleceń obie prace okna, z takimi samymi wynikami. Każde polecenie przegląda
całe drzewo katalogu źródłowego, bierze każdy znaleziony plik warstwy (pliki Shapefile i MIF, jak
okno) i zapisuje wyniki w nowym katalogu przebiegu "<nazwa źródła>_<data>_<czas>" w katalogu
docelowym (tworzonym, gdy go nie ma; nie może on leżeć w drzewie katalogu źródłowego). Gdy
katalog o tej nazwie już jest (przebieg z tej samej sekundy), nazwa dostaje "_2", "_3" itd.

  check   sprawdzanie układów współrzędnych: zapisuje raport_prjs.html w katalogu przebiegu.
  merge   sklejanie warstw: wszystkie wystąpienia warstwy w jeden plik Shapefile z plikiem
          .prj, w drzewie odtwarzającym katalogi źródłowe; raport.html w katalogu przebiegu.

Wybór warstw (oba polecenia):
  --dxf                 bierze także rysunki DXF
  --no-mif              pomija pliki MIF
  --no-shp              pomija pliki Shapefile
  --layers NAZWA,...    tylko warstwy o tych nazwach (wielkość liter bez znaczenia)
  --dirs NAZWA,...      tylko pliki z katalogów o tych nazwach, na każdym poziomie; warstwy
                        leżące wyłącznie w samym katalogu źródłowym są wtedy pomijane, jak
                        w oknie
  --exclude-file ŚCIEŻKA
                        pomija ten jeden plik warstwy, czyli jedno wystąpienie (ścieżka
                        bezwzględna albo względem katalogu źródłowego); można podać wiele razy

Tylko sklejanie (merge):
  --dir-pattern WZORZEC
                        wzorzec nazw odtwarzanych katalogów (domyślnie "[Oryginalna]")
  --layer-pattern WZORZEC
                        wzorzec nazw warstw wynikowych (domyślnie "[Oryginalna]"); znaczniki
                        [Oryginalna], [Data] i [Czas] zastępowane są oryginalną nazwą, datą
                        i czasem
  --join                skleja przylegające obiekty o identycznych atrybutach opisowych
  --touch               z --join: sprawdza stykanie sklejanych obiektów
  --overlap             z --join: sprawdza nachodzenie sklejanych obiektów
  --no-tolerate         z --join: bez tolerancji nikłych odległości (około 1e-12, w plikach
                        MIF) przy sklejaniu i sprawdzaniu stykania i nachodzenia
  --fields add|rules    łączenie pól o różnych nazwach: "add" (domyślnie) dodaje nieistniejące
                        pola; "rules" łączy pola według reguł
  --rules PLIK          reguły łączenia pól, jedna reguła [A]=[B] w wierszu (wartości pola B
                        trafiają do pola A); oznacza --fields rules
  --format shp|gpkg     format warstw wynikowych: "shp" (domyślnie) pliki Shapefile, "gpkg"
                        jeden plik GeoPackage na warstwę, z warstwami innych rodzajów obiektów
                        jako dalszymi tabelami tego pliku
  --target-crs none|first|EPSG:KOD
                        układ wynikowy: "none" (domyślnie) zostawia współrzędne bez
                        przeliczania; "first" przelicza wystąpienia do układu pierwszego
                        wystąpienia o znanym układzie; "EPSG:KOD" do układu o tym kodzie
                        z katalogu polska_uklady (np. EPSG:2180 – PUWG 1992). Wystąpienie bez
                        znanego układu jest sklejane bez przeliczania, z ostrzeżeniem
  --source-field        zapisuje w polu ZRODLO ścieżkę wystąpienia, z którego pochodzi obiekt
                        (względem katalogu źródłowego; sklejony obiekt: ścieżki rozdzielone ";")
  -j N, --jobs N        skleja N warstw jednocześnie (domyślnie: liczba rdzeni); warstwy
                        wynikowe, raport i dziennik są takie same przy każdym N

Ustawienia, wyniki i zakończenie:
  --options PLIK        wszystkie ustawienia z pliku options.ini okna (wzorce nazw, sklejanie,
                        tryb i reguły łączenia pól, formaty plików); opcje podane obok
                        mają pierwszeństwo. Kreatora łączenia pól nie da się tu
                        uruchomić: gdy plik go wybiera, pola są łączone w trybie "add"
                        i pojawia się ostrzeżenie. Klucze otwierania raportów są pomijane:
                        raport otwiera tylko --open.
  --open                na końcu otwiera raport w domyślnej przeglądarce
  --quiet               bez wierszy dziennika na standardowym wyjściu (podsumowanie zostaje)
  --json PLIK           zapisuje też podsumowanie w formacie JSON do PLIKU
  --help, -h            ten tekst
  --version             wersja programu

Gdy standardowe wyjście błędów jest terminalem, rysowany jest na nim pasek postępu (gotowe
warstwy – przy sprawdzaniu układów wystąpienia – ze wszystkich, obiekty, czas, który upłynął,
i czas, który pozostał). Dziennik przebiegu trafia na standardowe wyjście, a po nim tabela
podsumowania z wierszem dla każdej warstwy.

Kod wyjścia: 0 – wszystko sprawdzono lub sklejono; 1 – nie powiodło się któreś wystąpienie lub
któraś warstwa (ich liczba trafia na standardowe wyjście błędów), nie dało się odczytać
któregoś podkatalogu katalogu źródłowego (reszta drzewa bierze udział w przebiegu), przebieg
przerwano (Ctrl+C) przed końcem, nie zapisano raportu albo w katalogu źródłowym nie ma plików
warstw; 2 – błędne wywołanie, nieużywalny katalog źródłowy lub docelowy albo plik wskazany opcją,
którego nie można użyć (nic nie jest wtedy zapisywane); 130 – drugie Ctrl+C zakończyło program
od razu.

Przykłady:
  trasolit-batch check ~/Dane_testowe ~/wyniki
  trasolit-batch merge ~/Dane_testowe ~/wyniki --join --touch --layers drogi,budynki
  trasolit-batch merge ~/Dane_testowe ~/wyniki --options ~/.config/trasolit/options.ini -j 8 \
      --json ~/wyniki/podsumowanie.json --quiet

Plik options.ini okna: program zainstalowany ("make install") trzyma go w
~/.config/trasolit/options.ini (albo w $XDG_CONFIG_HOME/trasolit/), program uruchamiany z katalogu
budowania ("make run") obok siebie, w build/release/src/app/options.ini:
  trasolit-batch merge ~/Dane_testowe ~/wyniki --options build/release/src/app/options.ini
)";
}

}  // namespace trasolit::batch
