#!/usr/bin/env python3
"""Writes the seed inputs of the Shapefile fuzz target into fuzz/corpus/shapefile.

Each seed is: u32 length of the .shp bytes, u32 length of the .shx bytes (both little-endian),
then the .shp, the .shx and the .dbf bytes of a small valid layer."""
import pathlib
import struct


def header(code, words, box):
    return (struct.pack(">7i", 9994, 0, 0, 0, 0, 0, words) + struct.pack("<2i", 1000, code)
            + struct.pack("<4d", *box) + b"\0" * 32)


def layer(code, contents, box):
    records, index, offset = b"", b"", 50
    for number, content in enumerate(contents, 1):
        words = len(content) // 2
        records += struct.pack(">2i", number, words) + content
        index += struct.pack(">2i", offset, words)
        offset += 4 + words
    shp = header(code, offset, box) + records
    shx = header(code, 50 + 4 * len(contents), box) + index
    return shp, shx


def dbf(rows):
    fields = [(b"NAZWA", b"C", 10, 0), (b"KOD", b"N", 6, 0), (b"WSP", b"F", 20, 5),
              (b"CZY", b"L", 1, 0), (b"DATA", b"D", 8, 0)]
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = struct.pack("<B3BIHH20x", 3, 126, 12, 21, len(rows), header_length, record_length)
    for name, kind, width, dec in fields:
        out += name.ljust(11, b"\0") + kind + b"\0" * 4 + bytes([width, dec]) + b"\0" * 14
    out += b"\r"
    for name, code in rows:
        out += (b" " + name.encode("cp1250").ljust(10) + str(code).rjust(6).encode()
                + b"1.23450000000000E+02".ljust(20) + b"T" + b"20101222")
    return out + b"\x1a"


def poly_content(code, rings, z=False):
    points = [p for ring in rings for p in ring]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    out = struct.pack("<i4d2i", code, min(xs), min(ys), max(xs), max(ys), len(rings), len(points))
    start = 0
    for ring in rings:
        out += struct.pack("<i", start)
        start += len(ring)
    for p in points:
        out += struct.pack("<2d", *p)
    if z:
        out += struct.pack("<2d", 0, len(points)) + b"".join(
            struct.pack("<d", i) for i in range(len(points)))
    return out


def main():
    target = pathlib.Path(__file__).resolve().parent.parent / "fuzz/corpus/shapefile"
    target.mkdir(parents=True, exist_ok=True)
    square = [(0, 0), (0, 10), (10, 10), (10, 0), (0, 0)]
    hole = [(2, 2), (4, 2), (4, 4), (2, 4), (2, 2)]
    seeds = {
        "points": (1, [struct.pack("<i2d", 1, 1.5, 2.5), struct.pack("<i", 0),
                       struct.pack("<i2d", 1, -3, 4)], (-3, 2.5, 1.5, 4)),
        "polygons": (5, [poly_content(5, [square, hole]), poly_content(5, [hole])], (0, 0, 10, 10)),
        "lines-z": (13, [poly_content(13, [[(0, 0), (5, 5), (9, 1)]], z=True)], (0, 0, 9, 5)),
    }
    for name, (code, contents, box) in seeds.items():
        shp, shx = layer(code, contents, box)
        table = dbf([("Łąka", i) for i in range(len(contents))])
        (target / f"seed-{name}.bin").write_bytes(
            struct.pack("<2I", len(shp), len(shx)) + shp + shx + table)


if __name__ == "__main__":
    main()
