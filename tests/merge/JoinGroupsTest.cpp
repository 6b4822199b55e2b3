#include "merge/JoinGroups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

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

}  // namespace
}  // namespace trasolit
