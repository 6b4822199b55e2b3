/*
 * Builds the HTML of the coordinate-system report and the merge report as UTF-8 strings and turns
 * a finished page into Windows-1250 bytes. A part report composes the two rows of one layer;
 * AddRows of the matching whole report collects them, GetHtml wraps them in a page, and
 * CommitReportPage encodes and stores a page. Collected rows are inserted unescaped, so raw text
 * must be escaped while a row is composed. A summary row's link finds its hidden detail row
 * through DetailRowId, so both must use the same layer name.
 */
#include "report/GeneralReporter.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

#include "gis/core/CodePage.h"
#include "gis/core/StagedFiles.h"
#include "gis/core/SystemErrorText.h"

namespace trasolit {

// One pass over the input, so the "&" of an inserted reference is not escaped again. The five
// characters are all ASCII, which leaves the bytes of longer UTF-8 sequences and of malformed text
// untouched. Escaping text twice does change it: "&lt;" would become "&amp;lt;".
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The order of the two steps matters: a browser decodes the attribute's references first and only
// then parses the script, so the script escapes go on first and the HTML escapes around them. The
// name a'b becomes a\'b and then a\&#39;b, which the script engine reads as a'b again.
std::string EscapeScriptStringInHtml(std::string_view text) {
    std::string script;
    script.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                script += "\\\\";
                break;
            case '\'':
                script += "\\'";
                break;
            case '"':
                script += "\\\"";
                break;
            case '\n':
                script += "\\n";
                break;
            case '\r':
                script += "\\r";
                break;
            default:
                script += c;
        }
    }
    return EscapeHtml(script);
}

// Expects finished HTML: markup passes through unchanged, and the references added here would be
// spoiled by a later EscapeHtml. Each turn of the loop takes one code point or one malformed run.
std::string EncodeReportPage(std::string_view utf8Page) {
    std::string out;
    out.reserve(utf8Page.size());
    const char* s = utf8Page.data();
    const auto length = static_cast<std::int32_t>(utf8Page.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 cp = 0;
        // U8_NEXT moves i past what it read, so start to i is the sequence just decoded; cp is
        // negative when that sequence is malformed.
        U8_NEXT(s, i, length, cp);
        if (cp < 0) {
            // Not UTF-8: a name from a Windows tree in its own code page, which is the page's.
            // The bytes stand as they are, each the Windows-1250 character it is there (one
            // that code page leaves undefined reads as the C1 control of its number, as the
            // program's own decoding has it), so different names stay different in the page.
            // A malformed run never holds a byte below 0x80 and no byte of it starts a valid
            // sequence, so taking the run whole is taking it byte by byte.
            out.append(s + start, static_cast<size_t>(i - start));
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // A "?" in the result can only mean that the code page lacks the character, because a real
        // question mark is ASCII and was copied above. For example, "ż" becomes the single byte
        // BF, while "→" (U+2192) becomes "&#8594;".
        const std::string encoded = gis::EncodeToCodePage(
            utf8Page.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)),
            gis::CodePageWindows1250);
        // The code page's own characters as its bytes; those it does not hold ('?'), and the C1
        // controls that would land on bytes it leaves undefined, as references.
        if (encoded != "?" && !(cp >= 0x80 && cp <= 0x9F)) {
            out += encoded;
        } else {
            out += "&#" + std::to_string(cp) + ";";
        }
    }
    return out;
}

// The result is raw, so each use escapes it for its own place: EscapeHtml for the id attribute,
// EscapeScriptStringInHtml for the onClick handler. The bytes "u\xBFytki" give "_u/BFytki"; a
// valid UTF-8 name only gains the leading "_".
std::string DetailRowId(std::string_view layerName) {
    std::string id = "_";
    id.reserve(layerName.size() + 1);
    const char* s = layerName.data();
    const auto length = static_cast<std::int32_t>(layerName.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 cp = 0;
        U8_NEXT(s, i, length, cp);
        if (cp >= 0) {
            id.append(s + start, static_cast<size_t>(i - start));
            continue;
        }
        // A malformed run can be longer than one byte, so each byte of it is written out
        // separately.
        for (std::int32_t b = start; b < i; ++b) {
            constexpr char kHex[] = "0123456789ABCDEF";
            // Where char is signed, a byte of 0x80 or more would be negative and would index
            // outside kHex; the unsigned cast keeps both halves within 0 to 15.
            const auto byte = static_cast<unsigned char>(s[b]);
            id += '/';
            id += kHex[byte >> 4];
            id += kHex[byte & 0xF];
        }
    }
    return id;
}

