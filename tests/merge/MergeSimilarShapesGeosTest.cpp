// The joining checked against GEOS on generated mosaics of map-sized polygons: the output's
// objects must be the connected groups of equal-valued objects that intersect (found with
// GEOS), each holding the area of GEOS's union of its members, valid, and counting its members.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "GeosFixtures.h"
#include "JoiningFixtures.h"

namespace trasolit::test {
namespace {

// At a northing of 5000000 neighbouring doubles are about 1e-9 apart, so computed crossings are
// rounded far more coarsely than they would be near zero.
constexpr double kX0 = 500000;
constexpr double kY0 = 5000000;
constexpr double kCell = 10;

// One generated object: its shell and holes, its value, its occurrence.
struct MosaicObject {
    Ring shell;
    std::vector<Ring> holes;
    std::string value;
    int occurrence = 1;
};

// Checkerboard gives equal values only to cells that meet at corners, so its groups exist only if
// a single shared point counts as touching.
enum class Values { Blocks, Checkerboard, Random, Single };

struct MosaicLayout {
    std::string name;
    int nx, ny;
    Values values;
    // Both shares are chances per cell. A hole is drawn only for a cell that was not shrunk: with
    // 0.15 and 0.1 about 13.5% of the cells get one.
    double holeShare;    // cells with a hole, the hole's island a separate object
    double shrinkShare;  // cells drawn back 1e-3 from their outline: near misses
    int occurrences;
};
// GoogleTest finds this overload by argument lookup and prints the layout's name for a failing
// case instead of its raw bytes.
void PrintTo(const MosaicLayout& layout, std::ostream* os) {
    *os << layout.name;
}

// A grid of cells with shared, jittered vertices, so neighbours share edges exactly.
std::vector<MosaicObject> Mosaic(const MosaicLayout& layout, std::mt19937& rng) {
    // A vertex moves at most 2.5 along each axis of a 10-unit cell, so grid neighbours stay at
    // least 5 apart and cells do not fold over.
    std::uniform_real_distribution<double> jitter(-0.25 * kCell, 0.25 * kCell);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> pick(0, 2);
    std::uniform_int_distribution<int> occurrence(1, layout.occurrences);
    // Cells need one more vertex than their count in each direction: 24 by 20 cells take 25 * 21 =
    // 525, stored row by row.
    std::vector<Point2D> v(static_cast<size_t>((layout.nx + 1) * (layout.ny + 1)));
    auto at = [&](int i, int j) -> Point2D& {
        return v[static_cast<size_t>(j * (layout.nx + 1) + i)];
    };
    for (int j = 0; j <= layout.ny; ++j) {
        for (int i = 0; i <= layout.nx; ++i) {
            // Border vertices stay put, which keeps the mosaic's outline an exact rectangle.
            const bool inner = i > 0 && j > 0 && i < layout.nx && j < layout.ny;
            at(i, j) = {kX0 + i * kCell + (inner ? jitter(rng) : 0),
                        kY0 + j * kCell + (inner ? jitter(rng) : 0)};
        }
    }
    const int bw = 2 + pick(rng);
    const int bh = 2 + pick(rng);
    std::vector<MosaicObject> objects;
    for (int j = 0; j < layout.ny; ++j) {
        for (int i = 0; i < layout.nx; ++i) {
            MosaicObject o;
            o.shell = {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)};
            switch (layout.values) {
                case Values::Blocks:
                    // With bw 2 and bh 3, cell (5, 4) gets (2 + 1) % 3 = 0. Blocks next to each
                    // other diagonally can share a value, so groups also connect through block
                    // corners.
                    o.value = std::to_string((i / bw + j / bh) % 3);
                    break;
                case Values::Checkerboard:
                    o.value = std::to_string((i + j) % 2);
                    break;
                case Values::Random:
                    o.value = std::to_string(pick(rng));
                    break;
                case Values::Single:
                    o.value = "0";
                    break;
            }
            o.occurrence = occurrence(rng);
            Point2D c{0, 0};
            for (const Point2D& p : o.shell)
                c = {c.X + p.X / 4, c.Y + p.Y / 4};
            // Each corner moves 0.001 towards the cell's mean point, which opens a narrow gap to
            // its neighbours. Equal values across that gap must not be joined.
            if (unit(rng) < layout.shrinkShare) {
                for (Point2D& p : o.shell) {
                    const double dx = c.X - p.X;
                    const double dy = c.Y - p.Y;
                    const double len = std::hypot(dx, dy);
                    p = {p.X + dx / len * 1e-3, p.Y + dy / len * 1e-3};
                }
            } else if (unit(rng) < layout.holeShare) {
                const double r = 0.15 * kCell;
                const Ring hole = {
                    {c.X - r, c.Y - r}, {c.X + r, c.Y - r}, {c.X + r, c.Y + r}, {c.X - r, c.Y + r}};
                o.holes.push_back(hole);
                MosaicObject island;
                // The island reuses the hole's points exactly, so the two outlines coincide. It
                // also runs counterclockwise, unlike the cells' clockwise shells.
                island.shell = hole;
                // An island with its cell's value belongs to the cell's group and fills the hole;
                // with the other value it has to remain apart from the cell.
                island.value = unit(rng) < 0.5 ? o.value : "wyspa";
                island.occurrence = occurrence(rng);
                objects.push_back(o);
                objects.push_back(island);
                // The cell has already been added along with its island; falling through would add
                // it twice.
                continue;
            }
            objects.push_back(o);
        }
    }
    // Shuffling makes neighbours arrive in arbitrary order, so groups have to grow from scattered
    // pieces and merge later.
    std::shuffle(objects.begin(), objects.end(), rng);
    return objects;
}

// Groups of objects (indexes) of equal values connected by GEOS's intersects.
std::vector<int> GeosGroups(const Geos& geos, const std::vector<MosaicObject>& objects,
                            const std::vector<Geos::Geometry>& shapes) {
    std::vector<int> parent(objects.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int x) {
        // Walks up to the root, pointing each visited entry at its grandparent to shorten later
        // walks. For 5 -> 3 -> 1, entry 5 ends up pointing at 1.
        while (parent[static_cast<size_t>(x)] != x)
            x = parent[static_cast<size_t>(x)] =
                parent[static_cast<size_t>(parent[static_cast<size_t>(x)])];
        return x;
    };
    auto box = [](const Ring& r) {
        gis::ExtentRect e = gis::EmptyExtent;
        for (const Point2D& p : r)
            e = gis::ExtendExtent(e, p.X, p.Y);
        return e;
    };
    for (size_t a = 0; a < objects.size(); ++a) {
        for (size_t b = a + 1; b < objects.size(); ++b) {
            // The value and box tests spare most pairs the costly GEOS call; every pair is visited
            // once.
            if (objects[a].value != objects[b].value ||
                !gis::ExtentsMeet(box(objects[a].shell), box(objects[b].shell)))
                continue;
            // GEOS returns 2 on an error, so the result is compared with 1 rather than used as a
            // truth value.
            if (GEOSIntersects_r(geos.H(), shapes[a].get(), shapes[b].get()) == 1)
                parent[static_cast<size_t>(find(static_cast<int>(a)))] = find(static_cast<int>(b));
        }
    }
    // A group's number is the index of its root object, so it is only good for comparing
    // membership.
    std::vector<int> group(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        group[i] = find(static_cast<int>(i));
    return group;
}

class MosaicTest : public ::testing::TestWithParam<MosaicLayout> {};

TEST_P(MosaicTest, OutputObjectsAreTheConnectedGroupsOfEqualObjects) {
    const MosaicLayout& layout = GetParam();
    // Seeding from the name repeats the same mosaic on each run with one standard library;
    // std::hash may differ in another.
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(layout.name)));
    const std::vector<MosaicObject> objects = Mosaic(layout, rng);
    Geos geos;
    std::vector<Geos::Geometry> shapes;
    for (const MosaicObject& o : objects)
        shapes.push_back(geos.Polygon(o.shell, o.holes));
    const std::vector<int> expectedGroup = GeosGroups(geos, objects, shapes);

