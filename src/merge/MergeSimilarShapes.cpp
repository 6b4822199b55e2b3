// The joining of adjacent objects.
//
// The plain way to join grows the new object by uniting it with each absorbed object and tests
// later candidates against the grown shape: a group of n objects then costs n unions of an
// ever larger shape. Here the output keeps every member of a group with its own geometry until
// Finish, members map to their group (JoinGroups), and each relation a candidate group needs is
// answered from its members where that gives the same answer as the group's union U:
//
// - Intersect(new, U) holds exactly when new intersects some member (U is the union of closed
//   sets), so candidates are the members whose extents meet the new object's, found through
//   the output's ForEach, and a group is absorbed when one of them intersects the new object.
// - The grown new object N' (new united with the groups absorbed before in this round) meets a
//   later group G only where new does: two groups that both survived an earlier round do not
//   intersect, since the object that made the later of them absorbed every group meeting it.
//   So Intersect(N', G) = Intersect(new, G), and G' absorbed earlier adds nothing to the
//   cells of N' against G except that G' lies outside G.
// - Touch, with the pair known to intersect, means the interiors are apart. For areas and
//   points the interior of U meets the interior of new only where that of some member does
//   (an open set inside a finite union of closed sets holds an open part of one of them), so
//   the pair touches when no member's interior meets new's. For lines the union changes the
//   boundary (two lines meeting end to end make one with an interior point there), so lines
//   are tested against the union itself, N' and U both built.
// - Overlap needs interiors meeting (by members, as for Touch; for lines a shared stretch,
//   likewise by members), U having something outside N' (some member has something outside
//   new; a member whose extent does not meet new's lies outside it whole), and N' having
//   something outside U: true when a group was absorbed before in the round (it lies outside
//   G), else tested against U, built only then and kept for later tests of that group.
//
// Where the geometry settles a member's answer beyond doubt (a vertex both have: they
// intersect; two areas of one ring each that meet only in shared vertices and whole shared
// edges, their interiors on either side at every shared vertex, or a line along a common edge
// keeping two areas on its two sides: their interiors are apart), the relation test is spared
// (ContactShortcuts.h).
//
// Candidate groups are taken in the order of their survivors' uids (the layer's order of
// enumeration without its spatial index), so the pair lists do not depend on the index's
// layout. Where the argument above fails, near the working tolerance (a relation decided
// within about 1e-9 of a unit for map coordinates) or after an occurrence that compared more
// fields than the current one (so two surviving groups may meet), the results may differ from
// those of growing a shape.
#include "merge/MergeSimilarShapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "gis/core/GisValue.h"
#include "gis/core/TextCompare.h"
#include "gis/shapefile/ShapefileStreamWriter.h"
#include "gis/topology/GisTopology.h"
#include "gis/vector/GisLayerVector.h"
#include "merge/ContactShortcuts.h"
#include "merge/JoinGroups.h"
#include "merge/SourceField.h"

