#pragma once

#include <cstdint>

// Geometry records shared by every layer and shape, and the codes of shape kinds and dimensions.
namespace gis {

struct Point2D {
    double X = 0;
    double Y = 0;
    bool operator==(const Point2D&) const = default;
};

// Z and M are 0 where a shape has none.
struct Point3D {
    double X = 0;
    double Y = 0;
    double Z = 0;
    double M = 0;
    bool operator==(const Point3D&) const = default;
};

// An axis-aligned box. A box whose minimum lies above its maximum means "no extent".
struct ExtentRect {
    double XMin = 0;
    double YMin = 0;
    double XMax = 0;
    double YMax = 0;
    bool operator==(const ExtentRect&) const = default;
};

inline constexpr ExtentRect EmptyExtent{1, 1, -1, -1};
inline constexpr ExtentRect WholeWorld{-8.5e307, -8.5e307, 8.5e307, 8.5e307};

enum class ShapeType : std::uint8_t {
    Unknown = 0,  // any kind, or kind not yet decided
    Point = 2,
    MultiPoint = 3,
    Arc = 4,
    Polygon = 5,
    Complex = 6,
};

// 0 (Default) means the layer's default dimension.
enum class Dimension : std::uint8_t {
    Default = 0,
    XY = 1,
    XYZ = 2,
    XYM = 3,
    XYZM = 4,
};

constexpr bool HasZ(Dimension d) {
    return d == Dimension::XYZ || d == Dimension::XYZM;
}
constexpr bool HasM(Dimension d) {
    return d == Dimension::XYM || d == Dimension::XYZM;
}

// Neither minimum lies above its maximum (and none is NaN).
bool IsValidExtent(const ExtentRect& e);

// The smallest box holding both; an invalid box counts as nothing (two invalid give EmptyExtent).
ExtentRect UnionExtent(const ExtentRect& a, const ExtentRect& b);

// The box widened to hold the point; an invalid box becomes the point itself.
ExtentRect ExtendExtent(const ExtentRect& e, double x, double y);

// The closed boxes share at least one point (touching edges count). False for invalid boxes.
bool ExtentsMeet(const ExtentRect& a, const ExtentRect& b);

// `inner` lies within `outer` (closed bounds).
bool ExtentContains(const ExtentRect& outer, const ExtentRect& inner);

// Width times height; 0 for an invalid box.
double ExtentArea(const ExtentRect& e);

}  // namespace gis
