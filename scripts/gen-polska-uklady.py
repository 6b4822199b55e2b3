#!/usr/bin/env python3
"""Generates data/polska_uklady/: the catalogue of coordinate systems used in Poland.

For each system three one-line definition files, named after the system's Polish name:
  "<name>.prj"         the ESRI form (what most .prj files hold),
  "<name> (WKT1).prj"  the OGC WKT1 form,
  "<name> (MIF).prj"   the CoordSys line a MIF file carries for it.
And "kody_epsg.txt": the EPSG code of every file written, one "<code><TAB><file name less .prj>"
line each (UTF-8), so that a MIF line, which PROJ cannot read, still leads to its system.
A development tool: needs projinfo (Debian proj-bin) and ogr2ogr (gdal-bin); the program only
reads the generated files. Run from the repository root: python3 scripts/gen-polska-uklady.py
"""
import json
import pathlib
import subprocess
import sys
import tempfile

# (Polish name, EPSG code). Deprecated entries stay: older software still writes their texts.
SYSTEMS = [
    ("PUWG 1992", 2180),
    ("PUWG 2000 strefa 5", 2176),
    ("PUWG 2000 strefa 6", 2177),
    ("PUWG 2000 strefa 7", 2178),
    ("PUWG 2000 strefa 8", 2179),
    ("PUWG 1965 strefa I", 3120),
    ("PUWG 1965 strefa I (EPSG 2171)", 2171),
    ("PUWG 1965 strefa II", 2172),
    ("PUWG 1965 strefa III", 2173),
    ("PUWG 1965 strefa IV", 2174),
    ("PUWG 1965 strefa V", 2175),
    ("Układ 1942 strefa 3", 28403),
    ("Układ 1942 strefa 3 (EPSG 2493)", 2493),
    ("Układ 1942 strefa 4", 28404),
    ("Układ 1942 strefa 4 (EPSG 2494)", 2494),
    ("Układ 1942 3st strefa 6", 3146),
    ("Układ 1942 3st strefa 7", 2523),
    ("Układ 1942 3st strefa 8", 2524),
    ("Układ 1942 3st CM 18E", 3147),
    ("Układ 1942 3st CM 21E", 2582),
    ("Układ 1942 3st CM 24E", 2583),
    ("UTM 33N (ETRS89)", 25833),
    ("UTM 34N (ETRS89)", 25834),
    ("UTM 33N (WGS 84)", 32633),
    ("UTM 34N (WGS 84)", 32634),
    ("ETRS89 geograficzny", 4258),
    ("WGS 84 geograficzny", 4326),
]


def projinfo(code, form):
    out = subprocess.run(
        ["projinfo", f"EPSG:{code}", "-o", form, "--single-line", "-q"],
        check=True, capture_output=True, text=True).stdout
    return out.strip()


def mif_coordsys(code, work):
    source = work / "punkt.geojson"
    source.write_text(json.dumps({
        "type": "FeatureCollection",
        "features": [{"type": "Feature", "properties": {"id": 1},
                      "geometry": {"type": "Point", "coordinates": [500000.0, 400000.0]}}]}))
    target = work / f"u{code}.mif"
    subprocess.run(["ogr2ogr", "-f", "MapInfo File", str(target), str(source),
                    "-a_srs", f"EPSG:{code}"], check=True, capture_output=True)
    for line in target.read_bytes().decode("cp1250").splitlines():
        if line.split() and line.split()[0].lower() == "coordsys":
            return line
    raise RuntimeError(f"no CoordSys line for EPSG:{code}")


def write(folder, name, code, text, written, codes):
    # One line, Windows-1250 like the .prj files it is compared with. A text already written for
    # an earlier system (MIF lines carry no names, deprecated codes may repeat a current one)
    # keeps that system's name: the check names a text by the first file holding it.
    key = text.lower()
    if key in written:
        print(f"{name}: same text as {written[key]}, left out", file=sys.stderr)
        return
    written[key] = name
    codes.append((code, name))
    (folder / f"{name}.prj").write_bytes(text.encode("cp1250") + b"\r\n")


def main():
    folder = pathlib.Path("data/polska_uklady")
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("*.prj"):
        old.unlink()
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        written = {}
        codes = []
        for name, code in SYSTEMS:
            write(folder, name, code, projinfo(code, "WKT1_ESRI"), written, codes)
            write(folder, f"{name} (WKT1)", code, projinfo(code, "WKT1_GDAL"), written, codes)
            write(folder, f"{name} (MIF)", code, mif_coordsys(code, work), written, codes)
    lines = ["# EPSG code, tab, the catalogue file's name less .prj (scripts/gen-polska-uklady.py)"]
    lines += [f"{code}\t{name}" for code, name in codes]
    (folder / "kody_epsg.txt").write_text("\n".join(lines) + "\n", encoding="utf-8")
    print(f"{len(written)} files in {folder}", file=sys.stderr)


if __name__ == "__main__":
    main()
