#pragma once

// Shared by the joining tests: building source layers of simple objects, a plain reference
// joining that grows each new object by uniting it with every absorbed object as it goes, and
// a snapshot of an output layer to compare two joinings by.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/core/GisValue.h"
#include "gis/core/TextCompare.h"
#include "gis/topology/GisTopology.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"
#include "merge/MergeSimilarShapes.h"
#include "selection/RunObserver.h"

namespace trasolit::test {

using gis::GisLayerVector;
using gis::GisShape;
using gis::GisValue;
using gis::Point2D;
using gis::ShapeType;
using Ring = std::vector<Point2D>;

// One source object: its kind, its parts (rings of a polygon, parts of an arc, the points of
// a point or multipoint in one part; none for an object without geometry) and its values in
// field order.
struct SourceObject {
    ShapeType kind = ShapeType::Polygon;
    std::vector<Ring> parts;
    std::vector<GisValue> values;
};

struct FieldSpec {
    std::string name;
    gis::GisFieldType type = gis::gisFieldTypeString;
    int width = 10;
    int decimal = 0;
};

inline Ring Rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

inline SourceObject Polygon(std::vector<Ring> rings, std::vector<GisValue> values) {
    return {ShapeType::Polygon, std::move(rings), std::move(values)};
}

inline void AddGeometry(GisShape& shape, const std::vector<Ring>& parts) {
    shape.Lock(1);
    for (const Ring& part : parts) {
        shape.AddPart();
        for (const Point2D& p : part)
            shape.AddPoint(p);
    }
    shape.Unlock();
}

// A plain in-memory layer holding the objects, with the fields given.
inline std::unique_ptr<GisLayerVector> MakeSource(const std::vector<FieldSpec>& fields,
                                                  const std::vector<SourceObject>& objects) {
    auto layer = std::make_unique<GisLayerVector>();
    for (const FieldSpec& f : fields)
        layer->AddField(f.name, f.type, f.width, f.decimal);
    for (const SourceObject& o : objects) {
        GisShape* shape = layer->CreateShape(o.kind);
        AddGeometry(*shape, o.parts);
        for (size_t i = 0; i < o.values.size(); ++i)
            shape->SetFieldAt(static_cast<int>(i), o.values[i]);
    }
    return layer;
}

inline std::unique_ptr<GisLayerVector> MakeOutput(bool rtree) {
    auto layer = std::make_unique<GisLayerVector>();
    layer->SetUseRTree(rtree);
    return layer;
}

// Counts the object bar's calls and remembers the last one.
struct ProgressObserver : SilentRunObserver {
    void SetObjectProgress(int position, int maximum) override {
        ++calls;
        lastPosition = position;
        lastMaximum = maximum;
    }
    int calls = 0;
    int lastPosition = -1;
    int lastMaximum = -1;
};

// The joining done the plain way: each new object is united with every absorbed object at
// once, candidates in the output's enumeration order (uid order: its output keeps no index),
// absorbed objects deleted after each new object.
class ReferenceJoining {
public:
    explicit ReferenceJoining(JoinOptions options) : options_(options) {}

    void Merge(GisLayerVector& source, GisLayerVector& output, const std::string& extension,
               int occurrence) {
        topology_.SetTolerance(
            options_.tolerate && gis::EqualsIgnoreCaseAscii(extension, ".mif") ? 1e-12 : 0);
        const int fieldCount = source.FieldCount();
        for (int i = 0; i < fieldCount; ++i) {
            const std::string name = source.FieldInfo(i)->Name;
            if (name.starts_with("MIF"))
                source.DeleteField(name);
        }
        if (source.FindField("MOX_SCAL") < 0)
            source.AddField("MOX_SCAL", gis::gisFieldTypeNumber, 10, 0);
        for (int uid = 1; uid <= source.GetLastUid(); ++uid) {
            GisShape* shape = source.GetShape(uid);
            if (shape == nullptr)
                continue;
            shape->SetTag(occurrence);
            shape->SetField("MOX_SCAL", GisValue(std::int64_t{1}));
            GisShape* added = output.AddShape(shape, true);
            if (!options_.joinSimilar || added->IsEmpty())
                continue;
            std::vector<GisShape*> candidates;
            output.ForEach(added->Extent(), [&](GisShape& s, bool&) { candidates.push_back(&s); });
            std::vector<int> absorbed;
            for (GisShape* c : candidates) {
                if (c->Uid() == output.GetLastUid() || c->GetShapeType() != added->GetShapeType())
                    continue;
                if (!SameValues(source, *added, *c) || !topology_.Intersect(added, c))
                    continue;
                Bookkeeping(*added, *c);
                absorbed.push_back(c->Uid());
                gis::Union(*added, *c);
                const std::int64_t own = Count(*added);
                const std::int64_t theirs = Count(*c);
                const int step = own == 1 && theirs == 1 ? 2 : 1;
                joined += step;
                touched += step;
                added->SetField("MOX_SCAL", GisValue(own + theirs));
            }
            for (int u : absorbed)
                output.Delete(u);
        }
    }

    int joined = 0;
    int touched = 0;
    int overlapped = 0;
    std::vector<std::string> touchPairs;
    std::vector<std::string> overlapPairs;

private:
    static std::int64_t Count(const GisShape& s) {
        return std::llround(s.GetField("MOX_SCAL").AsDouble());
    }

