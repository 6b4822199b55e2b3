/*
 * Runs a dialog in which fields of two layers are dragged as buttons from two lists into a row of
 * slots, to say how they merge. A drag carries the dialog's serial and a tag; the form turns these
 * back into a button, checks the target slot, moves the button there and notes the field's name in
 * scaledFields_ and the step in undo_. Buttons, slots and records are tied together by index, so
 * the order in which BuildControls creates them matters. OK checks the filled slots from left to
 * right and copies their records to operations_; a refusal or a cancel leaves operations_ empty.
 */
#include "app/LayerFieldsMergeForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <initializer_list>

#include "app/QtText.h"
#include "app/UserDialogs.h"
#include "gis/core/TextCompare.h"
#include "gis/vector/GisLayerVector.h"

namespace {

// Places of the controls in the dialog's client area, or in their container where noted.
// The source's path stands in a row of its own above FieldsPanel; everything below is moved
// down by that row.
constexpr int kPathRow = 20;
constexpr QSize kClientSize(649, 455 + kPathRow);
constexpr QRect kSourcePathLabel(8, 4, 633, 17);
constexpr QRect kFieldsPanel(8, 8 + kPathRow, 633, 410);
// In FieldsPanel.
constexpr QPoint kLabel1(28, 16);
constexpr QPoint kLabel2(320, 16);
constexpr QPoint kLabel3(16, 261);
constexpr QPoint kLabel4(88, 223);
constexpr QPoint kSourceFrame(24, 35);
constexpr QPoint kSourceFrame2(320, 35);
constexpr QPoint kDestinationFrame(16, 280);
// In the left and the right frame.
constexpr QRect kSourcePanel(8, 8, 233, 161);
constexpr QRect kSourceScroll(239, 8, 17, 161);
constexpr QRect kSourcePanel2(8, 8, 217, 161);
constexpr QRect kSourceScroll2(223, 8, 17, 161);
// In the slot row's frame.
constexpr QRect kDestinationPanel(0, 8, 601, 97);
constexpr QRect kDestinationScroll(0, 104, 601, 17);
// The pattern field button, in its list.
constexpr QRect kSourceButton(40, 16, 137, 17);
// The pattern slot in DestinationPanel, and its controls in a slot.
constexpr QRect kDestinationButton(8, 8, 177, 81);
// Row i of the choices lies level with row i of the controls beside it: the output field, the
// source field, the typed name (y 8, 32 and 56). okButtonClick stores the index as the record's
// Kind, so reordering the rows changes the answer.
constexpr std::array<QRect, 3> kChoices{QRect(8, 8, 17, 17), QRect(8, 32, 17, 17),
                                        QRect(8, 56, 17, 17)};
constexpr QRect kB1(32, 8, 137, 17);
constexpr QRect kB2(32, 32, 137, 17);
constexpr QRect kNewNameField(32, 56, 137, 19);
// In the client area, below FieldsPanel.
constexpr QRect kBackOperationButton(8, 424 + kPathRow, 65, 25);
constexpr QRect kApplyForSimilar(80, 424 + kPathRow, 209, 25);
constexpr QRect kApplyForAll(296, 424 + kPathRow, 185, 25);
constexpr QRect kOkButton(488, 424 + kPathRow, 73, 25);
constexpr QRect kCancelButton(568, 424 + kPathRow, 73, 25);

// The buttons of a list stand this far apart; one scroll step moves them further (the height
// plus 10), as the program always has.
constexpr int kButtonSpacing = kSourceButton.height() + 3;
// With a button height of 17, buttons stand 20 apart and a scroll step moves them by 27.
constexpr int kListScrollStep = kSourceButton.height() + 10;
// A slot is 177 wide, so slots start 187 apart and a step of the horizontal bar moves the row by
// exactly one slot.
constexpr int kSlotStep = kDestinationButton.width() + 10;

// A slot's N is a product of these two factors: 1 is empty, 3 holds an output field, 5 a source
// field, 15 both. They must stay different primes, since a side is tested with N % side and taken
// back with N / side.
constexpr int kOutputSide = 3;
constexpr int kSourceSide = 5;
// Stored in a button's Marker while it sits in a slot. It has the same value as kSourceSide but is
// not a factor of N; the two can change independently.
constexpr int kPlacedMarker = 5;

const char* const kErrorTitle = "Błąd łączenia pól";

// Every dialog gets its own number, so that a drag payload names the dialog it belongs to.
int nextSerial = 1;

QFrame* Panel(QWidget* parent, const QString& name, QFrame::Shadow shadow) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // The shadow constants and the frame shape are bits of one style value, hence the OR.
    panel->setFrameStyle(QFrame::StyledPanel | shadow);
    // Without this a child widget doesn't paint its palette's Window colour, and the white set on
    // the list views would not show.
    panel->setAutoFillBackground(true);
    return panel;
}

