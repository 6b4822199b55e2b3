/*
 * Pins the HTML of the coordinate-system report and the bytes a page is stored as. A
 * CoordinatePartReport is filled by hand, its GetHtml text goes through AddRows into a
 * CoordinateReport, and the page built from that is searched for the same rows. EncodeReportPage
 * is tested apart on short UTF-8 strings, so the page tests compare UTF-8 text, not stored bytes.
 */
#include "report/GeneralReporter.h"

#include <gtest/gtest.h>

namespace trasolit {
namespace {

// With nothing added, both headings show [0] and the inner tables stay in place without rows. The
// expected text ends at the last </center>, with no closing body or html tag, so adding those tags
// to the page breaks this comparison.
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
    // The "[2/3]" and "[1/3]" below share the total 3, which here agrees both with 2 + 1 and with
    // the three entries in Files. Keep all three in step when changing the sample.
    part.ShpCount = 2;
    part.MifCount = 1;
    part.ShpIdentical = true;
    // A false flag turns the whole MIF cell red with "Różne", while the true flag for SHP gives a
    // plain "Identyczne" cell.
    part.MifIdentical = false;
    part.Files = {"/A/drogi.shp", "/B/drogi.shp", "/C/drogi.mif"};
    // Both system lists run parallel to Files. An empty entry still writes its <br/>, which keeps
    // each system on the line of its file: the third file is a MIF, so the SHP column ends with a
    // bare <br/>.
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
    EXPECT_EQ(part.GetHtml(), rows);
    // GetHtml also leaves its text in Html, and that field is what AddRows receives below.
    EXPECT_EQ(part.Html, rows);

    CoordinateReport report;
    // Names and texts pair up by index, one table row per pair, and the heading count [2] follows
    // from them.
    report.SystemNames = {"PUWG 1992", "Nieznany Układ (1)"};
    report.SystemTexts = {"PROJCS[\"ETRS89 / Poland CS92\"]", "CoordSys Earth"};
    // No layer count is set in this test, so the [1] in the second heading comes from this single
    // call.
    report.AddRows(part.Html);
    const std::string page = report.GetHtml();
    EXPECT_NE(page.find("<b>Definicje układów [2]</b>"), std::string::npos);
    EXPECT_NE(page.find("<b>Lista warstw [1]</b>"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>&nbsp;PUWG 1992&nbsp;</td><td>&nbsp;PROJCS[&quot;ETRS89 / "
                        "Poland CS92&quot;]&nbsp;</td></tr><tr><td>&nbsp;Nieznany Układ "
                        "(1)&nbsp;</td><td>&nbsp;CoordSys Earth&nbsp;</td></tr></table>"),
              std::string::npos);
    // The rows must sit unchanged directly before the closing tags, so text slipped in after the
    // last row fails here too.
    EXPECT_NE(page.find(rows + "</table></td></tr></table><br/><br/></center>"), std::string::npos);
}

TEST(CoordinateReportTest, SpecialCharactersKeepThePageAndTheLinkWorking) {
    CoordinatePartReport part;
    // The name holds every character that matters to HTML or to a script string: both kinds of
    // quote, ampersand, angle brackets and a backslash.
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
    // The id is escaped for HTML only, so its backslash stays single while the script above
    // doubles it. Once the browser has decoded both, they are the same string and the link finds
    // its row.
    EXPECT_NE(html.find("<tr id=\"_O&#39;Brien &amp; &lt;Syn&gt; &quot;x&quot; \\\" "),
              std::string::npos);
    EXPECT_NE(html.find(">+ O&#39;Brien &amp; &lt;Syn&gt; &quot;x&quot; \\</a>"),
              std::string::npos);
    EXPECT_NE(html.find("/a&amp;b/&lt;c&gt;.shp<br/>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;<br/>"), std::string::npos);
    // Red cells open with "<b style=", which this search does not match, so a hit would mean that
    // the system name went in unescaped.
    EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST(ReportEncodingTest, Windows1250BytesAndReferencesForTheRest) {
    struct Case {
        const char* utf8;
        std::string bytes;
    };
    // A hex escape swallows all hex digits that follow it, so the letter d after \xF3 is written
    // as \x64 and the b after \xFF stands in a literal of its own. References carry the decimal
    // code point: the four UTF-8 bytes of the emoji, U+1F600, become the single &#128512;.
    const Case cases[] = {
        {"Różne", "R\xF3\xBFne"},
        {"Łąka źródło", "\xA3\xB9ka \x9Fr\xF3\x64\xB3o"},
        {"€ 5", "\x80 5"},
        {"ø", "&#248;"},
        {"中", "&#20013;"},
        {"😀", "&#128512;"},
        {"\xC2\x81", "&#129;"},  // a control the code page has no byte for
        {"a\xFF"
         "b",
         "a?b"},  // not UTF-8: one '?'
        {"<p>", "<p>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeReportPage(c.utf8), c.bytes) << c.utf8;
}

}  // namespace
}  // namespace trasolit
