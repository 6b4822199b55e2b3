/*
 * Checks how names come out of patterns and source paths: layer names, the run directory with its
 * date and time, the subdirectories mirrored below it, and the items of a field rule list. The
 * functions that only build text are run over pairs of input and expected result. Those that make
 * directories work inside a TempDir and are judged both by the path they return and by what then
 * stands on disk. Each test sets up its own values, so the order of the tests does not matter.
 */
#include "selection/NamingRules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/TempDir.h"

namespace trasolit {
namespace {

using test_support::TempDir;

TEST(NamingRulesTest, TokensAreReplacedIgnoringCaseAndColonsBecomeDashes) {
    // The values stand for [Oryginalna], [Data] and [Czas] in that order.
    const NamingValues v{"drogi", "2026-12-21", "14:05:09"};
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // The colon rule covers the whole result, not just the time: in "x:[Czas]" the pattern's own
    // colon turns into a dash too. A bracketed word that is no token, such as "[Oryginalny]",
    // stays as written.
    const Case cases[] = {
        {"[Oryginalna]", "drogi"},
        {"[oryginalna]_[DATA]", "drogi_2026-12-21"},
        {"x:[Czas]", "x-14-05-09"},
        {"_Zelvix_[Oryginalna]_las_[Data][data]", "_Zelvix_drogi_las_2026-12-212026-12-21"},
        {"[Oryginalny]", "[Oryginalny]"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyNamingPattern(c.pattern, v), c.expected) << c.pattern;
    // The text put in by one token is searched by the later ones, not by itself.
    EXPECT_EQ(ApplyNamingPattern("[Oryginalna]", {"x[Czas][Oryginalna]", "d", "12:00"}),
              "x12-00[Oryginalna]");
    // The key "[b]" matches "[B]", and the text put in is not searched again for the same key;
    // otherwise a value that contains its own key would be replaced without end.
    EXPECT_EQ(KeyValueReplacement("a[B]c", {"[b]"}, {"[B][B]"}), "a[B][B]c");
}

TEST(NamingRulesTest, RunDirectoryName) {
    EXPECT_EQ(RunDirectoryNameFor("/dane/Proj", "21.12.2026", "14:05:09"),
              "Proj_21.12.2026_14-05-09");
    // A trailing slash must not leave the name part empty: the last real component, "Proj", is
    // still the one taken.
    EXPECT_EQ(RunDirectoryNameFor("/dane/Proj/", "21.12.2026", "14:05:09"),
              "Proj_21.12.2026_14-05-09");
    // The root has no last component, so the name starts straight with the underscore before the
    // date.
    EXPECT_EQ(RunDirectoryNameFor("/", "21.12.2026", "14:05:09"), "_21.12.2026_14-05-09");
    // The source directory's own name goes through the token replacement as well: "x[Czas]" with
    // the time "1:2" gives "x1-2", and then "_d_1-2" follows.
    EXPECT_EQ(RunDirectoryNameFor("/x[Czas]", "d", "1:2"), "x1-2_d_1-2");
    // A date format with slashes must not turn the one directory into several.
    EXPECT_EQ(RunDirectoryNameFor("/dane/Proj", "12/21/26", "2:05 PM"), "Proj_122126_2-05 PM");
}

TEST(NamingRulesTest, PrepareRunDirectoryCreatesOneDirectory) {
    TempDir out;
    // Set to an error beforehand, so that the later EXPECT_FALSE proves a successful call clears
    // it.
    std::error_code failure = std::make_error_code(std::errc::io_error);
    const auto run = PrepareRunDirectory(out.Path(), "/dane/Proj", "d", "t", &failure);
    EXPECT_EQ(run, out.At("Proj_d_t"));
    EXPECT_TRUE(std::filesystem::is_directory(run));
    EXPECT_FALSE(failure);
    // A missing parent is not reported here: nothing is made, the plain name is returned.
    const auto lost = PrepareRunDirectory(out.At("brak"), "/dane/Proj", "d", "t", &failure);
    // The caller learns of the trouble only through the error code, since the returned path looks
    // like any other.
    EXPECT_EQ(lost, out.At("brak") / "Proj_d_t");
    EXPECT_FALSE(std::filesystem::exists(out.At("brak")));
    EXPECT_EQ(failure, std::errc::no_such_file_or_directory);
}

// A taken name (an earlier run of the same second, or a file of that name) is never used
// again: the next free "_N" is made, and what the earlier run left stays as it was.
TEST(NamingRulesTest, PrepareRunDirectoryNeverReusesAName) {
    TempDir out;
    const auto first = PrepareRunDirectory(out.Path(), "/dane/Proj", "d", "t");
    out.Write("Proj_d_t/raport.html", "wcześniejszy raport");
    // A plain file holds the number 3, so the third call has to step over it: the names made are
    // "Proj_d_t", "_2" and then "_4".
    out.Write("Proj_d_t_3", "plik, nie katalog");
    std::error_code failure;
    const auto second = PrepareRunDirectory(out.Path(), "/dane/Proj", "d", "t", &failure);
    const auto third = PrepareRunDirectory(out.Path(), "/dane/Proj", "d", "t", &failure);
    EXPECT_EQ(first, out.At("Proj_d_t"));
    EXPECT_EQ(second, out.At("Proj_d_t_2"));
    EXPECT_EQ(third, out.At("Proj_d_t_4"));
    EXPECT_FALSE(failure);
    EXPECT_TRUE(std::filesystem::is_empty(second));
    EXPECT_TRUE(std::filesystem::is_empty(third));
    EXPECT_EQ(test_support::ReadBytes(out.At("Proj_d_t/raport.html")), "wcześniejszy raport");
    EXPECT_EQ(test_support::ReadBytes(out.At("Proj_d_t_3")), "plik, nie katalog");
}

// Runs starting at once (threads here; mkdir is the same between processes) each get a
// directory of their own.
TEST(NamingRulesTest, RunsStartingAtOnceGetDirectoriesOfTheirOwn) {
    TempDir out;
    constexpr int kRuns = 16;
    std::vector<std::filesystem::path> made(kRuns);
    // Holds the threads back until all of them have been created, so that their calls overlap
    // instead of running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            // Each thread writes only its own element, and the vector already has its full size,
            // so no lock is needed.
            made[static_cast<size_t>(i)] = PrepareRunDirectory(out.Path(), "/dane/Proj", "d", "t");
        });
    }
    go = true;
    for (std::thread& run : runs)
        run.join();
    // A set drops duplicates, so it keeps 16 elements only if no two threads were given the same
    // path.
    std::set<std::filesystem::path> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kRuns));
    std::set<std::filesystem::path> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(out.Path()))
        onDisk.insert(entry.path());
    // Equality in both directions: each returned directory exists, and no attempt that lost a race
    // left an extra one behind.
    EXPECT_EQ(onDisk, distinct);
    // Numbering starts at 2 after the plain name, so 16 runs end at "_16", the same number as
    // kRuns.
    EXPECT_TRUE(distinct.contains(out.At("Proj_d_t")));
    EXPECT_TRUE(distinct.contains(out.At("Proj_d_t_" + std::to_string(kRuns))));
}

