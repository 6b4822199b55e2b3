#pragma once

#include <string>
#include <utility>
#include <vector>

// Drawings written group by group in the tests: a group code and its value per pair.
namespace gis::dxf_test {

using Groups = std::vector<std::pair<int, std::string>>;

// The ASCII DXF text of the groups: the code on one line, the value on the next.
inline std::string Text(const Groups& groups) {
    std::string out;
    for (const auto& [code, value] : groups)
        out += std::to_string(code) + "\n" + value + "\n";
    return out;
}

}  // namespace gis::dxf_test
