#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

// How a run (the coordinate-system check, the merge) speaks to the user. The window's adapter
// carries each call to the user-interface thread in the order made; tests and the batch tool
// implement it directly.
namespace trasolit {

struct FieldWizardQuestion;
struct FieldWizardAnswer;

class RunObserver {
public:
    virtual ~RunObserver() = default;

    // A new line of the run log.
    virtual void LogLine(const std::string& line) = 0;
    // Text added to the end of the last line of the run log.
    virtual void AppendToLastLine(const std::string& text) = 0;
    // The layer bar ("Warstwy"): its maximum, and one step forward.
    virtual void SetLayerProgressMaximum(int maximum) = 0;
    virtual void StepLayerProgress() = 0;
    // The object bar ("Obiekty").
    virtual void SetObjectProgress(int position, int maximum) = 0;
    // The enabled state of the two run buttons.
    virtual void SetRunButtons(bool checkEnabled, bool mergeEnabled) = 0;
    // Open a file with the desktop's application for it (the reports).
    virtual void OpenFile(const std::filesystem::path& file) = 0;
    // The run ended because it was asked to stop: the window returns to its idle state.
    virtual void RunStopped() = 0;
    // The field-merge wizard: shown to the user while the worker waits; the answer is filled
    // in when it closes. Left empty (a cancelled wizard) where no wizard can be shown.
    virtual void AskFieldWizard(const FieldWizardQuestion& /*question*/,
                                FieldWizardAnswer& /*answer*/) {}
};

// An observer that lets every call pass: for runs nobody watches (benchmarks, fuzzing).
class SilentRunObserver : public RunObserver {
public:
    void LogLine(const std::string&) override {}
    void AppendToLastLine(const std::string&) override {}
    void SetLayerProgressMaximum(int) override {}
    void StepLayerProgress() override {}
    void SetObjectProgress(int, int) override {}
    void SetRunButtons(bool, bool) override {}
    void OpenFile(const std::filesystem::path&) override {}
    void RunStopped() override {}
};

// The stop request of one run: set by the window, read by that run's worker only, so a worker
// still finishing never sees a later run's cleared flag.
using StopRequest = std::shared_ptr<std::atomic<bool>>;

inline StopRequest NewStopRequest() {
    return std::make_shared<std::atomic<bool>>(false);
}

}  // namespace trasolit
