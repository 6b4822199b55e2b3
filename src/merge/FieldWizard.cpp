/*
 * Answers are kept in step with their keys and searched from the front, so the first answer
 * remembered for a key wins; a found pointer lasts until Remember or Clear.
 */
#include "merge/FieldWizard.h"

#include "gis/core/TextCompare.h"

namespace trasolit {

const FieldOperations* WizardMemory::Find(const std::string& differenceKey) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (gis::EqualsIgnoreCaseLocale(keys_[i], differenceKey))
            return &answers_[i];
    }
    return nullptr;
}

void WizardMemory::Remember(const std::string& differenceKey, FieldOperations operations) {
    keys_.push_back(differenceKey);
    answers_.push_back(std::move(operations));
}

void WizardMemory::Clear() {
    keys_.clear();
    answers_.clear();
}

}  // namespace trasolit
