/*
 * Keeps a vector layer's fields and changed shapes in memory and merges those shapes with the
 * records a format reads from its file. Edited and new shapes live in `editList_`, ordered by uid,
 * with `editUids_` as a parallel list that must change in step with it. An enumeration starts a
 * cursor and pulls shapes from it: file records first, each replaced by its edited copy where
 * there is one, then the new shapes, or just the spatial index's candidates for a small query box.
 * Inserting into the edit list or cutting it raises `editListGeneration_`, which tells running
 * cursors to find their place again. Fields are looked up through name indexes built on demand, so
 * code that changes names or the field list has to drop them.
 */
#include "gis/vector/GisLayerVector.h"

#include <algorithm>
#include <filesystem>

#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisViewer.h"

namespace gis {

namespace {

// Fixed cursor slots. FindFirst and FindNext share one, so a new FindFirst ends the walk before
// it; GetShape has its own, so a lookup by uid leaves that walk's file cursor alone.
constexpr size_t kFindCursor = 0;      // FindFirst / FindNext
constexpr size_t kGetShapeCursor = 1;  // GetShape
constexpr size_t kFirstLeasedCursor = 2;

// For a query box 1000 units wide the margin is 1e-7 with the first divisor and 0.001 with the
// second.
constexpr double kWidenDivisor = 1e10;
constexpr double kViewerFindWidenDivisor = 1e6;

// Masks tested through Bit() in CreateShape. A kind must pass IsCreatableKind as well, so a set
// bit alone does not make it creatable.
constexpr std::uint32_t kAllKinds =
    (1u << 0) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6);
constexpr std::uint32_t kAllDimensions = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);

// There is no default label, so a compiler that checks switches over enums can point out a newly
// added kind. A value outside the enumerators reaches the final return and is refused.
bool IsCreatableKind(ShapeType kind) {
    switch (kind) {
        case ShapeType::Point:
        case ShapeType::MultiPoint:
        case ShapeType::Arc:
        case ShapeType::Polygon:
        case ShapeType::Complex:
            return true;
        case ShapeType::Unknown:
            break;
    }
    return false;
}

// A query box as the enumeration uses it.
struct Query {
    ExtentRect box = EmptyExtent;
    // A default Query matches nothing, which is what WidenQuery returns for a box inverted in both
    // axes.
    bool matchNothing = true;
    // The query covers the whole world: shapes without geometry (no position) are yielded too.
    bool wholeWorld = false;
};

// The query box widened on every side by its larger side / divisor (1e-10 for a point), so
// that shapes touching it within rounding are met. Boxes reaching a tenth of the whole world on
// every side stay as they are and count as the whole world; a box inverted in both axes
// matches nothing.
Query WidenQuery(const ExtentRect& e, double divisor) {
    if (e.XMin > e.XMax && e.YMin > e.YMax)
        return {};
    // One limit serves all four sides, so this takes WholeWorld to reach equally far from 0 in
    // each direction.
    const double tenth = WholeWorld.XMax / 10;
    if (e.XMin <= -tenth && e.YMin <= -tenth && e.XMax >= tenth && e.YMax >= tenth)
        return {e, false, true};
    // The larger side sets the margin for both axes, so a flat box still gets some height: 200 x 0
    // with divisor 1e10 grows by 2e-8 on every side.
    double d = std::max(e.XMax - e.XMin, e.YMax - e.YMin) / divisor;
    if (d == 0)
        d = 1e-10;
    return {{e.XMin - d, e.YMin - d, e.XMax + d, e.YMax + d}, false, false};
}

// A file's value of a column of type `type` (and `decimals`) read as text: the column's text
// without the blanks around it, null where the column's own reading finds no value. A reader
// that hands out a typed value (a value decoded before the field became text) gives its column
// text.
GisValue ColumnTextValue(const GisValue& value, GisFieldType type, int decimals) {
    // Unassigned and null are passed on as they are, so the caller can still tell them apart.
    if (value.IsUnassigned() || value.IsNull())
        return value;
    if (!value.IsText())
        return GisValue(value.ToColumnText(decimals));
    std::string_view text = value.Text();
    // Only spaces and NUL bytes are trimmed; a tab stays part of the value.
    const auto blank = [](char c) { return c == ' ' || c == '\0'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // The order matters: front() may be called only once the text is known not to be empty. A
    // number column holding " 12 " gives "12", one holding " ***" gives null; in a boolean column
    // only a lone "?" does.
    const bool none = text.empty() || (type != gisFieldTypeBoolean && text.front() == '*') ||
                      (type == gisFieldTypeBoolean && text == "?");
    if (none)
        return GisValue::MakeNull();
    return GisValue(text);
}

}  // namespace

