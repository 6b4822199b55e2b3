#include "gis/shapefile/GisLayerSHP.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "gis/core/CodePage.h"
#include "gis/core/FileNames.h"
#include "gis/core/GisException.h"
#include "gis/core/StagedFiles.h"
#include "gis/core/TextCompare.h"
#include "gis/shapefile/DbfLanguageDriver.h"
#include "gis/shapefile/GisFileDBF.h"
#include "gis/shapefile/GisFileSHP.h"
#include "gis/shapefile/GisFileSHX.h"
#include "gis/shapefile/ShapefileStreamWriter.h"
#include "gis/vector/GisViewer.h"

namespace gis {

namespace fs = std::filesystem;
using namespace shpio;

namespace {

constexpr int kProgressStep = 100;
constexpr const char* kFieldSection = "GIS Fields";

// Whether all `count` measures at `values` are "no measure" (below -1e38, as every writer of
// the format takes them). Stops at the first real one.
bool HoldsOnlyNoMeasures(const std::uint8_t* values, std::uint64_t count) {
    // A count of 0 answers true, so the M section of a record without points is treated as absent.
    for (std::uint64_t i = 0; i < count; ++i) {
        // The test is negated so that a NaN, which compares false with everything, counts as a
        // real measure and ends the scan.
        if (!(LoadF64(values + 8 * i) < kShpNoMeasureBelow))
            return false;
    }
    return true;
}

// The dimension a Z or M code record really has, from how far its content reaches. An M
// section holding no measure at all counts as absent (Z shapes of other writers carry one). Counts
// that make no sense give the code's own dimension, so that attaching the record fails.
Dimension DimensionFromContent(const ShpCodeInfo& info, const std::uint8_t* content, size_t size) {
    // Offsets here start after the 4-byte type code. These first values are those of a point: 16
    // bytes of x and y, and one point.
    std::uint64_t afterPoints = 16;
    std::uint64_t points = 1;
    if (info.kind != ShapeType::Point) {
        const bool hasParts = info.kind != ShapeType::MultiPoint;
        const size_t countsBytes = hasParts ? 8 : 4;
        // The counts sit behind the 32-byte box, so shorter content must not be read for them: 36
        // bytes are needed for a multipoint, 40 for kinds with parts.
        if (size < 32 + countsBytes)
            return info.dimension;
        const std::int32_t numParts = hasParts ? LoadLE32(content + 32) : 0;
        const std::int32_t numPoints = LoadLE32(content + 32 + (hasParts ? 4 : 0));
        if (numParts < 0 || numPoints < 0)
            return info.dimension;
        points = static_cast<std::uint64_t>(numPoints);
        // The sum is made in 64 bits, so no pair of 32-bit counts can overflow it. An arc with 1
        // part and 2 points gives 32 + 8 + 4 + 32 = 76, and its section is 16 + 16 = 32: a Z
        // record of 108 bytes is XYZ, one of 140 bytes with a real measure XYZM.
        afterPoints = 32 + countsBytes + 4 * static_cast<std::uint64_t>(numParts) + 16 * points;
    }
    // A point's Z and M sections are one value each; a block's add the min/max pair.
    const std::uint64_t section = info.kind == ShapeType::Point ? 8 : 16 + 8 * points;
    // M codes have no Z section, so their measures follow the points directly. A Z point has Z at
    // 16 and M at 24, an M point has M at 16.
    const std::uint64_t mSection = info.zCode ? afterPoints + section : afterPoints;
    if (size >= mSection + section) {
        // The size test above already covers every value looked at here; for blocks the min/max
        // pair is stepped over, so only the measures themselves decide.
        const std::uint64_t firstM = info.kind == ShapeType::Point ? mSection : mSection + 16;
        if (HoldsOnlyNoMeasures(content + firstM, points))
            return info.zCode ? Dimension::XYZ : Dimension::XY;
        return info.zCode ? Dimension::XYZM : Dimension::XYM;
    }
    // Reached when the content is too short for an M section. A Z code with room for its Z values
    // keeps them, anything shorter is read as plain XY.
    if (info.zCode && size >= afterPoints + section)
        return Dimension::XYZ;
    return Dimension::XY;
}

// Coordinates beyond this magnitude (or not finite) are refused at reading: a layer whose
// extent reaches them cannot be opened again (GisLayerAbstract::Open's extent check).
constexpr double kMaxCoordinate = 1e100;

bool CoordinateInRange(double v) {
    return std::fabs(v) <= kMaxCoordinate;  // false for NaN as well
}

// How a record's geometry can be taken.
enum class Placement {
    Held,        // its coordinates are in range and its box holds its points
    NoPosition,  // a point with NaN coordinates: the format's empty point
    OutOfRange,  // a coordinate not finite or beyond kMaxCoordinate
    BoxMismatch  // the record's box does not hold its points (or is no box)
};

// The placement of a record read as `shape`; `content` and `size` are the record's content
// after its type word, already accepted by the shape (counts and sections fit).
Placement PlacementOf(const GisShape& shape, const std::uint8_t* content, size_t size) {
    if (shape.GetShapeType() == ShapeType::Point) {
        const double x = LoadF64(content);
        const double y = LoadF64(content + 8);
        if (std::isnan(x) || std::isnan(y))
            return Placement::NoPosition;
        return CoordinateInRange(x) && CoordinateInRange(y) ? Placement::Held
                                                            : Placement::OutOfRange;
    }
    const bool hasParts = shape.GetShapeType() != ShapeType::MultiPoint;
    const std::int32_t numParts = hasParts ? LoadLE32(content + 32) : 0;
    const std::int32_t numPoints = LoadLE32(content + 32 + (hasParts ? 4 : 0));
    if (numPoints <= 0)
        return Placement::Held;  // no geometry: the box means nothing
    const size_t first = 32 + (hasParts ? 8 : 4) + 4 * static_cast<size_t>(numParts);
    if (first + 16 * static_cast<size_t>(numPoints) > size)
        return Placement::OutOfRange;  // not reached: the shape checked the counts
    double xMin = LoadF64(content + first), xMax = xMin;
    double yMin = LoadF64(content + first + 8), yMax = yMin;
    bool inRange = true;
    for (std::int32_t i = 0; i < numPoints; ++i) {
        const double x = LoadF64(content + first + 16 * static_cast<size_t>(i));
        const double y = LoadF64(content + first + 16 * static_cast<size_t>(i) + 8);
        inRange = inRange && CoordinateInRange(x) && CoordinateInRange(y);
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
    }
    if (!inRange)
        return Placement::OutOfRange;
    const ExtentRect box{LoadF64(content), LoadF64(content + 8), LoadF64(content + 16),
                         LoadF64(content + 24)};
    if (!CoordinateInRange(box.XMin) || !CoordinateInRange(box.YMin) ||
        !CoordinateInRange(box.XMax) || !CoordinateInRange(box.YMax)) {
        return Placement::OutOfRange;
    }
    if (!(box.XMin <= xMin && box.YMin <= yMin && xMax <= box.XMax && yMax <= box.YMax))
        return Placement::BoxMismatch;
    return Placement::Held;
}

// A DBF column's type byte as the warnings name it: the character, or its code when it is
// no printable one.
std::string TypeByteText(unsigned char type) {
    if (type > ' ' && type < 0x7F)
        return std::string("„") + static_cast<char>(type) + "”";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", type);
    return code;
}

// A path as the warnings name it.
std::string Quote(const fs::path& path) {
    return "„" + path.string() + "”";
}

// NAME.ext -> NAME.~ext; a name without extension gets ".~".
fs::path BackupName(const fs::path& file) {
    // Only the last extension counts: roads.shp.rtree becomes roads.shp.~rtree and does not
    // collide with the backup roads.~shp.
    const std::string ext = file.extension().string();
    // A name ending in a bare dot already has its dot and gets only the tilde, so "roads." and
    // "roads" both give "roads.~".
    if (ext.empty() || ext == ".")
        return fs::path(file.string() + (ext.empty() ? ".~" : "~"));
    fs::path backup = file;
    backup.replace_extension(".~" + ext.substr(1));
    return backup;
}

// The file can be written: an existing one opens for update, a missing one can be created
// (and is removed again).
bool Writable(const fs::path& file) {
    // The status is taken before the probe because the probe itself may create the file, and only
    // a file created here may be removed again.
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            return false;
        // Opening for both reading and writing does not truncate, so the existing content survives
        // the probe.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        return f.is_open();
    }
    {
        std::ofstream f(file, std::ios::out | std::ios::binary);
        if (!f.is_open())
            return false;
    }
    // The stream was closed at the end of the block above; some platforms refuse to remove a file
    // that is still open.
    fs::remove(file, ec);
    return true;
}

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A file that cannot be opened gives an empty string, not an error, so callers that care test for
// the file first.
std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One file taking part in a save: the layer's file, its temporary and its backup, and how far
// the save got with it.
struct SaveEntry {
    fs::path target;
    fs::path temp;
    fs::path backup;
    bool written = false;   // the temporary holds the new content
    // Tells the rollback that there is a file under the backup name to bring back; a target that
    // did not exist or could not be renamed leaves it false.
    bool backedUp = false;  // the previous file was renamed to the backup name
    bool swapped = false;   // the new content is in place under the target name

