#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gis/vector/GisLayerVector.h"

namespace gis {

class GisFileSHP;
class GisFileSHX;
class StagedFileSet;
class GisFileDBF;
struct ShpRecordHeader;

// A vector layer stored as a Shapefile: NAME.shp (geometry, the layer's Path), NAME.shx (record
// offsets), NAME.dbf (attributes, row n for record n), and the companions NAME.prj (coordinate
// system), NAME.fld (long field names: ini section "GIS Fields", export name = name), NAME.cpg
// (the code page of the texts) and NAME.shp.rtree (spatial index). Every file name is resolved
// ignoring case (ROADS.SHP, roads.shx and Roads.Dbf belong together).
//
// Reading (Open): the header's box becomes the extent, its shape type code the accepted kind
// and dimension (a code outside the format accepts none). Records are numbered by their
// position in the file, 1, 2, 3, ..., found through the .shx when there is one and agrees with
// the .shp and the .dbf, and by reading the .shp in sequence otherwise (see CheckIndex; an
// index that is not followed gives a warning). A record whose attribute row is marked deleted ('*')
// is no object: it gives no shape but uses up its number, so later records keep their rows. Null
// records (and records of unknown codes or without content) are objects without geometry:
// empty shapes of the header's kind carrying their rows, which only enumerations of the whole
// world yield (GisLayerVector). For the Z codes the content length decides the dimension: content
// ending after the points gives XY, after the Z section XYZ, longer XYZM (M codes: XYM when the
// M section is there, else XY), and an M section holding only "no measure" values (below
// -1e38) counts as absent; record 1 with a Z code narrows the accepted dimensions to its own,
// which also becomes the default. Coordinates are judged once, as a record is read: a point
// with NaN coordinates is the format's empty point (an object without geometry keeping its
// row); a record with a coordinate that is not finite or beyond 1e100 (no layer extent may
// hold one), or whose box does not hold its points, is refused: it yields no shape, keeps its
// number, and gives a warning. Warnings are gathered in ReadWarnings (Polish lines).
//
// Code pages: the texts of the .dbf and the .fld are read in the layer's own code page when
// one is set (CodePage), else in the one the .cpg names, else in the one the DBF's language
// driver byte names, else in the viewer's default (Windows-1250 without one). A save writes in
// the layer's own code page when set, else in the one the files were read in (Windows-1250 for
// a layer built here), and turns the whole table to UTF-8 when a text has no form in that code
// page (widening text columns to the bytes their texts then take); Build and every save
// declare the code page in NAME.cpg and, where the format has one, in the language byte.
//
// Shapes read from the file do not copy geometry: each cursor keeps one record buffer, a
// window of 64 KiB on the main file (grown in 64 KiB steps for longer records) that records
// are read in place from, and one reusable shape per kind and dimension, which views the
// buffer (SharedGeometry). Such a shape belongs to the cursor and is valid until its next read.
//
// Hostile files: every read is checked against the real size of the file; a .dbf that does
// not hold the rows its header counts fails Open (GisFileDBF). A record whose
// content length is 0 or 1 word or above 134217727 bytes, that does not lie wholly inside the
// file, or whose counts do not fit its content throws "0034 File ... has wrong format or was
// corrupted" with the .shp path; a negative length is a record without content (an object
// without geometry).
// A file that cannot be opened throws "0030 Error during mapping file ... (code 0), <text>".
//
// Saving (SaveAll when Modified) writes the whole layer through temporary files (NAME.shp~tmp,
// ...) and swaps them in, keeping the previous files as backups (NAME.~shp, NAME.~shx,
// NAME.~dbf, NAME.~prj, NAME.~fld, NAME.shp.~rtree), then reopens the layer on the new files,
// so uids become 1..N in written order. The first non-empty shape written fixes the file's
// kind; shapes of other kinds are left out together with their attribute rows. Empty shapes of
// any kind are written as Null records with their rows, so rows stay aligned with record
// numbers. Shapes in XYZ get an M section of "no measure" values; the headers carry the Z and
// M ranges of the shapes written.
// Errors: 0086 (a file, its backup or temporary name not writable; nothing changed), 0032
// (during the swap; the previous files are put back and the layer stays open on them), and
// std::logic_error for a Complex shape (nothing changed). A stop asked through the viewer's
// save progress (every 100 shapes) leaves the layer and its files unchanged and still
// Modified.
class GisLayerSHP : public GisLayerVector {
public:
    GisLayerSHP();
    ~GisLayerSHP() override;

    // Creates NAME.shp holding only a header (code of `kind` in XY, Unknown gives 1; box =
    // `extent`; length 50), NAME.dbf with the layer's fields (the placeholder column when there
    // are none) and no rows, NAME.prj from the coordinate system and NAME.cpg; no .shx. Takes
    // the path and extent first. Throws "0033 File ... already exist" with the path of an
    // existing .shp or .dbf, creating nothing.
    void Build(const std::string& path, const ExtentRect& extent, ShapeType kind) override;
    // As Build, but nothing is written: the layer is open and empty in memory, and its files come
    // into being only when it is saved (SaveStaged). Throws 0033 as Build does.
    void BuildUnsaved(const std::string& path, const ExtentRect& extent, ShapeType kind);

    // Writes the whole layer under temporary names beside its files (.shp, .shx, .dbf, .cpg,
    // .prj with `prjText` when given, else from the coordinate system; .fld when needed; no
    // spatial index) and hands them to `staged`, whose Commit renames them into place, the .shp
    // last. The layer itself and its files stay as they were. Throws as SaveAll does; 0086 when a
    // stop was asked through the viewer's save progress.
    void SaveStaged(StagedFileSet& staged, const std::string* prjText = nullptr);

