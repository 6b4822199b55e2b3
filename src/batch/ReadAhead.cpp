/*
 * Lets idle workers open source files shortly before the merges need them. Begin lists a layer's
 * occurrences, readers in Serve or OpenNext claim and open them, Take passes each to its merge,
 * and End closes what was left over. All of this state is guarded by one mutex, which is released
 * while a file is being opened. Readers sleep on `room_` and merges on `opened_`. Begin must come
 * before Take for a layer, and Finish releases the readers once no more merges will start.
 */
#include "batch/ReadAhead.h"

#include <algorithm>
#include <exception>

#include "gis/vector/GisLayerVector.h"

namespace trasolit::batch {

namespace {

constexpr const char* kTake = "T";

}  // namespace

// Both references are kept, so the settings and the stop flag must outlive this object. A window
// below 1 becomes 1: with 0 no claim would ever fit, and a negative number would turn into a huge
// size_t.
OccurrenceReadAhead::OccurrenceReadAhead(const MergeSettings& settings,
                                         const std::atomic<bool>& stop, int window)
    : settings_(settings), stop_(stop), window_(static_cast<size_t>(std::max(window, 1))) {}

// No thread is joined here, so every Serve call must have returned before destruction.
OccurrenceReadAhead::~OccurrenceReadAhead() = default;

void OccurrenceReadAhead::Begin(int layerIndex) {
    const DirectoryFilter& catalogue = *settings_.catalogue;
    const auto& checks = catalogue.Checks[static_cast<size_t>(layerIndex)];
    const int count =
        static_cast<int>(catalogue.Entries[static_cast<size_t>(layerIndex)].size()) - 1;
    Layer layer;
    // Entry 0 is not an occurrence, so k runs from 1. With checks "T", "", "T" for k = 1 to 3, the
    // list holds k = 1 and k = 3 at indexes 0 and 1: an index into it is not a k.
    for (int k = 1; k <= count; ++k) {
        if (checks[static_cast<size_t>(k)] == kTake)
            layer.occurrences.push_back({k, State::Waiting, nullptr});
    }
    {
        const std::lock_guard lock(mutex_);
        layers_[layerIndex] = std::move(layer);
        running_.push_back(layerIndex);
    }
    room_.notify_all();
}

void OccurrenceReadAhead::End(int layerIndex) {
    std::vector<std::unique_ptr<gis::GisLayerVector>> unused;
    {
        const std::lock_guard lock(mutex_);
        const auto it = layers_.find(layerIndex);
        if (it == layers_.end())
            return;
        // An opening under way is closed by its reader, which finds the layer ended.
        for (Occurrence& occurrence : it->second.occurrences) {
            if (occurrence.source)
                unused.push_back(std::move(occurrence.source));
        }
        // The layer stays in the map, because a reader may still be opening a file for it and will
        // look up this flag afterwards.
        it->second.ended = true;
        running_.erase(std::remove(running_.begin(), running_.end(), layerIndex), running_.end());
    }
    room_.notify_all();
    // `unused` closes its files here, outside the lock.
}

void OccurrenceReadAhead::Finish() {
    {
        // Set under the lock so that a reader that has just tested the flag, but is not yet
        // asleep, cannot miss the wake-up.
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    room_.notify_all();
}

// Call with `mutex_` held. The arguments are written only when something is found.
bool OccurrenceReadAhead::Claimable(int& layerIndex, size_t& index) {
    // The merge with the fewest occurrences opened ahead goes first, so that readers spread
    // over the merges still running.
    size_t fewest = window_;
    bool found = false;
    for (const int candidate : running_) {
        Layer& layer = layers_[candidate];
        // A merge can overtake its readers, so the next one to open is whichever of the two marks
        // is further on.
        const size_t next = std::max(layer.claimed, layer.position);
        if (next >= layer.occurrences.size())
            continue;
        const size_t ahead = next - layer.position;
        // With a window of 4 and position 2, index 5 is 3 ahead and may be opened, while index 6
        // is 4 ahead and must wait. The strict comparison also lets the layer begun first win a
        // tie.
        if (ahead < fewest) {
            fewest = ahead;
            layerIndex = candidate;
            index = next;
            found = true;
        }
    }
    return found;
}

void OccurrenceReadAhead::Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        int layerIndex = 0;
        size_t index = 0;
        room_.wait(lock, [&] { return finished_ || stop_.load() || Claimable(layerIndex, index); });
        // Tested again because the wait also ends for these two reasons, and then `layerIndex` and
        // `index` name no claim.
        if (finished_ || stop_.load())
            return;
        OpenClaimed(lock, layerIndex, index);
    }
}

