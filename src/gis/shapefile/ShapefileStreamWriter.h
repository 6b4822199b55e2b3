#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gis/core/CompactValues.h"
#include "gis/core/GisValue.h"
#include "gis/shapefile/GisFileSHP.h"
#include "gis/shapefile/GisLayerSHP.h"
#include "gis/shapefile/ShapefileLimits.h"

// A Shapefile layer written as its objects come, never held whole: the geometry goes to the
// temporaries of its .shp and .shx record by record, the attribute rows are kept compactly
// until the save, when the fields are final and the .dbf is written from them. The files are
// byte for byte those the layer would have had, built in memory with AddShape(shape, true) and
// saved with SaveStaged.
namespace gis {

// What the headers of a .shp and .shx say of the records written: the first record with
// geometry fixes the kind, the last one the dimension; the box and the Z and M ranges are of
// all of them. Shared by the save of a layer held in memory and the stream.
struct ShpHeaderTally {
    ShapeType fixedKind = ShapeType::Unknown;
    bool anyWritten = false;  // a record with geometry
    Dimension lastDimension = Dimension::XY;
    ExtentRect box = EmptyExtent;
    double zLow = 0, zHigh = 0, mLow = 0, mHigh = 0;
    bool zAny = false, mAny = false;

    // Whether the file takes the shape: an empty one always (as a Null record), one with
    // geometry when it is of the fixed kind, the first fixing it.
    bool Takes(const GisShape& shape);
    // A shape with geometry written.
    void Add(const GisShape& shape);
    // The main file's header (shape type code, box, ranges); `defaultDimension` is the
    // layer's, for a file without a record with geometry.
    ShpHeader Header(Dimension defaultDimension) const;
};

// Attribute rows, each the values of a layer's fields by field index in the encoding of
// CompactValues, in blocks of 1 MiB. A row holds the slots it was added with; later fields read
// as unassigned.
class CompactRows {
public:
    // A row of `values` (none when null).
    void Append(const std::vector<GisValue>* values);
    // A row of the values set on a shape, as they are encoded.
    void Append(const CompactValues& values);
    std::size_t Count() const { return rows_.size(); }
    // Rows [0, count) kept, the others forgotten.
    void Truncate(std::size_t count);
    // The values of row `row`.
    void Read(std::size_t row, std::vector<GisValue>& values) const;
    // Every row's value of field `index` rewritten by `convert` (which leaves values it has no
    // use for as they are); rows whose value does not change keep their bytes.
    void Rewrite(int index, const std::function<void(GisValue&)>& convert);
    std::size_t Bytes() const;

private:
    void AppendEncoded(std::span<const std::uint8_t> row);

    struct Place {
        std::uint32_t block;
        std::uint32_t offset;
    };
    std::vector<std::vector<std::uint8_t>> blocks_;
    std::vector<Place> rows_;
    std::vector<std::uint8_t> scratch_;  // the row being encoded
};

// The .shp and .shx of one layer written record by record under temporaries (the targets'
// names with "~tmp"), with the Shapefile limits in force at its creation; a mark taken before
// records can be rewound to, the files cut back to it. A write that fails (the file system, a
// limit, a shape the format cannot hold) is not thrown: the stream keeps the failure and writes
// no more until it is rewound to a mark taken before; Finish throws it. Temporaries not handed
// on (Release) are removed with the stream.
//
// A stream for another format (`spoolFor`, the file the objects are bound for) writes only the
// .shp's temporary, as a spool read back by EachSpooled: a placeholder header, then per object
// its kind, dimension and geometry as the shape holds it (no ring turned, no M section made
// up), under no Shapefile limit; its write failures name `spoolFor`.
class ShapefileGeometryStream {
public:
    // Creates both temporaries (throws 0030 or 0032 when it cannot, and the limit error when
    // a header does not fit the limits), or the spool alone.
    ShapefileGeometryStream(const std::filesystem::path& shp, const std::filesystem::path& shx,
                            const std::filesystem::path& spoolFor = {});
    ~ShapefileGeometryStream();
    ShapefileGeometryStream(const ShapefileGeometryStream&) = delete;
    ShapefileGeometryStream& operator=(const ShapefileGeometryStream&) = delete;

    struct Mark {
        std::uint64_t shpBytes = kShpHeaderBytes;
        std::uint64_t shxBytes = kShpHeaderBytes;
        std::int32_t records = 0;
        ShpHeaderTally tally;
        bool failed = false;
    };
    Mark Position() const;
    // Back to `mark` (taken from this stream, or a default Mark: no record). A failure that
    // came after it is forgotten.
    void Rewind(const Mark& mark);

    ShpHeaderTally& Tally() { return tally_; }
    // Appends the shape's record (a Null record for an empty shape), counted against the record
    // limit of the table `dbf` that goes with it. False when nothing was written because the
    // stream failed, now or before.
    bool Write(const GisShape& shape, const std::filesystem::path& dbf);
    std::int32_t Records() const { return records_; }
    bool Failed() const { return failure_ != nullptr; }

