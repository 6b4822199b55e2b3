/*
 * Walks a source directory tree and gathers the layer names found by file extension and the names
 * of the directories, together with notes on what was passed over or could not be read.
 * SourceScan::Run lists the source, then goes down depth first, handing each listing to LoadLayers
 * and from there to the next level. ListOrFail supplies the listings and so fixes the walk order,
 * while one TreeWalk per walk decides which directories are entered. LayersOfDirectories reads the
 * disk again with the source, extensions and depth that Run stored, so Run has to come first.
 */
#include "selection/SourceScan.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "gis/core/FileNames.h"
#include "gis/core/SystemErrorText.h"
#include "gis/core/TextCompare.h"
#include "selection/NameSet.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace trasolit {

namespace {

bool IsHiddenName(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

// The last component of a listed entry's path, without splitting the whole path again.
std::string FileNameOf(const fs::path& entryPath) {
    const fs::path::string_type& full = entryPath.native();
    const auto slash = full.find_last_of(fs::path::preferred_separator);
    // A path without a separator is its own last component.
    const fs::path::string_type name = slash == full.npos ? full : full.substr(slash + 1);
    if constexpr (std::is_same_v<fs::path::value_type, char>) {
        return name;
    } else {
        // Where native paths are not made of char, the name goes through fs::path to be converted
        // to a narrow string.
        return fs::path(name).string();
    }
}

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

std::string UnreadableText(const fs::path& directory, const std::error_code& ec) {
    return "Błąd: nie można odczytać katalogu " + Quoted(directory) + ": " +
           gis::SystemErrorText(ec);
}

// The listing of `directory` in the scan's order, or empty with `ec` set when it cannot be
// read whole.
std::vector<ListedEntry> ListOrFail(const fs::path& directory, std::error_code& ec) {
    struct Sorted {
        std::u32string key;
        ListedEntry entry;
    };
    // Each sort key is computed once per entry and kept beside it, so the sort does not fold names
    // again at every comparison.
    std::vector<Sorted> entries;
    ec.clear();
    fs::directory_iterator it(directory, ec);
    // A failed increment sets `ec` and ends the loop, so a listing broken off half way is told
    // apart from one that reached its end. Failures on a single entry go to `typeError` instead
    // and do not stop the listing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = FileNameOf(it->path());
        // The entry's own type comes with the listing (the member tests use it); only a link
        // costs a look at its target.
        std::error_code typeError;
        const bool isLink = it->is_symlink(typeError);
        // Stays unknown for what is neither a link, a directory nor a regular file, such as a pipe
        // or a device. Such an entry is still listed, with both type flags false, so that
        // LoadLayers can warn about it.
        fs::file_type type = fs::file_type::unknown;
        if (isLink)
            type = it->status(typeError).type();
        else if (it->is_directory(typeError))
            type = fs::file_type::directory;
        else if (it->is_regular_file(typeError))
            type = fs::file_type::regular;
        // For a link this is the type of its target, so a link to a directory counts as a
        // directory. Hidden directories are dropped here, which keeps them out of each walk built
        // on this listing; hidden files stay.
        const bool isDirectory = type == fs::file_type::directory;
        if (isDirectory && IsHiddenName(name))
            continue;
        // Has to be taken before the next statement moves `name` away.
        std::u32string key = gis::FileNameSortKey(name);
        entries.push_back({std::move(key),
                           {std::move(name), isDirectory, type == fs::file_type::regular, isLink}});
    }
    if (ec)
        return {};
    std::sort(entries.begin(), entries.end(), [](const Sorted& a, const Sorted& b) {
        // Names with equal keys are ordered by their exact spelling, so the result does not depend
        // on the order in which the disk returns them.
        if (a.key != b.key)
            return a.key < b.key;
        return a.entry.name < b.entry.name;
    });
    std::vector<ListedEntry> result;
    result.reserve(entries.size());
    for (Sorted& s : entries)
        result.push_back(std::move(s.entry));
    return result;
}

std::string PassedOverText(const fs::path& directory, const fs::path& earlier, bool isLink) {
    if (isLink) {
        return "Uwaga: pominięto dowiązanie " + Quoted(directory) + ": prowadzi do katalogu " +
               Quoted(earlier) + ", przeglądanego pod tą ścieżką";
    }
    return "Uwaga: pominięto katalog " + Quoted(directory) + ": to ten sam katalog co " +
           Quoted(earlier) + ", przeglądany pod tą ścieżką";
}

// Whether `name` ends in "." and `extension`, ignoring case.
bool HasLayerExtension(const std::string& name, const std::string& extension) {
    // The extra one is for the dot. Without this test the subtraction below would wrap around for
    // a short name. For "road.shp" and "shp", `dot` is 8 - 3 - 1 = 4.
    if (name.size() < extension.size() + 1)
        return false;
    const size_t dot = name.size() - extension.size() - 1;
    return name[dot] == '.' &&
           gis::EqualsIgnoreCaseLocale(std::string_view(name).substr(dot + 1), extension);
}

}  // namespace

