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
// - POINT, TEXT, MTEXT: a Point shape at the point or the insertion point (the text itself is
//   not kept);
// - LINE: an Arc shape of one part, the two end points;
// - LWPOLYLINE, POLYLINE with its VERTEX entities: an Arc shape of one part, the vertices in
//   order; a closed polyline (flag 1) gets its first vertex again at the end unless its last
//   vertex already equals it. Bulges are ignored (segments are straight). The frame control
//   points of a spline-fit polyline (vertex flag 16) are no vertices: only the fit vertices
//   are. A polyline without vertices gives no shape; polygon and polyface meshes (flags 16, 64)
//   are surfaces and give none either;
// - CIRCLE: an Arc shape of one part of 91 vertices, 90 equal steps of the angle over a full turn
//   from angle 0, the last vertex equal to the first;
// - ARC: an Arc shape of one part of 91 vertices, 90 equal steps counter-clockwise from the start
//   angle to the end angle (degrees; an end angle below the start angle has 360 added);
// - HATCH: a Polygon shape of one ring per boundary path, in file order (outer rings and holes
//   as the drawing gives them; each ring closed). A polyline path gives its vertices, bulges
//   ignored as in polylines. An edge path gives its edges one after the other: a line its two
//   ends, a circular or elliptical arc 91 vertices as ARC does (a clockwise edge's angles are
//   mirrored, as the format stores them), a spline its fit points, else its control points; an
//   edge's first vertex is dropped where it meets the end of the one before. A hatch without
//   vertices gives no shape. Seed points and patterns are ignored.
// Every other entity (ELLIPSE, SPLINE, INSERT, DIMENSION, ...) is skipped, and so is every
// entity of a block definition: blocks are not expanded. Coordinates keep X and Y; Z is dropped.
// Entities that DXF places in their object coordinate system (CIRCLE, ARC, LWPOLYLINE, 2-D
// POLYLINE, TEXT, HATCH) are taken into world coordinates by their extrusion direction (so a
// mirrored arc with extrusion 0,0,-1 lands where it is drawn).
//
// Layer names: a drawing of version AC1021 or later ($ACADVER) is stored in UTF-8, so a name
// that is valid UTF-8 there is kept as it is. Any other name (older drawings, or bytes that are
// not UTF-8) is decoded from the layer's own CodePage() when one is set, else from the code page
// the drawing declares ($DWGCODEPAGE: "ANSI_1252", "DOS852", "ISO8859-2", ...), else, when it
// declares none this program converts, from EffectiveCodePage() (Windows-1250 by default).
// "\U+XXXX" escapes are kept as written.
//
// Lines: dxflib's reader holds a line in a buffer of DL_DXF_MAXLINE (1024) bytes and never gets
// past a longer one, so the file reaches it through a stream that cuts every line to its first
// 1023 bytes (a carriage return counts). Long lines therefore cost nothing but their tail: a
// text of any length is read, and a layer name longer than that keeps its first 1023 bytes.
//
// Errors: a file that does not exist or cannot be read throws "0030 Error during mapping file
// ... (code 0)"; a file that is not ASCII DXF (its first group other than comments is not
// "0 SECTION": binary DXF, other text, an empty file), one that dxflib would not survive (a
// vertex, knot, control point or leader vertex count larger than the file can hold, for which it
// allocates and fills buffers of many gigabytes), or one yielding coordinates that are not finite
// throws "0034 File ... has wrong format or was corrupted". Both name the resolved path.
//
// The file is read once, in blocks: each line passes the format check (and, within a HATCH, the
// boundary reader, as dxflib reads no polyline boundary paths) before dxflib sees it, and a line
// the check refuses ends dxflib's stream there.
class GisLayerDXF : public GisLayerVector {
public:
    GisLayerDXF();
    ~GisLayerDXF() override;

protected:
    void OpenFiles() override;
};

}  // namespace gis
