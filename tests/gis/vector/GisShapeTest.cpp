/*
 * Exercises vector shapes along the two ways they get geometry: point by point through AddPart and
 * AddPoint, optionally inside a Lock and Unlock pair, or by attaching the bytes of a Shapefile
 * record. RecordWriter composes such records in memory and PartPoints reads a part back for
 * comparison, so the building and record tests meet in the same accessors. The later tests use the
 * GisShapeFields fixture, where a shape takes its attribute fields from the layer that created it.
 * They follow values through type conversion, defaults, pseudo fields, copying and the modified
 * flags of shape and layer.
 */
#include "gis/vector/GisShape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gis/core/GisException.h"
#include "gis/vector/GisLayerVector.h"

namespace gis {
namespace {

// Copies a part out through GetPartSize and GetPoint, so closing vertices and doubled single
// points show up in the result just as the shape reports them.
std::vector<Point2D> PartPoints(const GisShape& s, int part) {
    std::vector<Point2D> out;
    for (int i = 0; i < s.GetPartSize(part); ++i)
        out.push_back(s.GetPoint(part, i));
    return out;
}

// Little-endian record content as a Shapefile holds it after the shape-type word.
class RecordWriter {
public:
    // The writers return the object itself so that a record can be spelled as one chain, in the
    // order of its fields. Nothing is checked or padded, which lets the tests compose inconsistent
    // records as easily as valid ones.
    RecordWriter& F64(double v) {
        Append(&v, 8);
        return *this;
    }
    RecordWriter& I32(std::int32_t v) {
        Append(&v, 4);
        return *this;
    }
    RecordWriter& Box(double x0, double y0, double x1, double y1) {
        return F64(x0).F64(y0).F64(x1).F64(y1);
    }
    // Gives a reference to the internal buffer. A shape attached to these bytes reads them in
    // place, so the writer must outlive that shape and must not be appended to meanwhile, since
    // growth may move the buffer.
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

private:
    // Copies the value's bytes in host order, which matches the record's order on a little-endian
    // machine.
    void Append(const void* p, size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<std::uint8_t> bytes_;
};

// Two parts: a triangle ring (4 points) and a segment (2 points), with Z and M sections.
RecordWriter TwoPartRecordZM() {
    // Layout in bytes: box 32, two counts 8, two part starts 8, six points 96, then for Z and for
    // M a range of 16 and six values of 48 each, 272 in total. Point i (from 1) has Z equal to i
    // and M equal to 10 * i, so a value read from the wrong section or index is recognised at
    // once.
    RecordWriter w;
    w.Box(0, 0, 10, 10).I32(2).I32(6).I32(0).I32(4);
    const double xy[][2] = {{0, 0}, {10, 0}, {0, 10}, {0, 0}, {5, 5}, {6, 6}};
    for (const auto& p : xy)
        w.F64(p[0]).F64(p[1]);
    w.F64(1).F64(6);
    for (int i = 1; i <= 6; ++i)
        w.F64(i);
    w.F64(10).F64(60);
    for (int i = 1; i <= 6; ++i)
        w.F64(10 * i);
    return w;
}

// A part needs two points to be a line, so the first point is stored twice. The second AddPoint
// overwrites that duplicate instead of appending, and only from the third on does the part grow:
// sizes 2, 2, 3.
TEST(GisShapeBuilding, ArcPartNeverHoldsASinglePoint) {
    GisShapeArc arc;
    arc.AddPart();
    arc.AddPoint({1, 1});
    EXPECT_EQ(PartPoints(arc, 0), (std::vector<Point2D>{{1, 1}, {1, 1}}));
    arc.AddPoint({2, 3});
    EXPECT_EQ(PartPoints(arc, 0), (std::vector<Point2D>{{1, 1}, {2, 3}}));
    arc.AddPoint({4, 4});
    EXPECT_EQ(PartPoints(arc, 0), (std::vector<Point2D>{{1, 1}, {2, 3}, {4, 4}}));
}

// Outside a lock each AddPoint keeps the ring closed by putting the new vertex before the closing
// one. A point equal to the first vertex adds nothing, so the last call leaves four points. The
// area is that of a right triangle with legs of 4: 4 * 4 / 2 = 8.
TEST(GisShapeBuilding, PolygonRingStaysClosedAtEveryStep) {
    GisShapePolygon polygon;
    polygon.AddPart();
    polygon.AddPoint({0, 0});
    EXPECT_EQ(PartPoints(polygon, 0), (std::vector<Point2D>{{0, 0}, {0, 0}}));
    polygon.AddPoint({4, 0});
    EXPECT_EQ(PartPoints(polygon, 0), (std::vector<Point2D>{{0, 0}, {4, 0}, {0, 0}}));
    polygon.AddPoint({4, 4});
    EXPECT_EQ(PartPoints(polygon, 0), (std::vector<Point2D>{{0, 0}, {4, 0}, {4, 4}, {0, 0}}));
    // Closing explicitly gives the same ring.
    polygon.AddPoint({0, 0});
    EXPECT_EQ(PartPoints(polygon, 0), (std::vector<Point2D>{{0, 0}, {4, 0}, {4, 4}, {0, 0}}));
    EXPECT_EQ(polygon.Extent(), (ExtentRect{0, 0, 4, 4}));
    EXPECT_DOUBLE_EQ(polygon.Area(), 8);
}

TEST(GisShapeBuilding, AreaOfSmallRingsFarFromTheOrigin) {
    // A hole cancels its share under the even-odd sum; map coordinates of millions of units
    // must not round the area of a small ring away.
    struct Case {
        double x, y, size;
    };
    // The second case shows why absolute coordinates are a problem: products near 300000 * 5000000
    // = 1.5e12 are spaced about 0.00024 apart in a double, while the whole area sought is 0.00085.
    for (const Case c :
         {Case{0, 0, 3}, Case{300000.37, 5000000.29, 0.03}, Case{7499999.91, 5800000.13, 0.3}}) {
        const double s = c.size;
        GisShapePolygon polygon;
        polygon.AddPart();
        for (const Point2D p : {Point2D{0, 0}, Point2D{0, s}, Point2D{s, s}, Point2D{s, 0}})
            polygon.AddPoint({c.x + p.X, c.y + p.Y});
        // The hole runs in the opposite direction to the outer ring, so its signed area has the
        // other sign.
        polygon.AddPart();
        for (const Point2D p : {Point2D{s / 3, s / 3}, Point2D{2 * s / 3, s / 3},
                                Point2D{2 * s / 3, s / 2}, Point2D{s / 3, s / 2}})
            polygon.AddPoint({c.x + p.X, c.y + p.Y});
        // The hole is s / 3 wide and s / 2 - s / 3 = s / 6 high. For s = 3 this gives 9 - 1 * 0.5
        // = 8.5. The tolerance is relative, so the small rings are held to the same precision as
        // the large one.
        const double expected = s * s - (s / 3) * (s / 6);
        EXPECT_NEAR(polygon.Area(), expected, 1e-6 * expected) << c.x;
    }
}

// AddPart is called four times here but only two parts result: a call that finds the last part
// still empty does not open another. Each ring then reports 4 points, its three vertices and the
// closing one.
TEST(GisShapeBuilding, AddPartReusesAnEmptyLastPart) {
    GisShapePolygon polygon;
    polygon.AddPart();
    polygon.AddPart();
    EXPECT_EQ(polygon.GetNumParts(), 0);  // an empty shape has no parts
    for (Point2D p : {Point2D{0, 0}, {1, 0}, {1, 1}})
        polygon.AddPoint(p);
    polygon.AddPart();
    polygon.AddPart();
    for (Point2D p : {Point2D{5, 5}, {6, 5}, {6, 6}})
        polygon.AddPoint(p);
    ASSERT_EQ(polygon.GetNumParts(), 2);
    EXPECT_EQ(polygon.GetPartSize(0), 4);
    EXPECT_EQ(polygon.GetPartSize(1), 4);
    EXPECT_EQ(polygon.GetPoint(1, 0), (Point2D{5, 5}));
    EXPECT_EQ(polygon.Extent(), (ExtentRect{0, 0, 6, 6}));
}

// Merging the initial zero box would give {0, 0, 110, 200} for the arc and {-7, -5, 0, 0} for the
// multipoint. The two shapes lie on opposite sides of the origin, so both a wrong minimum and a
// wrong maximum would be noticed.
TEST(GisShapeBuilding, BoxStartsAtTheFirstPointNotAtZero) {
    // The part header starts with a zero box; a shape far from the origin must not include it.
    GisShapeArc arc;
    arc.AddPart();
    arc.AddPoint({100, 200});
    arc.AddPoint({110, 190});
    EXPECT_EQ(arc.Extent(), (ExtentRect{100, 190, 110, 200}));

    GisShapeMultiPoint multi;
    multi.AddPoint({-5, -5});
    multi.AddPoint({-7, -3});
    EXPECT_EQ(multi.Extent(), (ExtentRect{-7, -5, -5, -3}));
    // A multipoint reports its points as one part although AddPart was not called.
    EXPECT_EQ(multi.GetNumParts(), 1);
    EXPECT_EQ(multi.GetPartSize(0), 2);
}

// Only the state after Unlock is asserted: the box covers all three points and the level is back
// at 0. The value of Extent inside the lock is left open, so callers should not rely on it.
TEST(GisShapeBuilding, LockDefersTheBoxUntilUnlock) {
    GisShapePolygon polygon;
    polygon.Lock(1);
    polygon.AddPart();
    for (Point2D p : {Point2D{10, 10}, {20, 10}, {20, 30}})
        polygon.AddPoint(p);
    polygon.Unlock();
    EXPECT_EQ(polygon.Extent(), (ExtentRect{10, 10, 20, 30}));
    EXPECT_EQ(polygon.LockLevel(), 0);
}

// Inside a lock a point equal to the first vertex cannot be taken as the end of the ring, because
// more may follow. Here the fourth point returns to {0, 0} and must survive as an ordinary vertex;
// Unlock then appends one closing vertex, making seven points out of six.
TEST(GisShapeBuilding, RingsBuiltInABatchAreClosedOnceAndKeepEveryVertex) {
    // A ring that passes through its first vertex again (a figure eight at p1).
    const std::vector<Point2D> ring = {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {-2, 0}, {-2, -2}};
    GisShapePolygon polygon;
    polygon.Lock(1);
    polygon.AddPart();
    for (Point2D p : ring)
        polygon.AddPoint(p);
    polygon.Unlock();
    std::vector<Point2D> closed = ring;
    closed.push_back(ring.front());
    EXPECT_EQ(PartPoints(polygon, 0), closed);

    // Closing explicitly in a batch gives no doubled closing vertex.
    GisShapePolygon explicitClose;
    explicitClose.Lock(2);
    explicitClose.AddPart();
    for (Point2D p : {Point2D{0, 0}, {1, 0}, {1, 1}, {0, 0}})
        explicitClose.AddPoint(p);
    explicitClose.Unlock();
    EXPECT_EQ(PartPoints(explicitClose, 0), (std::vector<Point2D>{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    EXPECT_EQ(explicitClose.Extent(), (ExtentRect{0, 0, 1, 1}));
}

TEST(GisShapeBuilding, UnlockTellsTheLayerWhereARebuiltShapeNowIs) {
    // A point rebuilt under a lock stores its new box before Unlock compares: the layer must
    // still learn of the move, or its index keeps the old place.
    GisLayerVector layer;
    // The index is switched on before any shape exists, so both the first placement and the later
    // move have to reach it through the shape's notifications.
    layer.SetUseRTree(true);
    GisShape* moved = layer.CreateShape(ShapeType::Point);
    moved->AddPoint({1, 1});
    // A second shape far away gives the index another entry, so the search below has to select the
    // moved shape and not merely return whatever is there.
    layer.CreateShape(ShapeType::Point)->AddPoint({1000, 1000});
    moved->Lock(1);
    moved->AddPoint({500, 2});
    moved->Unlock();
    ASSERT_TRUE(layer.RTree()->Entry(moved->Uid()).has_value());
    // Checks the stored box directly; the ForEach search afterwards checks that a lookup by area
    // uses it. An entry left at {1, 1} would fail both.
    EXPECT_EQ(*layer.RTree()->Entry(moved->Uid()), (ExtentRect{500, 2, 500, 2}));
    std::vector<int> found;
    layer.ForEach({499, 1, 501, 3}, [&](GisShape& s, bool&) { found.push_back(s.Uid()); });
    EXPECT_EQ(found, std::vector<int>{moved->Uid()});

    GisShapePolygon rebuilt;
    GisLayerVector other;
    GisShape* square = other.CreateShape(ShapeType::Polygon);
    for (Point2D p : {Point2D{0, 0}, {1, 0}, {1, 1}})
        square->AddPoint(p);
    rebuilt.AddPart();
    for (Point2D p : {Point2D{50, 50}, {60, 50}, {60, 60}})
        rebuilt.AddPoint(p);
    // CopyGeometry moves the square from 0..1 to 50..60. The layer extent becomes the union of the
    // old and new places, {0, 0, 60, 60}: it has widened for the new box and has not shrunk away
    // from the old one.
    square->CopyGeometry(rebuilt);
    EXPECT_EQ(other.Extent(), (ExtentRect{0, 0, 60, 60}));
}

TEST(GisShapeBuilding, UnlockClosesRingsReadOpenAndDropsEmptyParts) {
    // A record whose ring is open and whose arc part holds one point.
    RecordWriter w;
    // Two parts over four points, starting at 0 and 3, so the first holds three points and the
    // second one.
    w.Box(0, 0, 3, 3).I32(2).I32(4).I32(0).I32(3);
    for (const auto& p : {Point2D{0, 0}, {3, 0}, {3, 3}, {1, 1}})
        w.F64(p.X).F64(p.Y);
    GisShapePolygon polygon;
    ASSERT_TRUE(polygon.AttachRecord(w.Bytes().data(), w.Bytes().size(), Dimension::XY));
    // Attaching does not repair anything: the ring is still reported open with its three points.
    // The repair happens in Unlock.
    EXPECT_EQ(polygon.GetPartSize(0), 3);
    polygon.Lock(1);
    polygon.AddPart();  // a third, empty part
    polygon.Unlock();
    ASSERT_EQ(polygon.GetNumParts(), 2);
    EXPECT_EQ(PartPoints(polygon, 0), (std::vector<Point2D>{{0, 0}, {3, 0}, {3, 3}, {0, 0}}));
    EXPECT_EQ(PartPoints(polygon, 1), (std::vector<Point2D>{{1, 1}, {1, 1}}));

    GisShapeArc arc;
    // The same bytes serve for both types, since polygon and arc records share one layout. Only
    // the repair differs: a ring gets its closing vertex, an open arc part is left as it is, and a
    // single point is doubled in both.
    ASSERT_TRUE(arc.AttachRecord(w.Bytes().data(), w.Bytes().size(), Dimension::XY));
    arc.Lock(1);
    arc.AddPart();
    arc.Unlock();
    ASSERT_EQ(arc.GetNumParts(), 2);
    EXPECT_EQ(arc.GetPartSize(0), 3);  // open parts of arcs stay open
    EXPECT_EQ(PartPoints(arc, 1), (std::vector<Point2D>{{1, 1}, {1, 1}}));
}

// A shape keeps only the coordinates its dimension has, and the others read back as 0. AddPoint
// supplies Z = 0 in an XYZ shape, which is why the Z range below starts at 0 and not at 7.
TEST(GisShapeBuilding, DimensionsWidenAndDropValues) {
    GisShapeArc xyz(Dimension::XYZ);
    xyz.AddPart();
    xyz.AddPoint({1, 2});
    // Takes the place of the duplicate stored with the first point, so it is found at index 1.
    xyz.AddPoint3D({3, 4, 7, 9});
    EXPECT_EQ(xyz.GetPoint3D(0, 0), (Point3D{1, 2, 0, 0}));
    EXPECT_EQ(xyz.GetPoint3D(0, 1), (Point3D{3, 4, 7, 0}));  // no M in XYZ
    EXPECT_DOUBLE_EQ(xyz.ZMin(), 0);
    EXPECT_DOUBLE_EQ(xyz.ZMax(), 7);

    GisShapeArc xy;
    xy.AddPart();
    xy.AddPoint3D({3, 4, 7, 9});
    EXPECT_EQ(xy.GetPoint3D(0, 0), (Point3D{3, 4, 0, 0}));

    GisShapePoint point(Dimension::XYZM);
    point.AddPoint3D({1, 2, 3, 4});
    EXPECT_EQ(point.GetPoint3D(0, 0), (Point3D{1, 2, 3, 4}));
    point.AddPoint3D({5, 6, 7, 8});  // a point is replaced, not appended
    EXPECT_EQ(point.GetNumPoints(), 1);
    EXPECT_EQ(point.Extent(), (ExtentRect{5, 6, 5, 6}));
}

// Having no points must be visible in the same way for each shape type listed: EmptyExtent and
// zero parts, not a zero box that would pass for a point at the origin.
TEST(GisShapeBuilding, EmptyShapesHaveEmptyExtent) {
    for (ShapeType t : {ShapeType::Point, ShapeType::MultiPoint, ShapeType::Arc, ShapeType::Polygon,
                        ShapeType::Complex}) {
        auto shape = MakeShape(t, Dimension::XY);
        EXPECT_TRUE(shape->IsEmpty());
        EXPECT_EQ(shape->Extent(), EmptyExtent);
        EXPECT_EQ(shape->GetNumParts(), 0);
    }
    GisShapeArc arc;
    arc.AddPart();
    arc.AddPoint({1, 1});
    // After Reset the shape equals a new one in its geometry but still counts as modified, so the
    // removal of its points is not overlooked.
    arc.Reset();
    EXPECT_TRUE(arc.IsEmpty());
    EXPECT_EQ(arc.Extent(), EmptyExtent);
    EXPECT_TRUE(arc.IsModified());
}

// The 100000 points take 1.6 MB of coordinates, so steps of 256 bytes would need about 6250
// reallocations. Doubling from 64 bytes gets there in about 15, and the limit of 100 leaves room
// for smaller growth factors.
TEST(GisShapeBuilding, LongShapesGrowGeometrically) {
    // Capacity must not grow by a fixed step per reallocation: building a long shape would copy
    // its points once per 256 bytes. Count reallocations through capacity changes.
    GisShapeArc arc;
    arc.AddPart();
    size_t capacity = 0;
    int reallocations = 0;
    for (int i = 0; i < 100000; ++i) {
        arc.AddPoint({static_cast<double>(i), 0});
        if (arc.Block().Capacity() != capacity) {
            capacity = arc.Block().Capacity();
            ++reallocations;
        }
    }
    EXPECT_EQ(arc.GetNumPoints(), 100000);
    EXPECT_LT(reallocations, 100);
    // Capacity is kept in whole multiples of 64 bytes.
    EXPECT_EQ(arc.Block().Capacity() % 64, 0u);
}

TEST(GisShapeBuilding, ManyPartsAndCopiesKeepEveryPart) {
    // Headers of a few parts live inside the shape, larger ones on the heap: parts added across
    // that change, and copies taken on either side of it, must keep every part and point.
    for (const int parts : {1, 5, 6, 7, 40}) {
        // The early copy is taken after one part and the late one after all of them, then the
        // original gets another ring. Part p starts at x = 10 * p, so its points tell which part
        // they came from, and a copy that shared storage with the original would show the extra
        // part or a changed point.
        GisShapePolygon shape;
        std::unique_ptr<GisShape> early;
        for (int p = 0; p < parts; ++p) {
            shape.AddPart();
            const double x = 10.0 * p;
            shape.AddPoint({x, 0});
            shape.AddPoint({x + 1, 0});
            shape.AddPoint({x + 1, 1});
            if (p == 0)
                early = shape.CreateCopy();
        }
        const auto late = shape.CreateCopy();
        shape.AddPart();
        shape.AddPoint({-5, -5});
        shape.AddPoint({-4, -5});
        shape.AddPoint({-4, -4});
        ASSERT_EQ(shape.GetNumParts(), parts + 1) << parts;
        ASSERT_EQ(late->GetNumParts(), parts) << parts;
        ASSERT_EQ(early->GetNumParts(), 1) << parts;
        for (int p = 0; p < parts; ++p) {
            ASSERT_EQ(late->GetPartSize(p), 4) << parts << " " << p;  // closed ring
            EXPECT_EQ(late->GetPoint(p, 1), (Point2D{10.0 * p + 1, 0})) << parts << " " << p;
            EXPECT_EQ(shape.GetPoint(p, 2), (Point2D{10.0 * p + 1, 1})) << parts << " " << p;
        }
        EXPECT_EQ(shape.GetPoint(parts, 0), (Point2D{-5, -5}));
        EXPECT_EQ(early->GetPoint(0, 2), (Point2D{1, 1}));
        // With 40 parts the right edge is 10 * 39 + 1 = 391. The ring at {-5, -5} was added to the
        // original after this copy, so it must not widen the box.
        EXPECT_EQ(late->Extent(), (ExtentRect{0, 0, 10.0 * (parts - 1) + 1, 1})) << parts;
    }
}

TEST(GisShapeRecord, AttachedRecordIsViewedNotCopied) {
    const RecordWriter w = TwoPartRecordZM();
    GisShapePolygon shape(Dimension::XYZM);
    ASSERT_TRUE(shape.AttachRecord(w.Bytes().data(), w.Bytes().size(), Dimension::XYZM));
    EXPECT_TRUE(shape.SharedGeometry());
    // Equal addresses prove that the header is read from the record itself. The buffer therefore
    // has to stay alive and unchanged while the shape is attached; here w is declared before the
    // shape and so is destroyed after it.
    EXPECT_EQ(shape.Block().HeaderData(), w.Bytes().data());
    EXPECT_EQ(shape.GetNumParts(), 2);
    EXPECT_EQ(shape.GetPartSize(0), 4);
    EXPECT_EQ(shape.GetPartSize(1), 2);
    // Part 1 starts at point 4, so its point 1 is the sixth of the record: {6, 6} with Z 6 and M
    // 60.
    EXPECT_EQ(shape.GetPoint3D(1, 1), (Point3D{6, 6, 6, 60}));
    EXPECT_DOUBLE_EQ(shape.ZMax(), 6);
    EXPECT_DOUBLE_EQ(shape.MMin(), 10);
    EXPECT_EQ(shape.Extent(), (ExtentRect{0, 0, 10, 10}));
}

TEST(GisShapeRecord, FirstChangeCopiesAndLeavesTheBufferAlone) {
    RecordWriter w = TwoPartRecordZM();
    std::vector<std::uint8_t> buffer = w.Bytes();
    const std::vector<std::uint8_t> before = buffer;
    // An arc is used because its parts may stay open: the new point is simply appended to the last
    // part, with no closing vertex to move.
    GisShapeArc shape(Dimension::XYZM);
    ASSERT_TRUE(shape.AttachRecord(buffer.data(), buffer.size(), Dimension::XYZM));
    shape.AddPoint3D({7, 7, 7, 70});
    EXPECT_FALSE(shape.SharedGeometry());
    EXPECT_EQ(buffer, before);
    EXPECT_EQ(shape.GetPartSize(1), 3);
    EXPECT_EQ(shape.GetPoint3D(1, 2), (Point3D{7, 7, 7, 70}));
    // A point of the untouched part is read too, because adding a point lengthens the coordinate
    // section and so shifts the Z and M values behind it.
    EXPECT_EQ(shape.GetPoint3D(0, 1), (Point3D{10, 0, 2, 20}));
    // The copy stays valid after the buffer is gone.
    buffer.assign(buffer.size(), 0xEE);
    EXPECT_EQ(shape.GetPoint3D(1, 0), (Point3D{5, 5, 5, 50}));
}

// The copy is taken while the source is still attached, then the buffer is zeroed: the copy must
// have its own coordinates, not another view. Uid, both tags, the selection, type and dimension
// travel with it.
TEST(GisShapeRecord, CreateCopyOwnsItsGeometry) {
    std::vector<std::uint8_t> buffer = TwoPartRecordZM().Bytes();
    GisShapePolygon shape(Dimension::XYZM);
    ASSERT_TRUE(shape.AttachRecord(buffer.data(), buffer.size(), Dimension::XYZM));
    shape.SetUid(7);
    shape.SetTag(3);
    shape.SetTag2(1);
    shape.SetSelected(true);
    auto copy = shape.CreateCopy();
    buffer.assign(buffer.size(), 0);
    EXPECT_FALSE(copy->SharedGeometry());
    EXPECT_EQ(copy->GetShapeType(), ShapeType::Polygon);
    EXPECT_EQ(copy->GetDimension(), Dimension::XYZM);
    EXPECT_EQ(copy->Uid(), 7);
    EXPECT_EQ(copy->Tag(), 3);
    EXPECT_EQ(copy->Tag2(), 1);
    EXPECT_TRUE(copy->IsSelected());
    EXPECT_EQ(copy->GetPoint3D(0, 2), (Point3D{0, 10, 3, 30}));
    EXPECT_DOUBLE_EQ(copy->MMax(), 60);
}

TEST(GisShapeRecord, InconsistentCountsAreRefused) {
    struct Case {
        const char* what;
        RecordWriter record;
        // A size smaller than the written bytes simulates a record that ends early, although the
        // memory behind it is still valid.
        size_t size;  // 0: the record's own size
    };
    std::vector<Case> cases;
    {
        RecordWriter w;
        // Claims 1000 points, which need 16000 bytes, and supplies the 16 bytes of one.
        w.Box(0, 0, 1, 1).I32(1).I32(1000).I32(0).F64(0).F64(0);
        cases.push_back({"more points than bytes", w, 0});
    }
    {
        RecordWriter w;
        w.Box(0, 0, 1, 1).I32(-1).I32(0);
        cases.push_back({"negative part count", w, 0});
    }
    {
        RecordWriter w;
        w.Box(0, 0, 1, 1).I32(2).I32(2).I32(0).I32(5).F64(0).F64(0).F64(1).F64(1);
        cases.push_back({"part start beyond the points", w, 0});
    }
    {
        RecordWriter w;
        w.Box(0, 0, 1, 1).I32(2).I32(3).I32(0).I32(2).I32(1);
        // The 44 bytes cover the box (32), the counts (8) and one part start (4), while the header
        // declares two starts.
        cases.push_back({"part count beyond the header", w, 44});
    }
    {
        RecordWriter w;
        // This is a complete XY record of 76 bytes. Read as XYZ it lacks 32 more: 16 for the Z
        // range and 8 for each of its two points.
        w.Box(0, 0, 1, 1).I32(1).I32(2).I32(0).F64(0).F64(0).F64(1).F64(1);
        cases.push_back({"Z section missing", w, 0});
    }
    for (auto& c : cases) {
        const auto& bytes = c.record.Bytes();
        GisShapeArc arc(Dimension::XYZ);
        EXPECT_FALSE(arc.AttachRecord(bytes.data(), c.size ? c.size : bytes.size(), Dimension::XYZ))
            << c.what;
        // A refused record must leave no half-read geometry behind.
        EXPECT_TRUE(arc.IsEmpty()) << c.what;
    }
}

// The target starts with a point at {100, 100} that has to vanish; if it were kept, the extent
// would reach 100. The source rings are already closed, and equal part contents show that the
// rebuild does not close them twice.
TEST(GisShapeGeometry, CopyGeometryRebuildsPartByPart) {
    GisShapePolygon source;
    source.AddPart();
    for (Point2D p : {Point2D{0, 0}, {2, 0}, {2, 2}})
        source.AddPoint(p);
    source.AddPart();
    for (Point2D p : {Point2D{5, 5}, {6, 5}, {6, 6}})
        source.AddPoint(p);
    GisShapePolygon target;
    target.AddPart();
    target.AddPoint({100, 100});
    target.CopyGeometry(source);
    ASSERT_EQ(target.GetNumParts(), 2);
    EXPECT_EQ(PartPoints(target, 0), PartPoints(source, 0));
    EXPECT_EQ(PartPoints(target, 1), PartPoints(source, 1));
    EXPECT_EQ(target.Extent(), (ExtentRect{0, 0, 6, 6}));
    EXPECT_EQ(target.LockLevel(), 0);
}

// ---- attributes ---------------------------------------------------------------------------

class GisShapeFields : public ::testing::Test {
protected:
    // Fields are added before the shape is created, so each test starts with a shape that has no
    // value set in any of them. The last two arguments are width and decimals. A fatal failure
    // here keeps the test body from running with a null shape.
    void SetUp() override {
        layer.AddField("NAZWA", gisFieldTypeString, 10, 0);
        layer.AddField("KOD", gisFieldTypeNumber, 10, 0);
        layer.AddField("POW", gisFieldTypeNumber, 12, 3);
        layer.AddField("WSP", gisFieldTypeFloat, 20, 5);
        layer.AddField("CZY", gisFieldTypeBoolean, 1, 0);
        layer.AddField("DATA", gisFieldTypeDate, 8, 0);
        shape = layer.CreateShape(ShapeType::Point);
        ASSERT_NE(shape, nullptr);
    }
    GisLayerVector layer;
    // Points to the shape created by the layer; the tests do not delete it.
    GisShape* shape = nullptr;
};

// Unassigned (not set) and null (set to nothing) are separate states that only GetFieldRaw tells
// apart; GetField turns both into the default of the field type. An unknown name reads as
// unassigned, whereas writing to one raises an error.
TEST_F(GisShapeFields, UnsetFieldsGiveTypeDefaultsButRawStaysUnassigned) {
    struct Case {
        const char* field;
        GisValue expected;
    };
    const Case cases[] = {{"NAZWA", GisValue("")},  {"KOD", GisValue(0.0)},
                          {"POW", GisValue(0.0)},   {"WSP", GisValue(0.0)},
                          {"CZY", GisValue(false)}, {"DATA", GisValue(DefaultDate)}};
    for (const auto& c : cases) {
        EXPECT_TRUE(shape->GetFieldRaw(c.field).IsUnassigned()) << c.field;
        const GisValue v = shape->GetField(c.field);
        EXPECT_FALSE(v.IsNull()) << c.field;
        EXPECT_TRUE(ValuesEqual(v, c.expected)) << c.field << " gave " << v.ToText();
    }
    // Null values read back as defaults too.
    shape->SetField("KOD", GisValue::MakeNull());
    EXPECT_TRUE(shape->GetFieldRaw("KOD").IsNull());
    EXPECT_TRUE(ValuesEqual(shape->GetField("KOD"), GisValue(0.0)));
    EXPECT_TRUE(shape->GetField("NO_SUCH_FIELD").IsUnassigned());
}

TEST_F(GisShapeFields, SetFieldConvertsToTheFieldType) {
    struct Case {
        const char* field;
        GisValue input;
        GisValue expected;
    };
    // Text numbers may use a comma or a point as decimal separator. A number field with no
    // decimals rounds to an integer, and a result beyond the 32-bit range, such as 5000000000, is
    // stored as 64-bit. Empty text and an unassigned input are both stored as null, so neither
    // returns the field to its unset state.
    const Case cases[] = {
        {"KOD", GisValue("12,7"), GisValue(std::int32_t{13})},
        {"KOD", GisValue("12.5"), GisValue(std::int32_t{12})},  // halves to even
        {"KOD", GisValue("13.5"), GisValue(std::int32_t{14})},
        {"KOD", GisValue(2.5), GisValue(std::int32_t{2})},
        {"KOD", GisValue("5000000000"), GisValue(std::int64_t{5000000000})},
        {"POW", GisValue("12,75"), GisValue(12.75)},
        {"WSP", GisValue(std::int32_t{3}), GisValue(3.0)},
        {"CZY", GisValue("tak"), GisValue(true)},
        {"CZY", GisValue("Nie"), GisValue(false)},
        {"CZY", GisValue("0"), GisValue(false)},
        {"CZY", GisValue("yes"), GisValue(true)},
        {"CZY", GisValue(std::int32_t{2}), GisValue(true)},
        {"DATA", GisValue("2020-05-17"), GisValue(GisDate{2020, 5, 17})},
        {"DATA", GisValue("17.05.2020"), GisValue(GisDate{2020, 5, 17})},
        {"NAZWA", GisValue(std::int32_t{42}), GisValue("42")},
        {"NAZWA", GisValue(""), GisValue::MakeNull()},
        {"KOD", GisValue(), GisValue::MakeNull()},
    };
    for (const auto& c : cases) {
        shape->SetField(c.field, c.input);
        const GisValue stored = shape->GetFieldRaw(c.field);
        EXPECT_TRUE(ValuesEqual(stored, c.expected))
            << c.field << " <- " << c.input.ToText() << " stored " << stored.ToText();
        // The integer width is checked on its own, so a value stored as a floating number or in
        // the wrong integer size is noticed even if it compares equal.
        if (c.expected.IsInt32()) {
            EXPECT_TRUE(stored.IsInt32()) << c.input.ToText();
        }
        if (c.expected.IsInt64()) {
            EXPECT_TRUE(stored.IsInt64()) << c.input.ToText();
        }
    }
}

TEST_F(GisShapeFields, BadValuesRaiseNumberedErrors) {
    struct Case {
        const char* field;
        GisValue valid;
        GisValue input;
        const char* message;
    };
    const Case cases[] = {
        {"KOD", GisValue("1"), GisValue("dwanaście"), "0070 Wrong float value \"dwanaście\""},
        {"WSP", GisValue("1"), GisValue("1,2,3"), "0070 Wrong float value \"1,2,3\""},
        {"CZY", GisValue("T"), GisValue("x"), "0071 Wrong boolean value \"x\""},
        {"DATA", GisValue("20200101"), GisValue("2020-02-30"),
         "0072 Wrong date value \"2020-02-30\""},
        {"BRAK", GisValue(), GisValue(1.0),
         "0051 Field \"BRAK\" does not exist or is marked as deleted"},
    };
    for (const auto& c : cases) {
        // Stores a good value first, so that the last check of this test can see whether a failed
        // conversion disturbed it. The row for the unknown field has no such value, because
        // setting one would throw outside the try block.
        if (!c.valid.IsUnassigned())
            shape->SetField(c.field, c.valid);
        try {
            shape->SetField(c.field, c.input);
            ADD_FAILURE() << c.field << " accepted " << c.input.ToText();
        } catch (const GisException& e) {
            // The message is compared in full: the four-digit number, the wording and the
            // offending input in quotes are all part of what callers get.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A failed conversion leaves the previous value.
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("KOD"), GisValue(std::int32_t{1})));
}

// The width starts at 10 and follows the longest text set. The order matters: the second text also
// needs exactly 12, so counting its UTF-8 bytes would raise the width to 24, and the short text
// afterwards would lower it if widths could shrink.
TEST_F(GisShapeFields, LongTextWidensTheFieldByCharactersOfTheFileCodePage) {
    shape->SetField("NAZWA", GisValue("ABCDEFGHIJKL"));
    EXPECT_EQ(layer.FieldInfo(layer.FindField("NAZWA"))->Width, 12);
    // Twelve Polish letters are 24 UTF-8 bytes but twelve characters in Windows-1250.
    shape->SetField("NAZWA", GisValue("ąęśćżźńółĄĘŚ"));
    EXPECT_EQ(layer.FieldInfo(layer.FindField("NAZWA"))->Width, 12);
    shape->SetField("NAZWA", GisValue("short"));
    EXPECT_EQ(layer.FieldInfo(layer.FindField("NAZWA"))->Width, 12);  // never narrows
}

TEST_F(GisShapeFields, PseudoFieldsAnswerWhenTheLayerLacksThem) {
    shape->AddPoint({3, 4});
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("GIS_UID"), GisValue(std::int32_t{shape->Uid()})));
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("orig_id"), GisValue(std::int32_t{shape->Uid()})));
    // Writing this pseudo field changes the flag of the shape itself instead of a stored
    // attribute, and reading it back reports that flag.
    shape->SetField("GIS_SELECTED", GisValue(true));
    EXPECT_TRUE(shape->IsSelected());
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("GIS_SELECTED"), GisValue(true)));
    shape->SetField("GIS_HIDDEN", GisValue("T"));
    EXPECT_TRUE(shape->IsHidden());

