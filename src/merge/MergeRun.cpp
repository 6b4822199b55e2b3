/*
 * Drives one merge from start to report. Start creates the temporary page files, resets the state
 * of the run and prepares the observer; TransferDirs must follow it, because it writes through
 * those files and measures time from the start recorded there. TransferDirs lends the run's
 * viewer, report and wizard memory to the layer merges through one context, then reads back from
 * it how far they got. The map page is finished first, the report page last.
 */
#include "merge/MergeRun.h"

#include <cerrno>
#include <system_error>

#include "gis/core/GisException.h"
#include "gis/core/StagedFiles.h"
#include "gis/core/SystemErrorText.h"
#include "gis/vector/GisViewer.h"
#include "merge/LayerMerge.h"

namespace fs = std::filesystem;

namespace trasolit {

MergeRun::MergeRun(MergeSettings settings)
    : settings_(std::move(settings)), viewer_(std::make_unique<gis::GisViewer>()) {}

// Defined here because the header only forward-declares GisViewer, and unique_ptr needs the
// complete type to delete it.
MergeRun::~MergeRun() = default;

fs::path MergeRun::ReportPath() const {
    return settings_.runDirectory / "raport.html";
}

fs::path MergeRun::MapReportPath() const {
    return settings_.runDirectory / "raport_mapa.html";
}

namespace {

std::unique_ptr<gis::StagedFile> CreateReportFile(const fs::path& path) {
    try {
        return std::make_unique<gis::StagedFile>(path);
    } catch (const gis::GisException& e) {
        throw ReportFileError("Nie można utworzyć pliku \"" + path.string() +
                              "\": " + gis::SystemErrorText(static_cast<int>(e.Number())));
    }
}

}  // namespace

void MergeRun::Start(RunObserver& observer) {
    mergedLayerCount_ = 0;
    reportWritten_ = false;
    mapWritten_ = false;
    file_ = CreateReportFile(ReportPath());
    mapPage_.reset();
    std::unique_ptr<gis::StagedFile> mapFile;
    if (settings_.joinSimilar)
        mapFile = CreateReportFile(MapReportPath());
    runStart_ = std::chrono::steady_clock::now();
    runMemory_.Clear();
    observer.SetRunButtons(false, false);
    // The extra step is taken at the end of TransferDirs. With 5 selected files the maximum is 6;
    // if a stop leaves 3 steps taken, the closing loop runs for 3, 4 and 5 and still fills the
    // bar.
    observer.SetLayerProgressMaximum(settings_.selectedFileCount + 1);
    observer.SetObjectProgress(0, 0);
    observer.LogLine("---------- Rozpoczęto sklejanie ----------");
    observer.LogLine("");
    report_ = MergeReport{};
    report_.StartText = settings_.startText;
    report_.SourceDirectory = settings_.mainDirectory;
    if (mapFile) {
        // The map page is written as the layers' sections come, none of them kept.
        mapPage_ = std::make_unique<MapPageWriter>(std::move(mapFile), report_);
        // The sink holds a raw pointer to the page, so it must be cleared before mapPage_ is
        // reset.
        report_.MapSectionSink = [page = mapPage_.get()](std::string_view section) {
            page->AddSection(section);
        };
    }
    if (settings_.outputFormat == OutputFormat::GeoPackage)
        report_.OutputExtension = ".gpkg";
}

int MergeLayerNamesInOrder(MergeRunContext& run) {
    const DirectoryFilter& catalogue = *run.settings->catalogue;
    int merged = 0;
    for (int i = 0; i < catalogue.LayerCount(); ++i) {
        // The stop is tested only between names, so a name interrupted inside Run is still counted
        // as merged.
        if (*run.stop)
            break;
        if (catalogue.Entries[static_cast<size_t>(i)][0] == "T") {
            LayerMerge(run, i).Run();
            ++merged;
        }
    }
    return merged;
}

void MergeRun::TransferDirs(RunObserver& observer, const std::atomic<bool>& stop,
                            const LayerNamesMerge& mergeLayerNames) {
    observer.LogLine("Katalog docelowy [" + settings_.runDirectory.string() + "]");
    observer.LogLine("");
    MergeRunContext context;
    context.settings = &settings_;
    context.observer = &observer;
    context.stop = &stop;
    context.viewer = viewer_.get();
    context.report = &report_;
    context.runMemory = &runMemory_;
    // Without a catalogue nothing is merged and the count stays at the 0 set by Start, but the
    // pages are still written.
    if (settings_.catalogue)
        mergedLayerCount_ = mergeLayerNames(context);
    anyOccurrenceOpened_ = context.anyOccurrenceOpened;
    // The layer bar to its end: one step per selected occurrence was taken, plus this one.
    for (int step = context.layerStepsTaken; step <= settings_.selectedFileCount; ++step)
        observer.StepLayerProgress();
    if (mapPage_) {
        // Ended before the run's last lines, so that the log names it.
        const std::vector<std::string> failure = mapPage_->Finish(report_.MapSectionCount);
        report_.MapSectionSink = nullptr;
        mapPage_.reset();
        mapWritten_ = failure.empty();
        if (mapWritten_)
            observer.LogLine("Zapisano mapę sklejania [" + MapReportPath().string() + "]");
        for (const std::string& line : failure)
            observer.LogLine(line);
    }
    observer.LogLine("");
    observer.LogLine("---------- Zakończono sklejanie ----------");

    report_.LayerCount = mergedLayerCount_;
    // Taken before the page is built, since GetHtml needs it; the time spent writing the report
    // page is therefore not included.
    report_.Duration =
        FormatDuration(std::chrono::steady_clock::now() - runStart_, settings_.timeSeparator);
    if (file_) {
        // Whole or absent: the page is written under a temporary name and renamed into place.
        const std::vector<std::string> failure = CommitReportPage(*file_, report_.GetHtml());
        // An empty list means the page reached its name; otherwise its lines go to the log and the
        // page is not opened below.
        reportWritten_ = failure.empty();
        for (const std::string& line : failure)
            observer.LogLine(line);
        file_.reset();
    }
    runMemory_.Clear();
    if (settings_.openReport && anyOccurrenceOpened_ && reportWritten_) {
        observer.OpenFile(ReportPath());
        if (mapWritten_)
            observer.OpenFile(MapReportPath());
    }
    // A stop after some source was opened does not reach this call; that run ends with its log and
    // report alone.
    if (!anyOccurrenceOpened_ && stop)
        observer.RunStopped();
}

}  // namespace trasolit
