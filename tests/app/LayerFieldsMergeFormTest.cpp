/*
 * Drives the field-merge wizard as a user would, by drag events, clicks and typed names, and
 * checks the layout, the placement of the field buttons and the answer it gives. The fixture
 * builds two small layers and a question, opens the dialog and records how it finished and which
 * answer could be read at that moment. Drags go through FieldDragData and are sent straight to a
 * widget, so no mouse or event loop is needed. Buttons are addressed by tag, counted through the
 * output's fields and then the source's. The message boxes go to a recorder in the fixture, which
 * keeps them for the whole test.
 */
#include "app/LayerFieldsMergeForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WindowHarness.h"
#include "gis/vector/GisLayerVector.h"

namespace {

using namespace app_test;
using gis::GisFieldType;
using trasolit::ScaledField;

constexpr GisFieldType kText = gis::gisFieldTypeString;
constexpr GisFieldType kNumber = gis::gisFieldTypeNumber;
// The occurrence whose fields differ.
const std::filesystem::path kSourcePath = "/dane/Gmina Łęknica/2010/drogi_gminne.shp";

// The name is a borrowed pointer: a caller that builds names at run time must keep the strings
// alive until Ask has returned.
struct Field {
    const char* name;
    GisFieldType type = kText;
};

// The title of a refusal at OK, the message of an OK that leaves fields unplaced, and the message
// of a cancel. The last two go to Messages, refusals to Errors, so a test can tell them apart.
const QString kErrorTitle = QString::fromUtf8("Błąd łączenia pól");
const QString kLeftOver = QString::fromUtf8("Niewykorzystane pola zostaną dodane automatycznie");
const QString kCancelled = QString::fromUtf8("Pola zostaną dodane automatycznie");

// Answers are compared as text, so a failed check prints the records readably. The record {0, "A",
// "B", ""} becomes "(0, A, B, ) "; the order of the records counts, and an empty answer gives an
// empty string.
std::string Describe(const trasolit::FieldOperations& operations) {
    std::string text;
    for (const ScaledField& r : operations) {
        text += "(" + std::to_string(r.Kind) + ", " + r.OutputFieldName + ", " + r.SourceFieldName +
                ", " + r.NewFieldName + ") ";
    }
    return text;
}

// The events a drag of the field button `tag` delivers to `target` while the mouse is over it;
// true when the target takes it. Qt delivers a drop only to the widget that took the last move.
bool Enters(const QMimeData& data, QWidget* target) {
    // A point in the target's own coordinates. The events are sent to the target directly, so
    // nothing looks up which widget lies under the point, and a slot scrolled out of sight can be
    // tested as well.
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A widget that refuses the enter event gets no move events from Qt, so none is sent here
    // either.
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    return move.isAccepted();
}

void Leave(QWidget* target) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
}

// The drag passes over `target` and leaves it.
bool DragOver(const TForm3& dialog, int tag, QWidget* target) {
    // The events keep only a pointer to the data, which must therefore live until the last of them
    // has been handled.
    const std::unique_ptr<QMimeData> data = dialog.FieldDragData(tag);
    const bool accepted = Enters(*data, target);
    Leave(target);
    return accepted;
}