    // The larger of the edit list's last uid and the number of records of the file (the .shx
    // entries; without a .shx the .shp is scanned once and the count remembered).
    int GetLastUid() override;
    // Successive calls give successive numbers above GetLastUid().
    int GetNewUid() override;

    // The layer reads its records through an index file.
    bool HasIndexFile() const { return shx_ != nullptr; }
    // The number of rows of the attribute table as its header says (0 without one); opening
    // fails when the file holds fewer. Fewer rows than records means the later records read
    // without attributes.
    std::uint64_t TableRowCount() const;
    // Throws "0034 File ... has wrong format or was corrupted" with the .dbf's path when the
    // table has fewer rows than the main file has records.
    void CheckTableCoversRecords();
    // The main file's date when the layer was opened (the epoch before that).
    std::filesystem::file_time_type MainFileDate() const { return mainFileDate_; }

protected:
    void OpenFiles() override;
    void SaveData() override;

    std::unique_ptr<FileCursor> NewFileCursor() override;
    GisShape* ReadFileShape(FileCursor& cursor, int uid) override;
    GisShape* ReadNextFileShape(FileCursor& cursor, int uid) override;
    GisValue ReadFileValue(int uid, int index, const GisFieldInfo& field) override;

private:
    struct ShpCursor;
    struct SaveFiles;

    // Writes the layer's new .shp, .shx, .dbf (and .fld, and the index file `withIndex`) under
    // the temporary names of `files`; false when a stop was asked through the viewer's progress.
    bool WriteTemporaries(SaveFiles& files, bool withIndex);

    // The companion of the main file with that extension (".shx"), resolved ignoring case.
    std::filesystem::path Companion(const char* extension) const;
    // Throws 0033 with the path of the layer's .shp or .dbf when either exists (Build's rule).
    void RefuseExistingFiles() const;
    // Opens .shp and .shx and reads the header (extent, accepted kind and dimension).
    void OpenGeometryFiles();
    void OpenAttributeTable();
    void ReadFieldNames(const std::filesystem::path& fld);
    // Closes every file of the layer and forgets what was read from them.
    void CloseFiles();

    // The record at `offset` as shape `uid` on the cursor (see ReadRecord).
    GisShape* ReadIndexedRecord(ShpCursor& cursor, int uid, std::uint64_t offset);
    // The record of that header as shape `uid` on the cursor; null for a record whose row is
    // marked deleted.
    GisShape* ReadRecord(ShpCursor& cursor, int uid, const ShpRecordHeader& header);
    // A record without geometry (Null, an unknown code, no content) as the empty shape `uid`
    // of the file's kind on the cursor.
    GisShape* ReadNullRecord(ShpCursor& cursor, int uid);
    // Whether the row of record `uid` carries the deletion mark (the table's marks are read at
    // the first question). Asked for every record read, so kept to a look-up.
    bool RowMarkedDeleted(int uid);
    // Without an index file: the record `uid` read in sequence from the cursor's position
    // (restarting from the first record when it lies behind). `atEnd` is set past the last.
    GisShape* ReadSequential(ShpCursor& cursor, int uid, bool& atEnd);
    int FileRecordCount();
    // Keeps the index only when it agrees with the main file and the table: an index that does
    // not fit the main file, or whose count is not the table's, is checked against the main
    // file read in order, and when they differ the layer reads its records in that order
    // (warning). Throws 0034 when the main file cannot be read in order and the table's count
    // is not the index's.
    void CheckIndex();
    // Record `uid` yields no shape: it is refused for `reason` (warning, once per record).
    void RefuseRecord(int uid, const char* reason);

    // The code page the layer's texts are read in: the layer's own when set, else the one the
    // .cpg names, else the one the DBF's language driver byte names, else the viewer's default
    // (Windows-1250 without one).
    int DeclaredCodePage(std::uint8_t languageDriver) const;
    // The code page a save or Build writes in before any text asks for UTF-8: the layer's own
    // when set, else the one its files were read in, else the default.
    int WriteCodePage() const;

    void WritePrj(const std::filesystem::path& path) const;
    static void WriteCpg(const std::filesystem::path& path, int codePage);
    // Writes `text` as the whole file; throws 0032 on failure.
    static void WriteTextFile(const std::filesystem::path& path, const std::string& text);
    // Writes the .fld (in `codePage`) when an exported field's export name differs from its
    // name; false when none does (nothing written). `lostText` tells whether a name had a
    // character without a form in the code page.
    bool WriteFieldNames(const std::filesystem::path& path, int codePage, bool& lostText) const;

    std::unique_ptr<GisFileSHP> shp_;
    std::unique_ptr<GisFileSHX> shx_;
    std::unique_ptr<GisFileDBF> dbf_;
    const std::vector<bool>* deletionMarks_ = nullptr;  // dbf_'s, once asked for
    int fileRecordCount_ = -1;  // without an index file: -1 until the .shp was scanned
    std::set<int> refused_;     // records refused at reading, warned of once
    int uidCounter_ = 0;        // the last uid GetNewUid gave
    // The kind of the main file's header code (Point for Null and unknown codes): records
    // without geometry are empty shapes of it.
    ShapeType fileKind_ = ShapeType::Point;
    int fileCodePage_ = 0;  // the code page the open files are read in (0 before any)
    std::filesystem::file_time_type mainFileDate_{};
};

}  // namespace gis
