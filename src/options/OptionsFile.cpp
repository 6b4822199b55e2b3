/*
 * Stores the program's options as key=value lines in an INI section and reads them back.
 * LoadOptionsFile writes the current options when the file does not exist, then reads it in either
 * case. Reading goes from ReadSection, which collects raw values in a map, through Reader, which
 * cleans and converts them, to ParseOptionsInto, which assigns them; a missing key or an
 * unreadable number leaves the option as it was, so callers fill in defaults beforehand. Failures
 * to open, read or write become an OptionsFileError with the system's reason where there is one.
 * OptionsFileLocation picks the path by testing which place can be written.
 */
#include "options/OptionsFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

#include "gis/core/FileNames.h"
#include "gis/core/TextCompare.h"

namespace trasolit {

namespace {

constexpr std::string_view kSection = "Options";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The length test keeps a lone quote character from counting as both ends, which would also make
// the size - 2 in CleanOptionValue wrap around.
bool IsEnclosedInQuotes(std::string_view text) {
    return text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
           text.back() == text.front();
}

// The first `count` code points of a UTF-8 text (bytes that start no sequence count as one).
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Continuation bytes are passed over uncounted, so the cut falls just before the start of
        // a character. For "żab" and a count of 2, the "ż" takes bytes 0 and 1, "a" is byte 2, and
        // the text is cut at byte 3.
        if ((byte & 0xC0) != 0x80) {
            if (characters == count) {
                return text.substr(0, i);
            }
            ++characters;
        }
    }
    return text;
}

// Tells something only when the caller has set errno to 0 before the operation; otherwise an older
// error could be reported. An errno still 0 gives an empty text, and WithReason then adds nothing.
std::string SystemReason() {
    const int error = errno;
    return error != 0 ? std::generic_category().message(error) : std::string();
}

std::string WithReason(std::string message, const std::string& reason) {
    if (!reason.empty()) {
        message += ": " + reason;
    }
    return message;
}

// A value as written: quoted when reading would otherwise drop its blanks or its own quotes.
std::string ValueForFile(const std::string& value) {
    // CleanOptionValue takes off one pair of quotes, so one extra pair is enough: 'a' with its own
    // quotes is written as "'a'" and read back as 'a'. Values with quotes at one end only are
    // written as they are.
    const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                                IsEnclosedInQuotes(value));
    return needsQuotes ? '"' + value + '"' : value;
}

// The keys of the section "Options" (upper-cased a..z) with their raw values; the first of a key
// written twice counts, and only the first section of that name is read.
std::map<std::string, std::string> ReadSection(std::string_view text) {
    // With the byte order mark left in place, a section header on the first line would not begin
    // with "[" and the section would be missed.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::map<std::string, std::string> values;
    bool inSection = false;
    bool sectionSeen = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // A header without its closing bracket is taken to the end of the line, so "[Options"
            // still opens the section.
            const std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            // Once the section has been seen, the next header of whatever name ends it for good, a
            // second [Options] included.
            if (sectionSeen) {
                inSection = false;
            } else if (gis::EqualsIgnoreCaseAscii(name, kSection)) {
                inSection = true;
                sectionSeen = true;
            }
            continue;
        }
        // The first "=" splits the line, so a value may contain more of them: "Rules=a=b" gives
        // the value "a=b".
        const std::size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        const std::string key = gis::UpperAscii(Trim(line.substr(0, equals)));
        // emplace does not replace an existing entry, which is what lets the first of two equal
        // keys win. The value stays raw here, and Reader cleans it on each lookup.
        values.emplace(key, std::string(line.substr(equals + 1)));
    }
    return values;
}

class Reader {
public:
    explicit Reader(std::string_view text) : values_(ReadSection(text)) {}

    // The new value when the key is there.
    bool String(std::string_view key, std::string& target) const {
        const std::string* raw = Find(key);
        if (raw == nullptr) {
            return false;
        }
        // A key with nothing after the "=" counts as present and empties the target; only a
        // missing key keeps the old value.
        target = CleanOptionValue(*raw);
        return true;
    }

