#include "report/MapReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>

#include "gis/core/CodePage.h"
#include "gis/core/Geometry.h"
#include "gis/core/StagedFiles.h"
#include "gis/core/SystemErrorText.h"
#include "gis/topology/GisTopology.h"
#include "gis/vector/GisLayerVector.h"
#include "gis/vector/GisShape.h"

namespace trasolit {

namespace {

using gis::GisShape;
using gis::Point2D;
using gis::ShapeType;

constexpr int kUnitsPerPixel = 2;  // the map's user units are half pixels
constexpr int kMarginUnits = 8;
// Outlines are written in paths of at most this many objects: one path of a whole parcel
// layer would be one attribute of many megabytes.
constexpr int kObjectsPerPath = 4000;
// The deepest zoom of a pair: SVG coordinates are single floats in browsers, so a few
// thousandths of a unit is as fine as the map can still be placed.
constexpr double kMaxZoom = 1e4;
// A layer much wider than tall is drawn on a map of this height at least (centred on it), so
// that a pair zoomed to still gets room.
constexpr int kMinHeightPixels = 400;

void AppendInt(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A coordinate of a pair's drawing, `decimals` after the point at most, trailing zeros cut.
void AppendFixed(std::string& out, double v, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    char* end = r.ptr;
    if (decimals > 0) {
        while (end > buf && end[-1] == '0')
            --end;
        if (end > buf && end[-1] == '.')
            --end;
    }
    if (end - buf == 2 && buf[0] == '-' && buf[1] == '0')
        out += '0';
    else
        out.append(buf, static_cast<size_t>(end - buf));
}

// An area in the layer's units squared: ten significant digits, "." as decimal point.
std::string AreaText(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
    return std::string(buf, r.ptr);
}

// The layer's coordinates on the map, y down.
struct Frame {
    double xMin = 0;
    double yMax = 0;
    double scale = 1;  // units per unit of the layer
    long long width = 2 * kMarginUnits;
    long long height = 2 * kMarginUnits;

    double top = kMarginUnits;  // where yMax is drawn

    double X(double x) const { return (x - xMin) * scale + kMarginUnits; }
    double Y(double y) const { return (yMax - y) * scale + top; }

    static Frame Fitted(const gis::ExtentRect& e) {
        Frame f;
        if (!gis::IsValidExtent(e))
            return f;
        const double w = e.XMax - e.XMin;
        const double h = e.YMax - e.YMin;
        constexpr double across = kMapWidthPixels * kUnitsPerPixel;
        constexpr double up = kMapMaxHeightPixels * kUnitsPerPixel;
        f.xMin = e.XMin;
        f.yMax = e.YMax;
        if (w > 0 && h * (across / w) <= up)
            f.scale = across / w;
        else if (h > 0)
            f.scale = up / h;
        f.width = static_cast<long long>(std::ceil(w * f.scale)) + 2 * kMarginUnits;
        const long long drawn = static_cast<long long>(std::ceil(h * f.scale)) + 2 * kMarginUnits;
        f.height = std::max<long long>(drawn, kMinHeightPixels * kUnitsPerPixel);
        f.top = kMarginUnits + static_cast<double>((f.height - drawn) / 2);
        return f;
    }
};

struct GridPoint {
    long long x = 0;
    long long y = 0;
    bool operator==(const GridPoint&) const = default;
};

// A number of a path after the one before: '-' separates by itself, a space otherwise.
void AppendNext(std::string& d, long long v) {
    if (v >= 0)
        d += ' ';
    AppendInt(d, v);
}

// The outlines of a path on the half-pixel grid.
struct Outlines {
    std::string d;
    GridPoint lastDot{-1, -1};    // a dot where the one before lies adds nothing
    std::vector<GridPoint> kept;  // scratch: one part's distinct grid points
};

// The outline of one object on the half-pixel grid, appended to `out`: each part as a move and
// relative lines between its distinct consecutive grid points (closed for polygons); a part
// that keeps fewer than two is left out, and an object left with nothing (smaller than half
// a pixel), like every point, is one dot. Returns whether anything was written.
bool AppendOutline(Outlines& out, const GisShape& shape, const Frame& f) {
    std::string& d = out.d;
    const ShapeType kind = shape.GetShapeType();
    if (shape.IsEmpty() || kind == ShapeType::Complex || kind == ShapeType::Unknown)
        return false;
    const auto grid = [&](Point2D p) {
        return GridPoint{std::llround(f.X(p.X)), std::llround(f.Y(p.Y))};
    };
    const auto dot = [&](GridPoint g) {
        if (g == out.lastDot)
            return;
        out.lastDot = g;
        d += 'M';
        AppendInt(d, g.x);
        AppendNext(d, g.y);
        d += "h0";
    };
    if (kind == ShapeType::Point || kind == ShapeType::MultiPoint) {
        for (int part = 0; part < shape.GetNumParts(); ++part) {
            for (int i = 0; i < shape.GetPartSize(part); ++i)
                dot(grid(shape.GetPoint(part, i)));
        }
        return true;
    }
    const bool closed = kind == ShapeType::Polygon;
    bool any = false;
    std::vector<GridPoint>& kept = out.kept;
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        kept.clear();
        for (int i = 0; i < shape.GetPartSize(part); ++i) {
            const GridPoint g = grid(shape.GetPoint(part, i));
            if (kept.empty() || !(g == kept.back()))
                kept.push_back(g);
        }
        if (closed && kept.size() > 1 && kept.front() == kept.back())
            kept.pop_back();
        if (kept.size() < 2)
            continue;
        any = true;
        d += 'M';
        AppendInt(d, kept[0].x);
        AppendNext(d, kept[0].y);
        d += 'l';
        for (size_t i = 1; i < kept.size(); ++i) {
            const long long dx = kept[i].x - kept[i - 1].x;
            const long long dy = kept[i].y - kept[i - 1].y;
            if (i == 1)
                AppendInt(d, dx);
            else
                AppendNext(d, dx);
            AppendNext(d, dy);
        }
        if (closed)
            d += 'z';
    }
    if (!any && shape.GetNumParts() > 0 && shape.GetPartSize(0) > 0) {
        dot(grid(shape.GetPoint(0, 0)));
        any = true;
    }
    return any;
}

// A pair's object drawn finer: absolute coordinates with `decimals` places, consecutive
// points equal at that precision dropped.
std::string DetailedPath(const GisShape& shape, const Frame& f, int decimals) {
    std::string d;
    if (shape.IsEmpty() || shape.GetShapeType() == ShapeType::Complex)
        return d;
    const double unit = std::pow(10.0, decimals);
    const bool closed = shape.GetShapeType() == ShapeType::Polygon;
    const bool points =
        shape.GetShapeType() == ShapeType::Point || shape.GetShapeType() == ShapeType::MultiPoint;
    std::vector<Point2D> kept;
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        kept.clear();
        for (int i = 0; i < shape.GetPartSize(part); ++i) {
            const Point2D p = shape.GetPoint(part, i);
            const Point2D m{std::round(f.X(p.X) * unit) / unit, std::round(f.Y(p.Y) * unit) / unit};
            if (points || kept.empty() || m.X != kept.back().X || m.Y != kept.back().Y)
                kept.push_back(m);
        }
        if (closed && kept.size() > 1 && kept.front().X == kept.back().X &&
            kept.front().Y == kept.back().Y) {
            kept.pop_back();
        }
        for (size_t i = 0; i < kept.size(); ++i) {
            d += points || i == 0 ? 'M' : 'L';
            AppendFixed(d, kept[i].X, decimals);
            d += ' ';
            AppendFixed(d, kept[i].Y, decimals);
            if (points)
                d += "h0";
        }
        if (closed && kept.size() > 2)
            d += 'z';
    }
    return d;
}

// The map's box of an extent of the layer, in units.
struct Box {
    double x = 0, y = 0, w = 0, h = 0;
};

Box BoxOf(const gis::ExtentRect& e, const Frame& f) {
    return {f.X(e.XMin), f.Y(e.YMax), (e.XMax - e.XMin) * f.scale, (e.YMax - e.YMin) * f.scale};
}

// The pair's view: its box widened by a fifth on each side (and to the deepest zoom at least).
// The map shows it whole, centred ("meet"), at the zoom of its tighter side.
Box ViewOf(Box b, const Frame& f) {
    const double w = std::max(b.w * 1.4, static_cast<double>(f.width) / kMaxZoom);
    const double h = std::max(b.h * 1.4, static_cast<double>(f.height) / kMaxZoom);
    return {b.x + b.w / 2 - w / 2, b.y + b.h / 2 - h / 2, w, h};
}

double ZoomOf(const Box& view, const Frame& f) {
    return std::min(static_cast<double>(f.width) / view.w, static_cast<double>(f.height) / view.h);
}

std::string BoxText(const Box& b) {
    std::string t;
    AppendFixed(t, b.x, 4);
    t += ' ';
    AppendFixed(t, b.y, 4);
    t += ' ';
    AppendFixed(t, b.w, 4);
    t += ' ';
    AppendFixed(t, b.h, 4);
    return t;
}

const char* KindClass(MapPairKind k) {
    switch (k) {
        case MapPairKind::Overlap:
            return "overlap";
        case MapPairKind::Touch:
            return "touch";
        case MapPairKind::Join:
            return "join";
    }
    return "";
}

const char* KindName(MapPairKind k) {
    switch (k) {
        case MapPairKind::Overlap:
            return "nachodzenie";
        case MapPairKind::Touch:
            return "stykanie";
        case MapPairKind::Join:
            return "sklejenie";
    }
    return "";
}

std::string Escaped(std::string_view raw) {
    return EscapeHtml(gis::Utf8FromMixed(raw));
}

// One pair on the map and its row in the list.
struct DrawnPair {
    std::string svg;
    std::string row;
};

DrawnPair DrawPair(const MapPair& pair, int number, const Frame& f) {
    gis::ExtentRect extent = gis::EmptyExtent;
    for (const GisShape* s : {pair.first, pair.second}) {
        if (s != nullptr && !s->IsEmpty())
            extent = gis::UnionExtent(extent, s->Extent());
    }
    const bool polygons = pair.first != nullptr && pair.second != nullptr &&
                          pair.first->GetShapeType() == ShapeType::Polygon &&
                          pair.second->GetShapeType() == ShapeType::Polygon;
    std::unique_ptr<GisShape> common;
    double area = 0;
    if (pair.kind == MapPairKind::Overlap && polygons) {
        gis::GisTopology topology;
        common = topology.Combine(pair.first, pair.second, gis::OverlayOperation::Intersection);
        if (common)
            area = common->Area();
    }
    const std::string text = Escaped(pair.text);
    const std::string areaText =
        pair.kind == MapPairKind::Overlap && polygons ? AreaText(area) : "&ndash;";
    DrawnPair out;
    std::string link = "{" + text + "}";
    if (gis::IsValidExtent(extent)) {
        const Box box = BoxOf(extent, f);
        const Box view = ViewOf(box, f);
        const double zoom = std::min(ZoomOf(view, f), kMaxZoom);
        const int decimals = std::clamp(static_cast<int>(std::ceil(std::log10(zoom))), 0, 4);
        // The label: at the common part of an overlap, else where the two boxes meet.
        gis::ExtentRect at = extent;
        if (common && !common->IsEmpty()) {
            at = common->Extent();
        } else if (pair.first != nullptr && pair.second != nullptr && !pair.first->IsEmpty() &&
                   !pair.second->IsEmpty()) {
            const gis::ExtentRect a = pair.first->Extent();
            const gis::ExtentRect b = pair.second->Extent();
            const gis::ExtentRect meet{std::max(a.XMin, b.XMin), std::max(a.YMin, b.YMin),
                                       std::min(a.XMax, b.XMax), std::min(a.YMax, b.YMax)};
            if (meet.XMin <= meet.XMax && meet.YMin <= meet.YMax)
                at = meet;
        }
        std::string& g = out.svg;
        g += "<g class=\"pair " + std::string(KindClass(pair.kind)) + "\" data-pair=\"" + text +
             "\" data-number=\"" + std::to_string(number) + "\"";
        if (pair.kind == MapPairKind::Overlap)
            g += " data-area=\"" + (polygons ? areaText : std::string()) + "\"";
        g += ">";
        for (const GisShape* s : {pair.first, pair.second}) {
            if (s == nullptr)
                continue;
            const std::string d = DetailedPath(*s, f, decimals);
            if (!d.empty())
                g += "<path class=\"object\" d=\"" + d + "\"/>";
        }
        if (common) {
            const std::string d = DetailedPath(*common, f, decimals);
            if (!d.empty())
                g += "<path class=\"common\" d=\"" + d + "\"/>";
        }
        // Near the map's edges the label grows away from them, so that the whole map shows
        // it whole; it stays at the pair for the zoom.
        const double labelX = f.X((at.XMin + at.XMax) / 2);
        const double labelY = f.Y((at.YMin + at.YMax) / 2);
        std::string place = "<text x=\"";
        AppendFixed(place, labelX, 2);
        place += "\" y=\"";
        AppendFixed(place, labelY, 2);
        place += "\" text-anchor=\"";
        place += labelX < 60                                  ? "start"
                 : labelX > static_cast<double>(f.width) - 60 ? "end"
                                                              : "middle";
        place += labelY < 30 ? "\" dominant-baseline=\"hanging\">" : "\">";
        g += place + text + "</text></g>";
        link =
            "<a href=\"#\" onclick=\"return pokaz(this,'" + BoxText(view) + "')\">" + link + "</a>";
    }
    out.row = "<tr class=\"" + std::string(KindClass(pair.kind)) + "\"><td>" +
              std::to_string(number) + "</td><td>" + KindName(pair.kind) + "</td><td>" + link +
              "</td><td class=\"area\">" + areaText + "</td></tr>";
    return out;
}

constexpr const char* kStyle =
    "body{font-family:sans-serif;font-size:small;margin:1em 2em}"
    "h2{font-size:medium;margin:1.5em 0 .3em}"
    "svg.map{display:block;border:1px solid #999;background:#fff}"
    ".outline{fill:none;stroke:#8c8c8c;stroke-width:.6;stroke-linecap:round;"
    "stroke-linejoin:round;vector-effect:non-scaling-stroke}"
    ".pair path{vector-effect:non-scaling-stroke;stroke-linecap:round;stroke-linejoin:round}"
    ".overlap .object{fill:#e32;fill-opacity:.3;stroke:#c00;stroke-width:1.2}"
    ".overlap .common{fill:#b00;fill-opacity:.85;stroke:none}"
    ".touch .object{fill:none;stroke:#05e;stroke-width:2}"
    ".join .object{fill:none;stroke:#080;stroke-width:2}"
    "svg.map text{font-size:calc(24px*var(--k,1));fill:#000;"
    "paint-order:stroke;stroke:#fff;stroke-width:calc(5px*var(--k,1))}"
    "table.pairs{border-collapse:collapse;margin-top:.5em}"
    "table.pairs td,table.pairs th{border:1px solid #999;padding:1px 6px}"
    "td.area{text-align:right}"
    "tr.overlap td:nth-child(2){color:#c00}tr.touch td:nth-child(2){color:#05e}"
    "tr.join td:nth-child(2){color:#080}";

// Zoom: the map of the link's section gets the box (or its whole extent back), and the labels
// keep their size on the screen through --k, the share of the whole map in view.
constexpr const char* kScript =
    "function pokaz(a,b){var s=a.closest('section').querySelector('svg.map');"
    "var f=s.getAttribute('data-full').split(' '),v=(b||s.getAttribute('data-full'));"
    "var p=v.split(' ');s.setAttribute('viewBox',v);"
    "s.style.setProperty('--k',Math.max(p[2]/f[2],p[3]/f[3]));"
    "s.scrollIntoView({block:'nearest'});return false;}";

}  // namespace

