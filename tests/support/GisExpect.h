#pragma once

// Checks and printers for the engine's own types in tests.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gis/core/Geometry.h"
#include "gis/core/GisException.h"

namespace gis {

// Prints a box in failure messages as its numbers, "{XMin, YMin, XMax, YMax}" (found by
// GoogleTest through the argument's namespace), not as bytes.
void PrintTo(const ExtentRect& e, std::ostream* os);

}  // namespace gis

namespace test_support {

// Runs `action`; a non-fatal failure unless it throws a gis::GisException with this code and
// exactly this message (also when it throws nothing).
template <typename F>
void ExpectGisError(F&& action, gis::GisError code, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const gis::GisException& e) {
        EXPECT_EQ(e.Code(), code);
        EXPECT_EQ(std::string(e.what()), message);
    }
}

}  // namespace test_support
