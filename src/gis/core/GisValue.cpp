/*
 * Converts attribute values and dates to and from text and day numbers, and compares values. Dates
 * go through a pair of inverse day-count functions, shifted so that serial 0 is 1899-12-30. Parsed
 * dates must pass GisDate::IsValid before they are returned, whereas FromSerial builds its date
 * from the count alone. ToText gives the general text form of a value; ToColumnText handles
 * floats, booleans and dates itself and leaves the rest to ToText.
 */
#include "gis/core/GisValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "gis/core/NumberText.h"

namespace gis {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (the civil-from-days algorithm's inverse).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of a year; January and
    // February belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399: year -1 gives era -1
    // and yoe 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01, era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& year, int& month, int& day) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days passed so far, so that dividing by 365 cannot run
    // over into the next year on the last day of a cycle.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months 0 to 9 are March to December; 10 and 11 are January and February, for which the next
    // line adds back the year taken off in DaysFromCivil.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr long long kSerialEpoch = -25569;

// Accepts digits only, so a sign or space inside a field fails. `out` is written only on success.
bool ReadDigits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

std::optional<GisDate> Checked(int y, int m, int d) {
    GisDate date{y, m, d};
    if (!date.IsValid())
        return std::nullopt;
    return date;
}

}  // namespace

long long GisDate::Serial() const {
    // Subtracting the negative epoch adds 25569, so 1970-01-01 has serial 25569 and 1899-12-31 has
    // serial 1.
    return DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) -
           kSerialEpoch;
}

GisDate GisDate::FromSerial(long long serial) {
    GisDate d;
    CivilFromDays(serial + kSerialEpoch, d.Year, d.Month, d.Day);
    return d;
}

bool GisDate::IsValid() const {
    // The month has to be checked first, because it indexes kDays below.
    if (Month < 1 || Month > 12 || Day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    const int last = kDays[Month - 1] + (Month == 2 && leap ? 1 : 0);
    return Day <= last;
}

std::string GisDate::ToText() const {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", Year, Month, Day);
    return buffer;
}

std::optional<GisDate> ParseDate(std::string_view text) {
    // The cast is needed because isspace is undefined for negative char values, which bytes of
    // UTF-8 text can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    int y = 0, m = 0, d = 0;
    if (text.size() == 8 && ReadDigits(text, 0, 4, y) && ReadDigits(text, 4, 2, m) &&
        ReadDigits(text, 6, 2, d)) {
        return Checked(y, m, d);
    }
    if (text.size() == 10) {
        const char s1 = text[4], s2 = text[7];
        // Both separators must be the same. Once this shape matches, the result is final:
        // "2024-02-30" returns nothing without trying the day-first form.
        if ((s1 == '-' || s1 == '/') && s1 == s2 && ReadDigits(text, 0, 4, y) &&
            ReadDigits(text, 5, 2, m) && ReadDigits(text, 8, 2, d)) {
            return Checked(y, m, d);
        }
        const char t1 = text[2], t2 = text[5];
        // The day comes before the month, so "03/04/2021" is 3 April.
        if ((t1 == '.' || t1 == '-' || t1 == '/') && t1 == t2 && ReadDigits(text, 0, 2, d) &&
            ReadDigits(text, 3, 2, m) && ReadDigits(text, 6, 4, y)) {
            return Checked(y, m, d);
        }
    }
    return std::nullopt;
}

double GisValue::AsDouble() const {
    if (IsInt32())
        return Int32();
    // Integers beyond 2^53 in magnitude may be rounded here.
    if (IsInt64())
        return static_cast<double>(Int64());
    return Float();
}

std::string GisValue::ToText() const {
    struct Visitor {
        std::string operator()(const Unassigned&) const { return {}; }
        std::string operator()(const Null&) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int32_t v) const { return std::to_string(v); }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return FloatToText(v); }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
        std::string operator()(const GisDate& d) const { return d.ToText(); }
    };
    return std::visit(Visitor{}, v_);
}

std::string GisValue::ToColumnText(int decimals) const {
    // Infinities, NaN and floats with no decimals asked for skip this block and end in ToText.
    if (IsFloat() && decimals > 0 && std::isfinite(Float())) {
        // Room for the largest double's 309 digits, a sign, '.' and a column's 255 decimals.
        char buffer[640];
        // The cap of 255 decimals is what keeps the result within the buffer. 12.5 with 2 decimals
        // gives "12.50".
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, Float(),
                                             std::chars_format::fixed, std::min(decimals, 255));
        if (ec == std::errc()) {
            std::string text(buffer, end);
            // A negative value that rounds to zero is written without its sign, as the table
            // writes it.
            if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
                text.erase(0, 1);
            return text;
        }
    }
    if (IsBoolean())
        return Boolean() ? "T" : "F";
    if (IsDate()) {
        char buffer[32];
        const GisDate d = Date();
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", d.Year, d.Month, d.Day);
        return buffer;
    }
    return ToText();
}

bool ValuesEqual(const GisValue& a, const GisValue& b) {
    if (a.IsNumber() && b.IsNumber()) {
        // Two integers are compared as 64-bit values, since as doubles 9007199254740993 and
        // 9007199254740992 would be equal. An integer against a float does go through double, and
        // NaN equals nothing, itself included.
        if (a.IsInteger() && b.IsInteger())
            return a.AsInt64() == b.AsInt64();
        return a.AsDouble() == b.AsDouble();
    }
    // The variant compares the held type first, so values of different kinds are unequal without
    // any conversion.
    return a.v_ == b.v_;
}

}  // namespace gis
