#pragma once

#include <exception>
#include <string>
#include <vector>

#include "merge/MergeRun.h"
#include "report/GeneralReporter.h"

// The layer names of a merge run merged several at once.
//
// Layer names are independent of each other when no wizard is asked (its answers may be kept
// for the whole run), so each is merged on a worker thread with a viewer of the worker's own,
// a scratch report and wizard memory, and an observer that records what it is told. The calling
// thread then hands each layer name's log block, progress steps, report row and counts to the
// run in catalogue order, as each becomes ready: the run's log, report and files are the same
// as when the names are merged one after another. Layer names whose outputs would have the same
// file name (a pattern without [Oryginalna], a companion named like another layer) are merged in
// catalogue order, the later one begun once every earlier name has ended, so that it meets the
// earlier one's files as with one job. After a
// stop, the hand-over ends, as with one job, at the first layer name not begun or interrupted
// (that one handed over without a row): the report holds the catalogue's prefix of completed
// names. Names past it that a worker had already finished keep their files but are not reported.
namespace trasolit::batch {

class Progress;
class OccurrenceReadAhead;

// What one layer name gave, for the summary.
struct LayerResult {
    int layerIndex = 0;
    std::string name;
    bool merged = false;  // handed to the layer merge (false: a stop came first)
    bool hasRow = false;  // its row went into the report (false after `merged`: interrupted)
    MergePartReport part;
    int failedOccurrences = 0;
    int failedLayers = 0;
    int untransformedOccurrences = 0;  // landed without their coordinates transformed
    double seconds = 0;                // wall time of its merge
};

class ParallelLayerMerge {
public:
    // `jobs` workers at most (1: on the calling thread); `progress` (may be null) is moved
    // as the workers go. The wizard mode cannot be merged with more than one job.
    ParallelLayerMerge(int jobs, Progress* progress);

    // The LayerNamesMerge of MergeRun::TransferDirs.
    int operator()(MergeRunContext& run);

    // In catalogue order, one per taken layer name.
    const std::vector<LayerResult>& Results() const { return results_; }

private:
    struct Slot;
    void MergeSlot(const MergeRunContext& run, gis::GisViewer& viewer, Slot& slot,
                   OccurrenceReadAhead* readAhead);
    void HandOver(MergeRunContext& run, Slot& slot);

    int jobs_;
    Progress* progress_;
    std::vector<LayerResult> results_;
};

}  // namespace trasolit::batch