// The drag is let go over `target`; true when the drop was taken.
bool Drop(const TForm3& dialog, int tag, QWidget* target) {
    const std::unique_ptr<QMimeData> data = dialog.FieldDragData(tag);
    // A refused drag ends with a leave and no drop event, as in Qt. Sending the drop regardless
    // would test a path that the user cannot reach.
    if (!Enters(*data, target)) {
        Leave(target);
        return false;
    }
    QDropEvent drop(QPointF(20, 20), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// A main window and a wizard for one question. The output and the source layer share the
// field ID and have the given fields of their own besides; `extraOutput` and `extraSource`
// are fields of the layers that are in neither list. The layers are freed as soon as the
// dialog is built, as the merge worker's may be: nothing after the constructor may read them.
class Wizard : public testing::Test {
protected:
    // The window is shown before a dialog exists, so the tests can check that opening and
    // finishing the wizard leaves it visible and enabled.
    Wizard() { mainWindow.show(); }

    // Tags follow the order of the arguments: with two output fields and one source field, the
    // output's are 0 and 1 and the source's is 2. A second call in the same test replaces the
    // dialog, but the recorded messages and the last result stay as they were.
    void Ask(std::vector<Field> outputOnly, std::vector<Field> sourceOnly,
             std::vector<Field> extraOutput = {}, std::vector<Field> extraSource = {}) {
        auto output = std::make_unique<gis::GisLayerVector>();
        auto source = std::make_unique<gis::GisLayerVector>();
        trasolit::FieldWizardQuestion question;
        question.layerName = "drogi_gminne";
        question.output = output.get();
        question.source = source.get();
        source->SetPath(kSourcePath.string());
        // ID is in both layers, so it belongs to neither list and gets no button, yet its name is
        // taken: the refusal of "id" as a new name depends on it.
        output->AddField("ID", kNumber, 10, 0);
        source->AddField("ID", kNumber, 10, 0);
        // The question refers to the field objects of the layer, so each pointer is taken from the
        // list's end right after its field is added.
        for (const Field& f : outputOnly) {
            output->AddField(f.name, f.type, 20, 0);
            question.outputOnlyFields.push_back(output->Fields().back().get());
        }
        for (const Field& f : sourceOnly) {
            source->AddField(f.name, f.type, 20, 0);
            question.sourceOnlyFields.push_back(source->Fields().back().get());
        }
        // These fields are left out of the question's lists, so they show up only when a new name
        // typed by the user collides with theirs.
        for (const Field& f : extraOutput) {
            output->AddField(f.name, f.type, 20, 0);
        }
        for (const Field& f : extraSource) {
            source->AddField(f.name, f.type, 20, 0);
        }
        dialog = std::make_unique<TForm3>(&mainWindow, question, dialogs);
        output.reset();
        source.reset();
        // The answer is read inside the signal as well as after it, because a caller may fetch it
        // there: it has to be complete before the dialog announces its end.
        QObject::connect(dialog.get(), &QDialog::finished, [this](int result) {
            finishedWith = result;
            answerAtFinish = dialog->Operations();
        });
        // As the caller shows it.
        dialog->open();
    }

    // Found by object name, "Field0" for tag 0, so the search works whether the button lies in its
    // list or in a slot. A missing button is recorded as a failure and null is returned, since the
    // ASSERT macros cannot leave a function that returns a value.
    FieldButton* Button(int tag) const {
        auto* button = dialog->findChild<FieldButton*>(QStringLiteral("Field%1").arg(tag));
        EXPECT_NE(button, nullptr) << "field button " << tag;
        return button;
    }
    DestinationSlot* Slot(int n) const {
        auto* slot = dialog->findChild<DestinationSlot*>(QStringLiteral("Slot%1").arg(n));
        EXPECT_NE(slot, nullptr) << "slot " << n;
        return slot;
    }
    // Push buttons are the default type; labels, boxes and scroll bars must be named, as in
    // Control<QLabel>("Label4").
    template <typename T = QPushButton>
    T* Control(const char* name) const {
        T* control = Find<T>(dialog.get(), name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // The index of the selected radio button, which is also the Kind of the record the slot gives:
    // 0 keeps the output's name, 1 takes the source's, 2 uses the typed one. -1 means that none is
    // selected.
    int CheckedChoice(int n) const {
        for (int i = 0; i < 3; ++i) {
            if (Slot(n)->Choices[static_cast<size_t>(i)]->isChecked()) {
                return i;
            }
        }
        return -1;
    }
    // Mind the order of the arguments: Drop takes the tag first, Accepts the slot first. Drop(1,
    // 0) lets button 1 go over slot 0, while Accepts(0, 1) asks whether slot 0 would take button
    // 1. The "::" is needed because the member hides the free function of the same name.
    bool Drop(int tag, int slot) const { return ::Drop(*dialog, tag, Slot(slot)); }
    bool Accepts(int slot, int tag) const { return DragOver(*dialog, tag, Slot(slot)); }

    // Members are destroyed in reverse order, so the dialog goes before the recorder it was given
    // and before its parent window. With the window first, Qt would delete the child dialog and
    // the unique_ptr would delete it again.
    QMainWindow mainWindow;
    RecordingDialogs dialogs;
    std::unique_ptr<TForm3> dialog;
    // Empty until the dialog has finished, which is how a refused OK is told from a rejected
    // dialog.
    std::optional<int> finishedWith;
    trasolit::FieldOperations answerAtFinish;
};

TEST_F(Wizard, ShowsBothListsAndOneSlotPerField) {
    Ask({{"Nazwa"}, {"Kod"}, {"Właściciel"}}, {{"NAZWA_GM"}, {"Źródło"}});
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Łączenie pól dla warstwy: drogi_gminne"));
    // The standard layout, one row taller for the source's path above it.
    EXPECT_EQ(dialog->size(), QSize(649, 475));
    EXPECT_EQ(Control<QLabel>("SourcePathLabel")->text(),
              QString::fromUtf8("Pola kolejnej warstwy z pliku: ") + Native(kSourcePath));
    EXPECT_EQ(Control<QLabel>("SourcePathLabel")->geometry(), QRect(8, 4, 633, 17));
    EXPECT_EQ(Control<QWidget>("FieldsPanel")->geometry(), QRect(8, 28, 633, 410));
    EXPECT_EQ(dialog->font().pixelSize(), 11);
    EXPECT_EQ(dialog->font().families().value(0), "Tahoma");
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_TRUE(mainWindow.isVisible());

    // Tags run through the left list, then the right one; each list stacks its buttons 20 apart.
    const std::vector<std::pair<const char*, QWidget*>> buttons = {
        {"Nazwa", Control<QWidget>("SourcePanel")},
        {"Kod", Control<QWidget>("SourcePanel")},
        {"Właściciel", Control<QWidget>("SourcePanel")},
        {"NAZWA_GM", Control<QWidget>("SourcePanel2")},
        {"Źródło", Control<QWidget>("SourcePanel2")}};
    // The row of each tag within its own list: the count starts again at the right list. Tag 2
    // lies at 16 + 2 * 20 = 56, tag 3 at 16 again.
    const int rows[] = {0, 1, 2, 0, 1};
    for (int tag = 0; tag < 5; ++tag) {
        FieldButton* button = Button(tag);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(buttons[tag].first));
        EXPECT_EQ(button->parentWidget(), buttons[tag].second) << tag;
        EXPECT_EQ(button->geometry(), QRect(40, 16 + rows[tag] * 20, 137, 17)) << tag;
        EXPECT_EQ(button->Marker, 0);
    }
    // The panel grows with its fields, 20 for each and 30 besides: 90 for three fields, 70 for
    // two.
    EXPECT_EQ(Control<QWidget>("SourcePanel")->height(), 3 * 20 + 30);
    EXPECT_EQ(Control<QWidget>("SourcePanel2")->height(), 2 * 20 + 30);

    // Three output fields and two source fields give five slots, enough for every field to have
    // one of its own when nothing is paired.
    EXPECT_EQ(dialog->findChildren<DestinationSlot*>().size(), 5);
    for (int n = 0; n < 5; ++n) {
        // Slots are 177 wide and start 187 apart, a gap of 10. The fifth starts at 8 + 4 * 187 =
        // 756, past the 633 of the panel, so the row needs its scroll bar.
        EXPECT_EQ(Slot(n)->geometry(), QRect(8 + n * 187, 8, 177, 81)) << n;
        EXPECT_EQ(Slot(n)->N, 1);
        EXPECT_EQ(CheckedChoice(n), 0) << n;
        EXPECT_EQ(Slot(n)->NewName->geometry(), QRect(32, 56, 137, 19));
    }

    EXPECT_EQ(Control<QCheckBox>("ApplyForSimilar")->text(),
              QString::fromUtf8("Zastosuj do podobnych w tej warstwie"));
    EXPECT_EQ(Control<QCheckBox>("ApplyForAll")->text(), "Zastosuj do wszystkich podobnych");
    // Both boxes start ticked, which is why the drop tests below expect both reuse flags without
    // touching them.
    for (const char* name : {"ApplyForSimilar", "ApplyForAll"}) {
        auto* box = Control<QCheckBox>(name);
        EXPECT_TRUE(box->isChecked()) << name;
        // Whatever face stands in for Tahoma, the caption is not cut off.
        EXPECT_LE(box->sizeHint().width(), box->width()) << name;
    }
    // The bottom row leaves 7 between its controls: 80 + 209 = 289 and the next starts at 296.
    // Cancel ends at 568 + 73 = 641, in line with the right edge of the panel, 8 + 633.
    EXPECT_EQ(Control<QCheckBox>("ApplyForSimilar")->geometry(), QRect(80, 444, 209, 25));
    EXPECT_EQ(Control<QCheckBox>("ApplyForAll")->geometry(), QRect(296, 444, 185, 25));
    EXPECT_EQ(Control("backOperationButton")->text(), "Cofnij");
    EXPECT_EQ(Control("okButton")->text(), "OK");
    EXPECT_EQ(Control("cancelButton")->text(), "Anuluj");
    EXPECT_EQ(Control("okButton")->geometry(), QRect(488, 444, 73, 25));
    EXPECT_EQ(Control("cancelButton")->geometry(), QRect(568, 444, 73, 25));
    EXPECT_EQ(Control<QLabel>("Label4")->text(),
              QString::fromUtf8("Przeciągnij i upuść przycisk z nazwą pola do warstwy "
                                "wynikowej dla wybranej reguły"));
}

// A path too long for the row keeps its beginning and its file name, the middle shortened; the
// tool tip has it whole.
TEST_F(Wizard, ALongSourcePathIsShortenedInTheMiddleAndWholeInTheToolTip) {
    // Built by hand because Ask has a fixed, short source path. The dialog is not opened: the
    // label's text is already set by the constructor.
    auto output = std::make_unique<gis::GisLayerVector>();
    auto source = std::make_unique<gis::GisLayerVector>();
    output->AddField("KOD", kNumber, 10, 0);
    source->AddField("KOD_OB", kNumber, 10, 0);
    std::string path = "/dane";
    // Thirty directories make a path of about 300 characters, far more than a row 633 pixels wide
    // holds at a font size of 11.
    for (int sheet = 0; sheet < 30; ++sheet)
        path += "/arkusz_" + std::to_string(sheet);
    path += "/dzialki.shp";
    source->SetPath(path);
    trasolit::FieldWizardQuestion question;
    question.layerName = "dzialki";
    question.output = output.get();
    question.source = source.get();
    question.outputOnlyFields.push_back(output->Fields().back().get());
    question.sourceOnlyFields.push_back(source->Fields().back().get());
    dialog = std::make_unique<TForm3>(&mainWindow, question, dialogs);

    auto* label = Control<QLabel>("SourcePathLabel");
    EXPECT_EQ(label->toolTip(), Native(path));
    // Measured with the label's own font, so the check holds whichever font the machine puts in
    // place of Tahoma.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_TRUE(label->text().startsWith(QString::fromUtf8("Pola kolejnej warstwy z pliku: ") +
                                         Native("/dane/arkusz_0")))
        << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(Native("/dzialki.shp"))) << label->text().toStdString();
    // The ellipsis character marks the place where the middle was cut out.
    EXPECT_TRUE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
}
TEST_F(Wizard, IsCentredOnTheScreenWhenShown) {
    Ask({{"A"}}, {{"B"}});
    const QRect screen = mainWindow.screen()->geometry();
    const QRect frame = dialog->frameGeometry();
    // The frame is centred on the full screen geometry, not on the area left by task bars, and the
    // division rounds down: a frame 649 wide on a screen 1000 wide starts at 351 / 2 = 175.
    EXPECT_EQ(frame.left(), screen.left() + (screen.width() - frame.width()) / 2);
    EXPECT_EQ(frame.top(), screen.top() + (screen.height() - frame.height()) / 2);
}

