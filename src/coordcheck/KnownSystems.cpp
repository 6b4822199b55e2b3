/*
 * Builds the list of known systems by reading each visible .prj file of a folder whole, in listing
 * order, which decides the name when two files hold equal texts.
 */
#include "coordcheck/KnownSystems.h"

#include "gis/core/FileNames.h"
#include "gis/core/TextCompare.h"

namespace trasolit {

namespace {

bool IsCatalogueFile(const std::filesystem::path& entry) {
    const std::string name = entry.filename().string();
    if (name.empty() || name.front() == '.') {
        return false;
    }
    // An entry whose status cannot be read counts as no catalogue file and is skipped without an
    // exception.
    std::error_code error;
    return gis::EqualsIgnoreCaseAscii(entry.extension().string(), ".prj") &&
           std::filesystem::is_regular_file(entry, error);
}

std::string ReadWhole(const std::filesystem::path& file) {
    std::string text;
    // The exception leaves Load, so a caller never gets a partly filled catalogue.
    if (!gis::ReadWholeFile(file, text))
        throw KnownSystemsError("Nie można odczytać pliku \"" + file.string() + "\"");
    return text;
}

}  // namespace

KnownSystems KnownSystems::Load(const std::filesystem::path& folder) {
    KnownSystems catalogue;
    for (const std::filesystem::path& entry : gis::ListDirectorySorted(folder)) {
        if (IsCatalogueFile(entry)) {
            catalogue.systems_.push_back({entry.stem().string(), ReadWhole(entry)});
        }
    }
    return catalogue;
}

}  // namespace trasolit
