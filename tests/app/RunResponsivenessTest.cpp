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

// `count` round parcels (nine corners) with two fields, 20 m apart in rows of 100.
void WriteParcels(const fs::path& shp, int count, double x0) {
    fs::create_directories(shp.parent_path());
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
    layer.AddField("KOD", gis::gisFieldTypeNumber, 9, 0);
    for (int i = 0; i < count; ++i) {
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        const double x = x0 + (i % 100) * 20.0;
        const double y = (i / 100) * 20.0;
        shape->Lock(1);
        shape->AddPart();
        for (int k = 0; k < 9; ++k) {
            const double a = -k * 6.283185307179586 / 9;
            shape->AddPoint({x + 9 * std::cos(a), y + 9 * std::sin(a)});
        }
        shape->Unlock();
        shape->SetField("NAZWA", gis::GisValue("dz. " + std::to_string(i % 97)));
        shape->SetField("KOD", gis::GisValue(static_cast<std::int32_t>(i)));
    }
    layer.SaveAll();
}

// A long merge without joining: "dzialki" in a big sheet and a small one, then "uzytki". Stop is
// pressed while the first sheet of dzialki is being copied.
TEST(StopDuringAMerge, TheLayerShownIsNotSavedAndTheFirstPageReturnsWithinASecond) {
    TestProgram program;
    const fs::path source = program.Root() / "Proj";
    // Copied at some 300,000 objects a second: the first sheet takes over a second.
    constexpr int kParcels = 400000;
    WriteParcels(source / "A" / "dzialki.shp", kParcels, 0);
    WriteParcels(source / "B" / "dzialki.shp", 10, 5000);
    WriteParcels(source / "A" / "uzytki.shp", 10, 0);
    program.MakeFiles({"out/"});
    program.WriteOptions("MainDirectory=" + source.string() + "\nOpenRaport=0\n");
    const std::unique_ptr<TForm1> window = program.Start();
    window->show();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Find<QPushButton>(window.get(), "chooseOutDirectory")->click();
    auto* objects = Find<QProgressBar>(window.get(), "shapesMergeState");
    auto* layers = Find<QProgressBar>(window.get(), "RaportProgress");

    Find<QPushButton>(window.get(), "mergeLayersButton")->click();
    // The window shows dzialki's first sheet part-way.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return Log(*window).contains(QStringLiteral("Sklejanie warstwy: dzialki")) &&
               objects->value() > 0;
    })) << Log(*window).toStdString();
    ASSERT_LT(objects->value(), objects->maximum());
    const int objectsAtStop = objects->value();
    const int layersAtStop = layers->value();

    std::atomic<bool> workerEnded{false};
    std::thread watcher;
    const Clock::time_point click = Clock::now();
    double workerSeconds = -1;
    // Inside the stop button's wait: the worker, told at once, leaves at its next object.
    QMetaObject::invokeMethod(
        window.get(),
        [&] {
            watcher = std::thread([&] {
                window->WaitForWorker();
                workerSeconds = SecondsSince(click);
                workerEnded = true;
            });
        },
        Qt::QueuedConnection);
    Find<QPushButton>(window.get(), "RepeatButton")->click();
    const double pageSeconds = SecondsSince(click);
    EXPECT_EQ(ActivePage(*window), kSourcePage);
    EXPECT_LT(pageSeconds, 1.0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return workerEnded.load(); }));
    watcher.join();
    EXPECT_LT(workerSeconds, 0.8) << "the worker finished the sheet before it looked at the stop: "
                                  << workerSeconds << " s";
    const QString stopLine =
        QStringLiteral("Przebieg przerwano przed końcem: ukończono 0 z 2 warstw.");
    EXPECT_TRUE(ProcessEventsUntil([&] { return Log(*window).endsWith(stopLine); }, 5))
        << Log(*window).toStdString();

    // Nothing of dzialki (nor of uzytki, which comes after it) was written.
    for (const auto& entry : fs::recursive_directory_iterator(window->RunDirectory())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("dzialki") || name.starts_with("uzytki")) << entry.path();
    }
    const QString log = Log(*window);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Zatrzymano sklejanie warstwy dzialki: nie zapisano jej.")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Sklejanie warstwy: uzytki"))) << log.toStdString();
    // The bars stay about where the work stopped, not at their ends.
    EXPECT_EQ(layers->value(), layersAtStop);
    EXPECT_LT(layers->value(), layers->maximum());
    EXPECT_LT(objects->value(), objects->maximum());
    EXPECT_LT(objects->value(), objectsAtStop + kParcels / 4);
}

// The run directory is named "<source>_dd.MM.yyyy_HH-mm-ss" under the Polish locale (whose own
// short date has no leading zero of the day and whose long time names the time zone), as the
// batch names it.
TEST(RunDirectoryName, UnderThePolishLocaleIsTheBatchForm) {
    ASSERT_EQ(QLocale::system().language(), QLocale::Polish) << "TestMain sets LC_ALL";
    TestProgram program;
    program.MakeFiles({"Proj/A/drogi.mif", "out/"});
    program.WriteOptions("MainDirectory=" + (program.Root() / "Proj").string() +
                         "\nOpenPrjRaport=0\n");
    const std::unique_ptr<TForm1> window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Find<QPushButton>(window.get(), "chooseOutDirectory")->click();
    const QDateTime before = QDateTime::currentDateTime();
    Find<QPushButton>(window.get(), "CheckPrjsButton")->click();
    window->WaitForWorker();
    const QString name = QString::fromStdString(window->RunDirectoryName());
    const QRegularExpression form(
        QStringLiteral("^Proj_(\\d\\d)\\.(\\d\\d)\\.(\\d{4})_(\\d\\d)-(\\d\\d)-(\\d\\d)$"));
    const QRegularExpressionMatch match = form.match(name);
    ASSERT_TRUE(match.hasMatch()) << name.toStdString();
    const QDateTime named(
        QDate(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt()),
        QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt()));
    EXPECT_LE(std::abs(before.secsTo(named)), 2) << name.toStdString();
    EXPECT_EQ(QString::fromStdString(window->DateText()), named.toString("dd.MM.yyyy"));
}

}  // namespace
