#pragma once

#include <proj.h>

#include <memory>
#include <string>

#include "gis/crs/CoordinateSystem.h"

// PROJ's handles owned, for this folder's sources only (the public headers do not include
// proj.h).
namespace gis::crs_detail {

struct ContextDeleter {
    void operator()(PJ_CONTEXT* context) const noexcept { proj_context_destroy(context); }
};
struct ObjectDeleter {
    void operator()(PJ* object) const noexcept { proj_destroy(object); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;
using ObjectPtr = std::unique_ptr<PJ, ObjectDeleter>;

// A new context that keeps quiet: PROJ would otherwise print its errors on stderr, where the
// batch tool draws its progress. Throws std::bad_alloc when PROJ cannot make one.
ContextPtr NewContext();

// PROJ's text for the context's last error, "" when it has none.
std::string LastError(PJ_CONTEXT* context);

}  // namespace gis::crs_detail

namespace gis {

// Objects are destroyed before the context they were made in (declaration order).
struct CoordinateSystem::State {
    crs_detail::ContextPtr context;
    crs_detail::ObjectPtr crs;      // as defined
    crs_detail::ObjectPtr display;  // the same system, easting (longitude) first
};

}  // namespace gis
