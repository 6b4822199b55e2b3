#include "gis/vector/GisRTree.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/GisExpect.h"
#include "support/TempDir.h"

namespace gis {
namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

// Sorting keeps duplicates, so a uid reported twice fails the comparison. Expected lists must be
// written in ascending order.
std::vector<int> QuerySorted(const GisRTree& tree, const ExtentRect& box) {
    std::vector<int> uids;
    tree.Query(box, uids);
    std::sort(uids.begin(), uids.end());
    return uids;
}

// Closed boxes share a point; written here independently of the library's own test.
bool BoxesMeet(const ExtentRect& a, const ExtentRect& b) {
    // With <=, x ranges 0..10 and 10..15 meet, since 0 <= 15 and 10 <= 10. Both boxes must have
    // min <= max: the inverted box {10, 10, 0, 0} would pass here against {0, 0, 10, 10}.
    return a.XMin <= b.XMax && b.XMin <= a.XMax && a.YMin <= b.YMax && b.YMin <= a.YMax;
}

TEST(GisRTreeTest, InsertReplacesTheEntryOfAUidAndAnInvalidBoxRemovesIt) {
    GisRTree tree;
    EXPECT_TRUE(tree.Empty());

    tree.Insert(7, {0, 0, 10, 10});
    tree.Insert(8, {100, 100, 110, 110});
    EXPECT_EQ(tree.Size(), 2u);
    EXPECT_EQ(QuerySorted(tree, {5, 5, 6, 6}), std::vector<int>{7});

    // Replacing moves uid 7: the old place no longer answers it, the new one does.
    tree.Insert(7, {200, 200, 210, 210});
    EXPECT_EQ(tree.Size(), 2u);
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(tree.Entry(7), (ExtentRect{200, 200, 210, 210}));
    EXPECT_TRUE(QuerySorted(tree, {5, 5, 6, 6}).empty());
    EXPECT_EQ(QuerySorted(tree, {205, 205, 206, 206}), std::vector<int>{7});

    // An empty shape's box takes the entry out.
    tree.Insert(7, EmptyExtent);
    EXPECT_EQ(tree.Size(), 1u);
    EXPECT_FALSE(tree.Entry(7).has_value());
    EXPECT_TRUE(QuerySorted(tree, {205, 205, 206, 206}).empty());

    tree.Remove(42);  // not entered: nothing happens
    EXPECT_EQ(tree.Size(), 1u);
    tree.Remove(8);
    EXPECT_TRUE(tree.Empty());
    EXPECT_TRUE(QuerySorted(tree, WholeWorld).empty());
}

TEST(GisRTreeTest, QueryCountsTouchingBoxesAndDegenerateEntries) {
    GisRTree tree;
    tree.Insert(1, {0, 0, 10, 10});
    tree.Insert(2, {20, 5, 20, 5});   // a point
    tree.Insert(3, {30, 0, 30, 10});  // a vertical segment
    tree.Insert(4, {-10, -10, -5, -5});

    struct Case {
        const char* what;
        ExtentRect query;
        std::vector<int> expected;
    };
    // In "spanning several", entry 4 meets the query only at corner (-5, -5) and entry 2 only at
    // (20, 5), while entry 3 at x = 30 stays out. "inverted query" needs a check of its own in the
    // tree: plain edge comparisons would let it hit entry 1.
    const Case cases[] = {
        {"inside", {2, 2, 3, 3}, {1}},
        {"right edge touched", {10, 2, 15, 3}, {1}},
        {"left edge touched", {-3, 2, 0, 3}, {1}},
        {"corner touched", {10, 10, 12, 12}, {1}},
        {"just beyond the edge", {10.000001, 2, 15, 3}, {}},
        {"point query on the edge", {10, 5, 10, 5}, {1}},
        {"point entry hit by a point", {20, 5, 20, 5}, {2}},
        {"point entry on the query edge", {15, 5, 20, 6}, {2}},
        {"point entry just outside", {15, 5.5, 25, 6}, {}},
        {"segment crossed", {25, 4, 35, 6}, {3}},
        {"segment end touched", {29, 10, 31, 11}, {3}},
        {"spanning several", {-5, -5, 20, 5}, {1, 2, 4}},
        {"everything", WholeWorld, {1, 2, 3, 4}},
        {"inverted query", {10, 10, 0, 0}, {}},
        {"empty query", EmptyExtent, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuerySorted(tree, c.query), c.expected) << c.what;
    }
}

TEST(GisRTreeTest, RandomInsertsReplacementsAndRemovalsAnswerLikeABruteForceScan) {
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may turn the same engine output into other numbers elsewhere.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    std::uniform_real_distribution<double> size(0, 30);
    // 6000 steps over 1500 uids give about four actions per uid, so replacements, repeated
    // removals and removals of absent uids all come up.
    std::uniform_int_distribution<int> uidOf(1, 1500);
    std::uniform_int_distribution<int> action(0, 9);

    GisRTree tree;
    std::map<int, ExtentRect> expected;
    // Sizes are never negative, so the box is never inverted. Each side is zero in about one case
    // of five, and both in about one of 25, which gives a point.
    const auto randomBox = [&] {
        const double x = coordinate(rng);
        const double y = coordinate(rng);
        // Some boxes are points or segments, like point shapes and straight arcs.
        const double w = action(rng) < 2 ? 0 : size(rng);
        const double h = action(rng) < 2 ? 0 : size(rng);
        return ExtentRect{x, y, x + w, y + h};
    };

    for (int step = 0; step < 6000; ++step) {
        const int uid = uidOf(rng);
        const int a = action(rng);
        // Of the ten action values, 0-5 insert or replace, 6-7 remove, and 8-9 remove by way of an
        // empty box. The map must follow each change, as it is the reference for everything below.
        if (a < 6) {
            const ExtentRect box = randomBox();
            tree.Insert(uid, box);
            expected[uid] = box;
        } else if (a < 8) {
            tree.Remove(uid);
            expected.erase(uid);
        } else {
            tree.Insert(uid, EmptyExtent);
            expected.erase(uid);
        }
    }
    // Equal sizes plus a match for each expected uid prove that the tree holds no extra entries. A
    // mismatch stops the test, since the queries would then only repeat the same failure.
    ASSERT_EQ(tree.Size(), expected.size());
    for (const auto& [uid, box] : expected)
        ASSERT_EQ(tree.Entry(uid), box) << uid;

    for (int q = 0; q < 400; ++q) {
        ExtentRect query = randomBox();
        // Random coordinates would hardly ever touch exactly, so every fourth query is built to
        // share an edge.
        if (q % 4 == 0 && !expected.empty()) {
            // A query whose left side lies exactly on the right side of an entry.
            auto it = expected.begin();
            // The remainder keeps the step inside the map: uid 1400 with 900 entries advances 500
            // places.
            std::advance(it, static_cast<long>(static_cast<size_t>(uidOf(rng)) % expected.size()));
            const ExtentRect& e = it->second;
            query = {e.XMax, e.YMin, e.XMax + 5, e.YMax};
        }
        // The map iterates by ascending uid, so this list is already in the order QuerySorted
        // returns.
        std::vector<int> brute;
        for (const auto& [uid, box] : expected) {
            if (BoxesMeet(box, query))
                brute.push_back(uid);
        }
        ASSERT_EQ(QuerySorted(tree, query), brute) << "query " << query.XMin << " " << query.YMin
                                                   << " " << query.XMax << " " << query.YMax;
    }
}

TEST(GisRTreeTest, LoadReplacesTheContentKeepingTheLastBoxOfARepeatedUid) {
    GisRTree tree;
    tree.Insert(99, {0, 0, 1, 1});
    // Uid 1 comes twice and uid 3 has an empty box, so four items leave two entries.
    tree.Load({{1, {0, 0, 1, 1}}, {2, {5, 5, 6, 6}}, {1, {50, 50, 51, 51}}, {3, EmptyExtent}});
    EXPECT_EQ(tree.Size(), 2u);
    EXPECT_FALSE(tree.Entry(99).has_value());
    EXPECT_FALSE(tree.Entry(3).has_value());
    EXPECT_EQ(tree.Entry(1), (ExtentRect{50, 50, 51, 51}));
    // Finds nothing only if the first box of uid 1 and the earlier entry 99, both at this place,
    // are really gone from the search structure.
    EXPECT_EQ(QuerySorted(tree, {0, 0, 1, 1}), std::vector<int>{});
    EXPECT_EQ(QuerySorted(tree, {50.5, 50.5, 60, 60}), std::vector<int>{1});

    // A loaded tree keeps working with single changes.
    tree.Insert(2, {50, 50, 50, 50});
    EXPECT_EQ(QuerySorted(tree, {49, 49, 50, 50}), (std::vector<int>{1, 2}));
    tree.Clear();
    EXPECT_TRUE(tree.Empty());
    EXPECT_TRUE(QuerySorted(tree, WholeWorld).empty());
}

TEST(GisRTreeTest, UidsFarFromTheOthersKeepTheirEntriesWhileTheDenseOnesGrowPastThem) {
    // Entries are kept by uid in an array while the uids are dense, and in a map beyond it;
    // the array later grows over uids entered into the map. Every uid must still be found,
    // replaced and removed wherever its entry went, and saved and loaded back.
    GisRTree tree;
    std::map<int, ExtentRect> expected;
    const auto put = [&](int uid) {
        const double x = uid % 1000 * 3.0;
        const ExtentRect box{x, uid / 1000 * 3.0, x + 1, uid / 1000 * 3.0 + 1};
        tree.Insert(uid, box);
        expected[uid] = box;
    };
    for (const int uid : {5000, -7, 2147483647, 0, 4000})  // first far beyond any array
        put(uid);
    for (int uid = 1; uid <= 6000; ++uid) {  // the array grows over 4000 and 5000
        if (uid != 4000 && uid != 5000)
            put(uid);
    }
    put(5000);  // replaced where it is
    tree.Remove(4000);
    expected.erase(4000);
    tree.Insert(-7, EmptyExtent);
    expected.erase(-7);
    tree.Remove(4000);  // a second time: nothing happens

    const auto check = [&](const GisRTree& t, const char* what) {
        ASSERT_EQ(t.Size(), expected.size()) << what;
        for (const int uid : {4000, -7})
            EXPECT_FALSE(t.Entry(uid).has_value()) << what << " " << uid;
        for (const auto& [uid, box] : expected) {
            ASSERT_EQ(t.Entry(uid), box) << what << " " << uid;
            EXPECT_EQ(QuerySorted(t, box), std::vector<int>{uid}) << what << " " << uid;
        }
        // Where 4000 was, 4000 is no longer answered: its tree entry left with it.
        const std::vector<int> near4000 = QuerySorted(t, {0, 12, 0.5, 12.5});
        EXPECT_EQ(std::count(near4000.begin(), near4000.end(), 4000), 0) << what;
    };
    check(tree, "built");

    const test_support::TempDir tmp("trasolit-rtree-far");
    const fs::path file = tmp.Path() / "far.rtree";
    tree.SaveFile(file);
    GisRTree loaded;
    std::int64_t date = 0;
    ASSERT_TRUE(loaded.LoadFile(file, date));
    check(loaded, "loaded");
}

// The tree of boxes and uids the index was first built as (quadratic splits of 16, each leaf
// entry holding its box), kept here as the reference for the order of answers: the merge's
// joining takes its candidates in that order, so a change of the index's layout could change
// what a merge writes.
class ReferenceTree {
public:
    void Insert(int uid, const ExtentRect& box) {
        Remove(uid);
        if (box.XMin > box.XMax || box.YMin > box.YMax)
            return;
        tree_.insert(Value(ToBox(box), uid));
        boxes_[uid] = box;
    }
    void Remove(int uid) {
        const auto it = boxes_.find(uid);
        if (it == boxes_.end())
            return;
        tree_.remove(Value(ToBox(it->second), uid));
        boxes_.erase(it);
    }
    // As GisRTree::Load packs: the entries in the order of a hash map of them.
    void Load(const std::vector<std::pair<int, ExtentRect>>& entries) {
        std::unordered_map<int, ExtentRect> unique;
        unique.reserve(entries.size());
        for (const auto& [uid, box] : entries) {
            if (box.XMin <= box.XMax && box.YMin <= box.YMax)
                unique[uid] = box;
        }
        std::vector<Value> values;
        for (const auto& [uid, box] : unique)
            values.emplace_back(ToBox(box), uid);
        boxes_ = {unique.begin(), unique.end()};
        tree_ = Tree(values.begin(), values.end());
    }
    std::vector<int> Query(const ExtentRect& box) const {
        std::vector<int> uids;
        tree_.query(boost::geometry::index::intersects(ToBox(box)),
                    boost::make_function_output_iterator(
                        [&uids](const Value& v) { uids.push_back(v.second); }));
        return uids;
    }

private:
    using Point = boost::geometry::model::point<double, 2, boost::geometry::cs::cartesian>;
    using Box = boost::geometry::model::box<Point>;
    using Value = std::pair<Box, int>;
    using Tree = boost::geometry::index::rtree<Value, boost::geometry::index::quadratic<16>>;
    static Box ToBox(const ExtentRect& e) {
        return Box(Point(e.XMin, e.YMin), Point(e.XMax, e.YMax));
    }
    Tree tree_;
    std::unordered_map<int, ExtentRect> boxes_;
};

TEST(GisRTreeTest, AnswersComeInTheOrderOfTheReferenceTreeAfterAnyHistory) {
    // Each script is run on both trees from its seed: parcels entered in uid order (as a
    // merge fills its output), then replaced, removed, reloaded or entered at random, with
    // uids far beyond the others among them.
    struct Script {
        const char* what;
        int entered;   // uids 1..entered first, on a grid of jittered cells
        int changes;   // random steps afterwards
        bool load;     // the content loaded as a whole in between
        bool farUids;  // some steps use uids far beyond the others
    };
    const Script scripts[] = {
        {"entered in uid order", 3000, 0, false, false},
        {"then replaced and removed", 3000, 3000, false, false},
        {"loaded, then changed", 2000, 2000, true, false},
        {"with far uids", 1500, 2500, false, true},
        {"a few entries", 20, 40, false, false},
    };
    for (const Script& script : scripts) {
        std::mt19937 rng(7 + script.entered + script.changes);
        std::uniform_real_distribution<double> jitter(-0.3, 0.3);
        std::uniform_real_distribution<double> coordinate(0, 200);
        std::uniform_int_distribution<int> action(0, 9);
        std::uniform_int_distribution<int> uidOf(1, script.entered + 50);
        GisRTree tree;
        ReferenceTree reference;
        std::vector<std::pair<int, ExtentRect>> entered;
        const auto both = [&](int uid, const ExtentRect& box) {
            tree.Insert(uid, box);
            reference.Insert(uid, box);
        };
        for (int uid = 1; uid <= script.entered; ++uid) {
            const double x = (uid - 1) % 60 * 3.0 + jitter(rng);
            const double y = (uid - 1) / 60 * 3.0 + jitter(rng);
            const ExtentRect box{x, y, x + 3 + jitter(rng), y + 3 + jitter(rng)};
            both(uid, box);
            entered.emplace_back(uid, box);
        }
        if (script.load) {
            tree.Load(entered);
            reference.Load(entered);
        }
        for (int step = 0; step < script.changes; ++step) {
            int uid = uidOf(rng);
            if (script.farUids && action(rng) < 2)
                uid = uid * 1000 + 7;
            const int a = action(rng);
            const double x = coordinate(rng), y = coordinate(rng);
            if (a < 6) {
                both(uid, {x, y, x + a, y + a});
            } else if (a < 9) {
                tree.Remove(uid);
                reference.Remove(uid);
            } else {
                both(uid, EmptyExtent);
            }
        }
        for (int q = 0; q < 300; ++q) {
            const double x = coordinate(rng), y = coordinate(rng);
            const double w = q % 10 == 0 ? 80 : 4;
            const ExtentRect query{x, y, x + w, y + w};
            std::vector<int> answers;
            tree.Query(query, answers);
            ASSERT_EQ(answers, reference.Query(query)) << script.what << ", query " << q;
        }
    }
}

// GoogleTest builds a new fixture object for each test, so the tests don't share a directory
// object. tmp_ must stay declared before dir_, which is initialised from it.
class GisRTreeFileTest : public testing::Test {
protected:
    const test_support::TempDir tmp_{"trasolit-rtree"};
    const fs::path dir_ = tmp_.Path();
};

TEST_F(GisRTreeFileTest, SavedIndexLoadsBackWithItsEntriesAndTheDateOfWriting) {
    GisRTree saved;
    std::map<int, ExtentRect> entries;
    for (int uid = 1; uid <= 300; ++uid) {
        const double x = uid * 1.25 - 100;
        // Widths cycle through 1, 2 and 0, so every third box is a vertical segment. Multiples of
        // 0.1 are mostly inexact in binary, so the equality check after loading catches any
        // rounding in the file.
        const ExtentRect box{x, -x, x + (uid % 3), -x + 0.1 * uid};
        saved.Insert(uid, box);
        entries[uid] = box;
    }
    saved.Insert(301, {1e-300, -1e300, 3.5e307, 7.25});  // extreme values survive exactly
    entries[301] = {1e-300, -1e300, 3.5e307, 7.25};

    const fs::path file = dir_ / "Drogi.shp.rtree";
    // The two readings bracket the save, and the stored date must be in the same raw clock ticks.
    // The bounds are inclusive because the clock may not advance between calls.
    const auto before = fs::file_time_type::clock::now().time_since_epoch().count();
    saved.SaveFile(file);
    const auto after = fs::file_time_type::clock::now().time_since_epoch().count();

    GisRTree loaded;
    loaded.Insert(999, {0, 0, 1, 1});  // replaced by the file's content
    std::int64_t date = 0;
    ASSERT_TRUE(loaded.LoadFile(file, date));
    EXPECT_GE(date, before);
    EXPECT_LE(date, after);
    EXPECT_EQ(loaded.Size(), entries.size());
    EXPECT_FALSE(loaded.Entry(999).has_value());
    for (const auto& [uid, box] : entries)
        EXPECT_EQ(loaded.Entry(uid), box) << uid;

    // The first area holds entries, such as uid 80 at the origin. The second lies above them all:
    // the top of box uid is 100 - 1.15 * uid, below 100, so both trees must answer nothing.
    for (const ExtentRect q : {ExtentRect{0, -50, 40, 50}, ExtentRect{-100, 100, -90, 110}}) {
        EXPECT_EQ(QuerySorted(loaded, q), QuerySorted(saved, q));
    }
    // The file starts with the documented header.
    EXPECT_EQ(ReadBytes(file).substr(0, 8), "TRSRTREE");
}

TEST_F(GisRTreeFileTest, FilesOfAnotherLayoutAreRefusedAndLeaveTheIndexAlone) {
    GisRTree source;
    source.Insert(1, {0, 0, 1, 1});
    source.Insert(2, {2, 2, 3, 3});
    const fs::path good = dir_ / "good.rtree";
    source.SaveFile(good);
    const std::string bytes = ReadBytes(good);
    // 24 header bytes and two entries of 36, a 4-byte uid and four doubles, make 96. The patches
    // below rely on this layout, with the version at offset 8 and the entry count at 20, so a
    // mismatch stops the test.
    ASSERT_EQ(bytes.size(), 8u + 4 + 8 + 4 + 2 * (4 + 32));

    std::string otherVersion = bytes;
    const std::uint32_t two = 2;
    std::memcpy(otherVersion.data() + 8, &two, sizeof two);
    std::string otherMagic = bytes;
    otherMagic[0] = 'X';
    std::string moreEntriesThanStored = bytes;
    const std::uint32_t three = 3;
    std::memcpy(moreEntriesThanStored.data() + 20, &three, sizeof three);

    struct Case {
        const char* what;
        std::string content;
    };
    // Cutting at 15 ends inside the header, while dropping 5 of 96 bytes leaves the first entry
    // whole and breaks the second. A count of 3 would need 132 bytes.
    const Case cases[] = {
        {"another magic", otherMagic},
        {"another version", otherVersion},
        {"truncated header", bytes.substr(0, 15)},
        {"truncated entry", bytes.substr(0, bytes.size() - 5)},
        {"count beyond the entries", moreEntriesThanStored},
        {"empty file", ""},
        {"a text file", "PROJCS[\"ETRS89 / Poland CS92\"]\r\n"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir_ / "bad.rtree";
        WriteBytes(file, c.content);
        GisRTree tree;
        tree.Insert(50, {10, 10, 20, 20});
        // A recognisable value shows that a refused load doesn't write to the date. Entry 50 does
        // the same for the index, so a load must not replace anything before the last entry has
        // been read.
        std::int64_t date = 12345;
        EXPECT_FALSE(tree.LoadFile(file, date)) << c.what;
        EXPECT_EQ(date, 12345) << c.what;
        EXPECT_EQ(tree.Size(), 1u) << c.what;
        EXPECT_EQ(tree.Entry(50), (ExtentRect{10, 10, 20, 20})) << c.what;
    }

    GisRTree tree;
    std::int64_t date = 0;
    // A missing file is an ordinary false result when loading, whereas a save that can't create
    // its file throws.
    EXPECT_FALSE(tree.LoadFile(dir_ / "missing.rtree", date));
    EXPECT_THROW(source.SaveFile(dir_ / "no-such-dir" / "x.rtree"), std::runtime_error);
}

}  // namespace
}  // namespace gis
