// Renders the pages of the main window, the about box and a help balloon to PNG files, for
// looking at the layout: app_screenshots [directory] (default /tmp/trasolit-shots).
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>

#include "WindowHarness.h"
#include "app/About.h"
#include "app/HelpBalloon.h"

using namespace app_test;

namespace {

bool Save(const QPixmap& picture, const QString& directory, const char* name) {
    const QString path = directory + QLatin1Char('/') + QLatin1String(name);
    const bool saved = picture.save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    return saved;
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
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
    QApplication::setApplicationDisplayName(QString::fromUtf8(kProgramTitle));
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
    ok = Save(window->grab(), directory, "page3-raportowanie.png") && ok;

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
    return ok ? 0 : 1;
}