namespace {

// The name cell of a layer row: a link that shows or hides the detail row whose id is
// DetailRowId of the name, followed by the count. The two reports style the link in their own
// words.
std::string ToggleNameCell(std::string_view linkStyle, const std::string& layerName, int count) {
    // Detail rows start with "display: none", so the first click finds a non-empty display value
    // and clears it, which shows the row; the next click sets it back to "none". linkStyle is
    // inserted as it stands and must already be valid inside a double-quoted attribute.
    const std::string script = EscapeScriptStringInHtml(DetailRowId(layerName));
    std::string html = "<td><left><a style=\"";
    html += linkStyle;
    html += "\" onmouseover=\"this.style.cursor='pointer'\" onClick=\"if(document.getElementById('";
    html += script;
    html += "').style.display == '')document.getElementById('";
    html += script;
    html += "').style.display ='none';else document.getElementById('";
    html += script;
    html += "').style.display ='';\">+ ";
    html += EscapeHtml(layerName);
    html += "</a> [" + std::to_string(count) + "]</left></td>";
    return html;
}

}  // namespace

// Unlike the merge rows, this text carries its own opening and closing tr tags, so the parts can
// be joined without a separator. The returned reference is to Html, which the next call
// overwrites.
const std::string& CoordinatePartReport::GetHtml() {
    const std::string n = std::to_string(Files.size());
    // Both formats are counted against the number of all examined files, so two SHP files among
    // three give "SHP [2/3]". Identical wins over equivalent, and the red "Różne" appears only
    // when neither flag is set. With the flags at their defaults, a format with no files reads
    // "[0/3] - Identyczne".
    const auto cell = [&](const char* format, int count, bool identical, bool equivalent) {
        std::string html = "<td min-width=\"200px;\"><center>";
        if (identical || equivalent) {
            html += std::string("&nbsp;") + format + " [" + std::to_string(count) + "/" + n +
                    (identical ? "] - Identyczne" : "] - Równoważne") + "&nbsp;</center></td>";
        } else {
            html += std::string("<b style=\"color: red; font-size: 14px;\">&nbsp;") + format +
                    " [" + std::to_string(count) + "/" + n + "] - Różne&nbsp;</b></center></td>";
        }
        return html;
    };
    std::string html;
    html += "<tr>" + ToggleNameCell("text-decoration: none; cursor: pointer;color: blue;",
                                    LayerName, static_cast<int>(Files.size()));
    html += cell("SHP", ShpCount, ShpIdentical, ShpEquivalent);
    html += cell("MIF", MifCount, MifIdentical, MifEquivalent);
    html +=
        "</tr><tr id=\"" + EscapeHtml(DetailRowId(LayerName)) + "\" style=\"display: none\"><td>";
    // The three cells line up by line number, file by file. An empty system name still writes its
    // line break; skipping it would shift the later names to the wrong files.
    for (const std::string& file : Files)
        html += EscapeHtml(file) + "<br/>";
    html += "</td><td><center>";
    for (const std::string& system : ShpSystems)
        html += EscapeHtml(system) + "<br/>";
    html += "</center></td><td><center>";
    for (const std::string& system : MifSystems)
        html += EscapeHtml(system) + "<br/>";
    html += "</center></td></tr>";
    Html = std::move(html);
    return Html;
}

// Counts one layer per call, so a layer's summary and detail row must come together in one string.
void CoordinateReport::AddRows(const std::string& html) {
    Rows += html;
    ++LayerCount;
}

