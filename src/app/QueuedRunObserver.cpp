#include "app/QueuedRunObserver.h"

#include <QMetaObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "app/MainForm.h"
#include "merge/FieldWizard.h"

QueuedRunObserver::QueuedRunObserver(TForm1* window, trasolit::StopRequest stop)
    : window_(window), stop_(std::move(stop)) {}

template <typename Call>
bool QueuedRunObserver::Queue(Call call) {
    // The window outlives its runs' workers (it waits for them before it goes), so the pointer
    // is valid here; a queued call still pending when it goes is discarded by Qt.
    TForm1* window = window_.data();
    if (window == nullptr)
        return false;
    QMetaObject::invokeMethod(
        window, [window, call] { call(*window); }, Qt::QueuedConnection);
    return true;
}

void QueuedRunObserver::LogLine(const std::string& line) {
    Queue([text = QString::fromStdString(line)](TForm1& w) { w.AppendLog(text); });
}

void QueuedRunObserver::AppendToLastLine(const std::string& text) {
    Queue([more = QString::fromStdString(text)](TForm1& w) { w.AppendToLastLogLine(more); });
}

void QueuedRunObserver::SetLayerProgressMaximum(int maximum) {
    Queue([maximum](TForm1& w) { w.SetLayerProgressMaximum(maximum); });
}

void QueuedRunObserver::StepLayerProgress() {
    Queue([](TForm1& w) { w.StepLayerProgress(); });
}

void QueuedRunObserver::SetObjectProgress(int position, int maximum) {
    Queue([position, maximum](TForm1& w) { w.SetObjectProgress(position, maximum); });
}

void QueuedRunObserver::SetRunButtons(bool checkEnabled, bool mergeEnabled) {
    Queue([checkEnabled, mergeEnabled](TForm1& w) { w.SetRunButtons(checkEnabled, mergeEnabled); });
}

void QueuedRunObserver::OpenFile(const std::filesystem::path& file) {
    Queue([file](TForm1& w) { w.OpenRunFile(file); });
}

void QueuedRunObserver::RunStopped() {
    Queue([](TForm1& w) { w.StopProcess(); });
}

namespace {

// One wizard question between a waiting worker and the user-interface thread. The question's
// fields belong to the worker's layers: the window reads them only while holding the lock and
// only while the worker still waits, so a worker that gave up cannot free them under it.
class PendingWizard : public WizardQuestionHandle {
public:
    PendingWizard(const trasolit::FieldWizardQuestion& question, trasolit::StopRequest stop)
        : question_(question), stop_(std::move(stop)) {}

    bool Use(const std::function<void(const trasolit::FieldWizardQuestion&)>& read) override {
        const std::lock_guard lock(mutex_);
        // A stop that came before the question reached the window: the worker gives up at its
        // next look, so no wizard is opened for it.
        if (abandoned_ || answered_ || stop_->load())
            return false;
        read(question_);
        return true;
    }

    void Answer(trasolit::FieldWizardAnswer answer) override {
        {
            const std::lock_guard lock(mutex_);
            if (answered_ || abandoned_)
                return;
            answer_ = std::move(answer);
            answered_ = true;
        }
        answeredSignal_.notify_all();
    }

    // Waits for the answer; empty when the stop request is set first.
    trasolit::FieldWizardAnswer Wait() {
        std::unique_lock lock(mutex_);
        while (!answered_ && !stop_->load()) {
            answeredSignal_.wait_for(lock, std::chrono::milliseconds(50));
        }
        if (!answered_) {
            abandoned_ = true;
            return {};
        }
        return std::move(answer_);
    }

private:
    const trasolit::FieldWizardQuestion& question_;
    const trasolit::StopRequest stop_;
    std::mutex mutex_;
    std::condition_variable answeredSignal_;
    bool answered_ = false;
    bool abandoned_ = false;
    trasolit::FieldWizardAnswer answer_;
};

}  // namespace

void QueuedRunObserver::AskFieldWizard(const trasolit::FieldWizardQuestion& question,
                                       trasolit::FieldWizardAnswer& answer) {
    auto pending = std::make_shared<PendingWizard>(question, stop_);
    if (!Queue([pending](TForm1& w) { w.ShowFieldWizard(pending); }))
        return;
    answer = pending->Wait();
}
