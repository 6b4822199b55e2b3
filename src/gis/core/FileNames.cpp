#include "gis/core/FileNames.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "gis/core/RandomAccessFile.h"
#include "gis/core/TextCompare.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace gis {

namespace {

// The sort key of the code point starting at s[i], advancing i: the simple (one to one) upper
// case mapping, as the upcase table of a Windows file system has it. A malformed byte is taken
// alone and sorts after every code point, by its value.
char32_t NextUpper(const std::string_view s, size_t& i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {  // ASCII: the same mapping without the table lookup
        ++i;
        return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
    }
    const size_t start = i;
    UChar32 cp = 0;
    U8_NEXT(s.data(), i, s.size(), cp);
    if (cp < 0) {
        i = start + 1;
        return 0x110000 + static_cast<unsigned char>(s[start]);
    }
    return static_cast<char32_t>(u_toupper(cp));
}

bool ExistsNoFollow(const fs::path& path) {
    std::error_code ec;
    // A dangling symbolic link still names an entry; resolving it to another entry would be wrong.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::u32string FileNameSortKey(std::string_view name) {
    std::u32string key;
    key.reserve(name.size());
    for (size_t i = 0; i < name.size();)
        key += NextUpper(name, i);
    return key;
}

bool FileNameLess(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ka = NextUpper(a, i);
        const char32_t kb = NextUpper(b, j);
        if (ka != kb)
            return ka < kb;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();  // a proper prefix sorts first
    return a < b;
}

fs::path ResolveFileName(const fs::path& path) {
    if (ExistsNoFollow(path))
        return path;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return path;
    const fs::path parent = path.parent_path();
    const std::string wanted = FoldCaseLocale(name.string());

    std::error_code ec;
    fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec);
    std::string best;
    bool found = false;
    bool bestIsFile = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (FoldCaseLocale(candidate) != wanted)
            continue;
        // A regular file (links followed) is what a layer file or companion must be: it wins
        // over a pipe, a device or a directory spelled alike.
        std::error_code typeError;
        const bool isFile = it->is_regular_file(typeError);
        if (!found || (isFile && !bestIsFile) ||
            (isFile == bestIsFile && FileNameLess(candidate, best))) {
            best = std::move(candidate);
            bestIsFile = isFile;
            found = true;
        }
    }
    if (!found)
        return path;
    return parent.empty() ? fs::path(best) : parent / best;
}

bool ReadWholeFile(const fs::path& path, std::string& bytes) {
#if defined(__unix__) || defined(__APPLE__)
    const int fd = OpenRegularFileForReading(path);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
#else
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        errno = fs::is_directory(path, ec) ? EISDIR
                                           : (fs::exists(path, ec) ? kNotRegularFileError : ENOENT);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return false;
    }
    return !in.bad();
#endif
}

bool FileExistsIgnoreCase(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(ResolveFileName(path), ec);
}

std::vector<fs::path> ListDirectorySorted(const fs::path& directory) {
    struct Entry {
        std::u32string key;
        std::string name;
        fs::path path;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::u32string key = FileNameSortKey(name);
        entries.push_back({std::move(key), std::move(name), it->path()});
    }
    // The same order as FileNameLess, with each key computed once.
    std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        if (x.key != y.key)
            return x.key < y.key;
        return x.name < y.name;
    });
    std::vector<fs::path> result;
    result.reserve(entries.size());
    for (Entry& e : entries)
        result.push_back(std::move(e.path));
    return result;
}

}  // namespace gis