// Unlike Serve it does not wait. True means an opening was tried, even if it failed.
bool OccurrenceReadAhead::OpenNext() {
    std::unique_lock lock(mutex_);
    int layerIndex = 0;
    size_t index = 0;
    if (stop_.load() || !Claimable(layerIndex, index))
        return false;
    OpenClaimed(lock, layerIndex, index);
    return true;
}

void OccurrenceReadAhead::OpenClaimed(std::unique_lock<std::mutex>& lock, int layerIndex,
                                      size_t index) {
    Layer& claimedLayer = layers_[layerIndex];
    // Claimed before the lock is released, so no other reader picks the same occurrence.
    claimedLayer.claimed = index + 1;
    claimedLayer.occurrences[index].state = State::Opening;
    const int k = claimedLayer.occurrences[index].k;
    lock.unlock();
    std::unique_ptr<gis::GisLayerVector> source;
    try {
        source = OpenOccurrenceSource(settings_, layerIndex, k);
    } catch (const std::exception&) {
        // Left for the merge, which opens it again and logs why it fails in its place.
        source.reset();
    }
    lock.lock();
    // Elements of the map stay where they are while others are added.
    Layer& layer = layers_[layerIndex];
    Occurrence& occurrence = layer.occurrences[index];
    // A failed opening goes back to Waiting, but `claimed` has moved past it, so no reader tries
    // again and Take returns null for it.
    occurrence.state = source && !layer.ended ? State::Opened : State::Waiting;
    if (occurrence.state == State::Opened) {
        occurrence.source = std::move(source);
        ++openedAhead_;
    }
    // Sent after a failure too, or a merge waiting for this occurrence would sleep on. All are
    // woken because merges of different layers share this condition.
    opened_.notify_all();
    if (source) {
        // Its merge ended meanwhile: closed outside the lock.
        lock.unlock();
        source.reset();
        lock.lock();
    }
}

// Null means the merge must open the occurrence itself: the layer was not begun, k is not listed
// from the current position on, or nothing was opened for it.
std::unique_ptr<gis::GisLayerVector> OccurrenceReadAhead::Take(int layerIndex, int k) {
    std::unique_lock lock(mutex_);
    const auto it = layers_.find(layerIndex);
    if (it == layers_.end())
        return nullptr;
    Layer& layer = it->second;
    size_t index = layer.position;
    while (index < layer.occurrences.size() && layer.occurrences[index].k != k)
        ++index;
    if (index == layer.occurrences.size())
        return nullptr;
    // The ones passed (none, as the merge goes in order) are never wanted again.
    std::vector<std::unique_ptr<gis::GisLayerVector>> passed;
    for (size_t i = layer.position; i < index; ++i) {
        if (layer.occurrences[i].source)
            passed.push_back(std::move(layer.occurrences[i].source));
        layer.occurrences[i].state = State::Passed;
    }
    // Waits for a reader already at work instead of opening the file a second time. An occurrence
    // still Waiting passes straight through with no source.
    opened_.wait(lock, [&] { return layer.occurrences[index].state != State::Opening; });
    Occurrence& occurrence = layer.occurrences[index];
    std::unique_ptr<gis::GisLayerVector> source = std::move(occurrence.source);
    occurrence.state = State::Passed;
    // Advances even when there was no source, which keeps readers from opening what the merge has
    // already reached.
    layer.position = index + 1;
    if (source)
        ++takenAhead_;
    // Released by hand so that `passed` closes its files outside the lock when the function
    // returns.
    lock.unlock();
    // Room for one more ahead.
    room_.notify_one();
    return source;
}

int OccurrenceReadAhead::TakenAhead() const {
    const std::lock_guard lock(mutex_);
    return takenAhead_;
}

// Counts only sources stored for a running merge, so it can exceed TakenAhead by those still held
// or closed unused.
int OccurrenceReadAhead::OpenedAhead() const {
    const std::lock_guard lock(mutex_);
    return openedAhead_;
}

}  // namespace trasolit::batch
