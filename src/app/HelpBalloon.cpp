/*
 * Builds a framed window of icon, title and text and drives it from the events of the button that
 * is its parent. The constructor lays out the labels once and installs the object as an event
 * filter on the button. The filter turns the button's tool-tip event into ShowAtButton, which
 * sizes and places the window, and hides it when the pointer leaves, the button is hidden or a
 * mouse button goes down on it.
 */
#include "app/HelpBalloon.h"

#include <algorithm>

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

HelpBalloon::HelpBalloon(QAbstractButton* button, const QString& title, const QString& text)
    : QFrame(button, Qt::ToolTip | Qt::FramelessWindowHint),
      button_(button),
      title_(title),
      text_(text) {
    setObjectName(QStringLiteral("HelpBalloon"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    setStyleSheet(QStringLiteral(
        "HelpBalloon { background: white; border: 1px solid #767676; border-radius: 4px; }"));

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* titleLabel = new QLabel(title_, this);
    titleLabel->setObjectName(QStringLiteral("HelpBalloonTitle"));
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);

    auto* textLabel = new QLabel(text_, this);
    textLabel->setObjectName(QStringLiteral("HelpBalloonText"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setWordWrap(false);

    auto* texts = new QVBoxLayout;
    texts->addWidget(titleLabel);
    texts->addWidget(textLabel);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 16, 10);
    layout->setSpacing(10);
    layout->addWidget(icon);
    layout->addLayout(texts);

    button_->installEventFilter(this);
}

void HelpBalloon::ShowAtButton() {
    // The size must be settled first, as the flips and limits below use width() and height().
    adjustSize();
    const QPoint buttonTopLeft = button_->mapToGlobal(QPoint(0, 0));
    QPoint position(buttonTopLeft.x(), buttonTopLeft.y() + button_->height() + 2);
    if (const QScreen* screen = button_->screen()) {
        const QRect area = screen->availableGeometry();
        // With an area ending at 1919, a button at x 1800 of width 40 and a balloon of width 300,
        // 2100 is too far right, so x becomes 1800 + 40 - 300 = 1540.
        if (position.x() + width() > area.right()) {
            position.setX(buttonTopLeft.x() + button_->width() - width());
        }
        if (position.y() + height() > area.bottom()) {
            position.setY(buttonTopLeft.y() - height() - 2);
        }
        // The left and top limits are applied last, so a balloon larger than the area keeps its
        // top left corner on the screen.
        position.setX(std::max(area.left(), std::min(position.x(), area.right() - width())));
        position.setY(std::max(area.top(), position.y()));
    }
    move(position);
    show();
}

bool HelpBalloon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button_) {
        switch (event->type()) {
            case QEvent::ToolTip:
                ShowAtButton();
                return true;  // in place of the button's own tool tip
            case QEvent::Leave:
            case QEvent::Hide:
            case QEvent::MouseButtonPress:
                // The event still goes on to the button, so a press also clicks it as usual.
                hide();
                break;
            default:
                break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
