#pragma once

#include "gis/vector/GisLayerVector.h"

namespace gis {

// A vector layer read from an ASCII DXF drawing (the layer's Path), through dxflib. The file name
// is resolved ignoring case. The layer is read once, in Open, into the edit list; it is never
// written.
//
// Content: one string field "LAYER" (the entity's drawing layer name; width = the longest name)
// and one shape per drawn entity, created through CreateShape in file order, so uids run
// 1, 2, 3, ...:
// - POINT, TEXT, MTEXT: a Point shape at the point or the insertion point;
// - LINE: an Arc shape of one part, the two end points;
// - LWPOLYLINE, POLYLINE with its VERTEX entities: an Arc shape of one part, the vertices in
//   order; a closed polyline (flag 1) gets its first vertex again at the end. Bulges are ignored
//   (segments are straight). A polyline without vertices gives no shape; polygon and polyface
//   meshes (flags 16, 64) are surfaces and give none either;
// - CIRCLE: an Arc shape of one part of 91 vertices, 90 equal steps of the angle over a full turn
//   from angle 0, the last vertex equal to the first;
// - ARC: an Arc shape of one part of 91 vertices, 90 equal steps counter-clockwise from the start
//   angle to the end angle (degrees; an end angle below the start angle has 360 added).
// Every other entity (ELLIPSE, SPLINE, INSERT, HATCH, DIMENSION, ...) is skipped, and so is every
// entity of a block definition: blocks are not expanded. Coordinates keep X and Y; Z is dropped.
// Entities that DXF places in their object coordinate system (CIRCLE, ARC, LWPOLYLINE, 2-D
// POLYLINE, TEXT) are taken into world coordinates by their extrusion direction (so a mirrored
// arc with extrusion 0,0,-1 lands where it is drawn).
//
// Layer names: a drawing of version AC1021 or later ($ACADVER) is stored in UTF-8, so a name
// that is valid UTF-8 there is kept as it is. Any other name (older drawings, or bytes that are
// not UTF-8) is decoded from the layer's EffectiveCodePage() (Windows-1250 by default, as Polish
// drawings come with $DWGCODEPAGE ANSI_1250). $DWGCODEPAGE itself is not read, and "\U+XXXX"
// escapes are kept as written.
//
// Errors: a file that does not exist or cannot be read throws "0030 Error during mapping file
// ... (code 0)"; a file that is not ASCII DXF (its first group other than comments is not
// "0 SECTION": binary DXF, other text, an empty file), one that dxflib would not survive (a line
// of 1024 bytes or more, on which its reader loops forever; a vertex, knot, control point or
// leader vertex count larger than the file can hold, for which it allocates and fills buffers of
// many gigabytes), or one yielding coordinates that are not finite throws "0034 File ... has
// wrong format or was corrupted". Both name the resolved path. These checks read the whole file
// once before dxflib reads it.
class GisLayerDXF : public GisLayerVector {
public:
    GisLayerDXF();
    ~GisLayerDXF() override;

protected:
    void OpenFiles() override;
};

}  // namespace gis