std::string MapSectionId(std::string_view layerName) {
    return "mapa" + DetailRowId(layerName);
}

double OverlapArea(const GisShape& a, const GisShape& b) {
    if (a.GetShapeType() != ShapeType::Polygon || b.GetShapeType() != ShapeType::Polygon)
        return 0;
    gis::GisTopology topology;
    const std::unique_ptr<GisShape> common =
        topology.Combine(&a, &b, gis::OverlayOperation::Intersection);
    return common ? common->Area() : 0;
}

std::vector<std::string> MapSectionPieces(std::string_view layerName, gis::GisLayerVector& output,
                                          const std::vector<MapPair>& pairs) {
    gis::ExtentRect extent = gis::EmptyExtent;
    long long objects = 0;
    output.ForEach(gis::WholeWorld, [&](GisShape& shape, bool&) {
        ++objects;
        if (!shape.IsEmpty())
            extent = gis::UnionExtent(extent, shape.Extent());
    });
    const Frame f = Frame::Fitted(extent);

    int overlaps = 0, touches = 0, joins = 0;
    for (const MapPair& p : pairs) {
        overlaps += p.kind == MapPairKind::Overlap;
        touches += p.kind == MapPairKind::Touch;
        joins += p.kind == MapPairKind::Join;
    }
    // The id lets a link (or the address's fragment) open the page at the layer.
    std::string html = "<section class=\"layer\" id=\"" + EscapeHtml(MapSectionId(layerName)) +
                       "\"><h2>" + Escaped(layerName) + "</h2><p>";
    html += "Obiektów w warstwie: " + std::to_string(objects) +
            "; par nachodzących: " + std::to_string(overlaps) +
            "; par stykających się: " + std::to_string(touches);
    if (joins > 0)
        html += "; par sklejonych: " + std::to_string(joins);
    html += ". <a href=\"#\" onclick=\"return pokaz(this,null)\">Cała warstwa</a></p>";

    const std::string full = "0 0 " + std::to_string(f.width) + " " + std::to_string(f.height);
    html += "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
            std::to_string((f.width + kUnitsPerPixel - 1) / kUnitsPerPixel) + "\" height=\"" +
            std::to_string((f.height + kUnitsPerPixel - 1) / kUnitsPerPixel) + "\" viewBox=\"" +
            full + "\" data-full=\"" + full + "\">";
    // The outlines go into pieces of their own, one per path.
    std::vector<std::string> pieces;
    pieces.push_back(std::move(html));
    Outlines outlines;
    int inPath = 0;
    const auto flush = [&] {
        if (!outlines.d.empty())
            pieces.push_back("<path class=\"outline\" d=\"" + outlines.d + "\"/>");
        outlines.d.clear();
        outlines.lastDot = {-1, -1};
        inPath = 0;
    };
    output.ForEach(gis::WholeWorld, [&](GisShape& shape, bool&) {
        if (AppendOutline(outlines, shape, f) && ++inPath == kObjectsPerPath)
            flush();
    });
    flush();

    std::string tail;  // the pairs, drawn and listed
    std::string rows;
    int number = 0;
    for (const MapPair& p : pairs) {
        DrawnPair drawn = DrawPair(p, ++number, f);
        tail += drawn.svg;
        rows += drawn.row;
    }
    tail += "</svg>";
    if (!pairs.empty()) {
        tail +=
            "<table class=\"pairs\"><tr><th>Nr</th><th>Rodzaj</th><th>Obiekty (wystąpienia)</th>"
            "<th>Pole nachodzenia</th></tr>";
        tail += rows;
        tail += "</table>";
    }
    tail += "</section>";
    pieces.push_back(std::move(tail));
    return pieces;
}