    // The new value when the key holds an integer.
    bool Boolean(std::string_view key, bool& target) const {
        const std::string* raw = Find(key);
        long long value = 0;
        // Any integer other than 0 means true, so "-1" and "0x10" do too. Words such as "true" and
        // an empty value are no integers and leave the target unchanged.
        if (raw == nullptr || !ParseOptionInteger(CleanOptionValue(*raw), value)) {
            return false;
        }
        target = value != 0;
        return true;
    }

private:
    const std::string* Find(std::string_view key) const {
        const auto it = values_.find(gis::UpperAscii(key));
        return it == values_.end() ? nullptr : &it->second;
    }

    std::map<std::string, std::string> values_;
};

// One button of the radio group set from the file: checked unchecks the other two.
void ReadRadio(const Reader& reader, std::string_view key, bool& target, bool& other1,
               bool& other2) {
    // A button read as 0 leaves the other two alone; only one read as 1 clears them.
    if (reader.Boolean(key, target) && target) {
        other1 = false;
        other2 = false;
    }
}

}  // namespace

std::string CleanOptionValue(std::string_view raw) {
    // Blanks are trimmed before the quotes come off and not again afterwards, so blanks inside the
    // quotes survive. The length limit applies last and does not count the quotes.
    std::string_view value = Trim(raw);
    if (IsEnclosedInQuotes(value)) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(FirstCharacters(value, kMaxOptionValueLength));
}

// Accepts an optional sign followed by decimal digits or 0x and hexadecimal digits, with nothing
// before or after. On failure value is not touched.
bool ParseOptionInteger(std::string_view text, long long& value) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The size test demands at least one digit after the prefix; a bare "0x" stays decimal and
    // fails at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    long long result = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        // The limit is checked after each digit, so result is at most 0xFFFFFFFF before the next
        // multiplication and cannot overflow a long long, however long the text.
        result = result * base + digit;
        // 32 bits: hexadecimal up to 0xFFFFFFFF, decimal the signed range.
        const long long limit = base == 16 ? 0xFFFFFFFFLL : 0x80000000LL;
        if (result > limit) {
            return false;
        }
    }
    // The limit in the loop lets 2147483648 through for the sake of -2147483648; without the minus
    // sign it is one too large and refused here.
    if (base == 10 && !negative && result > std::numeric_limits<int>::max()) {
        return false;
    }
    value = negative ? -result : result;
    return true;
}

std::string EncodeRules(std::string_view rules) {
    std::string stored;
    stored.reserve(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Line breaks would end the value in the file, so each becomes one "&". A CR LF pair is
        // consumed together: "a", CR LF, "b" is stored as "a&b", not "a&&b". DecodeRules turns
        // each "&" into a plain LF, whatever kind of break was there before.
        if (rules[i] == '\r') {
            if (i + 1 < rules.size() && rules[i + 1] == '\n') {
                ++i;
            }
            stored += '&';
        } else if (rules[i] == '\n') {
            stored += '&';
        } else {
            stored += rules[i];
        }
    }
    return stored;
}

std::string DecodeRules(std::string_view stored) {
    std::string rules;
    rules.reserve(stored.size());
    for (const char c : stored) {
        rules += c == '&' ? '\n' : c;
    }
    return rules;
}

