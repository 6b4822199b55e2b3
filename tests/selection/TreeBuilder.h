#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

namespace selection_test {

// Creates every file of `files` (paths relative to `root`, separated by "/"), with the
// directories above it; a path ending in "/" is a directory alone.
void MakeTree(const std::filesystem::path& root, std::initializer_list<std::string> files);

}  // namespace selection_test
