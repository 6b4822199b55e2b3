#pragma once

#include <filesystem>

// Where the two programs find what is delivered with them (polska_uklady/, Dane_testowe/, the
// PDFs) and where the window keeps options.ini. Run from the build tree, everything is beside
// the program; installed (make install), the programs are in <prefix>/bin and the rest in
// <prefix>/share/trasolit, and options.ini in the user's configuration directory.
namespace trasolit {

// True when `programDirectory` is the bin/ of an installation: no catalogue beside the
// program, one in ../share/trasolit.
bool IsInstalledProgram(const std::filesystem::path& programDirectory);

// The directory of the delivered files for a program in `programDirectory`.
std::filesystem::path ProgramDataDirectory(const std::filesystem::path& programDirectory);

}  // namespace trasolit
