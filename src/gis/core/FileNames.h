#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// File names as a case-insensitive file system resolves them. Layer data comes from Windows,
// where ROADS.SHP, roads.shx and Roads.Dbf belong together; every open and every existence test
// of a layer file or companion goes through ResolveFileName.
namespace gis {

// `path` itself when it exists; otherwise the entry of its directory whose name equals the file
// name ignoring case (all letters), the first in name order when several do (regular files,
// links followed, before any other kind of entry); otherwise `path` unchanged (so an error names
// the file that was asked for). Only the last component is matched ignoring case; the directories
// above it must exist as written.
std::filesystem::path ResolveFileName(const std::filesystem::path& path);

// A regular file (links followed; not a directory, a pipe or a device) of that name exists,
// resolved as above.
bool FileExistsIgnoreCase(const std::filesystem::path& path);

// The entries of a directory, sorted as Windows file systems list them: by code point on the
// upper-cased names (all letters), ties broken by the exact name, so the order is the same on
// every machine. An unreadable or missing directory gives an empty list.
std::vector<std::filesystem::path> ListDirectorySorted(const std::filesystem::path& directory);

// The whole content of a regular file, byte for byte, into `bytes`; false when the file cannot
// be opened or read, or is not a regular file (errno then tells why, as for
// OpenRegularFileForReading). Never waits on a named pipe.
bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes);

// Ordering of ListDirectorySorted on file names.
bool FileNameLess(const std::string& a, const std::string& b);

// The key of that ordering (ties between equal keys go by the exact name): for sorting many
// names, each key computed once.
std::u32string FileNameSortKey(std::string_view name);

}  // namespace gis
