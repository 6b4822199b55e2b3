#include "gis/mif/GisLayerMIF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/GisException.h"
#include "gis/core/GisValue.h"
#include "gis/core/NumberText.h"
#include "gis/core/RandomAccessFile.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisViewer.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using gis::GisError;
using gis::GisException;
using gis::GisLayerMIF;
using gis::GisShape;
using gis::GisValue;
using gis::ShapeType;
using test_support::TempDir;

namespace {

using Points = std::vector<std::pair<double, double>>;

// TRASOLIT_TEST_DATA is a macro that has to come from the build. The trailing slash lets the tests
// append a bare file name.
const std::string kData = std::string(TRASOLIT_TEST_DATA) + "/mif/";

// Copies one part into plain pairs, so a whole vertex list can be compared in one assertion. That
// comparison is exact on doubles, so tests with computed coordinates use EXPECT_NEAR per vertex
// instead.
Points PartPoints(const GisShape& shape, int part) {
    Points points;
    for (int i = 0; i < shape.GetPartSize(part); ++i) {
        const gis::Point2D p = shape.GetPoint(part, i);
        points.emplace_back(p.X, p.Y);
    }
    return points;
}

// A value that is not text comes back as a marker in angle brackets, such as "<null>". A
// comparison with the expected text then fails with a readable message instead of asking a null or
// a number for its text.
std::string TextOf(const GisShape& shape, const char* field) {
    const GisValue v = shape.GetFieldRaw(field);
    return v.IsText() ? v.Text() : "<" + std::string(v.IsNull() ? "null" : "not text") + ">";
}

// A layer opened from the given .mif bytes and, unless nullopt, .mid bytes.
struct OpenedPair {
    // Declared first because members are destroyed in reverse order: the layer goes away before
    // the directory that holds its files.
    TempDir dir;
    std::string mifPath;
    GisLayerMIF layer;
};

// Writes both files under the stem "layer", which is what pairs them, and opens the result. An
// exception from Open passes through to the test. The pair lives on the heap, so its address stays
// put while a test holds references to the layer's shapes.
std::unique_ptr<OpenedPair> OpenBytes(const std::string& mif,
                                      const std::optional<std::string>& mid = std::nullopt,
                                      int codePage = 0) {
    auto pair = std::make_unique<OpenedPair>();
    pair->mifPath = pair->dir.Write("layer.mif", mif);
    if (mid)
        pair->dir.Write("layer.mid", *mid);
    // 0 stands for "no code page chosen" and leaves the layer to find one by itself. The setting
    // has to come before Open, where the texts are decoded.
    if (codePage != 0)
        pair->layer.SetCodePage(codePage);
    pair->layer.SetPath(pair->mifPath);
    pair->layer.Open();
    return pair;
}

// The line number of the 0090 error raised when opening the bytes, or -1 for another outcome.
long long StructureErrorLine(const std::string& mif, std::string* message = nullptr,
                             std::string* path = nullptr) {
    TempDir dir;
    const std::string file = dir.Write("broken.mif", mif);
    GisLayerMIF layer;
    layer.SetPath(file);
    try {
        layer.Open();
    } catch (const GisException& e) {
        // An exception of another kind must not pass for a structure error, so it gives -1, which
        // no table of expected lines contains.
        if (e.Code() != GisError::FileStructure)
            return -1;
        if (message)
            *message = e.what();
        // The path is taken from the layer, not from the local variable, because the message is
        // later compared with the path as the layer reports it.
        if (path)
            *path = layer.Path();
        const std::string text = e.what();
        const size_t at = text.rfind("as line ");
        return at == std::string::npos ? -1 : std::stoll(text.substr(at + 8));
    }
    // Reached when Open raised nothing, so input that was wrongly accepted shows up as -1 against
    // a positive expected line.
    return -1;
}

const std::string kHeader = "Version 300\nColumns 1\n  A Char(5)\nData\n";  // 4 lines

// How opening a pair failed: the error's code, the name of the file it names (without its
// directory) and its number (the line of a 0090).
struct Failure {
    GisError code;
    std::string file;
    long long number;
    bool operator==(const Failure&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << static_cast<int>(f.code) << " " << f.file << ":" << f.number;
}

// The failure of opening the bytes as layer.mif and layer.mid (none unless given); nullopt
// when the layer opens.
std::optional<Failure> OpenFailure(const std::string& mif,
                                   const std::optional<std::string>& mid = std::nullopt) {
    TempDir dir;
    GisLayerMIF layer;
    layer.SetPath(dir.Write("layer.mif", mif));
    if (mid)
        dir.Write("layer.mid", *mid);
    try {
        layer.Open();
    } catch (const GisException& e) {
        EXPECT_FALSE(layer.IsOpen());
        return Failure{e.Code(), fs::path(e.Subject()).filename().string(), e.Number()};
    }
    return std::nullopt;
}

}  // namespace

// ---- every object reader, vertex by vertex ----------------------------------------------------

TEST(GisLayerMIF, ObjectsFixtureGivesEveryShapeWithItsRow) {
    GisLayerMIF layer;
    EXPECT_EQ(layer.FileFormat(), "MapInfo Interchange Format (MIF/MID)");
    layer.SetPath(kData + "objects.mif");
    layer.Open();
    EXPECT_FALSE(layer.Modified());
    // The loop and the lookups below rely on uids running from 1 to 14, so a different count ends
    // the test here.
    ASSERT_EQ(layer.GetLastUid(), 14);

    const char* names[] = {"point-same-line",
                           "point-next-line",
                           "line",
                           "pline-count",
                           "pline-next",
                           "pline-multiple",
                           "region",
                           "rect",
                           "roundrect",
                           "ellipse",
                           "arc",
                           "text-on-line",
                           "text-next-line",
                           "last"};
    // Each object is tied to its row twice, by a text and by an integer column that equals the
    // uid. A row skipped or taken twice would break both checks from that object on.
    for (int uid = 1; uid <= 14; ++uid) {
        const GisShape* s = layer.GetShape(uid);
        ASSERT_NE(s, nullptr) << uid;
        EXPECT_EQ(TextOf(*s, "NAME"), names[uid - 1]) << uid;
        const GisValue n = s->GetFieldRaw("N");
        ASSERT_TRUE(n.IsInteger()) << uid;
        EXPECT_EQ(n.AsInt64(), uid);
    }

    // Dereferences without a check. The loop above has already stopped the test if one of the
    // fourteen shapes is null.
    const auto shape = [&](int uid) -> const GisShape& { return *layer.GetShape(uid); };
    EXPECT_EQ(shape(1).GetShapeType(), ShapeType::Point);
    EXPECT_EQ(PartPoints(shape(1), 0), (Points{{1.5, 2.5}}));
    EXPECT_EQ(shape(1).GetFieldRaw("MIF_SYMBOL").AsInt64(), 35);
    EXPECT_EQ(PartPoints(shape(2), 0), (Points{{7, 8}}));

    // A line object becomes a shape of type Arc with one part of two vertices, the same kind that
    // polylines get.
    EXPECT_EQ(shape(3).GetShapeType(), ShapeType::Arc);
    EXPECT_EQ(PartPoints(shape(3), 0), (Points{{0, 0}, {10, 20}}));

    EXPECT_EQ(shape(4).GetNumParts(), 1);
    EXPECT_EQ(PartPoints(shape(4), 0), (Points{{0, 0}, {1, 1}, {2, 0}}));
    EXPECT_EQ(shape(5).GetNumParts(), 1);
    EXPECT_EQ(PartPoints(shape(5), 0), (Points{{5, 5}, {6, 6}}));
    ASSERT_EQ(shape(6).GetNumParts(), 2);
    EXPECT_EQ(PartPoints(shape(6), 0), (Points{{0, 0}, {1, 0}}));
    EXPECT_EQ(PartPoints(shape(6), 1), (Points{{10, 10}, {11, 10}, {11, 11}}));

    EXPECT_EQ(shape(7).GetShapeType(), ShapeType::Polygon);
    ASSERT_EQ(shape(7).GetNumParts(), 2);
    // Rings come back closed, with the first vertex repeated at the end. Each ring of the region
    // is a part of its own in a single shape.
    EXPECT_EQ(PartPoints(shape(7), 0), (Points{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}));
    EXPECT_EQ(PartPoints(shape(7), 1), (Points{{1, 1}, {2, 1}, {1, 2}, {1, 1}}));

    EXPECT_EQ(shape(8).GetShapeType(), ShapeType::Polygon);
    // A rectangle is expanded to its four corners plus the closing vertex, starting at the lower
    // left and running counter-clockwise: (0, 0), (10, 0), (10, 5), (0, 5), (0, 0).
    EXPECT_EQ(PartPoints(shape(8), 0), (Points{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}));
    // The rounded rectangle keeps plain corners: its rounding adds no vertices.
    EXPECT_EQ(PartPoints(shape(9), 0), (Points{{1, 1}, {3, 1}, {3, 2}, {1, 2}, {1, 1}}));

    // A text object becomes a point with one vertex, and its string goes to the MIF_LABEL field.
    EXPECT_EQ(shape(12).GetShapeType(), ShapeType::Point);
    EXPECT_EQ(PartPoints(shape(12), 0), (Points{{100, 260}}));
    EXPECT_EQ(TextOf(shape(12), "MIF_LABEL"), "Nazwa ulicy");
    EXPECT_EQ(PartPoints(shape(13), 0), (Points{{5, 16}}));
    EXPECT_EQ(TextOf(shape(13), "MIF_LABEL"), "druga\rlinia");
    // The label field widened to the longest label.
    EXPECT_EQ(layer.FieldInfo(layer.FindField("MIF_LABEL"))->Width, 11);

    EXPECT_EQ(PartPoints(shape(14), 0), (Points{{9, 9}}));

    // Both maxima come from one vertex, the text anchor at (100, 260), so this also shows that
    // text objects count towards the extent.
    const gis::ExtentRect e = layer.Extent();
    EXPECT_EQ(e.XMin, 0);
    EXPECT_EQ(e.YMin, 0);
    EXPECT_EQ(e.XMax, 100);
    EXPECT_EQ(e.YMax, 260);
    EXPECT_TRUE(layer.CS().IsKnown());
    EXPECT_EQ(layer.CS().Definition(),
              "CoordSys Earth Projection 8, 1000, \"m\", 19, 0, 0.9993, 500000, -5300000");
}

TEST(GisLayerMIF, EllipseAndArcFollowTheirCurve) {
    GisLayerMIF layer;
    layer.SetPath(kData + "objects.mif");
    layer.Open();
    const double pi = std::numbers::pi;

    // Ellipse 0 0 20 10: centre (10, 5), radii 10 and 5, 90 steps of 4 degrees from angle 0.
    const GisShape& ellipse = *layer.GetShape(10);
    EXPECT_EQ(ellipse.GetShapeType(), ShapeType::Arc);
    ASSERT_EQ(ellipse.GetNumParts(), 1);
    const Points e = PartPoints(ellipse, 0);
    ASSERT_EQ(e.size(), 91u);
    // Compared exactly on purpose. The sine of 2 * pi is not exactly 0 in doubles, so a last
    // vertex computed from the angle could miss the first one by a few bits, and the curve would
    // not be closed.
    EXPECT_EQ(e.front(), std::make_pair(20.0, 5.0));
    EXPECT_EQ(e.back(), std::make_pair(20.0, 5.0));
    for (int k = 0; k < 91; ++k) {
        const double t = k * 2 * pi / 90;
        EXPECT_NEAR(e[k].first, 10 + 10 * std::cos(t), 1e-9) << k;
        EXPECT_NEAR(e[k].second, 5 + 5 * std::sin(t), 1e-9) << k;
    }
    // Vertex 45 lies at 45 * 4 = 180 degrees, so x is 10 - 10 = 0. Vertex 22 on the next line lies
    // at 88 degrees.
    EXPECT_NEAR(e[45].first, 0, 1e-9);  // the far side
    EXPECT_NEAR(e[22].second, 5 + 5 * std::sin(88 * pi / 180), 1e-9);

    // Arc 0 0 10 10 0 90: 91 vertices, one degree apart, from (10, 5) to (5, 10).
    const Points a = PartPoints(*layer.GetShape(11), 0);
    // An arc is cut into 90 steps whatever its span, which gives 91 vertices. Here the span is 90
    // degrees, so a step is one degree; for the half turn in the next test it is two.
    ASSERT_EQ(a.size(), 91u);
    EXPECT_NEAR(a.front().first, 10, 1e-12);
    EXPECT_NEAR(a.front().second, 5, 1e-12);
    EXPECT_NEAR(a.back().first, 5, 1e-9);
    EXPECT_NEAR(a.back().second, 10, 1e-9);
    for (int k = 0; k < 91; ++k) {
        EXPECT_NEAR(a[k].first, 5 + 5 * std::cos(k * pi / 180), 1e-9) << k;
        EXPECT_NEAR(a[k].second, 5 + 5 * std::sin(k * pi / 180), 1e-9) << k;
    }
}

TEST(GisLayerMIF, ArcWhoseEndAngleIsBelowItsStartRunsThroughZero) {
    // 270 to 90 degrees: counter-clockwise over 0, half a turn, through (10, 5) halfway.
    auto p = OpenBytes(kHeader + "Arc 0 0 10 10 270 90\n");
    const Points a = PartPoints(*p->layer.GetShape(1), 0);
    ASSERT_EQ(a.size(), 91u);
    EXPECT_NEAR(a[0].first, 5, 1e-9);
    EXPECT_NEAR(a[0].second, 0, 1e-9);
    // With steps of 180 / 90 = 2 degrees, vertex 45 is at 270 + 90 = 360 degrees, which is angle 0
    // and the point (10, 5). Going the other way round would pass (0, 5) here.
    EXPECT_NEAR(a[45].first, 10, 1e-9);
    EXPECT_NEAR(a[45].second, 5, 1e-9);
    EXPECT_NEAR(a[90].first, 5, 1e-9);
    EXPECT_NEAR(a[90].second, 10, 1e-9);
    // Vertex 30 is at 270 + 30 * 2 = 330 degrees. A point off the axes also catches uneven steps.
    EXPECT_NEAR(a[30].first, 5 + 5 * std::cos((270 + 60) * std::numbers::pi / 180), 1e-9);
}

TEST(GisLayerMIF, ArcAnglesMayStandOnTheNextLine) {
    // Most writers put the angles on a line of their own; both layouts give the same arc, and
    // each takes its own row.
    auto p = OpenBytes(kHeader + "Arc 0 0 10 10\n  0 90\nArc 0 0 10 10 0 90\nPoint 1 1\n",
                       "\"a\"\t1\n\"b\"\t2\n\"c\"\t3\n");
    ASSERT_EQ(p->layer.GetLastUid(), 3);
    EXPECT_EQ(PartPoints(*p->layer.GetShape(1), 0), PartPoints(*p->layer.GetShape(2), 0));
    EXPECT_EQ(PartPoints(*p->layer.GetShape(1), 0).size(), 91u);
    // The third row reaches the point only if the separate angle line neither formed an object nor
    // consumed a row.
    EXPECT_EQ(TextOf(*p->layer.GetShape(3), "A"), "c");
}

TEST(GisLayerMIF, LargeIntTimeAndDateTimeColumnsGiveFieldsAndOthersKeepLaterValuesInPlace) {
    // Without a Delimiter clause the values are separated by tabs. A column of an unknown type
    // gives no field, and its value must not slide into the next one.
    auto p = OpenBytes(
        "Version 1520\nColumns 6\n  A Char(5)\n  DUZA LargeInt\n  KIEDY DateTime\n  GODZ Time\n"
        "  OBRAZ Raster\n  B Integer\nData\nPoint 1 1\nPoint 2 2\nPoint 3 3\n",
        "\"x\"\t-9223372036854775807\t20101222093005123\t235959000\tpic\t42\n"
        "\"y\"\t12345678901234567\t20101222\t093005\tpic\t43\n"
        "\"z\"\t\t19991231235959\t2500\tpic\t44\n");
    struct Expected {
        const char* name;
        gis::GisFieldType type;
        int width;
    };
    const Expected fields[] = {{"A", gis::gisFieldTypeString, 5},
                               {"DUZA", gis::gisFieldTypeNumber, 20},
                               {"KIEDY", gis::gisFieldTypeString, 19},
                               {"GODZ", gis::gisFieldTypeString, 8},
                               {"B", gis::gisFieldTypeNumber, 11}};
    ASSERT_EQ(p->layer.FieldCount(), 8);
    for (int i = 0; i < 5; ++i) {
        const gis::GisFieldInfo& f = *p->layer.FieldInfo(i);
        EXPECT_EQ(f.Name, fields[i].name) << i;
        EXPECT_EQ(f.FieldType, fields[i].type) << i;
        EXPECT_EQ(f.Width, fields[i].width) << i;
        EXPECT_EQ(f.Decimal, 0) << i;
    }
    EXPECT_EQ(p->layer.FindField("OBRAZ"), -1);

    const GisShape& x = *p->layer.GetShape(1);
    EXPECT_EQ(TextOf(x, "A"), "x");
    EXPECT_TRUE(ValuesEqual(x.GetFieldRaw("DUZA"), GisValue(std::int64_t{-9223372036854775807})));
    EXPECT_EQ(TextOf(x, "KIEDY"), "2010/12/22 09:30:05");
    EXPECT_EQ(TextOf(x, "GODZ"), "23:59:59");
    EXPECT_TRUE(ValuesEqual(x.GetFieldRaw("B"), GisValue(std::int32_t{42})));
    EXPECT_TRUE(x.GetFieldRaw("MIF_LINE").IsUnassigned());

    // Every digit of a large integer is kept; moments of other forms stay as they are written.
    const GisShape& y = *p->layer.GetShape(2);
    EXPECT_TRUE(ValuesEqual(y.GetFieldRaw("DUZA"), GisValue(std::int64_t{12345678901234567})));
    EXPECT_EQ(TextOf(y, "KIEDY"), "20101222");
    EXPECT_EQ(TextOf(y, "GODZ"), "09:30:05");
    EXPECT_TRUE(ValuesEqual(y.GetFieldRaw("B"), GisValue(std::int32_t{43})));

    const GisShape& z = *p->layer.GetShape(3);
    EXPECT_TRUE(z.GetFieldRaw("DUZA").IsNull());
    EXPECT_EQ(TextOf(z, "KIEDY"), "1999/12/31 23:59:59");
    EXPECT_EQ(TextOf(z, "GODZ"), "2500");
    EXPECT_TRUE(ValuesEqual(z.GetFieldRaw("B"), GisValue(std::int32_t{44})));
}

TEST(GisLayerMIF, CoordinatesWithCommaSeparatorAndSignsParse) {
    // Coordinates are separated by blanks, so a comma inside a word can only be a decimal
    // separator: "-1,5 2,25" is two numbers, not four.
    auto p = OpenBytes(kHeader + "Point -1,5 2,25\nLine -0.5 1e2 .5 -3E-1\n");
    EXPECT_EQ(PartPoints(*p->layer.GetShape(1), 0), (Points{{-1.5, 2.25}}));
    EXPECT_EQ(PartPoints(*p->layer.GetShape(2), 0), (Points{{-0.5, 100}, {0.5, -0.3}}));
}

// ---- objects without geometry, collections, and rows that stay aligned ----------------------

TEST(GisLayerMIF, MultipointCollectionAndNoneEachTakeTheirRow) {
    GisLayerMIF layer;
    layer.SetPath(kData + "skipped.mif");
    layer.Open();
    ASSERT_EQ(layer.GetLastUid(), 7);  // the collection's sections are no shapes of their own

    const GisShape& multi = *layer.GetShape(2);
    EXPECT_EQ(multi.GetShapeType(), ShapeType::MultiPoint);
    EXPECT_EQ(multi.GetNumParts(), 1);
    EXPECT_EQ(PartPoints(multi, 0), (Points{{10, 11}, {12, 13}, {14, 15}}));
    EXPECT_EQ(multi.GetFieldRaw("MIF_SYMBOL").AsInt64(), 35);

    // The collection mixes a region, a polyline and a multipoint: no shape kind holds all
    // three, so it is an object without geometry, like "none".
    const char* expected[] = {"first", "multipoint", "second", "collection",
                              "third", "none",       "fourth"};
    // The zeros at uids 2, 4 and 6 are fillers that are never compared: the multipoint is checked
    // above and the other two have no vertices.
    const double x[] = {1, 0, 2, 0, 3, 0, 4};
    for (int uid = 1; uid <= 7; ++uid) {
        SCOPED_TRACE(uid);
        const GisShape& s = *layer.GetShape(uid);
        EXPECT_EQ(TextOf(s, "NAME"), expected[uid - 1]);
        if (uid == 4 || uid == 6) {
            // An object without geometry is a shape of type Point with nothing in it. Code that
            // looks only at the type cannot tell it from a real point, so IsEmpty is the test to
            // use.
            EXPECT_EQ(s.GetShapeType(), ShapeType::Point);
            EXPECT_TRUE(s.IsEmpty());
        } else if (uid != 2) {
            EXPECT_EQ(s.GetShapeType(), ShapeType::Point);
            EXPECT_EQ(PartPoints(s, 0), (Points{{x[uid - 1], x[uid - 1]}}));
        }
    }
    // The pens inside and after the collection belong to none of the points.
    EXPECT_TRUE(layer.GetShape(3)->GetFieldRaw("MIF_LINE").IsUnassigned());
    EXPECT_TRUE(layer.GetShape(4)->GetFieldRaw("MIF_LINE").IsUnassigned());
    // The extent is that of the objects with geometry.
    const gis::ExtentRect e = layer.Extent();
    // The minimum stays at 1 from the first point, so the two empty shapes did not pull the extent
    // to (0, 0). The maximum (14, 15) is the last vertex of the multipoint.
    EXPECT_EQ(e.XMin, 1);
    EXPECT_EQ(e.YMin, 1);
    EXPECT_EQ(e.XMax, 14);
    EXPECT_EQ(e.YMax, 15);
}

TEST(GisLayerMIF, ObjectsWithoutGeometryFirstLeaveTheExtentToTheOthers) {
    // The empty object comes first on purpose: the extent must start from the first shape with
    // vertices, not from shape 1. The two spellings of "none" also show that the keyword ignores
    // case.
    auto p = OpenBytes(kHeader + "NONE\nPoint 3 4\nnone\nLine 1 1 5 6\n",
                       "\"n1\"\n\"pt\"\n\"n2\"\n\"ln\"\n");
    ASSERT_EQ(p->layer.GetLastUid(), 4);
    const char* rows[] = {"n1", "pt", "n2", "ln"};
    for (int uid = 1; uid <= 4; ++uid)
        EXPECT_EQ(TextOf(*p->layer.GetShape(uid), "A"), rows[uid - 1]) << uid;
    EXPECT_TRUE(p->layer.GetShape(1)->IsEmpty());
    const gis::ExtentRect e = p->layer.Extent();
    EXPECT_EQ(e.XMin, 1);
    EXPECT_EQ(e.YMin, 1);
    EXPECT_EQ(e.XMax, 5);
    EXPECT_EQ(e.YMax, 6);
}

TEST(GisLayerMIF, CollectionsBecomeOneShapeOfTheirSectionsKindOrOneWithoutGeometry) {
    struct Case {
        const char* what;
        std::string collection;  // the Collection clause and its sections
        ShapeType kind;
        std::vector<Points> parts;  // none: an object without geometry
    };
    const Case cases[] = {
        {"a line and a polyline",
         "Collection 2\n  Line 0 0 1 1\n    Pen (1,2,0)\n  Pline 3\n2 2\n3 3\n4 2\n",
         ShapeType::Arc,
         {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 2}}}},
        {"polylines of every form",
         "Collection 3\n  Pline Multiple 2\n  2\n0 0\n1 1\n  2\n5 5\n6 6\n"
         "  Pline\n  2\n7 7\n8 8\n    Smooth\n  Line 9 9 10 10\n",
         ShapeType::Arc,
         {{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}}, {{7, 7}, {8, 8}}, {{9, 9}, {10, 10}}}},
        {"two regions",
         "Collection 2\n  Region 1\n  3\n0 0\n1 0\n0 1\n    Brush (2,0,16777215)\n"
         "  Region 2\n  3\n5 5\n6 5\n5 6\n  0\n",
         ShapeType::Polygon,
         {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {{5, 5}, {6, 5}, {5, 6}, {5, 5}}}},
        {"a point alone", "Collection 1\n  Point 3 4\n", ShapeType::Point, {{{3, 4}}}},
        {"a point and a multipoint",
         "Collection 2\n  Point 3 4\n  Multipoint 2\n5 6\n7 8\n",
         ShapeType::MultiPoint,
         {{{3, 4}, {5, 6}, {7, 8}}}},
        {"a multipoint of one point",
         "Collection 1\n  Multipoint 1\n5 6\n",
         ShapeType::MultiPoint,
         {{{5, 6}}}},
        {"a region and a line",
         "Collection 2\n  Region 1\n  3\n0 0\n1 0\n0 1\n  Line 0 0 1 1\n",
         ShapeType::Point,
         {}},
        {"no sections", "Collection 0\n", ShapeType::Point, {}},
        // The count promises three sections; the Rect after the first one is an object.
        {"ended by another object",
         "Collection 3\n  Multipoint 1\n1 1\n",
         ShapeType::MultiPoint,
         {{{1, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool endedEarly = std::string(c.what) == "ended by another object";
        const bool mixed = std::string(c.what) == "a region and a line";
        auto p = OpenBytes(kHeader + "Point 0 0\n" + c.collection +
                               (endedEarly ? "Rect 5 6 7 8\nPen (1,3,0)\n" : "Point 9 8\n"),
                           "\"pt\"\n\"coll\"\n\"next\"\n");
        ASSERT_EQ(p->layer.GetLastUid(), 3);
        const GisShape& s = *p->layer.GetShape(2);
        EXPECT_EQ(TextOf(s, "A"), "coll");
        // Only the geometry of several kinds is left out, and that is said.
        if (mixed) {
            EXPECT_EQ(
                p->layer.ReadWarnings(),
                std::vector<std::string>{"Uwaga: obiekt Collection w pliku „" + p->layer.Path() +
                                         "”, wiersz 6, łączy obiekty różnych rodzajów: "
                                         "dodano go bez geometrii"});
        } else {
            EXPECT_TRUE(p->layer.ReadWarnings().empty());
        }
        EXPECT_EQ(s.GetShapeType(), c.kind);
        ASSERT_EQ(s.GetNumParts(), static_cast<int>(c.parts.size()));
        for (size_t i = 0; i < c.parts.size(); ++i)
            EXPECT_EQ(PartPoints(s, static_cast<int>(i)), c.parts[i]) << "part " << i;
        EXPECT_TRUE(s.GetFieldRaw("MIF_LINE").IsUnassigned());
        // The object after the collection keeps its own row and style.
        const GisShape& next = *p->layer.GetShape(3);
        EXPECT_EQ(TextOf(next, "A"), "next");
        EXPECT_EQ(next.GetShapeType(), endedEarly ? ShapeType::Polygon : ShapeType::Point);
        if (endedEarly) {
            EXPECT_EQ(next.GetFieldRaw("MIF_LINE").AsInt64(), 3);
        }
    }
}

// A section that cannot be read, or that the end of the file cuts, fails the layer at the line
// of its first fault: the collection would otherwise land without its geometry.
TEST(GisLayerMIF, CollectionsThatCannotBeReadFailTheLayerAtTheirFault) {
    struct Case {
        const char* what;
        std::string collection;  // from line 6 on
        long long line;
    };
    const Case cases[] = {
        {"a vertex that is no number", "Collection 1\n  Pline 2\n0 0\n1 x\nPoint 9 8\n", 9},
        {"a vertex line of three words", "Collection 1\n  Multipoint 2\n0 0\n1 1 1\nPoint 9 8\n",
         9},
        {"a ring count that is no number", "Collection 1\n  Region 1\n  many\nPoint 9 8\n", 8},
        {"a line of a word", "Collection 1\n  Line 0 0 1 y\nPoint 9 8\n", 7},
        {"a polyline cut by the end of the file", "Collection 1\n  Pline 3\n0 0\n", 8},
        {"a region cut before its ring", "Collection 1\n  Region 2\n  1\n0 0\n", 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            OpenFailure(kHeader + "Point 0 0\n" + c.collection, "\"pt\"\n\"coll\"\n\"next\"\n"),
            (Failure{GisError::FileStructure, "layer.mif", c.line}))
            << c.what;
    }
}

// ---- style clauses ----------------------------------------------------------------------------

TEST(GisLayerMIF, StyleClausesAttachToTheObjectBeforeThem) {
    GisLayerMIF layer;
    layer.SetPath(kData + "styles.mif");
    layer.Open();
    ASSERT_EQ(layer.GetLastUid(), 4);
    EXPECT_EQ(layer.GetShape(1)->GetFieldRaw("MIF_LINE").AsInt64(), 2);
    EXPECT_EQ(layer.GetShape(2)->GetFieldRaw("MIF_SYMBOL").AsInt64(), 34);
    EXPECT_TRUE(layer.GetShape(2)->GetFieldRaw("MIF_LINE").IsUnassigned());
    // The pen after Center belongs to nothing; the one before it stays.
    EXPECT_EQ(layer.GetShape(3)->GetFieldRaw("MIF_LINE").AsInt64(), 7);
    EXPECT_TRUE(layer.GetShape(3)->GetFieldRaw("MIF_SYMBOL").IsUnassigned());
    // Smooth ends the attachment too.
    EXPECT_TRUE(layer.GetShape(4)->GetFieldRaw("MIF_LINE").IsUnassigned());
    const char* names[] = {"pline", "point", "region", "line"};
    for (int uid = 1; uid <= 4; ++uid)
        EXPECT_EQ(TextOf(*layer.GetShape(uid), "NAME"), names[uid - 1]);
}

TEST(GisLayerMIF, StyleWithoutColumnsOrWithUnparsableValues) {
    // No Columns clause: there is no MIF_LINE to set, which is no error.
    auto p = OpenBytes("Version 300\nPoint 1 1\nPen (1,2,0)\n");
    // The three added fields come with the Columns clause, so a file without one has no fields at
    // all.
    EXPECT_EQ(p->layer.FieldCount(), 0);
    EXPECT_EQ(p->layer.GetLastUid(), 1);
    // A value that is no integer counts as 0.
    auto q =
        OpenBytes(kHeader + "Point 1 1\nPen (1,x,0)\nPoint 2 2\nSYMBOL(\"bitmap.bmp\",0,12)\n");
    EXPECT_EQ(q->layer.GetShape(1)->GetFieldRaw("MIF_LINE").AsInt64(), 0);
    EXPECT_EQ(q->layer.GetShape(2)->GetFieldRaw("MIF_SYMBOL").AsInt64(), 0);
}

// ---- Columns ----------------------------------------------------------------------------------

TEST(GisLayerMIF, ColumnsGiveFieldsByTypeAndTheThreeExtras) {
    struct Expected {
        const char* name;
        gis::GisFieldType type;
        int width;
        int decimal;
    };
    {
        GisLayerMIF layer;
        layer.SetPath(kData + "delimiter.mif");
        layer.Open();
        const Expected expected[] = {
            {"TXT", gis::gisFieldTypeString, 10, 0},
            {"INT", gis::gisFieldTypeNumber, 11, 0},
            {"SMALL", gis::gisFieldTypeNumber, 6, 0},
            {"DEC", gis::gisFieldTypeNumber, 8, 2},
            {"FLT", gis::gisFieldTypeFloat, 20, 5},
            {"FLAG", gis::gisFieldTypeBoolean, 1, 0},
            {"DAY", gis::gisFieldTypeDate, 8, 0},
            {"RAW", gis::gisFieldTypeString, 3, 0},
            {"MIF_LINE", gis::gisFieldTypeNumber, 5, 0},
            {"MIF_SYMBOL", gis::gisFieldTypeNumber, 5, 0},
            {"MIF_LABEL", gis::gisFieldTypeString, 1, 0},
        };
        ASSERT_EQ(layer.FieldCount(), 11);
        for (int i = 0; i < 11; ++i) {
            const gis::GisFieldInfo& f = *layer.FieldInfo(i);
            EXPECT_EQ(f.Name, expected[i].name) << i;
            EXPECT_EQ(f.FieldType, expected[i].type) << i;
            EXPECT_EQ(f.Width, expected[i].width) << i;  // RAW widened from 1 by "xyz"
            EXPECT_EQ(f.Decimal, expected[i].decimal) << i;
            EXPECT_FALSE(f.InFile) << i;
        }
        EXPECT_FALSE(layer.Modified());
    }
    // A blank column line still counts; an unknown type makes no field; a column named like
    // an extra field (any case) takes its place.
    auto p = OpenBytes(
        "Columns 5\n  Nazwa Char(12)\n\n  Kod Decimal (10, 3)\n  Geo Raster\n  mif_line Integer\n"
        "Point 1 1\n");
    const Expected expected[] = {{"Nazwa", gis::gisFieldTypeString, 12, 0},
                                 {"Kod", gis::gisFieldTypeNumber, 10, 3},
                                 {"mif_line", gis::gisFieldTypeNumber, 11, 0},
                                 {"MIF_SYMBOL", gis::gisFieldTypeNumber, 5, 0},
                                 {"MIF_LABEL", gis::gisFieldTypeString, 1, 0}};
    ASSERT_EQ(p->layer.FieldCount(), 5);
    for (int i = 0; i < 5; ++i) {
        const gis::GisFieldInfo& f = *p->layer.FieldInfo(i);
        EXPECT_EQ(f.Name, expected[i].name) << i;
        EXPECT_EQ(f.FieldType, expected[i].type) << i;
        EXPECT_EQ(f.Width, expected[i].width) << i;
        EXPECT_EQ(f.Decimal, expected[i].decimal) << i;
    }
    // The Point after the five column lines is an object, not a column.
    EXPECT_EQ(p->layer.GetLastUid(), 1);
}

// ---- attribute rows ---------------------------------------------------------------------------

TEST(GisLayerMIF, DelimiterFixtureValuesByFieldType) {
    GisLayerMIF layer;
    layer.SetPath(kData + "delimiter.mif");
    layer.Open();
    const GisShape& a = *layer.GetShape(1);
    EXPECT_EQ(TextOf(a, "TXT"), "a;b");
    EXPECT_EQ(a.GetFieldRaw("INT").AsInt64(), 42);
    EXPECT_EQ(a.GetFieldRaw("SMALL").AsInt64(), 7);
    // A decimal column with digits after the point gives a floating value. With zero decimals the
    // value is an integer, as the rule table in the next test shows.
    ASSERT_TRUE(a.GetFieldRaw("DEC").IsFloat());
    EXPECT_EQ(a.GetFieldRaw("DEC").Float(), 12.5);
    EXPECT_EQ(a.GetFieldRaw("FLT").Float(), 0.25);
    EXPECT_EQ(a.GetFieldRaw("FLAG").Boolean(), true);
    EXPECT_EQ(a.GetFieldRaw("DAY").Date(), (gis::GisDate{2010, 12, 22}));
    EXPECT_EQ(TextOf(a, "RAW"), "xyz");

    const GisShape& b = *layer.GetShape(2);
    // In the second row these columns are null, yet FLAG is a real false, so an absent value and a
    // false one stay distinct.
    for (const char* name : {"TXT", "INT", "SMALL", "DEC", "FLT", "DAY", "RAW"}) {
        EXPECT_TRUE(b.GetFieldRaw(name).IsNull()) << name;
    }
    EXPECT_EQ(b.GetFieldRaw("FLAG").Boolean(), false);
}

TEST(GisLayerMIF, AttributeValueRulesPerFieldType) {
    enum class Kind { Null, Text, Integer, Float, Boolean, Date };
    struct Case {
        const char* column;
        std::string value;  // as written in the .mid, followed by a second column
        Kind kind;
        std::string text = {};
        // Serves three kinds: integers, floats and booleans, where 0 means false and anything else
        // true.
        double number = 0;
        gis::GisDate date = {};
    };
    // Some rules worth tracing: trailing blanks go from an unquoted text, and a backslash followed
    // by n becomes a carriage return. Whole-number fields round, so 12.6 gives 13, but 2.5 gives
    // 2, so a half does not simply go up. A leading '*' makes a number null. "12-22-2010" is null
    // because '-' means day first, and there is no month 22.
    const Case cases[] = {
        {"Char(10)", "\"abc\"", Kind::Text, "abc"},
        {"Char(10)", "abc  ", Kind::Text, "abc"},
        {"Char(10)", "\"a\\nb\\n\"", Kind::Text, "a\rb\r"},
        {"Char(10)", "\"\"", Kind::Null},
        {"Char(10)", "", Kind::Null},
        {"Char(10)", "\"\xb3\xb9ka\"", Kind::Text, "\xc5\x82\xc4\x85ka"},  // łąka in 1250
        {"Integer", "42", Kind::Integer, {}, 42},
        {"Integer", "12.6", Kind::Integer, {}, 13},
        {"Integer", "*", Kind::Null},
        {"Integer", "*123", Kind::Null},
        {"Integer", "", Kind::Null},
        // A value its field cannot take is null; the rest of the row still reads.
        {"Integer", "abc", Kind::Null},
        {"Integer", "12abc", Kind::Null},
        {"Float", "1.5x", Kind::Null},
        {"Decimal(8,2)", "-", Kind::Null},
        {"Smallint", "-7", Kind::Integer, {}, -7},
        {"Decimal(8,2)", "12,5", Kind::Float, {}, 12.5},
        {"Decimal(8,0)", "2.5", Kind::Integer, {}, 2},
        {"Float", "-1e3", Kind::Float, {}, -1000},
        {"Float", "*", Kind::Null},
        {"Logical", "T", Kind::Boolean, {}, 1},
        {"Logical", "\"f\"", Kind::Boolean, {}, 0},
        {"Logical", "", Kind::Null},
        {"Logical", "X", Kind::Null},
        {"Date", "20101222", Kind::Date, {}, 0, {2010, 12, 22}},
        {"Date", "", Kind::Null},
        // Dates in the forms other writers use: the year first, or the day first with '.'
        // and '-'; with '/' the order is certain only when a number is above 12 or both are
        // equal.
        {"Date", "2010/12/22", Kind::Date, {}, 0, {2010, 12, 22}},
        {"Date", "2010-1-2", Kind::Date, {}, 0, {2010, 1, 2}},
        {"Date", "2010.02.28", Kind::Date, {}, 0, {2010, 2, 28}},
        {"Date", "22.12.2010", Kind::Date, {}, 0, {2010, 12, 22}},
        {"Date", "5.6.2010", Kind::Date, {}, 0, {2010, 6, 5}},
        {"Date", "05-06-2010", Kind::Date, {}, 0, {2010, 6, 5}},
        {"Date", "22/12/2010", Kind::Date, {}, 0, {2010, 12, 22}},
        {"Date", "12/22/2010", Kind::Date, {}, 0, {2010, 12, 22}},
        {"Date", "1/2/2010", Kind::Null},
        {"Date", "05/06/2010", Kind::Null},
        {"Date", "07/07/2010", Kind::Date, {}, 0, {2010, 7, 7}},
        {"Date", "29.02.2000", Kind::Date, {}, 0, {2000, 2, 29}},
        {"Date", "29.02.2001", Kind::Null},
        {"Date", "12-22-2010", Kind::Null},
        {"Date", "22/13/2010", Kind::Null},
        {"Date", "20101332", Kind::Null},
        {"Date", "2010122", Kind::Null},
        {"Date", "2010/12-22", Kind::Null},
        {"Date", "22.12.10", Kind::Null},
        {"Date", "2010/12/22 10:00", Kind::Null},
        {"Date", "a", Kind::Null},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " <" + c.value + ">");
        const std::string mif = std::string("Delimiter \";\"\nColumns 2\n  V ") + c.column +
                                "\n  END Char(3)\nData\nPoint 1 1\n";
        const std::string mid = c.value + ";\"end\"\n";
        auto p = OpenBytes(mif, mid);
        const GisShape& s = *p->layer.GetShape(1);
        // Checked in every case, because a value that its field cannot take must not stop the rest
        // of the row from being read.
        EXPECT_EQ(TextOf(s, "END"), "end");
        const GisValue v = s.GetFieldRaw("V");
        // The type is asserted before the value is read, so a value of the wrong kind is never
        // asked for its content. ASSERT leaves the whole test, and the cases after a failed one do
        // not run.
        switch (c.kind) {
            case Kind::Null:
                EXPECT_TRUE(v.IsNull());
                break;
            case Kind::Text:
                ASSERT_TRUE(v.IsText());
                EXPECT_EQ(v.Text(), c.text);
                break;
            case Kind::Integer:
                ASSERT_TRUE(v.IsInteger());
                EXPECT_EQ(v.AsInt64(), static_cast<long long>(c.number));
                break;
            case Kind::Float:
                ASSERT_TRUE(v.IsFloat());
                // Exact equality is fine here, since 12.5 and -1000 have exact binary forms.
                EXPECT_EQ(v.Float(), c.number);
                break;
            case Kind::Boolean:
                ASSERT_TRUE(v.IsBoolean());
                EXPECT_EQ(v.Boolean(), c.number != 0);
                break;
            case Kind::Date:
                ASSERT_TRUE(v.IsDate());
                EXPECT_EQ(v.Date(), c.date);
                break;
        }
    }
}

TEST(GisLayerMIF, RowSplitting) {
    struct Case {
        std::string delimiterClause;
        std::string row;
        // A, B, MIF_LINE..; nullopt: unset. "<error>": the row holds fewer values than the
        // columns and the layer fails at it.
        std::vector<std::optional<std::string>> expected;
    };
    using V = std::vector<std::optional<std::string>>;
    const std::string kComma = "Delimiter \",\"\n";
    const Case cases[] = {
        // Without a Delimiter clause values are separated by tabs, and commas and spaces are
        // part of them.
        {"", "a,b\tc d", V{"a,b", "c d"}},
        {"", "12\t\"x\ty\"", V{"12", "x\ty"}},
        {"", "\ta", V{"<null>", "a"}},
        {"", "a,\"b\"", V{"<error>"}},  // one value of two
        {kComma, "\"x,y\",z", V{"x,y", "z"}},
        {kComma, "\"say \"\"hi\"\"\",b", V{"say \"hi\"", "b"}},
        {kComma, "\"  pad \"\"q\"\"  \",b", V{"pad \"q\"", "b"}},  // trimmed: it had doubled quotes
        {kComma, "\"  pad  \",b", V{"  pad  ", "b"}},
        {kComma, "  a  ,  b  ", V{"a", "b"}},
        {kComma, "\"a\"b,c", V{"<error>"}},  // a broken row gives no value
        {kComma, "\"abc,12", V{"<error>"}},  // unterminated quote: one value
        {kComma, "a,,", V{"a", "<null>"}},
        {kComma, ",b", V{"<null>", "b"}},
        {kComma, "a,", V{"a", "<null>"}},
        {kComma, "", V{"<error>"}},
        // Values beyond the columns go nowhere: the style and label fields keep their own.
        {kComma, "a,b,3,4,lab,extra,more", V{"a", "b"}},
        {"Delimiter \";\"\n", "a,b;c", V{"a,b", "c"}},
        {"Delimiter ;\n", "a;b", V{"a", "b"}},
        {"Delimiter \"\t\"\n", "a b\t c", V{"a b", "c"}},
        {"Delimiter \" \"\n", "a   \"b c\"", V{"a", "b c"}},
    };
    const char* fields[] = {"A", "B", "MIF_LINE", "MIF_SYMBOL", "MIF_LABEL"};
    for (const Case& c : cases) {
        SCOPED_TRACE("<" + c.delimiterClause + "> <" + c.row + ">");
        const std::string mif =
            c.delimiterClause + "Columns 2\n  A Char(10)\n  B Char(10)\nData\nPoint 1 1\n";
        if (c.expected.front() == "<error>") {
            EXPECT_EQ(OpenFailure(mif, c.row + "\n"),
                      (Failure{GisError::FileStructure, "layer.mid", 1}));
            continue;
        }
        auto p = OpenBytes(mif, c.row + "\n");
        const GisShape& s = *p->layer.GetShape(1);
        for (size_t i = 0; i < 5; ++i) {
            const GisValue v = s.GetFieldRaw(fields[i]);
            const std::optional<std::string> want =
                i < c.expected.size() ? c.expected[i] : std::nullopt;
            if (!want) {
                EXPECT_TRUE(v.IsUnassigned()) << fields[i];
            } else if (*want == "<null>") {
                EXPECT_TRUE(v.IsNull()) << fields[i];
            } else {
                EXPECT_EQ(v.ToText(), *want) << fields[i];
            }
        }
    }
}

TEST(GisLayerMIF, MidIsFoundIgnoringCaseAndDecodedFromTheLayerCodePage) {
    TempDir dir;
    const std::string mif = dir.Write("Drogi.mif", kHeader + "Point 1 1\n");
    // The letter d is written as \x64 because a hex escape runs on over every hex digit that
    // follows, so a plain d would be read as part of \xf3. The two file names differ in case,
    // which matters where the file system tells cases apart.
    dir.Write("DROGI.MID", "\"\xa3\xf3\x64\x9f\"\n");  // Łódź in Windows-1250
    GisLayerMIF layer;
    layer.SetPath(mif);
    layer.Open();
    EXPECT_EQ(TextOf(*layer.GetShape(1), "A"), "\xc5\x81\xc3\xb3\x64\xc5\xba");

    // A UTF-8 layer takes the bytes as they are.
    auto p =
        OpenBytes(kHeader + "Point 1 1\n", "\"\xc5\x81\xc3\xb3\x64\xc5\xba\"\n", gis::CodePageUtf8);
    EXPECT_EQ(TextOf(*p->layer.GetShape(1), "A"), "\xc5\x81\xc3\xb3\x64\xc5\xba");
}

// The texts of a layer whose .mif declares `charset` (a clause line; none when empty) and
// holds `bytes` as a column name and a label, its .mid as a value: name, label, value.
std::vector<std::string> TextsRead(const std::string& charsetClause, const std::string& bytes,
                                   int layerCodePage = 0, int viewerCodePage = 0) {
    TempDir dir;
    const std::string mif =
        dir.Write("layer.mif", "Version 300\n" + charsetClause + "Columns 1\n  N" + bytes +
                                   " Char(20)\nData\nText \"" + bytes + "\"\n 1 2 3 4\n");
    dir.Write("layer.mid", "\"" + bytes + "\"\n");
    gis::GisViewer viewer;
    // Has to happen before Add, because Add opens the layer and the names are decoded then.
    viewer.SetDefaultCodePage(viewerCodePage);
    auto owned = std::make_unique<GisLayerMIF>();
    // The reference stays valid after the move below, since only the owning pointer changes hands
    // and the layer itself does not move.
    GisLayerMIF& layer = *owned;
    // A 0 passed here must count as "not set", or it would beat the Charset clause in the tests
    // that rely on that clause.
    layer.SetCodePage(layerCodePage);
    layer.SetPath(mif);
    viewer.Add(std::move(owned));  // opens it
    const GisShape& s = *layer.GetShape(1);
    // The value is looked up by the decoded column name, so a wrongly decoded name can be seen in
    // the first element of the result.
    return {layer.FieldInfo(0)->Name, TextOf(s, "MIF_LABEL"),
            TextOf(s, layer.FieldInfo(0)->Name.c_str())};
}

TEST(GisLayerMIF, CharsetClauseNamesTheCodePageOfBothFiles) {
    // Bytes each of these code pages reads differently (checked below), valid UTF-8 too.
    const std::string bytes = "\xc5\x81\xc3\xb3\xd0\x96\xc2\xb9";
    struct Case {
        const char* clause;
        int codePage;
    };
    // Several clauses expect Windows-1250 for different reasons: one names it, and the others name
    // nothing usable, so the default applies.
    const Case cases[] = {
        {"Charset \"WindowsLatin2\"\n", gis::CodePageWindows1250},
        {"Charset \"windowslatin1\"\n", gis::CodePageWindows1252},
        {"Charset \"WindowsCyrillic\"\n", gis::CodePageWindows1251},
        {"Charset \"WindowsGreek\"\n", gis::CodePageWindows1253},
        {"Charset \"WindowsTurkish\"\n", gis::CodePageWindows1254},
        {"Charset \"WindowsHebrew\"\n", gis::CodePageWindows1255},
        {"Charset \"WindowsArabic\"\n", gis::CodePageWindows1256},
        {"Charset \"WindowsBalticRim\"\n", gis::CodePageWindows1257},
        {"Charset \"WindowsVietnamese\"\n", gis::CodePageWindows1258},
        {"Charset \"ISO8859_1\"\n", gis::CodePageIso8859_1},
        {"Charset \"ISO8859_2\"\n", gis::CodePageIso8859_2},
        {"Charset \"ISO8859_5\"\n", gis::CodePageIso8859_5},
        {"Charset \"ISO8859_16\"\n", gis::CodePageIso8859_16},
        {"Charset \"CodePage852\"\n", gis::CodePageCp852},
        {"Charset \"UTF-8\"\n", gis::CodePageUtf8},
        {"CHARSET ISO8859_5\n", gis::CodePageIso8859_5},
        // Neutral, code pages not converted here, other names, no clause: Windows-1250.
        {"Charset \"Neutral\"\n", gis::CodePageWindows1250},
        {"Charset \"WindowsJapanese\"\n", gis::CodePageWindows1250},
        {"Charset \"CodePage437\"\n", gis::CodePageWindows1250},
        {"Charset \"Latin2\"\n", gis::CodePageWindows1250},
        {"Charset\n", gis::CodePageWindows1250},
        {"", gis::CodePageWindows1250},
    };
    std::vector<int> codePages;
    std::vector<std::string> decodings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        const std::string want = gis::DecodeFromCodePage(bytes, c.codePage);
        // The test proves something only if two code pages never give the same text, since a wrong
        // mapping would otherwise pass. A code page seen for the first time is therefore compared
        // with the decodings collected so far, and a repeated one is skipped because it would
        // match its own entry.
        if (std::count(codePages.begin(), codePages.end(), c.codePage) == 0) {
            EXPECT_EQ(std::count(decodings.begin(), decodings.end(), want), 0)
                << "the bytes do not tell this code page from another";
            codePages.push_back(c.codePage);
            decodings.push_back(want);
        }
        EXPECT_EQ(TextsRead(c.clause, bytes), (std::vector<std::string>{"N" + want, want, want}));
    }
}