namespace trasolit {

namespace {

using gis::GisLayerVector;
using gis::GisShape;
using gis::GisValue;
using gis::ShapeType;

constexpr std::string_view kCountField = "MOX_SCAL";
constexpr int kCountWidth = 10;
constexpr double kMifTolerance = 1e-12;

// DE-9IM patterns of single cells.
constexpr std::string_view kInteriorsMeet = "T";
constexpr std::string_view kInteriorsShareStretch = "1";
constexpr std::string_view kFirstOutsideSecond = "**T";
constexpr std::string_view kSecondOutsideFirst = "******T";

// Marks deleted every field whose name begins with "MIF" (with case): the MIF reader's style
// fields never reach the output.
void DropStyleFields(GisLayerVector& source) {
    const int count = source.FieldCount();
    for (int i = 0; i < count; ++i) {
        const gis::GisFieldInfo* field = source.FieldInfo(i);
        if (field != nullptr && !field->Deleted && field->Name.starts_with("MIF"))
            source.DeleteField(field->Name);
    }
}

// A count field of another form (a real, or a number with decimals, as an earlier merge may
// have written it) becomes an integral number, so the sums stay exact.
void MakeCountIntegral(GisLayerVector& layer) {
    gis::GisFieldInfo* field = layer.FieldInfo(layer.FindField(kCountField));
    if (field == nullptr)
        return;
    if (field->FieldType == gis::gisFieldTypeNumber && field->Decimal == 0)
        return;
    field->FieldType = gis::gisFieldTypeNumber;
    field->Decimal = 0;
    field->Width = std::max(field->Width, kCountWidth);
}

void PrepareCountField(GisLayerVector& source, GisLayerVector& output) {
    if (source.FindField(kCountField) < 0)
        source.AddField(std::string(kCountField), gis::gisFieldTypeNumber, kCountWidth, 0);
    MakeCountIntegral(source);
    MakeCountIntegral(output);
}

// No value: unassigned (a field the object's source lacked), null, or an empty text.
bool IsEmptyValue(const GisValue& v) {
    return v.IsUnassigned() || v.IsNull() || (v.IsText() && v.Text().empty());
}

std::int64_t CountOf(const GisShape& shape) {
    const GisValue v = shape.GetField(kCountField);
    if (v.IsInteger())
        return v.AsInt64();
    if (v.IsNumber())
        return std::llround(v.AsDouble());
    return 0;
}

void SetCount(GisShape& shape, std::int64_t count) {
    shape.SetField(kCountField, GisValue(count));
}

// The object bar, moved about a hundred times over a layer however large.
class ObjectProgress {
public:
    ObjectProgress(RunObserver& observer, int maximum)
        : observer_(observer),
          maximum_(std::max(maximum, 0)),
          step_(std::max((maximum_ + 99) / 100, 1)) {
        observer_.SetObjectProgress(0, maximum_);
    }
    void Reach(int position) {
        if (position >= next_ || position >= maximum_) {
            observer_.SetObjectProgress(std::min(position, maximum_), maximum_);
            next_ = position + step_;
        }
    }

private:
    RunObserver& observer_;
    int maximum_;
    int step_;
    int next_ = 0;
};

// A candidate group of one round: its members whose extents meet the new object's. They are
// shapes of the output's edit list (the output is built empty, so it holds all its objects
// there), which stay where they are for the whole round.
struct Candidate {
    int group = -1;
    int survivor = 0;
    std::vector<GisShape*> near;
};

// What the new object has to do with a candidate group.
struct Contact {
    bool intersects = false;
    bool interiorsMeet = false;  // found only where the touch test needs it
};

// Members worth keeping prepared: building the contour of a polygon of many vertices or with
// holes is most of a relation test against it, and each later neighbour tests it again.
constexpr int kPreparedMemberPoints = 64;
constexpr int kPreparedMemberParts = 2;
// What the kept members may hold at once; the least recently used go first beyond it.
constexpr size_t kPreparedMembersBytes = 16u << 20;

// Members prepared once for the relation tests against them (as B), by uid, while they are
// members. Every test checks the kept form against the member's geometry as it is
// (GisPreparedShape), so a changed member is never answered from stale contours; an entry is
// kept for the shape it was made for and made again for another shape of that uid.
class PreparedMembers {
public:
    // The member's prepared form, made now when not kept; null for members not worth it.
    const gis::GisPreparedShape* Of(const GisShape& member) {
        if (member.GetShapeType() != ShapeType::Polygon ||
            (member.GetNumPoints() < kPreparedMemberPoints &&
             member.GetNumParts() < kPreparedMemberParts)) {
            return nullptr;
        }
        auto it = entries_.find(member.Uid());
        if (it != entries_.end() && &it->second.prepared.Shape() != &member) {
            Drop(it);
            it = entries_.end();
        }
        if (it == entries_.end()) {
            lru_.push_front(member.Uid());
            it = entries_.try_emplace(member.Uid(), member, lru_.begin()).first;
        } else {
            lru_.splice(lru_.begin(), lru_, it->second.lru);
        }
        last_ = member.Uid();
        return &it->second.prepared;
    }

