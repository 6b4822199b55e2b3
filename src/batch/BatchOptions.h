#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The command line of trasolit-batch: `check SOURCE OUTPUT [options]` and
// `merge SOURCE OUTPUT [options]`, read into plain values. What the options mean for a run (the
// window's defaults, the options file, the field rules) is settled by BatchRun.
namespace trasolit::batch {

// A command line that cannot be run: the message says what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Command { Help, Version, Check, Merge };

struct CommandLine {
    Command command = Command::Help;
    std::string source;
    std::string output;

    // Layer kinds; unset means the window's (or the options file's) choice.
    bool dxf = false;
    bool noMif = false;
    bool noShp = false;
    std::vector<std::string> layers;        // --layers, empty: every layer name
    std::vector<std::string> dirs;          // --dirs, empty: every directory name
    bool dirsGiven = false;                 // --dirs was given (an empty list chooses none)
    bool layersGiven = false;               // --layers was given
    std::vector<std::string> excludeFiles;  // --exclude-file, each one occurrence
    std::optional<std::string> dirPattern;
    std::optional<std::string> layerPattern;
    bool join = false;
    bool touch = false;
    bool overlap = false;
    bool noTolerate = false;
    std::optional<std::string> format;     // "shp" or "gpkg"
    std::optional<std::string> fields;     // "add" or "rules"
    std::optional<std::string> targetCrs;  // "none", "first" or "EPSG:<code>", as written
    bool sourceField = false;
    std::optional<std::string> rulesFile;
    std::optional<std::string> optionsFile;
    bool open = false;
    bool quiet = false;
    std::optional<std::string> jsonFile;
    std::optional<int> jobs;
};

// Reads the arguments after the program name. Throws UsageError for an unknown command or
// option, a missing or malformed value, or a missing or surplus SOURCE/OUTPUT. "--help" and
// "--version" anywhere win over everything else.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help: every option with what it does, and examples.
std::string HelpText();
// The text of --version.
std::string VersionText();
// The short hint printed after a usage error.
std::string UsageHint();

}  // namespace trasolit::batch
