#pragma once

#include <string>

#include "gis/vector/GisLayerVector.h"

namespace gis {

// A vector layer read from a MapInfo Interchange pair: NAME.mif (header and geometry, the
// layer's Path) and NAME.mid (one attribute row per object). The .mid is found beside the .mif
// with its name resolved ignoring case (roads.MIF with ROADS.mid); without one every object is
// read without attribute values (and ReadWarnings says so when the file declares columns). A
// .mid that is there but cannot be read (no permission, no regular file: a pipe, a device, a
// link to nothing) fails the open. The layer is only read, never saved; it keeps no table, so
// every attribute value lives in the shape's ChangedValues (GetFieldRaw answers what was read).
//
// Use: construct, SetPath(path of the .mif), Open(); then the GisLayerVector API. Open reads
// both files in one forward pass and releases them before it returns (normally or by an
// error); the layer is then not modified.
//
// Text: both files are decoded into UTF-8 from the code page set on the layer (SetCodePage)
// when there is one; else from the one the "Charset" clause names, from that line on
// (WindowsLatin1/2, WindowsCyrillic, WindowsGreek, WindowsTurkish, WindowsHebrew,
// WindowsArabic, WindowsBalticRim, WindowsVietnamese: Windows-1252/1250/1251/1253...1258;
// ISO8859_1/2/5/16; CodePage852; UTF-8; any case); else, and for Neutral and any other name,
// from EffectiveCodePage() (the viewer's default, Windows-1250 without one). Lines end at LF,
// a byte 0 or a byte 26 (none of them part of the line); CR is dropped wherever it stands; a
// .mif line longer than 16384 bytes is cut there and the rest read as the next line; .mid rows
// are never cut.
//
// Fields: one per "Columns" entry of a known type, in file order (Char(w) string w; Integer
// number 11, Smallint number 6, LargeInt number 20: room for every value with its sign;
// Decimal(w,d) number w.d; Float float 20.5; Logical boolean 1; Date date 8; Time string 8;
// DateTime string 19; other types give no field), then "MIF_LINE" (number 5), "MIF_SYMBOL"
// (number 5) and "MIF_LABEL" (string 1, widening as labels are set), each only when no field of
// that name exists (ignoring case). The fields exist only after a "Columns" clause.
//
// Shapes, uids 1, 2, 3, ... in file order:
// - Point x y                 -> Point (coordinates on the clause line or the next line)
// - Text "t" / x1 y1 x2 y2    -> Point at (x1, y2); the text (with "\n" as CR) in MIF_LABEL
// - Line x1 y1 x2 y2          -> Arc, one part of two vertices
// - PLine [n] / PLine Multiple k -> Arc, one part per section
// - Region k                  -> Polygon, one part per ring (rings closed by the shape model)
// - Rect, RoundRect x1 y1 x2 y2 -> Polygon (x1,y1) (x2,y1) (x2,y2) (x1,y2) (rounding ignored)
// - Ellipse x1 y1 x2 y2       -> Arc, one closed part of 91 vertices starting at (cx + rx, cy)
// - Arc x1 y1 x2 y2 a b       -> Arc, 91 vertices counter-clockwise from angle a to b (degrees)
// - Multipoint n              -> MultiPoint of the n "x y" lines that follow
// - none                      -> a shape without points, of kind Point (an object without
//                                geometry that keeps its row)
// - Collection k              -> one shape of its k sections (Region, Pline, Line, Point,
//                                Multipoint, in any order; a line of another clause ends it
//                                early): sections all of one kind give that kind with all their
//                                parts (Polygon; Arc; a Point for one Point section, else
//                                MultiPoint); sections of several kinds (no shape kind that a
//                                Shapefile stores holds them) give a shape without points, with
//                                a warning, and so does a collection of none. Style lines
//                                inside attach to nothing.
// Each object takes the next .mid row, objects without geometry included, so rows and objects
// pair off one to one; a .mid row missing, or holding fewer values than the columns, fails the
// open, and so do rows left after the last object (the .mif was cut between two objects).
//
// .mid rows are split by the first character of the "Delimiter" clause (default: the tab),
// double quotes protecting delimiters ("" inside stands for "). A quoted value whose closing
// quote is on a later line goes on over those lines, each line break in it as it stands in the
// file (LF, CR LF); without a closing quote it runs to the end of the file. Values go to the
// fields in Columns order; surplus values are ignored; a row that is not well formed (a
// character after a closing quote that is not the delimiter) sets no value. Number, float and
// boolean fields: empty or "*..." is null; whole numbers of up to 19 digits are exact.
// Dates: "yyyymmdd", or "yyyy/mm/dd", "yyyy-mm-dd", "yyyy.mm.dd" (year first), "dd.mm.yyyy",
// "dd-mm-yyyy" (day first), "dd/mm/yyyy" or "mm/dd/yyyy" (told apart by a number above 12, or
// equal numbers; otherwise not certain, so null). Time "hhmmss[mmm]" becomes "hh:mm:ss",
// DateTime "yyyymmddhhmmss[mmm]" "yyyy/mm/dd hh:mm:ss"; other forms stay as written. Strings
// take "\n" as CR, empty is null. A value its field cannot take (a number, boolean or date
// that does not read) is null, and the rest of the row and of the file read as usual.
//
// Style clauses following an object attach to it: Pen (w, pattern, c) sets MIF_LINE to the
// pattern, Symbol (shape, c, size) sets MIF_SYMBOL to the shape; Brush, Font, Angle and Justify
// are display only. Any other line (header clauses, Smooth, Center, ...) ends that attachment.
// "CoordSys ..." becomes the coordinate system (GisCoordinateSystem::FromDefinition of the
// whole line).
//
// Errors (GisException):
// - "0090 File structure error in file "<path>" as line <n>" for a malformed object or Columns
//   clause (a coordinate, count or angle that is not a number, a vertex line that is not two
//   words, a count that runs past the end of the file, a ring count line that is the clause of
//   what follows, too few words on a Text box line or an Arc line, Arc angles missing from both
//   the clause line and the next, a Text before any Columns clause), for a line after the Data
//   clause that starts with a number outside any object (a count that said too few), a line
//   between the columns and Data other than a header clause (a Columns count that said too
//   few), a Columns count running into the Data clause,
//   and, following an object, for a Font number that is not an integer, an Angle that is not
//   a number or a style clause with fewer values than it reads; <n> is the number of .mif
//   lines read when the fault was found (a line cut at 16384 bytes counts as two).
// - "0090 ..." with the .mid's path and row number for a row missing or short of values.
// - 0034 for a .mif of no layer (no Data clause and no object: empty, or cut in its header) and
//   for .mid rows left after the last object.
// - 0030 when the .mif or the .mid cannot be opened or read, or is no regular file.
// Counts in the file never size an allocation: points are stored as their lines arrive, so a
// count larger than the file fails at its end, never later.
class GisLayerMIF : public GisLayerVector {
public:
    GisLayerMIF();
    ~GisLayerMIF() override;

    // "MapInfo Interchange Format (MIF/MID)".
    std::string FileFormat() const;

protected:
    void OpenFiles() override;
};

}  // namespace gis