    static bool SameValues(const GisLayerVector& source, const GisShape& a, const GisShape& b) {
        for (const auto& f : source.Fields()) {
            if (f->Name != "MOX_SCAL" &&
                !gis::ValuesEqual(a.GetField(f->Name), b.GetField(f->Name)))
                return false;
        }
        return true;
    }

    static void Append(std::vector<std::string>& list, const std::string& text) {
        if (std::find(list.begin(), list.end(), text) == list.end())
            list.push_back(text);
    }

    void RecordOverlap(GisShape& a, GisShape& b, const std::string& pair) {
        if (a.Tag2() == 0 || b.Tag2() == 0)
            Append(overlapPairs, pair);
        for (GisShape* s : {&a, &b}) {
            if (s->Tag2() == 0) {
                s->SetTag2(1);
                ++overlapped;
            }
        }
    }

    void Bookkeeping(GisShape& a, GisShape& c) {
        const std::string pair = std::to_string(a.Tag()) + ", " + std::to_string(c.Tag());
        if (!options_.touchCheck)
            Append(touchPairs, pair);
        else if (topology_.Touch(&a, &c))
            Append(touchPairs, pair);
        else if (options_.intersectionCheck)
            RecordOverlap(a, c, pair);
        if (options_.intersectionCheck && !options_.touchCheck && topology_.Overlap(&a, &c))
            RecordOverlap(a, c, pair);
    }

    JoinOptions options_;
    gis::GisTopology topology_;
};

// What a joining leaves: the counters, the lists, and the output's objects in uid order.
struct OutputObject {
    int uid = 0;
    int tag = 0;
    int tag2 = 0;
    ShapeType kind = ShapeType::Unknown;
    std::int64_t count = 0;
    std::vector<std::string> values;  // every field but MOX_SCAL, as text
    double area = 0;
    double length = 0;
    int points = 0;  // distinct points of a point or multipoint
};

// A union of multipoints drops the points of the second that the first already holds, but
// not repeated points of the first, so only the distinct points do not depend on the order.
inline int DistinctPoints(const GisShape& s) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < s.GetPartSize(0); ++i)
        points.emplace_back(s.GetPoint(0, i).X, s.GetPoint(0, i).Y);
    std::sort(points.begin(), points.end());
    return static_cast<int>(std::unique(points.begin(), points.end()) - points.begin());
}

struct Outcome {
    int joined = 0;
    int touched = 0;
    int overlapped = 0;
    std::vector<std::string> touchPairs;
    std::vector<std::string> overlapPairs;
    std::vector<OutputObject> objects;
};

inline std::vector<OutputObject> ObjectsOf(GisLayerVector& output) {
    std::vector<OutputObject> objects;
    output.ForEach(gis::WholeWorld, [&](GisShape& s, bool&) {
        OutputObject o;
        o.uid = s.Uid();
        o.tag = s.Tag();
        o.tag2 = s.Tag2();
        o.kind = s.GetShapeType();
        o.count = std::llround(s.GetField("MOX_SCAL").AsDouble());
        for (const auto& f : output.Fields()) {
            if (f->Name != "MOX_SCAL" && !f->Deleted)
                o.values.push_back(s.GetField(f->Name).ToText());
        }
        o.area = s.Area();
        o.length = s.Length();
        if (o.kind == ShapeType::Point || o.kind == ShapeType::MultiPoint)
            o.points = DistinctPoints(s);
        objects.push_back(std::move(o));
    });
    std::sort(objects.begin(), objects.end(),
              [](const OutputObject& a, const OutputObject& b) { return a.uid < b.uid; });
    return objects;
}

inline Outcome OutcomeOf(const LayerJoining& j, GisLayerVector& output) {
    return {j.JoinedCount(), j.TouchCount(),   j.OverlapCount(),
            j.TouchPairs(),  j.OverlapPairs(), ObjectsOf(output)};
}

inline Outcome OutcomeOf(const ReferenceJoining& r, GisLayerVector& output) {
    return {r.joined, r.touched, r.overlapped, r.touchPairs, r.overlapPairs, ObjectsOf(output)};
}

inline bool Close(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max({std::abs(a), std::abs(b), 1e-6});
}

// Every difference between two outcomes, as a gtest failure naming `what`.
inline void ExpectSameOutcome(const Outcome& expected, const Outcome& actual,
                              const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(actual.joined, expected.joined);
    EXPECT_EQ(actual.touched, expected.touched);
    EXPECT_EQ(actual.overlapped, expected.overlapped);
    EXPECT_EQ(actual.touchPairs, expected.touchPairs);
    EXPECT_EQ(actual.overlapPairs, expected.overlapPairs);
    ASSERT_EQ(actual.objects.size(), expected.objects.size());
    for (size_t i = 0; i < expected.objects.size(); ++i) {
        const OutputObject& e = expected.objects[i];
        const OutputObject& a = actual.objects[i];
        SCOPED_TRACE("object of uid " + std::to_string(e.uid));
        EXPECT_EQ(a.uid, e.uid);
        EXPECT_EQ(a.tag, e.tag);
        EXPECT_EQ(a.tag2, e.tag2);
        EXPECT_EQ(a.kind, e.kind);
        EXPECT_EQ(a.count, e.count);
        EXPECT_EQ(a.values, e.values);
        EXPECT_TRUE(Close(a.area, e.area)) << a.area << " vs " << e.area;
        EXPECT_TRUE(Close(a.length, e.length)) << a.length << " vs " << e.length;
        EXPECT_EQ(a.points, e.points);
    }
}

}  // namespace trasolit::test
