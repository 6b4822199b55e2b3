#pragma once

#include <memory>
#include <span>
#include <vector>

#include "gis/vector/GisShape.h"

namespace gis {
class GisLayerVector;
}

// The groups of joined objects of one output layer while the joining runs.
//
// Every object the joining copies into the output stays there with its own geometry until the
// end; a group is the set of output objects joined so far, and its survivor (the object that
// absorbed the others last, always the member of the highest uid) is the object the output
// keeps. The geometry of a group, the union of its members, is built only on demand: for a
// relation test that needs it (United) and once per group at the end (UniteAll), each time in
// a balanced order (pairs of neighbours, then pairs of pairs) instead of growing one shape by
// one member at a time, which is quadratic for large groups.
//
// Groups are identified by a number that stays valid until the group is absorbed; members map
// to their group by uid. An object that joined nothing is a group of its own that takes no
// memory (its number is ~uid); a group of several members keeps its geometry as pieces:
// unions built earlier (free shapes owned here) and members not yet in any of them (shapes of
// the output, not owned).
namespace trasolit {

class JoinGroups {
public:
    // The group of output object `uid`; an object that joined nothing is a group of its own.
    int GroupOf(int uid) const;
    int Survivor(int group) const {
        return group < 0 ? ~group : groups_[static_cast<size_t>(group)].survivor;
    }
    size_t MemberCount(int group) const {
        return group < 0 ? 1 : groups_[static_cast<size_t>(group)].members.size();
    }

    // The group of `survivorUid` takes the members of `absorbed` (groups other than its own),
    // whose indexes become invalid; `survivorUid` becomes its survivor.
    void Absorb(int survivorUid, std::span<const int> absorbed);

    // The union of the group's members, built from the members in `output` as needed and kept
    // for later calls; valid until the group is absorbed or changes. A group of one member
    // answers that member itself.
    const gis::GisShape& United(int group, gis::GisLayerVector& output);

    // Gives each survivor of a group of several members the union of its members and deletes
    // the other members from `output`; forgets every group afterwards.
    void UniteAll(gis::GisLayerVector& output);

    // From here on every change is recorded, so that Undo can take the groups back to what they
    // are now (the objects an occurrence adds, and its joins, leave again when it fails).
    // Commit forgets the record. A new Checkpoint commits the previous one.
    void Checkpoint();
    void Commit();
    // Takes the groups back to the last checkpoint, then commits. The unions kept for relation
    // tests of the groups it touches are dropped (they are built again on demand).
    void Undo();

private:
    // The pieces of a group once some of its members were united: unions built earlier and the
    // members in none of them.
    struct Pieces {
        std::vector<int> loose;
        std::vector<std::unique_ptr<gis::GisShape>> united;
    };
    struct Group {
        int survivor = 0;
        std::vector<int> members;
        // Null while no union was built: every member is loose (most groups are never asked
        // for their union before the end, and a layer may hold a hundred thousand of them).
        std::unique_ptr<Pieces> pieces;
    };
    // The members of `group` in none of its unions.
    static const std::vector<int>& Loose(const Group& group) {
        return group.pieces ? group.pieces->loose : group.members;
    }

    // The union of the group's pieces as a free shape; null for a group of one member.
    std::unique_ptr<gis::GisShape> UnitePieces(Group& group, gis::GisLayerVector& output);

    // One change since the checkpoint, in the order made. A group of several members made by
    // Absorb in slot `group` (empty at first): whether its slot came from freeSlots_. A group
    // moved into `group` by Absorb: its own number, survivor and members (the target's
    // members grew by exactly those; none listed for a group of its own, whose member is its
    // survivor), and the target's survivor before the move.
    struct Change {
        enum class Kind { Made, Moved } kind;
        int group = -1;
        bool reusedSlot = false;
        int from = -1;
        int fromSurvivor = 0;
        std::vector<int> fromMembers;
        int targetSurvivor = 0;
    };

    // A slot for a new group of several members, empty.
    int MakeGroup(int survivor);

    std::vector<Group> groups_;
    std::vector<int> groupOfUid_;  // by uid; -1 for a group of its own
    std::vector<int> freeSlots_;   // indexes of absorbed groups, for reuse
    bool recording_ = false;
    std::vector<Change> changes_;
};

// The union of `shapes` (all of one kind) as a free shape, united in a balanced order: the
// shapes are sorted along a space-filling curve over their extents' centres so that the pairs
// united first are near each other. Null for no shapes. Where two shapes cannot be united the
// first keeps its geometry (as gis::Union does).
std::unique_ptr<gis::GisShape> UniteBalanced(std::vector<const gis::GisShape*> shapes);

}  // namespace trasolit