TEST(GisLayerMIF, CodePageSetOnTheLayerWinsOverTheCharsetClauseAndTheClauseOverTheViewers) {
    const std::string bytes = "\xb9\xe6";  // ąć in Windows-1250
    const auto decoded = [&](int codePage) {
        const std::string text = gis::DecodeFromCodePage(bytes, codePage);
        return std::vector<std::string>{"N" + text, text, text};
    };
    const std::string cyrillic = "Charset \"WindowsCyrillic\"\n";
    // The order of precedence is the layer's own code page, then the Charset clause, then the
    // viewer's default. Here the first two disagree and the layer's wins.
    EXPECT_EQ(TextsRead(cyrillic, bytes, gis::CodePageIso8859_2), decoded(gis::CodePageIso8859_2));
    EXPECT_EQ(TextsRead(cyrillic, bytes, 0, gis::CodePageWindows1252),
              decoded(gis::CodePageWindows1251));
    EXPECT_EQ(TextsRead("", bytes, 0, gis::CodePageWindows1252), decoded(gis::CodePageWindows1252));
    // Neutral names no code page, so it behaves like a missing clause and lets the viewer's
    // default through.
    EXPECT_EQ(TextsRead("Charset \"Neutral\"\n", bytes, 0, gis::CodePageWindows1252),
              decoded(gis::CodePageWindows1252));
}

