#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gis/core/GisValue.h"

namespace gis {

class GisLayerVector;
class GisShape;
struct GisFieldInfo;

// The attribute table of a Shapefile layer (".dbf", dBASE III layout, little-endian). Row n
// belongs to the shape with uid n.
//
// Reading: OpenForReading reads the header and descriptors; CreateFields turns the
// descriptors into the layer's fields (a column of a type other than C, N, F, L and D, such as a
// memo, becomes a text field of its width holding its bytes); ReadValue decodes one value
// on demand (the values of the last record read are cached). Texts are converted from the
// table's code page (the layer's until SetCodePage names another) to the program's UTF-8. A
// number column holds an integer (32-bit below width 10, else 64-bit) when it has no decimals
// and its text is one; any other text that is a number (a separator, an exponent, more digits
// than 64 bits hold) reads as a real, and a text that is none ("nan", "12abc") as null. A
// record whose deletion flag is '*' is marked deleted (IsRecordDeleted); its values read like
// any other.
//
// Writing: Create writes the header and the descriptors of the layer's written fields (the
// clamping of widths and decimals is written back into the fields: a number field whose width
// came from a file keeps it up to 255, one the program chose is held to 20); WriteRecord
// appends one row from a shape's values; Close rewrites the header with the final count and
// date and ends the file with 0x1A. The header's language driver byte declares the code page
// written in (where the format has a byte for it). A number is written with the field's
// decimals, or with as many fewer as it takes to fit the width; only one whose whole part does
// not fit becomes nines. A float is written in scientific notation with its own exponent, the
// mantissa shortened to leave the exponent room. Writing a record never fails for a value:
// values that cannot be converted are written as fixed substitutes, and a character the code
// page has no form for as '?' (LostText tells, so that a writer can choose UTF-8 instead).
class GisFileDBF {
public:
    ~GisFileDBF();
    GisFileDBF(const GisFileDBF&) = delete;
    GisFileDBF& operator=(const GisFileDBF&) = delete;

    // Opens an existing table of `layer` for reading. Throws the file-open error 0030 when the
    // file cannot be opened or its size read, and 0034 when it is shorter than its header or
    // than the rows its header counts. The layer (not owned) must outlive the table.
    static std::unique_ptr<GisFileDBF> OpenForReading(const std::filesystem::path& path,
                                                      const GisLayerVector& layer);
    // Adds one field per descriptor to the layer (AddFieldFromFile; a repeated name becomes its
    // first 9 characters and two hexadecimal digits): of the type its type byte names, a text
    // field of the column's width without decimals for a byte naming none of C, N, F, L and
    // D; and marks "_DUMMY" deleted.
    void CreateFields(GisLayerVector& layer);
    // The fields CreateFields made of columns of unknown types: name and type byte, in order.
    const std::vector<std::pair<std::string, unsigned char>>& UnknownTypeColumns() const;
    const std::filesystem::path& Path() const;
    // The value of the field of that stored name in record n (1-based); unassigned for n out of
    // range or an unknown field.
    GisValue ReadValue(int recordNumber, std::string_view storedName);
    // The same for the layer's field of that index (no name lookup).
    GisValue ReadValueAt(int recordNumber, int fieldIndex);
    std::uint32_t RecordCount() const;
    // The header's language driver byte (see DbfLanguageDriver.h).
    std::uint8_t LanguageDriver() const;
    // The code page the table's texts (field names included) are decoded from; call before
    // CreateFields.
    void SetCodePage(int codePage);
    // Whether each record carries the deletion mark '*' (record n at index n - 1); empty when
    // no record does. Read at the first call, all records at once, and kept with the table.
    const std::vector<bool>& DeletionMarks();

    // Creates a new table for the layer's fields that are neither deleted nor not exported
    // (the placeholder "_DUMMY" C(1) when there are none), its texts in `codePage` (0: the
    // layer's). Throws 0011 for an unsupported field type, the limit error 0035
    // (ShapefileLimitError) for more fields or a longer record than the limits in force allow
    // (both before the file is created and before any field changes), and a file error when
    // the file cannot be created.
    static std::unique_ptr<GisFileDBF> Create(const std::filesystem::path& path,
                                              GisLayerVector& layer, int codePage = 0);
    // Appends the shape's row, written with the fields' current widths and decimals. Throws the
    // limit error 0035 (ShapefileLimitError), writing nothing, for a row past the record-count
    // limit taken at Create.
    void WriteRecord(const GisShape& shape);
    // Completes the header and closes the file; further calls do nothing.
    void Close();
    // Whether a text written so far had a character without a form in the table's code page.
    bool LostText() const;
    // Raises the Width of each written string field of `layer` to the longest text written
    // into it in UTF-8 bytes (at most 254); true when a field grew.
    bool WidenToLongestTexts(GisLayerVector& layer) const;

    // Computes the export names of all fields (deleted ones included) before a build or save;
    // a changed export name marks the layer modified.
    static void ComputeExportNames(GisLayerVector& layer);

private:
    struct Impl;
    struct Key {
        explicit Key() = default;
    };

public:
    // For the factories above (the key is private).
    GisFileDBF(Key, std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace gis
