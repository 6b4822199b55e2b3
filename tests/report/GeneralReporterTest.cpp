/*
 * Checks the HTML of the coordinate system report and the bytes in which report pages are stored.
 * A CoordinatePartReport turns one layer's files and systems into a main row and a hidden detail
 * row; CoordinateReport collects such rows through AddRows and sets them in the second of its two
 * tables, below the system definitions. The composed text is UTF-8, with any stray bytes of the
 * names still in it, and EncodeReportPage makes Windows-1250 of it as a last step. DetailRowId
 * gives the text that ties a layer's link to its detail row, so it has to differ between names
 * that differ only in bytes.
 */
#include "report/GeneralReporter.h"

#include <gtest/gtest.h>

namespace trasolit {
namespace {

// The page is compared in full: with no systems and no layers both tables are still written, each
// with [0] in its heading and an empty inner table.
TEST(CoordinateReportTest, AnEmptyRunGivesBothTablesWithZeroCounts) {
    CoordinateReport report;
    report.StartTime = "2026-12-21 14:05:09";
    report.SourceDirectory = "/dane/Proj";
    EXPECT_EQ(
        report.GetHtml(),
        "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1250\">"
        "<title>Raport sprawdzania istnienia i identyczności układów. v. 1.0.0</title><body >"
        "<center><b>Raport sprawdzania istnienia i identyczności układów. v. 1.0.0</b></center>"
        "<center>2026-12-21 14:05:09</center>"
        "<center>Katalog źródłowy [/dane/Proj]</center><br/>"
        "<center><table cellpadding=\"1\" cellspacing=\"1\" border=\"1px;\" "
        "style=\"font-size:small; border-collapse:collapse\"><tr><td colspan=\"0px\" "
        "cellpadding=\"0px\" cellspacing=\"0px\"><center><b>Definicje układów "
        "[0]</b></center></td></tr><tr><td><table frame=\"void\" rules=\"all\" cellpadding=\"1\" "
        "cellspacing=\"1\" border=\"1px;\" style=\"font-size:small; border-collapse:collapse\">"
        "</table></td></tr></table><br/><br/></center>"
        "<center><table cellpadding=\"1\" cellspacing=\"1\" border=\"1px;\" "
        "style=\"font-size:small; border-collapse:collapse\"><tr><td><center><b>Lista warstw "
        "[0]</b></center></td></tr><tr><td colspan=\"0px\" cellpadding=\"0px\" "
        "cellspacing=\"0px\"><table frame=\"void\" rules=\"all\" cellpadding=\"1\" "
        "cellspacing=\"1\" border=\"1px;\" style=\"font-size:small; border-collapse:collapse\">"
        "</table></td></tr></table><br/><br/></center>");
}

TEST(CoordinateReportTest, ALayerOfThreeOccurrences) {
    // Two Shapefiles, one without .prj, and one MIF file.
    CoordinatePartReport part;
    part.LayerName = "drogi";
    part.ShpCount = 2;
    part.MifCount = 1;
    // The flags are taken as given and not worked out from the systems: the single MIF file is
    // still reported as "Różne", in red, because its flag is false.
    part.ShpIdentical = true;
    part.MifIdentical = false;
    // Files, ShpSystems and MifSystems run in parallel, one entry per occurrence. The system of a
    // file stands in the list of its own format and the other list holds an empty string, which
    // still writes its <br/>. Thus "Nieznany Układ (1)" comes after two bare breaks, level with
    // the third path, /C/drogi.mif.
    part.Files = {"/A/drogi.shp", "/B/drogi.shp", "/C/drogi.mif"};
    part.ShpSystems = {"PUWG 1992", "Brak prj", ""};
    part.MifSystems = {"", "", "Nieznany Układ (1)"};
    const std::string rows =
        "<tr><td><left><a style=\"text-decoration: none; cursor: pointer;color: blue;\" "
        "onmouseover=\"this.style.cursor='pointer'\" "
        "onClick=\"if(document.getElementById('_drogi').style.display == "
        "'')document.getElementById('_drogi').style.display ='none';else "
        "document.getElementById('_drogi').style.display ='';\">+ drogi</a> [3]</left></td>"
        "<td min-width=\"200px;\"><center>&nbsp;SHP [2/3] - Identyczne&nbsp;</center></td>"
        "<td min-width=\"200px;\"><center><b style=\"color: red; font-size: 14px;\">&nbsp;MIF "
        "[1/3] - Różne&nbsp;</b></center></td>"
        "</tr><tr id=\"_drogi\" style=\"display: none\"><td>"
        "/A/drogi.shp<br/>/B/drogi.shp<br/>/C/drogi.mif<br/>"
        "</td><td><center>PUWG 1992<br/>Brak prj<br/><br/>"
        "</center></td><td><center><br/><br/>Nieznany Układ (1)<br/></center></td></tr>";
    // GetHtml both returns the row and leaves it in Html. It has to run before Html is handed to
    // AddRows below.
    EXPECT_EQ(part.GetHtml(), rows);
    EXPECT_EQ(part.Html, rows);

    CoordinateReport report;
    // Names and texts are parallel too: entry i of both makes one row of the definitions table,
    // and the heading counts them, here [2].
    report.SystemNames = {"PUWG 1992", "Nieznany Układ (1)"};
    report.SystemTexts = {"PROJCS[\"ETRS89 / Poland CS92\"]", "CoordSys Earth"};
    report.AddRows(part.Html);
    const std::string page = report.GetHtml();
    EXPECT_NE(page.find("<b>Definicje układów [2]</b>"), std::string::npos);
    // No layer count is set on this report; the [1] follows from the one AddRows call.
    EXPECT_NE(page.find("<b>Lista warstw [1]</b>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>&nbsp;PUWG 1992&nbsp;</td><td>&nbsp;PROJCS[&quot;ETRS89 / "
                        "Poland CS92&quot;]&nbsp;</td></tr><tr><td>&nbsp;Nieznany Układ "
                        "(1)&nbsp;</td><td>&nbsp;CoordSys Earth&nbsp;</td></tr></table>"),
              std::string::npos);
    // The rows go in unchanged and the table closes straight after them, so AddRows needs complete
    // rows that end with their own </tr>.
    EXPECT_NE(page.find(rows + "</table></td></tr></table><br/><br/></center>"), std::string::npos);
}

TEST(CoordinateReportTest, SpecialCharactersKeepThePageAndTheLinkWorking) {
    CoordinatePartReport part;
    part.LayerName = "O'Brien & <Syn> \"x\" \\";
    part.Files = {"/a&b/<c>.shp"};
    part.ShpSystems = {"<b>"};
    part.MifSystems = {""};
    const std::string html = part.GetHtml();
    // In the script the name is a string literal whose quotes are escaped, then the whole is
    // escaped for the attribute it stands in.
    EXPECT_NE(html.find("getElementById('_O\\&#39;Brien &amp; &lt;Syn&gt; \\&quot;x\\&quot; "
                        "\\\\').style.display"),
              std::string::npos)
        << html;
    // The id is escaped for HTML only, so the backslash at the end of the name stays single, while
    // the script literal above doubles it. Once the browser has undone both kinds of escaping, the
    // two are the same text.
    EXPECT_NE(html.find("<tr id=\"_O&#39;Brien &amp; &lt;Syn&gt; &quot;x&quot; \\\" "),
              std::string::npos);
    EXPECT_NE(html.find(">+ O&#39;Brien &amp; &lt;Syn&gt; &quot;x&quot; \\</a>"),
              std::string::npos);
    EXPECT_NE(html.find("/a&amp;b/&lt;c&gt;.shp<br/>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;<br/>"), std::string::npos);
    // The system named "<b>" must not turn into a tag. The page's own red marking does not match
    // this search, since it is written as "<b style=".
    EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST(ReportEncodingTest, Windows1250BytesAndReferencesForTheRest) {
    struct Case {
        const char* utf8;
        std::string bytes;
    };
    // A character with a place in the code page becomes one byte, as ż becomes BF; any other
    // becomes a decimal reference to its whole code point, as U+1F600 becomes &#128512;. Markup
    // passes through untouched, so texts must be escaped before the page is encoded. The d of
    // "źródło" is written \x64 because a plain d after \xF3 would be read as a further hex digit.
    const Case cases[] = {
        {"Różne", "R\xF3\xBFne"}, {"Łąka źródło", "\xA3\xB9ka \x9Fr\xF3\x64\xB3o"},
        {"€ 5", "\x80 5"},        {"ø", "&#248;"},
        {"中", "&#20013;"},       {"😀", "&#128512;"},
        {"\xC2\x81", "&#129;"},  // a control the code page has no byte for
        {"<p>", "<p>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeReportPage(c.utf8), c.bytes) << c.utf8;
}

// Bytes that are not UTF-8 are a Windows tree's names in its code page, the page's own: every
// such byte stays as it is, beside well-formed text encoded as ever.
TEST(ReportEncodingTest, BytesThatAreNotUtf8AreKeptAsWindows1250) {
    struct Case {
        const char* what;
        std::string text;
        std::string bytes;
    };
    // In the second case C5 BC is ż and gives BF, the lone BF stays, C5 BA is ź and gives 9F, the
    // lone BC stays, C3 B8 is ø and gives &#248;, and FF stays. A malformed sequence is kept byte
    // by byte, and reading resumes at the next byte that can start a character: after the cut-off
    // E2 82, the full E2 82 AC still becomes 80. The lone 81 stays a byte, whereas the well-formed
    // C2 81 of the test above becomes a reference.
    const Case cases[] = {
        {"two names told apart by one byte", "u\xBFytki u\xBCytki", "u\xBFytki u\xBCytki"},
        {"UTF-8 letters, a stray byte, a reference", "\xC5\xBC\xBF\xC5\xBA\xBC\xC3\xB8\xFF",
         "\xBF\xBF\x9F\xBC&#248;\xFF"},
        {"a lone continuation byte", "\x80.\xBF", "\x80.\xBF"},
        {"a byte Windows-1250 leaves undefined", "\x81", "\x81"},
        {"a cut-off two-byte letter at the end", "a\xC5", "a\xC5"},
        {"a cut-off two-byte letter before ASCII",
         "\xC5"
         "b",
         "\xC5"
         "b"},
        {"a cut-off three-byte sign, then a whole one", "\xE2\x82\xE2\x82\xAC", "\xE2\x82\x80"},
        {"a cut-off four-byte one", "\xF0\x9F\x98<", "\xF0\x9F\x98<"},
        {"overlong '/' in two bytes", "\xC0\xAF", "\xC0\xAF"},
        {"overlong NUL in two bytes", "\xC1\x80", "\xC1\x80"},
        {"overlong '/' in three bytes", "\xE0\x80\xAF", "\xE0\x80\xAF"},
        {"overlong '/' in four bytes", "\xF0\x80\x80\xAF", "\xF0\x80\x80\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
        {"lead bytes that start nothing", "\xF8\xFE\xFF", "\xF8\xFE\xFF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeReportPage(c.text), c.bytes) << c.what;
}

TEST(ReportEncodingTest, EveryByteAloneIsTheWindows1250CharacterItIs) {
    // Every byte from 0x80 up, alone between ASCII letters, stays itself: the page's code page
    // has a character for each (or, where it leaves one undefined, the C1 control of its number).
    for (int b = 0x80; b <= 0xFF; ++b) {
        // The x that follows is no continuation byte, so even a byte that could lead a UTF-8
        // sequence is left without its rest and counts as stray.
        const std::string stray = "x" + std::string(1, static_cast<char>(b)) + "x";
        EXPECT_EQ(EncodeReportPage(stray), stray) << b;
    }
}

TEST(DetailRowIdTest, UnderscoreAndTheNameWithBytesThatAreNotUtf8InHex) {
    struct Case {
        std::string name;
        std::string id;
    };
    // Well-formed UTF-8 is copied, and a byte outside it becomes a slash and two upper-case hex
    // digits: u, BF, ytki gives "_u/BFytki". The third ż case shows both at once, C5 BC kept as a
    // letter and the BF after it written as /BF. An empty name leaves just the underscore.
    const Case cases[] = {
        {"drogi", "_drogi"},
        {"użytki", "_użytki"},
        {"O'Brien & <Syn>", "_O'Brien & <Syn>"},  // raw: the callers escape it
        {"u\xBFytki", "_u/BFytki"},
        {"u\xBCytki", "_u/BCytki"},
        {"\xC5\xBC\xBF", "_ż/BF"},
        {"\xE2\x82x", "_/E2/82x"},  // a cut-off sequence, byte by byte
        {"\xC0\xAF", "_/C0/AF"},
        {"", "_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetailRowId(c.name), c.id) << c.id;
}

// A name from a Windows tree beside one that differs from it in a byte, and beside the same
// letters in UTF-8: each links its own detail row, and each is shown with its letters.
TEST(CoordinateReportTest, NamesThatAreNotUtf8KeepTheirBytesAndAnIdEach) {
    std::string page;
    for (const std::string name : {"u\xBFytki", "u\xBCytki", "użytki"}) {
        CoordinatePartReport part;
        part.LayerName = name;
        part.Files = {"/" + name + "/" + name + ".shp"};
        part.ShpSystems = {"Brak prj"};
        part.MifSystems = {""};
        // The row is composed first and encoded afterwards, so the ids searched for below are
        // those of the encoded page.
        page += EncodeReportPage(part.GetHtml());
    }
    // The first and the third name are shown with the same bytes, because ż in UTF-8 is encoded as
    // BF. Their ids still differ: the stray byte was written as the ASCII text /BF before
    // encoding, while the real ż turned into the byte BF only during it.
    for (const std::string id : {"_u/BFytki", "_u/BCytki", "_u\xBFytki"}) {
        EXPECT_NE(page.find("<tr id=\"" + id + "\" style=\"display: none\">"), std::string::npos)
            << id;
        EXPECT_NE(page.find("document.getElementById('" + id + "').style.display ='';"),
                  std::string::npos)
            << id;
    }
    // ShpCount is not set here; the [1] comes from the single entry in Files.
    EXPECT_NE(page.find(">+ u\xBCytki</a> [1]"), std::string::npos);
    EXPECT_NE(page.find("/u\xBCytki/u\xBCytki.shp<br/>"), std::string::npos);
    EXPECT_NE(page.find("/u\xBFytki/u\xBFytki.shp<br/>"), std::string::npos);
}

}  // namespace
}  // namespace trasolit
