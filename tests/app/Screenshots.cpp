// Renders the pages of the main window, the about box, a help balloon and the field-merge
// wizard to PNG files, for looking at the layout: app_screenshots [directory] (default
// /tmp/trasolit-shots).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include <QProgressBar>

#include <cmath>
#include <cstdio>

#include "WindowHarness.h"
#include "app/About.h"
#include "app/HelpBalloon.h"
#include "app/LayerFieldsMergeForm.h"
#include "app/QtTranslations.h"
#include "gis/shapefile/GisLayerSHP.h"

using namespace app_test;

namespace {

// Writes one picture and prints its path with the outcome, so a failed write can be seen on
// standard output as well as in the result. Callers write `ok = Save(...) && ok` with the call on
// the left: in the other order a first failure would short-circuit the later calls and their
// pictures would never be written.
bool Save(const QPixmap& picture, const QString& directory, const char* name) {
    const QString path = directory + QLatin1Char('/') + QLatin1String(name);
    const bool saved = picture.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    return saved;
}

// One pass may leave work behind, since handling an event can post further ones for layout or
// painting; five passes let these follow-ups run before a picture is taken. It does not wait for
// another thread, which is why the merges below also call WaitForWorker.
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

// A sheet of `rows` x 40 parcels on a 10 m grid, their attributes equal in blocks of four
// columns, so that joining has groups to form.
void WriteParcels(const std::filesystem::path& shp, int sheet, int rows) {
    // The layer is built straight into this directory, so it has to exist first; a directory
    // already made for an earlier layer is no error.
    std::filesystem::create_directories(shp.parent_path());
    gis::GisLayerSHP layer;
    layer.Build(shp.string(), gis::EmptyExtent, gis::ShapeType::Polygon);
    layer.Open();
    layer.AddField("UZYTEK", gis::gisFieldTypeString, 12, 0);
    layer.AddField("KLASA", gis::gisFieldTypeNumber, 2, 0);
    for (int i = 0; i < rows * 40; ++i) {
        // A sheet is 40 columns of 10 m, so the 400 m offset puts each sheet edge to edge with the
        // one before. On sheet 1, i = 85 is column 5 of row 2, giving x = 450 and y = 20.
        const double x = sheet * 400.0 + (i % 40) * 10.0, y = (i / 40) * 10.0;
        gis::GisShape* shape = layer.CreateShape(gis::ShapeType::Polygon);
        shape->Lock(1);
        shape->AddPart();
        // The corners run clockwise from the lower left, the direction the Shapefile format gives
        // outer rings. The first corner is not repeated at the end here.
        for (const gis::Point2D& p : {gis::Point2D{x, y}, gis::Point2D{x, y + 10},
                                      gis::Point2D{x + 10, y + 10}, gis::Point2D{x + 10, y}})
            shape->AddPoint(p);
        shape->Unlock();
        // i / 4 numbers the blocks through the whole sheet, ten to a row, so the meadow blocks
        // shift from row to row: 0, 3, 6 and 9 in row 0, then 2, 5 and 8 in row 1.
        shape->SetField("UZYTEK", gis::GisValue((i / 4) % 3 == 0 ? "łąka" : "grunt orny"));
        // The block's number within its row, 0 to 9, the same in all rows. Across a sheet edge 9
        // meets 0, so neighbours there differ in this field.
        shape->SetField("KLASA", gis::GisValue(static_cast<std::int32_t>((i % 40) / 4)));
    }
    layer.SaveAll();
}

// Six gminas of parcels under data's root, merged with joining and both topology checks into
// "wyniki"; returns the window once the run has reached its third layer.
std::unique_ptr<TForm1> StartParcelMerge(TestProgram& data) {
    const std::filesystem::path source = data.Root() / "Powiat";
    for (int sheet = 0; sheet < 6; ++sheet) {
        const std::string gmina = "Gmina " + std::to_string(sheet + 1);
        WriteParcels(source / gmina / "dzialki.shp", sheet, 60);
        WriteParcels(source / gmina / "uzytki.shp", sheet, 10);
    }
    data.MakeFiles({"wyniki/"});
    data.WriteOptions("MainDirectory=" + source.string() +
                      "\nJoinSimilar=1\nCheckTouching=1\nCheckIntersection=1\n"
                      "OpenRaport=0\n");
    std::unique_ptr<TForm1> window = data.Start();
    window->move(0, 0);
    window->resize(1280, 800);
    window->show();
    Settle();
    ClickTab(*window, 1);
    ClickTab(*window, 2);
    data.Dialogs->NextDirectory = Native(data.Root() / "wyniki");
    Find<QPushButton>(window.get(), "chooseOutDirectory")->click();
    Find<QPushButton>(window.get(), "mergeLayersButton")->click();
    auto* layers = Find<QProgressBar>(window.get(), "RaportProgress");
    while (layers->value() < 3)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return window;
}

// Drags the wizard's field button `tag` onto `target` and lets it go there.
void DropField(const TForm3& wizard, int tag, QWidget* target) {
    // The three events carry only a plain pointer to this data, so it must stay alive until the
    // last of them has been delivered.
    const std::unique_ptr<QMimeData> data = wizard.FieldDragData(tag);
    const QPoint at(40, 40);
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once and straight to the target, without a real mouse drag. Enter,
    // move and drop follow in the order Qt gives them, at a point in the target's own coordinates.
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// The wizard over the main window, as the screen shows it, with a plain title bar drawn above
// it (the offscreen platform has no window decorations).
QPixmap OnScreen(QWidget& window, QWidget& wizard) {
    QPixmap screen = window.grab();
    QPainter painter(&screen);
    // The wizard is a window of its own, so its position is in screen coordinates and has to be
    // mapped into the picture of the main window. The title bar then takes the 24 pixels above
    // that point.
    const QPoint place = window.mapFromGlobal(wizard.pos());
    const QRect title(place.x(), place.y() - 24, wizard.width(), 24);
    painter.fillRect(title, QColor(0x3b, 0x5b, 0x8c));
    painter.setPen(Qt::white);
    painter.setFont(wizard.font());
    painter.drawText(title.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     wizard.windowTitle());
    painter.drawText(title.adjusted(8, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("_  ✕"));
    painter.drawPixmap(place, wizard.grab());
    return screen;
}

// The field-merge wizard for three output-only and four source-only fields, before and after
// two drops into the first slot.
bool SaveWizard(TForm1& window, UserDialogs& dialogs, const QString& directory) {
    // The question holds only pointers to these two layers. They are declared before the wizard so
    // that they are destroyed after it.
    gis::GisLayerVector output, source;
    trasolit::FieldWizardQuestion question;
    question.layerName = "lasy_państwowe";
    question.output = &output;
    question.source = &source;
    for (const char* name : {"ID", "Właściciel", "Gęstość_źródeł", "Data_pomiaru"}) {
        output.AddField(name, gis::gisFieldTypeString, 20, 0);
    }
    for (const char* name :
         {"ID", "Źródło", "Łąka_użytek", "Numer_ewidencyjny_działki_gruntu", "Gmina_Toruń"}) {
        source.AddField(name, gis::gisFieldTypeString, 20, 0);
    }
    // Field 0 is ID, which both layers have, so both loops start at 1: that leaves three of the
    // four output fields and four of the five source fields.
    for (int i = 1; i < output.FieldCount(); ++i) {
        question.outputOnlyFields.push_back(output.FieldInfo(i));
    }
    for (int i = 1; i < source.FieldCount(); ++i) {
        question.sourceOnlyFields.push_back(source.FieldInfo(i));
    }
    TForm3 wizard(&window, question, dialogs);
    // open() returns at once, where exec() would block here until somebody closed the dialog.
    wizard.open();
    Settle();
    bool ok = Save(wizard.grab(), directory, "wizard-before.png");
    ok = Save(OnScreen(window, wizard), directory, "wizard-screen-before.png") && ok;
    auto* slot = wizard.findChild<QWidget*>(QStringLiteral("Slot0"));
    DropField(wizard, 0, slot);
    DropField(wizard, 4, slot);
    Settle();
    ok = Save(wizard.grab(), directory, "wizard-after.png") && ok;
    ok = Save(OnScreen(window, wizard), directory, "wizard-screen-after.png") && ok;
    wizard.close();
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A screen of the pictures' size, so that the balloon is placed as on such a desktop.
    const QString screenConfig =
        QDir::temp().filePath(QStringLiteral("trasolit-shots-screen.json"));
    {
        QFile config(screenConfig);
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"screens": [{"name": "shots", "x": 0, "y": 0, "width": 1280,)"
                         R"( "height": 800, "logicalDpi": 96}]})");
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).toLocal8Bit());
    }
    qputenv("LC_ALL", "pl_PL.UTF-8");
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromStdString(kProgramTitle));
    const QString directory =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/trasolit-shots");
    QDir().mkpath(directory);

