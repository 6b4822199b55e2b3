/*
 * Covers three levels of text comparison: ASCII-only case conversion, full Unicode case folding,
 * and locale-aware ordering of names. Equality ignoring case must agree with comparing folded
 * texts, and folding must keep malformed bytes so that different names stay different. The
 * collator, in contrast, treats case as a real difference and returns zero only for identical
 * bytes. Its default locale comes from environment variables, which one fixture saves and restores
 * around each of its tests.
 */
#include "gis/core/TextCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gis {
namespace {

TEST(TextCompareTest, UpperAsciiChangesOnlyLettersAToZ) {
    EXPECT_EQ(UpperAscii("Łąka road-7_x"), "ŁąKA ROAD-7_X");
    EXPECT_EQ(UpperAscii("żółw"), "żółW");
    // The explicit length of 4 keeps the zero byte and what follows it; without it the string
    // would end after "a".
    EXPECT_EQ(UpperAscii(std::string("a\0b\xFF", 4)), std::string("A\0B\xFF", 4));
}

TEST(TextCompareTest, AsciiAndLocaleEqualityIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool ascii;
        bool locale;
    };
    const Case cases[] = {
        {"Kod", "KOD", true, true},
        {"kod_2", "KOD_2", true, true},
        {"", "", true, true},
        {"ŁĄKA", "łąka", false, true},
        {"Łąka", "ŁĄKA", false, true},
        {"ŻUŁAWY", "żuławy", false, true},
        {"Straße", "STRASSE", false, true},  // full folding: ß is ss
        {"K", "\u212A", false, true},        // Kelvin sign folds to k
        {"Łąka", "Laka", false, false},      // accents are letters of their own
        {"Rene", "René", false, false},
        {"kod", "kody", false, false},
        {"kod", "kod ", false, false},
        {"@", "`", false, false},  // 0x40 and 0x60 differ by the case bit but are no letters
        {"[", "{", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(EqualsIgnoreCaseAscii(c.a, c.b), c.ascii);
        EXPECT_EQ(EqualsIgnoreCaseAscii(c.b, c.a), c.ascii);
        EXPECT_EQ(EqualsIgnoreCaseLocale(c.a, c.b), c.locale);
        EXPECT_EQ(EqualsIgnoreCaseLocale(c.b, c.a), c.locale);
        // Folded texts can stand in for the comparison, for example as lookup keys, only while
        // both give the same answer.
        EXPECT_EQ(FoldCaseLocale(c.a) == FoldCaseLocale(c.b), c.locale);
    }
}

TEST(TextCompareTest, FoldCaseLocaleFoldsAllLetters) {
    EXPECT_EQ(FoldCaseLocale("ŁĄKA Źródło"), "łąka źródło");
    EXPECT_EQ(FoldCaseLocale("Straße"), "strasse");
    EXPECT_EQ(FoldCaseLocale("ROADS.SHP"), "roads.shp");
}

TEST(TextCompareTest, AsciiFastPathAgreesWithFullFolding) {
    // A non-ASCII prefix sends the text down the ICU path; the ASCII part must fold the same.
    const std::string prefix = "É";
    const std::string folded = FoldCaseLocale(prefix);
    ASSERT_EQ(folded, "é");
    for (int c = 0; c < 128; ++c) {
        // Built with a count so that byte 0 also gives a string of length one.
        const std::string ascii(1, static_cast<char>(c));
        EXPECT_EQ(folded + FoldCaseLocale(ascii), FoldCaseLocale(prefix + ascii)) << "byte " << c;
    }
}

TEST(TextCompareTest, MalformedBytesAreKeptByFolding) {
    EXPECT_EQ(FoldCaseLocale("ŁA\xFF\xC5"), "ła\xFF\xC5");
    // E2 82 begins a three-byte character that is never finished. Both bytes are kept, and the
    // letter after them is still folded.
    EXPECT_EQ(FoldCaseLocale("\xE2\x82Ą"), "\xE2\x82ą");
    // ICU would read both as U+FFFD; they are different names.
    EXPECT_FALSE(EqualsIgnoreCaseLocale("ł\xFF", "ł\xFE"));
    EXPECT_TRUE(EqualsIgnoreCaseLocale("Ł\xFF", "ł\xFF"));
}

// Sets LC_ALL, LC_COLLATE and LANG for one test and restores them afterwards.
class LocaleEnvironmentTest : public testing::Test {
protected:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_COLLATE", "LANG"};

