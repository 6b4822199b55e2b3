#pragma once

#include <string>
#include <system_error>

// The system's reason for a failed file operation, as the user reads it in messages.
namespace gis {

// In Polish for the common causes (a missing file or directory, no permission, not a directory,
// a file where a directory should be, a full disk, a read-only file system); for any other
// cause a Polish phrase with the system's own text in brackets.
std::string SystemErrorText(const std::error_code& error);
// The same for an errno value.
std::string SystemErrorText(int errnoValue);

}  // namespace gis
