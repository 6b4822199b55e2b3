#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <string>

// A piece of a test run in a forked child, for what the test process itself must not suffer: a
// limit on the size of files (a disk that fills: RLIMIT_FSIZE with SIGXFSZ ignored, so a write
// past the limit fails with EFBIG), or a crash of its own making.
namespace test_support {

// How a child ended.
constexpr int kChildReturned = 0;     // the body returned
constexpr int kChildThrew = 3;        // the body threw; the output is "exception: <what>"
constexpr int kChildOutputLost = 4;   // the output could not be handed back
constexpr int kChildNoLimit = 5;      // the limit could not be set
constexpr int kChildDidNotExit = -1;  // killed by a signal, or not started

struct ChildResult {
    int status = kChildDidNotExit;
    std::string output;  // what the body returned
};

// Runs `body` in a child whose files cannot grow past `fileSizeLimit` bytes (RLIM_INFINITY: as
// large as the process may make them). The child leaves with _exit, so nothing the parent owns
// is torn down or leak-checked there. The body's text comes back through the file `scratch`,
// written once the limit is lifted again.
ChildResult RunInChild(const std::filesystem::path& scratch, rlim_t fileSizeLimit,
                       const std::function<std::string()>& body);

}  // namespace test_support