    void Init(const fs::path& file) {
        target = file;
        temp = StagingName(file);
        backup = BackupName(file);
    }
};

}  // namespace

// ---- cursor -------------------------------------------------------------------------------

struct GisLayerSHP::ShpCursor : GisLayerVector::FileCursor {
    ShpRecordBuffer buffer;
    // Reusable shapes by kind (Point, MultiPoint, Arc, Polygon) and dimension (XY..XYZM).
    std::array<std::array<std::unique_ptr<GisShape>, 5>, 4> shapes;
    // Sequential position (used without an index file): the uid and offset of the next record.
    int nextUid = 1;
    // Moves together with nextUid; changing one without the other would give records the wrong
    // uids and so the wrong attribute rows.
    std::uint64_t nextOffset = kShpHeaderBytes;
    GisShape* current = nullptr;
    std::int32_t lastRecordType = 0;

    // The shape is made at the first request and then handed out again, so a second call for the
    // same kind and dimension returns the same object and its next content replaces the earlier
    // one.
    GisShape& ShapeFor(ShapeType kind, Dimension dimension) {
        // The index is not range checked: the kind must be one of the four geometry kinds, and
        // callers settle Unknown before they get here.
        auto& slot = shapes[static_cast<size_t>(kind) - static_cast<size_t>(ShapeType::Point)]
                           [static_cast<size_t>(dimension)];
        if (!slot)
            slot = MakeShape(kind, dimension);
        return *slot;
    }
    // The reusable shape of that kind and dimension emptied: an object without geometry.
    GisShape& EmptyShape(ShapeType kind, Dimension dimension) {
        GisShape& shape = ShapeFor(kind, dimension);
        // Attaching no content leaves the shape empty with its flags cleared.
        static_cast<void>(shape.AttachRecord(nullptr, 0, dimension));
        return shape;
    }
};