// Where one walk of a tree has been. Each real directory is entered once, and by its own path
// in the tree where it has one: a link whose target lies in the tree below the walk's root, at
// a level the walk reaches and under no hidden directory, is passed over, since the walk enters
// that directory where it really is (before or after the link). Any other directory is entered
// the first time the walk meets it, by whatever path.
class TreeWalk {
public:
    // `root` is entered at level 1; the walk goes down to `deepestLevel`.
    TreeWalk(const fs::path& root, int deepestLevel) : root_(root), deepestLevel_(deepestLevel) {
        std::error_code ec;
        realRoot_ = fs::canonical(root, ec);
        // Without a resolved root no link can be placed in the tree; links are then judged by
        // identity alone, like other directories.
        if (ec)
            realRoot_.clear();
        Enter(root, false);
    }

    // Whether the walk is to enter `directory` (`isLink`: a link in its parent's listing). When
    // not, Earlier() is the path by which the walk enters or entered it.
    bool Enter(const fs::path& directory, bool isLink) {
        // Must come before the identity is recorded: otherwise a link met before its target would
        // claim the identity, and the real directory would then be passed over.
        if (isLink && InTreeByItsOwnPath(directory))
            return false;
        std::string identity = DirectoryIdentity(directory);
        if (identity.empty())
            return true;  // its listing says what is wrong
        // An identity keeps the first path stored for it, and that path is what Earlier() reports
        // for later meetings.
        const auto [it, inserted] = entered_.try_emplace(std::move(identity), directory);
        if (!inserted)
            earlier_ = it->second;
        return inserted;
    }

    // Has a meaning only after Enter returned false; the next refusal overwrites it.
    const fs::path& Earlier() const { return earlier_; }

private:
    // Compares the resolved target with the resolved root, then rebuilds the rest of the target's
    // path under the root as it was given, for use in messages. With root "/d" and deepest level
    // 3, a link to "/d/a/b" reaches level 3 and is refused in favour of that path; one to
    // "/d/a/b/c" would need level 4, so it goes on to the identity test.
    bool InTreeByItsOwnPath(const fs::path& link) {
        if (realRoot_.empty())
            return false;
        std::error_code ec;
        const fs::path target = fs::canonical(link, ec);
        if (ec)
            return false;
        auto t = target.begin();
        // Going by components rather than by characters keeps "/data2" from passing as a directory
        // below "/data".
        for (auto r = realRoot_.begin(); r != realRoot_.end(); ++r, ++t) {
            if (t == target.end() || *t != *r)
                return false;
        }
        fs::path own = root_;
        // The root is level 1, so the first component below it is level 2. A link to the root
        // itself leaves the loop below unentered and is refused.
        int level = 1;
        for (; t != target.end(); ++t) {
            const std::string name = t->string();
            if (IsHiddenName(name) || ++level > deepestLevel_)
                return false;
            own /= *t;
        }
        earlier_ = std::move(own);
        return true;
    }

    fs::path root_;
    fs::path realRoot_;
    int deepestLevel_;
    std::unordered_map<std::string, fs::path> entered_;  // identity -> the path entered by
    fs::path earlier_;
};

namespace {

// Goes through all directories down to `remaining` levels, whether or not their names are wanted;
// `names` limits just the calls to `visit`. A wanted directory is therefore found below an
// unwanted one, and a parent is visited before its subdirectories. `directory` itself is not
// visited.
void WalkNamed(int remaining, const fs::path& directory, const std::vector<ListedEntry>& listing,
               const NameSet& names,
               const std::function<void(const fs::path&, const std::vector<ListedEntry>&)>& visit,
               TreeWalk& walk) {
    if (remaining <= 0)
        return;
    for (const ListedEntry& entry : listing) {
        if (!entry.isDirectory)
            continue;
        const fs::path sub = directory / entry.name;
        if (!walk.Enter(sub, entry.isLink))
            continue;
        std::error_code ec;
        const std::vector<ListedEntry> subListing = ListOrFail(sub, ec);
        if (ec)
            continue;
        if (names.Contains(entry.name))
            visit(sub, subListing);
        WalkNamed(remaining - 1, sub, subListing, names, visit, walk);
    }
}

// Returns `level` when there is no subdirectory to enter or the listing fails. Starting at level
// 1, a tree holding a/b gives 3. The recursion has no depth limit of its own and relies on Enter
// to break cycles made by links.
int DeepestLevel(int level, const fs::path& directory, TreeWalk& walk) {
    int deepest = level;
    std::error_code ec;
    for (const ListedEntry& entry : ListOrFail(directory, ec)) {
        if (!entry.isDirectory)
            continue;
        const fs::path sub = directory / entry.name;
        if (walk.Enter(sub, entry.isLink))
            deepest = std::max(deepest, DeepestLevel(level + 1, sub, walk));
    }
    return deepest;
}

}  // namespace