    TestProgram program;
    program.MakeFiles(
        {"Źródła_2010/drogi_gminne.shp", "Źródła_2010/Gmina Łódź/drogi_gminne.shp",
         "Źródła_2010/Gmina Łódź/lasy_państwowe.mif", "Źródła_2010/Gmina Łódź/2009/żwirownie.shp",
         "Źródła_2010/Gmina Żary/rzeki.shp", "Źródła_2010/Gmina Żary/2009/rzeki.mif", "wyniki/"});
    program.WriteOptions("MainDirectory=" + (program.Root() / "Źródła_2010").string() +
                         "\nJoinSimilar=1\nRules=[Nazwa]=[NAZWA_GM]&[Kod]=[KOD_TERYT]\n");
    const std::unique_ptr<TForm1> window = program.Start();
    window->move(0, 0);
    window->resize(1280, 800);
    window->show();
    Settle();

    bool ok = Save(window->grab(), directory, "page0-dane-zrodlowe.png");
    ClickTab(*window, 1);
    Settle();
    ok = Save(window->grab(), directory, "page1-filtrowanie-plikow.png") && ok;
    ClickTab(*window, 2);
    Settle();
    ok = Save(window->grab(), directory, "page2-dane-wyjsciowe.png") && ok;

    // The balloon of the directory pattern, drawn over the page where it shows.
    auto* info = Find<QPushButton>(window.get(), "outputInfoDir");
    info->click();
    Settle();
    const QList<HelpBalloon*> balloons = info->findChildren<HelpBalloon*>();
    if (!balloons.isEmpty()) {
        HelpBalloon* balloon = balloons.back();
        ok = Save(balloon->grab(), directory, "balloon-katalogi.png") && ok;
        QPixmap composite = window->grab();
        QPainter painter(&composite);
        painter.drawPixmap(window->mapFromGlobal(balloon->pos()), balloon->grab());
        painter.end();
        ok = Save(composite, directory, "page2-with-balloon.png") && ok;
        balloon->hide();
    }
    auto* rules = Find<QPushButton>(window.get(), "RulesInfo");
    rules->click();
    Settle();
    if (const QList<HelpBalloon*> found = rules->findChildren<HelpBalloon*>(); !found.isEmpty()) {
        ok = Save(found.back()->grab(), directory, "balloon-reguly.png") && ok;
        found.back()->hide();
    }

