// The field-merge wizard asked by a merge run from the window: the worker waits while the
// dialog is open, the answer reaches the output, and a stop or the window's end never leaves the
// worker waiting.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "WindowHarness.h"
#include "app/LayerFieldsMergeForm.h"
#include "app/QueuedRunObserver.h"
#include "gis/shapefile/GisLayerSHP.h"

namespace {

namespace fs = std::filesystem;
using namespace app_test;

constexpr int kFilesPage = 1;
constexpr int kOutputPage = 2;

bool ProcessEventsUntil(const std::function<bool()>& done, int seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// One square parcel with the text field NAZWA and an integer field named `codeField`.
void WriteSheet(const fs::path& shp, double x, const char* codeField, int code) {
    fs::create_directories(shp.parent_path());
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("NAZWA", gis::gisFieldTypeString, 20, 0);
    layer.AddField(codeField, gis::gisFieldTypeNumber, 6, 0);
    gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
    shape->Lock(1);
    shape->AddPart();
    for (const gis::Point2D& p : {gis::Point2D{x, 0}, gis::Point2D{x, 10}, gis::Point2D{x + 10, 10},
                                  gis::Point2D{x + 10, 0}})
        shape->AddPoint(p);
    shape->Unlock();
    shape->SetField("NAZWA", gis::GisValue("działka"));
    shape->SetField(codeField, gis::GisValue(static_cast<std::int32_t>(code)));
    layer.SaveAll();
}

// A tree whose two sheets of "dzialki" differ in one field (KOD against KOD_OB), merged from the
// window in the wizard mode.
class WizardRun : public testing::Test {
protected:
    void SetUp() override {
        WriteSheet(program.Root() / "Proj" / "A" / "dzialki.shp", 0, "KOD", 11);
        WriteSheet(program.Root() / "Proj" / "B" / "dzialki.shp", 20, "KOD_OB", 22);
        program.MakeFiles({"out/"});
        program.WriteOptions("MainDirectory=" + (program.Root() / "Proj").string() +
                             "\nRunMergeWizard=1\nOpenRaport=0\n");
        window = program.Start();
        ClickTab(*window, kFilesPage);
        ClickTab(*window, kOutputPage);
        program.Dialogs->NextDirectory = Native(program.Root() / "out");
        Find<QPushButton>(window.get(), "chooseOutDirectory")->click();
    }

    // Starts the merge and waits until the wizard shows.
    TForm3* MergeUntilTheWizardAsks() {
        Find<QPushButton>(window.get(), "mergeLayersButton")->click();
        EXPECT_TRUE(ProcessEventsUntil([&] { return window->OpenFieldWizard() != nullptr; }))
            << Log().toStdString();
        return window->OpenFieldWizard();
    }

    QString Log() const { return Find<QPlainTextEdit>(window.get(), "RapV")->toPlainText(); }
    bool RunEnded() const {
        return Log().endsWith(
            QStringLiteral("---------- Zakończono sklejanie ----------\nRaport: ") +
            QDir::toNativeSeparators(
                QString::fromStdString((window->RunDirectory() / "raport.html").string())));
    }

    static FieldButton* Button(TForm3& wizard, const QString& caption) {
        for (FieldButton* button : wizard.findChildren<FieldButton*>()) {
            if (button->text() == caption)
                return button;
        }
        ADD_FAILURE() << "no field button " << caption.toStdString();
        return nullptr;
    }
    static DestinationSlot* Slot(TForm3& wizard, int number) {
        for (DestinationSlot* slot : wizard.findChildren<DestinationSlot*>()) {
            if (slot->Number() == number)
                return slot;
        }
        ADD_FAILURE() << "no slot " << number;
        return nullptr;
    }

    // The output's field names and the values of its records, field by field.
    std::vector<std::string> OutputFieldNames() const {
        gis::GisLayerSHP layer;
        layer.SetPath((window->RunDirectory() / "dzialki.shp").string());
        layer.Open();
        std::vector<std::string> names;
        for (int i = 0; i < layer.FieldCount(); ++i) {
            if (!layer.FieldInfo(i)->Deleted)
                names.push_back(layer.FieldInfo(i)->Name);
        }
        return names;
    }

    static int ObjectCount(const fs::path& shp) {
        gis::GisLayerSHP layer;
        layer.SetPath(shp.string());
        layer.Open();
        int count = 0;
        layer.ForEach(gis::WholeWorld, [&](gis::GisShape&, bool&) { ++count; });
        return count;
    }

    TestProgram program;
    std::unique_ptr<TForm1> window;
};

TEST_F(WizardRun, TheAnswerReachesTheOutputWhileTheWindowStaysResponsive) {
    TForm3* wizard = MergeUntilTheWizardAsks();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->windowTitle(), QStringLiteral("Łączenie pól dla warstwy: dzialki"));
    // Below the title: the sheet whose fields are on the right.
    const auto* path = wizard->findChild<QLabel*>(QStringLiteral("SourcePathLabel"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->toolTip(), Native(program.Root() / "Proj" / "B" / "dzialki.shp"));
    EXPECT_TRUE(wizard->isVisible());
    // The worker waits for the answer: the run has not ended, and the window still handles
    // its events (the log line of the difference reached it).
    QApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_FALSE(RunEnded());
    EXPECT_TRUE(Log().contains(QStringLiteral("Różnica pól: KOD, KOD_OB,"))) << Log().toStdString();

    // Both fields into the first slot: the merged field keeps the output's name.
    wizard->DestinationButtonDragDrop(*Slot(*wizard, 0), *Button(*wizard, "KOD"));
    wizard->DestinationButtonDragDrop(*Slot(*wizard, 0), *Button(*wizard, "KOD_OB"));
    wizard->okButtonClick();

    ASSERT_TRUE(ProcessEventsUntil([&] { return RunEnded(); })) << Log().toStdString();
    window->WaitForWorker();
    EXPECT_EQ(window->OpenFieldWizard(), nullptr);
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(Log().contains(QStringLiteral("Skopiowano wartości z pola [KOD_OB] do pola [KOD]")))
        << Log().toStdString();
    EXPECT_EQ(OutputFieldNames(), (std::vector<std::string>{"NAZWA", "KOD", "MOX_SCAL"}));

    gis::GisLayerSHP output;
    output.SetPath((window->RunDirectory() / "dzialki.shp").string());
    output.Open();
    std::vector<double> codes;
    output.ForEach(gis::WholeWorld, [&](gis::GisShape& shape, bool&) {
        codes.push_back(shape.GetField("KOD").AsDouble());
    });
    EXPECT_EQ(codes, (std::vector<double>{11, 22}));
}

TEST_F(WizardRun, AStopWhileTheWizardIsOpenClosesItAsCancelledAndEndsTheRun) {
    TForm3* wizard = MergeUntilTheWizardAsks();
    ASSERT_NE(wizard, nullptr);
    const QPointer<TForm3> watched(wizard);
    Find<QPushButton>(window.get(), "RepeatButton")->click();
    EXPECT_TRUE(ProcessEventsUntil([&] { return watched.isNull() || !watched->isVisible(); }));
    window->WaitForWorker();  // returns: the worker no longer waits for an answer
    EXPECT_EQ(window->OpenFieldWizard(), nullptr);
    EXPECT_TRUE(Log().contains(QStringLiteral("Anulowano łączenie pól"))) << Log().toStdString();
    // The run was stopped: the layer is not saved and leaves no file at all, and the wizard
    // showed no message box.
    EXPECT_FALSE(fs::exists(window->RunDirectory() / "dzialki.shp"));
    EXPECT_FALSE(fs::exists(window->RunDirectory() / "dzialki.dbf"));
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty())
        << program.Dialogs->Messages.join("|").toStdString();
}

TEST_F(WizardRun, ClosingTheWindowWhileTheWizardIsOpenDoesNotLeaveTheWorkerWaiting) {
    ASSERT_NE(MergeUntilTheWizardAsks(), nullptr);
    // The window's end stops the run and waits for its worker: this returns (a worker left
    // waiting would hang it) and the stopped layer leaves no file.
    const fs::path output = window->RunDirectory() / "dzialki.shp";
    window.reset();
    EXPECT_FALSE(fs::exists(output));
}

// Sets the stop request just before the window handles its first queued call: the user stops
// the run while the worker's question is on its way to the window.
class StopBeforeTheQuestion : public QObject {
public:
    explicit StopBeforeTheQuestion(trasolit::StopRequest stop) : stop_(std::move(stop)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall)
            stop_->store(true);
        return false;
    }

private:
    trasolit::StopRequest stop_;
};

TEST(WizardQuestion, AQuestionReachingTheWindowAfterAStopShowsNoWizard) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    const trasolit::StopRequest stop = trasolit::NewStopRequest();
    QueuedRunObserver observer(window.get(), stop);
    StopBeforeTheQuestion filter(stop);
    window->installEventFilter(&filter);

    trasolit::FieldWizardQuestion question;
    question.layerName = "dzialki";
    trasolit::FieldWizardAnswer answer;
    answer.reuseInRun = true;  // overwritten by the empty answer of a stopped run
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        observer.AskFieldWizard(question, answer);
        returned = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return returned.load(); }));
    worker.join();
    window->removeEventFilter(&filter);
    QApplication::processEvents();

    // Nobody waits for an answer any more: no wizard is left open for the stopped run.
    EXPECT_EQ(window->OpenFieldWizard(), nullptr);
    EXPECT_TRUE(window->findChildren<TForm3*>().isEmpty());
    EXPECT_TRUE(answer.operations.empty());
    EXPECT_FALSE(answer.reuseInRun);
}

}  // namespace
