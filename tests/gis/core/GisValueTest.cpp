/*
 * Covers equality between values of mixed types, parsing and day counting of dates, and the text
 * form of values. Equality follows the kind of value: integers and floats compare as numbers,
 * while texts, booleans and dates match only their own kind. A default-constructed value and a
 * null are two different states, each equal only to itself.
 */
#include "gis/core/GisValue.h"

#include <gtest/gtest.h>

namespace gis {
namespace {

TEST(GisValue, TypedEquality) {
    struct Case {
        GisValue a;
        GisValue b;
        bool equal;
    };
    // The two large integers lie beyond 32 bits and differ by one, a difference that single
    // precision would lose.
    const Case cases[] = {
        {GisValue("Łąka"), GisValue("Łąka"), true},
        {GisValue("Łąka"), GisValue("łąka"), false},  // case counts
        {GisValue("a "), GisValue("a"), false},
        {GisValue(std::int32_t{5}), GisValue(std::int64_t{5}), true},
        {GisValue(std::int32_t{5}), GisValue(5.0), true},
        {GisValue(5.5), GisValue(5.5), true},
        {GisValue(std::int64_t{5000000001}), GisValue(std::int64_t{5000000002}), false},
        {GisValue("5"), GisValue(5.0), false},  // a text is no number
        {GisValue(true), GisValue(true), true},
        {GisValue(true), GisValue(std::int32_t{1}), false},
        {GisValue(GisDate{2020, 1, 2}), GisValue(GisDate{2020, 1, 2}), true},
        {GisValue(GisDate{2020, 1, 2}), GisValue(GisDate{2020, 2, 1}), false},
        {GisValue::MakeNull(), GisValue::MakeNull(), true},
        {GisValue::MakeNull(), GisValue(""), false},
        {GisValue::MakeNull(), GisValue(0.0), false},
        {GisValue(), GisValue(), true},
        {GisValue(), GisValue::MakeNull(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValuesEqual(c.a, c.b), c.equal) << c.a.ToText() << " vs " << c.b.ToText();
        // Swapping the operands must not change the answer, which matters for the pairs of mixed
        // types.
        EXPECT_EQ(ValuesEqual(c.b, c.a), c.equal);
    }
}

TEST(GisValue, DatesParseValidateAndCount) {
    struct Case {
        const char* text;
        bool valid;
        GisDate date;
    };
    // The separator must be the same in both places, so "17.05-2020" fails. 1900 divides by 100
    // but not by 400 and has no 29 February, while 2000 has one.
    const Case cases[] = {
        {"2020-05-17", true, {2020, 5, 17}}, {"20200517", true, {2020, 5, 17}},
        {"17.05.2020", true, {2020, 5, 17}}, {"2020/05/17", true, {2020, 5, 17}},
        {"2024-02-29", true, {2024, 2, 29}}, {"2023-02-29", false, {}},
        {"1900-02-29", false, {}},           {"2000-02-29", true, {2000, 2, 29}},
        {"2020-13-01", false, {}},           {"2020-05", false, {}},
        {"17.05-2020", false, {}},           {"", false, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseDate(c.text);
        // Stops the test on a mismatch, because the next step dereferences the parsed value.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*parsed, c.date) << c.text;
        }
    }
    // Serial days count from 1899-12-30.
    EXPECT_EQ((GisDate{1899, 12, 30}).Serial(), 0);
    // Day 1 is 1899-12-31.
    EXPECT_EQ(DefaultDate.Serial(), 1);
    // 1 January 1900 is day 2, 31 January is day 32 and 28 February is day 60, so 1 March is day
    // 61.
    EXPECT_EQ((GisDate{1900, 3, 1}).Serial(), 61);
    EXPECT_EQ(GisDate::FromSerial((GisDate{2020, 5, 17}).Serial()), (GisDate{2020, 5, 17}));
    EXPECT_EQ((GisDate{2020, 5, 7}).ToText(), "2020-05-07");
}

TEST(GisValue, TextForms) {
    EXPECT_EQ(GisValue(12.5).ToText(), "12.5");
    EXPECT_EQ(GisValue(std::int64_t{-7}).ToText(), "-7");
    EXPECT_EQ(GisValue(true).ToText(), "True");
    // A null gives an empty text although it does not equal GisValue(""), so the text can't be
    // used to detect a null.
    EXPECT_EQ(GisValue::MakeNull().ToText(), "");
    EXPECT_EQ(GisValue(GisDate{1999, 1, 2}).ToText(), "1999-01-02");
}

}  // namespace
}  // namespace gis
