#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Names of run directories, mirrored output directories and output layers, built from patterns
// holding the tokens "[Oryginalna]", "[Data]" and "[Czas]"; and the field rules of a run.
namespace trasolit {

// "[Oryginalna]", "[Data]", "[Czas]", in this order.
const std::vector<std::string>& NamingTokens();

// The values of the tokens for one name.
struct NamingValues {
    std::string original;
    std::string date;
    std::string time;
};

// Every token of `tokens` (in order, ignoring letter case) replaced by the value of the same
// index, then every ":" by "-".
std::string KeyValueReplacement(std::string pattern, const std::vector<std::string>& tokens,
                                const std::vector<std::string>& values);
// The same with NamingTokens().
std::string ApplyNamingPattern(const std::string& pattern, const NamingValues& values);

// "[Oryginalna]_[Data]_[Czas]" for the source directory's own name ("" for a root).
std::string RunDirectoryNameFor(const std::filesystem::path& mainDirectory, const std::string& date,
                                const std::string& time);

// How many names PrepareRunDirectory tries: the plain one, then "_2" up to this suffix.
inline constexpr int kMaxRunDirectorySuffix = 10000;

// Creates a new directory `resultDir`/RunDirectoryNameFor(...) and returns its path; when that
// name is taken (by an earlier run of the same second, in this process or another), the first
// free one of the name with "_2", "_3", ... appended. The parent must exist. A directory that
// cannot be created does not stop the run here (its first write into it fails): the plain name
// is returned and the reason put into `failure` when given; `failure` is cleared when the
// directory was made. Only when every name up to the last suffix is taken is an existing
// directory returned, `failure` then file_exists: nothing may be written there.
std::filesystem::path PrepareRunDirectory(const std::filesystem::path& resultDir,
                                          const std::filesystem::path& mainDirectory,
                                          const std::string& date, const std::string& time,
                                          std::error_code* failure = nullptr);

// Mirrors the directories of `occurrenceDir` below `sourceDir` under `base`, the first
// component left out, each named by `newDirName`; returns the deepest one.
std::filesystem::path CreateNewDirs(const std::filesystem::path& occurrenceDir,
                                    const std::filesystem::path& sourceDir,
                                    const std::filesystem::path& base,
                                    const std::string& newDirName, const std::string& date,
                                    const std::string& time);

// The checks of a run start: the message to show, or none when the run may start.
std::optional<std::string> CheckRunSettings(const std::string& resultDir,
                                            const std::string& newLayerName,
                                            const std::string& newDirName);

// One field rule: the item as split, and its name and value around the first "=" (both empty
// when the item holds no "=").
struct FieldRule {
    std::string text;
    std::string name;
    std::string value;
};

// RuleList from the text of the field rules: brackets removed, comma-separated items with
// quoting, each read as name=value.
std::vector<FieldRule> ParseRuleList(const std::string& fieldRules);

}  // namespace trasolit