    void SetUp() override {
        for (const char* name : kNames) {
            // A variable that is unset is saved as nullopt and one that is empty as an empty
            // string, so TearDown can restore either state exactly.
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            Set(name.c_str(), value ? value->c_str() : nullptr);
    }
    // A null value removes the variable; the last argument of setenv makes it replace an existing
    // value.
    static void Set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocaleEnvironmentTest, UserCollationLocaleFollowsPosixPrecedence) {
    struct Case {
        const char* lcAll;
        const char* lcCollate;
        const char* lang;
        const char* expected;
    };
    // The first variable that is set and not empty decides, even if it holds "C": then the answer
    // is "pl" and the later variables are not consulted. The encoding and the modifier are cut
    // off, so "de_DE.UTF-8@euro" gives "de_DE".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "pl"},
        {"C", "de_DE.UTF-8", "en_US.UTF-8", "pl"},
        {"POSIX", nullptr, nullptr, "pl"},
        {"C.UTF-8", nullptr, nullptr, "pl"},
        {nullptr, nullptr, "C", "pl"},
        {"", "", "", "pl"},
        {"fr_FR.UTF-8", "de_DE", "en_US", "fr_FR"},
        {"", "de_DE.UTF-8", "en_US.UTF-8", "de_DE"},
        {nullptr, "pl_PL.ISO-8859-2", "en_US.UTF-8", "pl_PL"},
        {nullptr, nullptr, "en_GB.UTF-8", "en_GB"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "de_DE"},
        {nullptr, nullptr, "cs", "cs"},
    };
    for (const Case& c : cases) {
        // All three are set or removed for each case, so nothing carries over from the case
        // before.
        Set("LC_ALL", c.lcAll);
        Set("LC_COLLATE", c.lcCollate);
        Set("LANG", c.lang);
        EXPECT_EQ(UserCollationLocale(), c.expected)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)")
            << " LC_COLLATE=" << (c.lcCollate ? c.lcCollate : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

TEST_F(LocaleEnvironmentTest, DefaultCollatorUsesTheUserLocale) {
    Set("LC_ALL", "C");
    // LC_ALL has to be set before this line, because the default constructor takes its locale from
    // the environment.
    const NameCollator polish;
    EXPECT_TRUE(polish.Less("Zebra", "Żaba"));

    Set("LC_ALL", "en_US.UTF-8");
    const NameCollator english;
    // The same pair in the opposite order shows that the new locale was picked up: in English
    // "Żaba" sorts like "Zaba", ahead of "Zebra".
    EXPECT_TRUE(english.Less("Żaba", "Zebra"));
}

// Takes the names by value, so the caller's list keeps its order and can be sorted again with
// another collator.
std::vector<std::string> SortedBy(const NameCollator& collator, std::vector<std::string> names) {
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return collator.Less(a, b); });
    return names;
}

TEST(NameCollatorTest, PolishAlphabetOrder) {
    // Each accented letter is a letter of its own after its base letter, so "Ćma" follows every
    // name in C ("Cyrk"), unlike in English, where the accent only breaks ties.
    const std::vector<std::string> polish = {
        "Cyrk", "Ćma",   "Lasy",   "Lody",  "Łąka",   "Mapa", "Owca",   "Ósemka",
        "Sok",  "Śnieg", "Zakola", "Zebra", "Źródło", "Żaba", "Żuławy",
    };
    std::vector<std::string> shuffled(polish.rbegin(), polish.rend());
    // Reversed and then rotated by five, the input is in neither direction of the expected order.
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    EXPECT_EQ(SortedBy(NameCollator("pl"), shuffled), polish);
    // A region added to the language must not change the order.
    EXPECT_EQ(SortedBy(NameCollator("pl_PL"), shuffled), polish);

    const NameCollator english("en");
    // With the accent set aside at first, "Cma" precedes "Cyrk" because m comes before y.
    EXPECT_TRUE(english.Less("Ćma", "Cyrk"));
    EXPECT_TRUE(english.Less("Łąka", "Lody"));
    EXPECT_TRUE(english.Less("Żaba", "Zebra"));
}

TEST(NameCollatorTest, CaseDecidesOnlyBetweenOtherwiseEqualNames) {
    const NameCollator pl("pl");
    // Pairs in order. Byte order would put every capital first; the last two show that an
    // accent counts before case.
    const std::pair<const char*, const char*> ordered[] = {
        {"a", "B"},       {"kod", "KODA"},  {"KOD", "koda"},  {"droga", "Droga_2"},
        {"łąka", "MAPA"}, {"ŁĄKA", "mapa"}, {"RENE", "rené"}, {"rene", "RENÉ"},
    };
    for (const auto& [a, b] : ordered) {
        EXPECT_LT(pl.Compare(a, b), 0) << a << " < " << b;
        // Both directions are checked, so a comparison that always returned a negative number
        // would fail.
        EXPECT_GT(pl.Compare(b, a), 0) << b << " > " << a;
    }
    // Names that differ only in case are still ordered, never tied.
    EXPECT_NE(pl.Compare("Kod", "kod"), 0);
    EXPECT_NE(pl.Compare("Łąka", "ŁĄKA"), 0);
}

TEST(NameCollatorTest, OrderIsTotal) {
    const NameCollator pl("pl");
    const std::vector<std::string> names = {
        "Łąka",    "łąka", "ŁĄKA", "Laka",
        "\u0105",           // ą precomposed
        "a\u0328",          // a + combining ogonek: canonically equivalent to the one above
        "\xFF",    "\xFE",  // malformed: the collator sees U+FFFD in both
        "",        "Kod",  "KOD",  "kod",
    };
    for (const std::string& a : names) {
        EXPECT_EQ(pl.Compare(a, a), 0);
        for (const std::string& b : names) {
            const int ab = pl.Compare(a, b);
            // Zero is allowed only for identical bytes. The two spellings of "ą" and the two
            // malformed names look alike to the collation rules, so something beyond those rules
            // has to separate them.
            EXPECT_EQ(ab == 0, a == b)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            // Swapping the arguments must reverse the sign; only the sign is compared, not the
            // size of the result.
            EXPECT_EQ(ab<0, pl.Compare(b, a)> 0);
            for (const std::string& c : names) {
                // If a precedes b and b precedes c, then a must precede c. std::sort relies on
                // this, and its behaviour is undefined for an order that breaks it.
                if (ab < 0 && pl.Less(b, c)) {
                    EXPECT_TRUE(pl.Less(a, c)) << "not transitive";
                }
            }
        }
    }
}

TEST(NameCollatorTest, MovedCollatorKeepsItsLocale) {
    NameCollator source("pl");
    NameCollator moved(std::move(source));
    EXPECT_TRUE(moved.Less("Zebra", "Żaba"));
    // Starts out as English, which puts "Żaba" first, so the check below passes only if the
    // assignment really replaced the locale.
    NameCollator assigned("en");
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.Less("Zebra", "Żaba"));
}

}  // namespace
}  // namespace gis
