/*
 * Asks the operating system for what the batch tool needs, with the Windows or POSIX branch chosen
 * at compile time. The functions keep no state of their own, though the clock texts follow the C
 * locale in force and raising the file limit changes the whole process. A system call that fails
 * gives a fallback value or false instead of an exception.
 */
#include "batch/Platform.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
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
    // A length equal to MAX_PATH means the path was cut short, so it is refused just as 0 is, and
    // `argv0` decides.
    if (length > 0 && length < MAX_PATH)
        return fs::path(std::wstring(buffer, length)).parent_path();
#else
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty())
        return self.parent_path();
#endif
    if (argv0 == nullptr || *argv0 == '\0')
        return fs::current_path(ec);
    // Relative to the working directory: "bin/tool" started in /data gives /data/bin. A change of
    // directory before this call would therefore change the answer.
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
    // ShellExecuteW reports success as a value above 32; smaller ones are error codes.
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
    // Collects the first child, which exits straight after its own fork, so this wait is short
    // however long the opener runs.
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
    // A null second argument only queries the locale. A C program starts in "C", so the locale's
    // own formats appear only if setlocale was called before.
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
    // "12.30.05" gives "." and "12:30:05" gives ":". Bytes from 0x80 up are skipped, as one of
    // them may be just a part of a UTF-8 character.
    for (const char c : texts.time) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u) && !std::isspace(u)) {
            texts.timeSeparator = std::string(1, c);
            break;
        }
    }
    return texts;
}

unsigned long RaiseOpenFileLimit() {
#ifdef _WIN32
    return 0;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // With a soft limit of 1024 and a hard one of 4096 this asks for 4096. If that is refused,
    // `limit` keeps 1024 and that is what is returned.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<unsigned long>(limit.rlim_cur);
#endif
}

}  // namespace trasolit::batch
