/*
 * Starts the window program: prepares the process, works out where the program's data and the
 * user's settings belong, hands both to the main window in one setup value and runs the Qt event
 * loop, whose result becomes the exit code.
 */
#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <filesystem>

#include "app/MainForm.h"
#include "app/QtTranslations.h"
#include "gis/core/ProcessHeap.h"
#include "options/ProgramFiles.h"

int main(int argc, char* argv[]) {
    gis::PrepareProcessHeap();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("trasolit"));
    QApplication::setApplicationDisplayName(QString::fromStdString(kProgramTitle));
    InstallQtTranslations(application);

    MainFormSetup setup;
    const std::filesystem::path programDirectory =
        QCoreApplication::applicationDirPath().toStdU16String();
    // Installed, the catalogue, the sample tree and the PDFs are in <prefix>/share/trasolit.
    setup.ProgramDirectory = trasolit::ProgramDataDirectory(programDirectory);
    setup.Installed = trasolit::IsInstalledProgram(programDirectory);
    // $XDG_CONFIG_HOME (or ~/.config) on Linux.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // An empty location leaves UserConfigDirectory unset; joining it anyway would give
    // "/trasolit", a directory at the root of the file system.
    if (!config.isEmpty()) {
        setup.UserConfigDirectory = (config + QStringLiteral("/trasolit")).toStdU16String();
    }
    TForm1 window(std::move(setup));
    window.showMaximized();
    return QApplication::exec();
}
