#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "gis/core/CompactValues.h"
#include "gis/core/Geometry.h"
#include "gis/core/GisValue.h"
#include "gis/vector/GeometryBlock.h"

// Shapes: one geographic object of a vector layer.
//
// A shape holds its geometry (points grouped in parts, optional Z and M), its identity in the
// layer (`Uid`, 1-based; 0 for a free shape), state flags, and the attribute values set on it
// but not yet saved (`ChangedValues`, one slot per field of the layer).
//
// Geometry of MultiPoint, Arc and Polygon shapes is a GeometryBlock in the Shapefile record
// layout; a shape read through a layer's cursor views the cursor's record buffer
// (SharedGeometry) and copies it on the first change. A shape never frees memory it does not
// own.
//
// Building: AddPart starts a part, AddPoint/AddPoint3D append to the last one. Rings of
// polygons are kept closed at every step (p1, p2, p3 gives p1, p2, p3, p1); a part of an arc
// never holds a single point (p1 alone gives p1, p1). Between Lock and Unlock the box is not
// maintained; Unlock closes what is open, recomputes the box and tells the layer. Outside a
// lock every added point updates the box, the layer's extent and its spatial index at once.
namespace gis {

class GisLayerVector;
struct GisFieldInfo;

class GisShape {
public:
    virtual ~GisShape();
    GisShape(const GisShape&) = delete;
    GisShape& operator=(const GisShape&) = delete;

    ShapeType GetShapeType() const { return shapeType_; }
    Dimension GetDimension() const { return dimension_; }
    bool HasZValues() const { return HasZ(dimension_); }
    bool HasMValues() const { return HasM(dimension_); }

    int Uid() const { return uid_; }
    void SetUid(int uid) { uid_ = uid; }
    // The owning layer (not owned); null for a free shape.
    GisLayerVector* Layer() const { return layer_; }
    void SetLayer(GisLayerVector* layer) { layer_ = layer; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    int Tag2() const { return tag2_; }
    void SetTag2(int tag) { tag2_ = tag; }

    bool IsEmpty() const { return GetNumPoints() == 0; }
    bool IsDeleted() const { return deleted_; }
    void SetDeleted(bool value) { deleted_ = value; }
    bool IsSelected() const { return selected_; }
    void SetSelected(bool value) { selected_ = value; }
    bool IsHidden() const { return hidden_; }
    void SetHidden(bool value) { hidden_ = value; }
    bool IsEditable() const { return editable_; }
    void SetEditable(bool value) { editable_ = value; }
    bool IsNew() const { return new_; }
    void SetNew(bool value) { new_ = value; }
    bool IsModified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }
    virtual bool SharedGeometry() const { return false; }
    int LockLevel() const { return lockLevel_; }
    // Geometry written by the topology engine: its rings are already normalised (outer rings
    // clockwise, holes counter-clockwise, no two outer rings overlapping), so the engine reads
    // them back without normalising again. Every later change of the geometry clears the mark.
    bool IsClean() const { return clean_; }
    void SetClean(bool value) { clean_ = value; }

    // ---- geometry reading ----
    // The stored box; EmptyExtent for an empty shape or a box whose XMin is NaN.
    virtual ExtentRect Extent() const = 0;
    // A Point or MultiPoint holding points has one part; an empty shape has none.
    virtual int GetNumParts() const = 0;
    virtual int GetPartSize(int part) const = 0;
    virtual int GetNumPoints() const = 0;
    // Part 0 of a MultiPoint is its whole point list. Out-of-range indexes give (0, 0).
    virtual Point2D GetPoint(int part, int index) const = 0;
    // Z and M are 0 where the shape has none.
    virtual Point3D GetPoint3D(int part, int index) const = 0;
    double ZMin() const { return ranges_ ? ranges_->zMin : 0.0; }
    double ZMax() const { return ranges_ ? ranges_->zMax : 0.0; }
    double MMin() const { return ranges_ ? ranges_->mMin : 0.0; }
    double MMax() const { return ranges_ ? ranges_->mMax : 0.0; }

    // Planar area of the rings (holes subtract) and length of the parts; 0 for other kinds.
    double Area() const;
    double Length() const;

