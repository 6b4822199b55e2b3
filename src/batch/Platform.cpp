#include "batch/Platform.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#if defined(__GLIBC__) && defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#endif

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace trasolit::batch {

fs::path ProgramDirectory(const char* argv0) {
    std::error_code ec;
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        return fs::path(std::wstring(buffer, length)).parent_path();
#else
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty())
        return self.parent_path();
#endif
    if (argv0 == nullptr || *argv0 == '\0')
        return fs::current_path(ec);
    return fs::absolute(fs::path(argv0), ec).parent_path();
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

bool OpenWithDesktop(const fs::path& file) {
#ifdef _WIN32
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
#else
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    // A child that starts the opener and leaves at once, so the opener is nobody's zombie and
    // the batch does not wait for the browser.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (::fork() == 0) {
            ::execlp(opener, opener, file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

namespace {

std::string Format(const char* pattern, const std::tm& when) {
    char text[128];
    const size_t length = std::strftime(text, sizeof text, pattern, &when);
    return std::string(text, length);
}

bool LocaleGivesNoFormats() {
    const char* name = std::setlocale(LC_TIME, nullptr);
    if (name == nullptr)
        return true;
    const std::string_view n(name);
    return n == "C" || n == "POSIX" || n.starts_with("C.");
}

}  // namespace

RunClockTexts CurrentClockTexts() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    RunClockTexts texts;
    if (LocaleGivesNoFormats()) {
        texts.date = Format("%d.%m.%Y", local);
        texts.time = Format("%H:%M:%S", local);
    } else {
        texts.date = Format("%x", local);
        texts.time = Format("%X", local);
    }
    // The separator: the first character of the long time that is no digit, letter or blank.
    texts.timeSeparator = ":";
    for (const char c : texts.time) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u) && !std::isspace(u)) {
            texts.timeSeparator = std::string(1, c);
            break;
        }
    }
    return texts;
}

void PrepareHeap() {
#ifdef __GLIBC__
    // A thread's heap is 64 MiB of address space made accessible as the thread's allocations
    // reach further, one mprotect per step of the pages needed, each taking the process's
    // memory-map lock for writing: with 15 workers building their layers, some 100,000 of them
    // queue on that one lock. A top pad of the whole 64 MiB makes each heap accessible at once
    // when it is made (pages are still touched only when used), and the main heap grows by as
    // much; the pad is also kept when the top of a heap is given back.
    if constexpr (sizeof(void*) >= 8)
        mallopt(M_TOP_PAD, 64 << 20);
#endif
}

void PrepareThreadHeap() {
#if defined(__GLIBC__) && defined(__linux__)
    if constexpr (sizeof(void*) >= 8) {
        // A thread's heap (an arena other than the main one) is a region of 64 MiB aligned to
        // its size, anonymous memory that the heap makes accessible as it grows. The region
        // holding a fresh allocation of this thread is found in the process's map and advised
        // only when it is such memory; the main heap (brk) grows in place and is left alone.
        constexpr std::uintptr_t kHeapRegion = std::uintptr_t{64} << 20;
        void* probe = std::malloc(1);
        const auto address = reinterpret_cast<std::uintptr_t>(probe);
        std::free(probe);
        if (address == 0)
            return;
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            unsigned long long from = 0;
            unsigned long long to = 0;
            int path = 0;
            if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &from, &to, &path) < 2)
                continue;
            if (address < from || address >= to)
                continue;
            const bool anonymous = path <= 0 || static_cast<size_t>(path) >= line.size();
            const std::uintptr_t region = address & ~(kHeapRegion - 1);
            if (anonymous && from >= region && to <= region + kHeapRegion)
                static_cast<void>(
                    ::madvise(reinterpret_cast<void*>(region), kHeapRegion, MADV_HUGEPAGE));
            return;
        }
    }
#endif
}

}  // namespace trasolit::batch
