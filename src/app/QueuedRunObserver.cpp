#include "app/QueuedRunObserver.h"

#include <QMetaObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/MainForm.h"
#include "merge/FieldWizard.h"

struct QueuedRunObserver::Channel {
    enum class Kind { Line, Append, LayerMaximum, LayerStep, Objects, Call };
    struct Update {
        Kind kind;
        QString text;
        int first = 0;
        int second = 0;
        std::function<void(TForm1&)> call;

        static Update Text(Kind kind, const std::string& text) {
            return {kind, QString::fromStdString(text), 0, 0, {}};
        }
        static Update Numbers(Kind kind, int first = 0, int second = 0) {
            return {kind, {}, first, second, {}};
        }
        static Update Call(std::function<void(TForm1&)> call) {
            return {Kind::Call, {}, 0, 0, std::move(call)};
        }
    };

    Channel(TForm1* w, std::chrono::milliseconds i) : window(w), interval(i) {}

    // On the worker: collects `update`; an urgent one is applied at once with everything
    // before it, the others at the next application, due `interval` after the last. False when
    // the window is gone and the update was dropped.
    bool Add(const std::shared_ptr<Channel>& self, Update update, bool urgent);
    // On the user-interface thread: everything collected reaches the window, in order.
    void Apply(bool byTimer);
    void ApplyTo(TForm1& w, std::vector<Update>& updates);

    // The window outlives its runs' workers (it waits for them before it goes), so the
    // pointer is valid where a worker reads it; a queued call still pending when it goes is
    // discarded by Qt.
    const QPointer<TForm1> window;
    const std::chrono::milliseconds interval;
    mutable std::mutex mutex;
    std::vector<Update> pending;
    bool timedApplicationQueued = false;
    std::chrono::steady_clock::time_point lastApplied;
    int appliedBatches = 0;
};

bool QueuedRunObserver::Channel::Add(const std::shared_ptr<Channel>& self, Update update,
                                     bool urgent) {
    TForm1* w = window.data();
    if (w == nullptr)
        return false;
    {
        const std::lock_guard lock(mutex);
        pending.push_back(std::move(update));
        if (!urgent) {
            if (timedApplicationQueued)
                return true;
            timedApplicationQueued = true;
        }
    }
    if (urgent) {
        QMetaObject::invokeMethod(
            w, [self] { self->Apply(false); }, Qt::QueuedConnection);
        return true;
    }
    // The wait is measured on the user-interface thread, from the last application there.
    QMetaObject::invokeMethod(
        w,
        [self, w] {
            std::chrono::steady_clock::duration wait{};
            {
                const std::lock_guard lock(self->mutex);
                wait = self->lastApplied + self->interval - std::chrono::steady_clock::now();
            }
            const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            if (milliseconds <= 0) {
                self->Apply(true);
                return;
            }
            QTimer::singleShot(static_cast<int>(milliseconds), Qt::PreciseTimer, w,
                               [self] { self->Apply(true); });
        },
        Qt::QueuedConnection);
    return true;
}

void QueuedRunObserver::Channel::Apply(bool byTimer) {
    TForm1* w = window.data();
    std::vector<Update> updates;
    {
        const std::lock_guard lock(mutex);
        if (byTimer)
            timedApplicationQueued = false;
        if (w == nullptr || pending.empty())
            return;
        updates.swap(pending);
        lastApplied = std::chrono::steady_clock::now();
        ++appliedBatches;
    }
    ApplyTo(*w, updates);
}

void QueuedRunObserver::Channel::ApplyTo(TForm1& w, std::vector<Update>& updates) {
    // Text for the memo's last line (added before any new line of this batch), then the new
    // lines as one block.
    QString tail;
    QString block;
    bool anyLine = false;
    int layerMaximum = -1;
    int layerSteps = 0;
    bool objects = false;
    int objectPosition = 0;
    int objectMaximum = 0;
    const auto applyText = [&] {
        if (!tail.isEmpty())
            w.AppendToLastLogLine(tail);
        if (anyLine)
            w.AppendLog(block);
        tail.clear();
        block.clear();
        anyLine = false;
    };
    const auto applyBars = [&] {
        if (layerMaximum >= 0)
            w.SetLayerProgressMaximum(layerMaximum);
        if (layerSteps > 0)
            w.StepLayerProgress(layerSteps);
        if (objects)
            w.SetObjectProgress(objectPosition, objectMaximum);
        layerMaximum = -1;
        layerSteps = 0;
        objects = false;
    };
    for (Update& update : updates) {
        switch (update.kind) {
            case Kind::Line:
                if (anyLine)
                    block += QLatin1Char('\n');
                block += update.text;
                anyLine = true;
                break;
            case Kind::Append:
                (anyLine ? block : tail) += update.text;
                break;
            case Kind::LayerMaximum:
                // Steps taken before a new maximum count against the old one.
                if (layerSteps > 0)
                    applyBars();
                layerMaximum = update.first;
                break;
            case Kind::LayerStep:
                ++layerSteps;
                break;
            case Kind::Objects:
                objects = true;
                objectPosition = update.first;
                objectMaximum = update.second;
                break;
            case Kind::Call:
                applyText();
                applyBars();
                update.call(w);
                break;
        }
    }
    applyText();
    applyBars();
}

QueuedRunObserver::QueuedRunObserver(TForm1* window, trasolit::StopRequest stop,
                                     std::chrono::milliseconds interval)
    : channel_(std::make_shared<Channel>(window, interval)), stop_(std::move(stop)) {}

QueuedRunObserver::~QueuedRunObserver() = default;

using Kind = QueuedRunObserver::Channel::Kind;
using Update = QueuedRunObserver::Channel::Update;

void QueuedRunObserver::LogLine(const std::string& line) {
    channel_->Add(channel_, Update::Text(Kind::Line, line), false);
}

void QueuedRunObserver::AppendToLastLine(const std::string& text) {
    channel_->Add(channel_, Update::Text(Kind::Append, text), false);
}

void QueuedRunObserver::SetLayerProgressMaximum(int maximum) {
    if (!stop_->load())
        channel_->Add(channel_, Update::Numbers(Kind::LayerMaximum, maximum), false);
}

void QueuedRunObserver::StepLayerProgress() {
    if (!stop_->load())
        channel_->Add(channel_, Update::Numbers(Kind::LayerStep), false);
}

void QueuedRunObserver::SetObjectProgress(int position, int maximum) {
    if (!stop_->load())
        channel_->Add(channel_, Update::Numbers(Kind::Objects, position, maximum), false);
}

void QueuedRunObserver::SetRunButtons(bool checkEnabled, bool mergeEnabled) {
    channel_->Add(channel_, Update::Call([checkEnabled, mergeEnabled](TForm1& w) {
                      w.SetRunButtons(checkEnabled, mergeEnabled);
                  }),
                  true);
}

void QueuedRunObserver::OpenFile(const std::filesystem::path& file) {
    channel_->Add(channel_, Update::Call([file](TForm1& w) { w.OpenRunFile(file); }), true);
}

void QueuedRunObserver::RunStopped() {
    channel_->Add(channel_, Update::Call([](TForm1& w) { w.StopProcess(); }), true);
}

void QueuedRunObserver::ApplyPending() {
    channel_->Apply(false);
}

int QueuedRunObserver::AppliedBatches() const {
    const std::lock_guard lock(channel_->mutex);
    return channel_->appliedBatches;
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
    if (!channel_->Add(channel_, Update::Call([pending](TForm1& w) { w.ShowFieldWizard(pending); }),
                       true))
        return;
    answer = pending->Wait();
}
