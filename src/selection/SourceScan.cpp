/*
 * Walks a source tree and gathers its layer names and subdirectory names, each name once, for a
 * chosen set of extensions and a chosen depth. Each directory is read through ListForScan, whose
 * fixed order decides which occurrence of a name comes first; ListOrEmpty wraps it where a failure
 * may be passed over. Run fills the lists depth-first and sorts them last. LayersOfDirectories
 * works from the source, extensions and depth that Run stored, so it needs an earlier Run, and it
 * replaces the layer names with those of the chosen directories.
 */
#include "selection/SourceScan.h"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "gis/core/FileNames.h"
#include "gis/core/SystemErrorText.h"
#include "gis/core/TextCompare.h"
#include "selection/NameSet.h"

namespace fs = std::filesystem;

namespace trasolit {

namespace {

bool IsHiddenName(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

// A directory reached through a link that leads back to `parent` or one of its ancestors: the
// walk would go round it for ever.
bool LeadsToAncestor(const fs::path& parent, const fs::path& link) {
    // canonical resolves the links on the way, so the two paths can then be compared by their
    // components alone.
    std::error_code ec;
    const fs::path target = fs::canonical(link, ec);
    if (ec)
        return true;  // a link that cannot be resolved is not entered either
    const fs::path here = fs::canonical(parent, ec);
    if (ec)
        return false;
    // Whole components are compared, not characters: with `parent` at /a/bc, a target of /a is an
    // ancestor but /a/b is not, though its text begins the same way.
    auto t = target.begin();
    auto h = here.begin();
    for (; t != target.end() && h != here.end(); ++t, ++h) {
        if (*t != *h)
            return false;
    }
    // A target used up here is `parent` itself or an ancestor; components left over mean that it
    // lies below `parent`.
    return t == target.end();
}

// The last component of a listed entry's path, without splitting the whole path again.
std::string FileNameOf(const fs::path& entryPath) {
    const fs::path::string_type& full = entryPath.native();
    const auto slash = full.find_last_of(fs::path::preferred_separator);
    const fs::path::string_type name = slash == full.npos ? full : full.substr(slash + 1);
    if constexpr (std::is_same_v<fs::path::value_type, char>) {
        return name;
    } else {
        return fs::path(name).string();
    }
}

[[noreturn]] void ThrowUnreadable(const fs::path& directory, const std::error_code& ec) {
    throw ScanError("Błąd wejścia/wyjścia " + std::to_string(ec.value()) +
                    ": nie można odczytać katalogu \"" + directory.string() + "\" (" +
                    gis::SystemErrorText(ec) + ")");
}

// The listing of a directory whose subdirectories are walked but whose own files are not
// wanted: a failure there only means no subdirectories.
std::vector<ListedEntry> ListOrEmpty(const fs::path& directory) {
    // ListForScan throws before it returns anything, so a listing broken off half-way counts as
    // empty, not as partial.
    try {
        return ListForScan(directory);
    } catch (const ScanError&) {
        return {};
    }
}

}  // namespace

std::vector<std::string> ScanExtensionsFor(bool shp, bool mif, bool dxf) {
    std::vector<std::string> extensions;
    if (shp)
        extensions.emplace_back("shp");
    if (mif)
        extensions.emplace_back("mif");
    if (dxf)
        extensions.emplace_back("dxf");
    return extensions;
}

std::vector<ListedEntry> ListForScan(const fs::path& directory) {
    // The key is made once per entry and kept beside it, so the sort need not build it again for
    // each comparison.
    struct Sorted {
        std::u32string key;
        ListedEntry entry;
    };
    std::vector<Sorted> entries;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec)
        ThrowUnreadable(directory, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            ThrowUnreadable(directory, ec);
        std::string name = FileNameOf(it->path());
        // A separate code, so that an entry whose type cannot be read does not end the scan as
        // `ec` would: is_directory gives false and the entry is listed as a file.
        std::error_code typeError;
        bool isDirectory = it->is_directory(typeError);
        if (isDirectory) {
            if (IsHiddenName(name))
                continue;
            if (it->is_symlink(typeError) && LeadsToAncestor(directory, it->path()))
                continue;
        }
        std::u32string key = gis::FileNameSortKey(name);
        entries.push_back({std::move(key), {std::move(name), isDirectory}});
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop with `ec`
    // set. Without this check a partial listing would pass for a whole one.
    if (ec)
        ThrowUnreadable(directory, ec);
    std::sort(entries.begin(), entries.end(), [](const Sorted& a, const Sorted& b) {
        if (a.key != b.key)
            return a.key < b.key;
        // Names with equal keys fall back to their exact bytes; std::sort is not stable, so their
        // order would otherwise be unspecified.
        return a.entry.name < b.entry.name;
    });
    std::vector<ListedEntry> result;
    result.reserve(entries.size());
    for (Sorted& s : entries)
        result.push_back(std::move(s.entry));
    return result;
}

std::string LayerNameOf(const ListedEntry& entry, const std::string& extension) {
    const std::string& name = entry.name;
    // The length test comes before the subtraction, which is unsigned and would wrap. For
    // "drogi.SHP" and "shp" the dot is at 9 - 3 - 1 = 5, which leaves "drogi"; a file named just
    // ".shp" gives an empty name, which LoadLayers passes over.
    if (entry.isDirectory || name.size() < extension.size() + 1)
        return {};
    const size_t dot = name.size() - extension.size() - 1;
    if (name[dot] != '.' ||
        !gis::EqualsIgnoreCaseLocale(std::string_view(name).substr(dot + 1), extension)) {
        return {};
    }
    return name.substr(0, dot);
}

// The sets of names already met are not touched here; Run clears them itself.
void SourceScan::Clear() {
    layerNames_.clear();
    directoryNames_.clear();
    levels_.clear();
}

void SourceScan::Run(const fs::path& source, std::vector<std::string> extensions, int depth) {
    source_ = source;
    extensions_ = std::move(extensions);
    depth_ = depth;
    Clear();
    layerNamesMet_.Clear();
    directoryNamesMet_.Clear();
    try {
        // With no extension switched on, an unreadable source gives empty lists instead of an
        // error.
        const std::vector<ListedEntry> listing =
            extensions_.empty() ? ListOrEmpty(source) : ListForScan(source);
        LoadLayers(listing);
        if (depth_ > 1)
            LoadDirs(depth_ - 1, source, listing);
    } catch (const ScanError&) {
        // What was gathered before the failure is dropped, but the source, extensions and depth
        // stay those of this call.
        Clear();
        throw;
    }
    SortNames(layerNames_);
    SortNames(directoryNames_);
    for (auto& level : levels_)
        SortNames(level);
}

void SourceScan::LoadLayers(const std::vector<ListedEntry>& listing) {
    // Extensions form the outer loop, so within one directory a layer found as both shp and mif
    // takes the spelling of its shp file.
    for (const std::string& extension : extensions_) {
        for (const ListedEntry& entry : listing) {
            std::string name = LayerNameOf(entry, extension);
            if (!name.empty() && layerNamesMet_.Insert(name))
                layerNames_.push_back(std::move(name));
        }
    }
}

void SourceScan::LoadDirs(int remaining, const fs::path& directory,
                          const std::vector<ListedEntry>& listing) {
    if (remaining <= 0)
        return;
    // Counts from 0 for the source's direct subdirectories: at depth 5 the first call has 4
    // remaining, (5 - 1) - 4 = 0, and the next has 3, giving 1.
    const size_t levelIndex = static_cast<size_t>((depth_ - 1) - remaining);
    for (const ListedEntry& entry : listing) {
        if (!entry.isDirectory)
            continue;
        // The walk is depth-first, so a name goes to the level where it is met first, not to its
        // shallowest: with A/X and X under the source, X is listed one level below A.
        if (directoryNamesMet_.Insert(entry.name)) {
            directoryNames_.push_back(entry.name);
            if (levels_.size() <= levelIndex)
                levels_.resize(levelIndex + 1);
            levels_[levelIndex].push_back(entry.name);
        }
        // A directory whose name was met before is still entered, as its layers may be new.
        const fs::path sub = directory / entry.name;
        // The layers of every subdirectory are wanted, so an unreadable one ends the scan.
        const std::vector<ListedEntry> subListing =
            extensions_.empty() ? ListOrEmpty(sub) : ListForScan(sub);
        LoadLayers(subListing);
        LoadDirs(remaining - 1, sub, subListing);
    }
}

std::vector<std::string> SourceScan::LayersOfDirectories(
    const std::vector<std::string>& checkedDirectories) {
    // The given names replace the scanned ones even if the walk below fails; the lists by level
    // stay as Run left them.
    directoryNames_ = checkedDirectories;
    layerNames_.clear();
    layerNamesMet_.Clear();
    NameSet checked;
    for (const std::string& name : checkedDirectories)
        checked.Insert(name);
    try {
        ForEachNamedDirectory(depth_ - 1, source_, ListOrEmpty(source_), checked,
                              !extensions_.empty(),
                              [this](const fs::path&, const std::vector<ListedEntry>& listing) {
                                  LoadLayers(listing);
                              });
    } catch (const ScanError&) {
        layerNames_.clear();
        throw;
    }
    SortNames(layerNames_);
    return layerNames_;
}

void ForEachNamedDirectory(
    int remaining, const fs::path& directory, const std::vector<ListedEntry>& listing,
    const NameSet& names, bool filesWanted,
    const std::function<void(const fs::path&, const std::vector<ListedEntry>&)>& visit) {
    if (remaining <= 0)
        return;
    for (const ListedEntry& entry : listing) {
        if (!entry.isDirectory)
            continue;
        const fs::path sub = directory / entry.name;
        // Directories not named are walked too, since a named one may lie below them.
        const bool named = names.Contains(entry.name);
        const std::vector<ListedEntry> subListing =
            named && filesWanted ? ListForScan(sub) : ListOrEmpty(sub);
        if (named)
            visit(sub, subListing);
        ForEachNamedDirectory(remaining - 1, sub, subListing, names, filesWanted, visit);
    }
}

int MaxDirectoryLevel(int level, const fs::path& directory) {
    // A directory without subdirectories gives its own level: for root/A/B, starting at level 1,
    // the result is 3.
    int deepest = level;
    for (const ListedEntry& entry : ListOrEmpty(directory)) {
        if (entry.isDirectory)
            deepest = std::max(deepest, MaxDirectoryLevel(level + 1, directory / entry.name));
    }
    return deepest;
}

std::string LevelHeading(int levelIndex) {
    // List 0 holds level 2, because the source directory itself is level 1.
    return "#Poziom " + std::to_string(levelIndex + 2) + ":";
}

}  // namespace trasolit
