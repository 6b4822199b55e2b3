#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "selection/RunObserver.h"

class TForm1;

// A field-merge wizard question as the window sees it while a worker waits for the answer.
class WizardQuestionHandle {
public:
    virtual ~WizardQuestionHandle() = default;
    // Calls `read` with the question while the worker still waits (the question's fields are
    // valid only then); false, without calling it, once the worker has given up or its run
    // has been asked to stop.
    virtual bool Use(const std::function<void(const trasolit::FieldWizardQuestion&)>& read) = 0;
    // Hands the answer to the waiting worker; ignored when it has given up or was answered.
    virtual void Answer(trasolit::FieldWizardAnswer answer) = 0;
};

// Carries a worker's requests to the window, in the order made, and keeps the window
// answering while it does: log lines and progress are collected and applied on the
// user-interface thread at most once per `interval` (the last value of a bar wins, log lines
// are appended as one block), however often the engine reports. A bar repaints synchronously
// on every change, so applying each of a run's ten thousand object steps would keep the
// window thread busy for seconds. The other requests (run buttons, opening a file, the end of
// a stopped run, the wizard) are carried out at once, after everything asked before them.
// Once the run's stop request is set, progress is no longer applied: the bars stay where the
// work stopped. Calls made after the window is gone are dropped.
class QueuedRunObserver : public trasolit::RunObserver {
public:
    // 20 updates a second.
    static constexpr std::chrono::milliseconds kUpdateInterval{50};

    // `stop` is the stop request of the run this observer serves: a worker waiting for the
    // field-merge wizard gives up waiting when it is set.
    QueuedRunObserver(TForm1* window, trasolit::StopRequest stop,
                      std::chrono::milliseconds interval = kUpdateInterval);
    ~QueuedRunObserver() override;

    void LogLine(const std::string& line) override;
    void AppendToLastLine(const std::string& text) override;
    void SetLayerProgressMaximum(int maximum) override;
    void StepLayerProgress() override;
    void SetObjectProgress(int position, int maximum) override;
    void SetRunButtons(bool checkEnabled, bool mergeEnabled) override;
    void OpenFile(const std::filesystem::path& file) override;
    void RunStopped() override;
    // Shows the wizard on the user-interface thread and blocks until it closes or the run is
    // asked to stop (then the answer is left empty: a cancelled wizard).
    void AskFieldWizard(const trasolit::FieldWizardQuestion& question,
                        trasolit::FieldWizardAnswer& answer) override;

    // On the user-interface thread: applies at once everything still collected (a finished
    // worker's last lines, before a new run starts).
    void ApplyPending();
    // How many times collected updates have reached the window.
    int AppliedBatches() const;

    struct Channel;

private:
    // Every call goes through the channel, which outlives the observer as long as a queued
    // application still refers to it.
    std::shared_ptr<Channel> channel_;
    trasolit::StopRequest stop_;
};
