#pragma once

#include <string>

namespace gis {

// A layer's coordinate system, as far as this program needs one: the definition text it was
// read from (a ".prj" file's text, a MIF "CoordSys" clause) and whether it is known. Nothing
// is converted between systems.
class GisCoordinateSystem {
public:
    // The placeholder of a layer whose system is not known.
    GisCoordinateSystem() = default;

    // A known system from its definition. Surrounding white space (the line break that ends a
    // ".prj" file) is not part of it. An empty text or "UNKNOWN" gives the unknown system.
    static GisCoordinateSystem FromDefinition(std::string text);

    bool IsKnown() const { return known_; }
    const std::string& Definition() const { return definition_; }
    // What a ".prj" file holds for the system: the definition, or "UNKNOWN".
    std::string TextForm() const { return known_ ? definition_ : std::string("UNKNOWN"); }

    // Both are known and their definitions differ (shapes would need converting).
    bool DiffersFrom(const GisCoordinateSystem& other) const {
        return known_ && other.known_ && definition_ != other.definition_;
    }
    bool operator==(const GisCoordinateSystem&) const = default;

private:
    bool known_ = false;
    std::string definition_;
};

}  // namespace gis