    // The new object's form, prepared during its round, kept as it becomes a member.
    void Adopt(gis::GisPreparedShape&& prepared) {
        const GisShape& shape = prepared.Shape();
        if (Of(shape) == nullptr)
            return;
        Entry& e = entries_.at(shape.Uid());
        e.prepared = std::move(prepared);
        Settle();
    }

    // Counts what the entry given last by Of holds now (a test fills it), and drops the
    // least recently used others while over the budget.
    void Settle() {
        auto it = entries_.find(last_);
        if (it == entries_.end())
            return;
        bytes_ -= it->second.bytes;
        it->second.bytes = it->second.prepared.MemoryBytes();
        bytes_ += it->second.bytes;
        while (bytes_ > kPreparedMembersBytes && lru_.size() > 1)
            Drop(entries_.find(lru_.back()));
    }

    void Clear() {
        entries_.clear();
        lru_.clear();
        bytes_ = 0;
        last_ = 0;
    }

private:
    struct Entry {
        Entry(const GisShape& shape, std::list<int>::iterator at) : prepared(shape), lru(at) {}
        gis::GisPreparedShape prepared;
        std::list<int>::iterator lru;
        size_t bytes = 0;
    };

    void Drop(std::unordered_map<int, Entry>::iterator it) {
        bytes_ -= it->second.bytes;
        lru_.erase(it->second.lru);
        entries_.erase(it);
    }

    std::unordered_map<int, Entry> entries_;
    std::list<int> lru_;  // uids, most recently used first
    size_t bytes_ = 0;
    int last_ = 0;
};

}  // namespace

struct LayerJoining::State {
    explicit State(JoinOptions o) : options(o) {}

    JoinOptions options;
    gis::GisTopology topology;  // RunTopology
    JoinGroups groups;
    int joinedCount = 0;
    int touchCount = 0;
    int overlapCount = 0;
    std::vector<std::string> touchPairs;
    std::vector<std::string> overlapPairs;
    std::unordered_set<std::string> touchSeen;
    std::unordered_set<std::string> overlapSeen;
    // Parallel to the pair lists: the new object's uid and the uids of the group's members
    // near it when the pair's text was recorded; they all keep their geometry until Finish,
    // which turns them into the pairs' objects.
    struct PairUids {
        int first = 0;
        std::vector<int> near;
    };
    std::vector<PairUids> touchUids;
    std::vector<PairUids> overlapUids;
    std::vector<JoinedPair> touchObjects;
    std::vector<JoinedPair> overlapObjects;

    // What BeginOccurrence found, for UndoOccurrence.
    struct Checkpoint {
        int joinedCount = 0;
        int touchCount = 0;
        int overlapCount = 0;
        size_t touchPairs = 0;
        size_t overlapPairs = 0;
        std::vector<int> marked;  // uids whose overlap mark (Tag2) was set since
    } checkpoint;

    OccurrenceCopy copy;                 // of the current occurrence
    std::map<int, std::string> sources;  // occurrence number -> its ZRODLO text
    // Joined objects list their members' sources (ZRODLO), before the groups are united.
    void ComposeJoinedSources(GisLayerVector& output);

    // Names of the fields the attribute test compares, for the current occurrence.
    std::vector<std::string> compared;
    // Scratch of the attribute test: the compared fields' indexes and a value of each object.
    mutable std::vector<int> comparedIndexes;
    mutable GisValue valueA, valueB;
    // The rings of the new objects and members the checks asked about; the members keep
    // their geometry until Finish.
    AreaRings rings;
    PreparedMembers preparedMembers;