struct GisLayerVector::Cursor {
    // An enumeration moves from File to Edit to Done and never back. With the index in use it
    // walks `candidates` instead and goes straight to Done.
    enum class Phase { File, Edit, Done };

    bool inUse = false;
    Query query;
    bool useIndex = false;
    std::vector<int> candidates;
    size_t nextCandidate = 0;
    Phase phase = Phase::Done;
    // The uid from which the next file record is asked for, one past the last record read.
    int nextFileUid = 1;
    size_t editPosition = 0;
    // The list generation for which `editPosition` holds. When it is out of date, the position is
    // found again from `lastEditUid`.
    std::uint64_t editGeneration = 0;
    int lastEditUid = 0;
    // Created at first need and kept from one enumeration to the next; only ResetCursors drops it.
    std::unique_ptr<FileCursor> file;

    // The final test for file, edited and indexed shapes alike. A deleted shape fails here, and
    // since it stands in for its file record, the record disappears with it.
    bool Matches(const GisShape& shape) const {
        if (shape.IsDeleted())
            return false;
        if (shape.IsEmpty())
            return query.wholeWorld;
        return ExtentsMeet(shape.Extent(), query.box);
    }
};

// A cursor slot held for one enumeration, so that nested enumerations do not disturb it.
class GisLayerVector::CursorLease {
public:
    explicit CursorLease(GisLayerVector& layer) {
        // Takes the first free slot. CursorAt adds slots as needed, so the search always ends: an
        // enumeration inside another gets slot 3 while the outer one holds slot 2.
        for (size_t slot = kFirstLeasedCursor;; ++slot) {
            Cursor& c = layer.CursorAt(slot);
            if (!c.inUse) {
                cursor_ = &c;
                break;
            }
        }
        cursor_->inUse = true;
    }
    // Runs also when a callback throws, so the slot is not lost. The file cursor stays in the slot
    // for the next lease.
    ~CursorLease() {
        cursor_->inUse = false;
        cursor_->phase = Cursor::Phase::Done;
    }
    // A copy would release the slot a second time, perhaps while another enumeration holds it.
    CursorLease(const CursorLease&) = delete;
    CursorLease& operator=(const CursorLease&) = delete;
    Cursor& Get() { return *cursor_; }

private:
    Cursor* cursor_ = nullptr;
};

GisLayerVector::GisLayerVector() : acceptedKinds_(kAllKinds), acceptedDimensions_(kAllDimensions) {}

// Defined here because Cursor is complete only in this file, and destroying the cursors needs the
// complete type.
GisLayerVector::~GisLayerVector() = default;

// ---- fields -------------------------------------------------------------------------------

GisFieldInfo* GisLayerVector::FieldInfo(int index) {
    // An index of -1 gives null, so a FindField answer can be passed in unchecked.
    if (index < 0 || index >= FieldCount())
        return nullptr;
    return fields_[static_cast<size_t>(index)].get();
}

const GisFieldInfo* GisLayerVector::FieldInfo(int index) const {
    if (index < 0 || index >= FieldCount())
        return nullptr;
    return fields_[static_cast<size_t>(index)].get();
}

// The entries hold positions in `fields_` and the recent answers include misses, so both go stale
// as soon as a name changes or a field is added or removed.
void GisLayerVector::DropNameIndexes() const {
    for (NameIndex* index : {&nameIndex_, &storedIndex_}) {
        index->valid = false;
        index->entries.clear();
        index->recentCount = 0;
        index->recentNext = 0;
    }
}

