#pragma once

// The GDAL command-line tools as an independent implementation to check ours against: running
// them, and readers of what they print (GeoJSON, CSV, WKT).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gis/core/Geometry.h"

namespace test_support {

// ---- running the tools --------------------------------------------------------------------

// A path in single quotes, for a shell command line.
std::string Quoted(const std::filesystem::path& p);

// How a command ended: its exit status (-1: it could not be started) and what it printed.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command with stdout and stderr captured in the files `tool.out` and `tool.err`
// of `dir`.
ToolRun RunTool(const std::string& command, const std::filesystem::path& dir);

// The command's standard output; a failing run is reported (a non-fatal test failure) with the
// command and its errors.
std::string RunOk(const std::string& command, const std::filesystem::path& dir);

// A fatal test failure unless `ogrinfo` and `ogr2ogr` are there and run (`--version`, in
// `dir`); meant for a fixture's SetUp, so that no test runs without them.
void AssertGdalToolsRun(const std::filesystem::path& dir);

// ---- JSON (the GeoJSON the tools print) ---------------------------------------------------

// A JSON value; objects keep their members in document order.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;  // String: the value; Number: the literal as printed
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // The first member named `key`, or nullptr.
    const Json* Find(const std::string& key) const;
    // A Number's literal as a double.
    double AsDouble() const;
};

// Reads one JSON document (\u escapes, surrogate pairs included, come out as UTF-8); throws
// std::runtime_error at the first error, with its offset.
class JsonParser {
public:
    explicit JsonParser(const std::string& s) : s_(s) {}

    // The value the whole text holds (nothing but white space may follow it).
    Json ParseDocument();

private:
    [[noreturn]] void Fail(const std::string& what) const;
    void Skip();
    bool Eat(char c);
    void Expect(char c);
    void Literal(const char* word);
    unsigned Hex4();
    std::string StringBody();
    Json Value();

    const std::string& s_;
    size_t at_ = 0;
};

// The "properties" of each feature of a GeoJSON text, in order (Null for a feature without).
std::vector<Json> GeoJsonProperties(const std::string& text);

// ---- CSV (the tools' CSV output) ----------------------------------------------------------

// The rows of a CSV text, header included: cells split at commas, quoted cells may hold commas,
// doubled quotes and line breaks; LF or CRLF ends a row; blank lines are no rows.
std::vector<std::vector<std::string>> ParseCsv(const std::string& s);

// Writes the Shapefile `shp` (its directories made) with ogr2ogr, in Windows-1250, from CSV rows
// "WKT,..." (an empty WKT gives a record without geometry), the column types `csvt` (the text of
// a .csvt file) and the geometry type `geometryType` (ogr2ogr's -nlt). The CSV files are written
// into `dir`, where the tool runs.
void GdalShapefileFromCsv(const std::filesystem::path& shp, const std::string& csv,
                          const std::string& csvt, const std::string& geometryType,
                          const std::filesystem::path& dir);

// The features of a layer file as ogr2ogr writes them to CSV: the header row first, the
// geometry as WKT in column 0, then the fields. `dir` is where the tool runs.
std::vector<std::vector<std::string>> GdalCsvRows(const std::filesystem::path& layer,
                                                  const std::filesystem::path& dir);

// ---- WKT ----------------------------------------------------------------------------------

// A geometry in ISO WKT, flattened the way our shapes hold it: the parts in order (the rings of
// all polygons of a multipolygon one after the other; the points of a multipoint in one part).
// An empty type: no geometry (an empty text).
struct Wkt {
    std::string type;  // POINT, MULTIPOINT, LINESTRING, MULTILINESTRING, POLYGON, MULTIPOLYGON
    bool z = false;
    bool m = false;
    std::vector<std::vector<gis::Point3D>> parts;  // Z and M 0 where the geometry has none
};

// Reads "TYPE [Z|M|ZM] (...)" or "TYPE EMPTY" (no parts); a blank text is no geometry. Throws
// std::runtime_error on a text without coordinates or a tuple with the wrong number of
// ordinates.
Wkt ParseWkt(const std::string& text);

// The shape kind our rules give to what GDAL reads as a WKT geometry type: POINT a Point,
// MULTIPOINT a MultiPoint, (MULTI)LINESTRING an Arc, (MULTI)POLYGON a Polygon; Unknown else.
gis::ShapeType KindOfWkt(const std::string& type);

// The name of a shape kind ("Point", "MultiPoint", "Arc", "Polygon", "Complex", else "Unknown"),
// for comparisons whose failures read well and for test names.
const char* KindName(gis::ShapeType t);

}  // namespace test_support
