#!/usr/bin/env python3
"""Generates data/Dane_testowe/: the small sample tree installed beside the program.

Three sheets in two levels below the tree's root, each a delivery of one commune and year:

  Gmina Łęknica/2009   dzialki.shp, użytki.shp, budynki.shp, drogi.mif   (PUWG 1992)
  Gmina Łęknica/2010   dzialki.shp, użytki.shp, budynki.shp, drogi.shp   (PUWG 1992;
                       budynki has no .prj)
  Gmina Żary/2010      dzialki.shp, użytki.mif, drogi.mif                (PUWG 2000 strefa 5;
                       dzialki names its parcel number NR_DZ and has a field KW more; drogi
                       holds a bus stop, a point, among its lines)

The two Łęknica sheets lie side by side: parcels cut by the sheet edge appear in both with equal
attributes, land-use contours and one road continue across it, and one contour of 2010 reaches
5 m into 2009 (an overlap). Texts are Polish, written in Windows-1250 (.cpg "1250", the DBF
language byte, the MIF Charset). The .prj texts and CoordSys lines are taken from
data/polska_uklady/, so the coordinate check names them.

Standard library only; the output is the same byte for byte on every run.
Run from the repository root: python3 scripts/make-sample-tree.py [target directory]
"""
import pathlib
import shutil
import struct
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CATALOGUE = ROOT / "data" / "polska_uklady"
CODE_PAGE = "cp1250"
DBF_DATE = (110, 12, 22)  # 2010-12-22, years since 1900
DBF_LANGUAGE_1250 = 0xC8

SHAPE_POINT, SHAPE_ARC, SHAPE_POLYGON = 1, 3, 5


def known_text(name):
    return (CATALOGUE / (name + ".prj")).read_bytes()


# --- Shapefile ---------------------------------------------------------------------------------

def bounding_box(parts_list):
    xs = [x for parts in parts_list for part in parts for x, _ in part]
    ys = [y for parts in parts_list for part in parts for _, y in part]
    return min(xs), min(ys), max(xs), max(ys)


def shp_header(shape_type, length_words, box):
    return (struct.pack(">7i", 9994, 0, 0, 0, 0, 0, length_words)
            + struct.pack("<2i", 1000, shape_type)
            + struct.pack("<4d", *box) + struct.pack("<4d", 0, 0, 0, 0))


def shp_record_content(shape_type, parts):
    if shape_type == SHAPE_POINT:
        (x, y), = parts[0]
        return struct.pack("<i2d", SHAPE_POINT, x, y)
    points = [p for part in parts for p in part]
    box = bounding_box([parts])
    content = struct.pack("<i4d2i", shape_type, *box, len(parts), len(points))
    offset = 0
    for part in parts:
        content += struct.pack("<i", offset)
        offset += len(part)
    for x, y in points:
        content += struct.pack("<2d", x, y)
    return content


