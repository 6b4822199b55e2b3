#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// The catalogue of known coordinate systems delivered beside the program in "polska_uklady/":
// one ".prj" file per system, the file name (less ".prj") naming the system, and the file
// "kody_epsg.txt" beside them giving the EPSG code of each ("<code><TAB><name>" lines, UTF-8;
// "#" begins a comment), by which a MIF CoordSys line, which PROJ cannot read, leads to its system.
namespace trasolit {

struct KnownSystem {
    std::string Name;  // the file name less ".prj"
    std::string Text;  // the whole file, byte for byte
    int Epsg = 0;      // its EPSG code; 0 when kody_epsg.txt gives none
};

// The codes file of the catalogue folder.
inline constexpr const char* kKnownSystemCodesFile = "kody_epsg.txt";

// A catalogue file that is there and cannot be read; the message names the file.
class KnownSystemsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KnownSystems {
public:
    // Every "*.prj" file of `folder` (the extension ignoring case; hidden files and directories
    // skipped), in the program's listing order (names ignoring case). A missing folder gives an
    // empty catalogue. The codes come from kody_epsg.txt when it is there: a line whose name is
    // no system of the folder, or whose code is no number, gives no code. Throws
    // KnownSystemsError when a file cannot be read.
    static KnownSystems Load(const std::filesystem::path& folder);

    const std::vector<KnownSystem>& Systems() const { return systems_; }
    bool Empty() const { return systems_.empty(); }

private:
    std::vector<KnownSystem> systems_;
};

}  // namespace trasolit
