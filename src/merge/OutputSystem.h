#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gis/crs/CoordinateSystem.h"
#include "gis/crs/CoordinateTransformation.h"
#include "merge/MergeSettings.h"

namespace gis {
class GisShape;
}

// Bringing the occurrences of one layer name into one output system ("Układ wynikowy").
//
// An occurrence's system is what its definition text defines: the .prj beside it, else (MIF) the
// CoordSys line of its header; PROJ reads the WKT, and a text it cannot read (a CoordSys line)
// that the catalogue holds leads to its system by the entry's EPSG code. An occurrence whose
// system is equivalent to the target's is copied as read; one of another system is transformed
// by PROJ, every point of every object, before it is copied and joined; one without a definition
// or with one neither PROJ nor the catalogue knows is copied as read with a warning. Systems are
// named for the log by the catalogue (its entry of the same text), else by PROJ's identification
// against EPSG, else by the definition's own name.
//
// One object per layer merge, used by one thread (it owns PROJ objects); systems and
// transformations are made once per distinct definition text.
namespace trasolit {

// The catalogue's entry of an EPSG code written as ESRI WKT (the form a Shapefile's .prj takes),
// or null: the first entry of the code whose text is a WKT without AUTHORITY nodes.
const CatalogueSystem* CatalogueEntryForEpsg(const std::vector<CatalogueSystem>& catalogue,
                                             int epsg);

// What happens to one occurrence's coordinates.
struct OccurrencePlan {
    enum class Kind {
        AsRead,     // no output system asked for, or the occurrence is in it already
        Transform,  // brought into the output system by `transform`
        Unknown,    // no known system: copied as read (`line` warns)
    } kind = Kind::AsRead;
    // The log line once the occurrence landed: "Przeliczono współrzędne z A do B" or the warning.
    std::string line;
    // A copy of a source object with its coordinates in the output system (attributes, uid and
    // layer as the original's, for the copy into the output). Throws std::runtime_error with
    // the reason in Polish when a point cannot be transformed.
    std::function<std::unique_ptr<gis::GisShape>(const gis::GisShape&)> transform;
};

class OutputSystem {
public:
    explicit OutputSystem(const MergeSettings& settings);
    ~OutputSystem();
    OutputSystem(const OutputSystem&) = delete;
    OutputSystem& operator=(const OutputSystem&) = delete;

    bool Active() const { return mode_ != OutputSystemMode::Unchanged; }

    // The plan for an occurrence of definition `definition` (file bytes: a .prj's text or a
    // CoordSys line; empty: none) whose own .prj text, when it has one, is `prj`. Throws
    // std::runtime_error (the reason in Polish) when PROJ has no transformation into the target.
    OccurrencePlan Plan(const std::string& definition, const std::optional<std::string>& prj);
    // The occurrence last planned landed: in the first occurrence's mode its system, when known,
    // becomes the target.
    void Landed();

    // The output's .prj text once the target is known (the chosen entry's file; the first
    // occurrence's .prj, or the catalogue's entry of its EPSG code); nothing before that and
    // without an output system.
    const std::optional<std::string>& TargetPrj() const { return targetPrj_; }

private:
    struct Known;
    // The system a definition text defines, read once per text; null when none is known.
    Known* SystemOf(const std::string& definition);
    Known* Target();

    OutputSystemMode mode_;
    const std::vector<CatalogueSystem>& catalogue_;
    std::map<std::string, std::unique_ptr<Known>> byText_;  // null value: no known system
    std::vector<std::string> foldedCatalogue_;              // the entries' texts, case folded
    std::string chosenName_, chosenText_;                   // OutputSystemMode::Chosen
    int chosenEpsg_ = 0;
    std::unique_ptr<Known> chosen_;  // read on the first use
    Known* target_ = nullptr;
    std::optional<std::string> targetPrj_;
    // The last plan's system and .prj, for Landed.
    Known* planned_ = nullptr;
    std::optional<std::string> plannedPrj_;
};

}  // namespace trasolit
