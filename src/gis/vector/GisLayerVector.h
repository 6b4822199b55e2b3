#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gis/core/GisValue.h"
#include "gis/vector/GisFieldInfo.h"
#include "gis/vector/GisLayerAbstract.h"
#include "gis/vector/GisRTree.h"
#include "gis/vector/GisShape.h"

namespace gis {

// A vector layer: attribute fields, the shapes created or changed in memory (the edit list),
// read cursors over the layer's file, and the spatial index switch.
//
// Shapes come from two places. Formats with a file of records (Shapefile) override the
// FileCursor hooks; a shape read through them belongs to that cursor and stays valid until the
// cursor's next read. Shapes created or changed in memory live in the edit list, owned by the
// layer and sorted by uid, until the layer is freed.
//
// Enumeration (FindFirst/FindNext, ForEach, saving) yields shapes that are not deleted and
// whose extent meets the query extent, slightly widened (touching counts): the file's records
// in order, each replaced by its edited version, then the edit list's new shapes in uid order.
// With the spatial index on and a query smaller than an eighth of the layer's extent,
// candidates come from the index instead, in its order.
//
// Objects without geometry (attributes only, such as a Shapefile's Null records) are empty
// shapes. Having no position they meet no query box, so only a query of the whole world (no
// extent given, WholeWorld, or any box reaching beyond a tenth of WholeWorld on every side)
// yields them, in their uid order among the others. The spatial index never holds them.
class GisLayerVector : public GisLayerAbstract {
public:
    GisLayerVector();
    ~GisLayerVector() override;