TEST(GisLayerMIF, MissingMidGivesObjectsWithoutValues) {
    auto p = OpenBytes(kHeader + "Point 1 1\nText \"t\"\n 1 2 3 4\n");
    ASSERT_EQ(p->layer.GetLastUid(), 2);
    EXPECT_TRUE(p->layer.GetShape(1)->GetFieldRaw("A").IsUnassigned());
    // Labels come from the .mif itself, so they are there even without a .mid.
    EXPECT_EQ(TextOf(*p->layer.GetShape(2), "MIF_LABEL"), "t");
}

// Rows and objects pair off one to one: a .mid that runs out first fails at the row that is
// missing, one that outlasts the objects (a .mif cut between two objects) fails the .mif. One
// empty line after the last row is no row; a layer without columns needs no rows.
TEST(GisLayerMIF, MidAndMifOfDifferentLengthsFailTheLayer) {
    const std::string three = kHeader + "Point 1 1\nPoint 2 2\nPoint 3 3\n";
    EXPECT_EQ(OpenFailure(three, "\"one\"\n"), (Failure{GisError::FileStructure, "layer.mid", 2}));
    EXPECT_EQ(OpenFailure(three, ""), (Failure{GisError::FileStructure, "layer.mid", 1}));
    EXPECT_EQ(OpenFailure(three, "\"1\"\n\"2\"\n\"3\"\n\"4\"\n"),
              (Failure{GisError::FileCorrupted, "layer.mif", 0}));
    EXPECT_EQ(OpenFailure(three, "\"1\"\n\"2\"\n\"3\"\n\n\n"),
              (Failure{GisError::FileCorrupted, "layer.mif", 0}));
    EXPECT_EQ(OpenFailure(three, "\"1\"\n\"2\"\n\"3\"\n\n"), std::nullopt);
    EXPECT_EQ(OpenFailure("Version 300\nColumns 0\nData\nPoint 1 1\n", ""), std::nullopt);
}

