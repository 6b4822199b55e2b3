#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "selection/NameSet.h"

// The scan of a source tree: the unique layer names and the unique directory names by level
// that page 0 of the main window offers, and the depth of the tree.
//
// Directory listings are sorted by name ignoring case (as the data's home file systems list
// them), so "the first occurrence" is the same on every machine. Hidden directories (a name
// beginning with ".") are neither listed nor entered. A directory reached again through a
// symbolic link among its own ancestors is not entered again.
namespace trasolit {

// A directory that the scan or the compilation must read and cannot: the message names the
// directory and the system's reason.
class ScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The extensions searched, in this order: "shp", "mif", "dxf" for the formats switched on.
std::vector<std::string> ScanExtensionsFor(bool shp, bool mif, bool dxf);

// The scan depth: the whole tree (5000 levels), or the level chosen in the list.
constexpr int kWholeTreeDepth = 5000;

// One entry of a directory listing.
struct ListedEntry {
    std::string name;
    bool isDirectory = false;  // a directory (also through a link), hidden ones excluded
};

// The entries of `directory` in the scan's order, "." and ".." and hidden directories left out.
// Throws ScanError when the directory cannot be read.
std::vector<ListedEntry> ListForScan(const std::filesystem::path& directory);

// The layer name of a file of `directory` with one of `extensions` (compared ignoring case;
// directories are never layer files), or empty: the file name less its last four characters.
std::string LayerNameOf(const ListedEntry& entry, const std::string& extension);

// Visits, depth-first in listing order and down `remaining` levels below `directory` (whose
// listing is given), every subdirectory whose name is in `names`, with its own listing. A named
// directory that cannot be read throws ScanError when `filesWanted`; any other unreadable one
// only has no subdirectories.
void ForEachNamedDirectory(int remaining, const std::filesystem::path& directory,
                           const std::vector<ListedEntry>& listing, const NameSet& names,
                           bool filesWanted,
                           const std::function<void(const std::filesystem::path&,
                                                    const std::vector<ListedEntry>&)>& visit);

class SourceScan {
public:
    // RefreshFilters: scans `source` `depth` levels deep (1: the source directory alone).
    // Throws ScanError when a directory whose layers are wanted cannot be read; the lists are
    // then empty.
    void Run(const std::filesystem::path& source, std::vector<std::string> extensions, int depth);

    // UniqueDirectoriesClickCheck: the layer names of the directories (below the source
    // directory, down to the scan depth) whose names are among `checkedDirectories`, sorted;
    // the source directory's own files are not read. Throws ScanError as Run does.
    std::vector<std::string> LayersOfDirectories(
        const std::vector<std::string>& checkedDirectories);

    const std::filesystem::path& Source() const { return source_; }
    const std::vector<std::string>& ScanExtensions() const { return extensions_; }
    int ScanDepth() const { return depth_; }
    // Sorted ignoring case, by the user's locale; the case is that of the first file met.
    const std::vector<std::string>& UniqueLayerNames() const { return layerNames_; }
    // Every subdirectory name met at levels 2 and deeper, sorted like the layer names.
    const std::vector<std::string>& UniqueDirectoryNames() const { return directoryNames_; }
    // List k: the names first met at level k + 2, sorted; a level may have no names.
    const std::vector<std::vector<std::string>>& LevelDirectoryLists() const { return levels_; }

private:
    void LoadLayers(const std::vector<ListedEntry>& listing);
    void LoadDirs(int remaining, const std::filesystem::path& directory,
                  const std::vector<ListedEntry>& listing);
    void Clear();

    std::filesystem::path source_;
    std::vector<std::string> extensions_;
    int depth_ = kWholeTreeDepth;
    std::vector<std::string> layerNames_;
    std::vector<std::string> directoryNames_;
    std::vector<std::vector<std::string>> levels_;
    NameSet layerNamesMet_;
    NameSet directoryNamesMet_;
};

// The level of the deepest directory under `directory`, counting `directory` as `level`; not
// limited by any scan depth. Unreadable directories count as having no subdirectories.
int MaxDirectoryLevel(int level, const std::filesystem::path& directory);

// The texts of the level headings of the directory list: "#Poziom 2:", "#Poziom 3:", ...
std::string LevelHeading(int levelIndex);

}  // namespace trasolit
