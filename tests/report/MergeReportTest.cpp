/*
 * Checks the HTML of the merge report, from single cells to a whole page compared with a fixture.
 * A MergePartReport is filled through its fields and Append methods, ComposeForLayer makes its
 * main and detail row, MergeReport::AddRows collects the rows and GetHtml wraps them in the page;
 * EncodeReportPage then gives the bytes to be stored. The helpers at the top read the output back:
 * RowCells cuts a row into cells, while AttributeValue and ScriptStringAt undo the HTML and the
 * script escaping in the order a browser does. That lets the tests compare what a link looks up
 * with the id its detail row carries.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "report/GeneralReporter.h"

namespace trasolit {
namespace {

// The cells of a composed row, split at "</td>": 0-8 the main row, 9-17 the detail row (the
// detail row's first cell begins with the "</tr><tr id=...>" that opens it).
std::vector<std::string> RowCells(const std::string& row) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t end = row.find("</td>"); end != std::string::npos; end = row.find("</td>", start)) {
        cells.push_back(row.substr(start, end - start));
        // Steps over the five characters of "</td>", so the separators are in none of the cells.
        // After the last one, start stands at the end of the row unless some text follows it,
        // which the check below reports.
        start = end + 5;
    }
    EXPECT_EQ(start, row.size()) << "text after the last cell";
    return cells;
}

// The inverse of EscapeHtml, for the references it writes.
std::string UnescapeHtml(const std::string& text) {
    const std::pair<const char*, char> references[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    // One pass from left to right: what a reference gives is not read again, so "&amp;lt;" becomes
    // "&lt;" and not "<". Replacing one kind of reference after another over the whole text could
    // decode twice.
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [reference, c] : references) {
            const std::string_view ref(reference);
            // Near the end of the text compare sees fewer characters than the reference has and
            // finds them unequal, so no length check is needed.
            if (text.compare(i, ref.size(), ref) == 0) {
                out += c;
                i += ref.size();
                replaced = true;
                break;
            }
        }
        // An ampersand that starts none of the five references is copied like any other character.
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// The value of a single-quoted script string literal whose opening quote is at `quote`.
std::string ScriptStringAt(const std::string& script, size_t quote) {
    std::string value;
    for (size_t i = quote + 1; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '\'')
            return value;
        // The character after a backslash is taken here, before the loop can see it, so an escaped
        // quote does not end the string: O\'Brien gives O'Brien. Only n and r stand for something
        // else, a line feed and a carriage return; a doubled backslash gives one.
        if (c == '\\' && i + 1 < script.size()) {
            const char next = script[++i];
            value += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            value += c;
        }
    }
    // The failure is recorded without stopping the test, and the caller gets what was read so far.
    ADD_FAILURE() << "unterminated string in " << script;
    return value;
}

// The value of the attribute `name="..."` in `html`, as the browser reads it.
std::string AttributeValue(const std::string& html, const std::string& name) {
    // The space in front keeps "id" from matching the tail of a longer attribute name. The first
    // match in the text is taken, so callers pass just the part of the row that holds the
    // attribute they mean.
    const std::string opening = " " + name + "=\"";
    const size_t start = html.find(opening);
    if (start == std::string::npos) {
        ADD_FAILURE() << "no attribute " << name << " in " << html;
        return {};
    }
    const size_t valueStart = start + opening.size();
    // A raw double quote can only be the closing one, as those inside the value are written
    // &quot;. Hence the value is cut out first and unescaped afterwards; the other way round, a
    // quote in a layer name would end it early.
    const size_t end = html.find('"', valueStart);
    return UnescapeHtml(html.substr(valueStart, end - valueStart));
}

std::string ReadFixture(const std::string& name) {
    // Binary mode keeps the bytes of the file as they are, without translation of line ends.
    std::ifstream in(std::string(TRASOLIT_TEST_DATA) + "/report/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page fixture is wrapped at fragment boundaries for reading; the page itself is one line.
std::string JoinLines(const std::string& text) {
    std::string joined;
    // Only line feeds are dropped. A fixture saved with carriage returns would keep those and no
    // longer equal the page.
    for (const char c : text)
        if (c != '\n')
            joined += c;
    return joined;
}

// The empty <tr></tr> at the end belongs to the format: the heading row is followed by an opened
// row, and with no layers the table closes it at once.
TEST(MergeReportTest, ARunWithoutLayersGivesTheHeadingAndOneEmptyRow) {
    MergeReport report;
    report.StartText = "2026-12-21 14:05:09";
    report.Duration = "00:00:00";
    report.SourceDirectory = "/dane/Powiat";
    EXPECT_EQ(
        report.GetHtml(),
        "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1250\">"
        "<title>Raport z procesu Trasolit v.1.0.0</title><body ><center><b>Raport z procesu "
        "Trasolit v.1.0.0</b></center><center>2026-12-21 14:05:09</center>"
        "<center>Katalog źródłowy [/dane/Powiat]</center><br/>"
        "<center><table cellpadding=\"2\" cellspacing=\"2\" border=\"1px;\" "
        "style=\"font-size:small; border-collapse:collapse\"><tr><td><center><b>Lista warstw "
        "[0]</b></center></td><td><center><b>Struktura</b></center></td>"
        "<td><center><b>Dodano</b></center></td><td><center><b>Sklejono</b></center></td>"
        "<td><center><b>Stykanie</b></center></td><td><center><b>Nachodzenie</b></center></td>"
        "<td><center><b>Zapis .prj</b></center></td><td><center><b>Zapis .shp</b></center></td>"
        "<td><center><b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Czas&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
        "&nbsp;</b></center></td></tr><tr></tr></table><br/>Czas: 00:00:00</center></body>"
        "</html>");
}

// The fields of the report hold plain text, and GetHtml escapes them while it builds the page; a
// caller that escaped them beforehand would get &amp;lt; for "<".
TEST(MergeReportTest, RunTextsAreEscaped) {
    MergeReport report;
    report.StartText = "<start>";
    report.Duration = "1&2";
    report.SourceDirectory = "/dane/Kowalski & \"Syn\"/O'Neil";
    const std::string page = report.GetHtml();
    EXPECT_NE(page.find("<center>&lt;start&gt;</center>"), std::string::npos);
    EXPECT_NE(page.find("Katalog źródłowy [/dane/Kowalski &amp; &quot;Syn&quot;/O&#39;Neil]"),
              std::string::npos);
    EXPECT_NE(page.find("Czas: 1&amp;2</center>"), std::string::npos);
}

TEST(MergeReportTest, AddRowsEndsEveryRowAndGetHtmlLeavesTheReportAsItWas) {
    MergeReport report;
    report.LayerCount = 2;
    report.AddRows("<td>a</td>");
    report.AddRows("<td>b</td>");
    // AddRows puts "</tr><tr>" after what it is given. It closes the row passed in, which must
    // therefore come without its own last </tr>, and opens the next one, which a further call
    // fills or GetHtml closes empty.
    EXPECT_EQ(report.Rows, "<td>a</td></tr><tr><td>b</td></tr><tr>");
    const std::string first = report.GetHtml();
    EXPECT_NE(first.find("</tr><tr><td>a</td></tr><tr><td>b</td></tr><tr></tr></table>"),
              std::string::npos);
    // A second call gives the same page, so GetHtml may not add the closing tags to Rows itself.
    EXPECT_EQ(report.GetHtml(), first);
    EXPECT_EQ(report.Rows, "<td>a</td></tr><tr><td>b</td></tr><tr>");
}

// Every case starts from a new part with nothing but a name, changes the fields it is about and
// looks at one cell. Fields a case does not set therefore keep their defaults, which is how
// "matching structure" comes to expect "Zgodna" from an empty setter.
TEST(MergePartReportTest, CellsFollowTheCountsAndFlags) {
    struct Case {
        const char* what;
        void (*set)(MergePartReport&);
        int cell;  // 0-8 main row, 9-17 detail row
        std::string expected;
    };
    const std::string red = "<td><center><b style=\"color: red; font-size: 14px;\">";
    // There is no </td> at the end, since RowCells has cut it off.
    const std::string redEnd = "</b></center>";
    const Case cases[] = {
        {"matching structure", [](MergePartReport&) {}, 1, "<td><center>Zgodna</center>"},
        {"differing structure", [](MergePartReport& p) { p.StructureMatches = false; }, 1,
         red + "Niezgodna" + redEnd},
        {"added", [](MergePartReport& p) { p.AddedCount = 1234567; }, 2,
         "<td><center>1234567</center>"},
        {"joined", [](MergePartReport& p) { p.JoinedCount = 8; }, 3, "<td><center>8</center>"},
        {"touching, check on",
         [](MergePartReport& p) {
             p.TouchChecked = true;
             p.TouchCount = 5;
         },
         4, "<td><center>5</center>"},
        {"touching, check off",
         [](MergePartReport& p) {
             // With the check off the cell shows 0 even though 5 is stored, so a count left in the
             // field does not reach the page.
             p.TouchChecked = false;
             p.TouchCount = 5;
         },
         4, "<td><center>0</center>"},
        {"3 overlaps", [](MergePartReport& p) { p.OverlapCount = 3; }, 5, red + "3" + redEnd},
        {"no overlap", [](MergePartReport& p) { p.OverlapCount = 0; }, 5, "<td><center>0</center>"},
        {".prj written", [](MergePartReport& p) { p.PrjWritten = true; }, 6,
         "<td><center>Tak</center>"},
        {".prj not written", [](MergePartReport& p) { p.PrjWritten = false; }, 6,
         red + "Nie" + redEnd},
        {".shp saved", [](MergePartReport& p) { p.ShpSaved = true; }, 7,
         "<td><center>Tak</center>"},
        {".shp not saved", [](MergePartReport& p) { p.ShpSaved = false; }, 7, red + "Nie" + redEnd},
        {"time", [](MergePartReport& p) { p.Duration = "01:02:03"; }, 8,
         "<td><center>01:02:03</center>"},
        {"sources",
         [](MergePartReport& p) {
             // The number in front of a source is the caller's and is not counted here: 1 is
             // followed by 12.
             p.AppendSource(1, "/A/drogi.shp");
             p.AppendSource(12, "/B/drogi.mif");
         },
         9,
         "</tr><tr id=\"_drogi\" style=\"display: none\"><td><b>1.</b> /A/drogi.shp<br/><b>12."
         "</b> /B/drogi.mif<br/>"},
        {"field mappings",
         [](MergePartReport& p) {
             // Mappings and cancellations share one text and appear in the order of the calls.
             p.AppendFieldMapping("KOD_OB", "KOD");
             p.AppendCancelledMapping();
         },
         10, "<td><center>[KOD_OB]&rarr;[KOD]<br/>Anulowano łączenie<br/></center>"},
        {"joined pairs, check on",
         [](MergePartReport& p) {
             p.TouchChecked = true;
             p.TouchPairs = {"1, 2", "1, 3"};
         },
         12, "<td><center>{1, 2}</br>{1, 3}</br></center>"},
        {"touching pairs, check on",
         [](MergePartReport& p) {
             p.TouchChecked = true;
             p.TouchPairs = {"1, 2", "1, 3"};
         },
         13, "<td><center>{1, 2}</br>{1, 3}</br></center>"},
        {"joined pairs, check off",
         [](MergePartReport& p) {
             // Cells 12 and 13 are both filled from TouchPairs, but the flag governs 13 alone:
             // with the check off the pairs still appear as joined pairs, and the list of touching
             // pairs stays empty.
             p.TouchChecked = false;
             p.TouchCount = 2;
             p.TouchPairs = {"1, 2", "1, 3"};
         },
         12, "<td><center>{1, 2}</br>{1, 3}</br></center>"},
        {"touching pairs, check off",
         [](MergePartReport& p) {
             p.TouchChecked = false;
             p.TouchCount = 2;
             p.TouchPairs = {"1, 2", "1, 3"};
         },
         13, "<td><center></center>"},
        {"overlapping pairs",
         [](MergePartReport& p) {
             // The count and the list are separate fields. The count goes to cell 5 of the main
             // row and the pairs to cell 14, right under it in the detail row (14 - 9 = 5).
             p.OverlapCount = 2;
             p.OverlapPairs = {"2, 3", "2, 4"};
         },
         14, "<td><center>{2, 3}</br>{2, 4}</br></center>"},
    };
    for (const Case& c : cases) {
        MergePartReport part;
        part.LayerName = "drogi";
        c.set(part);
        const std::vector<std::string> cells = RowCells(part.ComposeForLayer());
        // The cells are indexed below, so a row with another number of them has to end the test
        // here: nine in the main row and nine in the detail row.
        ASSERT_EQ(cells.size(), 18u) << c.what;
        EXPECT_EQ(cells[static_cast<size_t>(c.cell)], c.expected) << c.what;
        // These four cells of the detail row have nothing to show and stay empty whatever a case
        // sets. They are still written, to keep the columns under those of the main row.
        for (const int empty : {11, 15, 16, 17})
            EXPECT_EQ(cells[static_cast<size_t>(empty)], "<td><center></center>")
                << c.what << ", cell " << empty;
    }
}

// Only the name is set, so the row shows the defaults: structure matching, all counts 0, and a red
// "Nie" for both .prj and .shp, because those flags are false until a file has been written.
TEST(MergePartReportTest, ALayerMergeThatFailedEarlyStillGivesARow) {
    MergePartReport part;
    part.LayerName = "drogi";
    const std::string& row = part.ComposeForLayer();
    const std::string red = "<td><center><b style=\"color: red; font-size: 14px;\">Nie</b>";
    EXPECT_EQ(row,
              "<td><left><a style=\"text-decoration: none; cursor: pointer; color:blue;\" "
              "onmouseover=\"this.style.cursor='pointer'\" "
              "onClick=\"if(document.getElementById('_drogi').style.display == "
              "'')document.getElementById('_drogi').style.display ='none';else "
              "document.getElementById('_drogi').style.display ='';\">+ drogi</a> [0]</left></td>"
              "<td><center>Zgodna</center></td><td><center>0</center></td>"
              "<td><center>0</center></td><td><center>0</center></td><td><center>0</center></td>" +
                  red + "</center></td>" + red +
                  "</center></td><td><center></center></td>"
                  "</tr><tr id=\"_drogi\" style=\"display: none\"><td></td>"
                  "<td><center></center></td><td><center></center></td><td><center></center></td>"
                  "<td><center></center></td><td><center></center></td><td><center></center></td>"
                  "<td><center></center></td><td><center></center></td>");
    // The row is also kept in RowHtml after composing.
    EXPECT_EQ(part.RowHtml, row);
}

TEST(MergePartReportTest, ComposingAgainFollowsTheFieldsAndGivesTheSameTextWhenUnchanged) {
    MergePartReport part;
    part.LayerName = "drogi";
    part.AppendSource(1, "/A/drogi.shp");
    // A copy and not a reference, so that the next call cannot change the text it is compared
    // with.
    const std::string first = part.ComposeForLayer();
    EXPECT_EQ(part.ComposeForLayer(), first);
    part.AddedCount = 7;
    // Composing reads the fields anew each time, so a count changed after the first call appears
    // in the second row.
    EXPECT_NE(part.ComposeForLayer().find("<td><center>7</center></td>"), std::string::npos);
    // The row has to be built afresh. Appending to the earlier text, or listing the sources again,
    // would repeat the first source.
    EXPECT_EQ(part.RowHtml.find("<b>1.</b> /A/drogi.shp<br/><b>1.</b>"), std::string::npos);
}

// The Append methods escape what they are given, so Sources and FieldMappings hold finished HTML
// and go into the row as they are. Text added to them directly would have to be escaped by whoever
// adds it. Each case fills one of the two and expects the other to stay empty.
TEST(MergePartReportTest, AppendedTextsAreEscaped) {
    struct Case {
        void (*append)(MergePartReport&);
        std::string sources;
        std::string mappings;
    };
    const Case cases[] = {
        {[](MergePartReport& p) { p.AppendSource(3, "/Kowalski & Syn/<drogi>.shp"); },
         "<b>3.</b> /Kowalski &amp; Syn/&lt;drogi&gt;.shp<br/>", ""},
        {[](MergePartReport& p) { p.AppendSource(1, "/O'Neil/\"x\".MIF"); },
         "<b>1.</b> /O&#39;Neil/&quot;x&quot;.MIF<br/>", ""},
        {[](MergePartReport& p) { p.AppendFieldMapping("A&B", "<C>"); }, "",
         "[A&amp;B]&rarr;[&lt;C&gt;]<br/>"},
        {[](MergePartReport& p) { p.AppendFieldMapping("KOD'1", "\"KOD\""); }, "",
         "[KOD&#39;1]&rarr;[&quot;KOD&quot;]<br/>"},
        {[](MergePartReport& p) { p.AppendFieldMapping("NAZWA", "NAZWA_1"); }, "",
         "[NAZWA]&rarr;[NAZWA_1]<br/>"},
    };
    for (const Case& c : cases) {
        MergePartReport part;
        c.append(part);
        EXPECT_EQ(part.Sources, c.sources);
        EXPECT_EQ(part.FieldMappings, c.mappings);
    }
}

TEST(MergePartReportTest, SpecialCharactersInTheNameKeepTheToggleWorking) {
    // The names hold what could end a string, an attribute, a tag or a line of script: both kinds
    // of quote, angle brackets, a backslash, a newline, and a piece of script that tries to close
    // the call.
    const char* const names[] = {"O'Brien & Syn", "drogi \"główne\"", "a<b>c",
                                 "back\\slash",   "'); alert(1); ('", "dwie\nlinie"};
    for (const char* name : names) {
        MergePartReport part;
        part.LayerName = name;
        // Unlike the appended texts, TouchPairs, Duration and LayerName are stored raw and escaped
        // when the row is composed.
        part.TouchPairs = {"1 & 2"};
        part.Duration = "<00>";
        const std::string& row = part.ComposeForLayer();
        const std::string escaped = EscapeHtml(name);
        EXPECT_NE(row.find("\">+ " + escaped + "</a> [0]"), std::string::npos) << name;
        EXPECT_NE(row.find("{1 &amp; 2}</br>"), std::string::npos) << name;
        EXPECT_NE(row.find("<td><center>&lt;00&gt;</center></td>"), std::string::npos) << name;

        // The script the browser runs names the id the detail row carries, in all three places.
        const size_t detail = row.find("</tr><tr id=");
        ASSERT_NE(detail, std::string::npos) << name;
        // The row is split at the start of its detail part: the id is read from the second half
        // and the handler from the first.
        const std::string id = AttributeValue(row.substr(detail), "id");
        // AttributeValue has undone the HTML escaping, so the id must be the underscore and the
        // raw name again.
        EXPECT_EQ(id, std::string("_") + name);
        const std::string script = AttributeValue(row.substr(0, detail), "onClick");
        int lookups = 0;
        const std::string call = "getElementById(";
        for (size_t at = script.find(call); at != std::string::npos;
             at = script.find(call, at + 1)) {
            // ScriptStringAt expects the position of the opening quote, which has to come right
            // after the bracket.
            ASSERT_EQ(script[at + call.size()], '\'') << script;
            EXPECT_EQ(ScriptStringAt(script, at + call.size()), id) << script;
            ++lookups;
        }
        // One lookup in the condition, one in the branch that hides the row and one in the branch
        // that shows it.
        EXPECT_EQ(lookups, 3) << script;
        // Nothing of the name escapes its attribute or its string: the text outside the three
        // literals is the handler as written for a plain name.
        MergePartReport plain;
        // A name with nothing to escape gives the handler in its plain form, to compare the others
        // with.
        plain.LayerName = "x";
        // A name that broke out of its cell could add or swallow a </td>, and the number of cells
        // would change.
        EXPECT_EQ(RowCells(row).size(), 18u) << name;
        const std::string plainScript = AttributeValue(plain.ComposeForLayer(), "onClick");
        std::string skeleton = script;
        for (size_t at = skeleton.find(call); at != std::string::npos;
             at = skeleton.find(call, at + 1)) {
            const size_t open = at + call.size();
            size_t close = open + 1;
            // A backslash and the character after it are stepped over together, so the quote
            // inside '_O\'Brien & Syn' is passed and the loop stops at the closing one.
            while (skeleton[close] != '\'')
                close += skeleton[close] == '\\' ? 2 : 1;
            // Both quotes are replaced along with the text between them, hence the + 1. What is
            // put in holds no further call, so the search can go on from just behind this one.
            skeleton.replace(open, close - open + 1, "'_x'");
        }
        EXPECT_EQ(skeleton, plainScript) << name;
    }
}

// Names from a Windows tree in its code page, one byte apart, beside the same letters in UTF-8
// and beside a raw name that needs escaping: in the stored page every row's script looks up the
// id of its own detail row, no two rows share one, and each name shows its Windows-1250 bytes.
TEST(MergePartReportTest, NamesThatAreNotUtf8ToggleTheirOwnRows) {
    const struct {
        std::string name;
        std::string shown;  // in the stored page
    } layers[] = {{"u\xBFytki", "u\xBFytki"},
                  {"u\xBCytki", "u\xBCytki"},
                  {"użytki", "u\xBFytki"},
                  {"u\xBF'ytki&", "u\xBF&#39;ytki&amp;"}};
    std::vector<std::string> ids;
    for (const auto& layer : layers) {
        MergePartReport part;
        part.LayerName = layer.name;
        part.OccurrenceCount = 1;
        part.AppendSource(1, "/" + layer.name + "/" + layer.name + ".shp");
        // The row is encoded before anything is read from it, so the ids and names compared are
        // the bytes of the stored page.
        const std::string row = EncodeReportPage(part.ComposeForLayer());
        // The number in brackets is OccurrenceCount as set above; AppendSource does not stand in
        // for it.
        EXPECT_NE(row.find("\">+ " + layer.shown + "</a> [1]"), std::string::npos) << row;
        EXPECT_NE(row.find("<b>1.</b> /" + layer.shown + "/" + layer.shown + ".shp<br/>"),
                  std::string::npos)
            << row;
        const size_t detail = row.find("</tr><tr id=");
        ASSERT_NE(detail, std::string::npos) << row;
        const std::string id = AttributeValue(row.substr(detail), "id");
        const std::string script = AttributeValue(row.substr(0, detail), "onClick");
        int lookups = 0;
        const std::string call = "getElementById(";
        for (size_t at = script.find(call); at != std::string::npos;
             at = script.find(call, at + 1)) {
            EXPECT_EQ(ScriptStringAt(script, at + call.size()), id) << script;
            ++lookups;
        }
        EXPECT_EQ(lookups, 3) << script;
        // The ids are compared with those of all earlier layers. The first and the third layer
        // show the same bytes, yet their ids are "_u/BFytki" and, after encoding, "_u\xBFytki".
        for (const std::string& other : ids)
            EXPECT_NE(id, other);
        ids.push_back(id);
    }
}

MergeReport TwoLayerReport() {
    // This layer covers the filled cells: differing structure, a mapping and a cancelled one,
    // touching pairs with the check on, and an overlap. The counts are given by hand and not
    // derived from the lists: TouchCount is 3 beside two pairs.
    MergePartReport roads;
    roads.LayerName = "drogi";
    roads.OccurrenceCount = 3;
    roads.AppendSource(1, "/Gmina A/drogi.shp");
    roads.AppendSource(2, "/Gmina B&C/drogi.MIF");
    roads.AppendSource(3, "/Gmina D/drogi.shp");
    roads.StructureMatches = false;
    roads.AppendFieldMapping("KOD_OB", "KOD");
    roads.AppendCancelledMapping();
    roads.TouchChecked = true;
    roads.AddedCount = 57;
    roads.JoinedCount = 2;
    roads.TouchCount = 3;
    roads.TouchPairs = {"1, 2", "2, 3"};
    roads.OverlapCount = 1;
    roads.OverlapPairs = {"1, 3"};
    roads.PrjWritten = true;
    roads.ShpSaved = true;
    roads.Duration = "00:00:04";

    // This layer covers the opposite: the touch check is off, there are no pairs, and PrjWritten
    // is left at its default, which gives a red "Nie".
    MergePartReport rivers;
    rivers.LayerName = "rzeki";
    rivers.OccurrenceCount = 1;
    rivers.AppendSource(1, "/Gmina A/rzeki.shp");
    rivers.TouchChecked = false;
    rivers.TouchCount = 4;  // counted, but the check was off
    rivers.AddedCount = 12;
    rivers.ShpSaved = true;
    rivers.Duration = "00:00:01";

    MergeReport report;
    report.StartText = "2026-12-21 14:05:09";
    report.SourceDirectory = "/dane/Powiat";
    // The row is composed only after all fields are set, because AddRows takes the finished text.
    // The order of the calls is the order in the table.
    report.AddRows(roads.ComposeForLayer());
    report.AddRows(rivers.ComposeForLayer());
    // LayerCount is what the heading shows; AddRows does not spare the caller from setting it.
    report.LayerCount = 2;
    report.Duration = "00:00:07";
    return report;
}

TEST(MergeReportTest, AWholePageAsWrittenByHand) {
    const MergeReport report = TwoLayerReport();
    const std::string page = report.GetHtml();
    // The page has no line feed of its own, so JoinLines takes nothing from the fixture but the
    // wrapping.
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_EQ(page, JoinLines(ReadFixture("merge_two_layers.html")));
    EXPECT_EQ(report.GetHtml(), page);
}

TEST(MergeReportTest, ThePageIsStoredInWindows1250) {
    const std::string stored = EncodeReportPage(TwoLayerReport().GetHtml());
    EXPECT_NE(stored.find("<center>Katalog \x9Fr\xF3\x64\xB3owy [/dane/Powiat]</center>"),
              std::string::npos);
    // The c is written \x63 because a plain c after \xB9 would be read as another hex digit; the d
    // in the path above is \x64 for the same reason.
    EXPECT_NE(stored.find("Anulowano \xB3\xB9\x63zenie<br/>"), std::string::npos);
    // Nothing of the page is left in UTF-8 and nothing needed a character reference.
    EXPECT_EQ(stored.find("\xC3"), std::string::npos);
    // C3 and C5 lead the UTF-8 forms of letters such as ó and ł. In Windows-1250 they are letters
    // this page does not use, so finding one would mean text that was not converted.
    EXPECT_EQ(stored.find("\xC5"), std::string::npos);
    // The search would also hit &#39;, so it relies on the report's texts having no apostrophe.
    // The ampersand in "Gmina B&C" and the arrow are written by name, as &amp; and &rarr;.
    EXPECT_EQ(stored.find("&#"), std::string::npos);
}

}  // namespace
}  // namespace trasolit
