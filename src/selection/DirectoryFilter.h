#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// The run catalogue: the selected layer names, each with its occurrences (directory and file
// extension) and a take/skip flag per occurrence. Both runs walk it and never change it.
namespace trasolit {

class DirectoryFilter {
public:
    // Parallel by layer index, in the order the layers were first found.
    std::vector<std::string> Names;  // case of the first occurrence; unique ignoring case
    // Element 0 is the marker "T"; element k >= 1 the directory of occurrence k.
    std::vector<std::vector<std::string>> Entries;
    // Element 0 is the marker "T"; element k >= 1 "T" (take) or "N" (skip) for occurrence k.
    std::vector<std::vector<std::string>> Checks;
    // Element k - 1: the extension with its dot of occurrence k, as found on disk.
    std::vector<std::vector<std::string>> Extensions;
    // The directory in which each layer was first found.
    std::vector<std::string> Paths;

    int LayerCount() const { return static_cast<int>(Names.size()); }
    // The index of `name` in Names ignoring case, or -1.
    int FindName(const std::string& name) const;
    // The file of occurrence k (k >= 1) of layer i.
    std::filesystem::path OccurrenceFile(int i, int k) const;

    // The file list of page 1: every occurrence of every layer, in order.
    std::vector<std::string> FileList() const;
    // CompileAllFiltersButtonClick: the flags from the file list's check states (one per item
    // of FileList, missing ones count as unchecked); returns the number of taken occurrences.
    int StoreChecks(const std::vector<bool>& checked);
    // The number of occurrences flagged "T".
    int SelectedFileCount() const;
    // The number of layer names taken (the first item of their Entries "T").
    int TakenLayerCount() const;

    // Adds the occurrence of layer `name` in `directory` with extension `extension` (CompileFilter
    // steps 3 to 5): a new layer, or one more occurrence unless its last one is that directory.
    void AddOccurrence(const std::string& name, const std::string& directory,
                       const std::string& extension, const std::string& walkPath);

private:
    // Folded name -> layer index; rebuilt when Names was changed from outside.
    mutable std::unordered_map<std::string, int> index_;
};

// CompileFilterButtonClick's steps 4 to 6: the catalogue of the layer files named in
// `layerNames` in `source` itself and in the directories (down to `depth` levels) whose names
// are in `directoryNames`, in walk order, each real directory once. Throws ScanError when the
// source directory cannot be read; a subdirectory that cannot be read contributes nothing (the
// scan before the compilation has said so).
DirectoryFilter CompileCatalogue(const std::filesystem::path& source,
                                 const std::vector<std::string>& extensions, int depth,
                                 const std::vector<std::string>& directoryNames,
                                 const std::vector<std::string>& layerNames);

// The output directory proposed after a compilation: the parent of `mainDirectory`, or the
// directory itself when it is a file-system root.
std::string ProposedOutputDirectory(const std::string& mainDirectory);

}  // namespace trasolit