// The label takes its size from its text, so the dialog's font must be set before this is called.
QLabel* Label(QWidget* parent, const char* name, const char* text, QPoint place) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(place);
    label->adjustSize();
    return label;
}

QWidget* Frame(QWidget* parent, QPoint place, QSize size) {
    auto* frame = new QWidget(parent);
    frame->setGeometry(QRect(place, size));
    return frame;
}

QPushButton* PushButton(QWidget* parent, const char* name, const char* caption, QRect place) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(place);
    // Enter in a slot's name field presses nothing.
    button->setAutoDefault(false);
    return button;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* caption, QRect place) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(place);
    // Both reuse options start switched on; the user has to clear them to limit the answer to this
    // question.
    box->setChecked(true);
    return box;
}

// The range is inclusive and counts steps, not pixels: the scroll handlers multiply the position
// by a step size. A page step equals a single step, so a click in the trough also moves by one.
QScrollBar* ScrollBar(QWidget* parent, const char* name, Qt::Orientation orientation, QRect place,
                      int maximum) {
    auto* bar = new QScrollBar(orientation, parent);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setGeometry(place);
    bar->setRange(0, maximum);
    bar->setSingleStep(1);
    bar->setPageStep(1);
    return bar;
}

// The captions have just room in Tahoma; a wider face standing in for it is condensed until
// every caption fits its box.
void CondenseToFit(std::initializer_list<QCheckBox*> boxes) {
    const auto fit = [&] {
        for (const QCheckBox* box : boxes) {
            if (box->sizeHint().width() > box->width()) {
                return false;
            }
        }
        return true;
    };
    // Tries 95, 90 and so on down to 70, measuring again before each step. All boxes get the same
    // stretch so that they look alike, and at 70 the loop ends even if a caption is still too
    // wide.
    for (int stretch = 95; !fit() && stretch >= 70; stretch -= 5) {
        for (QCheckBox* box : boxes) {
            QFont font = box->font();
            font.setStretch(stretch);
            box->setFont(font);
        }
    }
}

}  // namespace

// The distance is the sum of the horizontal and vertical moves: with a start distance of 10, a
// move by (6, 4) starts a drag and one by (5, 4) is still a click. Without the left button held it
// is no drag at any distance.
bool StartsFieldDrag(const QPoint& pressed, const QPoint& now, Qt::MouseButtons held) {
    return (held & Qt::LeftButton) &&
           (now - pressed).manhattanLength() >= QApplication::startDragDistance();
}

// ---- FieldButton ----

FieldButton::FieldButton(TForm3& form, int tag, const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), form_(form), tag_(tag) {
    // The tag is the button's index in fieldButtons_, and the object name repeats it, as in
    // "Field4".
    setObjectName(QStringLiteral("Field%1").arg(tag));
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setAcceptDrops(true);
    setToolTip(caption);
    QPalette white = palette();
    white.setColor(QPalette::Button, Qt::white);
    setPalette(white);
}

void FieldButton::paintEvent(QPaintEvent*) {
    // A name longer than the button ends in an ellipsis; the tooltip has it whole.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style says how much of the button is left for text once its borders are taken off; the
    // full width would let the ellipsis run under the frame.
    const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
    option.text = option.fontMetrics.elidedText(text(), Qt::ElideRight, room);
    painter.drawControl(QStyle::CE_PushButton, option);
}

void FieldButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Kept in the button's own coordinates, the same as in mouseMoveEvent, so the two points
        // can be subtracted directly.
        pressed_ = event->position().toPoint();
    }
    QPushButton::mousePressEvent(event);
}

