#include "gis/core/TextCompare.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace gis {

namespace {

char UpperAsciiChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char LowerAsciiChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Full case folding of well-formed UTF-8.
void AppendFolded(std::string& out, std::string_view validUtf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(validUtf8.data(), static_cast<int32_t>(validUtf8.size())));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    u.toUTF8String(out);
}

}  // namespace

bool IsAscii(std::string_view text) {
    unsigned char any = 0;  // the high bits of all bytes together: a loop without exits
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), UpperAsciiChar);
    return out;
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return UpperAsciiChar(x) == UpperAsciiChar(y);
           });
}

std::string FoldCaseLocale(std::string_view text) {
    // For ASCII, full case folding maps exactly A..Z to a..z.
    if (IsAscii(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), LowerAsciiChar);
        return out;
    }
    // Names from a file system need not be UTF-8. Well-formed runs are folded; malformed bytes
    // are kept as they are, so two different malformed names never fold to the same text (ICU
    // alone would turn both into U+FFFD).
    std::string out;
    out.reserve(text.size());
    const char* s = text.data();
    const size_t length = text.size();
    size_t runStart = 0;
    size_t i = 0;
    while (i < length) {
        const size_t start = i;
        UChar32 cp = 0;
        U8_NEXT(s, i, length, cp);
        if (cp < 0) {
            AppendFolded(out, text.substr(runStart, start - runStart));
            out.append(text.substr(start, i - start));
            runStart = i;
        }
    }
    AppendFolded(out, text.substr(runStart));
    return out;
}

bool EqualsIgnoreCaseLocale(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char x, char y) { return LowerAsciiChar(x) == LowerAsciiChar(y); });
    }
    return FoldCaseLocale(a) == FoldCaseLocale(b);
}

std::string UserCollationLocale() {
    // POSIX precedence: the first of these that is set and not empty decides.
    std::string value;
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            value = v;
            break;
        }
    }
    // "pl_PL.UTF-8@euro" -> "pl_PL": ICU wants neither the code set nor the modifier.
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX")
        return "pl";
    return value;
}

struct NameCollator::Impl {
    std::unique_ptr<icu::Collator> collator;
};

NameCollator::NameCollator(std::string_view locale) : impl_(std::make_unique<Impl>()) {
    const std::string name = locale.empty() ? UserCollationLocale() : std::string(locale);
    UErrorCode status = U_ZERO_ERROR;
    impl_->collator.reset(icu::Collator::createInstance(icu::Locale(name.c_str()), status));
    if (U_FAILURE(status) || !impl_->collator) {
        status = U_ZERO_ERROR;
        impl_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !impl_->collator) {
        throw std::runtime_error("No collator for locale \"" + name + "\": " + u_errorName(status));
    }
    // Tertiary strength compares all letters at the secondary level (base letters and accents,
    // case ignored) before any case difference is looked at, so case decides only between names
    // that are otherwise equal.
    impl_->collator->setStrength(icu::Collator::TERTIARY);
}

NameCollator::~NameCollator() = default;
NameCollator::NameCollator(NameCollator&&) noexcept = default;
NameCollator& NameCollator::operator=(NameCollator&&) noexcept = default;

int NameCollator::Compare(std::string_view a, std::string_view b) const {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = impl_->collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL)
        return r == UCOL_LESS ? -1 : 1;
    // Canonically equivalent or malformed names the collator cannot tell apart: the bytes decide,
    // so that only identical names compare equal.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace gis
