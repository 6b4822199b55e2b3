#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "merge/FieldWizard.h"
#include "merge/MergeSettings.h"
#include "merge/MergeSimilarShapes.h"
#include "report/GeneralReporter.h"
#include "selection/RunObserver.h"

namespace gis {
class GisLayerSHP;
class GisLayerVector;
class GisViewer;
}  // namespace gis

// The merge of all selected occurrences of one layer name into one output Shapefile.
//
// The output layer is built empty in the mirrored output directory, attached to the run's hidden
// viewer (with its spatial index on when joining), and fed each selected occurrence in order: the
// source opened with the reader its extension names (ignoring case), its .prj copied beside the
// output, its fields reconciled with the output's (all but the first attempted occurrence), its
// objects copied and joined. An occurrence that fails is logged and passed over. At the end the
// output is saved, objects of other kinds than the output's go to companion layers named after it
// ("_punkty", "_multipunkty", "_linie", "_poligony"), the per-layer lines are logged, the save's
// backups are cleaned up and the output .prj restored from the copied one, and the layer's row
// goes into the run report. A stop after an occurrence leaves without saving and without a row.
namespace trasolit {

// What every layer merge of one run shares.
struct MergeRunContext {
    const MergeSettings* settings = nullptr;
    RunObserver* observer = nullptr;
    const std::atomic<bool>* stop = nullptr;
    gis::GisViewer* viewer = nullptr;
    MergeReport* report = nullptr;
    WizardMemory* runMemory = nullptr;
    bool anyOccurrenceOpened = false;  // AnyOccurrenceOpened
    int layerStepsTaken = 0;           // steps of the layer bar so far
    int failedOccurrences = 0;         // occurrences logged as unreadable and passed over
    int failedLayers = 0;              // layer names logged as not saved
    // When set, every layer's part report is kept here too, as its row went into the report.
    std::vector<MergePartReport>* parts = nullptr;
};

// "hh:nn:ss" of an elapsed time, the hours taken modulo 24.
std::string FormatDuration(std::chrono::steady_clock::duration elapsed,
                           const std::string& timeSeparator = ":");

// The reader for an occurrence's recorded extension (".shp", ".mif", ".dxf", ignoring case), or
// null for any other extension.
std::unique_ptr<gis::GisLayerVector> CreateSourceLayer(const std::string& extension);

// The file names (without directory and extension) of the layers that the merge of layer name
// `layerIndex` may write: its output layer, then the companions for objects of other kinds.
std::vector<std::string> OutputLayerNames(const MergeSettings& settings, int layerIndex);

class LayerMerge {
public:
    LayerMerge(MergeRunContext& run, int layerIndex);
    ~LayerMerge();
    LayerMerge(const LayerMerge&) = delete;
    LayerMerge& operator=(const LayerMerge&) = delete;

    // MergeLayers: everything of the layer name, from the entry test to the report row.
    void Run();

private:
    void SetUp();
    // The occurrences in order; false when a stop was found after one of them.
    bool MergeOccurrences();
    void MergeOccurrence(int k);
    void Complete();
    // Objects of other kinds than the output's first one moved to companion layers (saved).
    void MoveOtherKindsToCompanions();
    void LogCompletion();
    void DetachOutput();

    MergeRunContext& run_;
    const MergeSettings& settings_;
    RunObserver& observer_;
    const int layer_;
    const std::string& name_;

    MergePartReport part_;
    WizardMemory layerMemory_;
    LayerJoining joining_;
    int addedTotal_ = 0;
    bool prjCopied_ = false;
    bool anySelected_ = false;
    bool anyAttempted_ = false;
    std::chrono::steady_clock::time_point layerStart_;
    std::filesystem::path outputBase_;    // output directory / output layer name
    gis::GisLayerSHP* output_ = nullptr;  // owned by the viewer while attached
    std::string outputName_;              // the name the viewer gave it
    std::vector<std::filesystem::path> companionBases_;
};

}  // namespace trasolit