    // Writes both headers (the default dimension is the layer's) and closes the files; throws
    // the kept failure instead when there is one. Later calls do nothing.
    void Finish(Dimension defaultDimension);
    // A spool's objects in order (Finish first), each a shape of its kind and dimension with
    // its geometry, valid during the call; `record` counts from 0. Stops when `body` returns
    // false (and returns false). Throws the kept failure, 0030 or 0034 (naming the spool) when
    // it cannot be read back.
    bool EachSpooled(const std::function<bool(GisShape& shape, std::size_t record)>& body);
    const std::filesystem::path& ShpTemp() const { return shp_.temp; }
    const std::filesystem::path& ShxTemp() const { return shx_.temp; }
    // The temporaries belong to someone else now (a staged set): the stream leaves them.
    void Release() { released_ = true; }

private:
    // One of the two files: appended to through a buffer, cut back by a rewind.
    struct File {
        std::filesystem::path temp;
        std::filesystem::path named;  // what write failures name: `temp`, or a spool's target
        ShapefileLimit limit = ShapefileLimit::MainFileSize;
        std::uint64_t maxBytes = 0;
        std::ofstream out;
        std::vector<char> buffer;   // bytes past `flushed`
        std::uint64_t flushed = 0;  // bytes in the file
        std::uint64_t size() const { return flushed + buffer.size(); }
        void Create();
        void Append(const void* bytes, std::size_t count);
        void Flush();
        void CutTo(std::uint64_t bytes);
        void Complete(const ShpHeader& header);
        [[noreturn]] void ThrowWriteError() const;
    };

    File shp_, shx_;
    std::int32_t records_ = 0;
    std::uint64_t maxRecords_ = 0;
    ShpHeaderTally tally_;
    std::exception_ptr failure_;
    std::vector<std::uint8_t> content_;
    bool spool_ = false;
    bool finished_ = false;
    bool released_ = false;
};

// The output layer of a merge without joining: fields, code pages and names as any Shapefile
// layer built in memory (BuildUnsaved), but its objects streamed (Append) instead of held.
// Empty objects and those of the kind of the first object with geometry go to the layer's own
// files; those of other kinds to companion layers (their .shp paths given at the build; a kind
// without one is left out, as a save leaves it out). MakeTextField rewrites the rows kept, as it
// rewrites the values held in memory.
//
// Bound for a GeoPackage, the layer spools each object's geometry (ShapefileGeometryStream)
// instead, free of the Shapefile limits, and EachObject gives the objects back for the
// GeoPackage's tables; its temporaries are removed with it, never put in place.
class ShapefileStreamLayer : public GisLayerSHP {
public:
    using CompanionPath = std::function<std::filesystem::path(ShapeType kind)>;

    ShapefileStreamLayer();
    ~ShapefileStreamLayer() override;

    // BuildUnsaved, and the temporaries of the .shp and .shx created (only spools, when
    // `geoPackage` names the file the layer is bound for). Throws as BuildUnsaved does, and when
    // a temporary cannot be created.
    void BuildStreamed(const std::string& path, CompanionPath companions,
                       const std::filesystem::path& geoPackage = {});

    // AddShape(&shape, true) for a shape of another layer, with the copy written out. Throws
    // what copying the attributes throws, having written nothing; write failures wait for the
    // save.
    void Append(const GisShape& shape);

    // Where the layer stands: objects, rows, companions, a failure.
    struct Mark {
        ShapefileGeometryStream::Mark main;
        std::vector<ShapefileGeometryStream::Mark> companions;  // by companion kind
        std::vector<std::size_t> rows;                          // main, then companions
    };
    Mark Position() const;
    // Back to `mark`: the objects appended since leave the files and rows.
    void Rewind(const Mark& mark);

    // The kind the layer's own file holds (Unknown before an object with geometry).
    ShapeType MainKind() const;
    // The objects appended to the companion of `kind`.
    int CompanionCount(ShapeType kind) const;
    // The bytes the rows take.
    std::size_t RowBytes() const;

    // The companion of `kind` saved into `staged`, a new layer of its kind with this layer's
    // fields (ImportStructure), its rows copied as AddShape(shape, true) copies them.
    void SaveCompanionStaged(ShapeType kind, StagedFileSet& staged, const std::string* prjText);
    // The layer's own files saved into `staged`.
    void SaveStreamedStaged(StagedFileSet& staged, const std::string* prjText);

    // A layer bound for a GeoPackage: the companion of `kind` as a new, unsaved layer of its
    // kind with this layer's fields (ImportStructure), for EachObject.
    std::unique_ptr<GisLayerSHP> CompanionLayer(ShapeType kind);
    // A layer bound for a GeoPackage: the objects of its own file (`companion` Unknown) or of
    // the companion of that kind, in the order appended, each with its geometry read back and
    // its attributes as the layer held in memory would give them: for its own file a shape
    // reading this layer's fields; for a companion a shape of `companionLayer` (made by
    // CompanionLayer) whose values were copied as AddShape(shape, true) copies them. Stops when
    // `body` returns false (and returns false); throws the failure a write kept, and what
    // reading the spool throws.
    bool EachObject(ShapeType companion, GisLayerSHP* companionLayer,
                    const std::function<bool(const GisShape&)>& body);
    // The objects EachObject gives for `companion`.
    std::size_t ObjectCount(ShapeType companion) const;

    void MakeTextField(int index) override;

private:
    struct Stream;
    Stream& CompanionStream(ShapeType kind);
    // The companion stream of `kind`, created at its first object; null for a kind without one.
    Stream* CompanionFor(ShapeType kind);

    std::unique_ptr<Stream> main_;
    std::vector<std::unique_ptr<Stream>> companions_;  // by companion kind, created when needed
    CompanionPath companionPath_;
    std::unique_ptr<GisShape> row_;     // a free shape of this layer: its values are a new row's
    std::filesystem::path geoPackage_;  // the file a spooling layer is bound for
};

}  // namespace gis
