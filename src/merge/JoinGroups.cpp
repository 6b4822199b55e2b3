/*
 * Keeps sets of joined output objects in numbered slots and turns each set into one geometry.
 * Absorb moves whole sets into the largest one, taking a slot from MakeGroup when needed and
 * logging each step in changes_ while recording_ is on; Undo walks that log backwards. groupOfUid_
 * leads from an object to its slot and has to stay in step with the member lists. Geometry goes
 * through UnitePieces to UniteBalanced, on demand in United and for every set in UniteAll, which
 * then empties all state. Checkpoint must precede the changes Undo is to take back.
 */
#include "merge/JoinGroups.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "gis/core/Geometry.h"
#include "gis/topology/GisTopology.h"
#include "gis/vector/GisLayerVector.h"

namespace trasolit {

namespace {

using gis::GisShape;

// Spreads the low 16 bits of `v` over the even bits of the result.
std::uint32_t SpreadBits(std::uint32_t v) {
    // Each step halves the block size and opens a gap of zeros between the halves, until single
    // bits stand two apart: 3 (binary 11) becomes 5 (binary 101).
    v &= 0xFFFF;
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
}

// The position of each shape's extent centre on a Z-order curve over `box`.
std::vector<std::uint32_t> CurveKeys(const std::vector<const GisShape*>& shapes,
                                     const gis::ExtentRect& box) {
    // The floor keeps the division defined when all centres share one x or y: 0 / 1e-300 is 0, so
    // that axis simply adds nothing to the order.
    const double w = std::max(box.XMax - box.XMin, 1e-300);
    const double h = std::max(box.YMax - box.YMin, 1e-300);
    std::vector<std::uint32_t> keys;
    keys.reserve(shapes.size());
    for (const GisShape* s : shapes) {
        const gis::ExtentRect e = s->Extent();
        const double cx = std::clamp(((e.XMin + e.XMax) / 2 - box.XMin) / w, 0.0, 1.0);
        const double cy = std::clamp(((e.YMin + e.YMax) / 2 - box.YMin) / h, 0.0, 1.0);
        const auto qx = static_cast<std::uint32_t>(cx * 65535);
        const auto qy = static_cast<std::uint32_t>(cy * 65535);
        // x takes the even bits and y the odd ones: qx = 3 and qy = 1 give 5 | 2 = 7.
        keys.push_back(SpreadBits(qx) | (SpreadBits(qy) << 1));
    }
    return keys;
}

// The union of `a` and `b` as a free shape (no layer, no uid); a copy of `a` where the two
// cannot be united (as gis::Union leaves its shape).
std::unique_ptr<GisShape> FreeUnion(const GisShape& a, const GisShape& b) {
    gis::GisTopology topology;
    std::unique_ptr<GisShape> united = topology.Combine(&a, &b, gis::OverlayOperation::Union);
    if (!united || united->IsEmpty())
        united = a.CreateCopy();
    united->SetLayer(nullptr);
    united->SetUid(0);
    return united;
}

}  // namespace

std::unique_ptr<GisShape> UniteBalanced(std::vector<const GisShape*> shapes) {
    if (shapes.empty())
        return nullptr;
    gis::ExtentRect box = gis::EmptyExtent;
    for (const GisShape* s : shapes)
        box = gis::UnionExtent(box, s->Extent());
    const std::vector<std::uint32_t> keys = CurveKeys(shapes, box);
    std::vector<size_t> order(shapes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Stable, so shapes with equal keys stay in the caller's order and the same input is always
    // paired the same way.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return keys[a] < keys[b]; });

    // One level of the tree: `level[i]` is either a shape of the caller or one owned in `owned`.
    struct Node {
        const GisShape* shape;
        std::unique_ptr<GisShape> owned;
    };
    std::vector<Node> level;
    level.reserve(shapes.size());
    for (size_t i : order)
        level.push_back({shapes[i], nullptr});
    // Five shapes shrink to 3, then 2, then 1 in four unions; the fifth finds a partner only in
    // the last round.
    while (level.size() > 1) {
        std::vector<Node> next;
        next.reserve(level.size() / 2 + 1);
        for (size_t i = 0; i + 1 < level.size(); i += 2) {
            std::unique_ptr<GisShape> u = FreeUnion(*level[i].shape, *level[i + 1].shape);
            // The address stays valid while ownership moves between nodes and levels, because only
            // the pointer moves, not the shape.
            const GisShape* raw = u.get();
            next.push_back({raw, std::move(u)});
        }
        if (level.size() % 2 == 1)
            next.push_back(std::move(level.back()));
        // Frees the unions of the finished level; the new level points only to its own unions or
        // to a node carried over with its ownership.
        level = std::move(next);
    }
    if (level.front().owned)
        return std::move(level.front().owned);
    // Only a single input shape gets here. It still belongs to the caller, so a detached copy is
    // returned.
    std::unique_ptr<GisShape> copy = level.front().shape->CreateCopy();
    copy->SetLayer(nullptr);
    copy->SetUid(0);
    return copy;
}

int JoinGroups::GroupOf(int uid) const {
    const auto slot = static_cast<size_t>(uid);
    // Both an unknown uid and a stored -1 mean an object on its own: uid 7 answers -8, and
    // Survivor turns -8 back into 7.
    if (slot < groupOfUid_.size() && groupOfUid_[slot] >= 0)
        return groupOfUid_[slot];
    return ~uid;
}

int JoinGroups::MakeGroup(int survivor) {
    int index;
    const bool reused = !freeSlots_.empty();
    if (reused) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = static_cast<int>(groups_.size());
        groups_.emplace_back();
    }
    groups_[static_cast<size_t>(index)] = Group{};
    groups_[static_cast<size_t>(index)].survivor = survivor;
    if (recording_)
        changes_.push_back({Change::Kind::Made, index, reused, -1, 0, {}, 0});
    return index;
}

void JoinGroups::Absorb(int survivorUid, std::span<const int> absorbed) {
    if (absorbed.empty())
        return;
    // Each group may be listed in `absorbed` only once, since moving one slot twice would also
    // free it twice.
    const int own = GroupOf(survivorUid);
    // The largest group keeps its slot, so each member moves O(log n) times in all; where all
    // are objects on their own, a new group takes them.
    int target = own;
    for (int g : absorbed) {
        if (MemberCount(g) > MemberCount(target))
            target = g;
    }
    // Ties keep `own`, so a negative target is survivorUid itself. With uid 7 absorbing uid 3,
    // both alone, the new slot starts empty and the moves below fill it with {7, 3}.
    if (target < 0)
        target = MakeGroup(Survivor(target));
    auto moveInto = [&](int from) {
        if (from == target)
            return;
        Group& dst = groups_[static_cast<size_t>(target)];
        if (from < 0) {
            const int uid = ~from;
            // Recorded before anything changes, as Undo needs the survivor the target had until
            // now.
            if (recording_)
                changes_.push_back(
                    {Change::Kind::Moved, target, false, from, uid, {}, dst.survivor});
            const auto slot = static_cast<size_t>(uid);
            if (groupOfUid_.size() <= slot)
                groupOfUid_.resize(slot + 1, -1);
            groupOfUid_[slot] = target;
            dst.members.push_back(uid);
            // Without this a target that already has unions would leave the new member out of its
            // next one.
            if (dst.pieces)
                dst.pieces->loose.push_back(uid);
            return;
        }
        Group& src = groups_[static_cast<size_t>(from)];
        if (recording_) {
            changes_.push_back({Change::Kind::Moved, target, false, from, src.survivor, src.members,
                                dst.survivor});
        }
        for (int uid : src.members)
            groupOfUid_[static_cast<size_t>(uid)] = target;
        // Must run before the members are appended below: the loose list may hold only the
        // target's own members, or those already inside the source's unions would be united a
        // second time.
        if (src.pieces && !dst.pieces)
            dst.pieces = std::make_unique<Pieces>(Pieces{dst.members, {}});
        if (dst.pieces) {
            const std::vector<int>& loose = Loose(src);
            dst.pieces->loose.insert(dst.pieces->loose.end(), loose.begin(), loose.end());
            if (src.pieces) {
                for (auto& piece : src.pieces->united)
                    dst.pieces->united.push_back(std::move(piece));
            }
        }
        dst.members.insert(dst.members.end(), src.members.begin(), src.members.end());
        src = Group{};
        freeSlots_.push_back(from);
    };
    moveInto(own);
    for (int g : absorbed)
        moveInto(g);
    groups_[static_cast<size_t>(target)].survivor = survivorUid;
}

std::unique_ptr<GisShape> JoinGroups::UnitePieces(Group& group, gis::GisLayerVector& output) {
    if (group.members.size() < 2)
        return nullptr;
    // A group with one earlier union of three members and two loose ones hands over three shapes,
    // not five.
    const std::vector<int>& loose = Loose(group);
    std::vector<const GisShape*> pieces;
    pieces.reserve(loose.size() + (group.pieces ? group.pieces->united.size() : 0));
    if (group.pieces) {
        for (const auto& piece : group.pieces->united)
            pieces.push_back(piece.get());
    }
    for (int uid : loose) {
        if (const GisShape* s = output.GetShape(uid))
            pieces.push_back(s);
    }
    return UniteBalanced(std::move(pieces));
}

const GisShape& JoinGroups::United(int group, gis::GisLayerVector& output) {
    if (MemberCount(group) < 2)
        return *output.GetShape(Survivor(group));
    Group& g = groups_[static_cast<size_t>(group)];
    // A kept union serves only while it covers the whole group; Absorb adds loose members or
    // further unions, which forces a rebuild here. The old pieces are replaced after UnitePieces
    // has read them.
    if (!g.pieces || g.pieces->united.size() != 1 || !g.pieces->loose.empty()) {
        std::unique_ptr<GisShape> u = UnitePieces(g, output);
        g.pieces = std::make_unique<Pieces>();
        g.pieces->united.push_back(std::move(u));
    }
    return *g.pieces->united.front();
}

void JoinGroups::UniteAll(gis::GisLayerVector& output) {
    for (Group& g : groups_) {
        if (g.members.size() < 2)
            continue;
        // Built before the deletions below, since it reads the members' shapes from the layer.
        std::unique_ptr<GisShape> u = UnitePieces(g, output);
        g.pieces.reset();
        // The absorbed members leave the layer, and their geometry with them before the
        // survivor takes the union's: the layer never holds a group's points twice.
        for (int uid : g.members) {
            if (uid == g.survivor)
                continue;
            output.Delete(uid);
            if (GisShape* absorbed = output.GetShape(uid))
                absorbed->Reset();
        }
        GisShape* survivor = output.GetShape(g.survivor);
        // With no usable union the survivor keeps the geometry it has.
        if (survivor != nullptr && u && !u->IsEmpty()) {
            const bool clean = u->IsClean();
            survivor->CopyGeometry(*u);
            survivor->SetClean(clean);
        }
    }
    // Their memory too: the layer is saved (and its map drawn) while this is kept.
    groups_ = std::vector<Group>();
    groupOfUid_ = std::vector<int>();
    freeSlots_ = std::vector<int>();
    // The recorded changes name slots that no longer exist, so a later Undo must find none.
    Commit();
}

void JoinGroups::Checkpoint() {
    changes_.clear();
    recording_ = true;
}

void JoinGroups::Commit() {
    changes_.clear();
    recording_ = false;
}

void JoinGroups::Undo() {
    // Each change undone in reverse order, so every slot and list is exactly as that change
    // found it.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        Change& c = *it;
        Group& g = groups_[static_cast<size_t>(c.group)];
        if (c.kind == Change::Kind::Made) {
            // Every move into it was undone before: it is empty again.
            g = Group{};
            // The slot returns to the top of the free list, where MakeGroup took it. A slot that
            // was not reused is the last in groups_ by now, as those made later are already gone.
            if (c.reusedSlot)
                freeSlots_.push_back(c.group);
            else
                groups_.pop_back();
            continue;
        }
        // Moves append at the end, so cutting the tail removes exactly this one: five members less
        // a moved group of three leaves the first two.
        const size_t moved = c.from < 0 ? 1 : c.fromMembers.size();
        g.members.resize(g.members.size() - moved);
        g.survivor = c.targetSurvivor;
        // A kept union may include the members just removed.
        g.pieces.reset();
        // An object on its own never had a slot, so clearing its entry restores it fully.
        if (c.from < 0) {
            groupOfUid_[static_cast<size_t>(c.fromSurvivor)] = -1;
            continue;
        }
        freeSlots_.pop_back();  // the slot the move freed
        Group& restored = groups_[static_cast<size_t>(c.from)];
        restored.survivor = c.fromSurvivor;
        restored.pieces.reset();
        for (int uid : c.fromMembers)
            groupOfUid_[static_cast<size_t>(uid)] = c.from;
        restored.members = std::move(c.fromMembers);
    }
    Commit();
}

}  // namespace trasolit
