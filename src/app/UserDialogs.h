#pragma once

#include <QString>

class QWidget;

// The window's only ways of asking or telling the user something outside its own controls:
// message boxes, the folder dialog and opening a document with the desktop's viewer. Tests put
// in their own answers so that no modal dialog blocks them.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A plain message box with an OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // An error message box with its own title and an OK button.
    virtual void ShowError(QWidget* parent, const QString& title, const QString& text) = 0;
    // The folder dialog (directories only, no "new folder" button); empty when cancelled.
    // `preselected` may be empty.
    virtual QString ChooseDirectory(QWidget* parent, const QString& title,
                                    const QString& preselected) = 0;
    // Opens an existing file with the application the desktop associates with it; reports
    // nothing when that fails.
    virtual void OpenDocument(const QString& path) = 0;
};

// The real dialogs: QMessageBox, QFileDialog, QDesktopServices.
class QtUserDialogs : public UserDialogs {
public:
    void ShowMessage(QWidget* parent, const QString& text) override;
    void ShowError(QWidget* parent, const QString& title, const QString& text) override;
    QString ChooseDirectory(QWidget* parent, const QString& title,
                            const QString& preselected) override;
    void OpenDocument(const QString& path) override;
};
