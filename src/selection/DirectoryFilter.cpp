/*
 * Builds a catalogue of the layers found in a source directory and its chosen subdirectories, then
 * keeps which of their files are taken. Compiler walks the directories and hands each matching
 * file to AddOccurrence, which groups files into layers by case-folded name. The catalogue is a
 * set of parallel vectors with one row per layer. In Entries and Checks, slot 0 holds a flag and
 * the occurrences start at slot 1, while Extensions has no flag slot and starts at 0. StoreChecks
 * rewrites the occurrence flags that SelectedFileCount counts.
 */
#include "selection/DirectoryFilter.h"

#include "gis/core/TextCompare.h"
#include "selection/NameSet.h"
#include "selection/SourceScan.h"

namespace fs = std::filesystem;

namespace trasolit {

namespace {

constexpr const char* kTake = "T";
constexpr const char* kSkip = "N";

// The catalogue's walk over the chosen directories.
class Compiler {
public:
    Compiler(const std::vector<std::string>& extensions,
             const std::vector<std::string>& directoryNames,
             const std::vector<std::string>& layerNames)
        : extensions_(extensions) {
        for (const std::string& name : directoryNames)
            directories_.Insert(name);
        for (const std::string& name : layerNames)
            layers_.Insert(name);
    }

    DirectoryFilter Run(const fs::path& source, int depth) {
        const std::vector<ListedEntry> listing = ListSource(source);
        CompileFilter(source, listing);
        // The source itself uses up one level, so the walk below it gets depth - 1.
        ForEachNamedDirectory(
            depth - 1, source, listing, directories_,
            [this](const fs::path& directory, const std::vector<ListedEntry>& subListing) {
                CompileFilter(directory, subListing);
            });
        // Moving the member out gives up the catalogue, so a Compiler is good for one Run.
        return std::move(catalogue_);
    }

private:
    // The source directory's files are wanted: when it cannot be read, nothing is compiled
    // (unless no format is searched, when it only has no subdirectories).
    std::vector<ListedEntry> ListSource(const fs::path& source) const {
        if (!extensions_.empty())
            return ListForScan(source);
        try {
            return ListForScan(source);
        } catch (const ScanError&) {
            return {};
        }
    }

    void CompileFilter(const fs::path& directory, const std::vector<ListedEntry>& listing) {
        const std::string dir = directory.string();
        // Extensions form the outer loop because AddOccurrence keeps a layer's first file per
        // directory: with ".shp" searched before ".tab", lasy.shp wins over lasy.tab whatever the
        // listing's order.
        for (const std::string& extension : extensions_) {
            for (const ListedEntry& entry : listing) {
                const std::string name = LayerNameOf(entry, extension);
                if (name.empty() || !layers_.Contains(name))
                    continue;
                // The extension is cut from the listed file name, not copied from the searched
                // one, so OccurrenceFile rebuilds it as spelled in the listing.
                catalogue_.AddOccurrence(name, dir, entry.name.substr(name.size()), dir);
            }
        }
    }

    const std::vector<std::string>& extensions_;
    NameSet directories_;
    NameSet layers_;
    DirectoryFilter catalogue_;
};

}  // namespace

int DirectoryFilter::FindName(const std::string& name) const {
    // A size mismatch is the only sign of a stale index, so code that renames a layer in place
    // must also clear index_.
    if (index_.size() != Names.size()) {
        index_.clear();
        for (size_t i = 0; i < Names.size(); ++i)
            index_.emplace(gis::FoldCaseLocale(Names[i]), static_cast<int>(i));
    }
    const auto it = index_.find(gis::FoldCaseLocale(name));
    return it == index_.end() ? -1 : it->second;
}

fs::path DirectoryFilter::OccurrenceFile(int i, int k) const {
    const auto layer = static_cast<size_t>(i);
    const auto occurrence = static_cast<size_t>(k);
    // k must be at least 1. With Entries {"T", "/a", "/b"} and Extensions {".shp", ".tab"}, k = 2
    // picks "/b" and ".tab".
    return fs::path(Entries[layer][occurrence]) /
           (Names[layer] + Extensions[layer][occurrence - 1]);
}

std::vector<std::string> DirectoryFilter::FileList() const {
    std::vector<std::string> files;
    for (int i = 0; i < LayerCount(); ++i) {
        // An empty row gives -1 and is skipped. Checks is not consulted, so unticked files are
        // listed too.
        const int occurrences = static_cast<int>(Entries[static_cast<size_t>(i)].size()) - 1;
        for (int k = 1; k <= occurrences; ++k)
            files.push_back(OccurrenceFile(i, k).string());
    }
    return files;
}

int DirectoryFilter::StoreChecks(const std::vector<bool>& checked) {
    // The position runs on across layers, in FileList's order. For layers with 2 and 1
    // occurrences, {true, false, true} stores T, N and T and returns 2; items past the end of the
    // input become N.
    size_t item = 0;
    int taken = 0;
    for (auto& flags : Checks) {
        for (size_t k = 1; k < flags.size(); ++k, ++item) {
            const bool take = item < checked.size() && checked[item];
            flags[k].assign(1, take ? kTake[0] : kSkip[0]);  // one letter, "T" or "N"
            taken += take ? 1 : 0;
        }
    }
    return taken;
}

int DirectoryFilter::SelectedFileCount() const {
    int taken = 0;
    for (const auto& flags : Checks) {
        for (size_t k = 1; k < flags.size(); ++k)
            taken += flags[k] == kTake ? 1 : 0;
    }
    return taken;
}

// Reads slot 0 of Entries, which StoreChecks leaves alone, so unticking files does not change this
// count.
int DirectoryFilter::TakenLayerCount() const {
    int taken = 0;
    for (const auto& entries : Entries)
        taken += !entries.empty() && entries[0] == kTake ? 1 : 0;
    return taken;
}

void DirectoryFilter::AddOccurrence(const std::string& name, const std::string& directory,
                                    const std::string& extension, const std::string& walkPath) {
    const int i = FindName(name);
    if (i < 0) {
        Names.push_back(name);
        Entries.push_back({kTake, directory});
        Checks.push_back({kTake, kTake});
        Extensions.push_back({extension});
        Paths.push_back(walkPath);
        // FindName has just synchronised the index, so adding this one key spares the next lookup
        // a rebuild.
        index_.emplace(gis::FoldCaseLocale(name), LayerCount() - 1);
        return;
    }
    auto& entries = Entries[static_cast<size_t>(i)];
    // One occurrence per directory: the first extension in scan order wins.
    if (entries.back() == directory)
        return;
    entries.push_back(directory);
    Checks[static_cast<size_t>(i)].push_back(kTake);
    Extensions[static_cast<size_t>(i)].push_back(extension);
}

DirectoryFilter CompileCatalogue(const fs::path& source, const std::vector<std::string>& extensions,
                                 int depth, const std::vector<std::string>& directoryNames,
                                 const std::vector<std::string>& layerNames) {
    return Compiler(extensions, directoryNames, layerNames).Run(source, depth);
}

std::string ProposedOutputDirectory(const std::string& mainDirectory) {
    const fs::path main(mainDirectory);
    if (main.has_root_path() && main.lexically_normal() == main.root_path())
        return mainDirectory;
    // Works on the path's text: "/data/in" becomes "/data/in/..", then "/data/", and ends as
    // "/data".
    fs::path parent = fs::absolute(main / "..").lexically_normal();
    // lexically_normal leaves a separator after a name it stepped out of.
    if (parent.has_relative_path() && parent.filename().empty())
        parent = parent.parent_path();
    return parent.string();
}

}  // namespace trasolit
