/*
 * Runs the main window in a temporary directory tree with its dialogs answered by a recorder. A
 * test first lays out files and options, then starts the window, drives its pages and reads back
 * list texts or recorded messages. The recorder is shared: the window calls it while the test
 * reads it through a plain pointer.
 */
#include "WindowHarness.h"

#include <QDir>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>

#include "support/TempDir.h"

namespace app_test {

void RecordingDialogs::ShowMessage(QWidget*, const QString& text) {
    Messages << text;
}

void RecordingDialogs::ShowError(QWidget*, const QString& title, const QString& text) {
    Errors << text;
    ErrorTitles << title;
}

QString RecordingDialogs::ChooseDirectory(QWidget*, const QString& title,
                                          const QString& preselected) {
    FolderDialogTitles << title;
    FolderDialogStarts << preselected;
    // The answer is not used up: later folder dialogs get the same directory until a test changes
    // it.
    return NextDirectory;
}

void RecordingDialogs::OpenDocument(const QString& path) {
    OpenedDocuments << path;
}

TestProgram::TestProgram() : root_("trasolit-app") {
    std::filesystem::create_directories(ProgramDirectory());
}

void TestProgram::WriteOptions(const std::string& lines) const {
    test_support::WriteBytes(OptionsFile(), "[Options]\n" + lines);
}

void TestProgram::MakeFiles(std::initializer_list<std::string> files) const {
    for (const std::string& file : files) {
        const std::filesystem::path path = root_.Path() / file;
        // "wyniki/" makes a directory, while "A/drogi.shp" makes A and an empty file in it. A name
        // must not be empty, since back() needs a character.
        if (file.back() == '/') {
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(path.parent_path());
            test_support::WriteBytes(path, "");
        }
    }
}

std::unique_ptr<TForm1> TestProgram::Start() {
    auto dialogs = std::make_unique<RecordingDialogs>();
    // Taken before the move below empties the unique_ptr. A second Start points it at the new
    // window's recorder.
    Dialogs = dialogs.get();
    MainFormSetup setup;
    setup.ProgramDirectory = ProgramDirectory();
    setup.UserConfigDirectory = ConfigDirectory();
    setup.Installed = Installed;
    setup.Dialogs = std::move(dialogs);
    return std::make_unique<TForm1>(std::move(setup));
}

QStringList Texts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        texts << list->item(i)->text();
    }
    return texts;
}

QStringList CheckedTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) {
        // A partially checked item is left out.
        if (list->item(i)->checkState() == Qt::Checked) {
            texts << list->item(i)->text();
        }
    }
    return texts;
}

void ClickTab(TForm1& window, int page) {
    Find<QTabWidget>(&window, "MainPageControl")->tabBar()->setCurrentIndex(page);
}

int ActivePage(const TForm1& window) {
    return Find<QTabWidget>(&window, "MainPageControl")->currentIndex();
}

QString Native(const std::filesystem::path& path) {
    // Going through UTF-16 keeps Polish letters independent of the locale's 8-bit encoding.
    return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

}  // namespace app_test
