/*
 * Forks a child to run a callable under a file-size limit, returning its text through a scratch
 * file and its outcome as the exit status. The parent waits for the child to end before reading,
 * so it never sees a half-written file.
 */
#include "support/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <fstream>

#include "support/TempDir.h"

namespace test_support {

ChildResult RunInChild(const std::filesystem::path& scratch, rlim_t fileSizeLimit,
                       const std::function<std::string()>& body) {
    std::error_code ec;
    // A child that exits before writing would otherwise hand back an earlier run's text.
    std::filesystem::remove(scratch, ec);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit original{};
        if (getrlimit(RLIMIT_FSIZE, &original) != 0)
            _exit(kChildNoLimit);
        if (fileSizeLimit != RLIM_INFINITY) {
            rlimit limited = original;
            // Only the soft limit drops; the hard limit stays, so the child may raise it again
            // afterwards.
            limited.rlim_cur = fileSizeLimit;
            if (setrlimit(RLIMIT_FSIZE, &limited) != 0)
                _exit(kChildNoLimit);
        }
        int status = kChildReturned;
        std::string output;
        try {
            output = body();
        } catch (const std::exception& e) {
            output = std::string("exception: ") + e.what();
            status = kChildThrew;
        }
        if (setrlimit(RLIMIT_FSIZE, &original) != 0)
            _exit(kChildOutputLost);
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << output;
        out.close();  // _exit runs no destructors
        // Tested after close, so a failed final flush also counts as lost output.
        _exit(out ? status : kChildOutputLost);
    }
    ChildResult result;
    if (pid < 0)
        return result;
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw))
        return result;
    result.status = WEXITSTATUS(raw);
    result.output = ReadBytes(scratch);
    return result;
}

}  // namespace test_support
