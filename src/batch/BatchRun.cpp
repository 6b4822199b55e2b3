/*
 * Carries one command from its arguments to its exit status. BatchMain parses the arguments, has
 * Settle merge defaults, options file and command line into one RunSetup, proves the output
 * directory writable and passes the setup to RunMerge or RunCheck, which drive the engine, print
 * the summary and write the JSON. Settling only reads the disk, so input refused there leaves
 * nothing written. Failures travel up as exceptions whose type picks the status, while failed
 * occurrences and an early stop are collected in a RunSummary. The stop flag belongs to the caller
 * and is only read here.
 */
#include "batch/BatchRun.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "batch/BatchOptions.h"
#include "batch/Console.h"
#include "batch/ParallelMerge.h"
#include "batch/Platform.h"
#include "batch/Summary.h"
#include "coordcheck/CoordinateCheck.h"
#include "gis/core/SystemErrorText.h"
#include "gis/core/TextCompare.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"
#include "merge/OutputSystem.h"
#include "options/OptionsFile.h"
#include "selection/DirectoryFilter.h"
#include "selection/NameSet.h"
#include "selection/NamingRules.h"
#include "selection/SourceScan.h"

namespace fs = std::filesystem;

namespace trasolit::batch {

namespace {

// Input the run cannot use (a source, an output, a file named by an option): status 2.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A usable source without a single layer file of the chosen formats: nothing to check or merge,
// status 1 (a script must not take an empty run for a good one), nothing written.
class NothingFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every setting of a run, settled from the window's defaults, the options file and the
// command line, with the run catalogue compiled.
struct RunSetup {
    Options options;
    // Kept beside the options because only --no-mif decides it; the options file has no say.
    bool mif = true;
    FieldMergeMode fieldMode = FieldMergeMode::AddNewFields;
    // Raw text that RunMerge parses. It may be filled even when fieldMode is AddNewFields, since
    // the options file's rules are copied in either case.
    std::string rulesText;
    fs::path source;
    std::string sourceText;  // the source directory's text, as the window's field holds it
    fs::path output;
    std::shared_ptr<DirectoryFilter> catalogue;
    // What StoreChecks returned once the excluded files were unchecked; the settings of the merge
    // and the progress count both use it.
    int selectedFileCount = 0;
    int unreadableDirectories = 0;  // subdirectories the scan could not read
    // The merge's output system, from TargetCrs (SettleOutputSystem).
    OutputSystemMode outputSystemMode = OutputSystemMode::Unchanged;
    // Filled only when the mode is Chosen.
    CatalogueSystem outputSystem;
    // Stays empty when no target system is asked for, and in a check, which loads its own
    // catalogue.
    std::vector<CatalogueSystem> knownSystems;
};

// The path made absolute and normal, without a trailing separator (a root keeps its own).
fs::path Normal(const std::string& text) {
    std::error_code ec;
    // Normalising works on the text alone: "/dane/a/../b" becomes "/dane/b" without looking at the
    // disk or following links. InsideOrSame resolves links where that matters.
    fs::path p = fs::absolute(fs::path(text), ec).lexically_normal();
    // Normalising keeps a trailing separator as an empty last name, so "/dane/src/" has to be cut
    // to "/dane/src". The root "/" has no relative part and is left alone, or it would lose its
    // only separator.
    if (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

// `what`: the file's kind in the nominative, then in the genitive ("plik reguł", "pliku reguł").
std::string ReadWholeFile(const fs::path& path, const std::string& what,
                          const std::string& whatGenitive) {
    std::error_code ec;
    // The kind is tested before opening because on Linux a stream can open a directory without an
    // error.
    if (!fs::is_regular_file(path, ec))
        throw InputError(what + " \"" + path.string() + "\" nie istnieje albo nie jest plikiem");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    // Inserting an empty file sets the fail flag of `text`, not of `in`. Only `in` is tested, so
    // an empty file gives an empty text and no error.
    if (!in || in.bad())
        throw InputError("nie można odczytać " + whatGenitive + " \"" + path.string() + "\"");
    return text.str();
}

// Compares name by name and not as text, so "/dane/src2" does not count as lying inside
// "/dane/src". weakly_canonical resolves links in the part that exists and accepts a missing rest,
// which is needed because the output directory may not have been made yet.
bool InsideOrSame(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    const fs::path b = fs::weakly_canonical(outer, ec);
    auto ai = a.begin();
    // The walk follows `outer`. If `inner` runs out first it lies above and the answer is false;
    // if `outer` runs out first, or both end together, it is inside or the same.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())
            continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

// The names of `wanted` as `known` spells them (letters compared ignoring case); an unknown one
// is an input error naming `what` (in the genitive: "warstwy", "katalogu").
std::vector<std::string> KnownNames(const std::vector<std::string>& wanted,
                                    const std::vector<std::string>& known,
                                    const std::string& what) {
    // The result follows the order of `wanted`, and a name given twice appears twice.
    std::vector<std::string> names;
    for (const std::string& name : wanted) {
        bool found = false;
        for (const std::string& k : known) {
            // Both sides are folded, but the tree's spelling is stored, so later steps can look
            // the name up as the scan wrote it.
            if (gis::FoldCaseLocale(k) == gis::FoldCaseLocale(name)) {
                names.push_back(k);
                found = true;
                break;
            }
        }
        if (!found)
            throw InputError("w katalogu źródłowym nie ma " + what + " o nazwie \"" + name + "\"");
    }
    return names;
}

// Goes from the weakest source of settings to the strongest: defaults, then the options file, then
// the command line. Only then are the directories checked and the tree scanned, because the
// extensions depend on the settled formats, the catalogue on the scan and the exclusions on the
// compiled catalogue. Throws InputError for unusable input and NothingFound for a tree without
// layers; apart from console messages it writes nothing.
RunSetup Settle(const CommandLine& line, Console& console) {
    RunSetup setup;
    // The window's initial choices, but the wizard, which nobody can answer here.
    setup.options.AddNoExisting = true;
    setup.options.RunMergeWizard = false;
    bool wizardFromFile = false;
    if (line.optionsFile) {
        const fs::path file = Normal(*line.optionsFile);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            throw InputError("plik ustawień \"" + file.string() +
                             "\" nie istnieje albo nie jest plikiem");
        Options fromFile;  // the controls' initial states, as the window reads the file into
        try {
            ReadOptionsFile(file, fromFile);
        } catch (const OptionsFileError& error) {
            throw InputError(error.what());
        }
        // The file's set replaces the defaults as a whole, including the two choices made above.
        // This happens after the read has succeeded.
        setup.options = fromFile;
        // The wizard is recognised by neither of the other two field modes being chosen. It has to
        // be noted now, because the field mode settled below no longer shows that "add" was a
        // substitute.
        wizardFromFile = !fromFile.AddNoExisting && !fromFile.ApplyRules;
    }
    Options& o = setup.options;
    // The plain switches work in one direction: --join can turn joining on, but leaving it out
    // keeps whatever the file says. Only options with a value, such as --format, can override the
    // file both ways.
    if (line.dxf)
        o.DxfFileCheck = true;
    if (line.noShp)
        o.ShpFileCheck = false;
    setup.mif = !line.noMif;
    if (line.dirPattern)
        o.NewDirName = *line.dirPattern;
    if (line.layerPattern)
        o.NewLayerName = *line.layerPattern;
    if (line.join)
        o.JoinSimilar = true;
    if (line.touch)
        o.CheckTouching = true;
    if (line.overlap)
        o.CheckIntersection = true;
    if (line.noTolerate)
        o.TolerateCheck = false;
    // ParseCommandLine has already refused a text that does not parse, so the fallback value is
    // not reached on this path.
    if (line.targetCrs)
        o.TargetCrs = TargetCrsText(ParseTargetCrs(*line.targetCrs).value_or(TargetCrsChoice{}));
    if (line.sourceField)
        o.SourceField = true;
    if (line.format)
        o.GeoPackageOutput = *line.format == "gpkg";

    // The field mode is decided in three steps and the last one given wins: the options, then
    // --rules, then --fields. With ApplyRules in the file and `--fields add` on the command line
    // the result is AddNewFields.
    setup.fieldMode = o.ApplyRules ? FieldMergeMode::CopyByRule : FieldMergeMode::AddNewFields;
    setup.rulesText = o.Rules;
    // The rules of this file replace those of the options file; the two lists are not joined.
    if (line.rulesFile) {
        setup.rulesText = ReadWholeFile(Normal(*line.rulesFile), "plik reguł", "pliku reguł");
        setup.fieldMode = FieldMergeMode::CopyByRule;
    }
    // `--fields add` together with --rules cannot arrive here, as the parser refuses the pair, so
    // this step never undoes the choice made just above.
    if (line.fields) {
        setup.fieldMode =
            *line.fields == "rules" ? FieldMergeMode::CopyByRule : FieldMergeMode::AddNewFields;
    }
    // The warning is given only when "add" really stands in for the wizard: --fields or --rules
    // settles the mode by itself, and a check merges no fields.
    if (wizardFromFile && !line.fields && !line.rulesFile && line.command == Command::Merge) {
        console.ErrorLine(
            "trasolit-batch: ostrzeżenie: plik ustawień wybiera kreator łączenia pól, którego nie "
            "da się tu uruchomić; pola są łączone w trybie \"add\" (dodawanie nieistniejących "
            "pól), a --fields rules łączy je według reguł");
    }

    setup.source = Normal(line.source);
    setup.sourceText = setup.source.string();
    std::error_code ec;
    if (!fs::exists(setup.source, ec))
        throw InputError("katalog źródłowy \"" + setup.sourceText + "\" nie istnieje");
    if (!fs::is_directory(setup.source, ec))
        throw InputError("ścieżka \"" + setup.sourceText +
                         "\" podana jako katalog źródłowy nie wskazuje katalogu");
    setup.output = Normal(line.output);
    // A missing output directory is accepted here. PrepareOutput makes it later, when the rest of
    // the input has been found usable.
    if (fs::exists(setup.output, ec) && !fs::is_directory(setup.output, ec))
        throw InputError("ścieżka \"" + setup.output.string() +
                         "\" podana jako katalog docelowy nie wskazuje katalogu");
    // This catches an output written under the source's own path before a long scan begins; the
    // case of links inside the tree needs the list of files and is tested after the scan.
    if (InsideOrSame(setup.output, setup.source)) {
        throw InputError("katalog docelowy \"" + setup.output.string() +
                         "\" leży w drzewie katalogu źródłowego \"" + setup.sourceText + "\"");
    }
    if (const auto problem = CheckRunSettings(setup.output.string(), o.NewLayerName, o.NewDirName))
        throw InputError(*problem + " (pusty wzorzec nazw)");

    const std::vector<std::string> extensions =
        ScanExtensionsFor(o.ShpFileCheck, setup.mif, o.DxfFileCheck);
    // Choosing no format is wrong input and ends with status 2, unlike a tree in which the chosen
    // formats do not occur, which ends with status 1.
    if (extensions.empty())
        throw InputError("nie wybrano żadnego formatu plików (--no-shp i --no-mif)");
    SourceScan scan;
    try {
        scan.Run(setup.source, extensions, kWholeTreeDepth);
        // What the scan passed over is logged; a directory it could not read is an error (the
        // run goes on without it, and ends with status 1).
        for (const ScanNote& note : scan.Notes()) {
            // Errors are printed even with --quiet. The count goes into the summary and turns the
            // final status into a failure.
            if (note.kind == ScanNote::Kind::Error) {
                console.ErrorLine(note.text);
                ++setup.unreadableDirectories;
            } else if (!line.quiet) {
                console.Line(note.text);
            }
        }
        // Tested before the --dirs and --layers choices, so that an empty tree is reported as
        // empty and not as lacking the first name asked for.
        if (scan.UniqueLayerNames().empty())
            throw NothingFound("Nie znaleziono plików warstw w katalogu " + setup.sourceText);
        std::vector<std::string> directories = scan.UniqueDirectoryNames();
        // Every layer name of the tree; the directory choice below narrows the scan's own list.
        const std::vector<std::string> treeLayers = scan.UniqueLayerNames();
        std::vector<std::string> layers = treeLayers;
        if (line.dirsGiven) {
            // As a change of the directory choice in the window: the layer names are gathered
            // anew from the chosen directories, the source directory's own files left out.
            directories = KnownNames(line.dirs, scan.UniqueDirectoryNames(), "katalogu");
            layers = scan.LayersOfDirectories(directories);
        }
        // A name missing from the whole tree ends the run, while one missing only from the chosen
        // directories gives a warning. With drogi in A and budynki in B, `--dirs A --layers
        // drogi,budynki` keeps drogi and warns about budynki.
        if (line.layersGiven) {
            const std::vector<std::string> chosen = KnownNames(line.layers, treeLayers, "warstwy");
            // The names still available are copied out first, because the loop below refills the
            // same list it selects from.
            NameSet available;
            for (const std::string& name : layers)
                available.Insert(name);
            layers.clear();
            for (const std::string& name : chosen) {
                if (available.Contains(name))
                    layers.push_back(name);
                else
                    console.ErrorLine("trasolit-batch: ostrzeżenie: warstwy \"" + name +
                                      "\" nie ma w żadnym z wybranych katalogów");
            }
        }
        // Held by a shared pointer because the settings of the merge or the check refer to the
        // same object, with the file checks stored in it below.
        setup.catalogue = std::make_shared<DirectoryFilter>(CompileCatalogue(
            setup.source, scan.ScanExtensions(), scan.ScanDepth(), directories, layers));
    } catch (const ScanError& error) {
        throw InputError(error.what());
    }
    // The scan follows links to directories, so the output may lie in the walked tree without
    // lying under the source's own path; earlier results found there would be merged again.
    for (const std::vector<std::string>& entries : setup.catalogue->Entries) {
        // Entries from index 1 on are compared as file paths; the first one is left out.
        for (size_t k = 1; k < entries.size(); ++k) {
            // InsideOrSame resolves links, and that is what finds this case: with /dane/stare
            // linking to /wyniki, the file /dane/stare/x.shp resolves to /wyniki/x.shp, which lies
            // inside the output.
            if (InsideOrSame(entries[k], setup.output)) {
                throw InputError("katalog docelowy \"" + setup.output.string() +
                                 "\" leży w drzewie katalogu źródłowego \"" + setup.sourceText +
                                 "\" (przez dowiązanie, jako \"" + entries[k] + "\")");
            }
        }
    }

    // The file choice of page 1: every file taken but the excluded ones.
    const std::vector<std::string> files = setup.catalogue->FileList();
    // One flag for each file, in the order of FileList; StoreChecks gets the flags without the
    // names, so the order must not change in between.
    std::vector<bool> checked(files.size(), true);
    for (const std::string& exclude : line.excludeFiles) {
        fs::path p(exclude);
        // A relative path counts from the source directory, not from the current one as the other
        // paths on the command line do.
        if (p.is_relative())
            p = setup.source / p;
        // Both sides are brought to the same form before comparing: with the source /dane,
        // "a/../b/drogi.shp" becomes "/dane/b/drogi.shp". Links are not followed here.
        const std::string wanted = p.lexically_normal().generic_string();
        bool found = false;
        for (size_t j = 0; j < files.size(); ++j) {
            const std::string file = fs::path(files[j]).lexically_normal().generic_string();
            if (file == wanted || gis::UpperAscii(file) == gis::UpperAscii(wanted)) {
                checked[j] = false;
                found = true;
            }
        }
        // A path that matches nothing ends the run; otherwise a typing error would quietly merge
        // the very file that was to be left out.
        if (!found) {
            throw InputError("--exclude-file \"" + exclude +
                             "\" nie wskazuje żadnego z plików warstw wziętych z katalogu "
                             "źródłowego");
        }
    }
    setup.selectedFileCount = setup.catalogue->StoreChecks(checked);
    return setup;
}

// The output system the settled TargetCrs names, with the catalogue of `catalogueFolder` for
// naming the systems met and reading MIF CoordSys lines; a code the catalogue has no ESRI WKT
// entry of is input the run cannot use.
void SettleOutputSystem(RunSetup& setup, const fs::path& catalogueFolder) {
    // The text may come from the options file, which the command-line parser never checked. One
    // that does not parse falls back to the default choice instead of ending the run.
    const TargetCrsChoice choice =
        ParseTargetCrs(setup.options.TargetCrs).value_or(TargetCrsChoice{});
    // Leaving before the load means that a run without a target system does not need the catalogue
    // folder at all.
    if (choice.kind == TargetCrsChoice::Kind::None)
        return;
    try {
        const KnownSystems catalogue = KnownSystems::Load(catalogueFolder);
        for (const KnownSystem& known : catalogue.Systems())
            setup.knownSystems.push_back({known.Name, known.Text, known.Epsg});
    } catch (const KnownSystemsError& error) {
        throw InputError(error.what());
    }
    // The target is not known yet, so only the mode and the loaded list are handed on to the
    // merge.
    if (choice.kind == TargetCrsChoice::Kind::First) {
        setup.outputSystemMode = OutputSystemMode::FirstOccurrence;
        return;
    }
    const CatalogueSystem* entry = CatalogueEntryForEpsg(setup.knownSystems, choice.epsg);
    if (entry == nullptr) {
        throw InputError("układu wynikowego EPSG:" + std::to_string(choice.epsg) +
                         " nie ma w katalogu układów \"" + catalogueFolder.string() + "\"");
    }
    setup.outputSystemMode = OutputSystemMode::Chosen;
    // Copied by value, so the chosen system no longer depends on the list that was searched.
    setup.outputSystem = *entry;
}

// The output directory made when missing, and a file written and removed in it; the run may
// then write there. On a failure nothing made is left behind.
void PrepareOutput(const fs::path& output) {
    std::error_code ec;
    fs::path firstMade;
    // Climbs from the output to its nearest existing ancestor and leaves the topmost missing
    // directory in firstMade. For /w/a/b with only /w present it passes /w/a/b and stops with
    // /w/a. This must come before the directories are made, since afterwards nothing would be
    // missing.
    for (fs::path p = output; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        firstMade = p;
        // A root is its own parent, so a root that does not exist, such as an absent drive, would
        // keep the loop going for ever.
        if (p == p.parent_path())
            break;
    }
    fs::create_directories(output, ec);
    // The directory test covers a path that exists as something else without an error being set; a
    // reason is then supplied so that the message does not end empty.
    if (ec || !fs::is_directory(output)) {
        const std::error_code reason = ec ? ec : std::make_error_code(std::errc::not_a_directory);
        throw InputError("nie można utworzyć katalogu docelowego \"" + output.string() +
                         "\": " + gis::SystemErrorText(reason));
    }
    // The clock count makes a clash with an existing file unlikely; such a file would be emptied
    // and then removed.
    const fs::path probe =
        output / (".trasolit-batch-probe-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // The inner block closes the file before it is removed, because Windows does not delete a file
    // that is still open.
    bool writable = false;
    {
        std::ofstream file(probe, std::ios::binary);
        writable = static_cast<bool>(file << "probe");
    }
    fs::remove(probe, ec);
    if (!writable) {
        // Removes only what was made here. When the output directory existed before, firstMade is
        // empty and nothing but the probe is touched.
        if (!firstMade.empty())
            fs::remove_all(firstMade, ec);
        throw InputError("nie można zapisywać w katalogu docelowym \"" + output.string() + "\"");
    }
}

// Does nothing without --json. A failed write is reported and raises the status, but throws
// nothing, because the run's own results are already finished.
void WriteJson(const std::optional<std::string>& path, const std::string& text, Console& console,
               int& status) {
    if (!path)
        return;
    std::ofstream file(Normal(*path), std::ios::binary | std::ios::trunc);
    file << text;
    // Closing writes out what is still buffered, so an error such as a full disk shows in the test
    // below and not unnoticed in the destructor.
    file.close();
    if (!file) {
        console.ErrorLine("trasolit-batch: nie można zapisać podsumowania do pliku \"" + *path +
                          "\"");
        // The larger status is kept, so a worse result found earlier is not lowered.
        status = std::max(status, kStatusFailed);
    }
}

// The run's own new directory (Dane_05.01.2027_10-00-00, or with "_2", "_3", ... when an
// earlier run took the name); one that cannot be made leaves the run nowhere to write.
fs::path MakeRunDirectory(const RunSetup& setup, const RunClockTexts& clock) {
    // Takes the place of an exception: the path tried is returned as well, and the message below
    // can name it.
    std::error_code failure;
    const fs::path directory =
        PrepareRunDirectory(setup.output, setup.source, clock.date, clock.time, &failure);
    if (failure) {
        throw InputError("nie można utworzyć katalogu przebiegu \"" + directory.string() +
                         "\": " + gis::SystemErrorText(failure));
    }
    return directory;
}

// Shared by both commands; prints nothing when the count is zero.
void UnreadableDirectoriesLine(const RunSummary& summary, Console& console) {
    if (summary.unreadableDirectories > 0) {
        console.ErrorLine("trasolit-batch: nieodczytane katalogi: " +
                          std::to_string(summary.unreadableDirectories) +
                          " (ich pliki nie wzięły udziału w przebiegu)");
    }
}

// Rounds to hundredths: 12.345678 gives "12.35 s". snprintf cuts an overlong text to fit the
// buffer instead of writing past it.
std::string ElapsedText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// The steady clock is used because a change of the system time during a long run would distort the
// result.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `start`: when the command began (the scan included).
int RunMerge(const CommandLine& line, RunSetup& setup, const BatchEnvironment& env,
             Console& console, const std::atomic<bool>& stop,
             std::chrono::steady_clock::time_point start) {
    // The clock texts are taken once, so the name of the run directory and the date and time given
    // to the naming patterns agree even if a second passes in between.
    const RunClockTexts clock = CurrentClockTexts();
    const Options& o = setup.options;
    MergeSettings settings;
    settings.catalogue = setup.catalogue;
    settings.mainDirectory = setup.sourceText;
    // Makes the directory on disk at this point, before the report path is known.
    settings.runDirectory = MakeRunDirectory(setup, clock);
    settings.newLayerName = o.NewLayerName;
    settings.newDirName = o.NewDirName;
    settings.dateText = clock.date;
    settings.timeText = clock.time;
    settings.timeSeparator = clock.timeSeparator;
    settings.startText = CheckStartTime(std::chrono::system_clock::now(), clock.timeSeparator);
    settings.selectedFileCount = setup.selectedFileCount;
    settings.joinSimilar = o.JoinSimilar;
    settings.touchCheck = o.CheckTouching;
    settings.intersectionCheck = o.CheckIntersection;
    settings.tolerate = o.TolerateCheck;
    settings.openReport = line.open;
    settings.fieldMode = setup.fieldMode;
    settings.outputFormat = o.GeoPackageOutput ? OutputFormat::GeoPackage : OutputFormat::Shapefile;
    settings.ruleList = ParseRuleList(setup.rulesText);
    settings.outputSystemMode = setup.outputSystemMode;
    settings.outputSystem = setup.outputSystem;
    settings.knownSystems = setup.knownSystems;
    settings.sourceField = o.SourceField;
    // The number given with -j wins; otherwise the caller's default is used.
    const int jobs = line.jobs.value_or(env.defaultJobs);

    RunSummary summary;
    summary.command = "merge";
    summary.source = setup.sourceText;
    summary.output = setup.output.string();
    summary.runDirectory = settings.runDirectory.string();
    summary.jobs = jobs;

    MergeRun run(settings);
    summary.report = run.ReportPath().string();
    Progress progress(setup.catalogue->TakenLayerCount(), setup.selectedFileCount, true);
    // Declared outside the block below because its results are read for the summary, and after
    // `progress`, to which it keeps a pointer and which must therefore be destroyed later.
    ParallelLayerMerge layers(jobs, &progress);
    {
        ConsoleObserver observer(console, line.quiet, &progress, false);
        try {
            run.Start(observer);
        } catch (const ReportFileError& error) {
            // Lines the observer still holds are written first, so that the error comes after
            // them.
            observer.Flush();
            console.ErrorLine(std::string("trasolit-batch: ") + error.what());
            // Without a report file the run ends here, with no summary table and no JSON.
            return kStatusUsage;
        }
        std::optional<ProgressBar> bar;
        // The bar is drawn only on a terminal, so a redirected error stream gets just the
        // messages.
        if (env.errIsTerminal)
            bar.emplace(console, progress);
        // std::ref lets the run work on `layers` itself; a copy would gather the results and leave
        // Results() empty below.
        run.TransferDirs(observer, stop, std::ref(layers));
        // The bar ends with the work, before the observer goes and before the summary is printed.
        bar.reset();
    }

    int completed = 0;
    for (const LayerResult& layer : layers.Results()) {
        summary.failedOccurrences += layer.failedOccurrences;
        summary.untransformedOccurrences += layer.untransformedOccurrences;
        summary.failedLayers += layer.failedLayers;
        // Only layers with a row count as done. With 5 names taken and a stop after 3 rows the run
        // was stopped; with 5 rows it was complete even though the flag is set.
        completed += layer.hasRow ? 1 : 0;
    }
    // Stopped only when the stop left some layer name undone: one that came after the last
    // name was saved changed nothing.
    summary.stopped = stop.load() && completed < setup.catalogue->TakenLayerCount();
    summary.reportWritten = run.ReportWritten();
    summary.seconds = SecondsSince(start);
    summary.unreadableDirectories = setup.unreadableDirectories;
    // Occurrences merged without transformation are left out of this test on purpose of the
    // status: they give a warning below but do not make the run a failure.
    const bool failed = summary.failedOccurrences > 0 || summary.failedLayers > 0 ||
                        summary.unreadableDirectories > 0 || summary.stopped ||
                        !summary.reportWritten;
    summary.status = failed ? kStatusFailed : kStatusDone;

    // The summary is printed with --quiet as well; that option only reaches the scan notes and the
    // observer.
    console.Line("");
    console.Out() << MergeSummaryTable(layers.Results());
    // "przy 1 zadaniu", "przy N zadaniach": the locative plural is the same for every N > 1.
    console.Line("Łączny czas: " + ElapsedText(summary.seconds) + " przy " + std::to_string(jobs) +
                 (jobs == 1 ? " zadaniu" : " zadaniach") +
                 " (czasy w tabeli dotyczą poszczególnych warstw)");
    console.Line("Katalog przebiegu: " + summary.runDirectory);
    console.Line("Raport: " + summary.report);
    // The map has a line only when it was written, and its absence does not affect the status.
    if (run.MapReportWritten())
        console.Line("Mapa: " + run.MapReportPath().string());
    if (summary.failedOccurrences > 0 || summary.failedLayers > 0) {
        console.ErrorLine(
            "trasolit-batch: nieudane wystąpienia: " + std::to_string(summary.failedOccurrences) +
            ", nieudane warstwy: " + std::to_string(summary.failedLayers));
    }
    UnreadableDirectoriesLine(summary, console);
    if (summary.untransformedOccurrences > 0) {
        console.ErrorLine(
            "trasolit-batch: ostrzeżenie: wystąpienia bez przeliczenia współrzędnych "
            "(nieznany układ): " +
            std::to_string(summary.untransformedOccurrences));
    }
    if (!summary.reportWritten)
        console.ErrorLine("trasolit-batch: nie udało się zapisać raportu");
    if (summary.stopped)
        console.ErrorLine("trasolit-batch: przebieg przerwano przed końcem");
    // A copy is passed on, so a failed JSON write changes the exit status while the summary keeps
    // the status of the run itself.
    int status = summary.status;
    WriteJson(line.jsonFile, MergeSummaryJson(summary, layers.Results()), console, status);
    return status;
}

int RunCheck(const CommandLine& line, RunSetup& setup, const BatchEnvironment& env,
             Console& console, const std::atomic<bool>& stop,
             std::chrono::steady_clock::time_point start) {
    // The catalogue is loaded before the run directory is made, so that a missing one does not
    // leave an empty run directory behind.
    KnownSystems known;
    try {
        known = KnownSystems::Load(env.programDirectory / "polska_uklady");
    } catch (const KnownSystemsError& error) {
        console.ErrorLine(std::string("trasolit-batch: ") + error.what());
        return kStatusUsage;
    }
    const RunClockTexts clock = CurrentClockTexts();
    CoordinateCheckSettings settings;
    settings.catalogue = setup.catalogue;
    settings.mainDirectory = setup.sourceText;
    settings.startTime = CheckStartTime(std::chrono::system_clock::now(), clock.timeSeparator);
    settings.runDirectory = MakeRunDirectory(setup, clock);
    settings.openReport = line.open;

    RunSummary summary;
    summary.command = "check";
    summary.source = setup.sourceText;
    summary.output = setup.output.string();
    summary.runDirectory = settings.runDirectory.string();
    // The check has no -j option, so the summary reports a single job.
    summary.jobs = 1;

    // `known` is moved from here and must not be used afterwards.
    CoordinateCheck check(settings, std::move(known));
    summary.report = check.ReportPath().string();
    Progress progress(-1, setup.selectedFileCount, false);
    {
        ConsoleObserver observer(console, line.quiet, &progress, true);
        // Only opening the report is guarded here, as in RunMerge: other exceptions pass on to
        // BatchMain and end with the general failure status.
        try {
            check.Start(observer);
        } catch (const ReportFileError& error) {
            observer.Flush();
            console.ErrorLine(std::string("trasolit-batch: ") + error.what());
            return kStatusUsage;
        }
        std::optional<ProgressBar> bar;
        if (env.errIsTerminal)
            bar.emplace(console, progress);
        check.ScanDirsForPrjs(observer, stop);
        bar.reset();
    }
    summary.failedOccurrences = check.FailedOccurrences();
    // A stop counts only when fewer parts were gathered than layers taken: 3 of 4 is a stopped
    // run, 4 of 4 a complete one. The cast keeps the comparison between signed numbers.
    summary.stopped =
        stop.load() && static_cast<int>(check.Parts().size()) < setup.catalogue->TakenLayerCount();
    summary.reportWritten = check.ReportWritten();
    summary.seconds = SecondsSince(start);
    summary.unreadableDirectories = setup.unreadableDirectories;
    // The same conditions as in the merge, except that a check counts no failed layers.
    summary.status = summary.failedOccurrences > 0 || summary.unreadableDirectories > 0 ||
                             summary.stopped || !summary.reportWritten
                         ? kStatusFailed
                         : kStatusDone;

    console.Line("");
    console.Out() << CheckSummaryTable(check.Parts());
    console.Line("Katalog przebiegu: " + summary.runDirectory);
    console.Line("Raport: " + summary.report);
    if (summary.failedOccurrences > 0) {
        console.ErrorLine("trasolit-batch: nieudane wystąpienia: " +
                          std::to_string(summary.failedOccurrences));
    }
    UnreadableDirectoriesLine(summary, console);
    if (!summary.reportWritten)
        console.ErrorLine("trasolit-batch: nie udało się zapisać raportu");
    if (summary.stopped)
        console.ErrorLine("trasolit-batch: przebieg przerwano przed końcem");
    int status = summary.status;
    WriteJson(line.jsonFile, CheckSummaryJson(summary, check.Parts()), console, status);
    return status;
}

}  // namespace

// Turns the exceptions of both commands into exit statuses. `out` and `err` must point to streams;
// `stop` may be null.
int BatchMain(const std::vector<std::string>& args, const BatchEnvironment& environment) {
    const auto start = std::chrono::steady_clock::now();
    Console console(*environment.out, *environment.err);
    CommandLine line;
    try {
        line = ParseCommandLine(args);
    } catch (const UsageError& error) {
        console.ErrorLine(std::string("trasolit-batch: ") + error.what());
        console.Err() << UsageHint();
        return kStatusUsage;
    }
    // Help and version end here, before any path is looked at or an output directory made.
    if (line.command == Command::Help) {
        console.Out() << HelpText();
        return kStatusDone;
    }
    if (line.command == Command::Version) {
        console.Out() << VersionText();
        return kStatusDone;
    }
    // Stands in when the caller gives no stop flag, so the code below can take a reference without
    // testing for null. It is declared outside the try block to outlive the run that refers to it.
    const std::atomic<bool> never{false};
    const std::atomic<bool>& stop = environment.stop != nullptr ? *environment.stop : never;
    try {
        RunSetup setup = Settle(line, console);
        // A check skips this step, so a target system set in the options file has no effect on it.
        if (line.command == Command::Merge)
            SettleOutputSystem(setup, environment.programDirectory / "polska_uklady");
        // Comes after settling, so that refused input leaves no new output directory behind.
        PrepareOutput(setup.output);
        return line.command == Command::Merge
                   ? RunMerge(line, setup, environment, console, stop, start)
                   : RunCheck(line, setup, environment, console, stop, start);
    } catch (const InputError& error) {
        // This type and NothingFound have to be caught ahead of std::exception, their common base,
        // or unusable input would end with the general failure status.
        console.ErrorLine(std::string("trasolit-batch: ") + error.what());
        return kStatusUsage;
    } catch (const NothingFound& error) {
        console.ErrorLine(std::string("trasolit-batch: ") + error.what());
        return kStatusFailed;
    } catch (const std::exception& error) {
        // Whatever the engine did not handle itself ends the run, reported, as a failure.
        console.ErrorLine(std::string("trasolit-batch: przebieg się nie powiódł: ") + error.what());
        return kStatusFailed;
    }
}

}  // namespace trasolit::batch