// ---- layer --------------------------------------------------------------------------------

GisLayerSHP::GisLayerSHP() = default;
// Defined here and not in the header because the unique_ptr members need the complete file classes
// to delete them, and the header only declares those.
GisLayerSHP::~GisLayerSHP() = default;

// Strips the last extension and appends the new one, so /data/roads.v2.shp with ".dbf" gives
// /data/roads.v2.dbf before the case is resolved.
fs::path GisLayerSHP::Companion(const char* extension) const {
    fs::path base(Path());
    base.replace_extension();
    return ResolveFileName(fs::path(base.string() + extension));
}

void GisLayerSHP::CloseFiles() {
    ResetCursors();
    shp_.reset();
    shx_.reset();
    dbf_.reset();
    deletionMarks_ = nullptr;
    fileRecordCount_ = -1;
    refused_.clear();
    ClearReadWarnings();
}

void GisLayerSHP::OpenGeometryFiles() {
    const fs::path main = ResolveFileName(Path());
    shp_ = GisFileSHP::OpenForReading(main);
    const ShpHeader& header = shp_->Header();
    SetExtent(header.box);
    const ShpCodeInfo info = DescribeShapeTypeCode(header.shapeType);
    // fileKind_ must be a real geometry kind even for an unknown code, since ReadNullRecord uses
    // it to pick a reusable shape.
    fileKind_ = info.kind == ShapeType::Unknown ? ShapeType::Point : info.kind;
    if (info.kind == ShapeType::Unknown) {
        SetAcceptedKinds(0);
        SetAcceptedDimensions(0);
    } else {
        SetAcceptedKinds(Bit(info.kind));
        SetAcceptedDimensions(Bit(info.dimension));
    }
    const fs::path shx = Companion(".shx");
    // The index is optional: with shx_ left null, the reading methods fall back to walking the
    // main file.
    if (FileExistsIgnoreCase(shx))
        shx_ = GisFileSHX::OpenForReading(shx);
    // The date is only informative, so a failure to get it lands in ec and does not stop the
    // opening.
    std::error_code ec;
    mainFileDate_ = fs::last_write_time(main, ec);
}

// The table is opened first because its language byte takes part in choosing the code page, which
// is then set before OpenFiles creates the fields. The rollback of a save calls this without
// creating fields, which keeps those in memory.
void GisLayerSHP::OpenAttributeTable() {
    dbf_ = GisFileDBF::OpenForReading(Companion(".dbf"), *this);
    deletionMarks_ = nullptr;
    fileCodePage_ = DeclaredCodePage(dbf_->LanguageDriver());
    dbf_->SetCodePage(fileCodePage_);
}

int GisLayerSHP::DeclaredCodePage(std::uint8_t languageDriver) const {
    if (CodePage() != 0)
        return CodePage();
    const fs::path cpg = Companion(".cpg");
    std::error_code ec;
    if (fs::is_regular_file(cpg, ec)) {
        // A .cpg whose text names no known code page does not end the search; the language byte is
        // asked next.
        if (const int named = CodePageFromName(ReadWholeFile(cpg)); named != 0)
            return named;
    }
    if (const int declared = CodePageOfLanguageDriver(languageDriver); declared != 0)
        return declared;
    return EffectiveCodePage();
}

// Unlike DeclaredCodePage this looks at no file, but relies on fileCodePage_ as the last opening
// of the table left it.
int GisLayerSHP::WriteCodePage() const {
    if (CodePage() != 0)
        return CodePage();
    return fileCodePage_ != 0 ? fileCodePage_ : EffectiveCodePage();
}

void GisLayerSHP::WriteCpg(const fs::path& path, int codePage) {
    WriteTextFile(path, CodePageName(codePage) + "\r\n");
}

void GisLayerSHP::OpenFiles() {
    const bool hadFields = FieldCount() > 0;
    try {
        OpenGeometryFiles();
        OpenAttributeTable();
        dbf_->CreateFields(*this);
        for (const auto& [name, type] : dbf_->UnknownTypeColumns()) {
            AddReadWarning("Uwaga: kolumnę „" + name + "” nieznanego typu " + TypeByteText(type) +
                           " w pliku " + Quote(dbf_->Path()) +
                           " odczytano jako tekst o jej szerokości");
        }
        CheckIndex();

        const fs::path prj = Companion(".prj");
        std::error_code ec;
        if (fs::is_regular_file(prj, ec)) {
            SetCS(GisCoordinateSystem::FromDefinition(ReadWholeFile(prj)));
        }
        const fs::path fld = Companion(".fld");
        if (fs::is_regular_file(fld, ec))
            ReadFieldNames(fld);
    } catch (...) {
        CloseFiles();
        if (!hadFields)
            ClearFields();
        throw;
    }
}

void GisLayerSHP::ReadFieldNames(const fs::path& fld) {
    std::istringstream lines(ReadWholeFile(fld));
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        // Trimming also removes the carriage return that getline leaves on lines ending in CR LF.
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';')
            continue;
        // Both brackets must be there, so the text has at least two characters and the length
        // size() - 2 cannot wrap; "[]" gives an empty section name.
        if (text.front() == '[' && text.back() == ']') {
            inSection = EqualsIgnoreCaseAscii(
                Trim(std::string_view(text).substr(1, text.size() - 2)), kFieldSection);
            continue;
        }
        if (!inSection)
            continue;
        // The split is at the first equals sign, so a long name may itself contain one: "DENS=Pop
        // = total" gives the key DENS and the name "Pop = total".
        const auto eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(std::string_view(text).substr(0, eq));
        const std::string value =
            DecodeFromCodePage(Trim(std::string_view(text).substr(eq + 1)), fileCodePage_);
        for (int i = 0; i < FieldCount(); ++i) {
            // The key is compared with the name stored in the table, not the current name, so
            // earlier renames do not disturb the match. Keys without a field are ignored.
            if (EqualsIgnoreCaseAscii(FieldInfo(i)->StoredName, key)) {
                SetFieldNameFromFile(i, value);
                break;
            }
        }
    }
}

