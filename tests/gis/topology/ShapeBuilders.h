#pragma once

// Shapes built from point lists for the topology tests.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gis/core/Geometry.h"
#include "gis/vector/GisShape.h"

namespace gis::test {

using Ring = std::vector<Point2D>;  // without the closing point

// Rings are written as given (the shape closes them).
inline std::unique_ptr<GisShape> MakePolygon(const std::vector<Ring>& rings) {
    auto shape = std::make_unique<GisShapePolygon>();
    for (const Ring& ring : rings) {
        shape->AddPart();
        for (const Point2D& p : ring)
            shape->AddPoint(p);
    }
    return shape;
}

inline std::unique_ptr<GisShape> MakeArc(const std::vector<std::vector<Point2D>>& parts) {
    auto shape = std::make_unique<GisShapeArc>();
    for (const auto& part : parts) {
        shape->AddPart();
        for (const Point2D& p : part)
            shape->AddPoint(p);
    }
    return shape;
}

inline std::unique_ptr<GisShape> MakePoint(double x, double y) {
    auto shape = std::make_unique<GisShapePoint>();
    shape->AddPoint({x, y});
    return shape;
}

inline std::unique_ptr<GisShape> MakeMultiPoint(const std::vector<Point2D>& points) {
    auto shape = std::make_unique<GisShapeMultiPoint>();
    shape->AddPart();
    for (const Point2D& p : points)
        shape->AddPoint(p);
    return shape;
}

// An axis-parallel square, clockwise (y up) unless asked otherwise.
inline Ring Square(double x, double y, double size, bool clockwise = true) {
    Ring r{{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}};
    if (!clockwise)
        r = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
    return r;
}

// Signed area of each part of a shape (positive counter-clockwise).
inline std::vector<double> PartAreas(const GisShape& s) {
    std::vector<double> out;
    for (int part = 0; part < s.GetNumParts(); ++part) {
        double sum = 0;
        for (int i = 0; i + 1 < s.GetPartSize(part); ++i) {
            const Point2D a = s.GetPoint(part, i);
            const Point2D b = s.GetPoint(part, i + 1);
            sum += a.X * b.Y - b.X * a.Y;
        }
        out.push_back(sum / 2);
    }
    return out;
}

// A copy of the shape with every point moved by (dx, dy).
inline std::unique_ptr<GisShape> Moved(const GisShape& shape, double dx, double dy) {
    std::unique_ptr<GisShape> out = shape.CreateCopy();
    out->Reset();
    for (int part = 0; part < shape.GetNumParts(); ++part) {
        out->AddPart();
        for (int i = 0; i < shape.GetPartSize(part); ++i) {
            const Point2D p = shape.GetPoint(part, i);
            out->AddPoint({p.X + dx, p.Y + dy});
        }
    }
    return out;
}

// A shape from the text form of POINT, MULTIPOINT, LINESTRING, MULTILINESTRING, POLYGON and
// MULTIPOLYGON (every ring of a multipolygon becomes one part of the polygon). Throws
// std::invalid_argument on anything else.
inline std::unique_ptr<GisShape> FromWkt(std::string_view wkt) {
    size_t at = 0;
    auto skipSpace = [&] {
        while (at < wkt.size() && std::isspace(static_cast<unsigned char>(wkt[at])))
            ++at;
    };
    std::string kind;
    skipSpace();
    while (at < wkt.size() && std::isalpha(static_cast<unsigned char>(wkt[at])))
        kind += static_cast<char>(std::toupper(static_cast<unsigned char>(wkt[at++])));
    std::unique_ptr<GisShape> shape;
    if (kind == "POINT")
        shape = std::make_unique<GisShapePoint>();
    else if (kind == "MULTIPOINT")
        shape = std::make_unique<GisShapeMultiPoint>();
    else if (kind == "LINESTRING" || kind == "MULTILINESTRING")
        shape = std::make_unique<GisShapeArc>();
    else if (kind == "POLYGON" || kind == "MULTIPOLYGON")
        shape = std::make_unique<GisShapePolygon>();
    else
        throw std::invalid_argument("unknown kind in " + std::string(wkt));
    // Every innermost parenthesised list of coordinates is one part (points: all in one).
    const bool onePart = kind == "POINT" || kind == "MULTIPOINT";
    bool started = false;
    while (at < wkt.size()) {
        skipSpace();
        if (at >= wkt.size())
            break;
        const char c = wkt[at];
        if (c == '(' || c == ')' || c == ',') {
            ++at;
            continue;
        }
        if (!onePart || !started) {
            shape->AddPart();
            started = true;
        }
        // A list of "x y" pairs separated by commas, up to its closing parenthesis.
        while (at < wkt.size() && wkt[at] != ')') {
            skipSpace();
            if (at >= wkt.size())
                break;
            if (wkt[at] == '(' || wkt[at] == ',') {
                ++at;
                continue;
            }
            const std::string rest(wkt.substr(at));
            char* end = nullptr;
            const double x = std::strtod(rest.c_str(), &end);
            const double y = std::strtod(end, &end);
            if (end == rest.c_str())
                throw std::invalid_argument("bad coordinates in " + std::string(wkt));
            at += static_cast<size_t>(end - rest.c_str());
            shape->AddPoint({x, y});
            skipSpace();
        }
    }
    return shape;
}

}  // namespace gis::test
