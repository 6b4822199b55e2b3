/*
 * Tells an installed program from one run in its build tree by where polska_uklady lies, and picks
 * the data directory accordingly.
 */
#include "options/ProgramFiles.h"

#include <system_error>

namespace fs = std::filesystem;

namespace trasolit {

namespace {

fs::path InstalledDataDirectory(const fs::path& programDirectory) {
    return programDirectory.parent_path() / "share" / "trasolit";
}

}  // namespace

bool IsInstalledProgram(const fs::path& programDirectory) {
    // The error_code overloads return false on failure instead of throwing, so an unreadable
    // directory counts as absent.
    std::error_code error;
    return !fs::is_directory(programDirectory / "polska_uklady", error) &&
           fs::is_directory(InstalledDataDirectory(programDirectory) / "polska_uklady", error);
}

fs::path ProgramDataDirectory(const fs::path& programDirectory) {
    return IsInstalledProgram(programDirectory) ? InstalledDataDirectory(programDirectory)
                                                : programDirectory;
}

}  // namespace trasolit