    program.Dialogs->NextDirectory = Native(program.Root() / "wyniki");
    Find<QPushButton>(window.get(), "chooseOutDirectory")->click();
    Find<QPushButton>(window.get(), "mergeLayersButton")->click();
    Settle();
    window->WaitForWorker();
    Settle();
    ok = Save(window->grab(), directory, "page3-raportowanie.png") && ok;
    ok = SaveWizard(*window, *program.Dialogs, directory) && ok;

    // A merge of real layers with joining on: the page while it runs and after it.
    {
        TestProgram data;
        const std::unique_ptr<TForm1> merging = StartParcelMerge(data);
        ok = Save(merging->grab(), directory, "page3-podczas-sklejania.png") && ok;
        merging->WaitForWorker();
        // The last lines reach the window with its next update.
        merging->Delay(200);
        ok = Save(merging->grab(), directory, "page3-po-sklejaniu.png") && ok;
        // The run's report beside the pictures, for a browser.
        std::error_code copyError;
        std::filesystem::copy_file(merging->RunDirectory() / "raport.html",
                                   std::filesystem::path(directory.toStdString()) / "raport.html",
                                   std::filesystem::copy_options::overwrite_existing, copyError);
    }

    // The same merge stopped part-way: the log and the bars after the stop, the window back on
    // its first page and the report page shown again to look at them.
    {
        TestProgram data;
        const std::unique_ptr<TForm1> stopped = StartParcelMerge(data);
        Find<QPushButton>(stopped.get(), "RepeatButton")->click();
        stopped->WaitForWorker();
        stopped->Delay(200);
        ok = Save(stopped->grab(), directory, "page0-po-zatrzymaniu.png") && ok;
        auto* pages = Find<QTabWidget>(stopped.get(), "MainPageControl");
        {
            const QSignalBlocker blocker(pages);
            pages->setCurrentIndex(3);
        }
        Settle();
        ok = Save(stopped->grab(), directory, "page3-po-zatrzymaniu.png") && ok;
    }

