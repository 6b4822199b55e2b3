/*
 * Exercises reading floats with a point or a comma, the separator each thread remembers from its
 * last successful reading, and writing floats so that they read back unchanged. Tests that look at
 * the remembered separator set it first, since it outlives a single call.
 */
#include "gis/core/NumberText.h"

#include <gtest/gtest.h>

#include <thread>

namespace gis {
namespace {

TEST(NumberText, EitherSeparatorReadsAndTheWorkingOneIsRemembered) {
    SetCurrentDecimalSeparator('.');
    EXPECT_EQ(TextToFloat("12.5"), 12.5);
    EXPECT_EQ(TextToFloat("12,5"), 12.5);
    EXPECT_EQ(CurrentDecimalSeparator(), ',');
    EXPECT_EQ(TextToFloat(" -3,25 "), -3.25);
    EXPECT_EQ(CurrentDecimalSeparator(), ',');
    EXPECT_EQ(TextToFloat("1e3"), 1000.0);
    // The comma is still remembered here, so this text is read with the other separator, which
    // then takes its place.
    EXPECT_EQ(TextToFloat("7.5"), 7.5);
    EXPECT_EQ(CurrentDecimalSeparator(), '.');
}

TEST(NumberText, MalformedTextIsNoNumber) {
    for (const char* text :
         {"", " ", "abc", "1,2,3", "1.2.3", "12a", "1e", "--1", ".", "1 2", "1,234.5"}) {
        EXPECT_FALSE(TextToFloat(text).has_value()) << '"' << text << '"';
    }
    EXPECT_EQ(TextToFloat(".5"), 0.5);
    EXPECT_EQ(TextToFloat("5."), 5.0);
    EXPECT_EQ(TextToFloat("+2E-2"), 0.02);
}

TEST(NumberText, SeparatorMemoryIsPerThread) {
    SetCurrentDecimalSeparator(',');
    char seenByOther = 0;
    std::thread other([&] {
        SetCurrentDecimalSeparator('.');
        (void)TextToFloat("1.5");
        seenByOther = CurrentDecimalSeparator();
    });
    // Joining first makes the other thread's write to seenByOther visible here.
    other.join();
    EXPECT_EQ(seenByOther, '.');
    EXPECT_EQ(CurrentDecimalSeparator(), ',');
}

TEST(NumberText, FloatTextReadsBackExactly) {
    for (double v : {0.0, 12.5, -3.0, 0.1, 1.0 / 3, 1e300, 123456789.123}) {
        const std::string text = FloatToText(v);
        EXPECT_EQ(text.find(','), std::string::npos);
        // The comparison is exact, so values such as 1.0 / 3 need enough digits in the text to
        // give the same double again.
        EXPECT_EQ(ParseFloatWith(text, '.'), v) << text;
    }
    EXPECT_EQ(FloatToText(13), "13");
    EXPECT_EQ(FloatToText(12.5), "12.5");
}

}  // namespace
}  // namespace gis