// ---- numbers ----------------------------------------------------------------------------------

TEST(GisLayerMIF, VertexLinesOfEveryFormReadAsTheirNumbers) {
    // A ring of vertex lines in runs of one form and in forms changing from line to line (the
    // same length with signs, points and blanks moved, more digits than a double holds exactly,
    // signs, exponents, comma separators, CR LF or LF), long enough that lines cross the
    // reader's buffer. Each vertex must be the number its text stands for.
    std::mt19937 random(20101222);
    // The engine's sequence for a fixed seed is laid down by the standard, while the library's
    // distributions may differ between implementations. Taking the remainder directly keeps a
    // failure repeatable.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Builds a number with the given count of digits before and after the point. The first digit
    // is never 0, so decimal(6, 2, false) always has six significant digits before the point, as
    // in 483920.17.
    const auto decimal = [&](int whole, int fraction, bool negative) {
        std::string text = negative ? "-" : "";
        text += std::to_string(1 + pick(9));
        for (int i = 1; i < whole; ++i)
            text += static_cast<char>('0' + pick(10));
        if (fraction > 0) {
            text += '.';
            for (int i = 0; i < fraction; ++i)
                text += static_cast<char>('0' + pick(10));
        }
        return text;
    };
    // Covers forms 0 to 7, with 7 handled by the default branch. Form 8 never gets here, because
    // the caller replaces it with a form chosen separately for each coordinate.
    const auto number = [&](int form) -> std::string {
        switch (form) {
            case 0:
                return decimal(6, 2, false);
            case 1:
                return decimal(5, 3, true);
            case 2:
                return decimal(1 + pick(8), pick(8), pick(2) == 0);
            case 3:
                return decimal(9 + pick(4), 4 + pick(4), pick(2) == 0);  // 13 to 19 digits
            case 4:
                return decimal(2, 2, false) + (pick(2) ? "e" : "E-") + std::to_string(pick(5));
            case 5:
                return "+" + decimal(3, 1, false);
            case 6:
                return pick(2) ? decimal(2, 0, false) + "." : "." + decimal(1, 0, false);
            default:
                return decimal(1 + pick(12), pick(3), pick(3) == 0);
        }
    };
    const int count = 80000;
    std::string ring;
    Points expected;
    int form = 0;
    int repeat = 0;
    for (int i = 0; i < count; ++i) {
        // Starts a run of lines of one form. With repeat set to 5 the counter is tested at 5, 4,
        // 3, 2 and 1, so five more lines follow in the same form before it reaches 0 and a new one
        // is drawn. A repeat of 0 changes the form on the very next line.
        if (repeat-- <= 0) {
            form = pick(9);
            repeat = pick(2) ? pick(40) : 0;
        }
        const std::string x = number(form == 8 ? pick(8) : form);
        const std::string y = number(form == 8 ? pick(8) : form);
        const char* blanks[] = {" ", "  ", "\t", " \t "};
        std::string line = (pick(4) == 0 ? blanks[pick(4)] : "") + x + blanks[pick(4)] + y +
                           (pick(4) == 0 ? blanks[pick(4)] : "");
        // Only the line is changed. The strings x and y keep their points, so the expected values
        // below are those of the same numbers, and the reader must treat the comma as a decimal
        // separator.
        if (form == 7 && pick(2) == 0) {  // a comma as the separator of both
            std::replace(line.begin(), line.end(), '.', ',');
        }
        // Both line ends occur in the same ring, so the length of one line says nothing about the
        // next.
        ring += line + (pick(3) == 0 ? "\n" : "\r\n");
        const auto value = [](std::string text) {
            std::replace(text.begin(), text.end(), ',', '.');
            return std::strtod(text.c_str(), nullptr);
        };
        expected.emplace_back(value(x), value(y));
    }
    auto p =
        OpenBytes(kHeader + "Region 1\n  " + std::to_string(count) + "\n" + ring + "Point 1 2\n",
                  "\"reg\"\n\"pt\"\n");
    ASSERT_EQ(p->layer.GetLastUid(), 2);
    const GisShape& region = *p->layer.GetShape(1);
    const Points read = PartPoints(region, 0);
    // The ring is closed by repeating its first vertex, which gives 80001 vertices for 80000
    // lines.
    ASSERT_EQ(read.size(), expected.size() + 1);  // closed
    for (size_t i = 0; i < expected.size(); ++i) {
        // ASSERT stops at the first difference instead of reporting up to 80000 of them. The
        // comparison is exact, so the reader must arrive at the same double as strtod.
        ASSERT_EQ(read[i], expected[i]) << "vertex " << i;
    }
    EXPECT_EQ(TextOf(region, "A"), "reg");
    EXPECT_EQ(TextOf(*p->layer.GetShape(2), "A"), "pt");
    // The line count goes on right after the ring: the error names the line.
    EXPECT_EQ(StructureErrorLine(kHeader + "Region 1\n  " + std::to_string(count) + "\n" + ring +
                                 "Point 1 q\n"),
              4 + 2 + count + 1);
}

