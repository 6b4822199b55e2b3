// The summary tables: Polish headings and layer names line up in characters, not bytes, and the
// cells say what the run did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "BatchFixture.h"
#include "batch/Summary.h"

namespace trasolit::batch::test {
namespace {

using ::testing::ElementsAre;

// A table line cut into its cells (runs of two or more blanks between them), each cell with the
// character columns it spans.
struct Cell {
    // Holds UTF-8 bytes, while begin and end count characters: "Błędy" is seven bytes here but
    // spans five columns.
    std::string text;
    size_t begin = 0;
    size_t end = 0;  // one past the last character
};

// Walks the bytes once, counting columns by character and blanks since the last visible one. A
// single blank belongs to the cell, two or more end it, so "Razem (3)" followed by three blanks
// and "17" gives the cells "Razem (3)" over 0 to 9 and "17" over 12 to 14.
std::vector<Cell> Cells(const std::string& line) {
    std::vector<Cell> cells;
    size_t column = 0;
    size_t blanks = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // In UTF-8 each byte of the form 10xxxxxx continues a character begun earlier, so it adds
        // to the text but takes no column.
        const bool continuation = (static_cast<unsigned char>(c) & 0xC0) == 0x80;
        if (c == ' ') {
            ++blanks;
        } else if (!continuation) {
            // The first visible character opens a cell however few blanks precede it, so an
            // indented line shows up as a begin other than 0.
            if (cells.empty() || blanks >= 2) {
                cells.push_back({"", column, column});
            } else if (blanks == 1) {
                cells.back().text += ' ';
            }
            blanks = 0;
        }
        // Valid UTF-8 puts a lead byte before its continuation bytes, so a cell is open by the
        // time back() is called for one of them.
        if (c != ' ') {
            cells.back().text += c;
            if (!continuation)
                cells.back().end = column + 1;
        }
        if (!continuation)
            ++column;
    }
    return cells;
}

// The newline that ends the text adds no empty entry, so the line counts the tests assert are
// those of the printed lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line but the rules: the first column begins at the left edge, every other column ends
// where its heading ends. The rules are as wide as the heading line.
void ExpectColumnsLineUp(const std::string& table, size_t columns) {
    const std::vector<std::string> lines = Lines(table);
    // An ASSERT in a helper returns from the helper alone; the calling test runs on, which is why
    // the tests assert their own line count before they index into the lines.
    ASSERT_GE(lines.size(), 3u) << table;
    const std::vector<Cell> heading = Cells(lines[0]);
    ASSERT_EQ(heading.size(), columns) << lines[0];
    for (const std::string& line : lines) {
        // An empty line passes for a rule too, and then fails on its width, so cells[0] below is
        // not reached for it.
        if (line.find_first_not_of('-') == std::string::npos) {
            EXPECT_EQ(CodePoints(line), CodePoints(lines[0])) << table;
            continue;
        }
        const std::vector<Cell> cells = Cells(line);
        // Fewer cells than headings are allowed because a row may leave its last column blank, as
        // the totals of the check table do. More would read past the end of heading.
        ASSERT_LE(cells.size(), columns) << line;
        EXPECT_EQ(cells[0].begin, 0u) << line;
        for (size_t c = 1; c < cells.size(); ++c)
            EXPECT_EQ(cells[c].end, heading[c].end) << "column " << c << " of\n" << table;
    }
}

// Joined and touching counts are each half of `added`, rounded down, so even values keep the
// expected totals easy to work out: 1234 gives 617 and 617.
LayerResult Layer(const std::string& name, int occurrences, int added, bool prj, int failed) {
    LayerResult layer;
    layer.name = name;
    layer.merged = true;
    layer.hasRow = true;
    layer.part.OccurrenceCount = occurrences;
    layer.part.AddedCount = added;
    layer.part.JoinedCount = added / 2;
    layer.part.TouchCount = added / 2;
    layer.part.OverlapCount = 1;
    layer.part.PrjWritten = prj;
    layer.part.ShpSaved = true;
    layer.failedOccurrences = failed;
    layer.seconds = 0.25;
    return layer;
}

// The names mix two-byte letters with plain ASCII, so padding by bytes would shift the columns of
// some rows against others.
TEST(BatchSummaryTest, MergeTableLinesUpPolishHeadingsAndNames) {
    const std::string table =
        MergeSummaryTable({Layer("użytki_łąki_źródła", 3, 1234, true, 0),
                           Layer("drogi", 2, 8, false, 1), Layer("Żary", 12, 40, true, 0)});
    ExpectColumnsLineUp(table, 10);
    const std::vector<std::string> lines = Lines(table);
    std::vector<std::string> headings;
    for (const Cell& cell : Cells(lines[0]))
        headings.push_back(cell.text);
    EXPECT_THAT(headings, ElementsAre("Warstwa", "Wystąpienia", "Dodano", "Sklejono", "Stykanie",
                                      "Nachodzenie", ".prj", ".shp", "Błędy", "Czas"));
    // The heading, the three layers and the totals make five lines, and two rules make seven. The
    // layers start at index 2, which puts "drogi" at 3 and the totals at 6.
    ASSERT_EQ(lines.size(), 7u) << table;
    std::vector<std::string> drogi;
    for (const Cell& cell : Cells(lines[3]))
        drogi.push_back(cell.text);
    EXPECT_THAT(drogi, ElementsAre("drogi", "2", "8", "4", "4", "1", "nie", "tak", "1", "0.25 s"));
    std::vector<std::string> total;
    for (const Cell& cell : Cells(lines[6]))
        total.push_back(cell.text);
    // Sums over the three layers: 3 + 2 + 12 occurrences, 1234 + 8 + 40 added, 617 + 4 + 20
    // joined. The .prj and .shp columns count the layers that have the file, so "nie" for "drogi"
    // leaves 2 of 3.
    EXPECT_THAT(total,
                ElementsAre("Razem (3)", "17", "1282", "641", "641", "3", "2", "3", "1", "0.75 s"));
}

TEST(BatchSummaryTest, CheckTableLinesUpPolishHeadingsAndNames) {
    // Flags left unset keep their defaults, and the rows below expect those to read "identyczne",
    // even for the second layer, which has no MIF file at all.
    CoordinatePartReport same;
    same.LayerName = "użytki";
    same.ShpCount = 2;
    same.MifCount = 1;
    CoordinatePartReport differ;
    differ.LayerName = "działki_Łęknica";
    differ.ShpCount = 3;
    differ.ShpIdentical = false;
    const std::string table = CheckSummaryTable({same, differ});
    ExpectColumnsLineUp(table, 5);
    const std::vector<std::string> lines = Lines(table);
    ASSERT_EQ(lines.size(), 6u) << table;
    const auto texts = [&](size_t line) {
        std::vector<std::string> cells;
        for (const Cell& cell : Cells(lines[line]))
            cells.push_back(cell.text);
        return cells;
    };
    EXPECT_THAT(texts(0), ElementsAre("Warstwa", "SHP", "Układy SHP", "MIF", "Układy MIF"));
    EXPECT_THAT(texts(2), ElementsAre("użytki", "2", "identyczne", "1", "identyczne"));
    EXPECT_THAT(texts(3), ElementsAre("działki_Łęknica", "3", "różne", "0", "identyczne"));
    // Four cells under five headings: no layer differs in its MIF systems, so the last cell is
    // blank and Cells does not see it.
    EXPECT_THAT(texts(5), ElementsAre("Razem (2)", "5", "różne: 1", "1"));
}

// A format whose definitions differ in text but define one system reads "równoważne" and is
// not counted among the layers whose systems differ.
TEST(BatchSummaryTest, CheckTableTellsEquivalentSystemsFromDifferentOnes) {
    CoordinatePartReport equivalent;
    equivalent.LayerName = "działki";
    equivalent.ShpCount = 2;
    equivalent.ShpIdentical = false;
    equivalent.ShpEquivalent = true;
    equivalent.MifCount = 2;
    equivalent.MifIdentical = false;
    equivalent.MifEquivalent = true;
    // Differs in its MIF systems only: neither the identical nor the equivalent flag holds there,
    // while its Shapefile texts are equivalent. The two formats of one layer are judged apart.
    CoordinatePartReport mixed;
    mixed.LayerName = "drogi";
    mixed.ShpCount = 2;
    mixed.ShpIdentical = false;
    mixed.ShpEquivalent = true;
    mixed.MifCount = 1;
    mixed.MifIdentical = false;
    const std::vector<std::string> lines = Lines(CheckSummaryTable({equivalent, mixed}));
    ASSERT_EQ(lines.size(), 6u);
    const auto texts = [&](size_t line) {
        std::vector<std::string> cells;
        for (const Cell& cell : Cells(lines[line]))
            cells.push_back(cell.text);
        return cells;
    };
    EXPECT_THAT(texts(2), ElementsAre("działki", "2", "równoważne", "2", "równoważne"));
    EXPECT_THAT(texts(3), ElementsAre("drogi", "2", "równoważne", "1", "różne"));
    EXPECT_THAT(texts(5), ElementsAre("Razem (2)", "4", "różne: 1", "3"));
}

}  // namespace
}  // namespace trasolit::batch::test