void GisLayerSHP::CheckIndex() {
    if (!shx_)
        return;
    const bool fits = shx_->FitsMainFile(shp_->Size());
    const bool tableAgrees = static_cast<std::uint64_t>(shx_->RecordCount()) == dbf_->RecordCount();
    if (fits && tableAgrees)
        return;
    // The index, the main file and the table do not tell the same: the records as the main
    // file holds them, one after the other, each by its own header's length.
    std::vector<std::uint64_t> offsets;
    try {
        ShpRecordBuffer window;
        ShpRecordHeader header;
        for (std::uint64_t offset = kShpHeaderBytes; shp_->ReadRecordHeader(offset, header, window);
             offset = header.Next()) {
            offsets.push_back(offset);
        }
    } catch (const GisException&) {
        // The main file cannot be read in order either. An index the table agrees with is
        // still the way to its records, and reading fails at the records that are damaged;
        // without that, records may lie beyond the index where none can reach them.
        if (tableAgrees)
            return;
        throw;
    }
    bool same = offsets.size() == static_cast<size_t>(shx_->RecordCount());
    try {
        for (size_t i = 0; same && i < offsets.size(); ++i) {
            std::uint64_t offset = 0;
            same = shx_->RecordOffset(static_cast<int>(i) + 1, offset) && offset == offsets[i];
        }
    } catch (const GisException&) {
        same = false;  // an entry no record can have
    }
    if (same)
        return;
    if (offsets.size() > static_cast<size_t>(INT_MAX))
        throw GisException(GisError::FileCorrupted, shp_->Path().string());
    AddReadWarning("Uwaga: indeks " + Quote(shx_->Path()) + " niezgodny z plikiem " +
                   Quote(shp_->Path()) + ", rekordy odczytano po kolei");
    shx_.reset();
    fileRecordCount_ = static_cast<int>(offsets.size());
}

std::uint64_t GisLayerSHP::TableRowCount() const {
    return dbf_ ? dbf_->RecordCount() : 0;
}

void GisLayerSHP::CheckTableCoversRecords() {
    if (!dbf_)
        return;
    if (dbf_->RecordCount() < static_cast<std::uint64_t>(std::max(FileRecordCount(), 0)))
        throw GisException(GisError::FileCorrupted, dbf_->Path().string());
}

// ---- reading records ----------------------------------------------------------------------

std::unique_ptr<GisLayerVector::FileCursor> GisLayerSHP::NewFileCursor() {
    if (!shp_)
        return nullptr;
    return std::make_unique<ShpCursor>();
}

GisShape* GisLayerSHP::ReadIndexedRecord(ShpCursor& cursor, int uid, std::uint64_t offset) {
    ShpRecordHeader header;
    // With an index, no record at the offset is an error, whereas ReadSequential takes the same
    // answer as the normal end of the file.
    if (!shp_->ReadRecordHeader(offset, header, cursor.buffer)) {
        // An index entry pointing at the end: the main file was cut short.
        throw GisException(GisError::FileCorrupted, shp_->Path().string());
    }
    return ReadRecord(cursor, uid, header);
}

bool GisLayerSHP::RowMarkedDeleted(int uid) {
    if (deletionMarks_ == nullptr)
        deletionMarks_ = &dbf_->DeletionMarks();
    // Uids start at 1 and rows at 0. A record beyond the last row counts as not deleted and is
    // still read, without attributes.
    const auto index = static_cast<std::size_t>(uid) - 1;
    return index < deletionMarks_->size() && (*deletionMarks_)[index];
}

GisShape* GisLayerSHP::ReadRecord(ShpCursor& cursor, int uid, const ShpRecordHeader& header) {
    cursor.current = nullptr;
    cursor.lastRecordType = 0;
    if (dbf_ && RowMarkedDeleted(uid))
        return nullptr;
    const std::uint8_t* data = shp_->ViewContent(header, cursor.buffer);
    if (data == nullptr)
        return ReadNullRecord(cursor, uid);
    cursor.lastRecordType = LoadLE32(data);
    const ShpCodeInfo info = DescribeShapeTypeCode(cursor.lastRecordType);
    if (info.kind == ShapeType::Unknown)
        return ReadNullRecord(cursor, uid);

    const std::uint8_t* content = data + 4;
    const size_t size = static_cast<size_t>(header.contentBytes) - 4;
    Dimension dimension = info.dimension;
    if (info.zCode || info.mCode)
        dimension = DimensionFromContent(info, content, size);
    if (uid == 1 && info.zCode) {
        SetAcceptedDimensions(Bit(dimension));
        SetDefaultDimension(dimension);
    }
    GisShape& shape = cursor.ShapeFor(info.kind, dimension);
    if (!shape.AttachRecord(content, size, dimension)) {
        throw GisException(GisError::FileCorrupted, shp_->Path().string());
    }
    switch (PlacementOf(shape, content, size)) {
        case Placement::Held:
            break;
        case Placement::NoPosition: {
            GisShape& empty = cursor.EmptyShape(info.kind, dimension);
            empty.SetUid(uid);
            empty.SetLayer(this);
            cursor.current = &empty;
            return &empty;
        }
        case Placement::OutOfRange:
            RefuseRecord(uid, "współrzędne nieliczbowe lub poza zakresem ±1e100");
            return nullptr;
        case Placement::BoxMismatch:
            RefuseRecord(uid, "ramka rekordu nie obejmuje jego punktów");
            return nullptr;
    }
    shape.SetUid(uid);
    shape.SetLayer(this);
    cursor.current = &shape;
    return &shape;
}

