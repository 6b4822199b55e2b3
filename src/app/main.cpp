#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include "app/MainForm.h"
#include "app/QtTranslations.h"
#include "batch/Platform.h"

int main(int argc, char* argv[]) {
    trasolit::batch::PrepareHeap();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trasolit"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(kProgramTitle));
    InstallQtTranslations(application);

    MainFormSetup setup;
    setup.ProgramDirectory = QCoreApplication::applicationDirPath().toStdU16String();
    // $XDG_CONFIG_HOME (or ~/.config) on Linux.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty()) {
        setup.UserConfigDirectory = (config + QStringLiteral("/trasolit")).toStdU16String();
    }
    TForm1 window(std::move(setup));
    window.showMaximized();
    return QApplication::exec();
}