    void JoinNew(GisShape& added, GisLayerVector& output);
    std::vector<Candidate> CollectCandidates(GisShape& added, GisLayerVector& output);
    bool AttributesEqual(const GisShape& a, const GisShape& b) const;
    // `prepared` is `added`, prepared once for its series of tests against the members.
    Contact Examine(const gis::GisPreparedShape& prepared, const Candidate& c,
                    const SharedVertices& shared);
    // Relate and Intersect of the prepared new object with a member, the member prepared
    // too where that pays (PreparedMembers).
    bool RelateMember(const gis::GisPreparedShape& prepared, const GisShape& member,
                      std::string_view pattern);
    bool IntersectsMember(const gis::GisPreparedShape& prepared, const GisShape& member);
    // The interiors of the new object and a member are apart beyond doubt, proven along the
    // chains of edges they share (ContactShortcuts.h), which makes them meet in a vertex too.
    // `oneRingEach`: both are areas of one ring, so the proof could answer.
    bool ApartAlongChains(const GisShape& added, const GisShape& member, bool& oneRingEach);
    // The same, with `common` telling whether they share a vertex: by the chain proof, else by
    // a separating line where that applies.
    bool InteriorsApart(const GisShape& added, const GisShape& member, bool common);
    void RecordPair(const gis::GisPreparedShape& prepared, GisShape& added, GisShape& survivor,
                    const Candidate& c, const Contact& contact, bool absorbedBefore,
                    GisLayerVector& output, std::unique_ptr<GisShape>& grownLine,
                    const SharedVertices& shared);
    bool TouchesGroup(GisShape& added, const Candidate& c, const Contact& contact,
                      GisLayerVector& output, std::unique_ptr<GisShape>& grownLine);
    bool OverlapsGroup(const gis::GisPreparedShape& prepared, const Candidate& c,
                       bool absorbedBefore, GisLayerVector& output, const SharedVertices& shared);
    void RecordOverlap(GisShape& a, GisShape& b, const std::string& pair,
                       const std::function<PairUids()>& uids);
    // True when the text was not in the list and is appended.
    static bool AppendOnce(std::vector<std::string>& list, std::unordered_set<std::string>& seen,
                           const std::string& text);
};

LayerJoining::LayerJoining(JoinOptions options) : state_(std::make_unique<State>(options)) {}
LayerJoining::~LayerJoining() = default;

int LayerJoining::JoinedCount() const {
    return state_->joinedCount;
}
int LayerJoining::TouchCount() const {
    return state_->touchCount;
}
int LayerJoining::OverlapCount() const {
    return state_->overlapCount;
}
const std::vector<std::string>& LayerJoining::TouchPairs() const {
    return state_->touchPairs;
}
const std::vector<std::string>& LayerJoining::OverlapPairs() const {
    return state_->overlapPairs;
}
const std::vector<JoinedPair>& LayerJoining::TouchPairObjects() const {
    return state_->touchObjects;
}
const std::vector<JoinedPair>& LayerJoining::OverlapPairObjects() const {
    return state_->overlapObjects;
}
const gis::GisTopology& LayerJoining::RunTopology() const {
    return state_->topology;
}

void LayerJoining::SetOccurrenceCopy(OccurrenceCopy copy) {
    state_->copy = std::move(copy);
}

void LayerJoining::BeginOccurrence() {
    State& s = *state_;
    s.copy = {};
    s.checkpoint = {s.joinedCount,       s.touchCount,          s.overlapCount,
                    s.touchPairs.size(), s.overlapPairs.size(), {}};
    s.groups.Checkpoint();
}

void LayerJoining::UndoOccurrence(GisLayerVector& output) {
    State& s = *state_;
    const State::Checkpoint& c = s.checkpoint;
    s.groups.Undo();
    s.joinedCount = c.joinedCount;
    s.touchCount = c.touchCount;
    s.overlapCount = c.overlapCount;
    for (size_t i = c.touchPairs; i < s.touchPairs.size(); ++i)
        s.touchSeen.erase(s.touchPairs[i]);
    s.touchPairs.resize(c.touchPairs);
    s.touchUids.resize(c.touchPairs);
    for (size_t i = c.overlapPairs; i < s.overlapPairs.size(); ++i)
        s.overlapSeen.erase(s.overlapPairs[i]);
    s.overlapPairs.resize(c.overlapPairs);
    s.overlapUids.resize(c.overlapPairs);
    for (const int uid : c.marked) {
        if (GisShape* shape = output.GetShape(uid))
            shape->SetTag2(0);
    }
    s.checkpoint = {};
    s.rings.Clear();
    s.preparedMembers.Clear();
}

int LayerJoining::MergeSimilarShapes(GisLayerVector& source, GisLayerVector& output,
                                     const std::string& extension, int occurrence,
                                     RunObserver& observer, const std::atomic<bool>& stop) {
    State& s = *state_;
    const bool mif = gis::EqualsIgnoreCaseAscii(extension, ".mif");
    s.topology.SetTolerance(mif && s.options.tolerate ? kMifTolerance : 0);
    DropStyleFields(source);
    PrepareCountField(source, output);
    int sourceIndex = -1;
    if (s.options.sourceField) {
        PrepareSourceField(source);
        sourceIndex = source.FindField(kSourceFieldName);
        s.sources[occurrence] = s.copy.source;
    }
    const GisValue sourceValue(SourceFieldValue({s.copy.source}));
    // Every field the output will have once this source's fields are in: a join keeps one
    // object's values, so objects that differ in any field (one a source lacks counting as
    // empty) stay apart, and no value is lost.
    s.compared.clear();
    for (const GisLayerVector* layer : {static_cast<const GisLayerVector*>(&output),
                                        static_cast<const GisLayerVector*>(&source)}) {
        for (const auto& field : layer->Fields()) {
            if (field->Deleted || gis::EqualsIgnoreCaseAscii(field->Name, kCountField) ||
                (s.options.sourceField &&
                 gis::EqualsIgnoreCaseAscii(field->Name, kSourceFieldName))) {
                continue;
            }
            const bool seen = std::any_of(s.compared.begin(), s.compared.end(), [&](const auto& n) {
                return gis::EqualsIgnoreCaseAscii(n, field->Name);
            });
            if (!seen)
                s.compared.push_back(field->Name);
        }
    }

    // Without joining, a streamed output writes each copy out instead of holding it.
    auto* const streamed =
        s.options.joinSimilar ? nullptr : dynamic_cast<gis::ShapefileStreamLayer*>(&output);
    ObjectProgress progress(observer, source.GetLastUid());
    int copied = 0;
    for (int uid = 1; uid <= source.GetLastUid(); ++uid) {
        progress.Reach(uid);
        if (stop.load(std::memory_order_relaxed))
            return copied;
        GisShape* shape = source.GetShape(uid);
        if (shape == nullptr)
            continue;
        shape->SetTag(occurrence);
        SetCount(*shape, 1);
        if (sourceIndex >= 0)
            shape->SetFieldAt(sourceIndex, sourceValue);
        const std::unique_ptr<GisShape> transformed =
            s.copy.transform ? s.copy.transform(*shape) : nullptr;
        if (transformed)
            shape = transformed.get();
        if (!s.options.joinSimilar) {
            if (streamed != nullptr) {
                streamed->Append(*shape);
                ++copied;
            } else if (output.AddShape(shape, true) != nullptr) {
                ++copied;
            }
            continue;
        }
        GisShape* added = output.AddShape(shape, true);
        if (added == nullptr)
            continue;
        ++copied;
        if (!added->IsEmpty())
            s.JoinNew(*added, output);
    }
    return copied;
}

namespace {

JoinedPair KeepPair(const std::vector<int>& uids, int first, GisLayerVector& output) {
    JoinedPair pair;
    if (const GisShape* shape = output.GetShape(first)) {
        pair.first = shape->CreateCopy();
        pair.first->SetLayer(nullptr);
    }
    std::vector<const GisShape*> near;
    for (const int uid : uids) {
        if (const GisShape* shape = output.GetShape(uid))
            near.push_back(shape);
    }
    pair.second = UniteBalanced(std::move(near));
    return pair;
}

}  // namespace

void LayerJoining::Finish(GisLayerVector& output) {
    for (const State::PairUids& p : state_->touchUids)
        state_->touchObjects.push_back(KeepPair(p.near, p.first, output));
    for (const State::PairUids& p : state_->overlapUids)
        state_->overlapObjects.push_back(KeepPair(p.near, p.first, output));
    state_->touchUids = {};
    state_->overlapUids = {};
    state_->checkpoint = {};
    state_->rings.Clear();
    if (state_->options.sourceField && state_->options.joinSimilar)
        state_->ComposeJoinedSources(output);
    state_->preparedMembers.Clear();
    state_->groups.UniteAll(output);
}

void LayerJoining::State::ComposeJoinedSources(GisLayerVector& output) {
    // Every member of a group keeps its occurrence number (Tag) until the groups are united;
    // occurrences join in their order, so the sources in that order are the order of joining.
    std::map<int, std::set<int>> occurrencesBySurvivor;
    for (int uid = 1; uid <= output.GetLastUid(); ++uid) {
        const GisShape* shape = output.GetShape(uid);
        if (shape == nullptr || shape->IsEmpty() || shape->IsDeleted())
            continue;
        const int group = groups.GroupOf(uid);
        if (groups.MemberCount(group) > 1)
            occurrencesBySurvivor[groups.Survivor(group)].insert(shape->Tag());
    }
    for (const auto& [survivor, occurrences] : occurrencesBySurvivor) {
        if (occurrences.size() < 2)
            continue;
        std::vector<std::string> texts;
        for (const int k : occurrences)
            texts.push_back(sources[k]);
        if (GisShape* shape = output.GetShape(survivor))
            shape->SetField(kSourceFieldName, GisValue(SourceFieldValue(texts)));
    }
}

std::vector<Candidate> LayerJoining::State::CollectCandidates(GisShape& added,
                                                              GisLayerVector& output) {
    std::vector<Candidate> candidates;
    std::unordered_map<int, size_t> byGroup;
    const int self = added.Uid();
    output.ForEach(added.Extent(), [&](GisShape& shape, bool&) {
        if (shape.Uid() == self)
            return;
        const int group = groups.GroupOf(shape.Uid());
        auto [it, fresh] = byGroup.try_emplace(group, candidates.size());
        if (fresh)
            candidates.push_back({group, groups.Survivor(group), {}});
        candidates[it->second].near.push_back(&shape);
    });
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.survivor < b.survivor; });
    return candidates;
}

