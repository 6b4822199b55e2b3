#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The HTML reports of the two runs. Pages are built in UTF-8 and stored in Windows-1250 (the
// code page they declare) by EncodeReportPage.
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
// numeric character reference ("&#8364;" style, by code point).
std::string EncodeReportPage(std::string_view utf8Page);

// One layer of the coordinate-system report.
class CoordinatePartReport {
public:
    std::string LayerName;
    int MifCount = 0;
    int ShpCount = 0;
    bool ShpIdentical = true;
    bool MifIdentical = true;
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
// detail row.
class MergePartReport {
public:
    std::string Sources;  // per selected occurrence: "<b>k.</b> relative path<br/>" (escaped)
    int OccurrenceCount = 0;
    std::string LayerName;
    bool StructureMatches = true;
    bool ShpSaved = false;
    bool PrjWritten = false;
    bool TouchChecked = false;
    std::string FieldMappings;  // "[a]&rarr;[b]<br/>" entries, the names escaped
    int AddedCount = 0;
    int JoinedCount = 0;
    int TouchCount = 0;
    std::vector<std::string> TouchPairs;  // "a, b": occurrence numbers
    int OverlapCount = 0;
    std::vector<std::string> OverlapPairs;
    std::string Duration;  // "hh:nn:ss"
    std::string RowHtml;

    // The row text (no leading "<tr>", no closing "</tr>"); also kept in RowHtml.
    const std::string& ComposeForLayer();
};

// The whole merge report of one run, "raport.html".
class MergeReport {
public:
    std::string StartText;  // "yyyy-mm-dd hh:nn:ss"
    std::string Duration;   // "hh:nn:ss"
    std::string SourceDirectory;
    int LayerCount = 0;
    std::string Rows;

    // Rows += row + "</tr><tr>".
    void AddRows(const std::string& row);
    // The page (UTF-8, one line).
    std::string GetHtml() const;
};

}  // namespace trasolit