// Text that is equal for two paths to the same directory, or empty when the path cannot be looked
// up. stat follows links, so a link has the identity of its target.
std::string DirectoryIdentity(const fs::path& path) {
#if defined(__unix__) || defined(__APPLE__)
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // An inode number is unique only within its device, so both are needed. The colon keeps device
    // 1, inode 23 apart from device 12, inode 3.
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
#else
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.string();
#endif
}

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

// Turns a failed listing into a ScanError, for callers that cannot go on without this directory.
std::vector<ListedEntry> ListForScan(const fs::path& directory) {
    std::error_code ec;
    std::vector<ListedEntry> listing = ListOrFail(directory, ec);
    if (ec) {
        throw ScanError("Błąd wejścia/wyjścia " + std::to_string(ec.value()) +
                        ": nie można odczytać katalogu \"" + directory.string() + "\" (" +
                        gis::SystemErrorText(ec) + ")");
    }
    return listing;
}

// An empty result means that the entry is no layer of this extension. The name keeps its case on
// disk: "Road.SHP" with "shp" gives "Road".
std::string LayerNameOf(const ListedEntry& entry, const std::string& extension) {
    if (!entry.isRegularFile || !HasLayerExtension(entry.name, extension))
        return {};
    return entry.name.substr(0, entry.name.size() - extension.size() - 1);
}

// Empties the result lists but neither the notes nor the sets of names already met; Run clears
// those itself.
void SourceScan::Clear() {
    layerNames_.clear();
    directoryNames_.clear();
    levels_.clear();
}

// Warnings, such as those for passed-over links, do not make a scan incomplete; an unreadable
// directory does.
bool SourceScan::Incomplete() const {
    return std::any_of(notes_.begin(), notes_.end(),
                       [](const ScanNote& note) { return note.kind == ScanNote::Kind::Error; });
}

// The settings are stored first because LoadLayers and LoadDirs read them from the members.
// Earlier results are dropped before the source is read, so they are gone even when reading it
// throws.
void SourceScan::Run(const fs::path& source, std::vector<std::string> extensions, int depth) {
    source_ = source;
    extensions_ = std::move(extensions);
    depth_ = depth;
    Clear();
    layerNamesMet_.Clear();
    directoryNamesMet_.Clear();
    notes_.clear();
    std::vector<ListedEntry> listing;
    if (extensions_.empty()) {
        // Nothing is wanted from the source directory's own files: unread, it only has no
        // subdirectories.
        std::error_code ec;
        listing = ListOrFail(source, ec);
        if (ec)
            notes_.push_back({ScanNote::Kind::Error, UnreadableText(source, ec)});
    } else {
        listing = ListForScan(source);
    }
    // The depth counts the source directory as level 1: a depth of 1 reads the source alone, 3
    // also reads two levels below it.
    TreeWalk walk(source, depth_);
    LoadLayers(listing, source, true);
    if (depth_ > 1)
        LoadDirs(depth_ - 1, source, listing, walk);
    // Sorting waits until the walk is over, since names are appended in the order met.
    SortNames(layerNames_);
    SortNames(directoryNames_);
    for (auto& level : levels_)
        SortNames(level);
}

// Adds the layers of one directory. A name already met in an earlier directory, or with another
// extension, is not added again, whatever its case. `noted` is false when the same files are read
// a second time, so their warnings are not repeated.
void SourceScan::LoadLayers(const std::vector<ListedEntry>& listing, const fs::path& directory,
                            bool noted) {
    for (const std::string& extension : extensions_) {
        for (const ListedEntry& entry : listing) {
            std::string name = LayerNameOf(entry, extension);
            if (!name.empty()) {
                if (layerNamesMet_.Insert(name))
                    layerNames_.push_back(std::move(name));
            } else if (noted && !entry.isDirectory && HasLayerExtension(entry.name, extension)) {
                // A pipe would block the reader for ever; a device or a dangling link holds no
                // layer either.
                const fs::path file = directory / entry.name;
                std::error_code ec;
                // fs::exists follows the link, so false here means a target that is missing or
                // cannot be looked up.
                const bool leadsNowhere = entry.isLink && !fs::exists(file, ec);
                notes_.push_back({ScanNote::Kind::Warning,
                                  leadsNowhere ? "Uwaga: pominięto dowiązanie " + Quoted(file) +
                                                     ": nie prowadzi do żadnego pliku"
                                               : "Uwaga: pominięto plik " + Quoted(file) +
                                                     ": to nie jest zwykły plik"});
            }
        }
    }
}