// Rows goes in as it stands; the times, paths and system definitions are raw and are escaped here.
// The page is still UTF-8 although its header declares windows-1250, so it has to pass through
// EncodeReportPage before it is stored.
std::string CoordinateReport::GetHtml() const {
    constexpr const char* kTable =
        "<table cellpadding=\"1\" cellspacing=\"1\" border=\"1px;\" style=\"font-size:small; "
        "border-collapse:collapse\">";
    constexpr const char* kInnerTable =
        "<table frame=\"void\" rules=\"all\" cellpadding=\"1\" cellspacing=\"1\" border=\"1px;\" "
        "style=\"font-size:small; border-collapse:collapse\">";
    std::string html =
        "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1250\">"
        "<title>Raport sprawdzania istnienia i identyczności układów. v. 1.0.0</title><body >"
        "<center><b>Raport sprawdzania istnienia i identyczności układów. v. 1.0.0</b></center>";
    html += "<center>" + EscapeHtml(StartTime) + "</center>";
    html += "<center>Katalog źródłowy [" + EscapeHtml(SourceDirectory) + "]</center><br/>";
    html += std::string("<center>") + kTable +
            "<tr><td colspan=\"0px\" cellpadding=\"0px\" cellspacing=\"0px\"><center><b>Definicje "
            "układów [" +
            std::to_string(SystemNames.size()) + "]</b></center></td></tr><tr><td>" + kInnerTable;
    for (size_t j = 0; j < SystemNames.size(); ++j) {
        html += "<tr><td>&nbsp;" + EscapeHtml(SystemNames[j]) + "&nbsp;</td>";
        // A text list shorter than the name list gives an empty cell instead of a read past its
        // end.
        html += "<td>&nbsp;" + EscapeHtml(j < SystemTexts.size() ? SystemTexts[j] : "") +
                "&nbsp;</td></tr>";
    }
    html += "</table></td></tr></table><br/><br/></center>";
    html += std::string("<center>") + kTable + "<tr><td><center><b>Lista warstw [" +
            std::to_string(LayerCount) +
            "]</b></center></td></tr><tr><td colspan=\"0px\" cellpadding=\"0px\" "
            "cellspacing=\"0px\">" +
            kInnerTable;
    html += Rows;
    html += "</table></td></tr></table><br/><br/></center>";
    return html;
}

namespace {

constexpr const char* kRedOpen = "<td><center><b style=\"color: red; font-size: 14px;\">";
constexpr const char* kRedClose = "</b></center></td>";

// Neither this nor RedCell escapes its content, because some cells hold ready HTML such as
// Sources; a caller with raw text escapes it first.
std::string CenteredCell(std::string_view content) {
    std::string cell = "<td><center>";
    cell += content;
    cell += "</center></td>";
    return cell;
}

std::string RedCell(std::string_view content) {
    std::string cell = kRedOpen;
    cell += content;
    cell += kRedClose;
    return cell;
}

std::string YesNoCell(bool yes) {
    return yes ? CenteredCell("Tak") : RedCell("Nie");
}

// "{a, b}</br>" per pair, the entries escaped.
std::string PairLines(const std::vector<std::string>& pairs) {
    std::string lines;
    for (const std::string& pair : pairs)
        lines += "{" + EscapeHtml(pair) + "}</br>";
    return lines;
}

}  // namespace

// Escaping happens here because ComposeForLayer inserts Sources unchanged: number 2 with
// "A&B/x.shp" adds "<b>2.</b> A&amp;B/x.shp<br/>".
void MergePartReport::AppendSource(int k, std::string_view relativeFile) {
    Sources += "<b>" + std::to_string(k) + ".</b> " + EscapeHtml(relativeFile) + "<br/>";
}

void MergePartReport::AppendFieldMapping(std::string_view from, std::string_view to) {
    FieldMappings += "[" + EscapeHtml(from) + "]&rarr;[" + EscapeHtml(to) + "]<br/>";
}

void MergePartReport::AppendCancelledMapping() {
    FieldMappings += "Anulowano łączenie<br/>";
}

// The order of the cells has to follow the layer heading and kColumnHeads in MergeReport::GetHtml;
// a column added or moved there needs the same change in both rows here.
const std::string& MergePartReport::ComposeForLayer() {
    std::string html;
    html += ToggleNameCell("text-decoration: none; cursor: pointer; color:blue;", LayerName,
                           OccurrenceCount);
    html += StructureMatches ? CenteredCell("Zgodna") : RedCell("Niezgodna");
    html += CenteredCell(std::to_string(AddedCount));
    html += CenteredCell(std::to_string(JoinedCount));
    // Without a touch check the cell shows 0 whatever TouchCount holds.
    html += CenteredCell(TouchChecked ? std::to_string(TouchCount) : "0");
    const std::string overlaps = std::to_string(OverlapCount);
    html += OverlapCount > 0 ? RedCell(overlaps) : CenteredCell(overlaps);
    html += YesNoCell(PrjWritten);
    html += YesNoCell(ShpSaved);
    html += CenteredCell(EscapeHtml(Duration));

    // The detail row, hidden until the name is clicked.
    const std::string touchLines = PairLines(TouchPairs);
    html += "</tr><tr id=\"" + EscapeHtml(DetailRowId(LayerName)) +
            "\" style=\"display: none\"><td>" + Sources + "</td>";
    html += CenteredCell(FieldMappings);
    html += CenteredCell("");
    // The same pairs stand under "Sklejono" in every case, but under "Stykanie" only when touching
    // was checked. The empty cells before and after keep the detail row at nine columns, under the
    // heads they belong to.
    html += CenteredCell(touchLines);
    html += CenteredCell(TouchChecked ? touchLines : "");
    html += CenteredCell(PairLines(OverlapPairs));
    for (int i = 0; i < 3; ++i)
        html += CenteredCell("");
    RowHtml = std::move(html);
    return RowHtml;
}