    auto output = MakeOutput(true);
    LayerJoining joining({true, true, true, true});
    ProgressObserver observer;
    std::atomic<bool> stop{false};
    // One joining object and one output serve all occurrences, because a group may have members in
    // several of them.
    for (int k = 1; k <= layout.occurrences; ++k) {
        std::vector<SourceObject> mine;
        for (const MosaicObject& o : objects) {
            if (o.occurrence != k)
                continue;
            std::vector<Ring> rings{o.shell};
            rings.insert(rings.end(), o.holes.begin(), o.holes.end());
            // The second field is 0 everywhere, so only the first value separates the groups.
            mine.push_back(Polygon(rings, {GisValue(o.value), GisValue(0)}));
        }
        auto source = MakeSource({{"KOD"}, {"KLASA", gis::gisFieldTypeNumber, 5, 0}}, mine);
        joining.MergeSimilarShapes(*source, *output, ".shp", k, observer, stop);
    }
    // The output is read only after this call, once every occurrence has been merged.
    joining.Finish(*output);

    // Each object's interior point lies in exactly one output object: its group's.
    struct Out {
        GisShape* shape;
        Geos::Geometry geometry;
    };
    std::vector<Out> outs;
    output->ForEach(gis::WholeWorld, [&](GisShape& s, bool&) {
        outs.push_back({&s, geos.FromShape(s, s.GetField("MOX_SCAL").AsDouble() > 1)});
    });
    std::map<int, std::set<size_t>> outsOfGroup;
    std::map<size_t, std::set<int>> groupsOfOut;
    std::map<int, std::vector<size_t>> members;
    for (size_t i = 0; i < objects.size(); ++i) {
        members[expectedGroup[i]].push_back(i);
        // A point on the surface never falls into a hole, as a centroid could, so it does not land
        // in the island.
        Geos::Geometry inside = geos.Own(GEOSPointOnSurface_r(geos.H(), shapes[i].get()));
        for (size_t k = 0; k < outs.size(); ++k) {
            if (GEOSIntersects_r(geos.H(), outs[k].geometry.get(), inside.get()) == 1) {
                outsOfGroup[expectedGroup[i]].insert(k);
                groupsOfOut[k].insert(expectedGroup[i]);
            }
        }
    }
    EXPECT_EQ(outs.size(), members.size());
    int checked = 0;
    for (const auto& [group, list] : members) {
        const auto& found = outsOfGroup[group];
        ASSERT_EQ(found.size(), 1u) << "group of " << list.size() << " objects";
        const size_t k = *found.begin();
        // Together with the check above this pairs groups and outputs one to one: a split group
        // fails there, two groups fused into one output fail here.
        EXPECT_EQ(groupsOfOut[k].size(), 1u);
        // The collection takes ownership of its members, so it is given clones and the shapes stay
        // usable.
        std::vector<GEOSGeometry*> parts;
        for (size_t i : list)
            parts.push_back(GEOSGeom_clone_r(geos.H(), shapes[i].get()));
        Geos::Geometry collection = geos.Own(GEOSGeom_createCollection_r(
            geos.H(), GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size())));
        Geos::Geometry united = geos.Own(GEOSUnaryUnion_r(geos.H(), collection.get()));
        EXPECT_TRUE(Close(outs[k].shape->Area(), geos.Area(united.get())))
            << outs[k].shape->Area() << " vs " << geos.Area(united.get());
        EXPECT_TRUE(Close(geos.Area(outs[k].geometry.get()), geos.Area(united.get())));
        EXPECT_EQ(GEOSisValid_r(geos.H(), outs[k].geometry.get()), 1);
        EXPECT_EQ(outs[k].shape->GetField("MOX_SCAL").AsDouble(), static_cast<double>(list.size()));
        if (list.size() > 1)
            ++checked;
    }
    // Guards against a mosaic without any group of two or more, which would pass without testing a
    // join.
    EXPECT_GT(checked, 0);
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Mosaics, MosaicTest,
    ::testing::Values(MosaicLayout{"Blocks", 24, 20, Values::Blocks, 0, 0, 1},
                      MosaicLayout{"BlocksOverOccurrences", 24, 20, Values::Blocks, 0, 0, 3},
                      MosaicLayout{"CornersOnly", 16, 16, Values::Checkerboard, 0, 0, 2},
                      MosaicLayout{"HolesAndIslands", 16, 14, Values::Blocks, 0.3, 0, 2},
                      MosaicLayout{"NearMisses", 20, 16, Values::Blocks, 0, 0.25, 1},
                      MosaicLayout{"RandomValues", 20, 20, Values::Random, 0.15, 0.1, 3},
                      MosaicLayout{"OneValue", 30, 30, Values::Single, 0.1, 0, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace trasolit::test
