#pragma once

#include <string>
#include <vector>

#include "selection/RunObserver.h"

namespace test_support {

// Keeps a run's log lines, as the window's memo shows them, and lets every other call pass.
class LogObserver : public trasolit::SilentRunObserver {
public:
    std::vector<std::string> log;
    void LogLine(const std::string& line) override { log.push_back(line); }
    void AppendToLastLine(const std::string& text) override { log.back() += text; }
};

}  // namespace test_support
