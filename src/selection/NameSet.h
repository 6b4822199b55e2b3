#pragma once

#include <string>
#include <unordered_set>
#include <vector>

// Names as the selection compares them: without regard to letter case (all letters).
namespace trasolit {

class NameSet {
public:
    // Adds `name`; false when a name equal to it ignoring case is there already.
    bool Insert(const std::string& name);
    bool Contains(const std::string& name) const;
    void Clear() { folded_.clear(); }

private:
    std::unordered_set<std::string> folded_;
};

// Sorts names ignoring case, by the user's locale (Polish where none is set).
void SortNames(std::vector<std::string>& names);

}  // namespace trasolit