    // ---- geometry building ----
    // Level 1: rebuilding geometry; level 2: file readers; 3: as 2 but the layer's extent is
    // left alone; 4: Unlock only recomputes the box.
    void Lock(int level);
    void Unlock();
    virtual void AddPart() = 0;
    // Room for `count` more points, for a builder that knows how many follow (no effect on the
    // geometry; kinds without a point array ignore it).
    virtual void ReservePoints(int count) { static_cast<void>(count); }
    // As AddPoint3D with Z = M = 0. The point comes by value, in registers: a reader's loop adds
    // millions of them.
    void AddPoint(Point2D point);
    // AddPoint of each point in turn (in one step where the kind allows).
    void AddPoints(std::span<const Point2D> points);
    // A 3-D point added to a 2-D shape loses Z and M; a 2-D point added to a shape with Z or M
    // gets Z = M = 0.
    void AddPoint3D(const Point3D& point);
    // Frees the geometry; the shape becomes empty and modified.
    void Reset();
    // Rebuilds this geometry from `source` part by part and point by point (Lock level 1).
    void CopyGeometry(const GisShape& source);
    // A new free shape of the same kind and dimension with its own copy of the geometry, the
    // same Uid, Layer, Tag, Tag2, deleted/selected/hidden flags and a copy of ChangedValues.
    std::unique_ptr<GisShape> CreateCopy() const;

    // Re-initialises the shape on the content of a Shapefile record after its shape-type word,
    // without copying (SharedGeometry, for all kinds but Point); the shape takes the record's
    // dimension. The memory must outlive the use of the shape. Flags, Tag, Tag2 and
    // ChangedValues are cleared. Returns false, leaving the shape empty, when the counts of the
    // content do not fit its `size`.
    virtual bool AttachRecord(const std::uint8_t* content, size_t size, Dimension dimension) = 0;

    // ---- attributes ----
    // The stored value without defaults: ChangedValues, else the layer's file; pseudo fields
    // "GIS_UID", "ORIG_ID", "GIS_SELECTED", "GIS_HIDDEN", "GIS_AREA", "GIS_LENGTH" when the
    // layer has no field of that name; unassigned for any other name.
    // Throws 0051 for a shape without a layer.
    GisValue GetFieldRaw(std::string_view name) const;
    // The stored value of the layer's field `index` (ChangedValues, else the file); unassigned
    // for an index outside the field list. Throws 0051 for a shape without a layer.
    GisValue GetFieldRawAt(int index) const;
    // GetFieldRaw, with the field type's default in place of null or unassigned when the layer
    // has the field ("" / 0.0 / false / 1899-12-31); never null for an existing field.
    GisValue GetField(std::string_view name) const;
    // GetField of the layer's fields in rising index order, the values set on the shape read in
    // one pass over its row rather than searched for field by field (which costs a wide table
    // dearly). The shape's values must not change while it reads.
    class FieldCursor {
    public:
        // Throws 0051 for a shape without a layer.
        explicit FieldCursor(const GisShape& shape);
        // GetField of field `index` (in the field list, rising from call to call) into `out`.
        void Read(int index, GisValue& out);

    private:
        const GisShape& shape_;
        CompactValues::Cursor values_;
    };
    // Stores a value converted to the field's type (throws 0051, 0052, 0070, 0071, 0072).
    // Empty text and unassigned store null. Text longer than a string field widens it.
    void SetField(std::string_view name, const GisValue& value);
    // SetField of the layer's field `index` (no name lookup); 0051 for an index outside the
    // field list.
    void SetFieldAt(int index, const GisValue& value);
    // The same, taking the value over where it needs no conversion.
    void SetFieldAt(int index, GisValue&& value);
    // Copies every value of the source's fields into fields of the same name of this shape's
    // layer (computed fields excepted, read-only flags ignored).
    void CopyFields(const GisShape& source);

    // The per-field overlay, slot i for field i, encoded compactly (a layer held in memory keeps
    // the values of all its objects); empty while no value was set, its count one past the
    // highest field set (a slot past the count or unassigned has no value set).
    const CompactValues& ChangedValues() const { return changedValues_; }
    void DropChangedValues() { changedValues_.Clear(); }

protected:
    GisShape(ShapeType type, Dimension dimension);

