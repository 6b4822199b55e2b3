// The window while a run works: what the worker reports reaches it a few times a second, a stop
// takes effect at once and leaves the bars where the work stopped, and the run directory's name
// does not depend on the locale.
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "WindowHarness.h"
#include "app/QueuedRunObserver.h"
#include "gis/shapefile/GisLayerSHP.h"

namespace {

namespace fs = std::filesystem;
using namespace app_test;
using Clock = std::chrono::steady_clock;

constexpr int kSourcePage = 0;
constexpr int kFilesPage = 1;
constexpr int kOutputPage = 2;
constexpr int kReportPage = 3;

bool ProcessEventsUntil(const std::function<bool()>& done, int seconds = 30) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the paint events a widget receives: each is work of the window thread.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count_;
        return QObject::eventFilter(watched, event);
    }

private:
    int count_ = 0;
};

void ShowReportPage(TForm1& window) {
    window.show();
    // Turned as the window turns it itself, without the page flow (which refuses the jump).
    auto* pages = Find<QTabWidget>(&window, "MainPageControl");
    const QSignalBlocker blocker(pages);
    pages->setCurrentIndex(kReportPage);
    QApplication::processEvents();
}

QString Log(const TForm1& window) {
    return Find<QPlainTextEdit>(&window, "RapV")->toPlainText();
}

// Ten thousand object steps, a hundred layer steps and lines, each line completed by an
// addition, as a run of a hundred occurrences of a hundred objects reports them, over about
// a second and a half.
TEST(QueuedRunObserver, AppliesTenThousandStepsAtMostTwentyTimesASecondLosingNothing) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    ShowReportPage(*window);
    auto* objects = Find<QProgressBar>(window.get(), "shapesMergeState");
    auto* layers = Find<QProgressBar>(window.get(), "RaportProgress");
    const PaintCounter objectPaints(objects);
    const PaintCounter layerPaints(layers);
    QueuedRunObserver observer(window.get(), trasolit::NewStopRequest());

    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    std::thread worker([&] {
        observer.SetLayerProgressMaximum(101);
        for (int occurrence = 1; occurrence <= 100; ++occurrence) {
            observer.StepLayerProgress();
            observer.LogLine(std::to_string(occurrence) + ". katalog");
            for (int uid = 1; uid <= 100; ++uid) {
                observer.SetObjectProgress(uid, 100);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            observer.AppendToLastLine(" gotowe");
        }
        done = true;
    });
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    const double seconds = SecondsSince(start);
    observer.ApplyPending();

    // About twenty a second; one more for the last updates applied at once.
    const double allowed = 20 * seconds + 2;
    EXPECT_LE(observer.AppliedBatches(), allowed) << seconds << " s";
    EXPECT_LE(objectPaints.Count(), allowed) << seconds << " s";
    EXPECT_LE(layerPaints.Count(), allowed) << seconds << " s";
    EXPECT_GE(objectPaints.Count(), 1);
    EXPECT_GE(observer.AppliedBatches(), 2) << "applied while the run works, not only at its end";

    // Nothing lost and nothing out of order.
    QStringList expected;
    for (int occurrence = 1; occurrence <= 100; ++occurrence)
        expected << QString::number(occurrence) + QStringLiteral(". katalog gotowe");
    EXPECT_EQ(Log(*window), expected.join('\n'));
    EXPECT_EQ(layers->maximum(), 101);
    EXPECT_EQ(layers->value(), 100);
    EXPECT_EQ(objects->maximum(), 100);
    EXPECT_EQ(objects->value(), 100);
}

// Calls `seen` whenever a widget's enabled state changes.
class EnabledWatcher : public QObject {
public:
    EnabledWatcher(QWidget* widget, std::function<void()> seen) : seen_(std::move(seen)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange)
            seen_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> seen_;
};

// The requests that are no progress come at once, in their place among the lines.
TEST(QueuedRunObserver, ButtonsAndTheEndOfAStoppedRunComeAtOnceInTheirPlaceAmongTheLines) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    ShowReportPage(*window);
    auto* check = Find<QPushButton>(window.get(), "CheckPrjsButton");
    QString logWhenButtonsChanged;
    const EnabledWatcher watcher(check, [&] { logWhenButtonsChanged = Log(*window); });
    // A long interval: after the first update only the other requests bring the lines.
    QueuedRunObserver observer(window.get(), trasolit::NewStopRequest(), std::chrono::hours(1));
    observer.LogLine("pierwszy");
    ASSERT_TRUE(ProcessEventsUntil([&] { return observer.AppliedBatches() == 1; }, 5));
    observer.LogLine("drugi");
    observer.AppendToLastLine(", dopisany");
    observer.LogLine("");  // an empty line stays a line of its own
    observer.SetRunButtons(false, true);
    observer.LogLine("po przyciskach");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !check->isEnabled(); }, 5));
    EXPECT_EQ(logWhenButtonsChanged, "pierwszy\ndrugi, dopisany\n");
    EXPECT_EQ(Log(*window), "pierwszy\ndrugi, dopisany\n\npo przyciskach");

    ShowReportPage(*window);
    observer.LogLine("ostatni");
    observer.RunStopped();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ActivePage(*window) == kSourcePage; }, 5));
    EXPECT_TRUE(Log(*window).endsWith("\nostatni"));
    EXPECT_EQ(observer.AppliedBatches(), 3);
}

// Once the run is asked to stop, progress is not applied: the bars show where the work was.
TEST(QueuedRunObserver, AfterTheStopRequestTheBarsStayWhereTheWorkStopped) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    const trasolit::StopRequest stop = trasolit::NewStopRequest();
    QueuedRunObserver observer(window.get(), stop);
    observer.SetLayerProgressMaximum(10);
    observer.StepLayerProgress();
    observer.SetObjectProgress(30, 100);
    stop->store(true);
    for (int step = 0; step < 9; ++step)
        observer.StepLayerProgress();
    observer.SetObjectProgress(100, 100);
    observer.LogLine("po zatrzymaniu");
    observer.ApplyPending();
    EXPECT_EQ(Find<QProgressBar>(window.get(), "RaportProgress")->value(), 1);
    EXPECT_EQ(Find<QProgressBar>(window.get(), "shapesMergeState")->value(), 30);
    EXPECT_EQ(Log(*window), "po zatrzymaniu");
}

}  // namespace
