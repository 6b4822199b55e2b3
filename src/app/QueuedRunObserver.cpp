#include "app/QueuedRunObserver.h"

#include <QMetaObject>
#include <QString>

#include "app/MainForm.h"

QueuedRunObserver::QueuedRunObserver(TForm1* window) : window_(window) {}

template <typename Call>
void QueuedRunObserver::Queue(Call call) {
    // The window outlives its runs' workers (it waits for them before it goes), so the pointer
    // is valid here; a queued call still pending when it goes is discarded by Qt.
    TForm1* window = window_.data();
    if (window == nullptr)
        return;
    QMetaObject::invokeMethod(
        window, [window, call] { call(*window); }, Qt::QueuedConnection);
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