void SourceScan::LoadDirs(int remaining, const fs::path& directory,
                          const std::vector<ListedEntry>& listing, TreeWalk& walk) {
    if (remaining <= 0)
        return;
    // Zero for the directories directly below the source: with a depth of 3, `remaining` is 2
    // there and gives (3 - 1) - 2 = 0, and one level further down it gives 1.
    const size_t levelIndex = static_cast<size_t>((depth_ - 1) - remaining);
    for (const ListedEntry& entry : listing) {
        if (!entry.isDirectory)
            continue;
        const fs::path sub = directory / entry.name;
        // Earlier() belongs to this refusal and has to be read before the next call of Enter.
        if (!walk.Enter(sub, entry.isLink)) {
            notes_.push_back(
                {ScanNote::Kind::Warning, PassedOverText(sub, walk.Earlier(), entry.isLink)});
            continue;
        }
        // A directory name is listed once, at the level where the walk first meets it. As the walk
        // goes depth first, that can be a deeper level: with a/b walked before a sibling b, "b"
        // belongs to the level of a/b.
        if (directoryNamesMet_.Insert(entry.name)) {
            directoryNames_.push_back(entry.name);
            // May grow by more than one: in a/a/c the second "a" adds nothing, so "c" is stored at
            // index 2 while index 1 stays empty.
            if (levels_.size() <= levelIndex)
                levels_.resize(levelIndex + 1);
            levels_[levelIndex].push_back(entry.name);
        }
        // Read after the name was recorded, so an unreadable directory still appears among the
        // directory names, without layers or subdirectories.
        std::error_code ec;
        const std::vector<ListedEntry> subListing = ListOrFail(sub, ec);
        if (ec) {
            // The rest of the tree is still scanned; the log and the exit status tell that
            // this part is missing.
            notes_.push_back({ScanNote::Kind::Error, UnreadableText(sub, ec)});
            continue;
        }
        LoadLayers(subListing, sub, true);
        LoadDirs(remaining - 1, sub, subListing, walk);
    }
}

// Replaces the layer names by those in directories with a checked name, at any level within the
// stored depth. Files directly in the source directory do not count, since the source itself is
// not visited. The checked list becomes the directory names in the order given. An unreadable
// source yields no layers rather than an exception.
std::vector<std::string> SourceScan::LayersOfDirectories(
    const std::vector<std::string>& checkedDirectories) {
    directoryNames_ = checkedDirectories;
    layerNames_.clear();
    layerNamesMet_.Clear();
    NameSet checked;
    for (const std::string& name : checkedDirectories)
        checked.Insert(name);
    std::error_code ec;
    ForEachNamedDirectory(
        depth_ - 1, source_, ListOrFail(source_, ec), checked,
        [this](const fs::path& directory, const std::vector<ListedEntry>& listing) {
            LoadLayers(listing, directory, false);
        });
    SortNames(layerNames_);
    return layerNames_;
}

void ForEachNamedDirectory(
    int remaining, const fs::path& directory, const std::vector<ListedEntry>& listing,
    const NameSet& names,
    const std::function<void(const fs::path&, const std::vector<ListedEntry>&)>& visit) {
    // The walk counts `directory` as level 1, hence one more than the levels below it. A new
    // TreeWalk for each call means that directories entered by an earlier walk are entered again.
    TreeWalk walk(directory, remaining + 1);
    WalkNamed(remaining, directory, listing, names, visit, walk);
}

int MaxDirectoryLevel(int level, const fs::path& directory) {
    // With no limit on the level, a link into the tree is refused however deep its target lies,
    // unless a hidden directory is on the way.
    TreeWalk walk(directory, std::numeric_limits<int>::max());
    return DeepestLevel(level, directory, walk);
}

std::string LevelHeading(int levelIndex) {
    // Index 0 is the first level below the source, which itself is level 1, so its heading reads
    // "#Poziom 2:".
    return "#Poziom " + std::to_string(levelIndex + 2) + ":";
}

}  // namespace trasolit