void GisLayerSHP::RefuseRecord(int uid, const char* reason) {
    if (!refused_.insert(uid).second)
        return;
    AddReadWarning("Uwaga: pominięto obiekt nr " + std::to_string(uid) + " pliku " +
                   Quote(shp_->Path()) + ": " + reason);
}

GisShape* GisLayerSHP::ReadNullRecord(ShpCursor& cursor, int uid) {
    // Uses the layer's default dimension at the time of the read, which record 1 may have changed.
    GisShape& shape = cursor.EmptyShape(fileKind_, DefaultDimension());
    shape.SetUid(uid);
    shape.SetLayer(this);
    cursor.current = &shape;
    return &shape;
}

GisShape* GisLayerSHP::ReadSequential(ShpCursor& cursor, int uid, bool& atEnd) {
    atEnd = false;
    // Records can only be followed forwards, so an earlier uid restarts the walk: with nextUid at
    // 8, asking for 3 goes back to the first record, steps over 1 and 2 and reads 3.
    if (cursor.nextUid > uid) {
        cursor.nextUid = 1;
        cursor.nextOffset = kShpHeaderBytes;
    }
    ShpRecordHeader header;
    while (cursor.nextUid < uid) {
        if (!shp_->ReadRecordHeader(cursor.nextOffset, header, cursor.buffer)) {
            // Running into the end reveals the record count, which spares FileRecordCount its own
            // scan. If reading header 6 fails, nextUid is 6 and there are 5 records.
            fileRecordCount_ = cursor.nextUid - 1;
            atEnd = true;
            return nullptr;
        }
        // Records passed over are followed by their headers alone; neither their shapes nor their
        // deletion marks are looked at.
        cursor.nextOffset = header.Next();
        ++cursor.nextUid;
    }
    if (!shp_->ReadRecordHeader(cursor.nextOffset, header, cursor.buffer)) {
        fileRecordCount_ = cursor.nextUid - 1;
        atEnd = true;
        return nullptr;
    }
    GisShape* shape = ReadRecord(cursor, uid, header);
    // The position moves on only after the record was read, also for a deleted one. If the read
    // throws, the cursor still stands before the same record.
    cursor.nextOffset = header.Next();
    ++cursor.nextUid;
    return shape;
}

GisShape* GisLayerSHP::ReadFileShape(FileCursor& fileCursor, int uid) {
    if (!shp_ || uid < 1)
        return nullptr;
    auto& cursor = static_cast<ShpCursor&>(fileCursor);
    if (shx_) {
        std::uint64_t offset = 0;
        // Fails for a uid the index has no entry for. The null returned to the caller then looks
        // the same as the one for a deleted record.
        if (!shx_->RecordOffset(uid, offset))
            return nullptr;
        return ReadIndexedRecord(cursor, uid, offset);
    }
    bool atEnd = false;
    return ReadSequential(cursor, uid, atEnd);
}

GisShape* GisLayerSHP::ReadNextFileShape(FileCursor& fileCursor, int uid) {
    if (!shp_)
        return nullptr;
    auto& cursor = static_cast<ShpCursor&>(fileCursor);
    // Deleted records give null without being the end, so the loop goes on past them and stops
    // only when the index or ReadSequential reports that there are no more records.
    for (int n = std::max(uid, 1);; ++n) {
        GisShape* shape = nullptr;
        if (shx_) {
            std::uint64_t offset = 0;
            if (!shx_->RecordOffset(n, offset))
                return nullptr;
            shape = ReadIndexedRecord(cursor, n, offset);
        } else {
            bool atEnd = false;
            shape = ReadSequential(cursor, n, atEnd);
            if (atEnd)
                return nullptr;
        }
        if (shape != nullptr)
            return shape;
    }
}

GisValue GisLayerSHP::ReadFileValue(int uid, int index, const GisFieldInfo&) {
    if (!dbf_)
        return {};
    return dbf_->ReadValueAt(uid, index);
}

int GisLayerSHP::FileRecordCount() {
    if (!shp_)
        return 0;
    if (shx_)
        return shx_->RecordCount();
    // Scans headers only and includes deleted records, since they use up their numbers too.
    if (fileRecordCount_ < 0) {
        int count = 0;
        std::uint64_t offset = kShpHeaderBytes;
        ShpRecordHeader header;
        while (shp_->ReadRecordHeader(offset, header)) {
            offset = header.Next();
            ++count;
        }
        fileRecordCount_ = count;
    }
    return fileRecordCount_;
}

int GisLayerSHP::GetLastUid() {
    return std::max(GisLayerVector::GetLastUid(), FileRecordCount());
}

int GisLayerSHP::GetNewUid() {
    // The counter keeps numbers apart even when the shapes are not added yet: with a last uid of
    // 10, two calls give 11 and 12.
    uidCounter_ = std::max(uidCounter_, GetLastUid());
    return ++uidCounter_;
}

// ---- companions ---------------------------------------------------------------------------

