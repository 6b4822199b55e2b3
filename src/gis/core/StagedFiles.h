#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Files that are whole or absent. A result is written under a temporary name in its target's
// directory, flushed to the disk, and renamed into place only when everything that belongs to it
// is complete; until then, and whenever the writing fails or is abandoned, no final name changes
// and the temporaries are removed. A process killed half-way leaves at most temporaries behind
// (names ending in "~tmp"), never a partial file under a final name.
namespace gis {

// The temporary name of a file being written: the target's name followed by "~tmp".
std::filesystem::path StagingName(const std::filesystem::path& target);

// Flushes a closed file's content to the disk. Throws 0032 (with the system's error) on failure.
void SyncFile(const std::filesystem::path& file);
// Flushes a directory's entries (the renames into it). Failures are ignored: some file systems
// cannot do it, and the files themselves are already safe.
void SyncDirectory(const std::filesystem::path& directory);

// A set of temporaries, each waiting for its target. The writer creates each temporary itself
// (at StagingName of its target, or any name in the same directory) and registers it here once
// it has started writing it.
class StagedFileSet {
public:
    StagedFileSet() = default;
    ~StagedFileSet();  // removes every temporary not committed
    StagedFileSet(const StagedFileSet&) = delete;
    StagedFileSet& operator=(const StagedFileSet&) = delete;

    // `temp` will become `target`. Commit renames in the order of registration, so the file
    // that marks the result as present (a layer's main file) is registered last.
    void Add(std::filesystem::path temp, std::filesystem::path target);
    // Writes `bytes` into a new temporary for `target` and registers it. Throws 0032 on failure.
    void AddText(const std::filesystem::path& target, std::string_view bytes);
    // Moves the other set's temporaries to the end of this one.
    void Append(StagedFileSet&& other);

    // Flushes every temporary, then renames each into place and flushes the directories. On a
    // failure the targets already renamed are removed again (they were made by this set), the
    // rest stay temporaries to be removed, and 0032 is thrown with the system's error.
    void Commit();

    bool Empty() const { return files_.empty(); }

private:
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files_;  // temp, target
};

// Writes one file whole: the bytes go to a temporary created at once (so that a directory
// that cannot take the file is found early) and Commit renames it into place. Throws 0032
// with the system's error when the temporary cannot be created or written.
class StagedFile {
public:
    explicit StagedFile(std::filesystem::path target);
    ~StagedFile();  // removes the temporary when not committed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const std::filesystem::path& Target() const { return target_; }
    // Replaces the temporary's content with `bytes`, flushes it and puts it in place under the
    // target's name. Throws 0032 with the system's error, leaving the target as it was, when
    // the bytes cannot be written or a file of the target's name exists already (it is never
    // overwritten).
    void Commit(std::string_view bytes);
    // For a file written in parts: `bytes` added after what the temporary holds (nothing, at
    // first). Throws 0032 with the system's error when they cannot be written.
    void Append(std::string_view bytes);
    // What was appended flushed and put in place, as Commit puts its bytes.
    void CommitAppended();

private:
    void PutInPlace();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool committed_ = false;
};

}  // namespace gis