std::string FormatOptions(const Options& o) {
    std::ostringstream out;
    // Texts go through ValueForFile so that outer blanks and quotes survive reading; flags are a
    // bare 1 or 0 and need no quoting.
    const auto line = [&out](std::string_view key, const std::string& value) {
        out << key << '=' << ValueForFile(value) << '\n';
    };
    const auto flag = [&out](std::string_view key, bool value) {
        out << key << '=' << (value ? '1' : '0') << '\n';
    };
    out << '[' << kSection << "]\n";
    line("NewDirName", o.NewDirName);
    line("NewLayerName", o.NewLayerName);
    line("MainDirectory", o.MainDirectory);
    flag("CheckIntersection", o.CheckIntersection);
    flag("CheckTouching", o.CheckTouching);
    flag("JoinSimilar", o.JoinSimilar);
    flag("OpenPrjRaport", o.OpenPrjRaport);
    flag("OpenRaport", o.OpenRaport);
    flag("TolerateCheck", o.TolerateCheck);
    flag("AddNoExisting", o.AddNoExisting);
    flag("RunMergeWizard", o.RunMergeWizard);
    flag("ApplyRules", o.ApplyRules);
    flag("ShpFileCheck", o.ShpFileCheck);
    flag("DxfFileCheck", o.DxfFileCheck);
    line("Rules", EncodeRules(o.Rules));
    flag("GeoPackageOutput", o.GeoPackageOutput);
    line("TargetCrs", o.TargetCrs);
    flag("SourceField", o.SourceField);
    return out.str();
}

void ParseOptionsInto(std::string_view fileText, Options& o) {
    const Reader reader(fileText);
    reader.String("NewDirName", o.NewDirName);
    reader.String("NewLayerName", o.NewLayerName);
    reader.String("MainDirectory", o.MainDirectory);
    reader.Boolean("CheckIntersection", o.CheckIntersection);
    reader.Boolean("CheckTouching", o.CheckTouching);
    reader.Boolean("JoinSimilar", o.JoinSimilar);
    reader.Boolean("OpenPrjRaport", o.OpenPrjRaport);
    reader.Boolean("OpenRaport", o.OpenRaport);
    reader.Boolean("TolerateCheck", o.TolerateCheck);
    // When the file sets several of the three to 1, the last call here wins, whatever the order of
    // the lines: with AddNoExisting=1 and ApplyRules=1, the third call clears AddNoExisting and
    // only ApplyRules stays on.
    ReadRadio(reader, "AddNoExisting", o.AddNoExisting, o.RunMergeWizard, o.ApplyRules);
    ReadRadio(reader, "RunMergeWizard", o.RunMergeWizard, o.AddNoExisting, o.ApplyRules);
    ReadRadio(reader, "ApplyRules", o.ApplyRules, o.AddNoExisting, o.RunMergeWizard);
    reader.Boolean("ShpFileCheck", o.ShpFileCheck);
    reader.Boolean("DxfFileCheck", o.DxfFileCheck);
    std::string rules;
    if (reader.String("Rules", rules)) {
        o.Rules = DecodeRules(rules);
    }
    reader.Boolean("GeoPackageOutput", o.GeoPackageOutput);
    std::string targetCrs;
    if (reader.String("TargetCrs", targetCrs)) {
        // The choice is stored in its normal spelling, so "epsg:02180" becomes "EPSG:2180". A text
        // that names no choice keeps the previous setting.
        if (const auto choice = ParseTargetCrs(targetCrs)) {
            o.TargetCrs = TargetCrsText(*choice);
        }
    }
    reader.Boolean("SourceField", o.SourceField);
}

std::optional<TargetCrsChoice> ParseTargetCrs(std::string_view text) {
    if (gis::EqualsIgnoreCaseAscii(text, "none")) {
        return TargetCrsChoice{};
    }
    if (gis::EqualsIgnoreCaseAscii(text, "first")) {
        return TargetCrsChoice{TargetCrsChoice::Kind::First, 0};
    }
    constexpr std::string_view kPrefix = "EPSG:";
    // The size comparison also refuses "EPSG:" with no digits after it.
    if (text.size() <= kPrefix.size() ||
        !gis::EqualsIgnoreCaseAscii(text.substr(0, kPrefix.size()), kPrefix)) {
        return std::nullopt;
    }
    const std::string_view digits = text.substr(kPrefix.size());
    long long code = 0;
    for (const char c : digits) {
        // The test on code comes before the multiplication, so the largest accepted code is
        // 999999999, which fits the int it is cast to.
        if (c < '0' || c > '9' || code > 99999999) {
            return std::nullopt;
        }
        code = code * 10 + (c - '0');
    }
    if (code <= 0) {
        return std::nullopt;
    }
    return TargetCrsChoice{TargetCrsChoice::Kind::Epsg, static_cast<int>(code)};
}

