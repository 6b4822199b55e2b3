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

// Raises the number of files the process may hold open to the most the system allows it (the
// soft limit to the hard one): a merge of many layer names at once holds each one's sources and
// temporaries open, and the jobs left idle open sources ahead of the merges. Returns the limit
// now in force (0 where the system sets none of its own).
unsigned long RaiseOpenFileLimit();

}  // namespace trasolit::batch
