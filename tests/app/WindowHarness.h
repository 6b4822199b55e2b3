#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/MainForm.h"
#include "app/UserDialogs.h"
#include "support/TempDir.h"

class QListWidget;
class QWidget;

namespace app_test {

// Answers the window's dialogs: records every message, error box and opened document, and
// answers the folder dialog with `NextDirectory` (empty: cancelled).
class RecordingDialogs : public UserDialogs {
public:
    void ShowMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& title, const QString& text) override;
    QString ChooseDirectory(QWidget* parent, const QString& title,
                            const QString& preselected) override;
    void OpenDocument(const QString& path) override;

    QStringList Messages;
    QStringList Errors;
    QStringList ErrorTitles;  // parallel to Errors
    QStringList FolderDialogTitles;
    QStringList FolderDialogStarts;  // the directory each folder dialog opened in
    QStringList OpenedDocuments;
    QString NextDirectory;
};

// A program directory of its own (options.ini, polska_uklady/, the PDFs), a user configuration
// directory and room for source trees, all under one temporary directory.
class TestProgram {
public:
    TestProgram();

    std::filesystem::path ProgramDirectory() const { return root_.At("program"); }
    std::filesystem::path ConfigDirectory() const { return root_.At("config") / "trasolit"; }
    std::filesystem::path Root() const { return root_.Path(); }
    std::filesystem::path OptionsFile() const { return ProgramDirectory() / "options.ini"; }

    // Writes options.ini beside the program: "[Options]" followed by `lines`.
    void WriteOptions(const std::string& lines) const;
    // Creates empty files (paths relative to the root, "/" separated) with their directories.
    void MakeFiles(std::initializer_list<std::string> files) const;

    // Starts the window; `Dialogs` then answers it.
    std::unique_ptr<TForm1> Start();
    RecordingDialogs* Dialogs = nullptr;
    // Started as an installed program.
    bool Installed = false;

private:
    test_support::TempDir root_;
};

template <typename T>
T* Find(const QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

// The texts of a check list, and of its checked items.
QStringList Texts(const QListWidget* list);
QStringList CheckedTexts(const QListWidget* list);
// Switches page as the user does, with the tab.
void ClickTab(TForm1& window, int page);
int ActivePage(const TForm1& window);
QString Native(const std::filesystem::path& path);

}  // namespace app_test