// The added tags close this layer's detail row and open the next main row, which is why a composed
// row comes without them. LayerCount is not changed here, unlike in CoordinateReport::AddRows, so
// it must be set separately.
void MergeReport::AddRows(const std::string& row) {
    Rows += row;
    Rows += "</tr><tr>";
}

void MergeReport::AddMapSection(std::string_view section) {
    if (section.empty())
        return;
    PutMapPiece(section);
    ++MapSectionCount;
}

void MergeReport::AddMapSection(const std::vector<std::string>& pieces) {
    // The test is also true for a list without pieces, so neither that nor a list of empty strings
    // counts as a section. Once one piece has text, all of them are passed on in order and the
    // count rises by one, not by the number of pieces.
    if (std::all_of(pieces.begin(), pieces.end(),
                    [](const std::string& piece) { return piece.empty(); }))
        return;
    for (const std::string& piece : pieces)
        PutMapPiece(piece);
    ++MapSectionCount;
}

// With a sink set, MapSections stays empty while MapSectionCount still rises, so the count is what
// tells whether there are sections. Setting the sink after the first section would split the map
// between the two places. The view refers to the caller's text, so a sink must copy what it wants
// to keep.
void MergeReport::PutMapPiece(std::string_view piece) {
    if (MapSectionSink)
        MapSectionSink(piece);
    else
        MapSections += piece;
}

std::string MergeReport::GetHtml() const {
    // Kept in a named string because kColumnHeads stores only its c_str pointer, which must stay
    // valid until the loop over the heads is done.
    const std::string outputHead = "Zapis " + EscapeHtml(OutputExtension);
    const char* const kColumnHeads[] = {
        "Struktura",
        "Dodano",
        "Sklejono",
        "Stykanie",
        "Nachodzenie",
        "Zapis .prj",
        outputHead.c_str(),
        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Czas&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"};
    std::string html =
        "<html><meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1250\">"
        "<title>Raport z procesu Trasolit v.1.0.0</title><body ><center><b>Raport z procesu "
        "Trasolit v.1.0.0</b></center>";
    html += "<center>" + EscapeHtml(StartText) + "</center>";
    html += "<center>Katalog źródłowy [" + EscapeHtml(SourceDirectory) + "]</center><br/>";
    html +=
        "<center><table cellpadding=\"2\" cellspacing=\"2\" border=\"1px;\" "
        "style=\"font-size:small; border-collapse:collapse\"><tr><td><center><b>Lista warstw [" +
        std::to_string(LayerCount) + "]</b></center></td>";
    for (const char* head : kColumnHeads)
        html += std::string("<td><center><b>") + head + "</b></center></td>";
    // Closes the heading and opens the first main row, which the composed text expects to be open
    // already.
    html += "</tr><tr>";
    html += Rows;
    html += "</tr></table><br/>Czas: " + EscapeHtml(Duration) + "</center></body></html>";
    return html;
}

// A standard exception from encoding or from the commit is turned into two log lines, the file's
// name and the cause, so the caller has to look at the returned list to notice a failure.
std::vector<std::string> CommitReportPage(gis::StagedFile& file, std::string_view utf8Page) {
    try {
        file.Commit(EncodeReportPage(utf8Page) + "\r\n");
        return {};
    } catch (const std::exception& e) {
        return {"Błąd: Nie zapisano pliku " + file.Target().string() + ".",
                "Przyczyna: " + gis::FailureText(e) + "."};
    }
}

}  // namespace trasolit