bool LayerJoining::State::AttributesEqual(const GisShape& a, const GisShape& b) const {
    const auto equal = [](const GisValue& va, const GisValue& vb) {
        return (IsEmptyValue(va) && IsEmptyValue(vb)) || gis::ValuesEqual(va, vb);
    };
    if (a.Layer() != b.Layer()) {
        for (const std::string& name : compared) {
            if (!equal(a.GetField(name), b.GetField(name)))
                return false;
        }
        return true;
    }
    // Objects of one layer (the output): each one's values are read in one pass over its row,
    // in field order (the order of the comparisons does not change their outcome).
    comparedIndexes.clear();
    for (const std::string& name : compared) {
        const int index = a.Layer()->FindField(name);
        if (index < 0) {  // not a field of the layer: compared by name
            if (!equal(a.GetField(name), b.GetField(name)))
                return false;
            continue;
        }
        comparedIndexes.push_back(index);
    }
    std::sort(comparedIndexes.begin(), comparedIndexes.end());
    GisShape::FieldCursor fieldsA(a), fieldsB(b);
    for (const int index : comparedIndexes) {
        fieldsA.Read(index, valueA);
        fieldsB.Read(index, valueB);
        if (!equal(valueA, valueB))
            return false;
    }
    return true;
}

Contact LayerJoining::State::Examine(const gis::GisPreparedShape& prepared, const Candidate& c,
                                     const SharedVertices& shared) {
    const GisShape& added = prepared.Shape();
    Contact contact;
    // The touch test of areas and points needs to know whether any member's interior meets
    // the new object's; that test also finds an intersection, so every member takes it.
    const bool interiors = options.touchCheck && added.GetShapeType() != ShapeType::Arc;
    for (const GisShape* m : c.near) {
        bool oneRingEach = false;
        if (interiors && ApartAlongChains(added, *m, oneRingEach)) {
            contact.intersects = true;
            continue;
        }
        const bool common = shared.SharedWith(*m);
        if (interiors && !(common && !oneRingEach && InteriorsClearlyApart(added, *m)) &&
            RelateMember(prepared, *m, kInteriorsMeet)) {
            contact.intersects = true;
            contact.interiorsMeet = true;
            break;
        }
        if (!contact.intersects)
            contact.intersects = common || IntersectsMember(prepared, *m);
        if (contact.intersects && !interiors)
            break;
    }
    return contact;
}

