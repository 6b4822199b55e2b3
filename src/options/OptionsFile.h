#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The options file "options.ini": the user's settings kept between program starts. Plain C++ so
// that the reading rules are tested without a window; MainForm binds the values to its controls.
//
// Layout: a section line "[Options]" and one "Key=Value" line per key, UTF-8. Reading follows the
// rules of the classic INI functions: section and keys match ignoring case, blanks around a value
// are dropped, one pair of enclosing quotes is removed, a value is read up to 2047 characters.
// A boolean is read as an integer ("0x" for hexadecimal), any non-zero value is true; a missing
// key or a value that is no integer leaves the setting as it was.
namespace trasolit {

// The fifteen settings, in the order of the file. The initial values are those written when the
// program creates the file.
struct Options {
    std::string NewDirName = "[Oryginalna]";
    std::string NewLayerName = "[Oryginalna]";
    std::string MainDirectory;
    bool CheckIntersection = false;
    bool CheckTouching = false;
    bool JoinSimilar = false;
    bool OpenPrjRaport = true;
    bool OpenRaport = true;
    bool TolerateCheck = true;
    // AddNoExisting, RunMergeWizard and ApplyRules are one group of radio buttons.
    bool AddNoExisting = false;
    bool RunMergeWizard = true;
    bool ApplyRules = false;
    bool ShpFileCheck = true;
    bool DxfFileCheck = false;
    // The field rules, lines separated by "\n"; stored with "&" in place of each line break.
    std::string Rules;
    // "Format wyniku": GeoPackage instead of Shapefile output. Written after the fifteen keys
    // above, so that files written before it read as they did.
    bool GeoPackageOutput = false;
    // "Układ wynikowy" as TargetCrsChoice writes it ("none", "first", "EPSG:2180"), and
    // "Zapisz źródło obiektów"; after GeoPackageOutput, for the same reason.
    std::string TargetCrs = "none";
    bool SourceField = false;

    bool operator==(const Options&) const = default;
};

// The output system of a merge as the options file and trasolit-batch's --target-crs write it:
// "none" (no transformation), "first" (the first occurrence's system) or "EPSG:<code>" (the
// catalogue's system of that code).
struct TargetCrsChoice {
    enum class Kind { None, First, Epsg } kind = Kind::None;
    int epsg = 0;

    bool operator==(const TargetCrsChoice&) const = default;
};
// Letters ignoring case; nothing for any other text (a code must be a positive number).
std::optional<TargetCrsChoice> ParseTargetCrs(std::string_view text);
std::string TargetCrsText(const TargetCrsChoice& choice);

// A file that cannot be read or written; the message names the file.
class OptionsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest value read, in characters.
constexpr std::size_t kMaxOptionValueLength = 2047;

// The text of the options file for `options`.
std::string FormatOptions(const Options& options);

// Applies the keys found in `fileText` to `options`, one after another in the order of the
// fields above; what is missing or malformed is left as it was. Setting one of the radio group
// true makes the other two false; setting one false changes only that one.
void ParseOptionsInto(std::string_view fileText, Options& options);

// Writes the whole file; throws OptionsFileError naming `path` when it cannot be written.
void WriteOptionsFile(const std::filesystem::path& path, const Options& options);

// Reads `path` into `options`; throws OptionsFileError naming `path` when it exists and cannot
// be read.
void ReadOptionsFile(const std::filesystem::path& path, Options& options);

// The start-up load: when `path` does not exist it is created first from `options` (the
// controls' initial states); then it is read into `options`.
void LoadOptionsFile(const std::filesystem::path& path, Options& options);

// The options file of an installed program: "options.ini" in `userConfigDirectory` (created
// when missing), never beside the program, whose directory belongs to the installation.
std::filesystem::path UserOptionsFileLocation(const std::filesystem::path& userConfigDirectory);

// Where the options file lives: "options.ini" in `programDirectory` when a file can be written
// there, otherwise in `userConfigDirectory` (created when missing) when that can be written;
// when neither can, the one beside the program, whose write will then report the error.
std::filesystem::path OptionsFileLocation(const std::filesystem::path& programDirectory,
                                          const std::filesystem::path& userConfigDirectory);

// The value forms of single keys, exposed for the tests of the reading rules.
// Blanks dropped, one pair of enclosing quotes (double or single) removed, cut to
// kMaxOptionValueLength characters (code points; a UTF-8 sequence is never split).
std::string CleanOptionValue(std::string_view raw);
// An integer in decimal or, after "0x", hexadecimal, with an optional sign; false when the text
// is none or does not fit 32 bits.
bool ParseOptionInteger(std::string_view text, long long& value);
// The line breaks of the field rules as "&", and back.
std::string EncodeRules(std::string_view rules);
std::string DecodeRules(std::string_view stored);

}  // namespace trasolit
