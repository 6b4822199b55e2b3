#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "selection/RunObserver.h"

namespace gis {
class GisLayerVector;
class GisShape;
class GisTopology;
}  // namespace gis

// Copying the objects of each source occurrence of one layer name into the output layer, and
// joining adjacent objects with equal attributes into one while recording which joined pairs
// touch and which overlap.
//
// Every source object is copied with its attributes, Tag = the occurrence number and
// MOX_SCAL = 1 (a number of width 10 and no decimals, added to the source when it lacks it; an
// inherited MOX_SCAL with decimals is made integral, so the counts stay exact). Fields whose
// names begin with "MIF" (exactly) are marked deleted in the source first. With joining on,
// each new copy absorbs every object already in the output that has equal values in every
// field of the output (MOX_SCAL excepted; a field one object's source lacked, a null and an
// empty text all count as empty), the same kind of geometry, and that intersects it; the
// survivor keeps the new object's attributes, which then lose no value of the absorbed ones,
// and the sum of the MOX_SCAL values. Objects
// without geometry are copied and never joined; a uid without an object is skipped. The
// relation tests use the tolerance 1e-12 for ".mif" occurrences (any letter case) when
// tolerating is on, else 0, raised by the working-tolerance rule of the topology.
//
// Results are those of uniting each new object with every absorbed object in turn, absorbed
// objects being taken in uid order; the geometry is computed differently (see
// MergeSimilarShapes.cpp): absorbed objects stay in the output with their own geometry until
// Finish unites each group once and deletes the absorbed objects, so the output is complete
// only after Finish.
namespace trasolit {

// The two objects of a recorded pair as they stood when joined: the new object, and the part
// of the group it joined that lay near it (the union of the members whose extents met the new
// object's; the rest of the group lies apart from it). Free shapes, no layer's.
struct JoinedPair {
    std::unique_ptr<gis::GisShape> first;
    std::unique_ptr<gis::GisShape> second;
};

struct JoinOptions {
    bool joinSimilar = false;        // JoinSimilarCheck
    bool touchCheck = false;         // TouchCheck
    bool intersectionCheck = false;  // IntersectionCheck
    bool tolerate = true;            // tolerateCheck
    // "Zapisz źródło obiektów": every object gets its occurrence's source in the text field
    // ZRODLO (SourceField.h), which the attribute test leaves out; a joined object lists its
    // members' sources.
    bool sourceField = false;
};

// What the copy of one occurrence does to each of its objects besides copying it.
struct OccurrenceCopy {
    // When set: the object to copy in place of the one read (its coordinates brought into the
    // output's system). It throws when it cannot, which fails the occurrence.
    std::function<std::unique_ptr<gis::GisShape>(const gis::GisShape&)> transform;
    // The occurrence's source, for the field ZRODLO (JoinOptions::sourceField).
    std::string source;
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
    // is the occurrence's recorded extension, `occurrence` its number from 1. Returns the
    // number of objects copied; returns early, the objects before the stop copied, when `stop`
    // is found set (it is looked at before every object).
    int MergeSimilarShapes(gis::GisLayerVector& source, gis::GisLayerVector& output,
                           const std::string& extension, int occurrence, RunObserver& observer,
                           const std::atomic<bool>& stop);
    // An occurrence begins: what the joining does from here on can be undone (UndoOccurrence)
    // until the next BeginOccurrence or Finish.
    void BeginOccurrence();
    // What the copy of the occurrence begun does to each of its objects (none: copied as read).
    void SetOccurrenceCopy(OccurrenceCopy copy);
    // Takes the joining back to BeginOccurrence: its joins, pairs, counts and overlap marks on
    // the objects already in `output`. The caller takes the occurrence's own objects out of
    // `output` (they are not touched here).
    void UndoOccurrence(gis::GisLayerVector& output);

    // Keeps the objects of every recorded pair, then gives each surviving joined object the
    // union of the objects it absorbed and deletes those from `output`; to be called once,
    // after the last occurrence and before the output is saved (or enumerated).
    void Finish(gis::GisLayerVector& output);

    // The topology object of the relation tests (its tolerance as the last call left it).
    const gis::GisTopology& RunTopology() const;

    int JoinedCount() const;
    int TouchCount() const;
    int OverlapCount() const;
    const std::vector<std::string>& TouchPairs() const;
    const std::vector<std::string>& OverlapPairs() const;
    // The objects of each pair, parallel to TouchPairs and OverlapPairs (the first join that
    // recorded the pair's text); kept by Finish, empty before.
    const std::vector<JoinedPair>& TouchPairObjects() const;
    const std::vector<JoinedPair>& OverlapPairObjects() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace trasolit