bool LayerJoining::State::RelateMember(const gis::GisPreparedShape& prepared,
                                       const GisShape& member, std::string_view pattern) {
    const gis::GisPreparedShape* kept = preparedMembers.Of(member);
    if (kept == nullptr)
        return topology.Relate(prepared, &member, pattern);
    const bool answer = topology.Relate(prepared, *kept, pattern);
    preparedMembers.Settle();
    return answer;
}

bool LayerJoining::State::IntersectsMember(const gis::GisPreparedShape& prepared,
                                           const GisShape& member) {
    const gis::GisPreparedShape* kept = preparedMembers.Of(member);
    if (kept == nullptr)
        return topology.Intersect(prepared, &member);
    const bool answer = topology.Intersect(prepared, *kept);
    preparedMembers.Settle();
    return answer;
}

bool LayerJoining::State::ApartAlongChains(const GisShape& added, const GisShape& member,
                                           bool& oneRingEach) {
    const auto [addedRing, memberRing] = rings.Of(added, member);
    oneRingEach = addedRing->Usable() && memberRing->Usable();
    if (!oneRingEach)
        return false;
    // The margin is taken from the tolerance the relation test would work with, which is then
    // left in force as the test would leave it.
    const double tolerance = topology.AdaptedTolerance(&added, &member);
    if (!InteriorsApartAlongChains(*addedRing, *memberRing, tolerance))
        return false;
    topology.SetTolerance(tolerance);
    return true;
}

