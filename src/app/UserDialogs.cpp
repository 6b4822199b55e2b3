/*
 * Carries out the window's dialog requests through Qt's static functions, keeping no state between
 * calls. The message boxes and the folder dialog block the caller until closed, while opening a
 * document does not wait for the viewer.
 */
#include "app/UserDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

void QtUserDialogs::ShowMessage(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QGuiApplication::applicationDisplayName(), text,
                             QMessageBox::Ok);
}

void QtUserDialogs::ShowError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

QString QtUserDialogs::ChooseDirectory(QWidget* parent, const QString& title,
                                       const QString& preselected) {
    // Qt's own dialog: resizable and the same on every platform; read-only hides the button
    // for a new folder.
    return QFileDialog::getExistingDirectory(
        parent, title, preselected,
        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
}

void QtUserDialogs::OpenDocument(const QString& path) {
    // fromLocalFile treats the text as a path, so a '#' in a file name is not taken for the start
    // of a URL fragment.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
