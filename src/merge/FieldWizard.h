#pragma once

#include <string>
#include <vector>

namespace gis {
class GisLayerVector;
struct GisFieldInfo;
}  // namespace gis

// The field-merge wizard's question and answer, and the memories of answers given.
namespace trasolit {

// One pairing chosen in the wizard.
struct ScaledField {
    // 0: the merged field keeps the output name; 1: it takes the source name; 2: both fields
    // take NewFieldName.
    int Kind = 0;
    std::string OutputFieldName;
    std::string SourceFieldName;
    std::string NewFieldName;
};
using FieldOperations = std::vector<ScaledField>;

// What the wizard is shown: the layer name, the fields only one side has (the entries of the
// two layers, which stay alive and unchanged while the wizard is open), and the two layers.
struct FieldWizardQuestion {
    std::string layerName;
    std::vector<const gis::GisFieldInfo*> outputOnlyFields;
    std::vector<const gis::GisFieldInfo*> sourceOnlyFields;
    const gis::GisLayerVector* output = nullptr;
    const gis::GisLayerVector* source = nullptr;
};

// The wizard's answer. An empty list is a cancelled wizard or one confirmed without pairing
// anything; a cancelled wizard sets neither reuse flag.
struct FieldWizardAnswer {
    FieldOperations operations;
    bool reuseInRun = false;    // "Zastosuj do wszystkich podobnych"
    bool reuseInLayer = false;  // "Zastosuj do podobnych w tej warstwie"
};

// Answers remembered by DifferenceKey (looked up ignoring letter case), for the rest of a
// layer name or of a run.
class WizardMemory {
public:
    // Null when the key is not remembered.
    const FieldOperations* Find(const std::string& differenceKey) const;
    void Remember(const std::string& differenceKey, FieldOperations operations);
    void Clear();
    bool Empty() const { return keys_.empty(); }

private:
    std::vector<std::string> keys_;
    std::vector<FieldOperations> answers_;  // parallel to keys_
};

}  // namespace trasolit
