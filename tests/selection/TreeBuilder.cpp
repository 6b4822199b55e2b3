/*
 * Lays out directory trees for the scan tests, with the single byte "x" in each file.
 */
#include "selection/TreeBuilder.h"

#include <fstream>

namespace selection_test {

void MakeTree(const std::filesystem::path& root, std::initializer_list<std::string> files) {
    for (const std::string& file : files) {
        const std::filesystem::path path = root / file;
        if (file.back() == '/') {
            std::filesystem::create_directories(path);
            continue;
        }
        // Opening the stream creates the file but not the directories above it.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
}

}  // namespace selection_test
