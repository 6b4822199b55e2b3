#pragma once

#include <QFrame>
#include <QString>

class QAbstractButton;

// A help balloon attached to a button: a tool-tip window with the information icon, a bold
// title and a text, white with black text. Once attached it shows whenever the pointer rests on
// the button, in place of the button's own tool tip. The button owns it.
class HelpBalloon : public QFrame {
    Q_OBJECT

public:
    HelpBalloon(QAbstractButton* button, const QString& title, const QString& text);

    QString Title() const { return title_; }
    QString Text() const { return text_; }

    // Shows the balloon below the button (above it at the foot of the screen), its left edge
    // at the button's, or its right edge at the button's where it would leave the screen.
    void ShowAtButton();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractButton* button_;
    QString title_;
    QString text_;
};