def write_shapefile(base, shape_type, shapes):
    """shapes: list of parts lists; a part is a list of (x, y)."""
    contents = [shp_record_content(shape_type, parts) for parts in shapes]
    box = bounding_box(shapes)
    shp_words = 50 + sum(4 + len(c) // 2 for c in contents)
    shp = bytearray(shp_header(shape_type, shp_words, box))
    shx = bytearray(shp_header(shape_type, 50 + 4 * len(contents), box))
    for number, content in enumerate(contents, start=1):
        shx += struct.pack(">2i", len(shp) // 2, len(content) // 2)
        shp += struct.pack(">2i", number, len(content) // 2) + content
    base.with_suffix(".shp").write_bytes(bytes(shp))
    base.with_suffix(".shx").write_bytes(bytes(shx))


# --- DBF ---------------------------------------------------------------------------------------

def dbf_value(kind, width, decimals, value):
    if kind == "C":
        data = value.encode(CODE_PAGE)
        if len(data) > width:
            raise ValueError("text too long for its field: " + value)
        return data.ljust(width, b" ")
    if kind == "N":
        text = ("%.*f" % (decimals, value)) if decimals else str(int(value))
        return text.rjust(width).encode("ascii")
    if kind == "D":
        return value.encode("ascii")
    raise ValueError(kind)


def write_dbf(path, fields, records):
    """fields: (name, kind, width, decimals); records: one tuple of values per record."""
    header_size = 32 + 32 * len(fields) + 1
    record_size = 1 + sum(width for _, _, width, _ in fields)
    out = bytearray(struct.pack("<4BIHH", 0x03, *DBF_DATE, len(records), header_size,
                                record_size))
    out += bytes(17) + bytes([DBF_LANGUAGE_1250]) + bytes(2)
    for name, kind, width, decimals in fields:
        out += name.encode("ascii").ljust(11, b"\0") + kind.encode("ascii") + bytes(4)
        out += bytes([width, decimals]) + bytes(14)
    out += b"\r"
    for record in records:
        out += b" "
        for (_, kind, width, decimals), value in zip(fields, record):
            out += dbf_value(kind, width, decimals, value)
    out += b"\x1a"
    path.write_bytes(bytes(out))


def write_shp_layer(directory, name, shape_type, fields, features, prj):
    """features: (parts, values) pairs; prj: the .prj bytes, or None for none."""
    base = directory / name
    write_shapefile(base, shape_type, [parts for parts, _ in features])
    write_dbf(base.with_suffix(".dbf"), fields, [values for _, values in features])
    base.with_suffix(".cpg").write_bytes(b"1250\r\n")
    if prj is not None:
        base.with_suffix(".prj").write_bytes(prj)


# --- MIF/MID -----------------------------------------------------------------------------------

MIF_TYPES = {"C": lambda width, decimals: "Char(%d)" % width,
             "N": lambda width, decimals: ("Decimal(%d,%d)" % (width, decimals)) if decimals
             else "Integer"}


def mid_value(kind, decimals, value):
    if kind == "C":
        return '"' + value.replace('"', '""') + '"'
    return ("%.*f" % (decimals, value)) if decimals else str(int(value))


def number(value):
    text = "%.3f" % value
    return text.rstrip("0").rstrip(".")


def write_mif_layer(directory, name, shape_type, fields, features, coordsys):
    lines = ["Version 300", 'Charset "WindowsLatin2"', coordsys, 'Delimiter ","',
             "Columns %d" % len(fields)]
    for field_name, kind, width, decimals in fields:
        lines.append("  %s %s" % (field_name, MIF_TYPES[kind](width, decimals)))
    lines.append("Data")
    lines.append("")
    for parts, _ in features:
        if shape_type == SHAPE_POLYGON:
            lines.append("Region %d" % len(parts))
            for part in parts:
                lines.append("  %d" % len(part))
                lines.extend("%s %s" % (number(x), number(y)) for x, y in part)
            lines.append("    Pen (1,2,0)")
            lines.append("    Brush (2,16777088,16777215)")
        elif shape_type == SHAPE_ARC and len(parts[0]) > 1:
            part, = parts
            lines.append("Pline %d" % len(part))
            lines.extend("%s %s" % (number(x), number(y)) for x, y in part)
            lines.append("    Pen (2,2,8421504)")
        else:
            (x, y), = parts[0]
            lines.append("Point %s %s" % (number(x), number(y)))
    mid = [",".join(mid_value(kind, decimals, value)
                    for (_, kind, _, decimals), value in zip(fields, values))
           for _, values in features]
    base = directory / name
    base.with_suffix(".mif").write_bytes(("\r\n".join(lines) + "\r\n").encode(CODE_PAGE))
    base.with_suffix(".mid").write_bytes(("\r\n".join(mid) + "\r\n").encode(CODE_PAGE))


# --- The sheets --------------------------------------------------------------------------------

def rectangle(x0, y0, x1, y1):
    # Clockwise, closed: the outer ring of a Shapefile polygon.
    return [[(x0, y0), (x0, y1), (x1, y1), (x1, y0), (x0, y0)]]


SHEET_WIDTH, SHEET_HEIGHT = 400.0, 300.0

PARCEL_FIELDS = [("NR_DZIALKI", "C", 12, 0), ("OBREB", "C", 30, 0), ("POW_M2", "N", 12, 2)]
PARCEL_FIELDS_ZARY = [("NR_DZ", "C", 12, 0), ("OBREB", "C", 30, 0), ("POW_M2", "N", 12, 2),
                      ("KW", "C", 20, 0)]
LAND_USE_FIELDS = [("UZYTEK", "C", 30, 0), ("KLASA", "C", 6, 0)]
BUILDING_FIELDS = [("FUNKCJA", "C", 30, 0), ("KONDYGN", "N", 2, 0)]
ROAD_FIELDS = [("NAZWA", "C", 40, 0), ("KATEGORIA", "C", 20, 0), ("NR", "N", 4, 0)]

LAND_USES = {
    "R3a": ("grunty orne", "RIIIa"), "R3b": ("grunty orne", "RIIIb"),
    "R4a": ("grunty orne", "RIVa"), "L4": ("łąki trwałe", "ŁIV"), "L3": ("łąki trwałe", "ŁIII"),
    "Ls": ("lasy", "Ls"), "N": ("nieużytki", "N"),
}


def parcels(x0, y0, first_number, cut_left, cut_right, obreb, zary=False):
    """A sheet of 5 x 4 parcels, 80 m x 75 m. Parcels on a cut edge are halves of parcels that
    continue on the neighbouring sheet: their number and area are those of the whole parcel."""
    features = []
    for row in range(4):
        for column in range(5):
            x, y = x0 + column * 80.0, y0 + row * 75.0
            if cut_right and column == 4:
                label, area = "%d" % (500 + row), 12000.0
            elif cut_left and column == 0:
                label, area = "%d" % (500 + row), 12000.0
            else:
                label, area = "%d/%d" % (first_number + row * 5 + column, 1 + column % 2), 6000.0
            values = (label, obreb, area)
            if zary:
                values += ("ZG1R/%08d/%d" % (4100 + row * 5 + column, (row + column) % 10),)
            features.append((rectangle(x, y, x + 80.0, y + 75.0), values))
    return features


def land_use(x0, y0, grid, stretch_left_row=None):
    """Contours on a 4 x 3 grid of 100 m cells; `grid` lists the rows from the bottom. The cell
    of `stretch_left_row` in the first column reaches 5 m beyond the sheet's left edge."""
    features = []
    for row, keys in enumerate(grid):
        for column, key in enumerate(keys):
            x, y = x0 + column * 100.0, y0 + row * 100.0
            left = x - 5.0 if column == 0 and row == stretch_left_row else x
            features.append((rectangle(left, y, x + 100.0, y + 100.0), LAND_USES[key]))
    return features


def buildings(x0, y0, kinds):
    features = []
    for index, (function, storeys) in enumerate(kinds):
        x = x0 + 20.0 + (index % 4) * 80.0
        y = y0 + 20.0 + (index // 4) * 150.0
        features.append((rectangle(x, y, x + 14.0, y + 10.0), (function, storeys)))
    return features


def road(points, name, category, number_):
    return ([list(points)], (name, category, number_))


def write_tree(target):
    if target.exists():
        shutil.rmtree(target)
    puwg1992, puwg1992_mif = known_text("PUWG 1992"), known_text("PUWG 1992 (MIF)")
    puwg2000, puwg2000_mif = known_text("PUWG 2000 strefa 5"), known_text(
        "PUWG 2000 strefa 5 (MIF)")

    # Łęknica: two sheets side by side in PUWG 1992.
    ax, ay = 211000.0, 411000.0
    bx = ax + SHEET_WIDTH
    sheet_a = target / "Gmina Łęknica" / "2009"
    sheet_b = target / "Gmina Łęknica" / "2010"
    sheet_a.mkdir(parents=True)
    sheet_b.mkdir(parents=True)

    write_shp_layer(sheet_a, "dzialki", SHAPE_POLYGON, PARCEL_FIELDS,
                    parcels(ax, ay, 101, False, True, "Łęknica"), puwg1992)
    write_shp_layer(sheet_b, "dzialki", SHAPE_POLYGON, PARCEL_FIELDS,
                    parcels(bx, ay, 201, True, False, "Łęknica"), puwg1992)

    write_shp_layer(sheet_a, "użytki", SHAPE_POLYGON, LAND_USE_FIELDS,
                    land_use(ax, ay, [["Ls", "Ls", "N", "R4a"],
                                      ["R4a", "L4", "L4", "R3b"],
                                      ["R3a", "R3a", "L4", "Ls"]]), puwg1992)
    write_shp_layer(sheet_b, "użytki", SHAPE_POLYGON, LAND_USE_FIELDS,
                    land_use(bx, ay, [["L4", "R3a", "R3a", "Ls"],
                                      ["R3b", "N", "R4a", "R4a"],
                                      ["Ls", "Ls", "R3a", "L3"]], stretch_left_row=2), puwg1992)

    write_shp_layer(sheet_a, "budynki", SHAPE_POLYGON, BUILDING_FIELDS,
                    buildings(ax, ay, [("mieszkalny", 2), ("gospodarczy", 1), ("mieszkalny", 1),
                                       ("usługowy", 2), ("mieszkalny", 2), ("garaż", 1)]),
                    puwg1992)
    # This sheet's buildings came without a .prj.
    write_shp_layer(sheet_b, "budynki", SHAPE_POLYGON, BUILDING_FIELDS,
                    buildings(bx, ay, [("mieszkalny", 3), ("gospodarczy", 1),
                                       ("przemysłowy", 1), ("mieszkalny", 2), ("garaż", 1),
                                       ("użyteczności publicznej", 2), ("mieszkalny", 1)]),
                    None)

    # ul. Leśna continues from one sheet into the other with equal attributes.
    roads_a = [road([(ax, ay + 150.0), (ax + 180.0, ay + 152.0), (bx, ay + 150.0)],
                    "ul. Leśna", "gminna", 12),
               road([(ax + 200.0, ay), (ax + 205.0, ay + 140.0), (ax + 210.0, ay + 300.0)],
                    "ul. Żurawia", "gminna", 14),
               road([(ax + 40.0, ay + 300.0), (ax + 60.0, ay + 230.0), (ax + 30.0, ay + 160.0)],
                    "ul. Łąkowa", "gminna", 15)]
    roads_b = [road([(bx, ay + 150.0), (bx + 220.0, ay + 149.0), (bx + SHEET_WIDTH, ay + 155.0)],
                    "ul. Leśna", "gminna", 12),
               road([(bx + 300.0, ay), (bx + 310.0, ay + 300.0)],
                    "Droga powiatowa 1234F", "powiatowa", 1234),
               road([(bx + 100.0, ay + 150.0), (bx + 110.0, ay + 300.0)],
                    "ul. Źródlana", "gminna", 21)]
    write_mif_layer(sheet_a, "drogi", SHAPE_ARC, ROAD_FIELDS, roads_a,
                    puwg1992_mif.decode("ascii").strip())
    write_shp_layer(sheet_b, "drogi", SHAPE_ARC, ROAD_FIELDS, roads_b, puwg1992)

    # Żary: another commune, delivered in PUWG 2000 strefa 5 and with its own parcel fields.
    cx, cy = 5509000.0, 5722000.0
    sheet_c = target / "Gmina Żary" / "2010"
    sheet_c.mkdir(parents=True)
    write_shp_layer(sheet_c, "dzialki", SHAPE_POLYGON, PARCEL_FIELDS_ZARY,
                    parcels(cx, cy, 301, False, False, "Żary - obręb 5", zary=True), puwg2000)
    write_mif_layer(sheet_c, "użytki", SHAPE_POLYGON, LAND_USE_FIELDS,
                    land_use(cx, cy, [["R4a", "R4a", "Ls", "Ls"],
                                      ["L3", "R3b", "R3b", "Ls"],
                                      ["L3", "N", "R3a", "R3a"]]),
                    puwg2000_mif.decode("ascii").strip())
    write_mif_layer(sheet_c, "drogi", SHAPE_ARC, ROAD_FIELDS,
                    [road([(cx, cy + 50.0), (cx + 400.0, cy + 60.0)], "ul. Żagańska",
                          "powiatowa", 2301),
                     road([(cx + 150.0, cy), (cx + 160.0, cy + 300.0)], "ul. Ogrodowa",
                          "gminna", 31),
                     # A point among the lines: the merge puts it into a companion layer.
                     ([[(cx + 155.0, cy + 62.0)]], ("przystanek Żary Rynek", "przystanek", 0))],
                    puwg2000_mif.decode("ascii").strip())


def main():
    target = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "data" / "Dane_testowe"
    write_tree(target)
    print("wrote", target)


if __name__ == "__main__":
    main()
