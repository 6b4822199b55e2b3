#pragma once

#include <string>
#include <vector>

#include "batch/ParallelMerge.h"
#include "report/GeneralReporter.h"

// The summary of a batch run: a table for a person and the same figures as JSON for scripts.
namespace trasolit::batch {

// What a whole run gives besides its layers.
struct RunSummary {
    std::string command;  // "check" or "merge"
    std::string source;
    std::string output;
    std::string runDirectory;
    std::string report;
    int jobs = 1;
    int status = 0;
    int failedOccurrences = 0;
    int failedLayers = 0;
    int unreadableDirectories = 0;  // of the source tree: the run lacks what they hold
    int untransformedOccurrences = 0;  // merged without their coordinates transformed
    bool stopped = false;
    bool reportWritten = false;
    double seconds = 0;
};

// Per layer name: occurrences, objects added, joined, touching, overlapping, .prj, .shp,
// failed occurrences and the time; a line of totals below. A name a stop interrupted (no report
// row) is marked "(przerwano)", in JSON "stopped".
std::string MergeSummaryTable(const std::vector<LayerResult>& layers);
std::string MergeSummaryJson(const RunSummary& run, const std::vector<LayerResult>& layers);

// Per layer name: the Shapefile and MIF occurrences examined and whether their definitions
// agree.
std::string CheckSummaryTable(const std::vector<CoordinatePartReport>& layers);
std::string CheckSummaryJson(const RunSummary& run,
                             const std::vector<CoordinatePartReport>& layers);

// The text as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);

}  // namespace trasolit::batch
