#pragma once

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// trasolit-batch as a function of its arguments and surroundings, so that tests run it in the
// same process.
namespace trasolit::batch {

// The exit statuses.
constexpr int kStatusDone = 0;    // everything checked or merged
constexpr int kStatusFailed = 1;  // some occurrence or layer name failed, the run stopped with
                                  // something undone, or the source holds no layer file
constexpr int kStatusUsage = 2;   // wrong usage, or an unusable source or output directory
// A second interrupt ends the program by the signal itself; a shell reports 128 + SIGINT.
constexpr int kStatusSecondInterrupt = 130;

struct BatchEnvironment {
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    // The progress bar is drawn only when the error stream is a terminal.
    bool errIsTerminal = false;
    // Where "polska_uklady/" (the known coordinate systems) lies.
    std::filesystem::path programDirectory;
    // Set to stop the run (an interrupt); may be null.
    const std::atomic<bool>* stop = nullptr;
    // -j when not given.
    int defaultJobs = 1;
};

// Runs the command line (the arguments after the program name); returns the exit status.
int BatchMain(const std::vector<std::string>& args, const BatchEnvironment& environment);

}  // namespace trasolit::batch
