#pragma once

#include <QPointer>

#include <functional>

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

// Carries a worker's requests to the window: each call is queued to the user-interface thread
// and carried out there in the order made. Calls made after the window is gone are dropped.
class QueuedRunObserver : public trasolit::RunObserver {
public:
    // `stop` is the stop request of the run this observer serves: a worker waiting for the
    // field-merge wizard gives up waiting when it is set.
    QueuedRunObserver(TForm1* window, trasolit::StopRequest stop);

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

private:
    // False when the window is gone and the call was dropped.
    template <typename Call>
    bool Queue(Call call);

    QPointer<TForm1> window_;
    trasolit::StopRequest stop_;
};
