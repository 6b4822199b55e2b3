#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "selection/RunObserver.h"

namespace gis {
class GisLayerVector;
}

// Copying the objects of each source occurrence of one layer name into the output layer, and
// joining adjacent objects with equal attributes into one while recording which joined pairs
// touch and which overlap.
namespace trasolit {

struct JoinOptions {
    bool joinSimilar = false;        // JoinSimilarCheck
    bool touchCheck = false;         // TouchCheck
    bool intersectionCheck = false;  // IntersectionCheck
    bool tolerate = true;            // tolerateCheck
};

// The joining of one layer name: created before its first occurrence, fed every occurrence in
// order, finished before the output is saved.
class LayerJoining {
public:
    explicit LayerJoining(JoinOptions options);
    ~LayerJoining();
    LayerJoining(const LayerJoining&) = delete;
    LayerJoining& operator=(const LayerJoining&) = delete;

    // Copies every object of `source` into `output` (joining as the options say); `extension`
    // is the occurrence's recorded extension, `occurrence` its number from 1. Returns early,
    // the objects before the stop copied, when `stop` is found set while joining.
    void MergeSimilarShapes(gis::GisLayerVector& source, gis::GisLayerVector& output,
                            const std::string& extension, int occurrence, RunObserver& observer,
                            const std::atomic<bool>& stop);
    // Completes the output's geometry (whatever the joining left to do) before it is saved.
    void Finish(gis::GisLayerVector& output);

    int JoinedCount() const;
    int TouchCount() const;
    int OverlapCount() const;
    const std::vector<std::string>& TouchPairs() const;
    const std::vector<std::string>& OverlapPairs() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace trasolit
