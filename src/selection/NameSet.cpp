/*
 * Compares names by their folded form for set membership, and by a locale collator for sorting.
 */
#include "selection/NameSet.h"

#include <algorithm>

#include "gis/core/TextCompare.h"

namespace trasolit {

bool NameSet::Insert(const std::string& name) {
    return folded_.insert(gis::FoldCaseLocale(name)).second;
}

bool NameSet::Contains(const std::string& name) const {
    return folded_.count(gis::FoldCaseLocale(name)) > 0;
}

void SortNames(std::vector<std::string>& names) {
    static const gis::NameCollator collator;
    // Stable, so names the collator ranks equal keep their input order.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return collator.Less(a, b);
    });
}

}  // namespace trasolit
