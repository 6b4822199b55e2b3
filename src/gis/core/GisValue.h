#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Attribute values: a variant of unassigned, null, text (UTF-8), 32- and 64-bit integers,
// 64-bit float, boolean and date.
namespace gis {

// A calendar date (no time of day).
struct GisDate {
    int Year = 1899;
    int Month = 12;
    int Day = 31;
    bool operator==(const GisDate&) const = default;

    // Days since 1899-12-30, the serial day number used when a date is read as a number.
    long long Serial() const;
    static GisDate FromSerial(long long serial);
    bool IsValid() const;
    // "yyyy-mm-dd".
    std::string ToText() const;

    // The value as a table column (DBF) of `decimals` decimals holds it, for a value moved into
    // a text field: an integer as its digits; a float with `decimals` digits after '.' (fixed,
    // a negative zero without its sign), or in its shortest form when `decimals` is 0 or it is
    // not finite; a boolean "T" or "F"; a date "yyyymmdd"; a text as it is; null and
    // unassigned "".
    std::string ToColumnText(int decimals) const;
};

// The default of a date field: 1899-12-31.
inline constexpr GisDate DefaultDate{1899, 12, 31};

// Parses "yyyy-mm-dd", "yyyy/mm/dd", "yyyymmdd", "dd.mm.yyyy", "dd-mm-yyyy" and "dd/mm/yyyy"
// (surrounding spaces ignored). Nothing for any other text or an impossible date.
std::optional<GisDate> ParseDate(std::string_view text);

class GisValue {
public:
    struct Unassigned {
        bool operator==(const Unassigned&) const = default;
    };
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Storage = std::variant<Unassigned, Null, std::string, std::int32_t, std::int64_t, double,
                                 bool, GisDate>;

    GisValue() = default;  // unassigned
    GisValue(Null) : v_(Null{}) {}
    GisValue(std::string text) : v_(std::move(text)) {}
    GisValue(std::string_view text) : v_(std::string(text)) {}
    GisValue(const char* text) : v_(std::string(text)) {}
    GisValue(std::int32_t v) : v_(v) {}
    GisValue(std::int64_t v) : v_(v) {}
    GisValue(double v) : v_(v) {}
    GisValue(bool v) : v_(v) {}
    GisValue(GisDate v) : v_(v) {}

    static GisValue MakeNull() { return GisValue(Null{}); }

    bool IsUnassigned() const { return std::holds_alternative<Unassigned>(v_); }
    bool IsNull() const { return std::holds_alternative<Null>(v_); }
    bool IsText() const { return std::holds_alternative<std::string>(v_); }
    bool IsInt32() const { return std::holds_alternative<std::int32_t>(v_); }
    bool IsInt64() const { return std::holds_alternative<std::int64_t>(v_); }
    bool IsInteger() const { return IsInt32() || IsInt64(); }
    bool IsFloat() const { return std::holds_alternative<double>(v_); }
    bool IsNumber() const { return IsInteger() || IsFloat(); }
    bool IsBoolean() const { return std::holds_alternative<bool>(v_); }
    bool IsDate() const { return std::holds_alternative<GisDate>(v_); }

    const std::string& Text() const { return std::get<std::string>(v_); }
    std::int32_t Int32() const { return std::get<std::int32_t>(v_); }
    std::int64_t Int64() const { return std::get<std::int64_t>(v_); }
    double Float() const { return std::get<double>(v_); }
    bool Boolean() const { return std::get<bool>(v_); }
    GisDate Date() const { return std::get<GisDate>(v_); }
    const Storage& Raw() const { return v_; }

    // Makes the value the text `text`, reusing the storage of a text it holds.
    void AssignText(std::string_view text) {
        if (std::string* own = std::get_if<std::string>(&v_))
            own->assign(text);
        else
            v_ = std::string(text);
    }

    // An integer of either width as 64 bits; only for IsInteger().
    std::int64_t AsInt64() const { return IsInt32() ? Int32() : Int64(); }

    // A number of any kind as a double; only for IsNumber().
    double AsDouble() const;

    // The value as text: numbers with '.' ("12.5", "13"), booleans "True"/"False", dates
    // "yyyy-mm-dd", unassigned and null "".
    std::string ToText() const;

    // The value as a table column (DBF) of `decimals` decimals holds it, for a value moved into
    // a text field: an integer as its digits; a float with `decimals` digits after '.' (fixed,
    // a negative zero without its sign), or in its shortest form when `decimals` is 0 or it is
    // not finite; a boolean "T" or "F"; a date "yyyymmdd"; a text as it is; null and
    // unassigned "".
    std::string ToColumnText(int decimals) const;

    // Typed equality: texts byte for byte (case counts), numbers of any kind by numeric value,
    // booleans and dates by value; two nulls are equal, two unassigned values are equal, and
    // values of different kinds (a text and a number, null and a value) are not.
    friend bool ValuesEqual(const GisValue& a, const GisValue& b);

private:
    Storage v_;
};

bool ValuesEqual(const GisValue& a, const GisValue& b);

}  // namespace gis