    // A shape without a layer has no field definitions to look up, so reading and writing throw,
    // even for GIS_UID, which a shape in a layer answers.
    GisShapePolygon free;
    EXPECT_THROW(free.GetFieldRaw("KOD"), GisException);
    EXPECT_THROW(free.SetField("KOD", GisValue(1.0)), GisException);

    // GetField gives the pseudo fields as they are (no type default applies to them).
    for (const char* name : {"GIS_UID", "orig_id", "GIS_SELECTED", "gis_hidden", "GIS_AREA"}) {
        EXPECT_TRUE(ValuesEqual(shape->GetField(name), shape->GetFieldRaw(name))) << name;
    }
    EXPECT_THROW(free.GetField("KOD"), GisException);
    EXPECT_THROW(free.GetField("GIS_UID"), GisException);
}

TEST_F(GisShapeFields, ReadOnlyFieldsRefuseValuesButCopyFieldsIgnoresThat) {
    // The flag is set on the layer's own field definition, so it applies at once to a shape that
    // already exists. The lookup ignores case, and the error shows the name as the layer spells
    // it, KOD and not kod.
    layer.FieldInfo(layer.FindField("KOD"))->ReadOnly = true;
    try {
        shape->SetField("kod", GisValue(1.0));
        ADD_FAILURE() << "read-only field accepted a value";
    } catch (const GisException& e) {
        EXPECT_STREQ(e.what(), "0052 Field \"KOD\" is read-only");
    }

    GisLayerVector source;
    source.AddField("kod", gisFieldTypeNumber, 10, 0);
    source.AddField("NAZWA", gisFieldTypeString, 20, 0);
    GisShape* s = source.CreateShape(ShapeType::Point);
    s->SetField("kod", GisValue(7.0));
    s->SetField("NAZWA", GisValue("Łąka"));
    // Copying matches fields by name without regard to case, so kod lands in the read-only KOD and
    // is converted to its integer type.
    shape->CopyFields(*s);
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("KOD"), GisValue(std::int32_t{7})));
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("NAZWA"), GisValue("Łąka")));
}

