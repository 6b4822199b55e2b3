#pragma once

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "selection/RunObserver.h"
#include "support/ChildProcess.h"

namespace test_support {

// Keeps a run's log lines, as the window's memo shows them, and lets every other call pass.
class LogObserver : public trasolit::SilentRunObserver {
public:
    std::vector<std::string> log;
    void LogLine(const std::string& line) override { log.push_back(line); }
    void AppendToLastLine(const std::string& text) override { log.back() += text; }
};

// A run made in a child process (RunInChild) and the log it kept there: `run` logs into the
// observer it is given; the lines come back in `log`. Returns how the child ended.
inline int LogInChild(const std::filesystem::path& scratch, rlim_t fileSizeLimit,
                      const std::function<void(LogObserver&)>& run, std::vector<std::string>& log) {
    const ChildResult child = RunInChild(scratch, fileSizeLimit, [&] {
        LogObserver observer;
        run(observer);
        std::string lines;
        for (const std::string& line : observer.log)
            lines += line + '\n';
        return lines;
    });
    std::istringstream lines(child.output);
    for (std::string line; std::getline(lines, line);)
        log.push_back(line);
    return child.status;
}

}  // namespace test_support
