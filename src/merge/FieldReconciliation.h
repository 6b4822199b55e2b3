#pragma once

#include <string>
#include <vector>

#include "merge/FieldWizard.h"
#include "merge/MergeSettings.h"
#include "report/GeneralReporter.h"
#include "selection/RunObserver.h"

namespace gis {
class GisLayerVector;
}

// Bringing the attribute fields of a source occurrence together with those of the output layer
// before its objects are copied: differently named fields paired by the field rules or by the
// wizard, and output fields widened to the largest width met.
namespace trasolit {

// What one reconciliation reads besides the two layers.
struct ReconcileContext {
    FieldMergeMode mode = FieldMergeMode::RunWizard;
    const std::vector<FieldRule>* rules = nullptr;  // RuleList
    std::string layerName;
    MergePartReport* part = nullptr;  // StructureMatches and FieldMappings
    WizardMemory* layerMemory = nullptr;
    WizardMemory* runMemory = nullptr;
    RunObserver* observer = nullptr;
};

// Reconciles the fields of `source` with those of `output` (either may get fields renamed).
void ReconcileFields(gis::GisLayerVector& output, gis::GisLayerVector& source,
                     const ReconcileContext& context);

}  // namespace trasolit
