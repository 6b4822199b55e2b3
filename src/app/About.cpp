/*
 * Draws the program's icon with vector painting and builds the about box around it. One drawing
 * routine serves every size: the icon is assembled from four separately drawn pixmaps, and the box
 * takes its window icon and its 64-pixel picture from that. The box is laid out once in its
 * constructor and then placed on a screen. Pixmaps need a running QGuiApplication, so none of this
 * may be called before one exists.
 */
#include "app/About.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

QPixmap DrawProgramIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 64-unit grid; at size 16 the factor is 0.25, so the 2-unit outline
    // becomes half a pixel.
    painter.scale(size / 64.0, size / 64.0);
    // Three sheets, back to front, each a slanted square: the layers being merged.
    const QColor fills[] = {QColor(0x9b, 0xc5, 0x8f), QColor(0x7f, 0xb3, 0xd5),
                            QColor(0xf2, 0xc1, 0x4e)};
    for (int i = 0; i < 3; ++i) {
        // Tops fall at 6, 21 and 36. Each sheet is 22 high, so it covers the upper 7 units of the
        // one before, and the last ends at 58, inside the grid.
        const double y = 6.0 + i * 15.0;
        QPainterPath sheet;
        sheet.moveTo(32, y);
        sheet.lineTo(60, y + 11);
        sheet.lineTo(32, y + 22);
        sheet.lineTo(4, y + 11);
        sheet.closeSubpath();
        painter.setPen(QPen(QColor(0x3a, 0x3a, 0x3a), 2));
        painter.setBrush(fills[i]);
        painter.drawPath(sheet);
    }
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        icon.addPixmap(DrawProgramIcon(size));
    }
    return icon;
}

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("O programie"));
    setWindowIcon(ProgramIcon());
    setFixedSize(441, 226);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setPixmap(ProgramIcon().pixmap(64, 64));

    auto* product = new QLabel(QStringLiteral("Trasolit"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    QFont productFont;
    productFont.setFamilies({QStringLiteral("Arial Black")});
    productFont.setStyleHint(QFont::SansSerif);
    productFont.setPixelSize(16);
    productFont.setBold(true);
    product->setFont(productFont);

    auto* support = new QLabel(QStringLiteral("Pomoc techniczna: "), this);
    QFont supportFont;
    supportFont.setFamilies({QStringLiteral("Tahoma")});
    supportFont.setStyleHint(QFont::SansSerif);
    supportFont.setPixelSize(16);
    support->setFont(supportFont);

    auto* contact = new QLabel(QString::fromUtf8(kSupportContact), this);
    contact->setObjectName(QStringLiteral("SupportContact"));
    QFont contactFont = supportFont;
    contactFont.setUnderline(true);
    contact->setFont(contactFont);
    QPalette red = contact->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    contact->setPalette(red);
    contact->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* supportLine = new QHBoxLayout;
    // The gap between the two labels is the trailing space in the first one's text.
    supportLine->setSpacing(0);
    supportLine->addWidget(support);
    supportLine->addWidget(contact);
    supportLine->addStretch();

    auto* texts = new QVBoxLayout;
    texts->addStretch();
    texts->addWidget(product);
    texts->addSpacing(16);
    texts->addLayout(supportLine);
    texts->addStretch();

    icon->setAlignment(Qt::AlignCenter);
    // Constructed on the window, this layout takes over the nested ones added to it, so nothing
    // here is deleted by hand.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(24);
    layout->addWidget(icon);
    layout->addLayout(texts, 1);

    // Centred on the desktop.
    if (const QScreen* screen =
            parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen()) {
        // The fixed size set above makes width() and height() valid before the first show. Adding
        // the area's left and top keeps the box on its own screen when that does not start at 0,0.
        const QRect area = screen->availableGeometry();
        move(area.left() + (area.width() - width()) / 2,
             area.top() + (area.height() - height()) / 2);
    }
}
