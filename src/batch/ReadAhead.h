#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "merge/LayerMerge.h"

// Occurrences opened ahead of the layer merges that will take them.
//
// Workers with no layer name left to merge open the next occurrences of the names still being
// merged, a few ahead of each merge's position, and hand each over when its merge comes to it
// (SourceSupply::Take). Opening is all they do: nothing is logged or written ahead, and an
// opening that fails is dropped, so the merge opens the occurrence itself and meets the failure
// in its place, as without read-ahead. A source opened for a merge that has ended (a stop, a
// failed layer) is closed unused.
namespace trasolit::batch {

class OccurrenceReadAhead : public SourceSupply {
public:
    // At most `window` occurrences of each layer name opened or being opened ahead of its merge.
    OccurrenceReadAhead(const MergeSettings& settings, const std::atomic<bool>& stop,
                        int window = 4);
    ~OccurrenceReadAhead() override;
    OccurrenceReadAhead(const OccurrenceReadAhead&) = delete;
    OccurrenceReadAhead& operator=(const OccurrenceReadAhead&) = delete;

    // The merge of `layerIndex` starts: its occurrences may be opened ahead from now on.
    void Begin(int layerIndex);
    // It ended, whichever way: what was opened ahead for it and not taken is closed.
    void End(int layerIndex);
    // No merge will begin any more: Serve returns.
    void Finish();

    // A worker's read-ahead loop: opens occurrences as the merges leave room for them, until
    // Finish or a stop.
    void Serve();
    // One opening ahead on the calling thread, if a merge leaves room for one now (false: none,
    // or a stop).
    bool OpenNext();

    std::unique_ptr<gis::GisLayerVector> Take(int layerIndex, int k) override;

    // Occurrences opened ahead so far, and those of them handed over to their merge.
    int OpenedAhead() const;
    int TakenAhead() const;

private:
    enum class State { Waiting, Opening, Opened, Passed };
    struct Occurrence {
        int k = 0;
        State state = State::Waiting;
        std::unique_ptr<gis::GisLayerVector> source;
    };
    struct Layer {
        std::vector<Occurrence> occurrences;  // the taken ones, in order
        size_t position = 0;                  // the merge's next occurrence
        size_t claimed = 0;                   // the next one a reader may open
        bool ended = false;
    };
    // An occurrence a reader may open now; false when none.
    bool Claimable(int& layerIndex, size_t& index);
    // Opens that occurrence, claimed under `lock`, with the lock released meanwhile.
    void OpenClaimed(std::unique_lock<std::mutex>& lock, int layerIndex, size_t index);

    const MergeSettings& settings_;
    const std::atomic<bool>& stop_;
    const size_t window_;
    mutable std::mutex mutex_;
    std::condition_variable room_;           // readers wait for an occurrence to open (or the end)
    std::condition_variable opened_;         // merges wait for an opening under way
    std::unordered_map<int, Layer> layers_;  // the merges begun; guarded by `mutex_`
    std::vector<int> running_;               // layer indexes begun and not ended, in order
    bool finished_ = false;
    int openedAhead_ = 0;
    int takenAhead_ = 0;
};

}  // namespace trasolit::batch
