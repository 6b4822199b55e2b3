#pragma once

#include <exception>
#include <string>
#include <system_error>

// The system's reason for a failed file operation, as the user reads it in messages.
namespace gis {

// In Polish for the common causes (a missing file or directory, no permission, not a directory,
// a file where a directory should be, a directory or a pipe where a regular file should be, a
// full disk, a read-only file system); for any other cause a Polish phrase with the system's own
// text in brackets.
std::string SystemErrorText(const std::error_code& error);
// The same for an errno value.
std::string SystemErrorText(int errnoValue);

// Why an operation failed, in Polish, for the log: for the engine's file errors the file and
// the system's reason ("nie można zapisać pliku „/a/b.shp”: brak miejsca na dysku"), for a file
// system error the same, "brak pamięci" when memory ran out, otherwise the error's own text.
std::string FailureText(const std::exception& error);

}  // namespace gis