    // Marks a geometry change: modified, and the change mark while locked.
    void GeometryChanged();
    // Tells the layer that the box changed while not locked.
    void NotifyLayerOfPoint();
    // Clears flags, tags and values, and takes the dimension of a record being attached.
    void ResetForRecord(Dimension dimension);
    void SetRanges(double zMin, double zMax, double mMin, double mMax);
    void WidenRanges(const Point3D& p, bool first);

    virtual std::unique_ptr<GisShape> NewEmpty() const = 0;
    virtual void CopyGeometryInto(GisShape& target) const = 0;
    virtual void AppendPoint(const Point3D& point) = 0;
    // AppendPoint of 2-D points (Z = M = 0) of a shape without Z and M, all at once; false,
    // with nothing done, where the kind has no such step (AddPoints then adds them singly).
    virtual bool AppendPoints(std::span<const Point2D> points) {
        static_cast<void>(points);
        return false;
    }
    virtual void ResetGeometry() = 0;
    // Unlock's kind-specific step: closes rings, completes parts.
    virtual void CompleteParts() {}
    // Recomputes the box (X, Y) and the Z/M ranges from the points.
    virtual void RecomputeBox() = 0;

private:
    // The Z and M ranges; held apart, and only while one of them is not +0, since the shapes
    // of most layers have neither (a layer held in memory keeps hundreds of thousands).
    struct Ranges {
        double zMin, zMax, mMin, mMax;
    };

    // GetFieldRaw of a name the layer has no field of: the pseudo fields, else unassigned.
    GisValue PseudoFieldValue(std::string_view name) const;
    void StoreFieldValue(int index, const GisValue& value);
    // GetFieldRawAt without the values set on the shape: the file's value, else unassigned.
    GisValue StoredFieldValue(int index) const;
    void SetFieldChecked(int index, const GisFieldInfo& field, const GisValue& value,
                         bool ignoreReadOnly);
    // The steps of SetFieldChecked around the conversion: a string field widened to hold
    // `text`, and the converted value stored with the shape and layer marked modified.
    void WidenToHold(int index, const GisFieldInfo& field, std::string_view text);
    void StoreChecked(int index, GisValue&& stored);

    GisLayerVector* layer_ = nullptr;
    int uid_ = 0;
    int tag_ = 0;
    int tag2_ = 0;
    ShapeType shapeType_;
    Dimension dimension_;
    std::int8_t lockLevel_ = 0;
    // Flags packed in one byte: the shape's size counts for a layer held whole in memory.
    bool deleted_ : 1 = false;
    bool selected_ : 1 = false;
    bool hidden_ : 1 = false;
    bool editable_ : 1 = false;
    bool new_ : 1 = false;
    bool modified_ : 1 = false;
    bool clean_ : 1 = false;
    bool changedWhileLocked_ : 1 = false;
    // While locked: the box the layer knows. Held apart, and only then, since a shape is
    // locked only while it is built or rebuilt.
    std::unique_ptr<ExtentRect> extentAtLock_;
    std::unique_ptr<Ranges> ranges_;  // null: all four are +0
    CompactValues changedValues_;     // by field index; empty while none was set
};

class GisShapePoint final : public GisShape {
public:
    explicit GisShapePoint(Dimension dimension = Dimension::XY);