TEST(GisLayerMIF, AttributeNumbersFollowTheTextRules) {
    // Each value read from a .mid row must be what the field makes of the same text set on a
    // shape, with the same effect on the thread's decimal separator (',' beforehand).
    struct Column {
        const char* clause;
        gis::GisFieldType type;
        int width;
        int decimals;
    };
    const Column columns[] = {{"Integer", gis::gisFieldTypeNumber, 10, 0},
                              {"Decimal(12,2)", gis::gisFieldTypeNumber, 12, 2},
                              {"Float", gis::gisFieldTypeFloat, 20, 5},
                              {"Logical", gis::gisFieldTypeBoolean, 1, 0}};
    // Whole numbers, numbers with a point, 32 bits and beyond, 15 and 16 digits, other forms
    // and booleans.
    std::vector<std::string> texts;
    std::istringstream words(
        "42 -7 007 -0 12.60 2.5 3.5 -2.5 0.1 0.000000001 2147483647 2147483648 -2147483648 "
        "-2147483649 123456789012345 1234567890123456 1.5e3 12,5 +4 .5 5. 1. T f y N 0 1");
    for (std::string word; words >> word;)
        texts.push_back(word);
    for (const Column& column : columns) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(column.clause) + " <" + text + ">");
            // A layer in memory with one field of the same type, width and decimals as the column
            // supplies the reference value. The expected result is thus whatever SetField makes of
            // the text, not a second copy of its rules.
            gis::GisLayerVector reference;
            reference.AddField("V", column.type, column.width, column.decimals);
            GisShape& shape = *reference.CreateShape(ShapeType::Point);
            gis::SetCurrentDecimalSeparator(',');
            // Stays empty when SetField throws, which marks a text that the field refuses.
            std::optional<GisValue> want;
            try {
                shape.SetField("V", GisValue(text));
                want = shape.GetFieldRaw("V");
            } catch (const GisException&) {
            }
            // Read at once, because converting a text can change the thread's separator and the
            // next step sets it again.
            const char wantSeparator = gis::CurrentDecimalSeparator();

            // Puts the separator back to ',' so that reading the file starts from the same state
            // as the reference did.
            gis::SetCurrentDecimalSeparator(',');
            const std::string mif =
                std::string("Delimiter \";\"\nColumns 1\n  V ") + column.clause + "\nPoint 1 1\n";
            auto p = OpenBytes(mif, text + "\n");
            const GisValue got = p->layer.GetShape(1)->GetFieldRaw("V");
            if (!want) {
                // A text the field cannot take is null.
                EXPECT_TRUE(got.IsNull()) << got.ToText();
                // Also skips the separator check: for a refused text only the null result is
                // compared.
                continue;
            }
            // The stored alternative has to match as well as the value, so a number held in
            // another type than SetField would choose is a failure.
            EXPECT_EQ(got.Raw().index(), want->Raw().index()) << got.ToText();
            EXPECT_TRUE(ValuesEqual(got, *want)) << got.ToText() << " against " << want->ToText();
            EXPECT_EQ(gis::CurrentDecimalSeparator(), wantSeparator);
        }
    }
    // The separator outlives the test on this thread, so it is set back to a point for whatever
    // runs next.
    gis::SetCurrentDecimalSeparator('.');
}

