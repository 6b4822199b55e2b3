#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "selection/RunObserver.h"

// What a person sees of a batch run: the run log as plain lines on the output stream, and a
// progress bar on the error stream while that is a terminal.
namespace trasolit::batch {

// The two streams of a run, with one lock so that a log line never lands inside a bar.
class Console {
public:
    Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    std::ostream& Out() { return out_; }
    std::ostream& Err() { return err_; }

    // A line on the output stream; a bar on the error stream is wiped first and drawn again
    // at its next refresh.
    void Line(const std::string& line);
    // A line on the error stream (messages, warnings).
    void ErrorLine(const std::string& line);
    // The bar's text drawn over the terminal line it owns; empty wipes it.
    void Bar(const std::string& text);

private:
    void WipeBar();

    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
    bool barShown_ = false;
};

// The counters behind the bar, moved by the run from any thread.
class Progress {
public:
    // `layers`: layer names to do (negative: the bar counts occurrences instead); `steps`: the
    // occurrences to do (one step each).
    Progress(int layers, int steps, bool countObjects);

    void StepOccurrence() { steps_.fetch_add(1, std::memory_order_relaxed); }
    void LayerDone() { layers_.fetch_add(1, std::memory_order_relaxed); }
    void AddObjects(long long count) { objects_.fetch_add(count, std::memory_order_relaxed); }

    // "[####......] warstwy 12/40  obiekty 123456  upłynęło 00:00:12, pozostało 00:00:30"
    std::string Text() const;

private:
    const int layerTotal_;
    const int stepTotal_;
    const bool countObjects_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<int> layers_{0};
    std::atomic<int> steps_{0};
    std::atomic<long long> objects_{0};
};

// Draws a Progress on the console every fraction of a second until destroyed; wipes it then.
class ProgressBar {
public:
    ProgressBar(Console& console, const Progress& progress);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

private:
    Console& console_;
    const Progress& progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// The observer the runs speak to in the batch: log lines printed (unless quiet), appended text
// kept on its line until the next line comes, progress counted, reports opened on request.
class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver(Console& console, bool quiet, Progress* progress, bool countSteps);
    ~ConsoleObserver() override;

    void LogLine(const std::string& line) override;
    void AppendToLastLine(const std::string& text) override;
    void SetLayerProgressMaximum(int) override {}
    void StepLayerProgress() override;
    void SetObjectProgress(int, int) override {}
    void SetRunButtons(bool, bool) override {}
    void OpenFile(const std::filesystem::path& file) override;
    void RunStopped() override {}

    // Prints the line still held.
    void Flush();

private:
    Console& console_;
    const bool quiet_;
    Progress* progress_;
    const bool countSteps_;
    bool pending_ = false;
    std::string line_;
};

}  // namespace trasolit::batch
