#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// A directory of the benchmark's own files under the temporary directory, named after the
// prefix and the process, removed with everything in it when the program ends (the data sets
// take up to a gigabyte).
class BenchDirectory {
public:
    explicit BenchDirectory(const std::string& prefix)
        : path_(std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~BenchDirectory() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchDirectory(const BenchDirectory&) = delete;
    BenchDirectory& operator=(const BenchDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// `root`/`name`, emptied (made when missing).
inline std::filesystem::path FreshDirectory(const std::filesystem::path& root,
                                            const std::string& name) {
    const std::filesystem::path dir = root / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// The process's peak resident size so far, in MiB: the peak is the process's, so a benchmark
// that reports it is run alone (--benchmark_filter).
inline long PeakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace bench
