#include "selection/NamingRules.h"

#include <system_error>

#include "gis/core/TextCompare.h"
#include "selection/DirectoryFilter.h"

namespace fs = std::filesystem;

namespace trasolit {

namespace {

// Every occurrence of `token` in `text`, ignoring letter case, replaced by `value`; the text put
// in is not searched again.
std::string ReplaceIgnoringCase(const std::string& text, const std::string& token,
                                const std::string& value) {
    if (token.empty())
        return text;
    const std::string upperText = gis::UpperAscii(text);
    const std::string upperToken = gis::UpperAscii(token);
    std::string result;
    size_t from = 0;
    for (size_t at = upperText.find(upperToken); at != std::string::npos;
         at = upperText.find(upperToken, from)) {
        result.append(text, from, at - from);
        result += value;
        from = at + token.size();
    }
    result.append(text, from);
    return result;
}

// The source directory's own name as the run directory's name takes it: what follows its
// parent's path, so with a leading separator, and empty for a root.
std::string OwnNameAfterParent(const fs::path& mainDirectory) {
    const std::string main = mainDirectory.string();
    const std::string parent = ProposedOutputDirectory(main);
    if (parent == main || parent.size() > main.size())
        return {};
    return main.substr(parent.size());
}

void CreateDirectoryQuietly(const fs::path& directory) {
    std::error_code ec;
    fs::create_directory(directory, ec);
}

}  // namespace

const std::vector<std::string>& NamingTokens() {
    static const std::vector<std::string> tokens = {"[Oryginalna]", "[Data]", "[Czas]"};
    return tokens;
}

std::string KeyValueReplacement(std::string pattern, const std::vector<std::string>& tokens,
                                const std::vector<std::string>& values) {
    for (size_t j = 0; j < tokens.size() && j < values.size(); ++j)
        pattern = ReplaceIgnoringCase(pattern, tokens[j], values[j]);
    for (char& c : pattern) {
        if (c == ':')
            c = '-';
    }
    return pattern;
}

std::string ApplyNamingPattern(const std::string& pattern, const NamingValues& values) {
    return KeyValueReplacement(pattern, NamingTokens(),
                               {values.original, values.date, values.time});
}

std::string RunDirectoryNameFor(const fs::path& mainDirectory, const std::string& date,
                                const std::string& time) {
    std::string name = ApplyNamingPattern("[Oryginalna]_[Data]_[Czas]",
                                          {OwnNameAfterParent(mainDirectory), date, time});
    // One directory: no separator may stay in the name (the own name's leading one, or one
    // that a date format brings).
    std::erase(name, '/');
    if constexpr (fs::path::preferred_separator != '/')
        std::erase(name, static_cast<char>(fs::path::preferred_separator));
    return name;
}

fs::path PrepareRunDirectory(const fs::path& resultDir, const fs::path& mainDirectory,
                             const std::string& date, const std::string& time,
                             std::error_code* failure) {
    const std::string name = RunDirectoryNameFor(mainDirectory, date, time);
    const fs::path first = resultDir / name;
    std::error_code error;
    // mkdir either makes the directory or finds the name taken, in one step: two runs (or two
    // processes) starting in the same second never share a directory, and a run never writes
    // into an earlier run's files.
    for (int suffix = 1; suffix <= kMaxRunDirectorySuffix; ++suffix) {
        const fs::path candidate =
            suffix == 1 ? first : resultDir / (name + "_" + std::to_string(suffix));
        error.clear();
        if (fs::create_directory(candidate, error)) {
            if (failure != nullptr)
                failure->clear();
            return candidate;
        }
        // Not made and no error: a directory of that name exists. A file of that name gives
        // file_exists. Either way the name is taken; anything else is a real failure.
        if (error && error != std::errc::file_exists)
            break;
    }
    if (!error)
        error = std::make_error_code(std::errc::file_exists);
    if (failure != nullptr)
        *failure = error;
    return first;
}

fs::path CreateNewDirs(const fs::path& occurrenceDir, const fs::path& sourceDir,
                       const fs::path& base, const std::string& newDirName, const std::string& date,
                       const std::string& time) {
    const fs::path occurrence = occurrenceDir.lexically_normal();
    const fs::path source = sourceDir.lexically_normal();
    auto o = occurrence.begin();
    for (auto s = source.begin(); s != source.end(); ++s) {
        if (s->empty())
            continue;  // the empty last element of a path ending in a separator
        if (o == occurrence.end() || *o != *s)
            return base;  // not below the source directory: nothing to mirror
        ++o;
    }
    fs::path current = base;
    bool first = true;
    for (; o != occurrence.end(); ++o) {
        if (o->empty())
            continue;
        if (first) {
            first = false;  // the first level below the source is not mirrored
            continue;
        }
        current /= ApplyNamingPattern(newDirName, {o->string(), date, time});
        CreateDirectoryQuietly(current);
    }
    return current;
}

std::optional<std::string> CheckRunSettings(const std::string& resultDir,
                                            const std::string& newLayerName,
                                            const std::string& newDirName) {
    if (resultDir.empty())
        return "Nie wybrano katalogu docelowego";
    if (newLayerName.empty())
        return "Nie wybrano nazwy warstw";
    if (newDirName.empty())
        return "Nie wybrano nazwy katalogów";
    return std::nullopt;
}

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// A quoted item starting at text[i] (the quote): up to the matching quote, a doubled quote
// standing for one; an unclosed quote runs to the end.
std::string TakeQuoted(const std::string& text, size_t& i) {
    std::string item;
    ++i;
    while (i < text.size()) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                item += '"';
                i += 2;
                continue;
            }
            ++i;
            return item;
        }
        item += text[i++];
    }
    return item;
}

FieldRule MakeRule(std::string text) {
    FieldRule rule;
    const size_t eq = text.find('=');
    if (eq != std::string::npos) {
        rule.name = text.substr(0, eq);
        rule.value = text.substr(eq + 1);
    }
    rule.text = std::move(text);
    return rule;
}

}  // namespace

std::vector<FieldRule> ParseRuleList(const std::string& fieldRules) {
    std::string text;
    for (const char c : fieldRules) {
        if (c == '\0')
            break;  // the text ends there
        if (c != '[' && c != ']')
            text += c;
    }
    std::vector<FieldRule> rules;
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        std::string item;
        if (text[i] == '"') {
            item = TakeQuoted(text, i);
        } else {
            const size_t start = i;
            while (i < text.size() && !IsBlank(text[i]) && text[i] != ',')
                ++i;
            item = text.substr(start, i - start);
        }
        rules.push_back(MakeRule(std::move(item)));
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            if (i + 1 == text.size())
                rules.push_back(MakeRule({}));  // a comma at the very end: one more, empty
            ++i;
            skipBlanks();
        }
    }
    return rules;
}

}  // namespace trasolit
