#pragma once

#include <cstddef>
#include <cstdint>

// The ring order the Shapefile format requires of a polygon: every outer ring clockwise, every
// hole counter-clockwise (readers that trust the order take a counter-clockwise ring for a hole).
// Other sources (MIF regions, overlay results) keep no such rule.
//
// Which ring is a hole comes from the polygon's own rings: a ring inside an odd number of the
// others is a hole, inside an even number (none included) an outer ring, so an island inside a
// hole is an outer ring again. A ring is inside another when one of its vertices off the other's
// boundary lies within it.
namespace gis {

// Reverses, in a record's content, every ring wound the wrong way, keeping its first vertex (and
// so its closing one) where it is; rings already right, and rings without area, are left byte
// for byte as they are. `xy` holds `numPoints` points (two little-endian f64 each, unaligned),
// `parts` (little-endian i32, unaligned) the first point of each of `numParts` rings; `z` and
// `m`, when not null, one f64 per point, moved with their points.
void OrientRingsForShapefile(std::uint8_t* xy, const std::uint8_t* parts, std::size_t numParts,
                             std::size_t numPoints, std::uint8_t* z, std::uint8_t* m);

}  // namespace gis
