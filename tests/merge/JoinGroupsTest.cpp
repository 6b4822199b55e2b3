#include "merge/JoinGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "gis/vector/GisLayerVector.h"

namespace trasolit {
namespace {

// The groups as a plain model: each uid's survivor, objects of their own included.
using Partition = std::map<int, int>;

Partition Model(const JoinGroups& groups, int lastUid) {
    Partition p;
    for (int uid = 1; uid <= lastUid; ++uid)
        p[uid] = groups.Survivor(groups.GroupOf(uid));
    return p;
}

// Every member of one group answers the same group, its survivor and its member count.
void ExpectConsistent(const JoinGroups& groups, int lastUid, const char* what) {
    std::map<int, std::set<int>> bySurvivor;
    for (int uid = 1; uid <= lastUid; ++uid)
        bySurvivor[groups.Survivor(groups.GroupOf(uid))].insert(uid);
    for (const auto& [survivor, members] : bySurvivor) {
        ASSERT_TRUE(members.contains(survivor)) << what << " survivor " << survivor;
        const int group = groups.GroupOf(survivor);
        for (const int uid : members)
            ASSERT_EQ(groups.GroupOf(uid), group) << what << " uid " << uid;
        ASSERT_EQ(groups.MemberCount(group), members.size()) << what << " survivor " << survivor;
    }
}

TEST(JoinGroupsTest, UndoTakesTheGroupsBackToTheCheckpointThroughEveryKindOfChange) {
    // New objects absorb groups of one and of many, in runs that are kept or undone as failed
    // occurrences are; an undone run's uids come again, as the output's objects do. After each
    // undo the groups must be those of the checkpoint, and everything kept must join on from
    // there as if the undone run had never been.
    std::mt19937 rng(20250105);
    JoinGroups groups;
    Partition expected;  // uid -> survivor, by a plain union of sets
    int lastUid = 0;
    const auto step = [&](Partition& model) {
        const int uid = ++lastUid;
        model[uid] = uid;
        std::vector<int> absorbed;
        std::set<int> survivors;
        const int want = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int k = 0; k < want && uid > 1; ++k) {
            const int other = std::uniform_int_distribution<int>(1, uid - 1)(rng);
            if (survivors.insert(model[other]).second)
                absorbed.push_back(groups.GroupOf(other));
        }
        groups.Absorb(uid, absorbed);
        for (auto& [member, survivor] : model) {
            if (survivors.contains(survivor))
                survivor = uid;
        }
    };
    for (int i = 0; i < 300; ++i)
        step(expected);
    ASSERT_EQ(Model(groups, lastUid), expected);

    int undone = 0;
    for (int run = 0; run < 200; ++run) {
        groups.Checkpoint();
        const Partition before = expected;
        const int uidBefore = lastUid;
        Partition during = expected;
        const int steps = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int i = 0; i < steps; ++i)
            step(during);
        ASSERT_EQ(Model(groups, lastUid), during) << "run " << run;
        if (run % 2 == 0) {
            groups.Undo();
            ++undone;
            lastUid = uidBefore;
            ASSERT_EQ(Model(groups, lastUid), before) << "undone run " << run;
            // The undone uids are objects of their own again, should they be asked about.
            for (int uid = uidBefore + 1; uid <= uidBefore + steps; ++uid)
                ASSERT_EQ(groups.Survivor(groups.GroupOf(uid)), uid) << "run " << run;
        } else {
            groups.Commit();
            expected = during;
        }
        ExpectConsistent(groups, lastUid, "after a run");
    }
    EXPECT_EQ(undone, 100);
    // Some groups grew large over the runs, so moves of many members were undone too.
    std::map<int, int> sizes;
    for (const auto& [uid, survivor] : expected)
        ++sizes[survivor];
    EXPECT_GT(std::max_element(sizes.begin(), sizes.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; })
                  ->second,
              20);
}

