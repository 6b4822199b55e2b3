/*
 * Builds coordinate systems from WKT or an EPSG code, and names, copies, identifies and compares
 * them through PROJ. Both factories open a context, create a PROJ object in it and hand the two to
 * MakeState, which rejects what is not a coordinate system and adds a second form with easting or
 * longitude first. Name and the EPSG search read the definition as given, while equivalence is
 * judged on the second form. The context, the definition and that form travel together in one
 * State.
 */
#include "gis/crs/CoordinateSystem.h"

#include <charconv>
#include <new>
#include <utility>

#include "gis/crs/ProjHandles.h"

namespace gis {

namespace crs_detail {

// Throws instead of returning null, so callers use the context unchecked. Logging is off because
// failures are reported through LastError and the `failure` texts, not on the error stream.
ContextPtr NewContext() {
    ContextPtr context(proj_context_create());
    if (!context)
        throw std::bad_alloc();
    proj_log_level(context.get(), PJ_LOG_NONE);
    return context;
}

// Empty when the context holds no error; MakeState and FromWkt then put in a general phrase where
// they need one.
std::string LastError(PJ_CONTEXT* context) {
    const int error = proj_context_errno(context);
    if (error == 0)
        return {};
    const char* text = proj_context_errno_string(context, error);
    return text != nullptr ? text : "PROJ error " + std::to_string(error);
}

}  // namespace crs_detail

namespace {

using crs_detail::ContextPtr;
using crs_detail::ObjectPtr;

struct IntListDeleter {
    void operator()(int* list) const noexcept { proj_int_list_destroy(list); }
};
struct ObjectListDeleter {
    void operator()(PJ_OBJ_LIST* list) const noexcept { proj_list_destroy(list); }
};
struct StringListDeleter {
    void operator()(PROJ_STRING_LIST list) const noexcept { proj_string_list_destroy(list); }
};
using StringListPtr = std::unique_ptr<char*, StringListDeleter>;

void SetFailure(std::string* failure, std::string text) {
    if (failure != nullptr)
        *failure = std::move(text);
}

// A state around `crs` (made in `context`), or nothing when `crs` is no coordinate system.
std::unique_ptr<CoordinateSystem::State> MakeState(ContextPtr context, ObjectPtr crs,
                                                   std::string* failure) {
    // A null `crs` is accepted here so that FromEpsg can pass on PROJ's result unchecked: an
    // unknown code ends in this branch with the context's error as the reason.
    if (!crs) {
        const std::string error = crs_detail::LastError(context.get());
        SetFailure(failure, error.empty() ? "not a coordinate system definition" : error);
        return nullptr;
    }
    // PROJ also reads definitions of other things, such as a datum or an ellipsoid; they give a
    // valid object but no system.
    if (proj_is_crs(crs.get()) == 0) {
        SetFailure(failure, "the definition is not a coordinate system");
        return nullptr;
    }
    ObjectPtr display(proj_normalize_for_visualization(context.get(), crs.get()));
    if (!display) {
        SetFailure(failure, crs_detail::LastError(context.get()));
        return nullptr;
    }
    auto state = std::make_unique<CoordinateSystem::State>();
    state->context = std::move(context);
    state->crs = std::move(crs);
    state->display = std::move(display);
    return state;
}

// The code of the object's first identifier, if that is an EPSG one and a whole number that fits
// an int. "2177" gives 2177; "2177a" stops before the end of the text and gives nothing.
std::optional<int> EpsgCode(const PJ* object) {
    const char* authority = proj_get_id_auth_name(object, 0);
    const char* code = proj_get_id_code(object, 0);
    if (authority == nullptr || code == nullptr || std::string_view(authority) != "EPSG")
        return std::nullopt;
    const std::string_view text(code);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::string EpsgIdentification::Label() const {
    return "EPSG:" + std::to_string(Code) + " " + Name;
}

CoordinateSystem::CoordinateSystem(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::optional<CoordinateSystem> CoordinateSystem::FromWkt(std::string_view wkt,
                                                          std::string* failure) {
    // Cleared first, so a string reused from an earlier call does not keep its old reason after a
    // success.
    SetFailure(failure, {});
    ContextPtr context = crs_detail::NewContext();
    // PROJ needs a terminated string, which a string_view does not promise.
    const std::string text(wkt);
    // Not strict: ESRI writers differ in small ways (missing AUTHORITY commas, unknown nodes)
    // that a reader of .prj files must accept.
    const char* const options[] = {"STRICT=NO", nullptr};
    PROJ_STRING_LIST rawWarnings = nullptr;
    PROJ_STRING_LIST rawErrors = nullptr;
    ObjectPtr crs(
        proj_create_from_wkt(context.get(), text.c_str(), options, &rawWarnings, &rawErrors));
    // Both lists are the caller's to free, so they get owners before any return. The warnings are
    // not read, and errors count only when no object was made.
    const StringListPtr warnings(rawWarnings);
    const StringListPtr errors(rawErrors);
    if (!crs) {
        // The parser's first error says more about the text than the context's general one, so it
        // is preferred. The list ends with a null pointer, hence the test of its first entry.
        std::string reason = errors && errors.get()[0] != nullptr
                                 ? std::string(errors.get()[0])
                                 : crs_detail::LastError(context.get());
        SetFailure(failure, reason.empty() ? "not a WKT definition" : reason);
        return std::nullopt;
    }
    auto state = MakeState(std::move(context), std::move(crs), failure);
    if (!state)
        return std::nullopt;
    return CoordinateSystem(std::move(state));
}

std::optional<CoordinateSystem> CoordinateSystem::FromEpsg(int code, std::string* failure) {
    SetFailure(failure, {});
    ContextPtr context = crs_detail::NewContext();
    const std::string text = std::to_string(code);
    ObjectPtr crs(proj_create_from_database(context.get(), "EPSG", text.c_str(), PJ_CATEGORY_CRS,
                                            /*usePROJAlternativeGridNames=*/0, nullptr));
    auto state = MakeState(std::move(context), std::move(crs), failure);
    if (!state)
        return std::nullopt;
    return CoordinateSystem(std::move(state));
}

// Both objects are cloned into a new context, so the copy shares no PROJ handle with `other`.
// `other` must still hold its state, that is, not have been moved from.
CoordinateSystem::CoordinateSystem(const CoordinateSystem& other) {
    ContextPtr context = crs_detail::NewContext();
    ObjectPtr crs(proj_clone(context.get(), other.state_->crs.get()));
    ObjectPtr display(proj_clone(context.get(), other.state_->display.get()));
    if (!crs || !display)
        throw std::bad_alloc();
    state_ = std::make_unique<State>();
    state_->context = std::move(context);
    state_->crs = std::move(crs);
    state_->display = std::move(display);
}

CoordinateSystem& CoordinateSystem::operator=(const CoordinateSystem& other) {
    // The copy is complete before the move replaces the old state, so a bad_alloc leaves this
    // object as it was.
    if (this != &other)
        *this = CoordinateSystem(other);
    return *this;
}

// A move leaves the source without a state. It may then only be destroyed or assigned to, since
// the other members use state_ unchecked.
CoordinateSystem::CoordinateSystem(CoordinateSystem&& other) noexcept = default;
CoordinateSystem& CoordinateSystem::operator=(CoordinateSystem&& other) noexcept = default;
CoordinateSystem::~CoordinateSystem() = default;

std::string CoordinateSystem::Name() const {
    const char* name = proj_get_name(state_->crs.get());
    return name != nullptr ? name : std::string();
}

// Searches PROJ's candidates twice: first those that reach the threshold, then the weaker ones,
// which must also pass an equivalence test. A sure match therefore wins over a weak one wherever
// each stands in the list.
std::optional<EpsgIdentification> CoordinateSystem::IdentifyEpsg() const {
    PJ_CONTEXT* context = state_->context.get();
    int* rawConfidence = nullptr;
    const std::unique_ptr<PJ_OBJ_LIST, ObjectListDeleter> candidates(
        proj_identify(context, state_->crs.get(), "EPSG", nullptr, &rawConfidence));
    const std::unique_ptr<int, IntListDeleter> confidence(rawConfidence);
    if (!candidates || !confidence)
        return std::nullopt;
    // PROJ lists the candidates best first.
    const int count = proj_list_get_count(candidates.get());
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const int figure = confidence.get()[i];
            // Pass 0 skips figures below 70 and pass 1 those of 70 or more. A figure of 25 is
            // skipped in pass 0 (true != false) and examined in pass 1 (false != false).
            if ((pass == 0) != (figure >= kMinIdentificationConfidence))
                continue;
            const ObjectPtr candidate(proj_list_get(context, candidates.get(), i));
            if (!candidate)
                continue;
            const std::optional<int> code = EpsgCode(candidate.get());
            if (!code)
                continue;
            if (pass == 1) {
                // Below the threshold: only the same system in another axis order counts.
                const ObjectPtr display(proj_normalize_for_visualization(context, candidate.get()));
                if (!display || proj_is_equivalent_to_with_ctx(
                                    context, display.get(), state_->display.get(),
                                    PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) == 0)
                    continue;
            }
            const char* name = proj_get_name(candidate.get());
            // The figure is PROJ's own, so a match from pass 1 reports a Confidence below the
            // threshold, 25 for example.
            return EpsgIdentification{*code, name != nullptr ? name : "", figure};
        }
    }
    return std::nullopt;
}

// PROJ handles of both objects are read, so neither may be in use by another thread during the
// call.
bool CoordinateSystem::IsEquivalentTo(const CoordinateSystem& other) const {
    return proj_is_equivalent_to_with_ctx(state_->context.get(), state_->display.get(),
                                          other.state_->display.get(),
                                          PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

}  // namespace gis
