#include "batch/BatchOptions.h"

#include <charconv>
#include <functional>
#include <map>

#ifndef TRASOLIT_VERSION
#define TRASOLIT_VERSION "unknown"
#endif

namespace trasolit::batch {

namespace {

std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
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

int ParseJobs(const std::string& text) {
    int jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 1024)
        throw UsageError("-j wants a number of jobs from 1 to 1024, not \"" + text + "\"");
    return jobs;
}

// The options of both commands, and those of the merge alone.
struct OptionEntry {
    bool takesValue;
    bool mergeOnly;
    std::function<void(CommandLine&, const std::string&)> apply;
};

const std::map<std::string, OptionEntry>& KnownOptions() {
    static const std::map<std::string, OptionEntry> options = {
        {"--dxf", {false, false, [](CommandLine& c, const std::string&) { c.dxf = true; }}},
        {"--no-mif", {false, false, [](CommandLine& c, const std::string&) { c.noMif = true; }}},
        {"--no-shp", {false, false, [](CommandLine& c, const std::string&) { c.noShp = true; }}},
        {"--layers",
         {true, false,
          [](CommandLine& c, const std::string& v) {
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
              if (v != "add" && v != "rules")
                  throw UsageError("--fields wants \"add\" or \"rules\", not \"" + v + "\"");
              c.fields = v;
          }}},
        {"--rules", {true, true, [](CommandLine& c, const std::string& v) { c.rulesFile = v; }}},
        {"--jobs",
         {true, true, [](CommandLine& c, const std::string& v) { c.jobs = ParseJobs(v); }}},
    };
    return options;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h")
            return line;  // Command::Help
    }
    for (const std::string& arg : args) {
        if (arg == "--version") {
            line.command = Command::Version;
            return line;
        }
    }
    if (args.empty())
        throw UsageError("no command given");
    if (args[0] == "check")
        line.command = Command::Check;
    else if (args[0] == "merge")
        line.command = Command::Merge;
    else
        throw UsageError("unknown command \"" + args[0] + "\" (the commands: check, merge)");
    const bool merge = line.command == Command::Merge;

    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // -j N, -jN, --jobs N, --jobs=N.
        std::optional<std::string> value;
        if (arg.starts_with("-j") && !arg.starts_with("--")) {
            if (arg.size() > 2)
                value = arg.substr(2);
            arg = "--jobs";
        } else if (const size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
        }
        const auto known = KnownOptions().find(arg);
        if (known == KnownOptions().end())
            throw UsageError("unknown option \"" + args[i] + "\"");
        if (known->second.mergeOnly && !merge)
            throw UsageError("\"" + arg + "\" is an option of the merge only");
        if (known->second.takesValue) {
            if (!value) {
                if (i + 1 >= args.size())
                    throw UsageError("\"" + arg + "\" wants a value");
                value = args[++i];
            }
            known->second.apply(line, *value);
        } else {
            if (value)
                throw UsageError("\"" + arg + "\" takes no value");
            known->second.apply(line, {});
        }
    }
    if (positional.size() < 2)
        throw UsageError("the command wants SOURCE and OUTPUT");
    if (positional.size() > 2)
        throw UsageError("unexpected argument \"" + positional[2] + "\"");
    line.source = positional[0];
    line.output = positional[1];
    if ((line.touch || line.overlap) && !line.join)
        throw UsageError("--touch and --overlap check joined objects: they want --join");
    if (line.fields == "add" && line.rulesFile)
        throw UsageError("--rules applies to --fields rules, not to --fields add");
    return line;
}

std::string VersionText() {
    return std::string("trasolit-batch ") + TRASOLIT_VERSION + "\n";
}

std::string UsageHint() {
    return "Usage: trasolit-batch check|merge SOURCE OUTPUT [options]\n"
           "Try \"trasolit-batch --help\" for every option.\n";
}

std::string HelpText() {
    return R"(Usage: trasolit-batch check SOURCE OUTPUT [options]
       trasolit-batch merge SOURCE OUTPUT [options]

The window's two runs from a shell, with the same results. Both scan the tree under SOURCE,
take every layer file found (Shapefiles and MIF files, as the window does) and write into a new
run directory "<source name>_<date>_<time>" created inside OUTPUT (made when missing; it may not
lie inside SOURCE).

  check   the coordinate-system check: writes raport_prjs.html into the run directory.
  merge   the merge: every layer name into one output Shapefile in a tree mirroring SOURCE,
          with its .prj, and raport.html in the run directory.

Choice of layers (both commands):
  --dxf                 also take DXF drawings
  --no-mif              leave out MIF files
  --no-shp              leave out Shapefiles
  --layers NAME,...     only these layer names (letter case ignored)
  --dirs NAME,...       only the subdirectories of these names, at every level; layers found
                        only in SOURCE itself are then left out, as in the window
  --exclude-file PATH   leave out this one layer file (absolute, or relative to SOURCE); may
                        be given more than once

Merge only:
  --dir-pattern P       names of the mirrored directories (default "[Oryginalna]")
  --layer-pattern P     names of the output layers (default "[Oryginalna]"); the tokens
                        [Oryginalna], [Data] and [Czas] stand for the source name, the date
                        and the time
  --join                join adjacent objects with identical attributes
  --touch               with --join: record joined objects that touch
  --overlap             with --join: record joined objects that overlap
  --no-tolerate         with --join: no tolerance for tiny distances (about 1e-13) while
                        joining and checking touching
  --fields add|rules    bringing differing fields together: "add" (default) adds the missing
                        fields; "rules" pairs them by the field rules
  --rules FILE          the field rules, one [A]=[B] per line (the values of field B go into
                        field A); implies --fields rules
  -j N, --jobs N        merge N layer names at once (default: the number of cores); the
                        output, the report and the log are the same for every N

Settings, output and exit:
  --options FILE        take every setting from an options.ini of the window (patterns,
                        joining, field choice and rules, formats); the options above given as
                        well come on top. The wizard cannot ask anyone here: a file that chooses
                        it gets "add" instead, with a warning. The report-opening keys are not
                        used: the batch opens a report only with --open.
  --open                open the report with the desktop's application at the end
  --quiet               no run log lines on standard output (the summary stays)
  --json FILE           also write the summary as JSON into FILE
  --help, -h            this text
  --version             the program's version

A progress bar (layers done of all, objects, elapsed and remaining time) is drawn on standard
error while it is a terminal; the run log goes to standard output, followed by a summary table
per layer name.

Exit status: 0 when everything was checked or merged; 1 when an occurrence or a layer name
failed (the count is printed on standard error); 2 for wrong usage or an unusable source or
output directory (nothing is written then).

Examples:
  trasolit-batch check ~/Dane_testowe ~/wyniki
  trasolit-batch merge ~/Dane_testowe ~/wyniki --join --touch --layers Drogi,Budynki
  trasolit-batch merge ~/Dane_testowe ~/wyniki --options ~/.config/trasolit/options.ini -j 8 \
      --json ~/wyniki/podsumowanie.json --quiet
)";
}

}  // namespace trasolit::batch