// One output-only field A (tag 0) and one source-only field B (tag 1): drops, an optional
// choice of radio button and name, then OK.
struct DropCase {
    const char* name;
    std::vector<std::pair<int, int>> drops;  // (tag, slot)
    int expectedChoice;                      // selected in slot 0 after the drops
    int choose;                              // -1: leave the selection
    const char* newName;
    std::vector<ScaledField> expected;
    QStringList messages;
};
// GoogleTest finds PrintTo by the namespace of its argument and uses it to describe the parameter
// of a failed case; without it the struct would be printed as raw bytes. The other parameter
// structs below have one for the same reason.
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the fixture's helpers from Wizard and the parameter from the interface, so GetParam and
// Ask can be used in the same test.
class WizardDrops : public Wizard, public testing::WithParamInterface<DropCase> {};

TEST_P(WizardDrops, GiveTheRecordsOfTheUsedSlots) {
    const DropCase& c = GetParam();
    Ask({{"A"}}, {{"B"}});
    for (const auto& [tag, slot] : c.drops) {
        EXPECT_TRUE(Drop(tag, slot)) << tag << " into " << slot;
        // A drop moves the button itself into the slot by changing its parent; no copy stays
        // behind in the list. Marker goes from 0 to 5 with it.
        EXPECT_EQ(Button(tag)->parentWidget(), Slot(slot));
        EXPECT_EQ(Button(tag)->Marker, 5);
    }
    EXPECT_EQ(CheckedChoice(0), c.expectedChoice);
    // Clicked after the drops, because the first drop into a slot may select a choice itself and
    // would override an earlier click.
    if (c.choose >= 0) {
        Slot(0)->Choices[static_cast<size_t>(c.choose)]->click();
    }
    Slot(0)->NewName->setText(QString::fromUtf8(c.newName));

    // Fields left unplaced only cause a message: the dialog is still accepted, and the records of
    // the used slots count.
    Control("okButton")->click();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
    EXPECT_EQ(dialogs.Messages, c.messages);
    ASSERT_EQ(finishedWith, QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    std::vector<ScaledField> expected = c.expected;
    EXPECT_EQ(Describe(dialog->Operations()), Describe(expected));
    EXPECT_EQ(Describe(answerAtFinish), Describe(expected)) << "read on finished";
    EXPECT_TRUE(dialog->ReuseInRun());
    EXPECT_TRUE(dialog->ReuseInLayer());
    EXPECT_TRUE(mainWindow.isEnabled());
}

// The first field dropped decides the name. A before B leaves choice 0, giving {0, A, B}; B before
// A selects choice 1, which A's drop does not change, giving {1, A, B}. A lone B in slot 1 gives a
// record without an output field, and A, still in its list, brings the message about leftover
// fields. Slots that hold nothing give no record, so the last case has an empty answer and the
// same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, WizardDrops,
    testing::Values(
        DropCase{"OutputThenSourceKeepsTheOutputName",
                 {{0, 0}, {1, 0}},
                 0,
                 -1,
                 "",
                 {
                     {0, "A", "B", ""},
                 },
                 {}},
        DropCase{"SourceThenOutputTakesTheSourceName",
                 {{1, 0}, {0, 0}},
                 1,
                 -1,
                 "",
                 {{1, "A", "B", ""}},
                 {}},
        DropCase{"BothUnderANewName",
                 {{0, 0}, {1, 0}},
                 0,
                 2,
                 "Nowa_ŁĄKA",
                 {{2, "A", "B", "Nowa_ŁĄKA"}},
                 {}},
        DropCase{"LoneSourceInTheSecondSlot", {{1, 1}}, 0, -1, "", {{1, "", "B", ""}}, {kLeftOver}},
        DropCase{"NoSlotUsed", {}, 0, -1, "", {}, {kLeftOver}}),
    [](const testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(Wizard, LoneSourceSelectsTheSecondChoiceOfItsSlot) {
    Ask({{"A"}}, {{"B"}});
    ASSERT_TRUE(Drop(1, 1));
    EXPECT_EQ(CheckedChoice(1), 1);
    EXPECT_EQ(CheckedChoice(0), 0);
    // The place in the slot depends on the list the button comes from, not on the order of the
    // drops: a source field goes to the lower place at y 32 although it comes first, and the
    // output field then takes the upper one at y 8.
    EXPECT_EQ(Button(1)->geometry(), QRect(32, 32, 137, 17)) << "at the place of b2";
    ASSERT_TRUE(Drop(0, 1));
    EXPECT_EQ(Button(0)->geometry(), QRect(32, 8, 137, 17)) << "at the place of b1";
    EXPECT_EQ(CheckedChoice(1), 1) << "the second drop leaves the choice";
    EXPECT_EQ(Slot(1)->N, 15);
}

TEST_F(Wizard, SlotRefusesWhatItCannotTake) {
    // A and C output fields (tags 0, 1), B a source field (tag 2).
    Ask({{"A"}, {"C"}}, {{"B"}});
    ASSERT_TRUE(Drop(0, 0));
    EXPECT_FALSE(Accepts(0, 1)) << "a second output field";
    EXPECT_FALSE(Drop(1, 0));
    EXPECT_EQ(Button(1)->parentWidget(), Control<QWidget>("SourcePanel"));
    // Still at its place in the list, the second row: 16 + 20 = 36.
    EXPECT_EQ(Button(1)->pos(), QPoint(40, 36));
    EXPECT_EQ(Button(1)->Marker, 0);
    EXPECT_EQ(Slot(0)->N, 3);

    EXPECT_FALSE(Accepts(1, 0)) << "a placed button into another slot";
    EXPECT_FALSE(Drop(0, 1));
    EXPECT_EQ(Button(0)->parentWidget(), Slot(0));

    ASSERT_TRUE(Drop(2, 0));
    EXPECT_FALSE(Accepts(0, 2)) << "the same source field again";
    EXPECT_EQ(Slot(0)->N, 15);

    // A drag from another wizard names a button of that one.
    RecordingDialogs otherDialogs;
    trasolit::FieldWizardQuestion question;
    // Loose field descriptions are enough for this second wizard: its question names no layers.
    gis::GisFieldInfo a, b;
    a.Name = "A";
    b.Name = "B";
    question.outputOnlyFields = {&a};
    question.sourceOnlyFields = {&b};
    TForm3 other(nullptr, question, otherDialogs);
    // Tag 1 is B in the other wizard but C in this one, and slot 1 is empty and could take C. A
    // slot that went by the tag alone would pull in C here, so the drag data must also tell which
    // dialog it belongs to.
    EXPECT_FALSE(DragOver(other, 1, Slot(1)));
    EXPECT_FALSE(::Drop(other, 1, Slot(1)));
    EXPECT_EQ(Slot(1)->N, 1);

    // The refused drags have left no trace: one record for slot 0, and the message because C is
    // still in its list.
    Control("okButton")->click();
    EXPECT_EQ(Describe(dialog->Operations()), Describe({{0, "A", "B", ""}}));
    EXPECT_EQ(dialogs.Messages, QStringList{kLeftOver});
}

TEST_F(Wizard, FieldButtonTakesADragOverItButADropDoesNothing) {
    Ask({{"A"}, {"C"}}, {{"B"}});
    EXPECT_TRUE(DragOver(*dialog, 0, Button(2)));
    EXPECT_FALSE(DragOver(*dialog, 2, Button(2))) << "not itself";
    ::Drop(*dialog, 0, Button(2));
    // The result of the drop is ignored; what counts is that both buttons are still in their own
    // lists.
    EXPECT_EQ(Button(0)->parentWidget(), Control<QWidget>("SourcePanel"));
    EXPECT_EQ(Button(2)->parentWidget(), Control<QWidget>("SourcePanel2"));
    EXPECT_EQ(Button(0)->Marker, 0);
}

TEST_F(Wizard, UndoTakesBackTheDropsInReverseOrder) {
    Ask({{"A"}, {"C"}}, {{"B"}});
    // Undo with nothing dropped changes nothing.
    Control("backOperationButton")->click();
    ASSERT_TRUE(Drop(2, 0));  // B first: the second choice
    ASSERT_TRUE(Drop(1, 0));  // then C
    ASSERT_EQ(CheckedChoice(0), 1);

    // The last drop was C's, so C goes back first and B stays in the slot.
    Control("backOperationButton")->click();
    EXPECT_EQ(Button(1)->parentWidget(), Control<QWidget>("SourcePanel")) << "C back first";
    EXPECT_EQ(Button(1)->pos(), QPoint(40, 36));
    // Qt hides a widget when its parent changes, so a button put back in its list has to be shown
    // again.
    EXPECT_TRUE(Button(1)->isVisible());
    EXPECT_EQ(Button(1)->Marker, 0);
    EXPECT_EQ(Button(2)->parentWidget(), Slot(0)) << "B still placed";
    EXPECT_EQ(Slot(0)->N, 5);
    EXPECT_TRUE(Accepts(0, 0)) << "an output field again";

    Control("backOperationButton")->click();
    EXPECT_EQ(Button(2)->parentWidget(), Control<QWidget>("SourcePanel2"));
    EXPECT_EQ(Button(2)->pos(), QPoint(40, 16));
    EXPECT_EQ(Slot(0)->N, 1);
    // An empty slot may therefore keep choice 1 selected. OK must skip it rather than complain
    // about a missing source field, as the empty answer below shows.
    EXPECT_EQ(CheckedChoice(0), 1) << "the choice is not taken back";
    EXPECT_TRUE(Accepts(0, 2));

    // The names are cleared and every field counts as left over again.
    Control("okButton")->click();
    EXPECT_TRUE(dialog->Operations().empty()) << Describe(dialog->Operations());
    EXPECT_EQ(dialogs.Messages, QStringList{kLeftOver});

    // A field taken back can be placed again.
    Wizard::Ask({{"A"}}, {{"B"}});
    // A goes to slot 0, comes back and is then paired with B in slot 1, so the single record must
    // come from the second slot.
    ASSERT_TRUE(Drop(0, 0));
    Control("backOperationButton")->click();
    ASSERT_TRUE(Drop(0, 1));
    ASSERT_TRUE(Drop(1, 1));
    // The recorder outlives the replaced dialog and still holds the leftover message of the first
    // one.
    dialogs.Messages.clear();
    Control("okButton")->click();
    EXPECT_EQ(Describe(dialog->Operations()), Describe({{0, "A", "B", ""}}));
    EXPECT_TRUE(dialogs.Messages.isEmpty());
}

// The field counts of a case and the maximum expected of the left list's bar, the right list's and
// that of the slot row.
struct ScrollCase {
    int outputFields;
    int sourceFields;
    int sourceMaximum;
    int source2Maximum;
    int destinationMaximum;
};
void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.outputFields << " output and " << c.sourceFields << " source fields";
}

class WizardScrolls : public Wizard, public testing::WithParamInterface<ScrollCase> {};

TEST_P(WizardScrolls, RangesFollowTheFieldCounts) {
    const ScrollCase& c = GetParam();
    // The fields borrow the characters of these strings, so the whole list is built before the
    // first pointer is taken: a vector that grows moves its strings and could leave earlier
    // pointers dangling.
    std::vector<std::string> names;
    for (int i = 0; i < c.outputFields + c.sourceFields; ++i) {
        names.push_back("POLE_" + std::to_string(i));
    }
    std::vector<Field> output, source;
    for (int i = 0; i < c.outputFields + c.sourceFields; ++i) {
        (i < c.outputFields ? output : source).push_back({names[static_cast<size_t>(i)].c_str()});
    }
    Ask(output, source);
    for (const auto& [name, maximum] :
         {std::pair{"SourceScroll", c.sourceMaximum}, std::pair{"SourceScroll2", c.source2Maximum},
          std::pair{"DestinationScroll", c.destinationMaximum}}) {
        auto* bar = Control<QScrollBar>(name);
        EXPECT_EQ(bar->minimum(), 0) << name;
        EXPECT_EQ(bar->maximum(), maximum) << name;
        EXPECT_EQ(bar->singleStep(), 1) << name;
        EXPECT_EQ(bar->value(), 0) << name;
    }
}

// For the lists, the expected maximum is the number of fields less 5 and not below 0: 7 fields
// give 2, 6 give 1, 5 give 0. The slot row counts the fields of both lists, less 3: 9 give 6, 11
// give 8 and 4 give 1, while 2 and 3 fields both give 3.
INSTANTIATE_TEST_SUITE_P(Counts, WizardScrolls,
                         testing::Values(ScrollCase{7, 2, 2, 0, 6}, ScrollCase{1, 1, 0, 0, 3},
                                         ScrollCase{2, 1, 0, 0, 3}, ScrollCase{3, 1, 0, 0, 1},
                                         ScrollCase{5, 6, 0, 1, 8}));

TEST_F(Wizard, ScrollBarsMoveTheListsAndTheSlotRow) {
    Ask({{"P1"}, {"P2"}, {"P3"}, {"P4"}, {"P5"}, {"P6"}, {"P7"}}, {{"Ź1"}, {"Ź2"}});
    EXPECT_EQ(Control<QWidget>("SourcePanel")->height(), 7 * 20 + 30);
    auto* left = Control<QScrollBar>("SourceScroll");
    left->setValue(2);
    // One step moves a list by 27 pixels, although its rows are 20 apart: at value 2 the first
    // button lies at 16 - 54 = -38 and the seventh at 16 + 120 - 54 = 82.
    EXPECT_EQ(Button(0)->y(), 16 - 2 * 27);
    EXPECT_EQ(Button(6)->y(), 16 + 6 * 20 - 2 * 27);
    // Going back from 2 to 1 gives 16 - 27 = -11: the place follows from the bar's value, and the
    // moves do not add up.
    left->setValue(1);
    EXPECT_EQ(Button(0)->y(), 16 - 27);
    EXPECT_EQ(Button(0)->x(), 40);
    EXPECT_EQ(Button(7)->y(), 16) << "the right list stays";

    auto* row = Control<QScrollBar>("DestinationScroll");
    row->setValue(4);
    // The row moves by one whole slot a step. At value 4 slot 0 lies at 8 - 748 = -740 and slot 5
    // at 8 + 187 = 195, the second visible place.
    EXPECT_EQ(Slot(0)->x(), 8 - 4 * 187);
    EXPECT_EQ(Slot(5)->x(), 8 + 187);
    row->setValue(3);
    EXPECT_EQ(Slot(5)->x(), 8 + 2 * 187);
    EXPECT_EQ(Slot(5)->y(), 8);

    // A drop records the scrolled place; the undo puts the button back there.
    ASSERT_TRUE(Drop(1, 5));
    Control("backOperationButton")->click();
    // The second row lies at 36 unscrolled and at 36 - 27 = 9 now, with the left bar still at 1.
    EXPECT_EQ(Button(1)->pos(), QPoint(40, 16 + 20 - 27));
}

// The checks of OK. Output-only A (text, tag 0) and K (number, tag 1); source-only B (text,
// tag 2) and Q (number, tag 3); the output layer also has Uwagi, the source layer Łąka, both ID.
struct RefusalCase {
    const char* name;
    std::vector<std::pair<int, int>> drops;
    int slot;  // where the choice and the name are set
    int choose;
    const char* newName;
    const char* error;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class WizardRefusals : public Wizard, public testing::WithParamInterface<RefusalCase> {};

TEST_P(WizardRefusals, KeepTheDialogOpenWithAnEmptyAnswer) {
    const RefusalCase& c = GetParam();
    // Uwagi and Łąka are in neither list, and their layers are already freed when OK is pressed:
    // the dialog can refuse their names only if it noted them while it was being built.
    Ask({{"A"}, {"K", kNumber}}, {{"B"}, {"Q", kNumber}}, {{"Uwagi"}}, {{"Łąka"}});
    for (const auto& [tag, slot] : c.drops) {
        ASSERT_TRUE(Drop(tag, slot)) << tag << " into " << slot;
    }
    if (c.choose >= 0) {
        Slot(c.slot)->Choices[static_cast<size_t>(c.choose)]->click();
    }
    Slot(c.slot)->NewName->setText(QString::fromUtf8(c.newName));

    Control("okButton")->click();
    // Comparing the whole list also checks that a refused OK shows exactly one error, however many
    // fields are still unplaced.
    EXPECT_EQ(dialogs.Errors, QStringList{QString::fromUtf8(c.error)});
    EXPECT_EQ(dialogs.ErrorTitles, QStringList{kErrorTitle});
    // The message about leftover fields belongs to a successful OK; here it must not appear,
    // although the cases leave fields in the lists.
    EXPECT_TRUE(dialogs.Messages.isEmpty()) << dialogs.Messages.join("|").toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(finishedWith.has_value());
    EXPECT_TRUE(dialog->Operations().empty()) << Describe(dialog->Operations());
    EXPECT_FALSE(dialog->ReuseInRun());
    EXPECT_FALSE(dialog->ReuseInLayer());
}

// The type error names the source field first, then the output field. It comes before the check of
// the name: B with K fails even with NOWE, a free name. Choices 0 and 1 need the field whose name
// they take, so a lone B fails with choice 0 and a lone A with choice 1. A new name is compared
// ignoring case, Polish letters included: ŁĄKA meets Łąka. It must differ from the fields of
// either layer and from those in the lists, placed or not: "q" meets Q, which is still in its
// list.
INSTANTIATE_TEST_SUITE_P(
    Checks, WizardRefusals,
    testing::Values(
        RefusalCase{"TypeMismatch", {{0, 0}, {3, 0}}, 0, -1, "", "Pola są innego typu: [Q] i [A]"},
        // The first slot is good: what it appended is emptied too.
        RefusalCase{"MissingNameAfterAGoodSlot",
                    {{0, 0}, {2, 0}, {3, 1}},
                    1,
                    0,
                    "",
                    "Nie wybrano nazwy dla nowego pola"},
        RefusalCase{"TypeMismatchWhateverTheChoice",
                    {{1, 1}, {2, 1}},
                    1,
                    2,
                    "NOWE",
                    "Pola są innego typu: [B] i [K]"},
        RefusalCase{"FirstChoiceWithoutOutputField",
                    {{2, 0}},
                    0,
                    0,
                    "",
                    "Nie wybrano nazwy dla nowego pola"},
        RefusalCase{"SecondChoiceWithoutSourceField",
                    {{0, 0}},
                    0,
                    1,
                    "",
                    "Nie wybrano nazwy dla nowego pola"},
        RefusalCase{
            "NewNameEmpty", {{0, 0}, {2, 0}}, 0, 2, "", "Nie wybrano nazwy dla nowego pola"},
        RefusalCase{"NewNameInBothLayers",
                    {{0, 0}, {2, 0}},
                    0,
                    2,
                    "id",
                    "Pole o wybranej nazwie: [id] już istnieje. Wybierz inne."},
        RefusalCase{"NewNameInTheSourceLayerAnyCase",
                    {{0, 0}, {2, 0}},
                    0,
                    2,
                    "ŁĄKA",
                    "Pole o wybranej nazwie: [ŁĄKA] już istnieje. Wybierz inne."},
        RefusalCase{"NewNameInTheOutputLayerOnly",
                    {{2, 0}},
                    0,
                    2,
                    "UWAGI",
                    "Pole o wybranej nazwie: [UWAGI] już istnieje. Wybierz inne."},
        RefusalCase{"NewNameOfAListedField",
                    {{0, 0}},
                    0,
                    2,
                    "q",
                    "Pole o wybranej nazwie: [q] już istnieje. Wybierz inne."}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(Wizard, LaterOkSucceedsOnceTheChoiceIsMended) {
    Ask({{"A"}}, {{"B"}}, {}, {{"Łąka"}});
    ASSERT_TRUE(Drop(0, 0));
    ASSERT_TRUE(Drop(1, 0));
    Slot(0)->Choices[2]->click();
    Slot(0)->NewName->setText(QString::fromUtf8("łąka"));
    Control("okButton")->click();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialog->Operations().empty());

    // The drops and the choice have survived the refusal, so changing the name is enough. The
    // error count stays at 1 because the recorder keeps the earlier error.
    Slot(0)->NewName->setText(QString::fromUtf8("łąka_2"));
    Control("okButton")->click();
    EXPECT_EQ(dialogs.Errors.size(), 1);
    EXPECT_EQ(finishedWith, QDialog::Accepted);
    EXPECT_EQ(Describe(dialog->Operations()), Describe({{2, "A", "B", "łąka_2"}}));
}

TEST_F(Wizard, CancelGivesNothingAfterItsMessage) {
    Ask({{"A"}}, {{"B"}});
    // With both fields in one slot an OK would give a record, so the empty answer below comes from
    // the cancel alone.
    ASSERT_TRUE(Drop(0, 0));
    ASSERT_TRUE(Drop(1, 0));
    Control("cancelButton")->click();
    EXPECT_EQ(dialogs.Messages, QStringList{kCancelled});
    EXPECT_TRUE(dialogs.Errors.isEmpty());
    EXPECT_EQ(finishedWith, QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->Operations().empty());
    EXPECT_FALSE(dialog->ReuseInRun());
    EXPECT_FALSE(dialog->ReuseInLayer());
    EXPECT_TRUE(mainWindow.isEnabled());
    EXPECT_TRUE(mainWindow.isVisible());
}

TEST_F(Wizard, EscapeCancelsAsTheButtonDoes) {
    Ask({{"A"}}, {{"B"}});
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &escape);
    EXPECT_EQ(dialogs.Messages, QStringList{kCancelled});
    EXPECT_EQ(finishedWith, QDialog::Rejected);
}

// QDialog handles both Escape and a closed window by rejecting, yet only Escape and the cancel
// button show the message here. The two ways have to stay distinct when the handling of either is
// changed.
TEST_F(Wizard, CloseButtonCancelsWithoutAMessage) {
    Ask({{"A"}}, {{"B"}});
    ASSERT_TRUE(Drop(0, 0));
    ASSERT_TRUE(Drop(1, 0));
    // A refused OK first, so that a close after it must not keep anything either.
    Slot(0)->Choices[2]->click();
    // Refused because the third choice is selected and no name has been typed.
    Control("okButton")->click();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialog->close());
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_EQ(finishedWith, QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->Operations().empty());
    EXPECT_FALSE(dialog->ReuseInRun());
    EXPECT_FALSE(dialog->ReuseInLayer());
    EXPECT_TRUE(mainWindow.isEnabled());
}

// The box "similar" sets ReuseInLayer and the box "all" sets ReuseInRun; the two are independent.
struct ReuseCase {
    bool similar;
    bool all;
};
void PrintTo(const ReuseCase& c, std::ostream* os) {
    *os << "similar " << c.similar << ", all " << c.all;
}

class WizardReuse : public Wizard, public testing::WithParamInterface<ReuseCase> {};

TEST_P(WizardReuse, FlagsAreTheBoxesTickedAtOk) {
    Ask({{"A"}}, {{"B"}});
    // Ticks changed before a refused OK count only as they stand at the good one.
    Control<QCheckBox>("ApplyForSimilar")->setChecked(!GetParam().similar);
    Control<QCheckBox>("ApplyForAll")->setChecked(!GetParam().all);
    ASSERT_TRUE(Drop(1, 0));
    // B alone in the slot has selected choice 1; choice 0 needs an output field, so this OK is
    // refused. Going back to choice 1 below makes the same slot valid.
    Slot(0)->Choices[0]->click();
    Control("okButton")->click();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    // Both flags are false after the refusal even when the boxes are ticked, as they are at this
    // point in the case {false, false}.
    EXPECT_FALSE(dialog->ReuseInRun());
    EXPECT_FALSE(dialog->ReuseInLayer());

    Control<QCheckBox>("ApplyForSimilar")->setChecked(GetParam().similar);
    Control<QCheckBox>("ApplyForAll")->setChecked(GetParam().all);
    Slot(0)->Choices[1]->click();
    Control("okButton")->click();
    ASSERT_EQ(finishedWith, QDialog::Accepted);
    EXPECT_EQ(dialog->ReuseInLayer(), GetParam().similar);
    EXPECT_EQ(dialog->ReuseInRun(), GetParam().all);
}

INSTANTIATE_TEST_SUITE_P(Ticks, WizardReuse,
                         testing::Values(ReuseCase{true, true}, ReuseCase{true, false},
                                         ReuseCase{false, true}, ReuseCase{false, false}));

TEST(FieldDragStart, BeginsOncePastTheDragDistanceWithTheLeftButton) {
    // Read from Qt, since the distance is a setting of the platform; the cases are built from it
    // and hold for other values too.
    const int d = QApplication::startDragDistance();
    const QPoint pressed(10, 10);
    struct Case {
        QPoint now;
        Qt::MouseButtons held;
        bool starts;
    };
    // The distance is the sum of both axes and must reach d. With d = 10, a move of 9 is too short
    // and one of 10 starts the drag, in the negative direction too. The diagonal case moves 6 on
    // each axis, less than 10 on either, but 12 together. The left button must be among those
    // held, and another one held with it does no harm.
    const Case cases[] = {
        {pressed, Qt::LeftButton, false},
        {pressed + QPoint(d - 1, 0), Qt::LeftButton, false},
        {pressed + QPoint(0, d), Qt::LeftButton, true},
        {pressed + QPoint(-d, 0), Qt::LeftButton, true},
        {pressed + QPoint(d / 2 + 1, d / 2 + 1), Qt::LeftButton, true},
        {pressed + QPoint(3 * d, 0), Qt::NoButton, false},
        {pressed + QPoint(3 * d, 0), Qt::RightButton, false},
        {pressed + QPoint(3 * d, 0), Qt::LeftButton | Qt::RightButton, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartsFieldDrag(pressed, c.now, c.held), c.starts)
            << c.now.x() << "," << c.now.y() << " buttons " << c.held.toInt();
    }
}

}  // namespace
