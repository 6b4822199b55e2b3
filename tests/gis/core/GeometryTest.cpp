/*
 * Checks the rectangle arithmetic on small boxes worked out by hand, with the empty and inverted
 * boxes that must add nothing to a union, meet nothing and have no area.
 */
#include "gis/core/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gis {
namespace {

TEST(Extent, UnionTreatsInvertedBoxesAsNothing) {
    const ExtentRect a{0, 0, 2, 2};
    const ExtentRect b{1, -1, 5, 1};
    EXPECT_EQ(UnionExtent(a, b), (ExtentRect{0, -1, 5, 2}));
    EXPECT_EQ(UnionExtent(EmptyExtent, a), a);
    EXPECT_EQ(UnionExtent(a, EmptyExtent), a);
    EXPECT_EQ(UnionExtent(EmptyExtent, EmptyExtent), EmptyExtent);
    // A box inverted in one axis is inverted too.
    EXPECT_EQ(UnionExtent(ExtentRect{0, 5, 1, 4}, b), b);
    // Comparisons with NaN are false, so a test for XMin > XMax alone would take this box for a
    // valid one.
    const double nan = std::nan("");
    EXPECT_EQ(UnionExtent(ExtentRect{nan, 0, 1, 1}, b), b);
}

TEST(Extent, MeetingIsClosed) {
    const ExtentRect a{0, 0, 1, 1};
    struct Case {
        ExtentRect b;
        bool meets;
    };
    const Case cases[] = {
        {{1, 1, 2, 2}, true},          // corner touch
        {{1, 0.5, 2, 0.7}, true},      // edge touch
        {{0.2, 0.2, 0.3, 0.3}, true},  // inside
        {{1.0000001, 0, 2, 1}, false}, {{-2, -2, -1, -1}, false}, {EmptyExtent, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtentsMeet(a, c.b), c.meets) << c.b.XMin << " " << c.b.YMin;
        // Meeting must not depend on the order of the arguments.
        EXPECT_EQ(ExtentsMeet(c.b, a), c.meets);
    }
}

TEST(Extent, AreaAndContainment) {
    EXPECT_DOUBLE_EQ(ExtentArea({0, 0, 2, 3}), 6);
    EXPECT_DOUBLE_EQ(ExtentArea(EmptyExtent), 0);
    EXPECT_TRUE(ExtentContains({0, 0, 4, 4}, {0, 0, 4, 1}));
    EXPECT_FALSE(ExtentContains({0, 0, 4, 4}, {0, 0, 5, 1}));
    // The first point added to an empty box gives a box of zero size at that point, without
    // drawing in the origin.
    EXPECT_EQ(ExtendExtent(EmptyExtent, 3, 4), (ExtentRect{3, 4, 3, 4}));
    EXPECT_EQ(ExtendExtent({0, 0, 1, 1}, -1, 2), (ExtentRect{-1, 0, 1, 2}));
}

}  // namespace
}  // namespace gis
