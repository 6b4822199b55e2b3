/*
 * Loads the catalogue folder into a list of systems and then attaches EPSG codes to them by name.
 * Load reads the .prj files first, since ReadCodes only fills in systems already listed and adds
 * none. An unreadable file ends the load with an exception, while a malformed code line is passed
 * over.
 */
#include "coordcheck/KnownSystems.h"

#include <charconv>

#include "gis/core/FileNames.h"
#include "gis/core/TextCompare.h"

namespace trasolit {

namespace {

bool IsCatalogueFile(const std::filesystem::path& entry) {
    const std::string name = entry.filename().string();
    if (name.empty() || name.front() == '.') {
        return false;
    }
    std::error_code error;
    return gis::EqualsIgnoreCaseAscii(entry.extension().string(), ".prj") &&
           std::filesystem::is_regular_file(entry, error);
}

std::string ReadWhole(const std::filesystem::path& file) {
    std::string text;
    if (!gis::ReadWholeFile(file, text))
        throw KnownSystemsError("Nie można odczytać pliku \"" + file.string() + "\"");
    return text;
}

// Each name's code from the lines of a codes file ("<code><TAB><name>").
void ReadCodes(const std::string& text, std::vector<KnownSystem>& systems) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // For a last line without a line break this goes one past the end, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        if (line.empty() || line.front() == '#' || tab == std::string::npos)
            continue;
        int code = 0;
        // The number must fill everything before the tab: "2177" is accepted, while "2177x", "
        // 2177" and "0" are skipped.
        const auto [stop, error] = std::from_chars(line.data(), line.data() + tab, code);
        if (error != std::errc() || stop != line.data() + tab || code <= 0)
            continue;
        const std::string name = line.substr(tab + 1);
        // Names are compared exactly, case included. Every system of that name gets the code, and
        // a later line for the same name replaces an earlier one.
        for (KnownSystem& system : systems) {
            if (system.Name == name)
                system.Epsg = code;
        }
    }
}

}  // namespace

KnownSystems KnownSystems::Load(const std::filesystem::path& folder) {
    KnownSystems catalogue;
    for (const std::filesystem::path& entry : gis::ListDirectorySorted(folder)) {
        if (IsCatalogueFile(entry)) {
            catalogue.systems_.push_back({entry.stem().string(), ReadWhole(entry)});
        }
    }
    std::error_code error;
    if (const std::filesystem::path codes = gis::ResolveFileName(folder / kKnownSystemCodesFile);
        std::filesystem::is_regular_file(codes, error))
        ReadCodes(ReadWhole(codes), catalogue.systems_);
    return catalogue;
}

}  // namespace trasolit