    // The smallest window the user can make.
    window->resize(window->minimumSize());
    Settle();
    ok = Save(window->grab(), directory, "minimum-page3.png") && ok;
    ClickTab(*window, 2);
    Settle();
    ok = Save(window->grab(), directory, "minimum-page2.png") && ok;
    ClickTab(*window, 0);
    Settle();
    ok = Save(window->grab(), directory, "minimum-page0.png") && ok;

    window->findChild<QAction*>("Oprogramie1")->trigger();
    Settle();
    if (const QList<TForm2*> boxes = window->findChildren<TForm2*>(); !boxes.isEmpty()) {
        ok = Save(boxes.back()->grab(), directory, "about.png") && ok;
    }
    if (!program.Dialogs->Messages.isEmpty()) {
        std::printf("messages: %s\n", program.Dialogs->Messages.join(" | ").toUtf8().constData());
    }

    // Qt's own dialogs, in Polish: the folder dialog as the window opens it, and a message box
    // with the text of a run directory that cannot be made.
    InstallQtTranslations(application);
    {
        QFileDialog folders(window.get(), QStringLiteral("Wybierz folder"), Native(program.Root()));
        folders.setFileMode(QFileDialog::Directory);
        folders.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                           QFileDialog::ReadOnly);
        folders.resize(800, 500);
        folders.show();
        Settle();
        ok = Save(folders.grab(), directory, "dialog-wybierz-folder.png") && ok;
    }
    {
        QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(),
                        QStringLiteral("Nie można utworzyć katalogu przebiegu \"") +
                            Native(program.Root() / "wyniki" / "Źródła_2010_21.12.2026_09-05-07") +
                            QStringLiteral("\": brak uprawnień"),
                        QMessageBox::Ok, window.get());
        box.show();
        Settle();
        ok = Save(box.grab(), directory, "message-katalog-przebiegu.png") && ok;
    }
    {
        QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(),
                        QStringLiteral("Katalog źródłowy \"") +
                            Native(program.Root() / "Źródła_2009") +
                            QStringLiteral("\" nie istnieje. Wybierz katalog z danymi."),
                        QMessageBox::Ok, window.get());
        box.show();
        Settle();
        ok = Save(box.grab(), directory, "message-brak-katalogu-zrodlowego.png") && ok;
    }
    {
        // A source directory without layer files: the step to the file page says so, with the
        // window's own text, over the source page it stays on.
        TestProgram empty;
        empty.MakeFiles({"Źródła_2011/Gmina Łęknica/opis.txt", "Źródła_2011/Gmina Żary/drogi.dbf"});
        empty.WriteOptions("MainDirectory=" + (empty.Root() / "Źródła_2011").string() + "\n");
        const std::unique_ptr<TForm1> nothing = empty.Start();
        nothing->resize(1280, 800);
        nothing->show();
        Settle();
        ClickTab(*nothing, 1);
        Settle();
        ok = Save(nothing->grab(), directory, "page0-brak-plikow-warstw.png") && ok;
        QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(),
                        empty.Dialogs->Messages.value(0), QMessageBox::Ok, nothing.get());
        box.show();
        Settle();
        ok = Save(box.grab(), directory, "message-brak-plikow-warstw.png") && ok;
        QPixmap composite = nothing->grab();
        QPainter painter(&composite);
        painter.drawPixmap((composite.width() - box.width()) / 2,
                           (composite.height() - box.height()) / 2, box.grab());
        painter.end();
        ok = Save(composite, directory, "page0-z-komunikatem-brak-plikow.png") && ok;
        std::printf("message: %s\n", empty.Dialogs->Messages.join(" | ").toUtf8().constData());
    }
    return ok ? 0 : 1;
}
