#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "gis/core/Geometry.h"
#include "gis/crs/CoordinateSystem.h"

// Coordinates brought from one system into another by PROJ.
namespace gis {

// What a transformation of an array of points did.
struct TransformOutcome {
    size_t Failed = 0;       // points PROJ could not transform
    size_t FirstFailed = 0;  // the index of the first of them (when Failed > 0)
    std::string Reason;      // why, in Polish, for the user (when Failed > 0)

    bool Ok() const { return Failed == 0; }
};

// One PROJ transformation between two systems, points taken as layer files store them: x is
// easting (longitude in degrees), y northing (latitude), whatever axis order the definitions
// declare. Owns its PROJ context, like CoordinateSystem: one thread at a time; a thread that
// transforms makes its own (from its own copies of the systems).
class CoordinateTransformation {
public:
    // PROJ's choice of operation from `source` to `target` (proj_create_crs_to_crs: by the area
    // each operation is good for, per point), turned to x easting. Nothing when PROJ has none;
    // `failure`, when given, then says why (else it is cleared).
    static std::optional<CoordinateTransformation> Create(const CoordinateSystem& source,
                                                          const CoordinateSystem& target,
                                                          std::string* failure = nullptr);

    CoordinateTransformation(CoordinateTransformation&& other) noexcept;
    CoordinateTransformation& operator=(CoordinateTransformation&& other) noexcept;
    ~CoordinateTransformation();

    // Transforms `count` points in place; the coordinates of point i are at byte offsets
    // i * stride from x, y and z (z may be null: heights are then taken as 0 and left alone).
    // Points PROJ cannot transform (outside the systems' domain) are counted in the outcome and
    // left holding HUGE_VAL; the others are transformed all the same, so a caller that needs all
    // or nothing transforms a copy.
    TransformOutcome Transform(double* x, size_t xStride, double* y, size_t yStride, double* z,
                               size_t zStride, size_t count);
    TransformOutcome Transform(std::span<Point2D> points);
    // X, Y and Z; M is not a coordinate and stays as it is.
    TransformOutcome Transform(std::span<Point3D> points);

private:
    struct State;
    explicit CoordinateTransformation(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace gis