TEST(NamingRulesTest, CreateNewDirsMirrorsAllButTheFirstLevel) {
    TempDir out;
    const std::filesystem::path src = "/dane/zrodlo";
    struct Case {
        const char* occurrence;
        const char* pattern;
        const char* expected;  // relative to the base
    };
    // The first level below the source is dropped and the pattern is applied to each remaining
    // one: for "A/B/C" with "[Oryginalna]_[Data]", A goes, B becomes "B_d" and C becomes "C_d".
    // With nothing left below the first level, or a path outside the source, the base itself is
    // returned.
    const Case cases[] = {
        {"/dane/zrodlo", "[Oryginalna]", ""},
        {"/dane/zrodlo/A", "[Oryginalna]", ""},
        {"/dane/zrodlo/A/2009", "[Oryginalna]", "2009"},
        {"/dane/zrodlo/A/B/C", "[Oryginalna]_[Data]", "B_d/C_d"},
        {"/dane/zrodlo/A/B/C", "stale", "stale/stale"},
        {"/gdzie/indziej/A/B", "[Oryginalna]", ""},
    };
    for (const Case& c : cases) {
        const auto dir = CreateNewDirs(c.occurrence, src, out.Path(), c.pattern, "d", "t");
        // lexically_relative gives "." for two equal paths, so an empty expectation is compared as
        // ".".
        EXPECT_EQ(dir.lexically_relative(out.Path()).generic_string(),
                  std::string(c.expected).empty() ? "." : c.expected)
            << c.occurrence;
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << c.occurrence;
    }
    EXPECT_EQ(
        CreateNewDirs("/dane/zrodlo/A/B", "/dane/zrodlo/", out.Path(), "[Oryginalna]", "d", "t"),
        out.At("B"));
}

