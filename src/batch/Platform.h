#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// The few things the batch tool asks of the operating system, kept apart so that nothing else in
// it assumes one.
namespace trasolit::batch {

// The directory of the running program file (`argv0` resolved against the working directory
// where the system cannot tell).
std::filesystem::path ProgramDirectory(const char* argv0);

// The stream is attached to a terminal.
bool IsTerminal(std::FILE* stream);

// Opens the file with the desktop's application for it, without waiting; false when that could
// not be started.
bool OpenWithDesktop(const std::filesystem::path& file);

// The date and time texts of a run start from the C library's locale: the short date (Polish
// dd.MM.yyyy where the locale gives none of its own), the long time, and the time separator.
struct RunClockTexts {
    std::string date;
    std::string time;
    std::string timeSeparator;
};
RunClockTexts CurrentClockTexts();

// Sets the C library's heap up for threads that each build and free tens of megabytes (the
// layer names merged at once): called once at program start, before any thread starts; changes
// nothing where the C library offers no such settings.
void PrepareHeap();

// Asks for the calling thread's heap to be backed by huge pages where the system offers them
// on request: a worker's layers touch tens of megabytes, 2 MiB a fault instead of 4 KiB, and
// the process's exit frees a few hundred large pages instead of a hundred thousand small ones.
// Called at the start of each worker thread; only advice (nothing changes where it is not
// taken), and nothing where the C library or the system offers no such heaps.
void PrepareThreadHeap();

}  // namespace trasolit::batch
