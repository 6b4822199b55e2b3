#pragma once

#include <QIcon>
#include <QWidget>

// The program's icon, drawn at run time: a stack of three map sheets.
QIcon ProgramIcon();
// The icon at `size` pixels square (the desktop entry's icon file is drawn from it).
QPixmap DrawProgramIcon(int size);

// The support contact shown in the about box.
inline constexpr const char* kSupportContact = "pomoc@trasolit.pl";

// The about box: program icon, product name and support contact. No buttons; the user closes it
// with its window button. Not modal.
class TForm2 : public QWidget {
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
};
