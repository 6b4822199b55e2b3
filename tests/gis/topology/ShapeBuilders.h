#pragma once

// Shapes built from point lists for the topology tests.
#include <memory>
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

}  // namespace gis::test
