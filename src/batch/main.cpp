#include <atomic>
#include <clocale>
#include <csignal>
#include <iostream>
#include <thread>

#include "batch/BatchRun.h"
#include "batch/Platform.h"
#include "gis/core/ProcessHeap.h"
#include "options/ProgramFiles.h"

namespace {

// Set by the first interrupt; the run stops at its next test and still writes its report. A
// second interrupt ends the program at once.
std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) {
    interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

int main(int argc, char* argv[]) {
    gis::PrepareProcessHeap();
    trasolit::batch::RaiseOpenFileLimit();
    // The user's regional settings, as the window takes them (dates and times in names).
    std::setlocale(LC_ALL, "");
    std::signal(SIGINT, OnInterrupt);

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    trasolit::batch::BatchEnvironment environment;
    environment.out = &std::cout;
    environment.err = &std::cerr;
    environment.errIsTerminal = trasolit::batch::IsTerminal(stderr);
    // Installed, the catalogue is in <prefix>/share/trasolit.
    environment.programDirectory = trasolit::ProgramDataDirectory(
        trasolit::batch::ProgramDirectory(argc > 0 ? argv[0] : nullptr));
    environment.stop = &interrupted;
    environment.defaultJobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return trasolit::batch::BatchMain(args, environment);
}