// ---- reading lines ----------------------------------------------------------------------------

TEST(GisLayerMIF, LineEndings) {
    struct Case {
        const char* what;
        std::string body;  // after the header
        Points points;     // of the shapes, in uid order
    };
    const Case cases[] = {
        {"CR LF", "Point 1 2\r\nPoint 3 4\r\n", {{1, 2}, {3, 4}}},
        {"NUL", std::string("Point 1 2\0Point 3 4", 19), {{1, 2}, {3, 4}}},
        {"byte 26", "Point 1 2\x1aPoint 3 4", {{1, 2}, {3, 4}}},
        {"lone CR dropped", "Poi\rnt 5\r 6\n", {{5, 6}}},
        {"no final line end", "Point 1 2\nPoint 3 4", {{1, 2}, {3, 4}}},
        {"CR alone ends no line", "Note\rPoint 1 2\n", {}},
        {"16384 bytes end a line", std::string(16384, 'x') + "Point 9 8\n", {{9, 8}}},
        {"16383 bytes do not", std::string(16383, 'x') + "Point 9 8\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row each: the first ended by CR LF, the second by a byte 26.
        const std::string rows[] = {"\"a\"\r\n", "\"b\"\x1a"};
        std::string mid;
        for (size_t i = 0; i < c.points.size(); ++i)
            mid += rows[i];
        auto p = OpenBytes("Version 300\r\nColumns 1\r\n  A Char(5)\r\nData\r\n" + c.body, mid);
        ASSERT_EQ(p->layer.GetLastUid(), static_cast<int>(c.points.size()));
        const char* values[] = {"a", "b"};
        for (size_t i = 0; i < c.points.size(); ++i) {
            const GisShape& s = *p->layer.GetShape(static_cast<int>(i) + 1);
            EXPECT_EQ(PartPoints(s, 0), (Points{c.points[i]}));
            EXPECT_EQ(TextOf(s, "A"), values[i]);  // no CR left in the value
        }
    }
}

// A .mid row is never cut at the line limit of the .mif: the rest of a long row read as the
// next one would land on the next object.
TEST(GisLayerMIF, LongMidRowIsReadWhole) {
    const std::string value(40000, 'v');
    const std::string mif =
        "Delimiter \",\"\nColumns 2\n  A Char(254)\n  B Integer\nData\nPoint 1 1\nPoint 2 2\n";
    auto p = OpenBytes(mif, value + "w,1\n\"next\",2\n");
    EXPECT_EQ(TextOf(*p->layer.GetShape(1), "A"), value + "w");
    EXPECT_EQ(p->layer.GetShape(1)->GetFieldRaw("B").AsInt64(), 1);
    EXPECT_EQ(TextOf(*p->layer.GetShape(2), "A"), "next");
    auto q = OpenBytes(mif, "\"" + value + "\",1\n\"next\",2\n");
    EXPECT_EQ(TextOf(*q->layer.GetShape(1), "A"), value);
    EXPECT_EQ(TextOf(*q->layer.GetShape(2), "A"), "next");
}

TEST(GisLayerMIF, QuotedValuesGoOnOverLineBreaks) {
    struct Case {
        const char* what;
        std::string mid;
        std::vector<std::vector<std::string>> rows;  // A, B, C of each object; "" is null
    };
    const Case cases[] = {
        {"LF", "\"ab\ncd\"\t\"e\"\t1\n\"x\"\t\"y\"\t2\n", {{"ab\ncd", "e", "1"}, {"x", "y", "2"}}},
        {"CR LF",
         "\"ab\r\ncd\"\t\"e\"\t1\r\n\"x\"\t\"y\"\t2\r\n",
         {{"ab\r\ncd", "e", "1"}, {"x", "y", "2"}}},
        {"empty lines inside",
         "\"a\n\n\nb\"\t\t1\n\"x\"\t\t2\n",
         {{"a\n\n\nb", "", "1"}, {"x", "", "2"}}},
        {"two values of a row",
         "\"a\nb\"\t\"c\nd\ne\"\t1\n\"x\"\t\"y\"\t2\n",
         {{"a\nb", "c\nd\ne", "1"}, {"x", "y", "2"}}},
        {"doubled quotes at the break",
         "\"say \"\"\nhi\"\"\"\t\"e\"\t1\n\"x\"\t\"y\"\t2\n",
         {{"say \"\nhi\"", "e", "1"}, {"x", "y", "2"}}},
        {"escape and break",
         "\"a\\nb\nc\"\t\"e\"\t1\n\"x\"\t\"y\"\t2\n",
         {{"a\rb\nc", "e", "1"}, {"x", "y", "2"}}},
        {"the break right after the quote",
         "\"\nab\"\t\"e\"\t1\n\"x\"\t\"y\"\t2\n",
         {{"\nab", "e", "1"}, {"x", "y", "2"}}},
    };
    const std::string mif =
        "Columns 3\n  A Char(20)\n  B Char(20)\n  C Integer\nData\nPoint 1 1\nPoint 2 2\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = OpenBytes(mif, c.mid);
        ASSERT_EQ(p->layer.GetLastUid(), 2);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            const GisShape& s = *p->layer.GetShape(static_cast<int>(i) + 1);
            const char* fields[] = {"A", "B", "C"};
            for (size_t f = 0; f < 3; ++f) {
                const GisValue v = s.GetFieldRaw(fields[f]);
                if (c.rows[i][f].empty()) {
                    EXPECT_TRUE(v.IsNull() || v.IsUnassigned()) << i << fields[f] << v.ToText();
                } else {
                    EXPECT_EQ(v.ToText(), c.rows[i][f]) << i << fields[f];
                }
            }
        }
    }
    // A quote left open at the end of the file (a .mid cut inside a value) runs to the end and
    // leaves the row short of values: the row of a cut file fails the layer.
    EXPECT_EQ(OpenFailure(mif, "\"x\"\t\"y\"\t1\n\"ab\ncd"),
              (Failure{GisError::FileStructure, "layer.mid", 2}));
}

