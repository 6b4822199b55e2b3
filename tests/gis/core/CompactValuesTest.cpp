// The compact encoding of attribute values: every kind of value comes back as it was (the kind,
// the bits of a real, impossible dates), with the text forms and typed equality it had; a row
// owned by CompactValues follows any sequence of sets (out of order, past its count, growing
// and shrinking values) exactly as a vector of values would, and its copies stay apart.
#include "gis/core/CompactValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace gis {
namespace {

using I32 = std::numeric_limits<std::int32_t>;
using I64 = std::numeric_limits<std::int64_t>;
using F64 = std::numeric_limits<double>;

std::vector<GisValue> EveryKind() {
    return {
        GisValue(),
        GisValue::MakeNull(),
        GisValue(std::string()),
        GisValue("a"),
        GisValue("Zażółć gęślą jaźń, ŁÓDŹ"),
        GisValue(std::string(127, 'x')),  // its length one varint byte
        GisValue(std::string(128, 'y')),  // two
        GisValue(std::string(300, 'z') + std::string(1, '\0') + "ą"),
        GisValue(I32::min()),
        GisValue(I32::max()),
        GisValue(std::int32_t{-1}),
        GisValue(std::int32_t{0}),
        GisValue(std::int32_t{63}),
        GisValue(std::int32_t{64}),
        GisValue(I64::min()),
        GisValue(I64::max()),
        GisValue(std::int64_t{0}),
        GisValue(std::int64_t{-5000000001}),
        GisValue(0.0),
        GisValue(-0.0),
        GisValue(254.469004940773),
        GisValue(-1e300),
        GisValue(F64::denorm_min()),
        GisValue(F64::quiet_NaN()),
        GisValue(-F64::quiet_NaN()),
        GisValue(std::bit_cast<double>(std::uint64_t{0x7FF0000000000123})),  // NaN, payload
        GisValue(F64::infinity()),
        GisValue(-F64::infinity()),
        GisValue(true),
        GisValue(false),
        GisValue(GisDate{2024, 2, 29}),
        GisValue(DefaultDate),
        GisValue(GisDate{0, 0, 0}),
        GisValue(GisDate{-5, 13, 0}),
        GisValue(GisDate{2023, 2, 31}),
        GisValue(GisDate{99999, 99, 99}),
        GisValue(GisDate{std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), -1}),
    };
}

// The same kind with the same content: a real by its bits.
void ExpectSame(const GisValue& got, const GisValue& want) {
    ASSERT_EQ(got.Raw().index(), want.Raw().index()) << want.ToText();
    if (want.IsFloat()) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.Float()),
                  std::bit_cast<std::uint64_t>(want.Float()));
    } else if (want.IsDate()) {
        EXPECT_EQ(got.Date(), want.Date());
    } else if (want.IsText()) {
        EXPECT_EQ(got.Text(), want.Text());
    } else {
        EXPECT_TRUE(ValuesEqual(got, want)) << want.ToText();
    }
    EXPECT_EQ(got.ToText(), want.ToText());
    EXPECT_EQ(got.ToColumnText(0), want.ToColumnText(0));
    EXPECT_EQ(got.ToColumnText(3), want.ToColumnText(3));
    EXPECT_EQ(ValuesEqual(got, want), ValuesEqual(want, want));
}

TEST(CompactValuesTest, EveryKindOfValueComesBackAsItWasWithItsTextsAndEquality) {
    const std::vector<GisValue> kinds = EveryKind();
    for (const GisValue& value : kinds) {
        SCOPED_TRACE(value.ToText().substr(0, 40));
        std::vector<std::uint8_t> bytes{0xEE};  // something before it
        compact::AppendValue(bytes, value);
        EXPECT_EQ(bytes.size(), 1 + compact::ValueBytes(value));
        bytes.push_back(0xEE);  // and after it
        const std::uint8_t* p = bytes.data() + 1;
        EXPECT_EQ(compact::SkipValue(p), bytes.data() + bytes.size() - 1);
        EXPECT_EQ(compact::IsUnassignedAt(p), value.IsUnassigned());
        const GisValue got = compact::GetValue(p);
        EXPECT_EQ(p, bytes.data() + bytes.size() - 1);
        ExpectSame(got, value);
        // Equality with every other kind is what it was.
        for (const GisValue& other : kinds)
            EXPECT_EQ(ValuesEqual(got, other), ValuesEqual(value, other)) << other.ToText();
    }
}