void GisLayerSHP::WritePrj(const fs::path& path) const {
    WriteTextFile(path, CS().TextForm() + "\r\n");
}

void GisLayerSHP::WriteTextFile(const fs::path& path, const std::string& text) {
    // Cleared first so that a stale code from an earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    if (f == nullptr)
        throw GisException(GisError::FileWrite, path.string(), errno);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Taken before fclose, which may change errno.
    const int writeError = errno;
    // Buffered data can fail to reach the disk as late as here, so the result of closing counts as
    // part of the write. Without a system code the error is reported as EIO.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        throw GisException(GisError::FileWrite, path.string(), writeError != 0 ? writeError : EIO);
    }
}

bool GisLayerSHP::WriteFieldNames(const fs::path& path, int codePage, bool& lostText) const {
    std::string text;
    for (const auto& field : Fields()) {
        // Only names the table cannot hold as they are need a line; fields not exported have no
        // column to map to.
        if (field->Deleted || field->NotExported || field->ExportName == field->Name)
            continue;
        text += UpperAscii(field->ExportName) + "=" + field->Name + "\r\n";
    }
    // lostText is not set on this path, so the caller has to give it a starting value.
    if (text.empty())
        return false;
    const std::string utf8 = "[" + std::string(kFieldSection) + "]\r\n" + text;
    const std::string bytes = EncodeToCodePage(utf8, codePage);
    // Found by a round trip: a character without a form in the code page does not come back the
    // same from encoding and decoding.
    lostText = DecodeFromCodePage(bytes, codePage) != utf8;
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        throw GisException(GisError::FileWrite, path.string(), errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed explicitly so that a failed flush shows in fail(); the destructor would drop it
    // silently.
    out.close();
    if (out.fail())
        throw GisException(GisError::FileWrite, path.string(), EIO);
    return true;
}

// ---- build --------------------------------------------------------------------------------

void GisLayerSHP::RefuseExistingFiles() const {
    const fs::path main = ResolveFileName(Path());
    const fs::path dbf = Companion(".dbf");
    std::error_code ec;
    if (fs::exists(main, ec))
        throw GisException(GisError::FileExists, main.string());
    if (fs::exists(dbf, ec))
        throw GisException(GisError::FileExists, dbf.string());
}

void GisLayerSHP::Build(const std::string& path, const ExtentRect& extent, ShapeType kind) {
    CloseFiles();
    GisLayerVector::Build(path, extent, kind);
    RefuseExistingFiles();

    GisFileDBF::ComputeExportNames(*this);
    ShpHeader header;
    header.shapeType = ShapeTypeCode(kind, Dimension::Default);
    header.box = extent;
    GisFileSHP::Create(ResolveFileName(Path()), header)->Finish(header);
    const int codePage = WriteCodePage();
    GisFileDBF::Create(Companion(".dbf"), *this, codePage)->Close();
    WritePrj(Companion(".prj"));
    WriteCpg(Companion(".cpg"), codePage);
}

// ---- save ---------------------------------------------------------------------------------

// The files of one save and how far it got with each. Temporaries the save began to write and
// did not hand on (swapped into place, or given to a staged set) are removed when the save
// ends, whichever way it ends.
struct GisLayerSHP::SaveFiles {
    SaveEntry shp, shx, dbf, prj, fld, rtree;
    int codePage = 0;

    SaveEntry* const entries[6] = {&shp, &shx, &dbf, &prj, &fld, &rtree};

    // The entries of the layer's files at its path.
    explicit SaveFiles(const GisLayerSHP& layer) {
        shp.Init(ResolveFileName(layer.Path()));
        shx.Init(layer.Companion(".shx"));
        dbf.Init(layer.Companion(".dbf"));
        prj.Init(layer.Companion(".prj"));
        fld.Init(layer.Companion(".fld"));
        rtree.Init(ResolveFileName(layer.Path() + ".rtree"));
    }
    SaveFiles(const SaveFiles&) = delete;
    SaveFiles& operator=(const SaveFiles&) = delete;
    ~SaveFiles() {
        std::error_code ec;
        for (SaveEntry* e : entries) {
            if (e->written && !e->swapped)
                fs::remove(e->temp, ec);
        }
    }
};

void GisLayerSHP::BuildUnsaved(const std::string& path, const ExtentRect& extent, ShapeType kind) {
    CloseFiles();
    GisLayerVector::Build(path, extent, kind);
    RefuseExistingFiles();
    if (!Path().empty()) {
        SetPath(fs::absolute(fs::path(Path())).lexically_normal().string());
    }
    MarkOpen(true);
    SetModified(true);
}

bool GisLayerSHP::WriteTemporaries(SaveFiles& files, bool withIndex) {
    SaveEntry& shp = files.shp;
    SaveEntry& shx = files.shx;
    SaveEntry& dbf = files.dbf;
    SaveEntry& fld = files.fld;
    SaveEntry& rtree = files.rtree;
    GisFileDBF::ComputeExportNames(*this);

    // The files being written, closed on every way out (before they are removed).
    struct Outputs {
        std::unique_ptr<GisFileSHP> shp;
        std::unique_ptr<GisFileSHX> shx;
        std::unique_ptr<GisFileDBF> dbf;
        void Close() {
            if (shp)
                shp->Close();
            if (shx)
                shx->Close();
            if (dbf) {
                try {
                    dbf->Close();
                } catch (...) {
                }
            }
            shp.reset();
            shx.reset();
            dbf.reset();
        }
        ~Outputs() { Close(); }
    } out;

    // The temporary files and the shapes, in enumeration order; empty ones become Null records.
    // A pass in a single-byte code page that meets a text without a form in it is written again
    // in UTF-8 (unless the layer names its code page), and a pass in UTF-8 that cut texts to
    // widths counted in characters again with the fields widened.
    int codePage = WriteCodePage();
    ShpHeaderTally tally;
    std::unique_ptr<GisRTree> newIndex;
    const int total = GetLastUid();
    std::vector<std::uint8_t> content;
    for (;;) {
        out.Close();
        ShpHeader provisional;
        // Each marked before its creation, which may fail half-way.
        shp.written = true;
        out.shp = GisFileSHP::Create(shp.temp, provisional);
        shx.written = true;
        out.shx = GisFileSHX::Create(shx.temp);
        dbf.written = true;
        out.dbf = GisFileDBF::Create(dbf.temp, *this, codePage);
        bool namesLost = false;
        fld.written = true;
        fld.written = WriteFieldNames(fld.temp, codePage, namesLost);
        newIndex.reset();
        if (withIndex)
            newIndex = std::make_unique<GisRTree>();

        tally = {};
        std::int32_t number = 0;
        int processed = 0;
        GisFileSHP& shpOut = *out.shp;
        GisFileSHX& shxOut = *out.shx;
        GisFileDBF& dbfOut = *out.dbf;
        const bool finished = Enumerate(WholeWorld, [&](GisShape& shape, bool& abort) {
            ++processed;
            if (tally.Takes(shape)) {
                EncodeShapeContent(shape, content);
                ++number;
                shxOut.AddEntry(shpOut.PositionWords(),
                                static_cast<std::int32_t>(content.size() / 2));
                shpOut.WriteRecord(number, content);
                if (!shape.IsEmpty()) {
                    tally.Add(shape);
                    if (newIndex)
                        newIndex->Insert(number, shape.Extent());
                }
                dbfOut.WriteRecord(shape);
            }
            if (processed % kProgressStep == 0 && Viewer() != nullptr &&
                Viewer()->ReportSaveProgress(*this, processed, total)) {
                abort = true;
            }
        });
        if (!finished)
            return false;
        if (!NeedsAnotherTablePass(dbfOut, namesLost, codePage))
            break;
    }

    // Headers.
    ShpHeader shpHeader = tally.Header(DefaultDimension());
    const std::int32_t code = shpHeader.shapeType;
    if (!tally.anyWritten && shp_) {
        const ShpHeader& old = shp_->Header();
        shpHeader.shapeType = old.shapeType;
        shpHeader.box = old.box;
        shpHeader.zMin = old.zMin;
        shpHeader.zMax = old.zMax;
        shpHeader.mMin = old.mMin;
        shpHeader.mMax = old.mMax;
    }
    ShpHeader shxHeader = shpHeader;
    shxHeader.shapeType = code;
    out.shp->Finish(shpHeader);
    out.shx->Finish(shxHeader);
    out.dbf->Close();
    out.Close();
    if (newIndex) {
        // After the main file is complete, so the index is not older than it.
        rtree.written = true;
        try {
            newIndex->SaveFile(rtree.temp);
        } catch (const std::exception&) {
            throw GisException(GisError::FileWrite, rtree.temp.string(), EIO);
        }
    }
    files.codePage = codePage;
    return true;
}

void GisLayerSHP::SaveStaged(StagedFileSet& staged, const std::string* prjText) {
    if (Path().empty())
        throw GisException(GisError::LayerNotSaved, Path());
    SaveFiles files(*this);
    if (!WriteTemporaries(files, /*withIndex=*/false))
        throw GisException(GisError::LayerNotSaved, Path());
    StageSaved(files, staged, prjText);
}

void GisLayerSHP::StageSaved(SaveFiles& files, StagedFileSet& staged, const std::string* prjText) {
    // The small companions first, the main file last: a layer whose .shp is in place is whole.
    StagedFileSet own;
    own.AddText(files.prj.target, prjText != nullptr ? *prjText : CS().TextForm() + "\r\n");
    own.AddText(Companion(".cpg"), CodePageName(files.codePage) + "\r\n");
    for (SaveEntry* e : {&files.fld, &files.dbf, &files.shx, &files.shp}) {
        if (!e->written)
            continue;
        own.Add(e->temp, e->target);
        e->swapped = true;  // the staged set owns the temporary now
    }
    staged.Append(std::move(own));
}

bool GisLayerSHP::NeedsAnotherTablePass(const GisFileDBF& table, bool namesLost, int& codePage) {
    const bool toUtf8 =
        CodePage() == 0 && codePage != CodePageUtf8 && (table.LostText() || namesLost);
    const bool widened = (toUtf8 || codePage == CodePageUtf8) && table.WidenToLongestTexts(*this);
    if (toUtf8)
        codePage = CodePageUtf8;
    return toUtf8 || widened;
}

void GisLayerSHP::SaveStagedTable(StagedFileSet& staged, const std::string* prjText,
                                  const fs::path& shpTemp, const fs::path& shxTemp,
                                  const TableRows& rows) {
    if (Path().empty())
        throw GisException(GisError::LayerNotSaved, Path());
    SaveFiles files(*this);
    GisFileDBF::ComputeExportNames(*this);

    // The passes of WriteTemporaries over the table alone.
    int codePage = WriteCodePage();
    std::unique_ptr<GisFileDBF> table;
    const auto closeTable = [&table] {
        if (!table)
            return;
        try {
            table->Close();
        } catch (...) {
        }
        table.reset();
    };
    try {
        for (;;) {
            closeTable();
            files.dbf.written = true;
            table = GisFileDBF::Create(files.dbf.temp, *this, codePage);
            bool namesLost = false;
            files.fld.written = true;
            files.fld.written = WriteFieldNames(files.fld.temp, codePage, namesLost);
            GisFileDBF& out = *table;
            rows([&out](const GisShape& row) { out.WriteRecord(row); });
            if (!NeedsAnotherTablePass(out, namesLost, codePage))
                break;
        }
        table->Close();
        table.reset();
    } catch (...) {
        closeTable();
        throw;
    }
    files.codePage = codePage;
    // The geometry's temporaries join the set under the layer's names; until then they are
    // their writer's.
    files.shp.temp = shpTemp;
    files.shp.written = true;
    files.shx.temp = shxTemp;
    files.shx.written = true;
    StageSaved(files, staged, prjText);
}

void GisLayerSHP::SaveData() {
    if (Path().empty())
        throw GisException(GisError::LayerNotSaved, Path());
    SaveFiles files(*this);
    SaveEntry& shp = files.shp;
    SaveEntry& shx = files.shx;
    SaveEntry& dbf = files.dbf;
    SaveEntry& prj = files.prj;
    SaveEntry& fld = files.fld;
    SaveEntry& rtree = files.rtree;
    SaveEntry* const(&entries)[6] = files.entries;

    // 1. Everything the save will write must be writable before anything is touched.
    for (const SaveEntry* e : {&shp, &dbf, &shx}) {
        if (!Writable(e->target) || !Writable(e->backup) || !Writable(e->temp)) {
            throw GisException(GisError::LayerNotSaved, Path());
        }
    }
    if (!Writable(rtree.backup) || !Writable(rtree.temp)) {
        throw GisException(GisError::LayerNotSaved, Path());
    }

    const bool useIndex = UseRTree();
    if (!WriteTemporaries(files, useIndex))
        return;  // stopped: temporaries removed, nothing else changed
    const int codePage = files.codePage;
    for (const SaveEntry* e : entries) {
        if (e->written)
            SyncFile(e->temp);
    }

    // 5. The layer lets go of its files.
    CloseFiles();
    SetUseRTree(false);

    // 6. Backups: the previous files move aside (failures here are not errors).
    std::error_code ec;
    for (const SaveEntry* e : {&shp, &shx, &dbf, &prj})
        fs::remove(e->backup, ec);
    if (fld.written)
        fs::remove(fld.backup, ec);
    if (rtree.written)
        fs::remove(rtree.backup, ec);
    for (SaveEntry* e : entries) {
        if ((e == &fld || e == &rtree) && !e->written)
            continue;
        if (!fs::exists(e->target, ec))
            continue;
        fs::rename(e->target, e->backup, ec);
        e->backedUp = !ec;
    }

    // 7. Swap. On a failure the new files leave again and the backups come back, so the layer
    // is what it was before the save.
    const auto swapIn = [](SaveEntry& e) {
        std::error_code error;
        fs::rename(e.temp, e.target, error);
        if (error)
            throw GisException(GisError::FileWrite, e.target.string(), error.value());
        e.swapped = true;
    };
    // The .cpg is small: it is rewritten in place and its previous text put back on a failure.
    const fs::path cpg = Companion(".cpg");
    std::optional<std::string> previousCpg;
    if (fs::is_regular_file(cpg, ec))
        previousCpg = ReadWholeFile(cpg);
    bool cpgWritten = false;
    try {
        swapIn(shp);
        swapIn(shx);
        swapIn(dbf);
        cpgWritten = true;
        WriteCpg(cpg, codePage);
        WritePrj(prj.target);
        prj.swapped = true;
        if (fld.written)
            swapIn(fld);
        if (rtree.written)
            swapIn(rtree);
    } catch (...) {
        for (auto it = std::rbegin(entries); it != std::rend(entries); ++it) {
            SaveEntry& e = **it;
            std::error_code error;
            if (e.swapped) {
                if (&e == &prj) {
                    fs::remove(e.target, error);
                } else {
                    fs::rename(e.target, e.temp, error);
                }
                if (!error)
                    e.swapped = false;
            }
            if (e.backedUp && !fs::exists(e.target, error))
                fs::rename(e.backup, e.target, error);
        }
        if (cpgWritten) {
            std::error_code error;
            if (!previousCpg) {
                fs::remove(cpg, error);
            } else {
                try {
                    WriteTextFile(cpg, *previousCpg);
                } catch (...) {
                }
            }
        }
        // Back on the previous files, with what the layer holds in memory unchanged.
        const ExtentRect extent = Extent();
        const std::uint32_t kinds = AcceptedKinds();
        const std::uint32_t dimensions = AcceptedDimensions();
        const Dimension defaultDimension = DefaultDimension();
        try {
            OpenGeometryFiles();
            OpenAttributeTable();
            CheckIndex();
        } catch (...) {
            CloseFiles();
        }
        SetExtent(extent);
        SetAcceptedKinds(kinds);
        SetAcceptedDimensions(dimensions);
        SetDefaultDimension(defaultDimension);
        if (useIndex) {
            try {
                SetUseRTree(true);
            } catch (...) {
            }
        }
        throw;
    }

    // 8. The layer reads its new files: uids become 1..N in written order.
    ClearEditList();
    ClearFields();
    uidCounter_ = 0;
    MarkOpen(false);
    Open();
    SetUseRTree(useIndex);
    SetModified(false);
}

}  // namespace gis
