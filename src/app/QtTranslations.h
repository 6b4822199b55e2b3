#pragma once

class QCoreApplication;

// Makes Qt's own dialogs and buttons (the folder dialog, message box buttons, context menus)
// speak Polish, as the rest of the program does, whatever the user's locale: installs Qt's
// Polish catalogue from Qt's translations directory. False when the catalogue is not there;
// the dialogs then stay in English.
bool InstallQtTranslations(QCoreApplication& application);