// Gives the spelling that ParseTargetCrs accepts, so a choice with a positive code of up to nine
// digits survives being written and read.
std::string TargetCrsText(const TargetCrsChoice& choice) {
    switch (choice.kind) {
        case TargetCrsChoice::Kind::First:
            return "first";
        case TargetCrsChoice::Kind::Epsg:
            return "EPSG:" + std::to_string(choice.epsg);
        case TargetCrsChoice::Kind::None:
            break;
    }
    return "none";
}

void WriteOptionsFile(const std::filesystem::path& path, const Options& options) {
    // The text is complete before the file is opened, because opening truncates what was there.
    const std::string text = FormatOptions(options);
    const std::string message = "Nie można zapisać pliku \"" + path.string() + "\"";
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw OptionsFileError(WithReason(message, SystemReason()));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so a full disk may show only now; the stream has to be
    // tested after close, not just after write.
    out.close();
    if (!out) {
        throw OptionsFileError(WithReason(message, SystemReason()));
    }
}

void ReadOptionsFile(const std::filesystem::path& path, Options& options) {
    const std::string message = "Nie można odczytać pliku \"" + path.string() + "\"";
    std::error_code error;
    // A directory is refused up front, with no system reason in the message. A missing path gives
    // false here and fails in ReadWholeFile instead.
    if (std::filesystem::is_directory(path, error)) {
        throw OptionsFileError(message);
    }
    errno = 0;
    std::string text;
    if (!gis::ReadWholeFile(path, text)) {
        throw OptionsFileError(WithReason(message, SystemReason()));
    }
    // Parsing starts only after the whole file has been read, so a failed read leaves the options
    // as they were.
    ParseOptionsInto(text, options);
}

void LoadOptionsFile(const std::filesystem::path& path, Options& options) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        WriteOptionsFile(path, options);
    }
    // A file just written is read back too, so the options end up as the file yields them, for
    // example with texts cut to kMaxOptionValueLength.
    ReadOptionsFile(path, options);
}

namespace {

// A file of that name can be written: an existing file is opened for appending (its content is
// kept), a missing one is created and removed again.
bool CanWriteFileAt(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        // Something that exists but is no regular file, such as a directory, cannot serve as the
        // options file.
        if (!std::filesystem::is_regular_file(path, error)) {
            return false;
        }
        const std::ofstream probe(path, std::ios::binary | std::ios::app);
        return probe.is_open();
    }
    bool created = false;
    {
        // The inner block closes the probe before the file is removed; on Windows a file still
        // open this way could not be deleted.
        const std::ofstream probe(path, std::ios::binary);
        created = probe.is_open();
    }
    if (created) {
        std::filesystem::remove(path, error);
    }
    return created;
}

}  // namespace

std::filesystem::path UserOptionsFileLocation(const std::filesystem::path& userConfigDirectory) {
    std::error_code error;
    // A failure to create the directory is not reported here; it shows when the file is written.
    std::filesystem::create_directories(userConfigDirectory, error);
    return userConfigDirectory / "options.ini";
}

std::filesystem::path OptionsFileLocation(const std::filesystem::path& programDirectory,
                                          const std::filesystem::path& userConfigDirectory) {
    const std::filesystem::path besideProgram = programDirectory / "options.ini";
    // The place beside the program comes first, and without a user directory it is returned even
    // when it cannot be written.
    if (CanWriteFileAt(besideProgram) || userConfigDirectory.empty()) {
        return besideProgram;
    }
    std::error_code error;
    // The directory must exist before the test below, which creates a file but no directories.
    std::filesystem::create_directories(userConfigDirectory, error);
    const std::filesystem::path inConfig = userConfigDirectory / "options.ini";
    // With neither place writable the path beside the program is returned, where an existing file
    // may still be readable.
    return CanWriteFileAt(inConfig) ? inConfig : besideProgram;
}

}  // namespace trasolit
