/*
 * Holds map shapes in memory: their points, Z and M ranges, flags and field values edited on top
 * of those a layer keeps. Points enter through AddPoint, AddPoints or AddPoint3D, which pass them
 * to the kind's own append step, mark the shape changed and, outside a lock, tell the layer.
 * Between Lock and Unlock that work is put off, and Unlock completes the parts, rebuilds the box
 * and reports once. AttachRecord instead reads geometry straight from a record's bytes. Field
 * writes are converted to the field's type, and reads look at edited values before the layer's
 * stored ones.
 */
#include "gis/vector/GisShape.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>

#include "gis/core/CodePage.h"
#include "gis/core/GisException.h"
#include "gis/core/NumberText.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerVector.h"

namespace gis {

namespace {

// Accepts text that parses as a number, numbers, booleans as 1 or 0, and dates as their serial
// number. Whatever is left, such as an unassigned value, throws WrongFloat, so callers that treat
// null as legal must sort it out first, as SetFieldChecked does.
double ConvertToFloat(const GisValue& value) {
    if (value.IsText()) {
        if (auto v = TextToFloat(value.Text()))
            return *v;
        throw GisException(GisError::WrongFloat, value.Text());
    }
    if (value.IsNumber())
        return value.AsDouble();
    if (value.IsBoolean())
        return value.Boolean() ? 1.0 : 0.0;
    if (value.IsDate())
        return static_cast<double>(value.Date().Serial());
    throw GisException(GisError::WrongFloat, value.ToText());
}

// A whole number: 32 bits when it fits, else 64; values beyond 64 bits stay floats.
GisValue RoundedInteger(double v) {
    // For example 2.5 gives 2, 3.5 gives 4 and 7.6 gives 8.
    const double r = std::nearbyint(v);  // the default rounding mode: halves to even
    // The limit lies just under the largest 64-bit integer, about 9.22e18, so the cast below
    // cannot overflow. Writing the test as a negated less-than also sends NaN down this path,
    // since any comparison with NaN is false.
    if (!(std::fabs(r) < 9.2e18))
        return GisValue(v);
    const auto i = static_cast<std::int64_t>(r);
    if (i >= std::numeric_limits<std::int32_t>::min() &&
        i <= std::numeric_limits<std::int32_t>::max()) {
        return GisValue(static_cast<std::int32_t>(i));
    }
    return GisValue(i);
}

bool ConvertToBoolean(const GisValue& value) {
    if (value.IsText()) {
        const std::string& t = value.Text();
        if (t.empty())
            throw GisException(GisError::WrongBoolean, t);
        // Only the first character decides, in either case: "yes", "True" and "10" are true, "no"
        // and "0.5" are false, and "on" throws.
        switch (UpperAscii(t.substr(0, 1))[0]) {
            case '0':
            case 'F':
            case 'N':
                return false;
            case '1':
            case 'T':
            case 'Y':
                return true;
            default:
                throw GisException(GisError::WrongBoolean, t);
        }
    }
    if (value.IsBoolean())
        return value.Boolean();
    if (value.IsNumber())
        return value.AsDouble() != 0;
    throw GisException(GisError::WrongBoolean, value.ToText());
}

// Gives the value that a null or unassigned field reads as through GetField and FieldCursor::Read.
// It depends on the field's type, so callers of those two get an empty text, 0.0, false or
// DefaultDate instead of a null.
GisValue DefaultOf(GisFieldType type) {
    switch (type) {
        case gisFieldTypeString:
            return GisValue(std::string());
        case gisFieldTypeNumber:
        case gisFieldTypeFloat:
            return GisValue(0.0);
        case gisFieldTypeBoolean:
            return GisValue(false);
        case gisFieldTypeDate:
            return GisValue(DefaultDate);
    }
    return {};
}

// The signed area of a ring by the shoelace sum, taken relative to its first vertex: map
// coordinates of millions of units would otherwise round away the area of a small ring.
double RingArea(const GisShape& s, int part) {
    const int n = s.GetPartSize(part);
    if (n < 3)
        return 0;
    const Point2D origin = s.GetPoint(part, 0);
    double sum = 0;
    // Each step adds twice the signed area of the triangle formed by the origin vertex and one
    // edge. Edges touching the origin add nothing, so the ring may be closed or open. For (0,0),
    // (2,0), (2,2), (0,2), (0,0) the steps add 4, 4 and 0, and half of 8 is 4; the sign is
    // positive because the ring runs counter-clockwise.
    for (int i = 1; i + 1 < n; ++i) {
        const Point2D a = s.GetPoint(part, i);
        const Point2D b = s.GetPoint(part, i + 1);
        sum += (a.X - origin.X) * (b.Y - origin.Y) - (b.X - origin.X) * (a.Y - origin.Y);
    }
    return sum / 2;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// GisShape

GisShape::GisShape(ShapeType type, Dimension dimension) : shapeType_(type), dimension_(dimension) {}

GisShape::~GisShape() = default;

// Under a lock the change is also remembered, because Unlock completes the parts and rebuilds the
// box only when this flag is set. New code that alters points has to come through here or set the
// same flags.
void GisShape::GeometryChanged() {
    modified_ = true;
    clean_ = false;
    if (lockLevel_ > 0)
        changedWhileLocked_ = true;
}

// Stays silent under a lock: the box is not kept up to date then, and Unlock sends a single notice
// once it is.
void GisShape::NotifyLayerOfPoint() {
    if (lockLevel_ == 0 && layer_ != nullptr)
        layer_->ShapeGeometryChanged(*this, true);
}

// Lets one shape object be reused for record after record: flags, tags, lock state, edited field
// values and ranges of the previous record are dropped. The uid and the layer are not touched
// here, nor is the geometry, which each AttachRecord replaces itself.
void GisShape::ResetForRecord(Dimension dimension) {
    dimension_ = dimension;
    deleted_ = selected_ = hidden_ = editable_ = new_ = modified_ = clean_ = false;
    tag_ = tag2_ = 0;
    lockLevel_ = 0;
    changedWhileLocked_ = false;
    extentAtLock_.reset();
    changedValues_.Clear();
    ranges_.reset();
}

void GisShape::SetRanges(double zMin, double zMax, double mMin, double mMax) {
    // Tests the bits and not the value, so only +0.0 counts as zero; -0.0 would pass a comparison
    // with 0 and its sign would be lost.
    const auto plusZero = [](double v) { return std::bit_cast<std::uint64_t>(v) == 0; };
    // Four zero ranges are kept as no object at all, which spares shapes without Z and M an
    // allocation each.
    if (plusZero(zMin) && plusZero(zMax) && plusZero(mMin) && plusZero(mMax)) {
        ranges_.reset();
        return;
    }
    if (!ranges_)
        ranges_ = std::make_unique<Ranges>();
    *ranges_ = {zMin, zMax, mMin, mMax};
}

void GisShape::WidenRanges(const Point3D& p, bool first) {
    // The first point replaces the ranges instead of widening them, otherwise the zeros of an
    // empty shape would count. Z values 5 and then 8 must give 5 to 8, not 0 to 8.
    if (first) {
        SetRanges(p.Z, p.Z, p.M, p.M);
        return;
    }
    // The order of the arguments matters for NaN: std::min and std::max return their first
    // argument when the comparison is false, so a point with a NaN ordinate leaves the current
    // range as it is.
    SetRanges(std::min(ZMin(), p.Z), std::max(ZMax(), p.Z), std::min(MMin(), p.M),
              std::max(MMax(), p.M));
}

// The signed ring areas are summed before the sign is dropped, so a hole is subtracted when it
// winds against its outer ring: 100 and -4 give 96. Taking the absolute value ring by ring would
// add the holes instead.
double GisShape::Area() const {
    if (shapeType_ != ShapeType::Polygon)
        return 0;
    double sum = 0;
    for (int part = 0; part < GetNumParts(); ++part)
        sum += RingArea(*this, part);
    return std::fabs(sum);
}

// Adds up planar segment lengths, without Z. Parts are measured separately, so no segment joins
// the end of one part to the start of the next, and a polygon's closing edge counts because the
// ring repeats its first point.
double GisShape::Length() const {
    if (shapeType_ != ShapeType::Polygon && shapeType_ != ShapeType::Arc)
        return 0;
    double sum = 0;
    for (int part = 0; part < GetNumParts(); ++part) {
        const int n = GetPartSize(part);
        for (int i = 0; i + 1 < n; ++i) {
            const Point2D a = GetPoint(part, i);
            const Point2D b = GetPoint(part, i + 1);
            sum += std::hypot(b.X - a.X, b.Y - a.Y);
        }
    }
    return sum;
}

// Starts a batch in which appended points neither update the whole box nor reach the layer until
// Unlock. The level decides what the layer hears: up to 3 it is told of a changed box, with true
// as the second argument only up to 2, and from 3 on field edits no longer mark the layer
// modified.
void GisShape::Lock(int level) {
    // The box the layer knows: points stored under the lock move the stored box before Unlock.
    if (lockLevel_ == 0 || !extentAtLock_)
        extentAtLock_ = std::make_unique<ExtentRect>(Extent());
    lockLevel_ = static_cast<std::int8_t>(level);
    changedWhileLocked_ = false;
}

// Ends the batch. Without a lock, or when no geometry changed under it, only the lock state is
// cleared.
void GisShape::Unlock() {
    const int level = lockLevel_;
    if (level != 0 && changedWhileLocked_) {
        lockLevel_ = 2;
        // Parts are completed before the box is rebuilt, so that the box and the ranges are taken
        // from the final set of points. Under the lock only the shape's very first point had set
        // the box.
        CompleteParts();
        RecomputeBox();
        // The layer is told only when the box differs from the one saved by Lock; changes that
        // leave the box the same pass without a notice.
        if (!(Extent() == *extentAtLock_) && layer_ != nullptr && level <= 3) {
            layer_->ShapeGeometryChanged(*this, level <= 2);
        }
    }
    lockLevel_ = 0;
    changedWhileLocked_ = false;
    extentAtLock_.reset();
}

// The point is stored before the layer is told, so the layer finds the new extent when it looks at
// the shape.
void GisShape::AddPoint(Point2D point) {
    AppendPoint(Point3D{point.X, point.Y, 0, 0});
    GeometryChanged();
    NotifyLayerOfPoint();
}

void GisShape::AddPoints(std::span<const Point2D> points) {
    if (points.empty())
        return;
    // The bulk path is for shapes with neither Z nor M. The kinds that override AppendPoints
    // refuse with false before storing anything, so falling back to the loop below cannot store a
    // point twice.
    if (!HasZValues() && !HasMValues() && AppendPoints(points)) {
        GeometryChanged();
        NotifyLayerOfPoint();
        return;
    }
    for (const Point2D& point : points)
        AddPoint(point);
}

void GisShape::AddPoint3D(const Point3D& point) {
    Point3D p = point;
    // Ordinates that the shape's dimension lacks are zeroed, otherwise they would leak into the
    // ranges and into what GetPoint3D returns for a point shape.
    if (!HasZValues())
        p.Z = 0;
    if (!HasMValues())
        p.M = 0;
    AppendPoint(p);
    GeometryChanged();
    NotifyLayerOfPoint();
}

void GisShape::Reset() {
    ResetGeometry();
    // Passing four zeros releases the ranges object, so an emptied shape does not keep the old Z
    // and M limits.
    SetRanges(0, 0, 0, 0);
    modified_ = true;
    clean_ = false;
    if (lockLevel_ > 0)
        changedWhileLocked_ = true;
    else if (layer_ != nullptr)
        layer_->ShapeGeometryChanged(*this, false);  // an empty shape leaves the spatial index
}

void GisShape::CopyGeometry(const GisShape& source) {
    // Reset comes before Lock, so an unlocked shape reports its emptying at once and Lock then
    // saves the empty box. Unlock compares the copied geometry with that box and so notices the
    // difference.
    Reset();
    Lock(1);
    // Unlock runs from a destructor so that the lock is also released, and the parts copied so far
    // are completed, when adding a point throws.
    struct UnlockGuard {
        GisShape& shape;
        ~UnlockGuard() { shape.Unlock(); }
    } guard{*this};
    for (int part = 0; part < source.GetNumParts(); ++part) {
        AddPart();
        if (part == 0)
            ReservePoints(source.GetNumPoints());  // the points' array at its size at once
        const int n = source.GetPartSize(part);
        // Going through AddPoint3D lets the dimensions differ: Z or M that this shape does not
        // have is dropped on the way.
        for (int i = 0; i < n; ++i)
            AddPoint3D(source.GetPoint3D(part, i));
    }
}

// Builds the copy in two steps supplied by the kind: NewEmpty creates an object of the same class,
// and CopyGeometryInto fills it with a static_cast that relies on this. A new kind must override
// both together. The lock state and the modified, new and editable flags are not carried over.
std::unique_ptr<GisShape> GisShape::CreateCopy() const {
    std::unique_ptr<GisShape> copy = NewEmpty();
    CopyGeometryInto(*copy);
    // CopyGeometryInto does not handle the ranges for the block kinds, so they are copied
    // separately here.
    copy->SetRanges(ZMin(), ZMax(), MMin(), MMax());
    copy->uid_ = uid_;
    copy->layer_ = layer_;
    copy->tag_ = tag_;
    copy->tag2_ = tag2_;
    copy->deleted_ = deleted_;
    copy->selected_ = selected_;
    copy->hidden_ = hidden_;
    copy->clean_ = clean_;
    copy->changedValues_ = changedValues_;
    return copy;
}

// Returns nulls and unassigned values as they are, for callers that must tell "no value" from zero
// or an empty text; GetField replaces them with defaults. An unknown name gives an unassigned
// value here, whereas SetField throws for it.
GisValue GisShape::GetFieldRaw(std::string_view name) const {
    if (layer_ == nullptr)
        throw GisException(GisError::FieldNotExist, name);
    const int index = layer_->FindField(name);
    if (index < 0)
        return PseudoFieldValue(name);
    return GetFieldRawAt(index);
}

// Answers names that the layer has no field for, in either case. Callers look in the layer first,
// so a real field of the same name wins. Area and length are computed from the points on each
// read, so they follow edits but cost a pass over the shape.
GisValue GisShape::PseudoFieldValue(std::string_view name) const {
    const std::string upper = UpperAscii(name);
    if (upper == "GIS_UID" || upper == "ORIG_ID")
        return GisValue(static_cast<std::int32_t>(uid_));
    if (upper == "GIS_SELECTED")
        return GisValue(selected_);
    if (upper == "GIS_HIDDEN")
        return GisValue(hidden_);
    if (upper == "GIS_AREA")
        return GisValue(Area());
    if (upper == "GIS_LENGTH")
        return GisValue(Length());
    return {};
}

GisValue GisShape::GetFieldRawAt(int index) const {
    if (layer_ == nullptr)
        throw GisException(GisError::FieldNotExist, "");
    // A value edited on this shape hides the stored one. Unassigned means that it was never
    // edited, so the stored value is used; a field cleared by the user is written as null, which
    // is a different state and does not fall through.
    if (index >= 0) {
        GisValue v = changedValues_.At(static_cast<size_t>(index));
        if (!v.IsUnassigned())
            return v;
    }
    return StoredFieldValue(index);
}

// Uses the layer without a check, so callers must have made sure that there is one.
GisValue GisShape::StoredFieldValue(int index) const {
    const GisFieldInfo* field = layer_->FieldInfo(index);
    if (field != nullptr && field->InFile) {
        // A value that cannot be read counts as unassigned, so one bad value does not stop the
        // reading of the whole row; through GetField it appears as the type's default.
        try {
            return layer_->FileValue(uid_, index, *field);
        } catch (const std::exception&) {
            return {};
        }
    }
    return {};
}

GisValue GisShape::GetField(std::string_view name) const {
    if (layer_ == nullptr)
        throw GisException(GisError::FieldNotExist, name);
    // The name is looked up once; GetFieldRaw would look it up again for the default.
    const int index = layer_->FindField(name);
    if (index < 0)
        return PseudoFieldValue(name);
    // One named result on every path below, so that it is built in place and never moved.
    GisValue v = GetFieldRawAt(index);
    // For example a null in a number field reads as 0.0 and in a text field as an empty text.
    // Pseudo fields have returned above and get no default.
    if (v.IsNull() || v.IsUnassigned())
        v = DefaultOf(layer_->FieldInfo(index)->FieldType);
    return v;
}

// The layer is checked once here, which is why Read can use it without testing it for each field.
GisShape::FieldCursor::FieldCursor(const GisShape& shape)
    : shape_(shape), values_(shape.changedValues_) {
    if (shape.layer_ == nullptr)
        throw GisException(GisError::FieldNotExist, "");
}

// Gives the same result as GetField for a field of the layer, but walks the edited values with a
// cursor instead of looking each one up from the start. The index must belong to an existing
// field, since its description is dereferenced for the default.
void GisShape::FieldCursor::Read(int index, GisValue& out) {
    if (!values_.Read(static_cast<size_t>(index), out))
        out = shape_.StoredFieldValue(index);
    if (out.IsNull() || out.IsUnassigned())
        out = DefaultOf(shape_.layer_->FieldInfo(index)->FieldType);
}

void GisShape::StoreFieldValue(int index, const GisValue& value) {
    changedValues_.Set(static_cast<size_t>(index), value);
}

void GisShape::SetField(std::string_view name, const GisValue& value) {
    if (layer_ == nullptr)
        throw GisException(GisError::FieldNotExist, name);
    const int index = layer_->FindField(name);
    if (index < 0) {
        const std::string upper = UpperAscii(name);
        // Of the pseudo fields only these two can be written. They set flags of the shape and do
        // not mark it or the layer modified, as a real field does. GIS_UID, GIS_AREA and the rest
        // end in the exception below.
        if (upper == "GIS_SELECTED") {
            selected_ = ConvertToBoolean(value);
            return;
        }
        if (upper == "GIS_HIDDEN") {
            hidden_ = ConvertToBoolean(value);
            return;
        }
        throw GisException(GisError::FieldNotExist, name);
    }
    SetFieldChecked(index, *layer_->FieldInfo(index), value, false);
}

void GisShape::SetFieldAt(int index, const GisValue& value) {
    const GisFieldInfo* field = layer_ != nullptr ? layer_->FieldInfo(index) : nullptr;
    if (field == nullptr)
        throw GisException(GisError::FieldNotExist, std::to_string(index));
    SetFieldChecked(index, *field, value, false);
}

// Avoids the copy that the const overload makes when the value already has the field's form. The
// conditions below must stay in step with SetFieldChecked: a case wrongly accepted here would be
// stored without its conversion.
void GisShape::SetFieldAt(int index, GisValue&& value) {
    const GisFieldInfo* field = layer_ != nullptr ? layer_->FieldInfo(index) : nullptr;
    if (field == nullptr)
        throw GisException(GisError::FieldNotExist, std::to_string(index));
    // A value already in the form SetFieldChecked would convert it to is stored as it is.
    bool asIs = false;
    switch (field->FieldType) {
        case gisFieldTypeString:
            // An empty text is left out because SetFieldChecked turns it into a null.
            asIs = value.IsText() && !value.Text().empty();
            break;
        case gisFieldTypeNumber:
            asIs = field->Decimal != 0 ? value.IsFloat() : value.IsInteger();
            break;
        case gisFieldTypeFloat:
            asIs = value.IsFloat();
            break;
        case gisFieldTypeBoolean:
            asIs = value.IsBoolean();
            break;
        case gisFieldTypeDate:
            asIs = value.IsDate();
            break;
    }
    // A read-only field is sent on even when the value fits, because SetFieldChecked is where the
    // exception for it is thrown.
    if (!asIs || field->IsReadOnly()) {
        SetFieldChecked(index, *field, value, false);
        return;
    }
    // A text stored as it is still has to widen the field, just as on the converting path.
    if (field->FieldType == gisFieldTypeString)
        WidenToHold(index, *field, value.Text());
    StoreChecked(index, std::move(value));
}

void GisShape::WidenToHold(int index, const GisFieldInfo& field, std::string_view text) {
    // Every character takes at least one byte of UTF-8 and exactly one in a single-byte code
    // page, so a text of no more bytes than the width fits without being measured.
    if (text.size() <= static_cast<size_t>(std::max(0, field.Width)))
        return;
    // A text of 12 bytes made of 4 two-byte and 4 plain characters has length 8 in a single-byte
    // code page, so a field of width 10 stays as it is. The width belongs to the layer, so growing
    // it affects the field for all its shapes; it is never reduced here.
    const int length = static_cast<int>(LengthInCodePage(text, layer_->EffectiveCodePage()));
    if (length > field.Width)
        layer_->FieldInfo(index)->Width = length;
}

// Both write paths end here. The shape itself is marked modified at any lock level, while the
// layer is marked only below level 3.
void GisShape::StoreChecked(int index, GisValue&& stored) {
    StoreFieldValue(index, stored);
    modified_ = true;
    if (lockLevel_ < 3)
        layer_->SetModified(true);
}

// Converts a value to the field's type and stores it. The conversion is finished before
// StoreChecked runs, so a value that cannot be converted throws and leaves the old one in place.
// CopyFields passes true for ignoreReadOnly; the public setters pass false.
void GisShape::SetFieldChecked(int index, const GisFieldInfo& field, const GisValue& value,
                               bool ignoreReadOnly) {
    if (!ignoreReadOnly && field.IsReadOnly())
        throw GisException(GisError::FieldReadOnly, field.Name);

    GisValue stored;
    // An empty text means null in a field of any type, so clearing a number or date by assigning
    // "" is not a conversion error.
    const bool isNull =
        value.IsUnassigned() || value.IsNull() || (value.IsText() && value.Text().empty());
    if (isNull) {
        stored = GisValue::MakeNull();
    } else {
        switch (field.FieldType) {
            case gisFieldTypeString: {
                // Stored as text, so that values set in a text field compare as texts.
                std::string text = value.ToText();
                WidenToHold(index, field, text);
                stored = GisValue(std::move(text));
                break;
            }
            case gisFieldTypeNumber: {
                const double v = ConvertToFloat(value);
                if (field.Decimal != 0) {
                    stored = GisValue(v);
                } else if (value.IsInteger()) {
                    // An integer is kept as it came, because a trip through double would damage
                    // large ones: 9007199254740993 would come back as 9007199254740992.
                    stored = value;
                } else {
                    // Other kinds are rounded for a field without decimals: the text "7.6" is
                    // stored as the integer 8, and true as 1.
                    stored = RoundedInteger(v);
                }
                break;
            }
            case gisFieldTypeFloat:
                stored = GisValue(ConvertToFloat(value));
                break;
            case gisFieldTypeBoolean:
                stored = GisValue(ConvertToBoolean(value));
                break;
            case gisFieldTypeDate:
                if (value.IsText()) {
                    const auto date = ParseDate(value.Text());
                    if (!date)
                        throw GisException(GisError::WrongDate, value.Text());
                    stored = GisValue(*date);
                } else {
                    stored = value;
                }
                break;
        }
    }
    StoreChecked(index, std::move(stored));
}

// Matches fields by name, so the two layers may order them differently or have only some in
// common; fields without a partner are skipped, and so are computed ones on either side. A source
// value that is null or unassigned clears the target's value. Without a layer on both sides
// nothing happens.
void GisShape::CopyFields(const GisShape& source) {
    const GisLayerVector* sourceLayer = source.Layer();
    if (sourceLayer == nullptr || layer_ == nullptr)
        return;
    // The source's own values are read in one pass over its row (fields mostly come in the
    // order of its slots), not from its start for each field.
    // A shape copying its own fields reads a copy of its row, which the copying rewrites.
    CompactValues selfCopy;
    if (&source == this)
        selfCopy = changedValues_;
    CompactValues::Cursor own(&source == this ? selfCopy : source.changedValues_);
    GisValue value;
    for (const auto& sourceField : sourceLayer->Fields()) {
        if (sourceField->Computed)
            continue;
        const int index = layer_->FindField(sourceField->Name);
        const GisFieldInfo* target = layer_->FieldInfo(index);
        if (target == nullptr || target->Computed)
            continue;
        // As source.GetFieldRaw(name).
        const int sourceIndex = sourceLayer->FindField(sourceField->Name);
        if (sourceIndex < 0)
            value = source.PseudoFieldValue(sourceField->Name);
        else if (!own.Read(static_cast<size_t>(sourceIndex), value))
            value = source.StoredFieldValue(sourceIndex);
        // Read-only is ignored here so that a copied shape also receives the values a user may not
        // type in.
        SetFieldChecked(index, *target, value, true);
    }
}

// ------------------------------------------------------------------------------------------
// GisShapePoint

GisShapePoint::GisShapePoint(Dimension dimension) : GisShape(ShapeType::Point, dimension) {}

// The box of a point has no width or height. A missing point, or one whose X is NaN, gives the
// empty extent, so NaN does not spread into boxes built from it.
ExtentRect GisShapePoint::Extent() const {
    if (!hasPoint_ || std::isnan(point_.X))
        return EmptyExtent;
    return {point_.X, point_.Y, point_.X, point_.Y};
}

Point2D GisShapePoint::GetPoint(int part, int index) const {
    if (!hasPoint_ || part != 0 || index != 0)
        return {};
    return {point_.X, point_.Y};
}

Point3D GisShapePoint::GetPoint3D(int part, int index) const {
    if (!hasPoint_ || part != 0 || index != 0)
        return {};
    return point_;
}

// The record holds X and Y, then Z and M when the dimension has them, 8 bytes each: 16, 24 or 32
// bytes in all. The values are copied out, so the buffer is not needed afterwards. A record that
// is too short returns false and leaves the shape without a point.
bool GisShapePoint::AttachRecord(const std::uint8_t* content, size_t size, Dimension dimension) {
    ResetForRecord(dimension);
    hasPoint_ = false;
    const size_t need = 16 + (HasZ(dimension) ? 8 : 0) + (HasM(dimension) ? 8 : 0);
    if (size < need)
        return false;
    point_ = {GeometryBlock::LoadF64(content), GeometryBlock::LoadF64(content + 8), 0, 0};
    size_t at = 16;
    if (HasZ(dimension)) {
        point_.Z = GeometryBlock::LoadF64(content + at);
        at += 8;
    }
    // Without Z the M value directly follows Y at offset 16, and with Z it is at 24, which is why
    // the offset is carried along.
    if (HasM(dimension))
        point_.M = GeometryBlock::LoadF64(content + at);
    hasPoint_ = true;
    SetRanges(point_.Z, point_.Z, point_.M, point_.M);
    return true;
}

std::unique_ptr<GisShape> GisShapePoint::NewEmpty() const {
    return std::make_unique<GisShapePoint>(GetDimension());
}

void GisShapePoint::CopyGeometryInto(GisShape& target) const {
    auto& t = static_cast<GisShapePoint&>(target);
    t.point_ = point_;
    t.hasPoint_ = hasPoint_;
}

// A point shape holds one point, so adding another replaces the first, and the ranges are set anew
// rather than widened.
void GisShapePoint::AppendPoint(const Point3D& point) {
    point_ = point;
    hasPoint_ = true;
    SetRanges(point.Z, point.Z, point.M, point.M);
}

void GisShapePoint::RecomputeBox() {
    if (hasPoint_)
        SetRanges(point_.Z, point_.Z, point_.M, point_.M);
}

// ------------------------------------------------------------------------------------------
// GisShapeBlock

GisShapeBlock::GisShapeBlock(ShapeType type, Dimension dimension, bool hasParts)
    : GisShape(type, dimension), block_(hasParts) {}

ExtentRect GisShapeBlock::Extent() const {
    if (IsEmpty())
        return EmptyExtent;
    const ExtentRect box = block_.Box();
    // A record may carry a box of NaN; it is treated as no extent at all.
    if (std::isnan(box.XMin))
        return EmptyExtent;
    return box;
}

int GisShapeBlock::GetNumParts() const {
    return IsEmpty() ? 0 : block_.NumParts();
}

int GisShapeBlock::GetPartSize(int part) const {
    return IsEmpty() ? 0 : block_.PartSize(part);
}

// An index outside the part gives a point at zero rather than an error, so callers should keep to
// GetNumParts and GetPartSize.
Point2D GisShapeBlock::GetPoint(int part, int index) const {
    const int at = block_.PointIndex(part, index);
    return at < 0 ? Point2D{} : block_.XY(at);
}

Point3D GisShapeBlock::GetPoint3D(int part, int index) const {
    const int at = block_.PointIndex(part, index);
    return at < 0 ? Point3D{} : PointAt(at);
}

Point3D GisShapeBlock::PointAt(int globalIndex) const {
    const Point2D xy = block_.XY(globalIndex);
    return {xy.X, xy.Y, block_.Z(globalIndex), block_.M(globalIndex)};
}

void GisShapeBlock::AddPart() {
    if (!block_.HasHeader()) {
        block_.InitEmpty();
    } else if (LastPartSize() > 0) {
        block_.AppendPart();
    }
    GeometryChanged();
}

void GisShapeBlock::ReservePoints(int count) {
    if (count > 0)
        block_.ReservePoints(static_cast<size_t>(count));
}

// A block without a part table, as multipoints use, counts all its points as one part.
int GisShapeBlock::LastPartSize() const {
    const int parts = block_.NumParts();
    if (!block_.HasParts())
        return block_.NumPoints();
    return parts == 0 ? 0 : block_.PartSize(parts - 1);
}

void GisShapeBlock::StorePoint(const Point3D& point) {
    if (!block_.HasHeader())
        block_.InitEmpty();
    // Has to be read before the append, after which the block is no longer empty.
    const bool first = block_.NumPoints() == 0;
    block_.AppendPoint(point, HasZValues(), HasMValues());
    WidenRanges(point, first);
    if (first) {
        block_.SetBox({point.X, point.Y, point.X, point.Y});
    } else if (LockLevel() == 0) {
        block_.SetBox(ExtendExtent(block_.Box(), point.X, point.Y));
    }
}

// Reached through AddPoints, which has already turned away empty spans and shapes with Z or M. The
// code relies on both: it reads points[0] and passes no ordinates to the block.
void GisShapeBlock::StoreLockedPoints(std::span<const Point2D> points) {
    if (!block_.HasHeader())
        block_.InitEmpty();
    const bool first = block_.NumPoints() == 0;
    block_.AppendPoints(points.data(), points.size());
    // Every Z and M is 0; under the lock only the shape's first point sets the box.
    WidenRanges({}, first);
    if (first)
        block_.SetBox({points[0].X, points[0].Y, points[0].X, points[0].Y});
}

void GisShapeBlock::RecomputeBox() {
    const int n = block_.NumPoints();
    if (n == 0)
        return;
    const Point2D first = block_.XY(0);
    ExtentRect box{first.X, first.Y, first.X, first.Y};
    for (int i = 1; i < n; ++i) {
        const Point2D p = block_.XY(i);
        box = ExtendExtent(box, p.X, p.Y);
    }
    if (block_.HasZValues() || block_.HasMValues()) {
        // Starting over at the first point makes the ranges shrink as well, so limits left by
        // points since removed do not survive.
        for (int i = 0; i < n; ++i)
            WidenRanges({0, 0, block_.Z(i), block_.M(i)}, i == 0);
    } else {
        SetRanges(0, 0, 0, 0);  // every Z and M reads as 0
    }
    block_.SetBox(box);
}

// Reads a record laid out as a 32-byte box, the counts, the part starts, the XY pairs, then for Z
// and for M a minimum, a maximum and one value per point. The block is given pointers into content
// instead of copies made here, so the buffer must stay valid while the block uses them. Any failed
// check returns false with the block cleared.
bool GisShapeBlock::AttachRecord(const std::uint8_t* content, size_t size, Dimension dimension) {
    ResetForRecord(dimension);
    // The previous record's views go with AttachShared, or with Clear when this one fails.
    const auto fail = [this] {
        block_.Clear();
        return false;
    };
    const bool hasParts = block_.HasParts();
    const size_t countsBytes = hasParts ? 8 : 4;
    if (size < 32 + countsBytes)
        return fail();
    const std::int32_t numParts = hasParts ? GeometryBlock::LoadI32(content + 32) : 1;
    const std::int32_t numPoints = GeometryBlock::LoadI32(content + 32 + (hasParts ? 4 : 0));
    // Negative counts must be rejected before the casts to size_t, which would turn them into huge
    // sizes.
    if (numParts < 0 || numPoints < 0)
        return fail();
    const size_t parts = hasParts ? static_cast<size_t>(numParts) : 0;
    const size_t points = static_cast<size_t>(numPoints);
    const size_t headerBytes = 32 + countsBytes + 4 * parts;
    // For a polygon with 2 parts and 10 points the header takes 32 + 8 + 8 = 48 bytes and the
    // points 160, so 208 are needed; Z adds 16 + 80 and brings it to 304.
    size_t need = headerBytes + 16 * points;
    if (need > size)
        return fail();
    // Part starts must begin at 0 (when there are points), rise and stay within the points.
    std::int32_t previous = 0;
    for (size_t p = 0; p < parts; ++p) {
        const std::int32_t start = GeometryBlock::LoadI32(content + 40 + 4 * p);
        // With 10 points the starts 0, 4, 4 pass, the repeated 4 marking an empty part, while 0,
        // 6, 4 and 0, 12 fail.
        if (start < previous || start > numPoints || (p == 0 && start != 0))
            return fail();
        previous = start;
    }
    const std::uint8_t* z = nullptr;
    const std::uint8_t* m = nullptr;
    double zMin = 0, zMax = 0, mMin = 0, mMax = 0;
    if (HasZ(dimension)) {
        if (need + 16 + 8 * points > size)
            return fail();
        zMin = GeometryBlock::LoadF64(content + need);
        zMax = GeometryBlock::LoadF64(content + need + 8);
        z = content + need + 16;
        // Moves past the Z section so that M, when present, is looked for right behind it.
        need += 16 + 8 * points;
    }
    if (HasM(dimension)) {
        if (need + 16 + 8 * points > size)
            return fail();
        mMin = GeometryBlock::LoadF64(content + need);
        mMax = GeometryBlock::LoadF64(content + need + 8);
        m = content + need + 16;
    }
    // Attached only after every size has been checked, so the block never refers to bytes beyond
    // the record.
    block_.AttachShared(content, content + headerBytes, z, m);
    // The ranges are taken from the record as written, not computed from its points.
    SetRanges(zMin, zMax, mMin, mMax);
    return true;
}

void GisShapeBlock::CopyGeometryInto(GisShape& target) const {
    auto& t = static_cast<GisShapeBlock&>(target);
    t.block_.CopyFrom(block_, t.HasZValues(), t.HasMValues());
}

// ------------------------------------------------------------------------------------------
// Kinds

GisShapeMultiPoint::GisShapeMultiPoint(Dimension dimension)
    : GisShapeBlock(ShapeType::MultiPoint, dimension, false) {}

std::unique_ptr<GisShape> GisShapeMultiPoint::NewEmpty() const {
    return std::make_unique<GisShapeMultiPoint>(GetDimension());
}

void GisShapeMultiPoint::AppendPoint(const Point3D& point) {
    StorePoint(point);
}

bool GisShapeMultiPoint::AppendPoints(std::span<const Point2D> points) {
    // Unlocked, every point also widens the box and the layer's extent.
    if (LockLevel() == 0)
        return false;
    StoreLockedPoints(points);
    return true;
}

GisShapeArc::GisShapeArc(Dimension dimension) : GisShapeBlock(ShapeType::Arc, dimension, true) {}

std::unique_ptr<GisShape> GisShapeArc::NewEmpty() const {
    return std::make_unique<GisShapeArc>(GetDimension());
}

// Keeps each part at two points or more, which lets an unlocked line be valid after its first
// point. Adding A stores A, A; adding B finds the two equal, drops the second and gives A, B;
// adding C gives A, B, C.
void GisShapeArc::AppendPoint(const Point3D& point) {
    if (!block_.HasHeader())
        block_.InitEmpty();
    const int size = LastPartSize();
    if (size == 0) {
        StorePoint(point);  // a part never holds a single point
    } else if (size == 2) {
        const int n = block_.NumPoints();
        if (block_.XY(n - 1) == block_.XY(n - 2))
            block_.RemoveLastPoint();
    }
    StorePoint(point);
}

void GisShapeArc::CompleteParts() {
    // Goes from the last part to the first, so that removing a part or inserting a point does not
    // shift the parts still to be visited.
    for (int part = block_.NumParts() - 1; part >= 0; --part) {
        const int size = block_.PartSize(part);
        if (size == 0) {
            block_.RemoveEmptyPart(part);
        } else if (size < 2) {
            // A part left with one point gets that point a second time, with its Z and M.
            block_.InsertPointAtPartEnd(part, PointAt(block_.PartStart(part)), HasZValues(),
                                        HasMValues());
        }
    }
}

GisShapePolygon::GisShapePolygon(Dimension dimension)
    : GisShapeBlock(ShapeType::Polygon, dimension, true) {}

std::unique_ptr<GisShape> GisShapePolygon::NewEmpty() const {
    return std::make_unique<GisShapePolygon>(GetDimension());
}

void GisShapePolygon::AppendPoint(const Point3D& point) {
    if (!block_.HasHeader())
        block_.InitEmpty();
    if (LockLevel() > 0) {
        // In a batch the ring is closed once, by Unlock; closing it at every point would also
        // drop a vertex equal to the first one in the middle of the ring.
        StorePoint(point);
        return;
    }
    if (LastPartSize() == 0) {
        StorePoint(point);
        StorePoint(point);
        return;
    }
    // Keep the ring closed: drop the closing point, add the new one, close again.
    const int parts = block_.NumParts();
    // The ring's first point is copied out before the block changes, and is needed again to close
    // the ring.
    const Point3D first = PointAt(block_.PartStart(parts - 1));
    // Assumes that the last point is the closing one. It repeats the first point, which stays in
    // the ring, so the box needs no shrinking. Adding A, B, C in turn gives A, A, then A, B, A,
    // then A, B, C, A.
    block_.RemoveLastPoint();
    StorePoint(point);
    // A new point equal to the first closes the ring by itself, so A, B, C, A followed by A stays
    // the same instead of gaining a double end.
    if (!(point.X == first.X && point.Y == first.Y))
        StorePoint(first);
}

bool GisShapePolygon::AppendPoints(std::span<const Point2D> points) {
    // Unlocked, every point moves the ring's closing point.
    if (LockLevel() == 0)
        return false;
    StoreLockedPoints(points);
    return true;
}

// Closes the rings that a batch left open: A, B, C becomes A, B, C, A, and a ring whose ends
// already meet is left alone. Parts are visited backwards because removals and insertions shift
// what comes after them.
void GisShapePolygon::CompleteParts() {
    for (int part = block_.NumParts() - 1; part >= 0; --part) {
        const int size = block_.PartSize(part);
        if (size == 0) {
            block_.RemoveEmptyPart(part);
            continue;
        }
        const int start = block_.PartStart(part);
        // Only X and Y are compared, so a ring whose ends differ in Z or M alone counts as closed.
        // A single point equals itself, hence the separate size test.
        if (size < 2 || !(block_.XY(start) == block_.XY(start + size - 1))) {
            block_.InsertPointAtPartEnd(part, PointAt(start), HasZValues(), HasMValues());
        }
    }
}

// ------------------------------------------------------------------------------------------
// GisShapeComplex

GisShapeComplex::GisShapeComplex(Dimension dimension) : GisShape(ShapeType::Complex, dimension) {}

// Takes ownership of the member and detaches it from its layer, so that later changes to it are
// not reported there as if it were a shape of its own. A null pointer is ignored.
void GisShapeComplex::AddShape(std::unique_ptr<GisShape> shape) {
    if (!shape)
        return;
    shape->SetLayer(nullptr);
    members_.push_back(std::move(shape));
    GeometryChanged();
}

// Computed from the members on each call; with no box stored here, none can fall behind when a
// member changes.
ExtentRect GisShapeComplex::Extent() const {
    ExtentRect e = EmptyExtent;
    for (const auto& m : members_)
        e = UnionExtent(e, m->Extent());
    return e;
}

int GisShapeComplex::GetNumParts() const {
    int n = 0;
    for (const auto& m : members_)
        n += m->GetNumParts();
    return n;
}

int GisShapeComplex::GetNumPoints() const {
    int n = 0;
    for (const auto& m : members_)
        n += m->GetNumPoints();
    return n;
}

// Parts are numbered through all members in order. With members of 2 and 3 parts, part 3 is part 1
// of the second member: 3 is not below 2, so 2 is subtracted and the search goes on. localPart is
// set only when a member is found.
const GisShape* GisShapeComplex::MemberOfPart(int part, int& localPart) const {
    if (part < 0)
        return nullptr;
    for (const auto& m : members_) {
        const int parts = m->GetNumParts();
        if (part < parts) {
            localPart = part;
            return m.get();
        }
        part -= parts;
    }
    return nullptr;
}

int GisShapeComplex::GetPartSize(int part) const {
    int local = 0;
    const GisShape* m = MemberOfPart(part, local);
    return m ? m->GetPartSize(local) : 0;
}

Point2D GisShapeComplex::GetPoint(int part, int index) const {
    int local = 0;
    const GisShape* m = MemberOfPart(part, local);
    return m ? m->GetPoint(local, index) : Point2D{};
}

Point3D GisShapeComplex::GetPoint3D(int part, int index) const {
    int local = 0;
    const GisShape* m = MemberOfPart(part, local);
    return m ? m->GetPoint3D(local, index) : Point3D{};
}

// New parts and points go to the member added last, so a member must exist first; without one the
// call does nothing.
void GisShapeComplex::AddPart() {
    if (!members_.empty())
        members_.back()->AddPart();
}

std::unique_ptr<GisShape> GisShapeComplex::NewEmpty() const {
    return std::make_unique<GisShapeComplex>(GetDimension());
}

void GisShapeComplex::CopyGeometryInto(GisShape& target) const {
    auto& t = static_cast<GisShapeComplex&>(target);
    t.members_.clear();
    // Members are copied deeply, with their own flags and field values, so the two shapes share no
    // geometry objects.
    for (const auto& m : members_)
        t.members_.push_back(m->CreateCopy());
}

void GisShapeComplex::AppendPoint(const Point3D& point) {
    if (!members_.empty())
        members_.back()->AddPoint3D(point);
}

// Creates an empty shape of the given kind. ShapeType::Unknown, or a value outside the
// enumeration, gives a null pointer, which callers have to test for.
std::unique_ptr<GisShape> MakeShape(ShapeType type, Dimension dimension) {
    switch (type) {
        case ShapeType::Point:
            return std::make_unique<GisShapePoint>(dimension);
        case ShapeType::MultiPoint:
            return std::make_unique<GisShapeMultiPoint>(dimension);
        case ShapeType::Arc:
            return std::make_unique<GisShapeArc>(dimension);
        case ShapeType::Polygon:
            return std::make_unique<GisShapePolygon>(dimension);
        case ShapeType::Complex:
            return std::make_unique<GisShapeComplex>(dimension);
        case ShapeType::Unknown:
            break;
    }
    return nullptr;
}

}  // namespace gis
