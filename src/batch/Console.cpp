/*
 * Lets log lines and a self-refreshing progress bar share one terminal. Log text goes through
 * ConsoleObserver, which holds the latest line back, to Console::Line, while the ProgressBar
 * thread turns the counters of Progress into text for Console::Bar. Both paths meet under the
 * Console's mutex, where barShown_ tells whether a bar must be wiped first. The Console and the
 * Progress must outlive the bar and the observer, which only refer to them.
 */
#include "batch/Console.h"

#include <algorithm>
#include <cstdio>

#include "batch/Platform.h"

namespace trasolit::batch {

namespace {

// Hours are not wrapped into days: 3725 seconds give 01:02:05 and 360000 give 100:00:00.
std::string Clock(long long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    return text;
}

constexpr const char* kWipe = "\r\033[K";

}  // namespace

void Console::Line(const std::string& line) {
    const std::lock_guard lock(mutex_);
    WipeBar();
    out_ << line << '\n';
    out_.flush();
}

void Console::ErrorLine(const std::string& line) {
    const std::lock_guard lock(mutex_);
    WipeBar();
    err_ << line << '\n';
    err_.flush();
}

void Console::Bar(const std::string& text) {
    const std::lock_guard lock(mutex_);
    if (text.empty()) {
        WipeBar();
        return;
    }
    err_ << kWipe << text;
    err_.flush();
    barShown_ = true;
}

// Called with mutex_ held, as std::mutex cannot be locked twice by one thread. While no bar is
// shown it writes nothing, so log lines alone put no escape codes into a redirected error stream.
void Console::WipeBar() {
    if (!barShown_)
        return;
    err_ << kWipe;
    err_.flush();
    barShown_ = false;
}

Progress::Progress(int layers, int steps, bool countObjects)
    : layerTotal_(layers),
      stepTotal_(steps),
      countObjects_(countObjects),
      start_(std::chrono::steady_clock::now()) {}

std::string Progress::Text() const {
    const int layers = layers_.load(std::memory_order_relaxed);
    const int steps = steps_.load(std::memory_order_relaxed);
    const double fraction =
        stepTotal_ > 0 ? static_cast<double>(steps) / stepTotal_ : (layerTotal_ > 0 ? 0.0 : 1.0);
    constexpr int kWidth = 24;
    // 12 of 40 steps fill 7 of the 24 places (7.2 cut down). The cap keeps the subtraction below
    // from going negative, which as size_t would be a huge length.
    const int filled = std::min(kWidth, static_cast<int>(fraction * kWidth));
    std::string text = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kWidth - filled), '.') + "] ";
    // Each count after its heading word, so that no number needs a Polish plural form.
    if (layerTotal_ >= 0)
        text += "warstwy " + std::to_string(layers) + "/" + std::to_string(layerTotal_);
    else
        text += "wystąpienia " + std::to_string(steps) + "/" + std::to_string(stepTotal_);
    if (countObjects_)
        text += "  obiekty " + std::to_string(objects_.load(std::memory_order_relaxed));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    text += "  upłynęło " + Clock(elapsed) + ", pozostało ";
    if (steps > 0 && steps < stepTotal_) {
        // Takes the remaining steps to be as slow as the past ones: 4 of 10 steps in 12 s leave 12
        // * 6 / 4 = 18 s.
        const auto left =
            static_cast<long long>(static_cast<double>(elapsed) * (stepTotal_ - steps) / steps);
        text += Clock(left);
    } else if (steps >= stepTotal_ && stepTotal_ > 0) {
        text += Clock(0);
    } else {
        text += "--:--:--";
    }
    return text;
}

ProgressBar::ProgressBar(Console& console, const Progress& progress)
    : console_(console), progress_(progress) {
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!done_) {
            console_.Bar(progress_.Text());
            // Waiting releases the mutex, so the destructor can set done_ and cut the pause short;
            // a spurious wake only redraws.
            wake_.wait_for(lock, std::chrono::milliseconds(200));
        }
    });
}

ProgressBar::~ProgressBar() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Wiped after the join, or the thread could draw the bar once more.
    console_.Bar({});
}

ConsoleObserver::ConsoleObserver(Console& console, bool quiet, Progress* progress, bool countSteps)
    : console_(console), quiet_(quiet), progress_(progress), countSteps_(countSteps) {}

ConsoleObserver::~ConsoleObserver() {
    Flush();
}

// The previous line goes out now and the new one waits for appended text: LogLine("a"),
// AppendToLastLine("b"), LogLine("c") prints "ab" and holds "c".
void ConsoleObserver::LogLine(const std::string& line) {
    Flush();
    pending_ = true;
    line_ = line;
}

void ConsoleObserver::AppendToLastLine(const std::string& text) {
    pending_ = true;
    line_ += text;
}

void ConsoleObserver::StepLayerProgress() {
    if (countSteps_ && progress_ != nullptr)
        progress_->StepOccurrence();
}

void ConsoleObserver::OpenFile(const std::filesystem::path& file) {
    if (!OpenWithDesktop(file))
        console_.ErrorLine("trasolit-batch: nie można otworzyć pliku \"" + file.string() + "\"");
}

void ConsoleObserver::Flush() {
    if (!pending_)
        return;
    pending_ = false;
    if (!quiet_)
        console_.Line(line_);
    line_.clear();
}

}  // namespace trasolit::batch
