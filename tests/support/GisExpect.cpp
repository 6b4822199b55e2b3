/*
 * Streams the four bounds in one line, minimum corner first.
 */
#include "support/GisExpect.h"

namespace gis {

void PrintTo(const ExtentRect& e, std::ostream* os) {
    *os << "{" << e.XMin << ", " << e.YMin << ", " << e.XMax << ", " << e.YMax << "}";
}

}  // namespace gis
