#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers read from and written to text.
namespace gis {

// Text to number with the adaptive decimal separator: the text is parsed with the separator
// that last worked on this thread (initially the C library's), and on failure with the other
// one ('.' and ',' swapped); the one that worked is remembered for the thread. So "12.5" and
// "12,5" both read as 12.5. Surrounding spaces are ignored; the whole text must be a number
// (sign, digits, one separator, optional exponent). Nothing when neither separator works.
std::optional<double> TextToFloat(std::string_view text);

// The decimal separator the next TextToFloat on this thread tries first.
char CurrentDecimalSeparator();
void SetCurrentDecimalSeparator(char separator);

// Parses one number with the given decimal separator (no thousands separators).
std::optional<double> ParseFloatWith(std::string_view text, char decimalSeparator);

// The shortest text with '.' that reads back as the same double ("12.5", "13", "1e+300").
std::string FloatToText(double value);

}  // namespace gis
