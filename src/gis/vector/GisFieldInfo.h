#pragma once

#include <string>

namespace gis {

enum GisFieldType {
    gisFieldTypeString = 0,
    gisFieldTypeNumber = 1,
    gisFieldTypeFloat = 2,
    gisFieldTypeBoolean = 3,
    gisFieldTypeDate = 4,
};

// One attribute field of a layer. `StoredName`, `StoredWidth` and `StoredDecimal` say where and
// how the values are found in the layer's file and never change; `Name`, `Width` and `Decimal`
// are the current ones, used by every lookup and written when the layer is saved.
struct GisFieldInfo {
    bool Deleted = false;  // kept in the list, found by name, not saved and not copied
    bool InFile = false;   // values of unchanged shapes are read from the layer's file
    // Width and decimals come from a file's column, read into this field or into the one it
    // was copied from (ImportStructure). A writer keeps them as far as its format can hold
    // them; widths the program chose are held to the writer's usual limits.
    bool WidthFromFile = false;
    GisFieldType FieldType = gisFieldTypeString;
    std::string StoredName;
    int StoredWidth = 0;
    int StoredDecimal = 0;
    std::string Name;
    int Width = 0;
    int Decimal = 0;
    int BinaryWidth = 0;
    std::string ExportName;  // the name in a saved file, computed at save time
    bool ReadOnly = false;
    bool Computed = false;
    bool NotExported = false;
    bool IsUid = false;

    bool IsReadOnly() const { return ReadOnly || Computed; }
};

}  // namespace gis