    // ---- fields ----
    const std::vector<std::unique_ptr<GisFieldInfo>>& Fields() const { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // Null when the index is outside 0..FieldCount()-1.
    GisFieldInfo* FieldInfo(int index);
    const GisFieldInfo* FieldInfo(int index) const;
    // The index of the field of that current name ignoring case (all letters), or -1. Deleted
    // fields are found too. With several names differing only in case, the first field wins.
    int FindField(std::string_view name) const;
    // The same over the names the values are stored under in the file.
    int FindFieldByStoredName(std::string_view name) const;
    // Throws 0050 when FindField finds the name.
    void AddField(const std::string& name, GisFieldType type, int width, int decimal);
    // As AddField, for file readers: the field is InFile and the layer stays unmodified.
    void AddFieldFromFile(const std::string& name, GisFieldType type, int width, int decimal);
    // Throws 0051 (missing), 0052 (read-only), 0050 (new name taken). A new name differing
    // from the old only in the case of a..z keeps the old name.
    void RenameField(const std::string& oldName, const std::string& newName, int width,
                     int decimal);
    // Marks the field deleted (0051, 0052 as above); it stays findable.
    void DeleteField(const std::string& name);
    // Adds the source's fields this layer lacks (with their width, decimals and WidthFromFile);
    // marks deleted those deleted there.
    void ImportStructure(const GisLayerVector& source);
    // Takes the field list back to `saved`, an earlier copy of it: the fields added since leave
    // the list, the others get back their name, width, decimals and deletion mark. A field whose
    // type changed since keeps its new form, since its values were converted to it.
    void RestoreFields(const std::vector<GisFieldInfo>& saved);
    // Makes field `index` a text field without decimals, for a field that meets one of the same
    // name holding another kind of value. The values held in memory (the edit list) become
    // their column text (GisValue::ToColumnText with the field's decimals), the width growing
    // to the longest. Values still in the layer's file are read from then on as the text their
    // column holds, without the blanks around it ("2.5e3", "11.50", "20240131", "Y"); a text the
    // column's own reading takes for no value (blank, a '*' fill, a logical '?') reads as null.
    // A text field is left as it is. Throws 0051 for an index outside the field list.
    void MakeTextField(int index);

    // ---- shapes ----
    // A new empty shape in the edit list, or null when the kind or dimension is not accepted.
    // Dimension::Default means the layer's default dimension.
    GisShape* CreateShape(ShapeType kind, Dimension dimension = Dimension::XY);
    // A copy of the shape as a new shape of this layer (null for null). With copyAttributes
    // the source layer's structure is imported and the values copied.
    GisShape* AddShape(const GisShape* shape, bool copyAttributes = false);
    // Null for uids below 1 or beyond the layer.
    GisShape* GetShape(int uid);
    virtual int GetLastUid();
    virtual int GetNewUid();
    // The editable in-memory version of a shape (see the file's description of the edit list).
    GisShape* MakeEditable(GisShape* shape);
    // Marks the shape deleted.
    void Delete(int uid);
    // Takes every shape of the edit list whose uid is above `uid` out of the layer and its
    // spatial index, as if it had never been added (the undoing of a failed import). Shapes
    // read through a cursor before are invalid afterwards.
    void DiscardShapesAbove(int uid);

    // Cursor 0. The whole world (empty shapes included) when no extent is given.
    GisShape* FindFirst(const ExtentRect& extent = WholeWorld);
    GisShape* FindNext();

    using ShapeCallback = std::function<void(GisShape& shape, bool& abort)>;
    // Passes each enumerated shape to `callback` until it sets `abort`. True when the
    // enumeration ran to its end. Any error inside is rethrown as 0084 with the cause appended.
    bool ForEach(const ExtentRect& extent, const ShapeCallback& callback);

    // Spatial index; see the description of UseRTree in the file's comment.
    void SetUseRTree(bool on) override;
    bool UseRTree() const override { return rtree_ != nullptr; }
    const GisRTree* RTree() const { return rtree_.get(); }

    // Shape kinds and dimensions CreateShape accepts (bit i set: code i accepted).
    std::uint32_t AcceptedKinds() const { return acceptedKinds_; }
    void SetAcceptedKinds(std::uint32_t mask) { acceptedKinds_ = mask; }
    std::uint32_t AcceptedDimensions() const { return acceptedDimensions_; }
    void SetAcceptedDimensions(std::uint32_t mask) { acceptedDimensions_ = mask; }
    Dimension DefaultDimension() const { return defaultDimension_; }
    void SetDefaultDimension(Dimension d) { defaultDimension_ = d; }
    static constexpr std::uint32_t Bit(ShapeType t) { return 1u << static_cast<unsigned>(t); }
    static constexpr std::uint32_t Bit(Dimension d) { return 1u << static_cast<unsigned>(d); }

    // Number of shapes held in the edit list.
    size_t EditListSize() const { return editList_.size(); }

    // What the reader met in the layer's files and recovered from (or passed over) since they
    // were opened, one line for the user each, in the order met; reading that goes on may add
    // more. Empty for files read as they are.
    const std::vector<std::string>& ReadWarnings() const { return readWarnings_; }

protected:
    void AddReadWarning(std::string line) { readWarnings_.push_back(std::move(line)); }
    void ClearReadWarnings() { readWarnings_.clear(); }

    // Per-cursor read state of a format with a file of records (record buffer, reusable shapes).
    struct FileCursor {
        virtual ~FileCursor() = default;
    };
    virtual std::unique_ptr<FileCursor> NewFileCursor() { return nullptr; }
    // The file's shape of uid `uid` on this cursor, or null (a Null record, beyond the end).
    virtual GisShape* ReadFileShape(FileCursor& /*cursor*/, int /*uid*/) { return nullptr; }
    // The first shape of the file with a uid of at least `uid`, or null at the end of the file.
    virtual GisShape* ReadNextFileShape(FileCursor& /*cursor*/, int /*uid*/) { return nullptr; }
    // The value of field `index` (`field`) stored in the layer's file for the record `uid`
    // (unassigned when the layer keeps no table).
    virtual GisValue ReadFileValue(int /*uid*/, int /*index*/, const GisFieldInfo& /*field*/) {
        return {};
    }

    void AfterOpenFiles() override;
    void RecomputeExtent() override;

    // Enumerates like ForEach without the error translation.
    bool Enumerate(const ExtentRect& extent, const ShapeCallback& callback);

    // Empties the edit list (shapes freed) and closes every cursor's file state.
    void ClearEditList();
    void ClearFields();
    void ResetCursors();
    // Sets the current name of field `index` as a file reader found it (a long name kept in a
    // companion file): no checks, the layer stays unmodified, the name indexes are dropped.
    void SetFieldNameFromFile(int index, std::string name);

private:
    friend class GisShape;

    struct Cursor;
    class CursorLease;

    void AddFieldInternal(const std::string& name, GisFieldType type, int width, int decimal,
                          bool fromFile);
    // The value of field `index` in the layer's file (ReadFileValue), as its column's text
    // where MakeTextField turned the field into text. Shapes read their file values through it.
    GisValue FileValue(int uid, int index, const GisFieldInfo& field);
    void DropNameIndexes() const;
    int FindInIndex(std::string_view name, bool stored) const;
    // FindField over the current or the stored names, remembering the answer in `lastAnswer`.
    int LookUpField(std::string_view name, bool stored, int& lastAnswer) const;
    GisShape* FindInEditList(int uid) const;
    size_t EditListPosition(int uid) const;
    GisShape* AppendToEditList(std::unique_ptr<GisShape> shape);
    GisShape* InsertIntoEditList(std::unique_ptr<GisShape> shape);
    void EnterInIndex(const GisShape& shape);
    // Called by shapes whose box changed: widens the extent (when asked) and refreshes the
    // shape's index entry.
    void ShapeGeometryChanged(GisShape& shape, bool widenExtent);

    Cursor& CursorAt(size_t slot);
    void StartCursor(Cursor& cursor, const ExtentRect& extent, double widenDivisor);
    GisShape* NextOnCursor(Cursor& cursor);
    GisShape* ShapeByUidOnCursor(Cursor& cursor, int uid);

    std::vector<std::unique_ptr<GisFieldInfo>> fields_;
    // Per field index: the field was made text (MakeTextField), with the type and decimals its
    // file column has. Empty while no field was.
    struct TextColumn {
        bool on = false;
        GisFieldType type = gisFieldTypeString;
        int decimals = 0;
    };
    std::vector<TextColumn> textColumns_;
    struct NameIndex {
        bool valid = false;
        std::vector<std::pair<std::string, int>> entries;  // folded name, field index
        // The answers to the last few names asked, exactly as asked: readers ask for the same
        // handful of names once per record. Emptied with the index.
        std::array<std::pair<std::string, int>, 4> recent;
        size_t recentCount = 0;
        size_t recentNext = 0;
    };
    // The field of `name` by the sorted index alone (built).
    static int SearchIndex(const NameIndex& index, std::string_view name);
    mutable NameIndex nameIndex_;
    mutable NameIndex storedIndex_;
    mutable int lastFound_ = -1;
    mutable int lastStoredFound_ = -1;

    std::vector<std::unique_ptr<GisShape>> editList_;
    std::vector<int> editUids_;  // the uids of editList_, in the same order
    // Grows whenever a shape is inserted before the end of the edit list, so running cursors
    // find their place again by uid.
    std::uint64_t editListGeneration_ = 0;

    std::vector<std::unique_ptr<Cursor>> cursors_;
    std::unique_ptr<GisRTree> rtree_;

    std::vector<std::string> readWarnings_;

    std::uint32_t acceptedKinds_;
    std::uint32_t acceptedDimensions_;
    Dimension defaultDimension_ = Dimension::XY;
};

}  // namespace gis