bool LayerJoining::State::InteriorsApart(const GisShape& added, const GisShape& member,
                                         bool common) {
    bool oneRingEach = false;
    if (ApartAlongChains(added, member, oneRingEach))
        return true;
    return common && !oneRingEach && InteriorsClearlyApart(added, member);
}

void LayerJoining::State::JoinNew(GisShape& added, GisLayerVector& output) {
    std::vector<Candidate> candidates = CollectCandidates(added, output);
    std::vector<int> absorbed;
    std::unique_ptr<GisShape> grownLine;  // the grown new line, built only for Touch of lines
    const SharedVertices shared(added);
    gis::GisPreparedShape prepared(added);
    for (const Candidate& c : candidates) {
        GisShape* survivor = output.GetShape(c.survivor);
        if (survivor == nullptr || survivor->GetShapeType() != added.GetShapeType())
            continue;
        if (!AttributesEqual(added, *survivor))
            continue;
        const Contact contact = Examine(prepared, c, shared);
        if (!contact.intersects)
            continue;
        RecordPair(prepared, added, *survivor, c, contact, !absorbed.empty(), output, grownLine,
                   shared);
        absorbed.push_back(c.group);
        const std::int64_t own = CountOf(added);
        const std::int64_t theirs = CountOf(*survivor);
        const int step = own == 1 && theirs == 1 ? 2 : 1;
        joinedCount += step;
        touchCount += step;
        SetCount(added, own + theirs);
    }
    groups.Absorb(added.Uid(), absorbed);
    preparedMembers.Adopt(std::move(prepared));
}