// The shape already holds values when the layer gains a field, so its storage has to extend to the
// new index without disturbing KOD. The copy can still resolve NOWE by name, which needs the layer
// as well as the values.
TEST_F(GisShapeFields, ChangedValuesFollowFieldsAddedLater) {
    shape->SetField("KOD", GisValue(5.0));
    layer.AddField("NOWE", gisFieldTypeString, 5, 0);
    shape->SetField("NOWE", GisValue("x"));
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("NOWE"), GisValue("x")));
    EXPECT_TRUE(ValuesEqual(shape->GetFieldRaw("KOD"), GisValue(std::int32_t{5})));
    auto copy = shape->CreateCopy();
    ASSERT_FALSE(copy->ChangedValues().Empty());
    EXPECT_TRUE(ValuesEqual(copy->GetFieldRaw("NOWE"), GisValue("x")));
}

// A row of more fields than one count byte holds, set from its last field to its first with
// gaps, copied into a layer of the same names in the opposite order, and into itself.
TEST(GisShapeCopyFieldsTest, AWideRowSetBackwardsCopiesByNameIntoAnyFieldOrder) {
    constexpr int kFields = 150;
    const auto name = [](int i) { return "F" + std::to_string(i); };
    const auto value = [](int i) {
        return i % 3 == 0 ? GisValue("tekst ąę " + std::to_string(i))
                          : GisValue(std::int32_t{i * 1001 - 70000});
    };
    // Leaves out 1, 5, 9 and so on up to 149, so gaps occur among text and number fields alike.
    const auto isSet = [](int i) { return i % 4 != 1; };
    GisLayerVector source;
    GisLayerVector target;
    for (int i = 0; i < kFields; ++i) {
        source.AddField(name(i), i % 3 == 0 ? gisFieldTypeString : gisFieldTypeNumber, 20, 0);
        // Name and type both follow j, so F0 is field 0 in the source but field 149 in the target
        // with the same type. A copy by index would put values under the wrong names.
        const int j = kFields - 1 - i;
        target.AddField(name(j), j % 3 == 0 ? gisFieldTypeString : gisFieldTypeNumber, 20, 0);
    }
    GisShape* s = source.CreateShape(ShapeType::Point);
    for (int i = kFields - 1; i >= 0; --i) {
        if (isSet(i))
            s->SetFieldAt(i, value(i));
    }
    // As many slots as the highest field set (149 is not).
    EXPECT_EQ(s->ChangedValues().Count(), static_cast<size_t>(kFields - 1));
    GisShape* t = target.CreateShape(ShapeType::Point);
    t->CopyFields(*s);
    // Here source and target are the same object, so values are read from the row being written.
    // Set values must come through unchanged, while unset ones turn from unassigned to null.
    s->CopyFields(*s);
    for (int i = 0; i < kFields; ++i) {
        SCOPED_TRACE(name(i));
        if (isSet(i)) {
            EXPECT_TRUE(ValuesEqual(t->GetFieldRaw(name(i)), value(i)));
            EXPECT_TRUE(ValuesEqual(s->GetFieldRaw(name(i)), value(i)));
        } else {
            // An unset value copied is stored as null.
            EXPECT_TRUE(t->GetFieldRaw(name(i)).IsNull());
            EXPECT_TRUE(s->GetFieldRaw(name(i)).IsNull());
        }
    }
}

TEST_F(GisShapeFields, SettingAValueMarksShapeAndLayer) {
    // Both flags are cleared first, because creating the shape and its fields may already have set
    // them.
    layer.SetModified(false);
    shape->SetModified(false);
    shape->SetField("KOD", GisValue(1.0));
    EXPECT_TRUE(shape->IsModified());
    EXPECT_TRUE(layer.Modified());

    layer.SetModified(false);
    // A value changed under Lock(3) does not mark the layer, not even when Unlock is called.
    shape->Lock(3);
    shape->SetField("KOD", GisValue(2.0));
    shape->Unlock();
    EXPECT_FALSE(layer.Modified());
}

}  // namespace
}  // namespace gis