// ---- errors and their line numbers ------------------------------------------------------------

TEST(GisLayerMIF, StructureErrorsNameTheLineRead) {
    struct Case {
        const char* what;
        std::string mif;
        long long line;
    };
    const Case cases[] = {
        {"bad point coordinate", kHeader + "Point 1 x\n", 5},
        {"point with one word", kHeader + "Point 1\n", 5},
        {"bad vertex in region", kHeader + "Region 1\n  3\n0 0\n1 zz\n", 8},
        {"region ring count word", kHeader + "Region x\n", 5},
        {"pline count line", kHeader + "Point 1 1\nPLine\nabc\n", 7},
        {"pline count word", kHeader + "PLine 2.5\n0 0\n1 1\n", 5},
        {"truncated pline multiple", kHeader + "PLine Multiple 2\n  2\n0 0\n1 1\n", 8},
        {"pline section count missing", kHeader + "PLine Multiple x\n", 5},
        {"arc angles missing on the next line", kHeader + "Arc 0 0 10 10\n0\n", 6},
        {"arc angle not a number", kHeader + "Arc 0 0 10 10 0 ninety\n", 5},
        {"line with three numbers", kHeader + "Line 0 0 1\n", 5},
        {"rect with a word", kHeader + "Rect 0 0 1 top\n", 5},
        {"ellipse with a word", kHeader + "Ellipse 0 0 a 1\n", 5},
        {"text box of two words", kHeader + "Text \"abc\"\n 1 2\n", 6},
        {"text box not numbers", kHeader + "Text\n\"abc\"\n 1 2 3 four\n", 7},
        {"text before columns", "Version 300\nText \"a\"\n 1 2 3 4\n", 3},
        {"multipoint count", kHeader + "Multipoint many\n", 5},
        {"multipoint vertex", kHeader + "Multipoint 2\n1 1\n2 b\n", 7},
        {"pen with two values", kHeader + "Point 1 1\n    Pen (1,2)\n", 6},
        {"symbol with two values", kHeader + "Point 1 1\n    Symbol (1,2)\n", 6},
        {"brush with one value", kHeader + "Point 1 1\n    Brush (2)\n", 6},
        {"font size not integer", kHeader + "Text \"a\"\n1 2 3 4\n  Font (\"Arial\",0,x,0)\n", 7},
        {"angle not a number", kHeader + "Text \"a\"\n1 2 3 4\n  Angle steep\n", 7},
        {"columns count", "Version 300\nColumns two\n", 2},
        {"column width", "Version 300\nColumns 2\n  A Char(5)\n  B Char(x)\nData\n", 4},
        {"column decimals", "Version 300\nColumns 1\n  A Decimal(5,x)\n", 3},
        {"duplicate column", "Version 300\nColumns 2\n  A Char(5)\n  a Integer\n", 4},
        {"line after a cut line counts", std::string(16384, 'x') + "Point 1 q\n", 2},
        {"CR LF lines count once", "Version 300\r\nColumns 1\r\n A Char(1)\r\nPoint 1 q\r\n", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StructureErrorLine(c.mif), c.line) << c.what;
    }

    std::string message, path;
    // The full wording is checked once here, with the path as the layer reports it. The table
    // above checks only the numbers.
    ASSERT_EQ(StructureErrorLine(kHeader + "Point 1 x\n", &message, &path), 5);
    EXPECT_EQ(message, "0090 File structure error in file \"" + path + "\" as line 5");
}