void LayerJoining::State::RecordPair(const gis::GisPreparedShape& prepared, GisShape& added,
                                     GisShape& survivor, const Candidate& c, const Contact& contact,
                                     bool absorbedBefore, GisLayerVector& output,
                                     std::unique_ptr<GisShape>& grownLine,
                                     const SharedVertices& shared) {
    const std::string pair = std::to_string(added.Tag()) + ", " + std::to_string(survivor.Tag());
    const auto uids = [&] {
        PairUids p{added.Uid(), {}};
        for (const GisShape* m : c.near)
            p.near.push_back(m->Uid());
        return p;
    };
    if (!options.touchCheck || TouchesGroup(added, c, contact, output, grownLine)) {
        if (AppendOnce(touchPairs, touchSeen, pair))
            touchUids.push_back(uids());
    } else if (options.intersectionCheck) {
        RecordOverlap(added, survivor, pair, uids);
    }
    // Recording changes nothing once both objects were counted, so the test is spared then.
    if (options.intersectionCheck && !options.touchCheck &&
        (added.Tag2() == 0 || survivor.Tag2() == 0) &&
        OverlapsGroup(prepared, c, absorbedBefore, output, shared)) {
        RecordOverlap(added, survivor, pair, uids);
    }
}

bool LayerJoining::State::TouchesGroup(GisShape& added, const Candidate& c, const Contact& contact,
                                       GisLayerVector& output,
                                       std::unique_ptr<GisShape>& grownLine) {
    if (added.GetShapeType() != ShapeType::Arc)
        return !contact.interiorsMeet;
    const GisShape& united = groups.United(c.group, output);
    if (!grownLine) {
        grownLine = added.CreateCopy();
        grownLine->SetLayer(nullptr);
        grownLine->SetUid(0);
    }
    const bool touches = topology.Touch(grownLine.get(), &united);
    gis::Union(*grownLine, united);
    return touches;
}

bool LayerJoining::State::OverlapsGroup(const gis::GisPreparedShape& prepared, const Candidate& c,
                                        bool absorbedBefore, GisLayerVector& output,
                                        const SharedVertices& shared) {
    const GisShape& added = prepared.Shape();
    const bool line = added.GetShapeType() == ShapeType::Arc;
    const std::string_view inner = line ? kInteriorsShareStretch : kInteriorsMeet;
    const bool interiorsMeet = std::any_of(c.near.begin(), c.near.end(), [&](const GisShape* m) {
        return !(!line && InteriorsApart(added, *m, shared.SharedWith(*m))) &&
               RelateMember(prepared, *m, inner);
    });
    if (!interiorsMeet)
        return false;
    const bool groupOutside = groups.MemberCount(c.group) > c.near.size() ||
                              std::any_of(c.near.begin(), c.near.end(), [&](const GisShape* m) {
                                  return RelateMember(prepared, *m, kSecondOutsideFirst);
                              });
    if (!groupOutside)
        return false;
    if (absorbedBefore)
        return true;
    return topology.Relate(prepared, &groups.United(c.group, output), kFirstOutsideSecond);
}

void LayerJoining::State::RecordOverlap(GisShape& a, GisShape& b, const std::string& pair,
                                        const std::function<PairUids()>& uids) {
    if (a.Tag2() != 0 && b.Tag2() != 0)
        return;
    if (AppendOnce(overlapPairs, overlapSeen, pair))
        overlapUids.push_back(uids());
    for (GisShape* s : {&a, &b}) {
        if (s->Tag2() == 0) {
            s->SetTag2(1);
            checkpoint.marked.push_back(s->Uid());
            ++overlapCount;
        }
    }
}

bool LayerJoining::State::AppendOnce(std::vector<std::string>& list,
                                     std::unordered_set<std::string>& seen,
                                     const std::string& text) {
    if (!seen.insert(text).second)
        return false;
    list.push_back(text);
    return true;
}

}  // namespace trasolit
