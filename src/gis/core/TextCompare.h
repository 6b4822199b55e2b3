#pragma once

#include <memory>
#include <string>
#include <string_view>

// Comparison of names (field, layer, directory and file names, all UTF-8).
//
// Two kinds of case-insensitivity are used:
// - "letters a to z only" (the *Ascii functions): only the 26 Latin letters fold, so "Łąka" and
//   "ŁĄKA" differ, while "Kod" and "KOD" are equal;
// - "all letters of the locale" (the *Locale functions): full Unicode case folding, so
//   "ŁĄKA" equals "łąka".
namespace gis {

// No byte of the text is 0x80 or above.
bool IsAscii(std::string_view text);

// The text with a..z upper-cased; every other byte unchanged.
std::string UpperAscii(std::string_view text);

// Equal when a..z are taken as A..Z.
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// The case-folded form of a UTF-8 text (all letters); equal folds mean equal ignoring case.
// Pure ASCII takes a fast path that gives the same result. Bytes that are not well-formed UTF-8
// (file names need not be) are kept unchanged, so different malformed names stay different.
std::string FoldCaseLocale(std::string_view text);

// Equal when every letter is compared ignoring case.
bool EqualsIgnoreCaseLocale(std::string_view a, std::string_view b);

// The locale used for sorting names: the user's collation locale (LC_ALL, LC_COLLATE, LANG),
// Polish ("pl") where none is set or it is "C" or "POSIX".
std::string UserCollationLocale();

// A case-insensitive, locale-aware ordering of names ("Lasy" < "Łąka" < "Zakola" < "Żuławy"
// under Polish rules). Letter case decides only between otherwise equal names, so the order is
// total and stable across runs. Creating one is costly; reuse it for a whole sort.
class NameCollator {
public:
    // `locale` as an ICU locale name ("pl", "pl_PL"); empty means UserCollationLocale().
    explicit NameCollator(std::string_view locale = {});
    ~NameCollator();
    NameCollator(const NameCollator&) = delete;
    NameCollator& operator=(const NameCollator&) = delete;
    NameCollator(NameCollator&&) noexcept;
    NameCollator& operator=(NameCollator&&) noexcept;

    // Negative, zero or positive as a sorts before, with or after b.
    int Compare(std::string_view a, std::string_view b) const;
    bool Less(std::string_view a, std::string_view b) const { return Compare(a, b) < 0; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gis