int GisLayerVector::FindInIndex(std::string_view name, bool stored) const {
    NameIndex& index = stored ? storedIndex_ : nameIndex_;
    // Built at the first lookup after a drop, so adding many fields in a row does not sort the
    // list for each one.
    if (!index.valid) {
        index.entries.clear();
        index.entries.reserve(fields_.size());
        for (size_t i = 0; i < fields_.size(); ++i) {
            const std::string& n = stored ? fields_[i]->StoredName : fields_[i]->Name;
            index.entries.emplace_back(FoldCaseLocale(n), static_cast<int>(i));
        }
        // Stable, so that among names equal ignoring case the first field comes first.
        std::stable_sort(index.entries.begin(), index.entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        index.valid = true;
    }
    // Recent names are compared exactly, without folding: "Area" and "AREA" take separate places
    // with the same answer. Misses are kept too, as -1.
    for (size_t i = 0; i < index.recentCount; ++i) {
        if (index.recent[i].first == name)
            return index.recent[i].second;
    }
    const int answer = SearchIndex(index, name);
    auto& slot = index.recent[index.recentNext];
    slot.first.assign(name);
    slot.second = answer;
    // The recent list is a ring: once it is full, the next new name overwrites the oldest one.
    index.recentNext = (index.recentNext + 1) % index.recent.size();
    index.recentCount = std::min(index.recentCount + 1, index.recent.size());
    return answer;
}

int GisLayerVector::SearchIndex(const NameIndex& index, std::string_view name) {
    // The fold of a short ASCII name is its lower case: build it on the stack.
    char folded[64];
    // Declared outside the branch because `keyView` points into it until the search is done.
    std::string key;
    std::string_view keyView;
    // Names over 64 bytes or with non-ASCII characters need the full fold. Both ways must agree
    // with the fold used for the entries, or the binary search would miss.
    if (name.size() <= sizeof folded && IsAscii(name)) {
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            folded[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
        }
        keyView = std::string_view(folded, name.size());
    } else {
        key = FoldCaseLocale(name);
        keyView = key;
    }
    // lower_bound stops at the first of equal keys. With "Area" as field 0 and "AREA" as field 3,
    // "area" finds field 0.
    const auto it = std::lower_bound(
        index.entries.begin(), index.entries.end(), keyView,
        [](const auto& e, std::string_view k) { return std::string_view(e.first) < k; });
    if (it == index.entries.end() || it->first != keyView)
        return -1;
    return it->second;
}

int GisLayerVector::LookUpField(std::string_view name, bool stored, int& lastAnswer) const {
    if (fields_.empty()) {
        DropNameIndexes();
        lastAnswer = -1;
        return -1;
    }
    // Callers often walk the fields in order: try the one after the previous answer first.
    const int p = lastAnswer;
    // The bounds keep p + 1 inside the list even if fields were removed since the last answer:
    // with 10 fields, p from 1 to 7 qualifies. The guess needs the exact spelling; other names go
    // to the index.
    if (p > 0 && p < FieldCount() - 2) {
        const GisFieldInfo& next = *fields_[static_cast<size_t>(p) + 1];
        if ((stored ? next.StoredName : next.Name) == name)
            return lastAnswer = p + 1;
    }
    return lastAnswer = FindInIndex(name, stored);
}

// Current and stored names each remember their own last answer, so a walk over one does not spoil
// the guess for the other.
int GisLayerVector::FindField(std::string_view name) const {
    return LookUpField(name, false, lastFound_);
}

int GisLayerVector::FindFieldByStoredName(std::string_view name) const {
    return LookUpField(name, true, lastStoredFound_);
}

void GisLayerVector::AddFieldInternal(const std::string& name, GisFieldType type, int width,
                                      int decimal, bool fromFile) {
    // A field marked deleted is still found by name, so it also blocks a new field of that name.
    if (FindField(name) >= 0)
        throw GisException(GisError::FieldExists, name);
    auto field = std::make_unique<GisFieldInfo>();
    field->FieldType = type;
    field->Name = field->StoredName = name;
    field->Width = field->StoredWidth = width;
    field->Decimal = field->StoredDecimal = decimal;
    field->InFile = fromFile;
    field->WidthFromFile = fromFile;
    fields_.push_back(std::move(field));
    DropNameIndexes();
    // Fields read from the layer's file are not a change to save.
    if (!fromFile)
        SetModified(true);
}

void GisLayerVector::AddField(const std::string& name, GisFieldType type, int width, int decimal) {
    AddFieldInternal(name, type, width, decimal, false);
}

void GisLayerVector::AddFieldFromFile(const std::string& name, GisFieldType type, int width,
                                      int decimal) {
    AddFieldInternal(name, type, width, decimal, true);
}

void GisLayerVector::RenameField(const std::string& oldName, const std::string& newName, int width,
                                 int decimal) {
    const int index = FindField(oldName);
    GisFieldInfo* field = FieldInfo(index);
    if (field == nullptr)
        throw GisException(GisError::FieldNotExist, oldName);
    if (field->IsReadOnly())
        throw GisException(GisError::FieldReadOnly, oldName);
    // Names that differ only in the case of ASCII letters count as the same, so renaming "AREA" to
    // "Area" leaves the name as it is. Width and decimals are still applied below.
    const bool differ = !EqualsIgnoreCaseAscii(oldName, newName);
    if (differ) {
        // The field itself does not block its own new spelling ("łąka" to "ŁĄKA").
        const int other = FindField(newName);
        if (other >= 0 && other != index)
            throw GisException(GisError::FieldExists, newName);
        // `StoredName` keeps its value, so the column can still be found in the file under its old
        // name.
        field->Name = newName;
        SetModified(true);
    }
    if (field->Width != width || field->Decimal != decimal) {
        field->Width = width;
        field->Decimal = decimal;
        SetModified(true);
    }
    DropNameIndexes();
}

void GisLayerVector::DeleteField(const std::string& name) {
    GisFieldInfo* field = FieldInfo(FindField(name));
    if (field == nullptr)
        throw GisException(GisError::FieldNotExist, name);
    if (field->IsReadOnly())
        throw GisException(GisError::FieldReadOnly, name);
    // The field is only marked. Its place must stay taken, because shapes keep their changed
    // values by field index and removing it would shift the later ones. Names and positions are
    // unchanged, so the name indexes remain valid.
    field->Deleted = true;
    SetModified(true);
}

void GisLayerVector::RestoreFields(const std::vector<GisFieldInfo>& saved) {
    // Fields added after `saved` was taken sit at the end and are cut off. From here on the list
    // is no longer than `saved`, which keeps saved[i] in range.
    if (fields_.size() > saved.size())
        fields_.resize(saved.size());
    // Cut as well, so that a field added later at the same index does not inherit the text
    // conversion of a removed one.
    if (textColumns_.size() > saved.size())
        textColumns_.resize(saved.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
        GisFieldInfo& field = *fields_[i];
        // A field whose type has changed since, for example through MakeTextField, keeps all its
        // present settings, name and deletion mark included.
        if (field.FieldType != saved[i].FieldType)
            continue;
        field.Name = saved[i].Name;
        field.Width = saved[i].Width;
        field.Decimal = saved[i].Decimal;
        field.Deleted = saved[i].Deleted;
        field.WidthFromFile = saved[i].WidthFromFile;
    }
    DropNameIndexes();
    SetModified(true);
}

void GisLayerVector::ImportStructure(const GisLayerVector& source) {
    // The loop below adds fields to this layer; with the layer as its own source it would be
    // growing the list it walks.
    if (&source == this)
        return;
    for (const auto& field : source.Fields()) {
        // Computed fields are left out, except the uid field, which goes over as the plain field
        // ORIG_ID.
        if (field->NotExported || (field->Computed && !field->IsUid))
            continue;
        if (field->Deleted) {
            // Only a field of exactly that current name (ignoring case) follows the deletion.
            GisFieldInfo* own = FieldInfo(FindField(field->Name));
            if (own != nullptr && !own->Deleted) {
                own->Deleted = true;
                SetModified(true);
            }
            continue;
        }
        const std::string target = field->IsUid ? std::string("ORIG_ID") : field->Name;
        // The first definition wins: when a second source also has a NAME field, the width from
        // the first one stays.
        if (FindField(target) >= 0)
            continue;
        AddField(target, field->FieldType, field->Width, field->Decimal);
        // AddField has just put the new field at the end, so back() is that field. It leaves
        // `WidthFromFile` false, so the source's flag is carried over here.
        fields_.back()->IsUid = field->IsUid;
        fields_.back()->WidthFromFile = field->WidthFromFile;
    }
}

void GisLayerVector::MakeTextField(int index) {
    GisFieldInfo* field = FieldInfo(index);
    if (field == nullptr)
        throw GisException(GisError::FieldNotExist, std::to_string(index));
    if (field->FieldType == gisFieldTypeString)
        return;
    const auto slot = static_cast<size_t>(index);
    if (textColumns_.size() <= slot)
        textColumns_.resize(fields_.size());
    // Must be stored before the type is overwritten: FileValue needs the old type and the stored
    // decimals to turn later reads into text.
    textColumns_[slot] = {true, field->FieldType, field->StoredDecimal};
    const int decimals = field->Decimal;
    field->FieldType = gisFieldTypeString;
    field->Decimal = 0;
    SetModified(true);
    // Values already held by edited shapes do not pass through FileValue, so they are turned into
    // text here, with the decimals the field had until now.
    for (const auto& shape : editList_) {
        const GisValue value = shape->ChangedValues().At(slot);
        if (value.IsUnassigned() || value.IsNull() || value.IsText())
            continue;
        std::string text = value.ToColumnText(decimals);
        shape->SetFieldAt(index, GisValue(std::move(text)));
    }
}

GisValue GisLayerVector::FileValue(int uid, int index, const GisFieldInfo& field) {
    GisValue value = ReadFileValue(uid, index, field);
    const auto slot = static_cast<size_t>(index);
    // `textColumns_` grows only in MakeTextField and may be shorter than the field list; an index
    // beyond its end means no conversion.
    if (slot >= textColumns_.size() || !textColumns_[slot].on)
        return value;
    return ColumnTextValue(value, textColumns_[slot].type, textColumns_[slot].decimals);
}

void GisLayerVector::SetFieldNameFromFile(int index, std::string name) {
    GisFieldInfo* field = FieldInfo(index);
    if (field == nullptr)
        return;
    // Unlike RenameField this neither checks for duplicates nor marks the layer as modified.
    field->Name = std::move(name);
    DropNameIndexes();
}

void GisLayerVector::ClearFields() {
    fields_.clear();
    textColumns_.clear();
    DropNameIndexes();
    lastFound_ = lastStoredFound_ = -1;
}

// ---- edit list ----------------------------------------------------------------------------

size_t GisLayerVector::EditListPosition(int uid) const {
    // Uids of a layer built in memory run 1, 2, 3, ...: try the dense place first, then search
    // the contiguous copy of the uids (not the shapes, which would cost a cache miss a probe).
    const size_t dense = static_cast<size_t>(uid) - 1;
    // The uid test guards the subtraction above, which wraps round for 0. With uids 1, 2, 3, 5,
    // uid 3 is found at once at place 2, while 4 and 5 are searched and both give 3. The result is
    // an insertion place, so callers must check what stands there.
    if (uid >= 1 && dense < editUids_.size() && editUids_[dense] == uid)
        return dense;
    return static_cast<size_t>(std::lower_bound(editUids_.begin(), editUids_.end(), uid) -
                               editUids_.begin());
}

GisShape* GisLayerVector::FindInEditList(int uid) const {
    const size_t at = EditListPosition(uid);
    if (at < editList_.size() && editList_[at]->Uid() == uid)
        return editList_[at].get();
    return nullptr;
}

GisShape* GisLayerVector::AppendToEditList(std::unique_ptr<GisShape> shape) {
    // A uid not above the last one has to go to its sorted place. A plain append moves no other
    // shape, so it leaves the generation alone and running cursors keep their positions.
    if (!editList_.empty() && editList_.back()->Uid() >= shape->Uid()) {
        return InsertIntoEditList(std::move(shape));
    }
    editUids_.push_back(shape->Uid());
    editList_.push_back(std::move(shape));
    return editList_.back().get();
}

GisShape* GisLayerVector::InsertIntoEditList(std::unique_ptr<GisShape> shape) {
    const size_t at = EditListPosition(shape->Uid());
    // Taken before the move below empties `shape`. The shape itself does not move in memory when
    // the list shifts, so the pointer stays good until the shape is dropped.
    GisShape* raw = shape.get();
    editUids_.insert(editUids_.begin() + static_cast<std::ptrdiff_t>(at), raw->Uid());
    editList_.insert(editList_.begin() + static_cast<std::ptrdiff_t>(at), std::move(shape));
    ++editListGeneration_;
    return raw;
}

void GisLayerVector::ClearEditList() {
    editList_.clear();
    editUids_.clear();
    ++editListGeneration_;
}

void GisLayerVector::EnterInIndex(const GisShape& shape) {
    if (rtree_)
        rtree_->Insert(shape.Uid(), shape.Extent());
}

void GisLayerVector::ShapeGeometryChanged(GisShape& shape, bool widenExtent) {
    // The extent only grows here. When a shape shrinks, it takes RecomputeExtent to bring the
    // extent back in.
    if (widenExtent && !shape.IsEmpty())
        SetExtent(UnionExtent(Extent(), shape.Extent()));
    if (shape.IsEditable() && shape.Layer() == this)
        EnterInIndex(shape);
}

// ---- shapes -------------------------------------------------------------------------------

GisShape* GisLayerVector::CreateShape(ShapeType kind, Dimension dimension) {
    if (dimension == Dimension::Default)
        dimension = defaultDimension_;
    // A refused kind or dimension gives null, not an exception, and nothing in the layer has
    // changed by then.
    if (!IsCreatableKind(kind) || (acceptedKinds_ & Bit(kind)) == 0 ||
        (acceptedDimensions_ & Bit(dimension)) == 0) {
        return nullptr;
    }
    std::unique_ptr<GisShape> shape = MakeShape(kind, dimension);
    shape->SetLayer(this);
    // The uid must be set before the shape enters the edit list, which is ordered by it.
    shape->SetUid(GetNewUid());
    shape->SetNew(true);
    shape->SetEditable(true);
    shape->SetModified(true);
    GisShape* raw = AppendToEditList(std::move(shape));
    EnterInIndex(*raw);
    SetModified(true);
    return raw;
}

GisShape* GisLayerVector::AddShape(const GisShape* shape, bool copyAttributes) {
    if (shape == nullptr)
        return nullptr;
    // Layers of this program never need converting between coordinate systems: the merge's
    // output has no known system, so a copy is always a plain copy.
    std::unique_ptr<GisShape> copy = shape->CreateCopy();
    const bool fromOtherLayer = shape->Layer() != this;
    copy->SetLayer(this);
    copy->SetUid(GetNewUid());
    copy->SetNew(true);
    copy->SetEditable(true);
    copy->SetModified(true);
    GisShape* raw = AppendToEditList(std::move(copy));
    EnterInIndex(*raw);
    SetModified(true);
    if (!raw->IsEmpty() && !(raw->Extent() == Extent())) {
        SetExtent(UnionExtent(Extent(), raw->Extent()));
    }
    // Changed values are kept by field index, and the other layer's indexes mean nothing here: its
    // field 2 may be field 5 in this layer. They must go before CopyFields writes the values anew.
    if (fromOtherLayer)
        raw->DropChangedValues();
    if (copyAttributes && shape->Layer() != nullptr) {
        // The fields have to exist before the values are copied into them.
        ImportStructure(*shape->Layer());
        raw->CopyFields(*shape);
    }
    return raw;
}

GisShape* GisLayerVector::GetShape(int uid) {
    if (uid < 1)
        return nullptr;
    return ShapeByUidOnCursor(CursorAt(kGetShapeCursor), uid);
}

int GisLayerVector::GetLastUid() {
    // The list is ordered, so its last uid is the highest. An empty list gives 0, which makes 1
    // the first new uid.
    return editList_.empty() ? 0 : editList_.back()->Uid();
}

int GisLayerVector::GetNewUid() {
    return GetLastUid() + 1;
}

GisShape* GisLayerVector::MakeEditable(GisShape* shape) {
    if (shape == nullptr)
        return nullptr;
    if (shape->IsEditable() && shape->Uid() != 0 && shape->Layer() == this)
        return shape;
    if (shape->Uid() == 0) {
        // A free shape becomes a new shape of the layer: a change to save, inside the extent.
        std::unique_ptr<GisShape> copy = shape->CreateCopy();
        copy->SetLayer(this);
        copy->SetUid(GetNewUid());
        copy->SetNew(true);
        copy->SetEditable(true);
        copy->SetModified(true);
        GisShape* raw = AppendToEditList(std::move(copy));
        EnterInIndex(*raw);
        if (!raw->IsEmpty())
            SetExtent(UnionExtent(Extent(), raw->Extent()));
        SetModified(true);
        return raw;
    }
    // An edited copy already in the list is reused; a second one with the same uid would split the
    // edits between two objects.
    if (GisShape* held = FindInEditList(shape->Uid())) {
        held->SetEditable(true);
        return held;
    }
    // The copy is not marked as new, so enumerations yield it in the place of its file record and
    // skip it in the edit phase. It may belong before shapes already listed, hence the insert.
    std::unique_ptr<GisShape> copy = shape->CreateCopy();
    copy->SetLayer(this);
    copy->SetEditable(true);
    return InsertIntoEditList(std::move(copy));
}

void GisLayerVector::Delete(int uid) {
    GisShape* shape = MakeEditable(GetShape(uid));
    if (shape == nullptr)
        return;
    // The shape stays in the edit list as a mark that hides its file record; taking it out would
    // bring the record back. An unknown uid has ended above without effect.
    shape->SetDeleted(true);
    EnterInIndex(*shape);
    shape->SetModified(true);
    SetModified(true);
}

void GisLayerVector::DiscardShapesAbove(int uid) {
    // The number of shapes that stay. With uids 1, 2, 5, 7 and `uid` 5 it is 3: shape 7 goes, and
    // the next new uid is 6.
    const auto keep = static_cast<size_t>(
        std::upper_bound(editUids_.begin(), editUids_.end(), uid) - editUids_.begin());
    if (keep == editList_.size())
        return;
    // Has to come before the resize, since the uids are read from the shapes about to be
    // destroyed.
    if (rtree_) {
        for (size_t i = keep; i < editList_.size(); ++i)
            rtree_->Remove(editList_[i]->Uid());
    }
    editList_.resize(keep);
    editUids_.resize(keep);
    ++editListGeneration_;
    ResetCursors();
    SetModified(true);
}

// ---- enumeration --------------------------------------------------------------------------

GisLayerVector::Cursor& GisLayerVector::CursorAt(size_t slot) {
    // Cursors are held by pointer, so adding slots does not move the ones that running
    // enumerations refer to.
    while (cursors_.size() <= slot)
        cursors_.push_back(std::make_unique<Cursor>());
    return *cursors_[slot];
}

void GisLayerVector::ResetCursors() {
    // Every walk in progress ends: the next step on any cursor returns null until StartCursor runs
    // again. `inUse` is left alone, because a lease may still hold its slot.
    for (auto& c : cursors_) {
        c->file.reset();
        c->phase = Cursor::Phase::Done;
    }
}

// Prepares a cursor for a new walk. The index is used only when the box, before widening, covers
// less than an eighth of the layer's area: for a layer of 80000 square units, less than 10000. A
// layer extent without area therefore always scans.
void GisLayerVector::StartCursor(Cursor& cursor, const ExtentRect& extent, double widenDivisor) {
    cursor.query = WidenQuery(extent, widenDivisor);
    // The index never holds shapes without geometry, so a whole-world query scans.
    cursor.useIndex = rtree_ != nullptr && !cursor.query.matchNothing && !cursor.query.wholeWorld &&
                      ExtentArea(extent) < ExtentArea(Extent()) / 8;
    cursor.candidates.clear();
    cursor.nextCandidate = 0;
    if (cursor.useIndex)
        rtree_->Query(cursor.query.box, cursor.candidates);
    cursor.phase = cursor.query.matchNothing ? Cursor::Phase::Done : Cursor::Phase::File;
    cursor.nextFileUid = 1;
    cursor.editPosition = 0;
    cursor.editGeneration = editListGeneration_;
    cursor.lastEditUid = 0;
}

GisShape* GisLayerVector::ShapeByUidOnCursor(Cursor& cursor, int uid) {
    // The edit list comes first because it holds the newer state. The result may be a deleted
    // shape, which enumerations filter out through Matches.
    if (GisShape* held = FindInEditList(uid))
        return held;
    if (!cursor.file)
        cursor.file = NewFileCursor();
    if (!cursor.file)
        return nullptr;
    return ReadFileShape(*cursor.file, uid);
}

GisShape* GisLayerVector::NextOnCursor(Cursor& cursor) {
    if (cursor.phase == Cursor::Phase::Done)
        return nullptr;
    // The candidates were collected at the start, so shapes added since are not met. Each one is
    // tested again, as it may have been moved or deleted in the meantime.
    if (cursor.useIndex) {
        while (cursor.nextCandidate < cursor.candidates.size()) {
            const int uid = cursor.candidates[cursor.nextCandidate++];
            GisShape* shape = ShapeByUidOnCursor(cursor, uid);
            if (shape != nullptr && cursor.Matches(*shape))
                return shape;
        }
        cursor.phase = Cursor::Phase::Done;
        return nullptr;
    }
    if (cursor.phase == Cursor::Phase::File) {
        if (!cursor.file)
            cursor.file = NewFileCursor();
        while (cursor.file) {
            GisShape* shape = ReadNextFileShape(*cursor.file, cursor.nextFileUid);
            if (shape == nullptr)
                break;
            cursor.nextFileUid = shape->Uid() + 1;
            // The edited copy replaces the record before the test, so a shape moved out of the box
            // is skipped and one moved into it is found.
            if (GisShape* edited = FindInEditList(shape->Uid()))
                shape = edited;
            if (cursor.Matches(*shape))
                return shape;
        }
        cursor.phase = Cursor::Phase::Edit;
    }
    if (cursor.editGeneration != editListGeneration_) {
        // Shapes were inserted before the end: find the place after the last one yielded.
        const auto it = std::upper_bound(editList_.begin(), editList_.end(), cursor.lastEditUid,
                                         [](int u, const auto& s) { return u < s->Uid(); });
        // Example: in 5, 7, 9 shape 7 was last and the position is 2. Inserting 3 would make place
        // 2 yield 7 again; the search gives 3, which is shape 9.
        cursor.editPosition = static_cast<size_t>(it - editList_.begin());
        cursor.editGeneration = editListGeneration_;
    }
    // The size is read anew at each step, so new shapes that a callback appends are met in the
    // same walk if they match.
    while (cursor.editPosition < editList_.size()) {
        GisShape* shape = editList_[cursor.editPosition++].get();
        cursor.lastEditUid = shape->Uid();
        // Edited copies of file records were yielded in the file's order already.
        if (shape->IsNew() && cursor.Matches(*shape))
            return shape;
    }
    cursor.phase = Cursor::Phase::Done;
    return nullptr;
}

GisShape* GisLayerVector::FindFirst(const ExtentRect& extent) {
    Cursor& cursor = CursorAt(kFindCursor);
    StartCursor(cursor, extent, Viewer() != nullptr ? kViewerFindWidenDivisor : kWidenDivisor);
    return NextOnCursor(cursor);
}

GisShape* GisLayerVector::FindNext() {
    // Returns null when no FindFirst came before, since a fresh cursor starts out as Done.
    return NextOnCursor(CursorAt(kFindCursor));
}

bool GisLayerVector::Enumerate(const ExtentRect& extent, const ShapeCallback& callback) {
    CursorLease lease(*this);
    Cursor& cursor = lease.Get();
    StartCursor(cursor, extent, kWidenDivisor);
    while (GisShape* shape = NextOnCursor(cursor)) {
        // Reset for each shape; a callback that sets it ends the walk, and the caller gets false.
        bool abort = false;
        callback(*shape, abort);
        if (abort)
            return false;
    }
    return true;
}

bool GisLayerVector::ForEach(const ExtentRect& extent, const ShapeCallback& callback) {
    try {
        // Exceptions thrown by the callback are caught here as well and reported under the layer's
        // name. Code in this file that enumerates for itself calls Enumerate and gets them
        // unchanged.
        return Enumerate(extent, callback);
    } catch (const std::exception& e) {
        throw GisException::WithDetail(GisError::LayerCorrupted, Name(), "; ", e.what());
    }
}

// ---- spatial index and extent -------------------------------------------------------------

void GisLayerVector::SetUseRTree(bool on) {
    if (!on) {
        rtree_.reset();
        return;
    }
    if (rtree_)
        return;
    auto tree = std::make_unique<GisRTree>();
    if (!Path().empty()) {
        const std::filesystem::path file = ResolveFileName(Path() + ".rtree");
        std::int64_t storedDate = 0;
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) && tree->LoadFile(file, storedDate)) {
            // An index older than the main file may not fit its shapes; it is emptied here and
            // rebuilt below. If the file's time cannot be read, the loaded index is kept.
            const auto mainDate = std::filesystem::last_write_time(ResolveFileName(Path()), ec);
            if (!ec && mainDate.time_since_epoch().count() > storedDate)
                tree->Clear();
        }
    }
    if (tree->Empty()) {
        std::vector<std::pair<int, ExtentRect>> entries;
        // A whole-world walk never uses the index, so it can supply the entries for building one.
        // It includes the edit list, which the other branch has to add by itself.
        Enumerate(WholeWorld, [&entries](GisShape& shape, bool&) {
            if (!shape.IsEmpty())
                entries.emplace_back(shape.Uid(), shape.Extent());
        });
        tree->Load(std::move(entries));
    } else {
        for (const auto& shape : editList_)
            tree->Insert(shape->Uid(), shape->Extent());
    }
    // Set only when the tree is complete: if reading the shapes throws, the layer is left without
    // an index, not with a partial one.
    rtree_ = std::move(tree);
}

void GisLayerVector::AfterOpenFiles() {
    // SetUseRTree keeps an index that is already there, so the one from before the files were
    // opened has to go first.
    rtree_.reset();
    const bool indexFileExists = !Path().empty() && FileExistsIgnoreCase(Path() + ".rtree");
    SetUseRTree(indexFileExists || (Viewer() != nullptr && Viewer()->UseRTree()));
}

void GisLayerVector::RecomputeExtent() {
    ExtentRect extent = EmptyExtent;
    // Reads every shape, leaving out deleted ones. A layer without shapes ends up with
    // EmptyExtent.
    Enumerate(WholeWorld,
              [&extent](GisShape& shape, bool&) { extent = UnionExtent(extent, shape.Extent()); });
    SetExtent(extent);
}

}  // namespace gis
