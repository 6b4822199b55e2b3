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
// beginning with ".") are neither listed nor entered. Every walk enters each real directory
// once (told by its device and inode, whatever the path that leads there): a link to a
// directory that the walk reaches by its own path in the tree, or to one it has already
// entered, is passed over, and so is a second path to a directory already entered. Layer files
// are regular files (links followed); a pipe or a device named like one is not read.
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
    bool isDirectory = false;    // a directory (also through a link), hidden ones excluded
    bool isRegularFile = false;  // a regular file (also through a link)
    bool isLink = false;         // a symbolic link, whatever it leads to
};

// A line of the scan for the log, about what it passed over or could not read.
struct ScanNote {
    // Error: a directory that could not be read, so the lists lack what it holds.
    enum class Kind { Warning, Error };
    Kind kind = Kind::Warning;
    // "Uwaga: pominięto ..." or "Błąd: nie można odczytać katalogu "<path>": <reason>".
    std::string text;
};

// The entries of `directory` in the scan's order, "." and ".." and hidden directories left out.
// Throws ScanError when the directory cannot be read.
std::vector<ListedEntry> ListForScan(const std::filesystem::path& directory);

// The layer name of a file of `directory` with one of `extensions` (compared ignoring case;
// only regular files are layer files), or empty: the file name less its last four characters.
std::string LayerNameOf(const ListedEntry& entry, const std::string& extension);

// Visits, depth-first in listing order and down `remaining` levels below `directory` (whose
// listing is given), every subdirectory whose name is in `names`, with its own listing, each
// real directory once (`directory` counts as entered). A directory that cannot be read has no
// files and no subdirectories; SourceScan::Run, which walks the same directories first, says
// so.
void ForEachNamedDirectory(int remaining, const std::filesystem::path& directory,
                           const std::vector<ListedEntry>& listing, const NameSet& names,
                           const std::function<void(const std::filesystem::path&,
                                                    const std::vector<ListedEntry>&)>& visit);

class TreeWalk;  // where one walk has been: see SourceScan.cpp

class SourceScan {
public:
    // RefreshFilters: scans `source` `depth` levels deep (1: the source directory alone).
    // Throws ScanError when the source directory itself cannot be read (and formats are
    // searched); the lists are then empty. A subdirectory that cannot be read, a link to a
    // directory already entered and a layer file that is not a regular file are passed over,
    // each with a note, and the scan goes on.
    void Run(const std::filesystem::path& source, std::vector<std::string> extensions, int depth);

    // UniqueDirectoriesClickCheck: the layer names of the directories (below the source
    // directory, down to the scan depth) whose names are among `checkedDirectories`, sorted;
    // the source directory's own files are not read. Walks as Run does, without notes of its
    // own (Run's notes tell of the same directories).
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
    // What the last Run passed over or could not read, in walk order.
    const std::vector<ScanNote>& Notes() const { return notes_; }
    // Whether some directory of the tree could not be read by the last Run.
    bool Incomplete() const;

private:
    // `directory` is where `listing` was read; notes name its files when `noted`.
    void LoadLayers(const std::vector<ListedEntry>& listing, const std::filesystem::path& directory,
                    bool noted);
    void LoadDirs(int remaining, const std::filesystem::path& directory,
                  const std::vector<ListedEntry>& listing, TreeWalk& walk);
    void Clear();

    std::filesystem::path source_;
    std::vector<std::string> extensions_;
    int depth_ = kWholeTreeDepth;
    std::vector<std::string> layerNames_;
    std::vector<std::string> directoryNames_;
    std::vector<std::vector<std::string>> levels_;
    NameSet layerNamesMet_;
    NameSet directoryNamesMet_;
    std::vector<ScanNote> notes_;
};

// The identity of the directory `path` leads to (links followed), the same for every path to
// it: its device and inode where the system has them. Empty when it cannot be told.
std::string DirectoryIdentity(const std::filesystem::path& path);

// The level of the deepest directory under `directory`, counting `directory` as `level`; not
// limited by any scan depth. Unreadable directories count as having no subdirectories; each
// real directory is counted once, at the first path the walk meets it by.
int MaxDirectoryLevel(int level, const std::filesystem::path& directory);

// The texts of the level headings of the directory list: "#Poziom 2:", "#Poziom 3:", ...
std::string LevelHeading(int levelIndex);

}  // namespace trasolit
