#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/GeneralReporter.h"

// The map page of a merge run with joining, "raport_mapa.html" beside "raport.html": one
// section per layer name whose merge joined objects or found touching or overlapping pairs,
// each with an inline SVG map of the output layer and the list of the pairs.
//
// The map is drawn in half pixels: the layer's extent is fitted to kMapWidthPixels pixels
// across (2 units a pixel), every object's outline is snapped to that grid, and vertices that
// fall on the grid point of the one before are dropped, so a large layer costs about as much
// as shows at that scale (the output layer itself is only read). The pairs are drawn finer, to
// half a pixel at the zoom that shows the pair alone. Clicking a pair in the list sets the
// map's viewBox to the pair (a few lines of script, no library); "Cała warstwa" sets it back.
//
// The page is UTF-8 (declared by <meta charset="utf-8">); names are escaped with EscapeHtml,
// and their bytes that are not UTF-8 are taken as the Windows-1250 characters they are.
namespace gis {
class GisLayerVector;
class GisShape;
class StagedFile;
}  // namespace gis

namespace trasolit {

inline constexpr int kMapWidthPixels = 1000;
// A layer much taller than wide is fitted to this height instead.
inline constexpr int kMapMaxHeightPixels = 1500;

enum class MapPairKind {
    Overlap,  // listed under "Nachodzenie": filled red, the common part darker
    Touch,    // listed under "Stykanie": outlined blue
    Join,     // joined without the touch check (listed under "Sklejono" only): outlined green
};

// One pair of a layer's lists and its two objects as they stood when joined (either may be
// missing: the pair is then listed but not drawn).
struct MapPair {
    MapPairKind kind = MapPairKind::Touch;
    std::string text;  // "a, b", raw, as the merge report lists it
    const gis::GisShape* first = nullptr;
    const gis::GisShape* second = nullptr;
};

// The element id of a layer's section, raw: "mapa" and DetailRowId of the name ("mapa_lasy").
std::string MapSectionId(std::string_view layerName);

// The area common to two polygons, in the layer's units squared; 0 for other kinds or when
// the overlay gives nothing.
double OverlapArea(const gis::GisShape& a, const gis::GisShape& b);

// The section of one layer: its name, the map of every object `output` enumerates with the
// pairs drawn over it, the "Cała warstwa" link, and the list of the pairs in the order given,
// numbered from 1, with the area of each overlap. Given as the pieces it was drawn in (their
// concatenation is the section): a large layer's section is tens of megabytes, and while the
// layer is held no copy of it all is made.
std::vector<std::string> MapSectionPieces(std::string_view layerName, gis::GisLayerVector& output,
                                          const std::vector<MapPair>& pairs);
// The same section in one text.
std::string MapSection(std::string_view layerName, gis::GisLayerVector& output,
                       const std::vector<MapPair>& pairs);

// The whole page of a run: the report's start and source directory, then its MapSections
// (a line saying there is nothing to show when it has none).
std::string MapPageHtml(const MergeReport& report);

// The map page of a run written as the run goes (UTF-8, no code-page conversion), so that no
// section stays in memory once it has joined the report: the page's head when the writer is
// made, each section appended to the page's temporary as it comes, the end by Finish, which
// puts the page in place. The page is byte for byte MapPageHtml of the same report. A write
// that fails is kept for Finish to tell (the page is then absent); later ones are not tried.
class MapPageWriter {
public:
    // The head from the report's start and source directory.
    MapPageWriter(std::unique_ptr<gis::StagedFile> file, const MergeReport& report);
    void AddSection(std::string_view section);
    // Ends the page of `sectionCount` sections and puts it in place. Returns the log lines
    // that say why it could not be (the file is then absent), none when it was written.
    std::vector<std::string> Finish(int sectionCount);

private:
    void Write(std::string_view bytes);

    std::unique_ptr<gis::StagedFile> file_;
    std::exception_ptr failure_;
};

}  // namespace trasolit
