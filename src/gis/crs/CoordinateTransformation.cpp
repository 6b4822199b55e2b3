/*
 * Builds a PROJ operation between two coordinate systems and runs it in place over strided arrays
 * of coordinates. Create picks the operation, turns its axes to easting first and hands it over
 * together with the context it lives in. Both span overloads reduce to the strided Transform,
 * which makes one PROJ call for the whole array and then scans the results to count the points
 * that failed. Failures are reported through return values, with PROJ's error code turned into
 * Polish text.
 */
#include "gis/crs/CoordinateTransformation.h"

#include <cmath>
#include <utility>

#include "gis/crs/ProjHandles.h"

namespace gis {

// Members are destroyed in reverse order, so the operation goes before the context it was made in.
struct CoordinateTransformation::State {
    crs_detail::ContextPtr context;
    crs_detail::ObjectPtr operation;  // x easting on both sides
};

namespace {

void SetFailure(std::string* failure, std::string text) {
    if (failure != nullptr)
        *failure = std::move(text);
}

// Codes not listed get a general sentence, with PROJ's own text in parentheses when there is any.
std::string PolishReason(int error, const std::string& projText) {
    switch (error) {
        case PROJ_ERR_COORD_TRANSFM_INVALID_COORD:
            return "nieprawidłowe współrzędne punktu";
        case PROJ_ERR_COORD_TRANSFM_OUTSIDE_PROJECTION_DOMAIN:
            return "punkt poza obszarem odwzorowania";
        case PROJ_ERR_COORD_TRANSFM_NO_OPERATION:
            return "brak transformacji dla punktu";
        case PROJ_ERR_COORD_TRANSFM_OUTSIDE_GRID:
        case PROJ_ERR_COORD_TRANSFM_GRID_AT_NODATA:
            return "punkt poza siatką transformacji";
        default:
            return projText.empty()
                       ? "nie można przeliczyć współrzędnych punktu"
                       : "nie można przeliczyć współrzędnych punktu (" + projText + ")";
    }
}

bool Transformed(double value) {
    return value != HUGE_VAL && std::isfinite(value);
}

}  // namespace

CoordinateTransformation::CoordinateTransformation(std::unique_ptr<State> state)
    : state_(std::move(state)) {}
// Leaves `other` without a state, so transforming a non-empty array through it would dereference
// null.
CoordinateTransformation::CoordinateTransformation(CoordinateTransformation&& other) noexcept =
    default;
CoordinateTransformation& CoordinateTransformation::operator=(
    CoordinateTransformation&& other) noexcept = default;
// Defaulted here because unique_ptr needs the complete State to delete it.
CoordinateTransformation::~CoordinateTransformation() = default;

std::optional<CoordinateTransformation> CoordinateTransformation::Create(
    const CoordinateSystem& source, const CoordinateSystem& target, std::string* failure) {
    // Clears text left from an earlier call, so success leaves the string empty.
    SetFailure(failure, {});
    auto state = std::make_unique<State>();
    state->context = crs_detail::NewContext();
    PJ_CONTEXT* context = state->context.get();
    // From the systems as defined: the axis order is set right once, on the operation.
    const crs_detail::ObjectPtr chosen(proj_create_crs_to_crs_from_pj(
        context, source.state_->crs.get(), target.state_->crs.get(), nullptr, nullptr));
    if (!chosen) {
        const std::string error = crs_detail::LastError(context);
        SetFailure(failure, error.empty() ? "no transformation between the systems" : error);
        return std::nullopt;
    }
    state->operation.reset(proj_normalize_for_visualization(context, chosen.get()));
    if (!state->operation) {
        SetFailure(failure, crs_detail::LastError(context));
        return std::nullopt;
    }
    return CoordinateTransformation(std::move(state));
}

TransformOutcome CoordinateTransformation::Transform(double* x, size_t xStride, double* y,
                                                     size_t yStride, double* z, size_t zStride,
                                                     size_t count) {
    TransformOutcome outcome;
    if (count == 0)
        return outcome;
    PJ* operation = state_->operation.get();
    // The error code stays on the operation between calls; without the reset, an old failure could
    // explain this one.
    proj_errno_reset(operation);
    proj_trans_generic(operation, PJ_FWD, x, xStride, count, y, yStride, count, z,
                       z != nullptr ? zStride : 0, z != nullptr ? count : 0, nullptr, 0, 0);
    // One code serves the whole array, so Reason is not tied to the point at FirstFailed.
    const int error = proj_errno(operation);
    // Strides count bytes, hence the char pointer: with stride 24, point 2 lies 48 bytes past the
    // base.
    const auto at = [](double* base, size_t stride, size_t i) {
        return *reinterpret_cast<double*>(reinterpret_cast<char*>(base) + i * stride);
    };
    // Only x and y decide. If points 1 and 3 of five fail, Failed is 2 and FirstFailed is 1.
    for (size_t i = 0; i < count; ++i) {
        if (Transformed(at(x, xStride, i)) && Transformed(at(y, yStride, i)))
            continue;
        if (outcome.Failed == 0)
            outcome.FirstFailed = i;
        ++outcome.Failed;
    }
    if (outcome.Failed > 0) {
        const char* text =
            error != 0 ? proj_context_errno_string(state_->context.get(), error) : nullptr;
        outcome.Reason = PolishReason(error, text != nullptr ? text : "");
    }
    return outcome;
}

TransformOutcome CoordinateTransformation::Transform(std::span<Point2D> points) {
    // Taking points[0] of an empty span would be undefined.
    if (points.empty())
        return {};
    return Transform(&points[0].X, sizeof(Point2D), &points[0].Y, sizeof(Point2D), nullptr, 0,
                     points.size());
}

TransformOutcome CoordinateTransformation::Transform(std::span<Point3D> points) {
    if (points.empty())
        return {};
    return Transform(&points[0].X, sizeof(Point3D), &points[0].Y, sizeof(Point3D), &points[0].Z,
                     sizeof(Point3D), points.size());
}

}  // namespace gis