TEST(JoinGroupsTest, TheUnionOfAGroupHoldsEveryMemberAfterAbsorbsUnionsAndUndo) {
    // Unit squares side by side at x = uid - 1: the union of a group's members has one unit of
    // area per member and spans from its leftmost to its rightmost member. A group keeps the
    // union built for a test as a piece and its members joined since as loose ones; moving a
    // group into another must keep both kinds of every group, and an undo must drop the pieces
    // of the groups it touches. Each script is a run of absorbs (the new uid, then uids of the
    // groups it absorbs); `ask` lists the uids whose union is checked after each step.
    struct Step {
        int uid;
        std::vector<int> absorbs;
        std::vector<int> ask;
    };
    struct Script {
        const char* what;
        std::vector<Step> kept;    // committed
        std::vector<Step> undone;  // run after a checkpoint, then undone
        std::vector<Step> after;   // run once the undo is done
    };
    const Script scripts[] = {
        {"a group grows after its union was built",
         {{1, {}, {}}, {2, {1}, {2}}, {3, {2}, {3}}, {4, {3}, {4}}},
         {},
         {}},
        {"a group with a union absorbs one without",
         {{1, {}, {}}, {2, {1}, {2}}, {3, {}, {}}, {4, {3}, {}}, {5, {2, 4}, {5}}},
         {},
         {}},
        {"a group without a union absorbs one with",
         {{1, {}, {}}, {2, {1}, {}}, {3, {}, {}}, {4, {3}, {4}}, {5, {4}, {}}, {6, {2, 5}, {6}}},
         {},
         {}},
        {"both have unions, then more members come",
         {{1, {}, {}}, {2, {1}, {2}}, {3, {}, {}}, {4, {3}, {4}}, {5, {2, 4}, {5}}, {6, {5}, {6}}},
         {},
         {}},
        {"an undone absorb of groups with unions",
         {{1, {}, {}}, {2, {1}, {2}}, {3, {}, {}}, {4, {3}, {4}}},
         {{5, {2, 4}, {5}}, {6, {5}, {6}}},
         {{5, {4}, {2, 5}}, {6, {5}, {6}}}},
    };
    for (const Script& script : scripts) {
        gis::GisLayerVector output;
        JoinGroups groups;
        std::map<int, std::set<int>> members;  // by survivor
        const auto add = [&](const Step& step) {
            gis::GisShape* square = output.CreateShape(gis::ShapeType::Polygon);
            ASSERT_EQ(square->Uid(), step.uid) << script.what;
            const double x = step.uid - 1;
            square->Lock(1);
            square->AddPart();
            square->AddPoints(
                std::vector<gis::Point2D>{{x, 0}, {x, 1}, {x + 1, 1}, {x + 1, 0}, {x, 0}});
            square->Unlock();
            std::vector<int> absorbed;
            std::set<int> joined{step.uid};
            for (const int uid : step.absorbs) {
                absorbed.push_back(groups.GroupOf(uid));
                const int survivor = groups.Survivor(groups.GroupOf(uid));
                const std::set<int> theirs =
                    members.contains(survivor) ? members[survivor] : std::set<int>{survivor};
                joined.insert(theirs.begin(), theirs.end());
                members.erase(survivor);
            }
            groups.Absorb(step.uid, absorbed);
            members[step.uid] = joined;
        };
        const auto check = [&](const Step& step, const char* phase) {
            for (const int uid : step.ask) {
                const int group = groups.GroupOf(uid);
                const std::set<int>& expected = members.at(groups.Survivor(group));
                ASSERT_EQ(groups.MemberCount(group), expected.size())
                    << script.what << ", " << phase << " uid " << uid;
                const gis::GisShape& united = groups.United(group, output);
                EXPECT_NEAR(united.Area(), static_cast<double>(expected.size()), 1e-9)
                    << script.what << ", " << phase << " uid " << uid;
                EXPECT_EQ(united.Extent().XMin, *expected.begin() - 1) << script.what;
                EXPECT_EQ(united.Extent().XMax, *expected.rbegin()) << script.what;
            }
        };
        for (const Step& step : script.kept) {
            add(step);
            check(step, "kept");
        }
        if (!script.undone.empty()) {
            const auto before = members;
            groups.Checkpoint();
            for (const Step& step : script.undone) {
                add(step);
                check(step, "undone run");
            }
            groups.Undo();
            output.DiscardShapesAbove(script.kept.back().uid);
            members = before;
        }
        for (const Step& step : script.after) {
            add(step);
            check(step, "after the undo");
        }
    }
}

}  // namespace
}  // namespace trasolit