    ExtentRect Extent() const override;
    int GetNumParts() const override { return hasPoint_ ? 1 : 0; }
    int GetPartSize(int part) const override { return hasPoint_ && part == 0 ? 1 : 0; }
    int GetNumPoints() const override { return hasPoint_ ? 1 : 0; }
    Point2D GetPoint(int part, int index) const override;
    Point3D GetPoint3D(int part, int index) const override;
    void AddPart() override {}
    bool AttachRecord(const std::uint8_t* content, size_t size, Dimension dimension) override;

protected:
    std::unique_ptr<GisShape> NewEmpty() const override;
    void CopyGeometryInto(GisShape& target) const override;
    void AppendPoint(const Point3D& point) override;
    void ResetGeometry() override { hasPoint_ = false; }
    void RecomputeBox() override;

private:
    Point3D point_;
    bool hasPoint_ = false;
};

// Shapes whose geometry is a GeometryBlock: MultiPoint, Arc and Polygon.
class GisShapeBlock : public GisShape {
public:
    bool SharedGeometry() const override { return block_.IsShared(); }
    ExtentRect Extent() const override;
    int GetNumParts() const override;
    int GetPartSize(int part) const override;
    int GetNumPoints() const override { return block_.NumPoints(); }
    Point2D GetPoint(int part, int index) const override;
    Point3D GetPoint3D(int part, int index) const override;
    void AddPart() override;
    void ReservePoints(int count) override;
    bool AttachRecord(const std::uint8_t* content, size_t size, Dimension dimension) override;

    const GeometryBlock& Block() const { return block_; }

protected:
    GisShapeBlock(ShapeType type, Dimension dimension, bool hasParts);
    void CopyGeometryInto(GisShape& target) const override;
    void ResetGeometry() override { block_.Clear(); }
    void RecomputeBox() override;
    // Appends to the last part, initialising the box with the shape's first point and
    // widening it after that.
    void StorePoint(const Point3D& point);
    // StorePoint of each of the 2-D points while locked, the shape having no Z and M.
    void StoreLockedPoints(std::span<const Point2D> points);
    int LastPartSize() const;
    Point3D PointAt(int globalIndex) const;

    GeometryBlock block_;
};

class GisShapeMultiPoint final : public GisShapeBlock {
public:
    explicit GisShapeMultiPoint(Dimension dimension = Dimension::XY);

protected:
    std::unique_ptr<GisShape> NewEmpty() const override;
    void AppendPoint(const Point3D& point) override;
    bool AppendPoints(std::span<const Point2D> points) override;
};

class GisShapeArc final : public GisShapeBlock {
public:
    explicit GisShapeArc(Dimension dimension = Dimension::XY);

protected:
    std::unique_ptr<GisShape> NewEmpty() const override;
    void AppendPoint(const Point3D& point) override;
    void CompleteParts() override;
};

class GisShapePolygon final : public GisShapeBlock {
public:
    explicit GisShapePolygon(Dimension dimension = Dimension::XY);

protected:
    std::unique_ptr<GisShape> NewEmpty() const override;
    void AppendPoint(const Point3D& point) override;
    bool AppendPoints(std::span<const Point2D> points) override;
    void CompleteParts() override;
};

// A container of other shapes. Its parts are the parts of its members in order; points are
// added to the last member. It cannot be stored in a Shapefile.
class GisShapeComplex final : public GisShape {
public:
    explicit GisShapeComplex(Dimension dimension = Dimension::XY);

    // Appends a member (made free: its Layer is cleared).
    void AddShape(std::unique_ptr<GisShape> shape);
    int ShapeCount() const { return static_cast<int>(members_.size()); }
    const GisShape& ShapeAt(int index) const { return *members_[static_cast<size_t>(index)]; }

    ExtentRect Extent() const override;
    int GetNumParts() const override;
    int GetPartSize(int part) const override;
    int GetNumPoints() const override;
    Point2D GetPoint(int part, int index) const override;
    Point3D GetPoint3D(int part, int index) const override;
    void AddPart() override;
    bool AttachRecord(const std::uint8_t*, size_t, Dimension) override { return false; }

protected:
    std::unique_ptr<GisShape> NewEmpty() const override;
    void CopyGeometryInto(GisShape& target) const override;
    void AppendPoint(const Point3D& point) override;
    void ResetGeometry() override { members_.clear(); }
    void RecomputeBox() override {}

private:
    // The member holding `part`, and the part's number inside it; null when out of range.
    const GisShape* MemberOfPart(int part, int& localPart) const;

    std::vector<std::unique_ptr<GisShape>> members_;
};

// A new empty shape of a kind (Point, MultiPoint, Arc, Polygon, Complex); null for Unknown.
std::unique_ptr<GisShape> MakeShape(ShapeType type, Dimension dimension);

}  // namespace gis