void FieldButton::mouseMoveEvent(QMouseEvent* event) {
    // True means that a whole drag has already run and ended inside the call, and the button may
    // now sit in a slot. The base class must not handle this move as well, as it would update the
    // pressed state from an old position.
    if (form_.SourceButtonMouseMove(*this, pressed_, event->position().toPoint(),
                                    event->buttons())) {
        return;
    }
    QPushButton::mouseMoveEvent(event);
}

void FieldButton::dragEnterEvent(QDragEnterEvent* event) {
    event->setAccepted(form_.SourceButtonDragOver(*this, form_.DraggedButton(event->mimeData())));
}

void FieldButton::dragMoveEvent(QDragMoveEvent* event) {
    event->setAccepted(form_.SourceButtonDragOver(*this, form_.DraggedButton(event->mimeData())));
}

void FieldButton::dropEvent(QDropEvent* event) {
    // Dropping on another field does nothing.
    event->ignore();
}

// ---- DestinationSlot ----

DestinationSlot::DestinationSlot(TForm3& form, int number, QWidget* parent)
    : QFrame(parent), form_(form), number_(number) {
    setObjectName(QStringLiteral("Slot%1").arg(number));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    // Needed for the drag events below to reach the slot.
    setAcceptDrops(true);
    // Slot 0 stands at x 8, slot 2 at 8 + 2 * 187 = 382. Scrolling later shifts the slots from
    // these places.
    setGeometry(kDestinationButton.translated(number * kSlotStep, 0));
    for (size_t i = 0; i < Choices.size(); ++i) {
        // Radio buttons with the same parent exclude one another, so making the slot the parent
        // gives each slot its own group of three.
        Choices[i] = new QRadioButton(this);
        Choices[i]->setObjectName(objectName() + QStringLiteral("Rad%1").arg(i + 1));
        Choices[i]->setGeometry(kChoices[i]);
    }
    Choices[0]->setChecked(true);
    NewName = new QLineEdit(this);
    NewName->setObjectName(objectName() + QStringLiteral("NewName"));
    NewName->setGeometry(kNewNameField);
}

void DestinationSlot::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // The places of the two fields, under the buttons once they are dropped.
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    for (const QRect& place : {kB1, kB2}) {
        // A one-pixel outline drawn by drawRect is a pixel wider and higher than its rectangle.
        // Taking one off makes it cover exactly the 137 by 17 area that the dropped button will
        // hide.
        painter.drawRect(place.adjusted(0, 0, -1, -1));
    }
}

