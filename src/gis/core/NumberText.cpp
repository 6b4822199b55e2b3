/*
 * Converts text to doubles and back, with a decimal separator remembered per thread. TextToFloat
 * tries that separator and then the other one through ParseFloatWith, which checks the grammar
 * itself and rewrites the number into the '.' form std::from_chars accepts. FloatToText does not
 * consult the separator.
 */
#include "gis/core/NumberText.h"

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>

namespace gis {

namespace {

char InitialSeparator() {
    const std::lconv* conv = std::localeconv();
    if (conv != nullptr && conv->decimal_point != nullptr &&
        (conv->decimal_point[0] == ',' || conv->decimal_point[0] == '.')) {
        return conv->decimal_point[0];
    }
    return '.';
}

// 0 means not chosen yet: the next CurrentDecimalSeparator call on this thread fills it from the C
// library.
thread_local char tlsSeparator = 0;

std::string_view Trim(std::string_view s) {
    // std::isspace is undefined for negative values, which bytes from 0x80 up have where char is
    // signed; hence the cast.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

char CurrentDecimalSeparator() {
    if (tlsSeparator == 0)
        tlsSeparator = InitialSeparator();
    return tlsSeparator;
}

void SetCurrentDecimalSeparator(char separator) {
    tlsSeparator = separator;
}

std::optional<double> ParseFloatWith(std::string_view text, char decimalSeparator) {
    text = Trim(text);
    // Validate the grammar first: [sign] digits [sep digits] [e [sign] digits], with at least
    // one digit in the mantissa. Then hand a '.'-form copy to from_chars.
    std::string normalized;
    normalized.reserve(text.size());
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // A leading '+' is dropped because from_chars rejects it there; in the exponent it is
        // accepted and copied.
        if (text[i] == '-')
            normalized += '-';
        ++i;
    }
    size_t mantissaDigits = 0;
    while (i < text.size() && IsDigit(text[i])) {
        normalized += text[i++];
        ++mantissaDigits;
    }
    if (i < text.size() && text[i] == decimalSeparator) {
        normalized += '.';
        ++i;
        while (i < text.size() && IsDigit(text[i])) {
            normalized += text[i++];
            ++mantissaDigits;
        }
    }
    // Digits on both sides of the separator count, so "5." and ".5" pass while "." and "-" do not.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        normalized += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            normalized += text[i++];
        size_t exponentDigits = 0;
        while (i < text.size() && IsDigit(text[i])) {
            normalized += text[i++];
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Leftover text fails the whole parse: "1,234.5" read with ',' stops at the '.'.
    if (i != text.size())
        return std::nullopt;

    double value = 0;
    const auto [end, ec] =
        std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    // The grammar does not limit magnitude: "1e999" gets this far and fails as out of range.
    if (ec != std::errc() || end != normalized.data() + normalized.size())
        return std::nullopt;
    return value;
}

std::optional<double> TextToFloat(std::string_view text) {
    const char first = CurrentDecimalSeparator();
    if (auto v = ParseFloatWith(text, first))
        return v;
    // With '.' current, "12,5" fails first, then reads as 12.5 and makes ',' current. "13" parses
    // with either, so it never switches.
    const char second = first == '.' ? ',' : '.';
    if (auto v = ParseFloatWith(text, second)) {
        tlsSeparator = second;
        return v;
    }
    return std::nullopt;
}

std::string FloatToText(double value) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return "0";
    return std::string(buffer, end);
}

}  // namespace gis
