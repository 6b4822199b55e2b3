#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "coordcheck/KnownSystems.h"
#include "gis/core/StagedFiles.h"
#include "gis/crs/CoordinateSystem.h"
#include "report/GeneralReporter.h"
#include "selection/DirectoryFilter.h"
#include "selection/RunObserver.h"

// The coordinate-system check: per layer name and format, whether the occurrences' definitions
// (the .prj text beside a Shapefile, the CoordSys line of a MIF file) exist and agree, and which
// known system each is; the result is the page "raport_prjs.html" in the run directory.
// Definitions that differ in text but define one system (PROJ's equivalence) make a layer's
// format "Równoważne" instead of "Różne"; a definition the catalogue does not know but PROJ
// identifies against EPSG is named by PROJ ("EPSG:2177 ETRF2000-PL / CS2000/18").
namespace trasolit {

struct CoordinateCheckSettings {
    std::shared_ptr<const DirectoryFilter> catalogue;  // held unchanged for the whole run
    std::string mainDirectory;
    std::filesystem::path runDirectory;
    std::string startTime;  // CheckStartTime
    bool openReport = true;
};

// The definition text of a Shapefile occurrence: its .prj file's lines joined without line
// breaks, in the program's UTF-8. Empty when the file cannot be read; `failure`, when given,
// then holds the system's reason (else it is cleared).
std::string PrjDefinitionText(const std::filesystem::path& prjFile, std::string* failure = nullptr);
// The definition text of a MIF occurrence: the header's first line whose first word is CoordSys
// (ignoring case), before "Columns" or "Data"; empty when it has none or the file cannot be
// read (the reason then in `failure`, as above).
std::string MifDefinitionText(const std::filesystem::path& mifFile, std::string* failure = nullptr);

// "yyyy-mm-dd hh:nn:ss" in local time, `timeSeparator` standing for each ":".
std::string CheckStartTime(std::chrono::system_clock::time_point when,
                           const std::string& timeSeparator);

class CoordinateCheck {
public:
    CoordinateCheck(CoordinateCheckSettings settings, KnownSystems known);

    // The start on the user-interface side, once the window has turned its run buttons off: the
    // bar's maximum, the first log lines, and the report's temporary file created (the page
    // reaches its name only whole, at the end). Throws ReportFileError when it cannot be.
    void Start(RunObserver& observer);
    // The worker's body (ScanDirsForPrjs): every layer, then the page written and closed.
    void ScanDirsForPrjs(RunObserver& observer, const std::atomic<bool>& stop);

    const CoordinateReport& Report() const { return report_; }
    // Every layer's part report, in the order their rows went into the report.
    const std::vector<CoordinatePartReport>& Parts() const { return parts_; }
    std::filesystem::path ReportPath() const;
    // The page reached its file at the end of ScanDirsForPrjs.
    bool ReportWritten() const { return reportWritten_; }
    // Taken occurrences logged as errors: their directory or layer file gone, or their
    // definition file unreadable.
    int FailedOccurrences() const { return failedOccurrences_; }

private:
    void CheckPrj(int i, RunObserver& observer, const std::atomic<bool>& stop);
    // Logs a line naming the occurrence's directory or layer file when either is gone (the tree
    // changed after the scan) and counts it; true when both are there.
    bool OccurrenceIsThere(const std::string& directory, const std::string& name,
                           const std::string& extension, RunObserver& observer);
    // The definition text read by `read`, with a log line naming the file when it cannot be read
    // (`failed` then set).
    std::string DefinitionText(const std::filesystem::path& file, RunObserver& observer,
                               std::string (*read)(const std::filesystem::path&, std::string*),
                               bool& failed);
    std::string LookUpName(const std::string& text);
    // The system a definition text defines: read by PROJ as WKT, else (a MIF CoordSys line) the
    // system of the catalogue entry holding that text, by its EPSG code. Null when neither
    // gives one. Read once per distinct text in a run.
    const gis::CoordinateSystem* SystemOf(const std::string& text);
    // Texts (at least two, not all equal) that all define one system.
    bool AllEquivalent(const std::vector<std::string>& texts);
    std::string RelativeFile(const std::string& directory, const std::string& name,
                             const char* extension) const;

    CoordinateCheckSettings settings_;
    KnownSystems known_;
    std::unordered_map<std::string, size_t> knownByText_;  // folded text -> system index
    std::unordered_map<std::string, size_t> metByText_;    // folded text -> SystemNames index
    // Exact text -> its system (nothing when it defines none). Used on the worker thread only.
    std::unordered_map<std::string, std::optional<gis::CoordinateSystem>> systemsByText_;
    CoordinateReport report_;
    std::vector<CoordinatePartReport> parts_;
    std::unique_ptr<gis::StagedFile> file_;  // the page, written at the end
    int missingOccurrences_ = 0;             // taken occurrences whose directory or file was gone
    int failedOccurrences_ = 0;
    bool reportWritten_ = false;
};

}  // namespace trasolit