// The first empty setting decides the message, and nullopt means that none is missing.
TEST(NamingRulesTest, RunStartChecksComeInOrder) {
    EXPECT_EQ(CheckRunSettings("", "", ""), "Nie wybrano katalogu docelowego");
    EXPECT_EQ(CheckRunSettings("/wyniki", "", ""), "Nie wybrano nazwy warstw");
    EXPECT_EQ(CheckRunSettings("/wyniki", "[Oryginalna]", ""), "Nie wybrano nazwy katalogów");
    EXPECT_EQ(CheckRunSettings("/wyniki", "[Oryginalna]", "[Oryginalna]"), std::nullopt);
}

TEST(NamingRulesTest, RuleListParsing) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    // Commas, blanks and line breaks separate items, and square brackets are dropped without
    // holding a name together, so "[Pole A]" splits unless the whole rule is quoted. Inside quotes
    // a doubled quote stands for one, an unclosed quote runs to the end of the text, and a closing
    // quote ends the item. A comma at the very end adds an empty item, but a comma followed by a
    // blank does not.
    const Case cases[] = {
        {"[A]=[B]", {"A=B"}},
        {"[Pole A]=[Pole B]", {"Pole", "A=Pole", "B"}},
        {"\"[Pole A]=[Pole B]\"", {"Pole A=Pole B"}},
        {"[Field1]=[Field2]\r\n[Field4]=[Field3]", {"Field1=Field2", "Field4=Field3"}},
        {"  a=b ,\tc=d  ", {"a=b", "c=d"}},
        {"a,b,", {"a", "b", ""}},
        {"a,b, ", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {"\"x \"\"y\"\", z\",w", {"x \"y\", z", "w"}},
        {"\"nie zamknięty, cudzysłów", {"nie zamknięty, cudzysłów"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"", {}},
        {" \r\n ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items;
        for (const FieldRule& r : ParseRuleList(c.text))
            items.push_back(r.text);
        EXPECT_EQ(items, c.items) << c.text;
    }
    // Only the first "=" divides name from value, so "a=b=c" gives "a" and "b=c". An item without
    // "=" leaves both empty and is found in text alone.
    const auto rules = ParseRuleList("[Kod]=[KOD_DZ],Pole,a=b=c");
    // ASSERT, not EXPECT, because the lines below index the list.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].name, "Kod");
    EXPECT_EQ(rules[0].value, "KOD_DZ");
    EXPECT_EQ(rules[1].name, "");
    EXPECT_EQ(rules[1].value, "");
    EXPECT_EQ(rules[2].name, "a");
    EXPECT_EQ(rules[2].value, "b=c");
}

}  // namespace
}  // namespace trasolit