std::string MapSection(std::string_view layerName, gis::GisLayerVector& output,
                       const std::vector<MapPair>& pairs) {
    std::string html;
    for (const std::string& piece : MapSectionPieces(layerName, output, pairs))
        html += piece;
    return html;
}

namespace {

std::string MapPageHead(const MergeReport& report) {
    std::string html =
        "<!DOCTYPE html><html lang=\"pl\"><head><meta charset=\"utf-8\">"
        "<title>Mapa sklejania – Trasolit v.1.0.0</title><style>";
    html += kStyle;
    html += "</style><script>";
    html += kScript;
    html +=
        "</script></head><body><h1 style=\"font-size:large\">Mapa sklejania – Trasolit "
        "v.1.0.0</h1>";
    html += "<p>" + Escaped(report.StartText) + "<br/>Katalog źródłowy [" +
            Escaped(report.SourceDirectory) + "]</p>";
    html +=
        "<p>Szare linie: obiekty warstwy wynikowej. Na czerwono: pary obiektów nachodzących na "
        "siebie (ciemniej ich część wspólna); niebieskie obrysy: pary obiektów stykających się; "
        "zielone: pary sklejone bez sprawdzania stykania. Kliknięcie pary w wykazie przybliża "
        "mapę do niej.</p>";
    return html;
}

// What follows the sections; a page without any says there is nothing to show (where the
// sections would be).
std::string MapPageTail(int sectionCount) {
    std::string html;
    if (sectionCount == 0)
        html +=
            "<p>Żadna warstwa nie ma obiektów sklejonych, stykających się ani "
            "nachodzących.</p>";
    html += "</body></html>\n";
    return html;
}

}  // namespace

std::string MapPageHtml(const MergeReport& report) {
    return MapPageHead(report) + report.MapSections + MapPageTail(report.MapSectionCount);
}

MapPageWriter::MapPageWriter(std::unique_ptr<gis::StagedFile> file, const MergeReport& report)
    : file_(std::move(file)) {
    Write(MapPageHead(report));
}

void MapPageWriter::AddSection(std::string_view section) {
    Write(section);
}

void MapPageWriter::Write(std::string_view bytes) {
    if (failure_)
        return;
    try {
        file_->Append(bytes);
    } catch (const std::exception&) {
        failure_ = std::current_exception();
    }
}

std::vector<std::string> MapPageWriter::Finish(int sectionCount) {
    Write(MapPageTail(sectionCount));
    try {
        if (failure_)
            std::rethrow_exception(failure_);
        file_->CommitAppended();
        return {};
    } catch (const std::exception& e) {
        return {"Błąd: Nie zapisano pliku " + file_->Target().string() + ".",
                "Przyczyna: " + gis::FailureText(e) + "."};
    }
}

}  // namespace trasolit
