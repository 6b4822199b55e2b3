#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The HTML reports of the two runs. Pages are built in UTF-8 and stored in Windows-1250 (the
// code page they declare) by EncodeReportPage.
namespace gis {
class StagedFile;
}

namespace trasolit {

// A report file could not be created; the message names it.
class ReportFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text with &, <, >, " and ' written as HTML character references.
std::string EscapeHtml(std::string_view text);
// The text as the inside of a single-quoted script string ('\\', '\'', '"' and line breaks
// escaped), then escaped for HTML, as a script in an attribute needs it.
std::string EscapeScriptStringInHtml(std::string_view text);

// A page in Windows-1250: characters that code page holds become its bytes, every other one a
// numeric character reference ("&#8364;" style, by code point). Bytes that are not UTF-8 (names
// from a Windows tree, stored in its code page) are kept as they are: they are the Windows-1250
// characters they stand for there, so "u\xBFytki" shows as "użytki".
std::string EncodeReportPage(std::string_view utf8Page);

// Writes the page `utf8Page` whole into `file` (encoded as above, as one line ending in CR LF)
// and puts it in place. Returns the log lines that say why it could not be (the file is then
// absent), none when it was written.
std::vector<std::string> CommitReportPage(gis::StagedFile& file, std::string_view utf8Page);

// The element id of a layer's hidden detail row, raw (not escaped): "_" and the name. Bytes of
// the name that are not UTF-8 are written "/BF" style instead, each as "/" and two capital hex
// digits: shown as themselves, "u\xBFytki" and the UTF-8 "użytki" would read alike in the page,
// and a file name never holds "/", so the id of such a name is no other name's.
std::string DetailRowId(std::string_view layerName);

// One layer of the coordinate-system report.
class CoordinatePartReport {
public:
    std::string LayerName;
    int MifCount = 0;
    int ShpCount = 0;
    bool ShpIdentical = true;
    bool MifIdentical = true;
    // Not identical, yet every definition defines one system: the cell says "Równoważne".
    bool ShpEquivalent = false;
    bool MifEquivalent = false;
    // Parallel, one element per examined occurrence.
    std::vector<std::string> ShpSystems;  // the system's name, "Brak prj", or empty
    std::vector<std::string> MifSystems;  // the system's name, or empty
    std::vector<std::string> Files;       // relative to the source directory
    std::string Html;

    // The layer's two table rows (the summary and its hidden detail row); also kept in Html.
    const std::string& GetHtml();
};

// The whole coordinate-system report of one check run.
class CoordinateReport {
public:
    std::string StartTime;
    std::string SourceDirectory;
    std::string Rows;
    int UnknownCount = 0;
    std::vector<std::string> SystemNames;  // in the order the run met the definitions
    std::vector<std::string> SystemTexts;  // parallel
    int LayerCount = 0;

    void AddRows(const std::string& html);
    // The page (UTF-8; no closing body or html tags).
    std::string GetHtml() const;
};

// What happened to one layer name in a merge run: one row of the merge report and its hidden
// detail row. The layer merge fills the fields and calls ComposeForLayer once it is done.
//
// Sources and FieldMappings hold page text (HTML), not raw text. They are written only through
// AppendSource, AppendFieldMapping and AppendCancelledMapping, which escape the paths and field
// names they are given, so that a name with "&", "<" or "'" cannot break the page. Every other
// text field (LayerName, Duration, the pair entries) is raw and escaped by ComposeForLayer; the
// layer name is escaped for the page where it is shown and as a script string inside the
// onClick handler that toggles the detail row, whose id is DetailRowId(LayerName).
//
// A part report of a layer merge that failed before any occurrence still gives a full row:
// occurrence count 0, a matching structure, zero counts, red "Nie" under both save columns and
// an empty time cell.
class MergePartReport {
public:
    std::string Sources;  // "<b>k.</b> relative path<br/>" per selected occurrence (HTML)
    int OccurrenceCount = 0;
    std::string LayerName;
    bool StructureMatches = true;
    bool ShpSaved = false;
    bool PrjWritten = false;
    bool TouchChecked = false;
    std::string FieldMappings;  // "[a]&rarr;[b]<br/>" and "Anulowano łączenie<br/>" (HTML)
    int AddedCount = 0;
    int JoinedCount = 0;
    int TouchCount = 0;
    std::vector<std::string> TouchPairs;  // "a, b": occurrence numbers of joined or touching
                                          // objects; listed under both columns
    int OverlapCount = 0;
    std::vector<std::string> OverlapPairs;
    std::string Duration;  // "hh:nn:ss"; empty when the merge did not get that far
    std::string RowHtml;
    // The layer's section of the map page, as the pieces it was drawn in (MapSectionPieces),
    // none when it has no section: no joins, no pairs, or nothing of the layer landed.
    std::vector<std::string> MapHtml;

    // Sources += "<b>k.</b> " + relativeFile + "<br/>", the path escaped.
    void AppendSource(int k, std::string_view relativeFile);
    // FieldMappings += "[from]&rarr;[to]<br/>", the names escaped: the values of field `from`
    // went into field `to`.
    void AppendFieldMapping(std::string_view from, std::string_view to);
    // FieldMappings += "Anulowano łączenie<br/>": the wizard paired nothing.
    void AppendCancelledMapping();

    // The row text: the main row's nine cells, then "</tr><tr id=...>" and the detail row's
    // nine cells; no leading "<tr>" and no closing "</tr>", which MergeReport supplies. Also
    // kept in RowHtml. Built anew from the fields at every call.
    const std::string& ComposeForLayer();
};

// The whole merge report of one run, "raport.html": a heading, the run's start and source
// directory, and a table of one row (with its detail row) per layer name.
class MergeReport {
public:
    std::string StartText;        // "yyyy-mm-dd hh:nn:ss", raw
    std::string Duration;         // "hh:nn:ss", raw
    std::string SourceDirectory;  // raw
    int LayerCount = 0;
    // The extension of the output files the ".shp" column speaks of: ".gpkg" for GeoPackage
    // output, whose column then reads "Zapis .gpkg".
    std::string OutputExtension = ".shp";
    std::string Rows;  // composed rows (HTML), each followed by "</tr><tr>"
    // The sections of the map page, "raport_mapa.html" (MapReport.h), in the order of the rows;
    // none when they go to MapSectionSink.
    std::string MapSections;
    int MapSectionCount = 0;
    // When set, each section is handed to it as it comes (the page written as the run goes)
    // instead of being kept in MapSections.
    std::function<void(std::string_view section)> MapSectionSink;

    // Rows += row + "</tr><tr>"; the row is a ComposeForLayer text.
    void AddRows(const std::string& row);
    // MapSections += section (or the section to MapSectionSink); an empty one is no section.
    void AddMapSection(std::string_view section);
    // The same for a section given in pieces (all empty, or none: no section).
    void AddMapSection(const std::vector<std::string>& pieces);
    // The page (UTF-8, one line). The heading and every row end with "</tr><tr>", so the
    // table ends with one empty row. Leaves the report unchanged: every call gives the same
    // page.
    std::string GetHtml() const;

private:
    void PutMapPiece(std::string_view piece);
};

}  // namespace trasolit