void DestinationSlot::dragEnterEvent(QDragEnterEvent* event) {
    if (form_.DestinationButtonDragOver(*this, form_.DraggedButton(event->mimeData()))) {
        // The drag offers only a move, so the action is set explicitly instead of taking whatever
        // was proposed.
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DestinationSlot::dragMoveEvent(QDragMoveEvent* event) {
    if (form_.DestinationButtonDragOver(*this, form_.DraggedButton(event->mimeData()))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void DestinationSlot::dropEvent(QDropEvent* event) {
    FieldButton* button = form_.DraggedButton(event->mimeData());
    // The slot is asked again at the drop itself, because DestinationButtonDragDrop changes the
    // form's state. The null test comes first, as the button is dereferenced below.
    if (button == nullptr || !form_.DestinationButtonDragOver(*this, button)) {
        event->ignore();
        return;
    }
    form_.DestinationButtonDragDrop(*this, *button);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// ---- TForm3 ----

const gis::GisFieldType* TForm3::LayerCopy::FindType(const std::string& name) const {
    const std::string folded = gis::FoldCaseLocale(name);
    for (const FieldCopy& field : fields) {
        if (gis::FoldCaseLocale(field.name) == folded) {
            return &field.type;
        }
    }
    return nullptr;
}

TForm3::TForm3(QWidget* mainWindow, const trasolit::FieldWizardQuestion& question,
               UserDialogs& dialogs)
    : QDialog(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      mainWindow_(mainWindow),
      dialogs_(dialogs),
      serial_(nextSerial++) {
    // The main window takes no input while the dialog is built; it is not hidden, as hiding and
    // showing a top-level window again moves it on some window systems.
    if (mainWindow_ != nullptr) {
        mainWindow_->setEnabled(false);
    }

    // Everything needed later is copied now: the question's fields and layers belong to the
    // merge worker.
    const auto copyList = [](const std::vector<const gis::GisFieldInfo*>& fields) {
        std::vector<FieldCopy> copies;
        for (const gis::GisFieldInfo* field : fields) {
            if (field != nullptr) {
                copies.push_back({field->Name, field->FieldType});
            }
        }
        return copies;
    };
    // These two lists must be filled before output_ and source_, which fall back on them when a
    // layer is null.
    outputOnly_ = copyList(question.outputOnlyFields);
    sourceOnly_ = copyList(question.sourceOnlyFields);
    const auto copyLayer = [](const gis::GisLayerVector* layer,
                              const std::vector<FieldCopy>& listed) {
        LayerCopy copy;
        if (layer == nullptr) {
            // Without a layer the listed fields are all that is known, so type and name checks
            // work on those alone.
            copy.fields = listed;
            return copy;
        }
        // Deleted fields too: FindField finds them.
        for (const auto& field : layer->Fields()) {
            copy.fields.push_back({field->Name, field->FieldType});
        }
        return copy;
    };
    output_ = copyLayer(question.output, outputOnly_);
    source_ = copyLayer(question.source, sourceOnly_);

    BuildControls(FromUtf8(question.layerName),
                  question.source != nullptr ? FromUtf8(question.source->Path()) : QString());

    if (mainWindow_ != nullptr) {
        mainWindow_->setEnabled(true);
    }
}

TForm3::~TForm3() = default;

void TForm3::BuildControls(const QString& layerName, const QString& sourcePath) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QString::fromUtf8("Łączenie pól dla warstwy: ") + layerName);
    // Set before any child is made: labels size themselves by the inherited font, and the path
    // below is measured with it.
    setFont(PixelFont(QStringLiteral("Tahoma"), QFont::SansSerif, 11));
    setFixedSize(kClientSize);

    // Which occurrence brought the fields on the right: its whole path, shortened in the middle
    // when it does not fit (the tool tip keeps it whole).
    SourcePathLabel = new QLabel(this);
    SourcePathLabel->setObjectName(QStringLiteral("SourcePathLabel"));
    SourcePathLabel->setGeometry(kSourcePathLabel);
    const QString native = QDir::toNativeSeparators(sourcePath);
    const QString caption = QString::fromUtf8("Pola kolejnej warstwy z pliku: ");
    SourcePathLabel->setText(
        caption +
        SourcePathLabel->fontMetrics().elidedText(
            native, Qt::ElideMiddle,
            kSourcePathLabel.width() - SourcePathLabel->fontMetrics().horizontalAdvance(caption)));
    SourcePathLabel->setToolTip(native);

    const int m = static_cast<int>(outputOnly_.size());
    const int s = static_cast<int>(sourceOnly_.size());
    // Counts the fields still in the lists. A drop takes one off, an undo adds one, and OK shows a
    // notice while it isn't zero.
    notPlaced_ = m + s;
    lastSourceScroll_ = lastSourceScroll2_ = lastDestinationScroll_ = 0;

    FieldsPanel = Panel(this, QStringLiteral("FieldsPanel"), QFrame::Raised);
    FieldsPanel->setGeometry(kFieldsPanel);
    Label(FieldsPanel, "Label1", "Dotychczas sklejone warstwy", kLabel1);
    Label(FieldsPanel, "Label2", "Pola kolejnej warstwy", kLabel2);
    Label(FieldsPanel, "Label3", "Warstwa wynikowa", kLabel3);
    Label(FieldsPanel, "Label4",
          "Przeciągnij i upuść przycisk z nazwą pola do warstwy wynikowej dla wybranej reguły",
          kLabel4);

    // Each list is a panel as tall as its buttons need, seen through a view of fixed size beside
    // its scroll bar. The view is white and framed, so the list reads as one box however short
    // the panel is; the panel, white too, only carries the buttons.
    const auto list = [&](QPoint framePlace, QRect panelPlace, QRect scrollPlace,
                          const char* panelName, const char* scrollName, int count,
                          QScrollBar*& scroll) -> QFrame* {
        // Adds the panel's left and top margins again on the far sides. The left list gets 239 +
        // 17 + 8 = 264 by 8 + 161 + 8 = 177.
        QWidget* frame = Frame(FieldsPanel, framePlace,
                               QSize(scrollPlace.right() + 1 + panelPlace.left(),
                                     panelPlace.bottom() + 1 + panelPlace.top()));
        QFrame* view =
            Panel(frame, QString::fromLatin1(panelName) + QStringLiteral("View"), QFrame::Sunken);
        QPalette white = view->palette();
        white.setColor(QPalette::Window, Qt::white);
        view->setPalette(white);
        view->setGeometry(panelPlace);
        auto* panel = new QFrame(view);
        panel->setObjectName(QString::fromLatin1(panelName));
        panel->setPalette(white);
        // The last button ends at 20 * count + 13, so the extra 30 leaves 17 pixels below it. With
        // 10 buttons the panel is 230 high and the view shows 161 of them.
        panel->setGeometry(0, 0, panelPlace.width(), count * kButtonSpacing + 30);
        // Up to five fields give an empty range and nothing to scroll; eight give positions 0 to
        // 3.
        scroll = ScrollBar(frame, scrollName, Qt::Vertical, scrollPlace, count > 5 ? count - 5 : 0);
        return panel;
    };
    SourcePanel = list(kSourceFrame, kSourcePanel, kSourceScroll, "SourcePanel", "SourceScroll", m,
                       SourceScroll);
    SourcePanel2 = list(kSourceFrame2, kSourcePanel2, kSourceScroll2, "SourcePanel2",
                        "SourceScroll2", s, SourceScroll2);
    // The output fields must come first: tags continue from one list to the next and double as
    // indexes into fieldButtons_. With 3 output and 2 source fields the tags are 0 to 2 and 3 to
    // 4, and a tag of m or more marks a source field.
    AddFieldButtons(SourcePanel, outputOnly_, 0);
    AddFieldButtons(SourcePanel2, sourceOnly_, m);
    // One record per slot, and as many slots as fields, so there is room even if no two fields
    // share a slot. The size stays fixed from here on, as slot numbers index it.
    scaledFields_.assign(static_cast<size_t>(m + s), trasolit::ScaledField{});

    QWidget* destinationFrame =
        Frame(FieldsPanel, kDestinationFrame,
              QSize(kDestinationPanel.width(), kDestinationScroll.bottom() + 1));
    DestinationPanel = Panel(destinationFrame, QStringLiteral("DestinationPanel"), QFrame::Sunken);
    DestinationPanel->setGeometry(kDestinationPanel);
    // From four slots on, the last position brings the final three into view: with ten slots it is
    // 7, which moves slot 7 from x 1317 back to 8.
    DestinationScroll = ScrollBar(destinationFrame, "DestinationScroll", Qt::Horizontal,
                                  kDestinationScroll, m + s < 4 ? 3 : m + s - 3);
    for (int n = 0; n < m + s; ++n) {
        auto* slot = new DestinationSlot(*this, n, DestinationPanel);
        // The slot number is captured by value, as n changes with the loop. It leads the typed
        // text to the record of the same index.
        connect(slot->NewName, &QLineEdit::textChanged, this,
                [this, n](const QString& text) { newNameFieldChange(n, text); });
        slots_.push_back(slot);
    }

    connect(SourceScroll, &QScrollBar::valueChanged, this, &TForm3::SourceScrollChange);
    connect(SourceScroll2, &QScrollBar::valueChanged, this, &TForm3::SourceScroll2Change);
    connect(DestinationScroll, &QScrollBar::valueChanged, this, &TForm3::DestinationScrollScroll);

    ApplyForSimilar =
        CheckBox(this, "ApplyForSimilar", "Zastosuj do podobnych w tej warstwie", kApplyForSimilar);
    ApplyForAll = CheckBox(this, "ApplyForAll", "Zastosuj do wszystkich podobnych", kApplyForAll);
    CondenseToFit({ApplyForSimilar, ApplyForAll});
    backOperationButton = PushButton(this, "backOperationButton", "Cofnij", kBackOperationButton);
    okButton = PushButton(this, "okButton", "OK", kOkButton);
    cancelButton = PushButton(this, "cancelButton", "Anuluj", kCancelButton);
    connect(backOperationButton, &QPushButton::clicked, this, &TForm3::backOperationButtonClick);
    connect(okButton, &QPushButton::clicked, this, &TForm3::okButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &TForm3::cancelButtonClick);
}

// Tags run on from firstTag in list order. Since the buttons are appended to fieldButtons_,
// firstTag must equal its size at the call for tag and index to agree.
void TForm3::AddFieldButtons(QWidget* panel, const std::vector<FieldCopy>& fields, int firstTag) {
    for (size_t j = 0; j < fields.size(); ++j) {
        const int tag = firstTag + static_cast<int>(j);
        auto* button = new FieldButton(*this, tag, FromUtf8(fields[j].name), panel);
        button->setGeometry(kSourceButton.translated(0, static_cast<int>(j) * kButtonSpacing));
        fieldButtons_.push_back(button);
    }
}

std::unique_ptr<QMimeData> TForm3::FieldDragData(int tag) const {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kFieldButtonMimeType),
                  QByteArray::number(serial_) + ':' + QByteArray::number(tag));
    return data;
}

// Reads back what FieldDragData wrote and returns null for anything else: another format, a wrong
// number of parts, a part that isn't a number, another dialog's serial, or a tag out of range. The
// handlers pass that null on as a refusal.
FieldButton* TForm3::DraggedButton(const QMimeData* data) const {
    const QString type = QString::fromLatin1(kFieldButtonMimeType);
    if (data == nullptr || !data->hasFormat(type)) {
        return nullptr;
    }
    const QList<QByteArray> parts = data->data(type).split(':');
    bool serialRead = false, tagRead = false;
    // toInt gives 0 when it fails, so the flag is checked as well as the value.
    if (parts.size() != 2 || parts[0].toInt(&serialRead) != serial_ || !serialRead) {
        return nullptr;
    }
    const int tag = parts[1].toInt(&tagRead);
    if (!tagRead || tag < 0 || tag >= static_cast<int>(fieldButtons_.size())) {
        return nullptr;
    }
    return fieldButtons_[static_cast<size_t>(tag)];
}

bool TForm3::SourceButtonMouseMove(FieldButton& button, const QPoint& pressed, const QPoint& now,
                                   Qt::MouseButtons held) {
    if (!StartsFieldDrag(pressed, now, held)) {
        return false;
    }
    // Qt deletes the drag once it is over.
    auto* drag = new QDrag(&button);
    // The drag takes ownership of the data, hence the release.
    drag->setMimeData(FieldDragData(button.Tag()).release());
    drag->setPixmap(button.grab());
    // Holds the picture at the point where the button was pressed, so it doesn't jump when the
    // drag starts.
    drag->setHotSpot(pressed);
    // Blocks until the drag ends. A drop on a slot runs DestinationButtonDragDrop inside this
    // call, so the button may have a new parent and place afterwards; it still exists.
    drag->exec(Qt::MoveAction);
    // The release went to the drag: the button would stay pressed.
    button.setDown(false);
    return true;
}

bool TForm3::SourceButtonDragOver(const FieldButton& target, const FieldButton* dragged) const {
    // Another field shows an accepting cursor although a drop there changes nothing; the button
    // under its own drag does not.
    return dragged != nullptr && dragged != &target;
}

bool TForm3::DestinationButtonDragOver(const DestinationSlot& slot,
                                       const FieldButton* dragged) const {
    // A placed button can still start a drag, but no slot takes it. It leaves its slot through the
    // undo button instead.
    if (dragged == nullptr || dragged->Marker == kPlacedMarker) {
        return false;
    }
    const bool isSource = dragged->Tag() >= static_cast<int>(outputOnly_.size());
    // A slot takes one field per side. With N at 5 a second source field is refused (5 % 5 is 0),
    // while an output field still fits (5 % 3 is 2).
    return isSource ? slot.N % kSourceSide != 0 : slot.N % kOutputSide != 0;
}

void TForm3::DestinationButtonDragDrop(DestinationSlot& slot, FieldButton& button) {
    const int m = static_cast<int>(outputOnly_.size());
    trasolit::ScaledField& record = scaledFields_[static_cast<size_t>(slot.Number())];
    const bool isSource = button.Tag() >= m;
    const int side = isSource ? kSourceSide : kOutputSide;
    if (slot.N % side == 0) {
        return;
    }
    undo_.push_back(
        {isSource ? SourcePanel2 : SourcePanel, &slot, side, button.y(), button.x(), &button});
    --notPlaced_;
    button.setParent(&slot);
    button.setGeometry(isSource ? kB2 : kB1);
    // Changing a widget's parent hides it, so it has to be shown again.
    button.show();
    button.Marker = kPlacedMarker;
    // The first field in an empty slot selects the choice beside it. A second one leaves the
    // choice alone, so that it doesn't override what the user has picked since.
    if (slot.N == 1) {
        slot.Choices[isSource ? 1 : 0]->setChecked(true);
    }
    // Comes after the test for an empty slot above. Dropping a source and then an output field
    // takes N from 1 to 5 to 15.
    slot.N *= side;
    if (isSource) {
        record.SourceFieldName = sourceOnly_[static_cast<size_t>(button.Tag() - m)].name;
    } else {
        record.OutputFieldName = outputOnly_[static_cast<size_t>(button.Tag())].name;
    }
}

void TForm3::backOperationButtonClick() {
    if (undo_.empty()) {
        return;
    }
    // A copy, as the entry itself is removed at the end.
    const FieldMovementOperation operation = undo_.back();
    ++notPlaced_;
    FieldButton* button = operation.button;
    // The side alone tells which list the button came from. As in the drop, the new parent hides
    // it until show is called.
    button->setParent(operation.side == kSourceSide ? SourcePanel2 : SourcePanel);
    button->move(operation.left, operation.top);
    button->show();
    // Only this side's name is cleared. The slot may still hold a field on the other side, and a
    // typed name stays.
    trasolit::ScaledField& record = scaledFields_[static_cast<size_t>(operation.slot->Number())];
    if (operation.side == kSourceSide) {
        record.SourceFieldName.clear();
    } else {
        record.OutputFieldName.clear();
    }
    // Exact division, since the drop multiplied by the same factor: undoing the source side of a
    // full slot gives 15 / 5 = 3.
    operation.slot->N /= operation.side;
    // Lets slots accept the button again.
    button->Marker = 0;
    undo_.pop_back();
}

void TForm3::newNameFieldChange(int slot, const QString& text) {
    // Stored as UTF-8 on each change, whichever choice is selected. okButtonClick looks at it only
    // for the third choice.
    scaledFields_[static_cast<size_t>(slot)].NewFieldName = text.toStdString();
}

// Moves the direct children and not the panel. The controls inside a slot have places relative to
// it and follow by themselves; moving them too would shift them twice.
void TForm3::MoveContents(QWidget* panel, int dx, int dy) {
    for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->move(child->pos() + QPoint(dx, dy));
    }
}

void TForm3::SourceScrollChange(int position) {
    // Works on the difference from the last position, so the position must be saved after each
    // move. Going from 2 to 5 moves the buttons up by 3 * 27 = 81. Buttons already in slots have
    // left this panel and stay put.
    MoveContents(SourcePanel, 0, -kListScrollStep * (position - lastSourceScroll_));
    lastSourceScroll_ = position;
}

void TForm3::SourceScroll2Change(int position) {
    MoveContents(SourcePanel2, 0, -kListScrollStep * (position - lastSourceScroll2_));
    lastSourceScroll2_ = position;
}

void TForm3::DestinationScrollScroll(int position) {
    MoveContents(DestinationPanel, -kSlotStep * (position - lastDestinationScroll_), 0);
    lastDestinationScroll_ = position;
}

void TForm3::RefuseOk(const QString& text) {
    dialogs_.ShowError(this, QString::fromUtf8(kErrorTitle), text);
    // okButtonClick may have added earlier slots before it met the bad one. They are dropped so
    // that no half answer remains; the dialog stays open with its slots as they were.
    operations_.clear();
}

// Builds the answer from the slots, left to right, and closes the dialog only if all filled slots
// pass. The records in scaledFields_ outlive a refusal, so the user can correct one slot and press
// OK again.
void TForm3::okButtonClick() {
    // Starts from nothing each time, so that a repeated OK can't add a slot twice.
    operations_.clear();
    for (size_t n = 0; n < slots_.size(); ++n) {
        trasolit::ScaledField& record = scaledFields_[n];
        const bool hasOutput = !record.OutputFieldName.empty();
        const bool hasSource = !record.SourceFieldName.empty();
        if (!hasOutput && !hasSource) {
            // A slot without a field is left out even if a name was typed in it.
            continue;
        }
        if (hasOutput && hasSource) {
            const gis::GisFieldType* outputType = output_.FindType(record.OutputFieldName);
            const gis::GisFieldType* sourceType = source_.FindType(record.SourceFieldName);
            // Two fields in one slot must have the same type, whichever name is chosen. A type
            // that isn't found does not block the merge.
            if (outputType != nullptr && sourceType != nullptr && *outputType != *sourceType) {
                RefuseOk(QString::fromUtf8("Pola są innego typu: [") +
                         FromUtf8(record.SourceFieldName) + QStringLiteral("] i [") +
                         FromUtf8(record.OutputFieldName) + QStringLiteral("]"));
                return;
            }
        }
        const QString noName = QString::fromUtf8("Nie wybrano nazwy dla nowego pola");
        const DestinationSlot& slot = *slots_[n];
        if (slot.Choices[0]->isChecked()) {
            record.Kind = 0;
            // The choice can point at an empty side: a slot with just a source field fails here if
            // the user selects the first row.
            if (!hasOutput) {
                RefuseOk(noName);
                return;
            }
        } else if (slot.Choices[1]->isChecked()) {
            record.Kind = 1;
            if (!hasSource) {
                RefuseOk(noName);
                return;
            }
        } else if (slot.Choices[2]->isChecked()) {
            record.Kind = 2;
            if (record.NewFieldName.empty()) {
                RefuseOk(noName);
                return;
            }
            // A new name must be free in both layers. Their copies hold deleted fields too, so the
            // name of a deleted field is refused as well.
            if (output_.Has(record.NewFieldName) || source_.Has(record.NewFieldName)) {
                RefuseOk(QString::fromUtf8("Pole o wybranej nazwie: [") +
                         FromUtf8(record.NewFieldName) +
                         QString::fromUtf8("] już istnieje. Wybierz inne."));
                return;
            }
        }
        operations_.push_back(record);
    }
    // Read only after all slots have passed, so a refused OK leaves both settings as they were.
    reuseInLayer_ = ApplyForSimilar->isChecked();
    reuseInRun_ = ApplyForAll->isChecked();
    // Fields left in the lists don't prevent OK; the user is merely told before the dialog closes.
    if (notPlaced_ != 0) {
        dialogs_.ShowMessage(
            this, QString::fromUtf8("Niewykorzystane pola zostaną dodane automatycznie"));
    }
    accept();
}

void TForm3::cancelButtonClick() {
    dialogs_.ShowMessage(this, QString::fromUtf8("Pola zostaną dodane automatycznie"));
    operations_.clear();
    reject();
}

void TForm3::FormShow() {
    // Centres on the screen that shows the main window, which on a system with several screens
    // need not be the primary one.
    const QScreen* screen = mainWindow_ != nullptr ? mainWindow_->screen() : this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->geometry();
    // Includes the title bar and borders, so the whole window is centred, not just its contents.
    // An outer size of 655 by 500 on a 1920 by 1080 screen lands at (632, 290).
    const QSize outer = frameGeometry().size();
    // The screen's own offset is added, as a second screen doesn't start at 0.
    move(area.left() + (area.width() - outer.width()) / 2,
         area.top() + (area.height() - outer.height()) / 2);
}

void TForm3::FormClose() {
    if (mainWindow_ != nullptr) {
        mainWindow_->setEnabled(true);
    }
}

void TForm3::FormHide() {
    if (mainWindow_ != nullptr) {
        mainWindow_->setEnabled(true);
    }
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored.
    // Centring then would undo a place the user has moved the dialog to.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TForm3::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Minimising also hides the window, but the dialog is still in use then, so the main window is
    // left as it is.
    if (!event->spontaneous()) {
        FormHide();
    }
}

void TForm3::closeEvent(QCloseEvent* event) {
    // The window's close button cancels without a message; the answer is only filled by an OK
    // that closes the dialog at once, so it is empty here.
    FormClose();
    QDialog::closeEvent(event);
}

void TForm3::keyPressEvent(QKeyEvent* event) {
    // Escape answers as the cancel button does, with its message.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through the button to reach cancelButtonClick. The base class would reject without
        // a message, so the event must not be passed on afterwards.
        cancelButton->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
