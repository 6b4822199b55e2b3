#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gis {
class GisLayerVector;
}

// The field ZRODLO ("Zapisz źródło obiektów"): where each output object came from, as the
// occurrence's path relative to the source directory ("2010/Gmina Żary/dzialki.shp"). A joined
// object lists the distinct sources of its members separated by ";", in the order they joined
// (occurrence order), cut to the field's width with "…" as its last character.
namespace trasolit {

inline constexpr std::string_view kSourceFieldName = "ZRODLO";
inline constexpr int kSourceFieldWidth = 254;  // characters, the widest text column

// Gives `layer` a text field ZRODLO of width kSourceFieldWidth: added when missing, one it
// inherited (an earlier merge's output merged again) made text and widened to it.
void PrepareSourceField(gis::GisLayerVector& layer);

// The field's value for `sources` in order: joined by ";" and, beyond kSourceFieldWidth
// characters (UTF-8 code points), cut to its first kSourceFieldWidth - 1 characters and "…".
std::string SourceFieldValue(const std::vector<std::string>& sources);

}  // namespace trasolit
