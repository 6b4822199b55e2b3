#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

bool InstallQtTranslations(QCoreApplication& application) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt_pl" gathers the catalogues of every Qt module; "qtbase_pl" is the one the widgets need.
    for (const char* catalogue : {"qt_pl", "qtbase_pl"}) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QString::fromLatin1(catalogue), directory)) {
            translator->setParent(&application);  // the application owns it from here
            return QCoreApplication::installTranslator(translator.release());
        }
    }
    return false;
}
