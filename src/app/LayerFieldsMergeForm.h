#pragma once

#include <QDialog>
#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gis/vector/GisFieldInfo.h"
#include "merge/FieldWizard.h"

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QRadioButton;
class QScrollBar;
class UserDialogs;

// The MIME type of a field button being dragged: "<dialog serial>:<button tag>", so that a drop
// from another wizard or another program is refused.
inline constexpr const char* kFieldButtonMimeType = "application/x-trasolit-field-button";

// Whether a mouse move with `held` buttons, now at `now` after a press at `pressed`, starts
// dragging a field button: the left button is held and the mouse has gone the desktop's drag
// distance.
bool StartsFieldDrag(const QPoint& pressed, const QPoint& now, Qt::MouseButtons held);

class TForm3;

// A field of one of the two lists. It is dragged into a slot and stays there until undone.
class FieldButton : public QPushButton {
    Q_OBJECT

public:
    FieldButton(TForm3& form, int tag, const QString& caption, QWidget* parent);

    int Tag() const { return tag_; }
    // 0 while the button stands in its list, 5 once placed in a slot.
    int Marker = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TForm3& form_;
    int tag_;
    QPoint pressed_;
};

// A destination slot: room for one output field and one source field, three radio buttons
// choosing the merged field's name and the field for a new name.
class DestinationSlot : public QFrame {
    Q_OBJECT

public:
    DestinationSlot(TForm3& form, int number, QWidget* parent);

    int Number() const { return number_; }
    // 1 times 3 when an output field stands in the slot, times 5 when a source field does.
    int N = 1;
    std::array<QRadioButton*, 3> Choices{};
    QLineEdit* NewName = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TForm3& form_;
    int number_;
};

// The field-merge wizard: the fields only the output layer has (left) and only the next source
// layer has (right) are dragged into destination slots and paired there; OK checks the pairs
// and fills Operations() with one record per used slot.
//
// Everything the dialog needs from the question is copied at construction: the question's
// fields and layers belong to the merge worker and may be gone once it stops waiting. The
// dialog does not depend on exec(); the caller may show it with open() and read the results on
// finished().
class TForm3 : public QDialog {
    Q_OBJECT

public:
    TForm3(QWidget* mainWindow, const trasolit::FieldWizardQuestion& question,
           UserDialogs& dialogs);
    ~TForm3() override;

    // The answer, filled at a successful OK; empty after a cancel or a refused OK.
    const trasolit::FieldOperations& Operations() const { return operations_; }
    // "Zastosuj do wszystkich podobnych" ticked at a successful OK.
    bool ReuseInRun() const { return reuseInRun_; }
    // "Zastosuj do podobnych w tej warstwie" ticked at a successful OK.
    bool ReuseInLayer() const { return reuseInLayer_; }

    // The drag payload of the field button with that tag.
    std::unique_ptr<QMimeData> FieldDragData(int tag) const;
    // The field button a drag payload names, or null when it is not one of this dialog's.
    FieldButton* DraggedButton(const QMimeData* data) const;

    // Handlers.
    void okButtonClick();
    void cancelButtonClick();
    void backOperationButtonClick();
    void FormShow();
    void FormClose();
    void FormHide();
    // True when the move started a drag (and the drag is over).
    bool SourceButtonMouseMove(FieldButton& button, const QPoint& pressed, const QPoint& now,
                               Qt::MouseButtons held);
    bool SourceButtonDragOver(const FieldButton& target, const FieldButton* dragged) const;
    bool DestinationButtonDragOver(const DestinationSlot& slot, const FieldButton* dragged) const;
    void DestinationButtonDragDrop(DestinationSlot& slot, FieldButton& button);
    void SourceScrollChange(int position);
    void SourceScroll2Change(int position);
    void DestinationScrollScroll(int position);
    void newNameFieldChange(int slot, const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A field as the dialog keeps it: its name and type, copied from the question.
    struct FieldCopy {
        std::string name;
        gis::GisFieldType type = gis::gisFieldTypeString;
    };
    // A layer's fields as FindField sees them: every field, deleted ones too, in order.
    struct LayerCopy {
        std::vector<FieldCopy> fields;
        // The type of the first field of that name ignoring case; null when there is none.
        const gis::GisFieldType* FindType(const std::string& name) const;
        bool Has(const std::string& name) const { return FindType(name) != nullptr; }
    };
    // One drop, as the undo takes it back.
    struct FieldMovementOperation {
        QWidget* origin = nullptr;  // the list the button came from
        DestinationSlot* slot = nullptr;
        int side = 0;  // 3: an output field, 5: a source field
        int top = 0;
        int left = 0;
        FieldButton* button = nullptr;
    };

    void BuildControls(const QString& layerName, const QString& sourcePath);
    void AddFieldButtons(QWidget* panel, const std::vector<FieldCopy>& fields, int firstTag);
    void MoveContents(QWidget* panel, int dx, int dy);
    // Shows the titled error box of a refused OK and empties the answer.
    void RefuseOk(const QString& text);

    QPointer<QWidget> mainWindow_;
    UserDialogs& dialogs_;
    int serial_;

    std::vector<FieldCopy> outputOnly_;
    std::vector<FieldCopy> sourceOnly_;
    LayerCopy output_;
    LayerCopy source_;

    trasolit::FieldOperations operations_;
    trasolit::FieldOperations scaledFields_;  // one per slot
    std::vector<FieldMovementOperation> undo_;
    std::vector<FieldButton*> fieldButtons_;  // by tag
    std::vector<DestinationSlot*> slots_;     // by number
    int notPlaced_ = 0;
    int lastSourceScroll_ = 0;
    int lastSourceScroll2_ = 0;
    int lastDestinationScroll_ = 0;
    bool reuseInRun_ = false;
    bool reuseInLayer_ = false;

    // The path of the occurrence whose fields differ, below the title.
    QLabel* SourcePathLabel = nullptr;
    QFrame* FieldsPanel = nullptr;
    QFrame* SourcePanel = nullptr;
    QFrame* SourcePanel2 = nullptr;
    QFrame* DestinationPanel = nullptr;
    QScrollBar* SourceScroll = nullptr;
    QScrollBar* SourceScroll2 = nullptr;
    QScrollBar* DestinationScroll = nullptr;
    QCheckBox* ApplyForSimilar = nullptr;
    QCheckBox* ApplyForAll = nullptr;
    QPushButton* backOperationButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
