#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "merge/FieldWizard.h"
#include "merge/MergeSettings.h"
#include "merge/MergeSimilarShapes.h"
#include "merge/OutputSystem.h"
#include "report/GeneralReporter.h"
#include "selection/RunObserver.h"

#include "gis/shapefile/ShapefileStreamWriter.h"

namespace gis {
struct GpkgTable;
class GisLayerSHP;
class GisLayerVector;
class GisViewer;
class StagedFileSet;
}  // namespace gis

// The merge of all selected occurrences of one layer name into one output Shapefile.
//
// The output layer is built empty in memory for the mirrored output directory (refused, as
// Build refuses, when its .shp or .dbf is there already), attached to the run's hidden viewer
// (with its spatial index on when joining), and fed each selected occurrence in order: the
// source opened with the reader its extension names (ignoring case), its .prj text taken,
// its fields reconciled with the output's (all but the first attempted occurrence), its objects
// copied and joined. An occurrence lands whole or not at all: one that fails part-way is logged
// with its reason and everything it did is taken back (its objects, its joins and pairs, the
// fields it brought, its .prj). At the end objects of other kinds than the output's go to
// companion layers named after it ("_punkty", "_multipunkty", "_linie", "_poligony"), and all
// their files are written under temporary names and renamed into place together, the main
// .shp last; the per-layer lines are logged and the layer's row goes into the run report. A
// stop after an occurrence leaves without a row and without any file of the layer; a layer
// that cannot be saved leaves none either, and its row counts nothing as landed.
//
// Without joining the layer is never held whole (ShapefileStreamLayer): each object's geometry
// is written to the temporaries of its layer's .shp and .shx as it is copied, its attributes
// kept compactly until the save writes the tables; the files are byte for byte those of the
// layer held in memory. A failed occurrence cuts the files and rows back to where it began, and
// a failure to write waits for the save, so the log and the report are those of the layer held
// in memory (which only finds it there). A GeoPackage output streams the same way, its objects
// spooled (without the Shapefile limits) and read back one at a time into the tables at the
// save; the spools are temporaries removed with the layer. With joining, the joining and the map
// page need the whole layer.
namespace trasolit {

// Whether merges without joining stream their output (the default). Off, they hold it in memory
// until one save as merges with joining do: for comparing the two.
void SetPlainMergeStreamed(bool streamed);
bool PlainMergeStreamed();

// Sources opened ahead of their layer merge by other threads (the batch's idle workers). A layer
// merge asks for each occurrence as it comes to it, in order; what it gets is opened exactly as it
// would open it itself, and anything that went wrong ahead is left for it to meet again, so the
// merge's log and result do not depend on what was opened ahead.
class SourceSupply {
public:
    virtual ~SourceSupply() = default;
    // Occurrence `k` of layer name `layerIndex`, opened and its table checked; null when it was
    // not opened ahead (or that failed): the merge opens it itself. May wait for an opening
    // under way. The merge passes every earlier occurrence by this call.
    virtual std::unique_ptr<gis::GisLayerVector> Take(int layerIndex, int k) = 0;
};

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
    // Occurrences that landed with their coordinates as read although an output system was
    // asked for (no known system of their own), each logged with a warning; only those of
    // layers that were saved.
    int untransformedOccurrences = 0;
    // When set, every layer's part report is kept here too, as its row went into the report.
    std::vector<MergePartReport>* parts = nullptr;
    // When set, occurrences may come opened ahead (not shared by layer merges running at once
    // unless it is safe for that).
    SourceSupply* sources = nullptr;
};

// "hh:nn:ss" of an elapsed time, the hours taken modulo 24.
std::string FormatDuration(std::chrono::steady_clock::duration elapsed,
                           const std::string& timeSeparator = ":");

// The reader for an occurrence's recorded extension (".shp", ".mif", ".dxf", ignoring case), or
// null for any other extension.
std::unique_ptr<gis::GisLayerVector> CreateSourceLayer(const std::string& extension);

// Occurrence `k` (1-based) of layer name `layerIndex` opened as its merge opens it: the reader
// of its extension, its files opened, a Shapefile's table checked to cover its records. Throws
// what the opening throws. Safe to call on any thread: it reads the settings only.
std::unique_ptr<gis::GisLayerVector> OpenOccurrenceSource(const MergeSettings& settings,
                                                          int layerIndex, int k);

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
    // A layer for the objects of one other kind than the output's, and its name.
    struct Companion {
        std::unique_ptr<gis::GisLayerSHP> layer;
        std::string name;  // the output layer's name with the kind's suffix
        std::string line;  // the log line that tells of it
    };
    // Objects of other kinds than the output's first one moved to companion layers (in memory).
    std::vector<Companion> MoveOtherKindsToCompanions();
    // The output and its companions written into `staged`, with `prj` as the coordinate
    // system: Shapefiles (each with .prj and .prj1), or one GeoPackage holding them as tables.
    void SaveShapefiles(gis::StagedFileSet& staged, const std::string& prj,
                        std::vector<Companion>& companions);
    void SaveGeoPackage(gis::StagedFileSet& staged, const std::string& prj,
                        std::vector<Companion>& companions);
    // The same for a streamed output: its companions (their `layer` left null) and itself saved
    // into `staged` as Shapefiles.
    void SaveStreamed(gis::StagedFileSet& staged, const std::string& prj,
                      std::vector<Companion>& companions);
    // The same for an output streamed for a GeoPackage: its tables read back from the stream
    // (the companions' `layer` giving their fields).
    void SaveStreamedGeoPackage(gis::StagedFileSet& staged, const std::string& prj,
                                std::vector<Companion>& companions);
    // The tables written as the layer's .gpkg into `staged`, with the srs of the output's .prj
    // (refused when the file exists; 0086 when a stop was asked while writing).
    void WriteGeoPackageTables(gis::StagedFileSet& staged, std::vector<gis::GpkgTable>& tables);
    // Where a streamed output stands before an occurrence, and the way back to it.
    std::optional<gis::ShapefileStreamLayer::Mark> StreamPosition() const;
    void RewindStream(const std::optional<gis::ShapefileStreamLayer::Mark>& mark);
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
    OutputSystem outputSystem_;
    bool prjCopied() const { return prjText_.has_value(); }

    int addedTotal_ = 0;  // objects copied by the occurrences that landed
    // Occurrences that landed with their coordinates as read (untransformedOccurrences): counted
    // in the run once the layer is saved.
    int untransformed_ = 0;
    // The .prj text of the last occurrence that landed with one beside it: the output's .prj.
    std::optional<std::string> prjText_;
    bool anySelected_ = false;
    bool anyAttempted_ = false;
    std::chrono::steady_clock::time_point layerStart_;
    std::filesystem::path outputBase_;             // output directory / output layer name
    gis::GisLayerSHP* output_ = nullptr;           // owned by the viewer while attached
    gis::ShapefileStreamLayer* stream_ = nullptr;  // output_, when it is streamed
    std::string outputName_;                       // the name the viewer gave it
};

}  // namespace trasolit