TEST(GisLayerMIF, StyleAndLabelClausesWithoutAnObjectAreNoError) {
    // Pen with too few values, a bad font and a bad angle after a line that ended the object.
    auto p = OpenBytes(kHeader + "Point 1 1\nCenter 0 0\nPen (1)\nFont (\"A\",x)\nAngle x\n");
    // The same kinds of faulty clauses raise a structure error when they follow an object
    // directly, as the table of the test above shows. Here the Center line has ended the point, so
    // there is nothing they could apply to.
    EXPECT_EQ(p->layer.GetLastUid(), 1);
}

TEST(GisLayerMIF, MissingMifThrowsTheMappingError) {
    TempDir dir;
    GisLayerMIF layer;
    layer.SetPath((dir.Path() / "none.mif").string());
    try {
        layer.Open();
        FAIL() << "no error";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::FileMapping);
        // The reason is said, as for a file whose open fails.
        EXPECT_EQ(std::string(e.what()), "0030 Error during mapping file \"" +
                                             (dir.Path() / "none.mif").string() +
                                             "\" (code 0), No such file or directory");
    }
    EXPECT_FALSE(layer.IsOpen());
}

// A .mif that is a directory or a device (/dev/zero would give empty lines for ever) is no
// file to read: 0030 at once. A .mid of any kind but a regular file fails the same way (the
// merge tests take it through every kind).
TEST(GisLayerMIF, MifOrMidThatIsNoRegularFileThrowsTheMappingError) {
    TempDir dir;
    const fs::path mif = dir.At("layer.mif");
    for (const char* kind : {"directory", "device"}) {
        if (std::string(kind) == "directory")
            fs::create_directory(mif);
        else
            fs::create_symlink("/dev/zero", mif);
        GisLayerMIF layer;
        layer.SetPath(mif.string());
        try {
            layer.Open();
            ADD_FAILURE() << kind << ": no error";
        } catch (const GisException& e) {
            EXPECT_EQ(e.Code(), GisError::FileMapping) << kind;
            EXPECT_EQ(e.Subject(), mif.string()) << kind;
            // And why, as for a file whose open fails.
            const int reason =
                std::string(kind) == "directory" ? EISDIR : gis::kNotRegularFileError;
            EXPECT_TRUE(std::string(e.what()).ends_with("(code 0), " +
                                                        std::system_category().message(reason)))
                << kind << ": " << e.what();
        }
        fs::remove(mif);
    }
    dir.Write("layer.mif", kHeader + "Point 1 1\n");
    fs::create_symlink("/dev/zero", dir.At("layer.mid"));
    GisLayerMIF layer;
    layer.SetPath(mif.string());
    try {
        layer.Open();
        ADD_FAILURE() << "a .mid linked to /dev/zero: no error";
    } catch (const GisException& e) {
        EXPECT_EQ(e.Code(), GisError::FileMapping);
        EXPECT_EQ(e.Subject(), dir.At("layer.mid").string());
    }
}

// ---- objects cut short and hostile input ------------------------------------------------------

// An object whose lines do not hold what its counts say fails the layer at the line where that
// shows (the end of the file counts as the last line): cutting it short there would change it,
// and the objects after it, without a word.
TEST(GisLayerMIF, ObjectsCutShortFailTheLayerAtTheirFault) {
    struct Case {
        const char* what;
        std::string body;  // from line 5 on
        long long line;
    };
    const std::string tail = "Point 4 4\n    Symbol (35,0,12)\n";
    const Case cases[] = {
        {"a region vertex of three words", "Region 1\n  4\n0 0\n1 0\n2 2 2\n" + tail, 9},
        {"a region vertex of one word", "Region 1\n  4\n0 0\n1 0\n2\n2 2\n" + tail, 9},
        {"a point line of three words", "Point\n1 2 3\n" + tail, 6},
        {"a text box of one word", "Text\n\"t\"\n 7\n" + tail, 7},
        {"a polyline vertex of one word", "PLine 3\n0 0\n1\n2 2\n" + tail, 7},
        {"a section vertex of three words", "PLine Multiple 2\n  2\n0 0\n1 1 1\n  1\n5 5\n" + tail,
         8},
        {"a multipoint vertex of one word", "Multipoint 2\n0 0\nx\n" + tail, 7},
        // The count says too many: the next object's clause stands where a vertex should.
        {"a point count into the next object", "Region 1\n  5\n0 0\n1 0\n0 1\n0 0\n" + tail, 11},
        {"a ring count into the next object", "Region 2\n  3\n0 0\n1 0\n0 1\n" + tail, 10},
        {"a ring count into a style line", "Region 2\n  3\n0 0\n1 0\n0 1\n    Pen (1,2,0)\n" + tail,
         10},
        {"2147483647 rings",
         "Region 2147483647\n  3\n0 0\n1 0\n0 1\nRegion 1\n  3\n0 0\n1 0\n0 1\n", 10},
        // The count says too few: the rest is a count or vertex of no object.
        {"a point count short of the ring", "Region 1\n  3\n0 0\n1 0\n0 1\n0 0\n" + tail, 10},
        {"a ring count short of the region", "Region 1\n  3\n0 0\n1 0\n0 1\n  3\n5 5\n" + tail, 10},
        {"a columns count short of the columns", "", 4},
    };
    for (const Case& c : cases) {
        const std::string mif =
            std::string(c.what) == "a columns count short of the columns"
                ? "Version 300\nColumns 1\n  A Char(5)\n  B Char(5)\nData\n" + tail
                : kHeader + c.body;
        EXPECT_EQ(OpenFailure(mif, "\"r1\"\n\"r2\"\n"),
                  (Failure{GisError::FileStructure, "layer.mif", c.line}))
            << c.what;
    }
    // Without the fault each of them reads: the fault alone fails the layer.
    auto p = OpenBytes(kHeader + "Region 1\n  4\n0 0\n1 0\n2 2\n0 2\n" + tail, "\"r1\"\n\"r2\"\n");
    ASSERT_EQ(p->layer.GetLastUid(), 2);
    EXPECT_EQ(PartPoints(*p->layer.GetShape(1), 0),
              (Points{{0, 0}, {1, 0}, {2, 2}, {0, 2}, {0, 0}}));
    EXPECT_EQ(TextOf(*p->layer.GetShape(2), "A"), "r2");
}

TEST(GisLayerMIF, RegionRingCountsThatAreNoNumberAddNoPart) {
    auto p = OpenBytes(kHeader + "Region 3\n  abc\n  3\n0 0\n1 0\n0 1\n  0\nPoint 5 5\n",
                       "\"reg\"\n\"pt\"\n");
    ASSERT_EQ(p->layer.GetLastUid(), 2);
    const GisShape& region = *p->layer.GetShape(1);
    // Only the ring of three vertices becomes a part; the count that is a word and the count of 0
    // add nothing. The region is still complete and takes its row, unlike the regions cut short in
    // the test above.
    ASSERT_EQ(region.GetNumParts(), 1);
    EXPECT_EQ(PartPoints(region, 0), (Points{{0, 0}, {1, 0}, {0, 1}, {0, 0}}));
    EXPECT_EQ(TextOf(region, "A"), "reg");
    EXPECT_EQ(TextOf(*p->layer.GetShape(2), "A"), "pt");
}

// A count that runs past the end of the file (a file cut short, or a count that lies) is a
// fault of its object at the last line, found at once: counts never size an allocation.
TEST(GisLayerMIF, CountsPastTheEndOfTheFileFailAtItsLastLine) {
    struct Case {
        const char* what;
        std::string mif;
        long long line;
    };
    const Case cases[] = {
        {"region cut inside a ring", kHeader + "Region 2\n  5\n0 0\n1 0\n", 8},
        {"region cut before a ring", kHeader + "Region 2\n  3\n0 0\n1 0\n0 1\n", 9},
        {"huge ring count", kHeader + "Region 2000000000\n  2000000000\n0 0\n1 1\n", 8},
        {"huge pline count", kHeader + "PLine 2000000000\n0 0\n1 1\n", 7},
        {"huge multipoint count", kHeader + "Multipoint 2000000000\n0 0\n1 1\n", 7},
        {"huge columns", "Columns 2000000000\n  A Char(5)\n", 2},
        {"columns into the Data clause", "Columns 3\n  A Char(5)\n  Data Date\nData\nPoint 1 1\n",
         4},
        {"collection cut short", kHeader + "Collection 5\n  Region 3\n  4\n0 0\n", 8},
        {"huge collection", kHeader + "Collection 2000000000\n  Multipoint 2000000000\n1 1\n", 7},
        {"point at the end", kHeader + "Point", 5},
        {"text at the end", kHeader + "Text \"x\"", 5},
        {"text without its box", kHeader + "Text\n  \"x\"\n", 6},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenFailure(c.mif, "\"row\"\n"),
                  (Failure{GisError::FileStructure, "layer.mif", c.line}))
            << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
}

TEST(GisLayerMIF, HeaderClausesAndEmptyFilesChangeNothing) {
    auto p = OpenBytes(
        "Version 300\nCharset \"WindowsLatin2\"\nIndex 1\nUnique 1\nTransform 1 1 0 0\n"
        "Columns 1\n  A Char(5)\nData\n\n   \t\nPoint 1 2\n    Smooth\n");
    EXPECT_EQ(p->layer.GetLastUid(), 1);
    EXPECT_EQ(p->layer.FieldCount(), 4);
    EXPECT_FALSE(p->layer.CS().IsKnown());

    // A layer of no objects is one when its header is whole.
    auto empty = OpenBytes("Version 300\nColumns 1\n  A Char(5)\nData\n", "");
    EXPECT_EQ(empty->layer.GetLastUid(), 0);
    EXPECT_EQ(empty->layer.FieldCount(), 4);
    EXPECT_TRUE(empty->layer.IsOpen());
}

// A .mif of no layer at all (no bytes, blank lines, or cut before the Data clause, with no
// object) is a damaged file, not an empty layer.
TEST(GisLayerMIF, MifOfNoLayerFailsAsDamaged) {
    for (const std::string& mif :
         {std::string(), std::string("\n\n  \n"), std::string("Version 300\n"),
          std::string("Version 300\nColumns 1\n  A Char(5)\n")}) {
        EXPECT_EQ(OpenFailure(mif), (Failure{GisError::FileCorrupted, "layer.mif", 0})) << mif;
        EXPECT_EQ(OpenFailure(mif, ""), (Failure{GisError::FileCorrupted, "layer.mif", 0})) << mif;
    }
}
