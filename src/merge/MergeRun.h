#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "gis/core/StagedFiles.h"
#include "merge/FieldWizard.h"
#include "merge/MergeSettings.h"
#include "report/GeneralReporter.h"
#include "report/MapReport.h"
#include "selection/RunObserver.h"

namespace gis {
class GisViewer;
}

// A merge run: every selected layer name of the run catalogue merged into its own output
// Shapefile (LayerMerge), and the page "raport.html" in the run directory written once at the
// end; with joining, the map page "raport_mapa.html" beside it.
namespace trasolit {

struct MergeRunContext;

// The merge of a run's layer names into the run's context: every name whose entry is taken,
// in catalogue order, until a stop; returns how many were handed to the layer merge.
using LayerNamesMerge = std::function<int(MergeRunContext& run)>;

// The window's way: one layer name after another on the worker, all sharing the run's viewer,
// report and wizard memory.
int MergeLayerNamesInOrder(MergeRunContext& run);

class MergeRun {
public:
    explicit MergeRun(MergeSettings settings);
    ~MergeRun();
    MergeRun(const MergeRun&) = delete;
    MergeRun& operator=(const MergeRun&) = delete;

    // The start on the user-interface side, once the common start has accepted the settings:
    // the report's temporary file created (the page reaches its name only whole, at the end),
    // the run buttons off, the bars and the first log lines. Throws ReportFileError when the
    // file cannot be created, before anything else.
    void Start(RunObserver& observer);
    // The worker's body (TransferDirs): every selected layer name (by `mergeLayerNames`), then
    // the page written and (when asked and some source was opened) opened.
    void TransferDirs(RunObserver& observer, const std::atomic<bool>& stop,
                      const LayerNamesMerge& mergeLayerNames = MergeLayerNamesInOrder);

    std::filesystem::path ReportPath() const;
    // The map page "raport_mapa.html", written (beside the report) when joining is on.
    std::filesystem::path MapReportPath() const;
    const MergeReport& Report() const { return report_; }
    int MergedLayerCount() const { return mergedLayerCount_; }
    bool AnyOccurrenceOpened() const { return anyOccurrenceOpened_; }
    // The page reached its file at the end of TransferDirs.
    bool ReportWritten() const { return reportWritten_; }
    bool MapReportWritten() const { return mapWritten_; }

private:
    MergeSettings settings_;
    std::unique_ptr<gis::GisViewer> viewer_;
    MergeReport report_;
    WizardMemory runMemory_;
    std::unique_ptr<gis::StagedFile> file_;   // the page, written at the end
    std::unique_ptr<MapPageWriter> mapPage_;  // the map page, when joining
    std::chrono::steady_clock::time_point runStart_;
    int mergedLayerCount_ = 0;
    bool anyOccurrenceOpened_ = false;
    bool reportWritten_ = false;
    bool mapWritten_ = false;
};

}  // namespace trasolit