TEST(CompactValuesTest, ARowOfMixedKindsDecodesIntoReusedValues) {
    const std::vector<GisValue> kinds = EveryKind();
    std::vector<GisValue> reversed(kinds.rbegin(), kinds.rend());
    std::vector<std::uint8_t> bytes;
    compact::AppendRow(bytes, kinds);
    compact::AppendRow(bytes, reversed);
    compact::AppendRow(bytes, {});
    // Decoded into values holding other kinds (texts among them), which must not leak through.
    std::vector<GisValue> got(5, GisValue(std::string(40, 'q')));
    const std::uint8_t* p = bytes.data();
    compact::GetRow(p, got);
    ASSERT_EQ(got.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        ExpectSame(got[i], kinds[i]);
    compact::GetRow(p, got);
    ASSERT_EQ(got.size(), reversed.size());
    for (std::size_t i = 0; i < reversed.size(); ++i)
        ExpectSame(got[i], reversed[i]);
    compact::GetRow(p, got);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(p, bytes.data() + bytes.size());
}

// Every slot of `row` against the model, past the count too, by At, the cursor and the
// decoded row; the row's bytes are the encoding of the model.
void ExpectRow(const CompactValues& row, const std::vector<GisValue>& model) {
    ASSERT_EQ(row.Count(), model.size());
    EXPECT_EQ(row.Empty(), model.empty());
    for (std::size_t i = 0; i < model.size() + 3; ++i) {
        SCOPED_TRACE(i);
        ExpectSame(row.At(i), i < model.size() ? model[i] : GisValue());
    }
    CompactValues::Cursor cursor(row);
    GisValue got(std::string(30, 'w'));
    for (std::size_t i = 0; i < model.size(); i += 3) {
        const bool has = cursor.Read(i, got);
        EXPECT_EQ(has, !model[i].IsUnassigned()) << i;
        if (has)
            ExpectSame(got, model[i]);
    }
    // A step back starts over.
    if (!model.empty() && cursor.Read(0, got))
        ExpectSame(got, model[0]);
    EXPECT_FALSE(cursor.Read(model.size(), got));
    const std::vector<GisValue> decoded = row.Decoded();
    ASSERT_EQ(decoded.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i)
        ExpectSame(decoded[i], model[i]);
    std::vector<std::uint8_t> encoded;
    compact::AppendRow(encoded, model);
    const auto bytes = row.Row();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), encoded);
    EXPECT_GE(row.HeapBytes(), model.empty() ? 0 : encoded.size() + 4);
}

TEST(CompactValuesTest, SetsInAnyOrderAndPastTheCountActAsOnAVector) {
    struct Step {
        std::size_t index;
        GisValue value;
    };
    const std::vector<Step> steps = {
        {0, GisValue(std::int32_t{7})},
        {3, GisValue("trzy")},                 // past the count: 1 and 2 unassigned
        {1, GisValue(2.5)},                    // into a gap
        {3, GisValue(std::string(400, 'd'))},  // a value grown beyond the allocation
        {3, GisValue::MakeNull()},             // and shrunk again
        {9, GisValue(GisDate{2001, 9, 11})},   // fields added later
        {0, GisValue(I64::min())},             // the first slot grown
        {130, GisValue(true)},                 // the count takes two bytes
        {5, GisValue()},                       // unassigned set
        {130, GisValue(std::string("Łódź"))},  // the last slot replaced
        {129, GisValue(-0.0)},
    };
    CompactValues row;
    std::vector<GisValue> model;
    ExpectRow(row, model);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.index);
        row.Set(s.index, s.value);
        if (model.size() <= s.index)
            model.resize(s.index + 1);
        model[s.index] = s.value;
        ExpectRow(row, model);
    }
    row.Clear();
    ExpectRow(row, {});
}

TEST(CompactValuesTest, RandomSetsAndCopiesFollowTheModel) {
    const std::vector<GisValue> kinds = EveryKind();
    std::mt19937 random(20270105);
    CompactValues row;
    std::vector<GisValue> model;
    CompactValues copy;
    std::vector<GisValue> copyModel;
    for (int step = 0; step < 3000; ++step) {
        // Mostly near the end, as fields come; sometimes far past it or back at the start.
        const std::size_t reach = model.size() + (random() % 8 == 0 ? 140 : 3);
        const std::size_t index = random() % reach;
        const GisValue& value = kinds[random() % kinds.size()];
        row.Set(index, value);
        if (model.size() <= index)
            model.resize(index + 1);
        model[index] = value;
        if (step % 97 == 0) {
            ExpectRow(row, model);
            if (::testing::Test::HasFailure())
                FAIL() << "step " << step;
            ExpectRow(copy, copyModel);  // untouched by the sets since it was taken
            copy = row;
            copyModel = model;
        }
        if (step % 701 == 700) {
            row = CompactValues();
            model.clear();
        }
    }
    ExpectRow(row, model);
    CompactValues moved = std::move(copy);
    ExpectRow(moved, copyModel);
}

}  // namespace
}  // namespace gis
