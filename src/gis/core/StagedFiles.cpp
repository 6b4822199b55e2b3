#include "gis/core/StagedFiles.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "gis/core/GisException.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace gis {

namespace {

[[noreturn]] void ThrowWriteError(const fs::path& file, int error) {
    throw GisException(GisError::FileWrite, file.string(), error != 0 ? error : EIO);
}

#ifdef _WIN32
int OpenForWriting(const fs::path& file, bool append = false) {
    return _wopen(file.c_str(), _O_WRONLY | _O_CREAT | (append ? _O_APPEND : _O_TRUNC) | _O_BINARY,
                  0666);
}
int FlushDescriptor(int fd) {
    return _commit(fd);
}
int CloseDescriptor(int fd) {
    return _close(fd);
}
long long WriteDescriptor(int fd, const char* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
#else
int OpenForWriting(const fs::path& file, bool append = false) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC,
                  0666);
}
int FlushDescriptor(int fd) {
    return ::fsync(fd);
}
int CloseDescriptor(int fd) {
    return ::close(fd);
}
long long WriteDescriptor(int fd, const char* data, size_t size) {
    return ::write(fd, data, size);
}
#endif

// Starts the writing of a closed file's content to the disk without waiting for it, so that
// the files of one result go out together and each flush after it mostly waits for writes in
// flight already. Only a hint: failures are for the flush to find.
void StartWriteBack(const fs::path& file) {
#ifdef __linux__
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static_cast<void>(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
    ::close(fd);
#else
    static_cast<void>(file);
#endif
}

// Writes all of `bytes` to a new (or emptied) `file`, or after its end when `append`, flushed
// to the disk when `flush` (a temporary of a set is flushed by the set's commit).
void WriteWholeFile(const fs::path& file, std::string_view bytes, bool flush, bool append = false) {
    const int fd = OpenForWriting(file, append);
    if (fd < 0)
        ThrowWriteError(file, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const long long n = WriteDescriptor(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            CloseDescriptor(fd);
            ThrowWriteError(file, error);
        }
        done += static_cast<size_t>(n);
    }
    if (flush && FlushDescriptor(fd) != 0) {
        const int error = errno;
        CloseDescriptor(fd);
        ThrowWriteError(file, error);
    }
    if (CloseDescriptor(fd) != 0)
        ThrowWriteError(file, errno);
}

void RemoveQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace

fs::path StagingName(const fs::path& target) {
    fs::path temp = target;
    temp += "~tmp";
    return temp;
}

void SyncFile(const fs::path& file) {
#ifdef _WIN32
    const int fd = _wopen(file.c_str(), _O_RDWR | _O_BINARY);
#else
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0)
        ThrowWriteError(file, errno);
    if (FlushDescriptor(fd) != 0) {
        const int error = errno;
        CloseDescriptor(fd);
        ThrowWriteError(file, error);
    }
    CloseDescriptor(fd);
}

void SyncDirectory(const fs::path& directory) {
#ifndef _WIN32
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    static_cast<void>(::fsync(fd));
    ::close(fd);
#else
    static_cast<void>(directory);
#endif
}

// ---- StagedFileSet ----------------------------------------------------------------------------

StagedFileSet::~StagedFileSet() {
    for (const auto& [temp, target] : files_)
        RemoveQuietly(temp);
}

void StagedFileSet::Add(fs::path temp, fs::path target) {
    files_.emplace_back(std::move(temp), std::move(target));
}

void StagedFileSet::AddText(const fs::path& target, std::string_view bytes) {
    const fs::path temp = StagingName(target);
    // Registered first, so that a temporary left half-written by a failure is removed too.
    Add(temp, target);
    WriteWholeFile(temp, bytes, /*flush=*/false);
}

void StagedFileSet::Append(StagedFileSet&& other) {
    for (auto& file : other.files_)
        files_.push_back(std::move(file));
    other.files_.clear();
}

void StagedFileSet::Commit() {
    for (const auto& [temp, target] : files_)
        StartWriteBack(temp);
    for (const auto& [temp, target] : files_)
        SyncFile(temp);
    size_t renamed = 0;
    for (; renamed < files_.size(); ++renamed) {
        const auto& [temp, target] = files_[renamed];
        std::error_code ec;
        fs::rename(temp, target, ec);
        if (ec) {
            for (size_t i = 0; i < renamed; ++i)
                RemoveQuietly(files_[i].second);
            files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(renamed));
            ThrowWriteError(target, ec.value());
        }
    }
    std::vector<fs::path> directories;
    for (const auto& [temp, target] : files_) {
        const fs::path directory = target.parent_path();
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(directory);
    }
    files_.clear();
    for (const fs::path& directory : directories)
        SyncDirectory(directory);
}

// ---- StagedFile -------------------------------------------------------------------------------

StagedFile::StagedFile(fs::path target) : target_(std::move(target)), temp_(StagingName(target_)) {
    // Only to find out early that the directory takes it: Commit writes it again and flushes.
    WriteWholeFile(temp_, {}, /*flush=*/false);
}

StagedFile::~StagedFile() {
    if (!committed_)
        RemoveQuietly(temp_);
}

void StagedFile::Commit(std::string_view bytes) {
    WriteWholeFile(temp_, bytes, /*flush=*/true);
    PutInPlace();
}

void StagedFile::Append(std::string_view bytes) {
    WriteWholeFile(temp_, bytes, /*flush=*/false, /*append=*/true);
}

void StagedFile::CommitAppended() {
    SyncFile(temp_);
    PutInPlace();
}

void StagedFile::PutInPlace() {
    // Into place only where no file of that name is: an existing one is never overwritten.
#ifndef _WIN32
    if (::link(temp_.c_str(), target_.c_str()) != 0)
        ThrowWriteError(target_, errno);
    RemoveQuietly(temp_);
#else
    std::error_code ec;
    if (fs::exists(target_, ec))
        ThrowWriteError(target_, EEXIST);
    fs::rename(temp_, target_, ec);
    if (ec)
        ThrowWriteError(target_, ec.value());
#endif
    committed_ = true;
    SyncDirectory(target_.parent_path());
}

}  // namespace gis
