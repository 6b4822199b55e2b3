/*
 * Builds the main window with its four pages and carries a session from the chosen source
 * directory to a finished run. A scan fills the directory and layer lists, turning to the next
 * page compiles their ticks into a catalogue of files, and the page after that stores the file
 * ticks in a copy of it. The two run buttons save the options, prepare a run directory and start a
 * worker thread, which holds plain pointers to the run object and its observer. An earlier worker
 * therefore has to be joined before those objects are replaced. The worker shares a stop flag with
 * the window, and the catalogue is replaced, not altered, while a run may hold it.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStringList>
#include <QTabWidget>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "app/About.h"
#include "app/HelpBalloon.h"
#include "app/LayerFieldsMergeForm.h"
#include "app/QtText.h"
#include "app/QueuedRunObserver.h"
#include "app/UserDialogs.h"
#include "coordcheck/CoordinateCheck.h"
#include "gis/core/SystemErrorText.h"
#include "gis/vector/GisViewer.h"
#include "merge/FieldWizard.h"
#include "merge/LayerMerge.h"
#include "merge/MergeRun.h"
#include "merge/OutputSystem.h"

namespace fs = std::filesystem;

namespace {

// These are tab indices and must match the order of the addTab calls in the constructor. They also
// have to stay consecutive, because MainPageControlChange recognises the next page as
// furthestPage_ + 1.
constexpr int kSourcePage = 0;
constexpr int kFilesPage = 1;
constexpr int kOutputPage = 2;
constexpr int kReportPage = 3;

// The wait of the stop and exit buttons, in which a running worker reaches its next stop test.
constexpr int kStopWaitMilliseconds = 800;

// The class name of an exception without its namespaces, as the guards show it.
QString ExceptionClassName(const std::exception& error) {
    std::string name = typeid(error).name();
#if defined(__GNUG__)
    // The GNU runtime gives a mangled name, which __cxa_demangle writes out in a buffer from
    // malloc; that is why the pointer's deleter is std::free. When demangling fails, the mangled
    // name is kept and goes through the same cutting below.
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) {
        name = demangled.get();
    }
#endif
    // MSVC writes "class ns::Name".
    if (const auto space = name.rfind(' '); space != std::string::npos) {
        name.erase(0, space + 1);
    }
    // Cutting at the last "::" removes nested namespaces in one go. For "trasolit::ScanError" the
    // match is at 8, so 10 characters go and "ScanError" is left; a name without "::" stays whole.
    if (const auto colon = name.rfind("::"); colon != std::string::npos) {
        name.erase(0, colon + 2);
    }
    return QString::fromStdString(name);
}

// The page inside a scroll area: in a small window the page scrolls instead of being squeezed
// below the size its texts need.
QWidget* Scrollable(QWidget* page) {
    auto* area = new QScrollArea;
    // The name is derived from the page, so the page must have its object name by now:
    // "OutputPage" gives "OutputPageScroll".
    area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    // With a resizable widget the page grows along with the view, and the scroll bars come in once
    // the view is smaller than the page's minimum size. Without it the page would keep its own
    // size in a large window.
    area->setWidgetResizable(true);
    area->setWidget(page);
    // The page's own background, as on the other pages (a scroll area paints a darker one).
    area->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which switches the page's background filling on by itself.
    page->setAutoFillBackground(false);
    return area;
}

// The item joins the list on construction, before its flags and tick are set, so those two calls
// already make the list emit itemChanged. Whoever fills a list with a handler on that signal must
// block the list's signals first, as RefreshFilters does. The list owns the item.
QListWidgetItem* AddCheckItem(QListWidget* list, const QString& text, bool checked) {
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// The role that keeps a listed name's own bytes. A directory or layer name from another system
// may not be UTF-8: it shows with replacement characters, and its text would not give back the
// name (two such names would even come back alike).
constexpr int kNameBytesRole = Qt::UserRole + 1;

// A check item for a directory or layer name of the scan.
QListWidgetItem* AddNameItem(QListWidget* list, const std::string& name, bool checked) {
    QListWidgetItem* item = AddCheckItem(list, FromUtf8(name), checked);
    item->setData(kNameBytesRole, QByteArray::fromStdString(name));
    return item;
}

// The signals are blocked so that ticking a list of 200 directories does not refill the layer list
// 200 times. The callers for the directory list run UniqueDirectoriesClickCheck once afterwards.
// Rows the user cannot click, such as the level headings, are set as well.
void SetAllChecked(QListWidget* list, bool checked) {
    const QSignalBlocker blocker(list);
    for (int i = 0; i < list->count(); ++i) {
        list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
}

// Gives back the ticked rows in list order, as names the scan understands. A row made by
// AddNameItem returns its stored bytes, while a row without them, such as a level heading ticked
// by "Zaznacz", returns its shown text.
std::vector<std::string> CheckedTexts(const QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        if (item->checkState() != Qt::Checked)
            continue;
        const QVariant bytes = item->data(kNameBytesRole);
        texts.push_back(bytes.isValid() ? bytes.toByteArray().toStdString() : ToUtf8(item->text()));
    }
    return texts;
}

// Each argument becomes one line of the balloon. Where two literals stand side by side without a
// comma the compiler joins them into one argument, so a long sentence can be split in the source
// without a break in the balloon; a lost comma would join two lines the same way.
QString JoinLines(std::initializer_list<const char*> lines) {
    QStringList texts;
    for (const char* line : lines) {
        texts << QString::fromUtf8(line);
    }
    return texts.join(QLatin1Char('\n'));
}

QString DirectoryBalloonText() {
    return JoinLines({
        "Każdy nowy katalog może posiadać własną nazwę wzorowaną na takich parametrach jak:",
        "[Oryginalna] - oryginalna nazwa pierwotnego katalogu",
        "[Data] - aktualna data",
        "[Czas] - aktualny czas",
        "",
        "Ponadto nowa nazwa katalogu może zawierać dowolną ilość łańcuchów tekstowych pomiędzy "
        "nimi.",
        "np. _Zelvix_[Oryginalna]_projekt_tornel_las_[Data]",
    });
}

QString LayerBalloonText() {
    return JoinLines({
        "Każda nowa warstwa może posiada własną nazwę wzorowaną na takich parametrach jak:",
        "[Oryginalna] - oryginalna nazwa pierwotnej warstwy",
        "[Data] - aktualna data",
        "[Czas] - aktualny czas",
        "",
        "Ponadto nowa nazwa warstwy może zawierać dowolną ilość łańcuchów tekstowych pomiędzy "
        "nimi.",
        "np. _Zelvix_[Oryginalna]_projekt_tornel_las_[Data]",
    });
}

QString RulesBalloonText() {
    return JoinLines({
        "Opcja łączenia pól pozwala na kopiowanie wartości z pola jednej warstwy do pola drugiej "
        "warstwy.",
        "Tworzone reguły będą sprawdzane dla różnicy zbiorów pól warstw składowych.",
        "Przykład: ",
        "",
        "[Field1]=[Field2]",
        "[Field4]=[Field3]",
        "",
        "Wartości z pola Field2 znajdą się w polu Field1, natomiast wartości z pola Field3 zostaną "
        "przekopiowane do pola Field4.",
        "Jeżeli nastąpi różnica typów, wówczas raport wykaże błąd: \"Niezgodność typów\"; a dana "
        "reguła nie zostanie wypełniona.",
    });
}

// The three pictures of the group "Sklejanie obiektów": joining two equal neighbours, objects
// that overlap, objects that touch.
enum class JoinPicture { Join, Overlap, Touch };

// Draws on a fixed canvas of 96 by 48 pixels, and the coordinates below are fitted to that size. A
// QPixmap needs a running QGuiApplication, so this can be called only while the window is being
// built or later.
QPixmap DrawJoinPicture(JoinPicture kind) {
    const int width = 96;
    const int height = 48;
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill(0x9b, 0xc5, 0x8f);
    const QPen outline(QColor(0x2f, 0x5d, 0x28), 1.5);
    const QColor mark(0xd9, 0x3b, 0x2b);
    painter.setPen(outline);
    painter.setBrush(fill);
    switch (kind) {
        case JoinPicture::Join:
            // Two equal neighbours become one object of their joint size.
            painter.drawRect(QRectF(5, 10, 18, 28));
            painter.drawRect(QRectF(23, 10, 18, 28));
            painter.setPen(QPen(mark, 2));
            painter.drawLine(QPointF(45, 24), QPointF(53, 24));
            painter.drawLine(QPointF(49, 20), QPointF(53, 24));
            painter.drawLine(QPointF(49, 28), QPointF(53, 24));
            // The arrow was drawn with the mark's pen, so the outline pen has to come back before
            // the result. The result is 36 wide, the sum of the two neighbours of 18.
            painter.setPen(outline);
            painter.drawRect(QRectF(56, 10, 36, 28));
            break;
        case JoinPicture::Overlap:
            painter.drawRect(QRectF(14, 8, 36, 30));
            painter.drawRect(QRectF(40, 14, 36, 28));
            painter.setBrush(mark);
            // The marked area is the intersection of the two rectangles above: x from 40 to 50 and
            // y from 14 to 38, which gives 10 by 24. Moving either rectangle means working this
            // one out again.
            painter.drawRect(QRectF(40, 14, 10, 24));
            break;
        case JoinPicture::Touch:
            painter.drawRect(QRectF(14, 10, 34, 28));
            painter.drawRect(QRectF(48, 10, 34, 28));
            painter.setPen(QPen(mark, 3));
            // The first rectangle ends at 14 + 34 = 48, where the second begins, so the mark runs
            // along their common edge.
            painter.drawLine(QPointF(48, 10), QPointF(48, 38));
            break;
    }
    painter.setPen(QColor(0xa0, 0xa0, 0xa0));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel offset puts the one-pixel frame on pixel centres, from 0.5 to 95.5 across. On
    // whole coordinates the antialiasing would smear it over two pixels.
    painter.drawRect(QRectF(0.5, 0.5, width - 1, height - 1));
    return pixmap;
}

// Stands in for GuardMessage where something other than a std::exception was thrown, which has
// neither a class name to look up nor a what() text.
QString UnknownErrorMessage() {
    return QStringLiteral("Exception wystapił błąd: nieznany błąd");
}

}  // namespace

QString GuardMessage(const std::exception& error) {
    // Puts the bare class name before the exception's own text, so a std::runtime_error saying "x"
    // shows as "runtime_error wystapił błąd: x". The text of what() is read as UTF-8.
    return ExceptionClassName(error) + QStringLiteral(" wystapił błąd: ") +
           QString::fromStdString(error.what());
}

template <typename Sender, typename Signal>
void TForm1::Bind(Sender* sender, Signal signal, std::function<void()> handler) {
    // The lambda takes no parameters, so the signal's arguments are dropped and a handler has to
    // read the state from the controls. With the window as context object the connection ends when
    // the window is destroyed, and no handler runs on a dead window.
    connect(sender, signal, this, [this, handler = std::move(handler)] { Guarded(handler); });
}

// No exception may leave a handler into Qt's event loop; one that is not handled where it
// arises is shown like the start-up errors.
void TForm1::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowMessage(GuardMessage(error));
    } catch (...) {
        ShowMessage(UnknownErrorMessage());
    }
}

// The dialogs are moved out of setup_, so setup_ must be initialised before dialogs_; without
// given dialogs the Qt ones are used. runCatalogue_ starts as an empty filter instead of a null
// pointer, because CompileAllFiltersButtonClick dereferences it without asking.
TForm1::TForm1(MainFormSetup setup, QWidget* parent)
    : QMainWindow(parent),
      setup_(std::move(setup)),
      dialogs_(setup_.Dialogs ? std::move(setup_.Dialogs) : std::make_unique<QtUserDialogs>()),
      stopFlag_(std::make_shared<std::atomic<bool>>(false)),
      runCatalogue_(std::make_shared<const trasolit::DirectoryFilter>()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowIcon(ProgramIcon());
    setFont(PixelFont(QStringLiteral("Tahoma"), QFont::SansSerif, 11));
    setMinimumSize(518, 668);
    resize(900, 720);

    MainPageControl = new QTabWidget(this);
    MainPageControl->setObjectName(QStringLiteral("MainPageControl"));
    // The order of these four calls fixes the page numbers kSourcePage to kReportPage. The output
    // page is the one wrapped in a scroll area, since it holds the most groups above each other.
    MainPageControl->addTab(BuildSourcePage(), QStringLiteral("Dane źródłowe"));
    MainPageControl->addTab(BuildFilesPage(), QStringLiteral("Filtrowanie plików"));
    MainPageControl->addTab(Scrollable(BuildOutputPage()), QStringLiteral("Dane wyjściowe"));
    MainPageControl->addTab(BuildReportPage(), QStringLiteral("Raportowanie"));
    setCentralWidget(MainPageControl);
    // Connected after the tabs are in, because adding the first tab already emits currentChanged,
    // and the handler would then run on a window that is half built.
    Bind(MainPageControl, &QTabWidget::currentChanged,
         [this] { MainPageControlChange(MainPageControl->currentIndex()); });
    BuildMenu();

    // Comes last because it reads the controls' defaults and writes the stored options into them,
    // so every page has to exist.
    FormCreate();
}

TForm1::~TForm1() {
    // A worker still running sees its stop request at its next test and ends.
    RequestStop();
    // The worker uses check_, merge_ and runObserver_ through plain pointers, so it has to be over
    // before the members are destroyed. Destroying a std::thread that is still joinable would also
    // end the program.
    WaitForWorker();
}

void TForm1::BuildMenu() {
    QMenu* help = menuBar()->addMenu(QStringLiteral("Pomoc"));
    help->setObjectName(QStringLiteral("Pomoc1"));
    QAction* manual = help->addAction(QStringLiteral("Otwórz Instrukcja.pdf"));
    manual->setObjectName(QStringLiteral("OtwrzInstrukcja1"));
    Bind(manual, &QAction::triggered, [this] { OpenDocButtonClick(); });
    QAction* history = help->addAction(QStringLiteral("Otwórz Historia_zmian.pdf"));
    history->setObjectName(QStringLiteral("OtwrzHistoriazmianpdf1"));
    Bind(history, &QAction::triggered, [this] { OpenHistoryButtonClick(); });
    QAction* about = help->addAction(QStringLiteral("O programie"));
    about->setObjectName(QStringLiteral("Oprogramie1"));
    Bind(about, &QAction::triggered, [this] { Oprogramie1Click(); });
}

namespace {

template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    // Returns the widget with its own type, so it can be created, named and assigned in one
    // expression.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A check list with its two buttons "Zaznacz" and "Odznacz" below it.
QGroupBox* CheckListGroup(QWidget* parent, const QString& title, QListWidget* list,
                          QPushButton* select, QPushButton* deselect) {
    auto* group = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(group);
    layout->addWidget(list, 1);
    // This layout has no parent until addLayout below. From then on the list and both buttons
    // belong to the group, although they were created as children of the page.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(select);
    buttons->addWidget(deselect);
    buttons->addStretch();
    layout->addLayout(buttons);
    return group;
}

QPushButton* InfoButton(QWidget* parent, const char* name) {
    auto* button = Named(new QPushButton(QStringLiteral("i"), parent), name);
    button->setToolTip(QStringLiteral("Info"));
    button->setCursor(Qt::WhatsThisCursor);
    button->setFont(PixelFont(QStringLiteral("Berling Antiqua"), QFont::Serif, 19));
    // The side is measured from the font set just above, so the order matters: a font height of 22
    // gives a button of 30 by 30.
    const int side = button->fontMetrics().height() + 8;
    button->setFixedSize(side, side);
    return button;
}

}  // namespace

// Builds the page where the source directory, formats, depth, directories and layers are chosen.
// The widgets that other methods read are kept in members, while the rest belong to their parents
// and need no pointer here.
QWidget* TForm1::BuildSourcePage() {
    auto* page = Named(new QWidget, "SourcePage");

    auto* input = new QGroupBox(QStringLiteral("Opcje wejścia"), page);
    MainDirectory = Named(new QLineEdit(input), "MainDirectory");
    MainDirectory->setReadOnly(true);
    auto* chooseInput = Named(new QPushButton(QStringLiteral("Wybierz katalog"), input),
                              "ChooseInPutDirectoryButton");
    Bind(chooseInput, &QPushButton::clicked, [this] { ChooseInPutDirectoryButtonClick(); });

    auto* formats = new QGroupBox(QStringLiteral("Format plików"), input);
    ShpFileCheck =
        Named(new QCheckBox(QStringLiteral("Esri Shape File *.shp"), formats), "ShpFileCheck");
    ShpFileCheck->setChecked(true);
    // Bound to clicked and not to toggled: clicked comes from the user, so ControlsFromOptions can
    // set the box without starting a scan. The other format and depth controls on this page follow
    // the same rule.
    Bind(ShpFileCheck, &QCheckBox::clicked, [this] { RefreshFilters(); });
    MifFileCheck =
        Named(new QCheckBox(QStringLiteral("MapInfo Interchnge *.mif"), formats), "MifFileCheck");
    MifFileCheck->setChecked(true);
    Bind(MifFileCheck, &QCheckBox::clicked, [this] { RefreshFilters(); });
    // Only the options file switches DXF on; the box is never shown.
    DxfFileCheck =
        Named(new QCheckBox(QStringLiteral("AutoCad DXF *.dxf"), formats), "DxfFileCheck");
    DxfFileCheck->setVisible(false);
    auto* formatsLayout = new QVBoxLayout(formats);
    formatsLayout->addWidget(ShpFileCheck);
    formatsLayout->addWidget(MifFileCheck);
    formatsLayout->addWidget(DxfFileCheck);
    formatsLayout->addStretch();

    auto* depth = new QGroupBox(QStringLiteral("Poziom zagnieżdżenia podkatalogów"), input);
    subDirectoryFromList =
        Named(new QRadioButton(QStringLiteral("Z listy"), depth), "subDirectoryFromList");
    Bind(subDirectoryFromList, &QRadioButton::clicked, [this] { RefreshFilters(); });
    subDirectoryAllTree =
        Named(new QRadioButton(QStringLiteral("Całe drzewo"), depth), "subDirectoryAllTree");
    subDirectoryAllTree->setChecked(true);
    Bind(subDirectoryAllTree, &QRadioButton::clicked, [this] { RefreshFilters(); });
    LevelList = Named(new QComboBox(depth), "LevelList");
    LevelList->setEditable(false);
    // A first entry so that the list has a valid level before a source directory is known.
    // FillLevelList replaces it with the levels the directory really has.
    LevelList->addItem(QStringLiteral("1"));
    LevelList->setCurrentIndex(0);
    LevelList->setMinimumContentsLength(4);
    // The activated signal is emitted for the user's choice, even when the same level is picked
    // again, and not when the program refills the list.
    Bind(LevelList, &QComboBox::activated, [this] { LevelListChange(); });
    auto* depthLayout = new QGridLayout(depth);
    depthLayout->addWidget(subDirectoryFromList, 0, 0);
    depthLayout->addWidget(LevelList, 0, 1);
    depthLayout->addWidget(subDirectoryAllTree, 1, 0);
    depthLayout->setColumnStretch(2, 1);
    depthLayout->setRowStretch(2, 1);

    auto* inputLayout = new QGridLayout(input);
    inputLayout->addWidget(new QLabel(QStringLiteral("Katalog źródłowy"), input), 0, 0);
    inputLayout->addWidget(MainDirectory, 0, 1);
    inputLayout->addWidget(chooseInput, 0, 2);
    auto* options = new QHBoxLayout;
    options->addWidget(formats, 1);
    options->addWidget(depth, 1);
    inputLayout->addLayout(options, 1, 0, 1, 3);
    inputLayout->setColumnStretch(1, 1);

    UniqueDirectories = Named(new QListWidget(page), "UniqueDirectories");
    // Unlike clicked, itemChanged also fires when the program changes an item. Code that fills or
    // ticks this list blocks its signals, or every single row would rebuild the layer list.
    connect(UniqueDirectories, &QListWidget::itemChanged, this,
            [this] { Guarded([this] { UniqueDirectoriesClickCheck(); }); });
    auto* selectDirs = Named(new QPushButton(QStringLiteral("Zaznacz"), page), "Button3");
    Bind(selectDirs, &QPushButton::clicked, [this] { SelectAllDirsClick(); });
    auto* deselectDirs = Named(new QPushButton(QStringLiteral("Odznacz"), page), "Button7");
    Bind(deselectDirs, &QPushButton::clicked, [this] { DeselectAllDirsClick(); });

    UniqueLayersChecks = Named(new QListWidget(page), "UniqueLayersChecks");
    auto* selectLayers = Named(new QPushButton(QStringLiteral("Zaznacz"), page), "Button8");
    Bind(selectLayers, &QPushButton::clicked, [this] { SelectAllLayersClick(); });
    auto* deselectLayers = Named(new QPushButton(QStringLiteral("Odznacz"), page), "Button6");
    Bind(deselectLayers, &QPushButton::clicked, [this] { DeselectAllLayersClick(); });

    auto* lists = new QHBoxLayout;
    lists->addWidget(CheckListGroup(page, QStringLiteral("Unikalne katalogi"), UniqueDirectories,
                                    selectDirs, deselectDirs));
    lists->addWidget(CheckListGroup(page, QStringLiteral("Unikalne warstwy"), UniqueLayersChecks,
                                    selectLayers, deselectLayers));

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(input);
    layout->addLayout(lists, 1);
    return page;
}

// Builds the page with the files to be merged. Nothing listens to single ticks here;
// CompileAllFiltersButtonClick reads them together when the user goes on to the output page.
QWidget* TForm1::BuildFilesPage() {
    auto* page = Named(new QWidget, "FilesPage");
    FilesCheck = Named(new QListWidget(page), "FilesCheck");
    auto* label = new QLabel(QStringLiteral("Pliki do sklejenia:"), page);
    label->setBuddy(FilesCheck);
    auto* selectAll =
        Named(new QPushButton(QStringLiteral("Zaznacz"), page), "SelectAllFilesButton");
    Bind(selectAll, &QPushButton::clicked, [this] { SelectAllFilesButtonClick(); });
    auto* deselectAll =
        Named(new QPushButton(QStringLiteral("Odznacz"), page), "DeselectAllFilesButton");
    Bind(deselectAll, &QPushButton::clicked, [this] { DeselectAllFilesButtonClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(selectAll);
    buttons->addWidget(deselectAll);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(label);
    layout->addWidget(FilesCheck, 1);
    layout->addLayout(buttons);
    return page;
}

QWidget* TForm1::BuildOutputPage() {
    auto* page = Named(new QWidget, "OutputPage");

    auto* output = new QGroupBox(QStringLiteral("Opcje wyjścia"), page);
    resultDir = Named(new QLineEdit(output), "resultDir");
    resultDir->setReadOnly(true);
    auto* chooseOutput =
        Named(new QPushButton(QStringLiteral("Wybierz katalog"), output), "chooseOutDirectory");
    Bind(chooseOutput, &QPushButton::clicked, [this] { ChooseOutDirectoryClick(); });
    OutputFormatList = Named(new QComboBox(output), "OutputFormatList");
    // The position carries the meaning: index 1 is read as GeoPackage when the options are saved
    // and when a merge is set up, and any other index as Shapefile.
    OutputFormatList->addItem(QStringLiteral("Shapefile"));
    OutputFormatList->addItem(QStringLiteral("GeoPackage"));
    OutputSystemList = Named(new QComboBox(output), "OutputSystemList");
    // The item's data, not its text, is what the options file and ParseTargetCrs get. These two
    // entries must stay first: FillOutputSystemList removes what follows them, and index 0 is the
    // fallback for a stored system that is no longer listed.
    OutputSystemList->addItem(QStringLiteral("Bez przeliczania"), QStringLiteral("none"));
    OutputSystemList->addItem(QStringLiteral("Układ pierwszego wystąpienia"),
                              QStringLiteral("first"));
    SourceFieldCheck =
        Named(new QCheckBox(QStringLiteral("Zapisz źródło obiektów"), output), "SourceFieldCheck");
    auto* outputLayout = new QGridLayout(output);
    outputLayout->addWidget(new QLabel(QStringLiteral("Katalog docelowy"), output), 0, 0);
    outputLayout->addWidget(resultDir, 0, 1);
    outputLayout->addWidget(chooseOutput, 0, 2);
    outputLayout->addWidget(new QLabel(QStringLiteral("Format wyniku"), output), 1, 0);
    outputLayout->addWidget(OutputFormatList, 1, 1, Qt::AlignLeft);
    outputLayout->addWidget(new QLabel(QStringLiteral("Układ wynikowy"), output), 2, 0);
    outputLayout->addWidget(OutputSystemList, 2, 1, Qt::AlignLeft);
    outputLayout->addWidget(SourceFieldCheck, 3, 1, Qt::AlignLeft);
    outputLayout->setColumnStretch(1, 1);

    auto* joining = new QGroupBox(QStringLiteral("Sklejanie obiektów"), page);
    JoinSimilarCheck =
        Named(new QCheckBox(
                  QStringLiteral("Sklejaj obiekty przylegające gdy identyczne atrybuty opisowe"),
                  joining),
              "JoinSimilarCheck");
    Bind(JoinSimilarCheck, &QCheckBox::clicked, [this] { JoinSimilarCheckClick(); });
    IntersectionCheck =
        Named(new QCheckBox(QStringLiteral("Sprawdzaj nachodzenie obiektów"), joining),
              "IntersectionCheck");
    TouchCheck =
        Named(new QCheckBox(QStringLiteral("Sprawdzaj stykanie obiektów"), joining), "TouchCheck");
    tolerateCheck = Named(new QCheckBox(QStringLiteral("Toleruj nikłe odległości podczas sklejania "
                                                       "i sprawdzając stykanie (rzędu 0,1 * "
                                                       "(10^(-12)) )"),
                                        joining),
                          "tolerateCheck");
    tolerateCheck->setChecked(true);
    auto* pictures = new QVBoxLayout;
    const std::pair<JoinPicture, const char*> pictureKinds[] = {
        {JoinPicture::Join, "JoinPicture"},
        {JoinPicture::Overlap, "OverlapPicture"},
        {JoinPicture::Touch, "TouchPicture"},
    };
    auto* checks = new QGridLayout;
    // Runs parallel to pictureKinds: row i takes the picture and the check box of the same index,
    // so both arrays need the same order and length.
    QCheckBox* const besidePictures[] = {JoinSimilarCheck, IntersectionCheck, TouchCheck};
    for (int i = 0; i < 3; ++i) {
        auto* picture = Named(new QLabel(joining), pictureKinds[i].second);
        picture->setPixmap(DrawJoinPicture(pictureKinds[i].first));
        checks->addWidget(picture, i, 0);
        checks->addWidget(besidePictures[i], i, 1);
    }
    checks->addWidget(tolerateCheck, 3, 0, 1, 2);
    checks->setColumnStretch(1, 1);
    pictures->addLayout(checks);
    joining->setLayout(pictures);

    auto* fields = new QGroupBox(QStringLiteral("Łączenie pól"), page);
    AddNewFieldsCheck =
        Named(new QRadioButton(QStringLiteral("Dodawaj nieistniejące pola"), fields),
              "AddNewFieldsCheck");
    RunWizardCheck = Named(
        new QRadioButton(
            QStringLiteral("Uruchamiaj kreator łączenia różnicy zbiorów danych opisowych"), fields),
        "RunWizardCheck");
    RunWizardCheck->setChecked(true);
    CopyByRuleButton =
        Named(new QRadioButton(
                  QStringLiteral("Łącz pola według następujących reguł ( jeśli różne ):"), fields),
              "CopyByRuleButton");
    // The explicit group is needed because ControlsFromOptions turns its exclusiveness off for a
    // moment, so that all three buttons can be unticked.
    fieldJoining = new QButtonGroup(fields);
    fieldJoining->addButton(AddNewFieldsCheck);
    fieldJoining->addButton(RunWizardCheck);
    fieldJoining->addButton(CopyByRuleButton);
    FieldRules = Named(new QPlainTextEdit(fields), "FieldRules");
    // The three info buttons share one handler, which tells them apart by their pointer. That is
    // why they are members and not locals.
    RulesInfo = InfoButton(fields, "RulesInfo");
    Bind(RulesInfo, &QPushButton::clicked, [this] { OutputInfoDirClick(RulesInfo); });
    auto* fieldsLayout = new QGridLayout(fields);
    fieldsLayout->addWidget(AddNewFieldsCheck, 0, 0, 1, 2);
    fieldsLayout->addWidget(RunWizardCheck, 1, 0, 1, 2);
    fieldsLayout->addWidget(CopyByRuleButton, 2, 0, 1, 2);
    fieldsLayout->addWidget(FieldRules, 3, 0);
    fieldsLayout->addWidget(RulesInfo, 3, 1, Qt::AlignTop);
    fieldsLayout->setColumnStretch(0, 1);
    fieldsLayout->setRowStretch(3, 1);

    auto* dirNames = new QGroupBox(QStringLiteral("Nomenklatura katalogów wyjściowych"), page);
    NewDirName = Named(new QLineEdit(QStringLiteral("[Oryginalna]"), dirNames), "NewDirName");
    outputInfoDir = InfoButton(dirNames, "outputInfoDir");
    Bind(outputInfoDir, &QPushButton::clicked, [this] { OutputInfoDirClick(outputInfoDir); });
    auto* dirNamesLayout = new QHBoxLayout(dirNames);
    dirNamesLayout->addWidget(NewDirName, 1);
    dirNamesLayout->addWidget(outputInfoDir);

    auto* layerNames = new QGroupBox(QStringLiteral("Nomenklatura warstw wyjściowych"), page);
    NewLayerName = Named(new QLineEdit(QStringLiteral("[Oryginalna]"), layerNames), "NewLayerName");
    outputLayer = InfoButton(layerNames, "outputLayer");
    Bind(outputLayer, &QPushButton::clicked, [this] { OutputInfoDirClick(outputLayer); });
    auto* layerNamesLayout = new QHBoxLayout(layerNames);
    layerNamesLayout->addWidget(NewLayerName, 1);
    layerNamesLayout->addWidget(outputLayer);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(output);
    layout->addWidget(joining);
    layout->addWidget(fields, 1);
    layout->addWidget(dirNames);
    layout->addWidget(layerNames);
    return page;
}

QWidget* TForm1::BuildReportPage() {
    auto* page = Named(new QWidget, "ReportPage");
    auto* report = new QGroupBox(QStringLiteral("Raportowanie"), page);

    CheckPrjsButton =
        Named(new QPushButton(QStringLiteral("Sprawdź układy"), report), "CheckPrjsButton");
    Bind(CheckPrjsButton, &QPushButton::clicked, [this] { CheckPrjsButtonClick(); });
    mergeLayersButton =
        Named(new QPushButton(QStringLiteral("Sklejaj warstwy"), report), "mergeLayersButton");
    Bind(mergeLayersButton, &QPushButton::clicked, [this] { MergeLayersButtonClick(); });
    auto* exitButton = Named(new QPushButton(QStringLiteral("Zakończ"), report), "ExitButton");
    Bind(exitButton, &QPushButton::clicked, [this] { ExitButtonClick(); });
    auto* repeatButton =
        Named(new QPushButton(QStringLiteral("Zatrzymaj/Od początku"), report), "RepeatButton");
    Bind(repeatButton, &QPushButton::clicked, [this] { RepeatButtonClick(); });

    OpenPrjRaportBurron =
        Named(new QCheckBox(QStringLiteral("Otwórz raport html analizowania układów współrzędnych"),
                            report),
              "OpenPrjRaportBurron");
    OpenPrjRaportBurron->setChecked(true);
    OpenRaportCheck =
        Named(new QCheckBox(QStringLiteral("Otwórz raport główny po zakończeniu"), report),
              "OpenRaportCheck");
    OpenRaportCheck->setChecked(true);

    RaportProgress = Named(new QProgressBar(report), "RaportProgress");
    shapesMergeState = Named(new QProgressBar(report), "shapesMergeState");
    // A first range for the time before a run. SetLayerProgressMaximum and SetObjectProgress later
    // replace the maximum with real counts.
    for (QProgressBar* bar : {RaportProgress, shapesMergeState}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }

    RapV = Named(new QPlainTextEdit(report), "RapV");
    RapV->setReadOnly(true);
    // Long paths stay on one line and are reached with the scroll bar.
    RapV->setLineWrapMode(QPlainTextEdit::NoWrap);
    RapV->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RapV->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CheckPrjsButton);
    buttons->addWidget(mergeLayersButton);
    buttons->addStretch();
    buttons->addWidget(repeatButton);
    buttons->addWidget(exitButton);

    auto* bars = new QGridLayout;
    bars->addWidget(new QLabel(QStringLiteral("Warstwy"), report), 0, 0);
    bars->addWidget(RaportProgress, 0, 1);
    bars->addWidget(new QLabel(QStringLiteral("Obiekty"), report), 1, 0);
    bars->addWidget(shapesMergeState, 1, 1);
    bars->setColumnStretch(1, 1);

    auto* reportLayout = new QVBoxLayout(report);
    reportLayout->addLayout(buttons);
    reportLayout->addWidget(OpenPrjRaportBurron);
    reportLayout->addWidget(OpenRaportCheck);
    reportLayout->addLayout(bars);
    reportLayout->addWidget(RapV, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(report);
    return page;
}

// Brings the finished window into its starting state: known systems, stored options, levels, date
// and first scan. An exception on the way is shown and skips the remaining steps, but the window
// still opens, so later code such as StartSessionButtonClick allows for values that were not set.
void TForm1::FormCreate() {
    try {
        setWindowTitle(FromUtf8(kProgramTitle));
        ClearStop();
        viewer_ = std::make_unique<gis::GisViewer>();
        SetActivePage(kSourcePage);
        // The systems have to be loaded and listed before ControlsFromOptions runs, because it
        // looks the stored target system up in the list and falls back to no transformation when
        // it is not there.
        knownSystems_ = trasolit::KnownSystems::Load(setup_.ProgramDirectory / "polska_uklady");
        FillOutputSystemList();
        // Remembered so that StartSessionButtonClick can return here before a run, in case
        // something has changed the working directory in the meantime.
        startupDirectory_ = fs::current_path();

        optionsPath_ = OptionsLocation();
        // Starts from the settings the controls were built with, and the file is then loaded over
        // them. The sample directory is put in before loading for the same reason: it is a
        // default, not an override.
        trasolit::Options options = OptionsFromControls();
        std::error_code absent;
        const bool remembered = fs::exists(optionsPath_, absent);
        // A first start opens on the sample tree installed beside the program.
        if (const fs::path sample = setup_.ProgramDirectory / "Dane_testowe";
            !remembered && fs::is_directory(sample, absent)) {
            options.MainDirectory = ToUtf8(FromPath(sample));
        }
        trasolit::LoadOptionsFile(optionsPath_, options);
        ControlsFromOptions(options);

        // Setting a check box from the program emits no clicked, so the two dependent boxes have
        // to be enabled or disabled by hand after the options are in.
        JoinSimilarCheckClick();
        const fs::path source = MainDirectoryPath();
        std::error_code error;
        if (!source.empty() && fs::is_directory(source, error)) {
            FillLevelList(source);
        } else if (remembered && !source.empty()) {
            // A directory remembered from an earlier session that is gone (deleted, unmounted):
            // said once, or the empty lists and the pages refusing to turn would be a riddle.
            ShowMessage(QStringLiteral("Katalog źródłowy \"") + MainDirectory->text() +
                        QStringLiteral("\" nie istnieje. Wybierz katalog z danymi."));
        }
        CaptureDateAndTime();

        // The restored position, centred; the window itself opens maximised.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            // A window of 900 by 720 on a screen of 1920 by 1080 goes to (510, 180).
            move((area.width() - width()) / 2, (area.height() - height()) / 2);
        }

        namingTokens_ = trasolit::NamingTokens();
        // Does the first scan, now that directory, formats and depth are in the controls. Without
        // a usable source directory it returns at once and the lists stay empty.
        RefreshFilters();
    } catch (const std::exception& error) {
        ShowMessage(GuardMessage(error));
    } catch (...) {
        ShowMessage(UnknownErrorMessage());
    }
}

void TForm1::ShowMessage(const QString& text) {
    dialogs_->ShowMessage(this, text);
}

void TForm1::SetActivePage(int page) {
    // Blocking the tab widget's signals keeps MainPageControlChange from running, so a page turned
    // by the program compiles nothing and cannot call itself again. The page itself still changes.
    const QSignalBlocker blocker(MainPageControl);
    MainPageControl->setCurrentIndex(page);
}

void TForm1::RequestStop() {
    // The flag goes up before the wizard is closed: closing it answers the waiting worker, which
    // should find the stop request already set when it wakes.
    stopFlag_->store(true);
    // A worker waiting for the wizard gives up at once; the wizard goes with it, cancelled.
    if (wizard_ != nullptr)
        wizard_->done(QDialog::Rejected);
}

void TForm1::ClearStop() {
    // A raised flag is replaced, not lowered. A worker that has not finished holds the old flag
    // and still sees its stop request, while the next run gets a copy of the new one. Lowering the
    // shared flag could let a stopped run carry on.
    if (stopFlag_->load()) {
        stopFlag_ = std::make_shared<std::atomic<bool>>(false);
    }
}

void TForm1::SetRunButtonsEnabled(bool enabled) {
    CheckPrjsButton->setEnabled(enabled);
    mergeLayersButton->setEnabled(enabled);
}

RunDateTexts RunDateTextsFor(const QDate& date, const QTime& time) {
    // Not the locale's formats: they go into directory and layer names, where a Polish short
    // date without its leading zero, a time zone or an English month name would keep names
    // from sorting by date and bring spaces; the batch writes the same form.
    return {date.toString(QStringLiteral("dd.MM.yyyy")), time.toString(QStringLiteral("HH:mm:ss"))};
}

// Taken once for each run from a single reading of the clock for the time and one for the day. The
// run directory and the merge settings use these stored texts, so the names of one run agree even
// when it lasts for hours.
void TForm1::CaptureDateAndTime() {
    const RunDateTexts texts = RunDateTextsFor(QDate::currentDate(), QTime::currentTime());
    timeText_ = ToUtf8(texts.time);
    dateText_ = ToUtf8(texts.date);
}

void TForm1::FillLevelList(const fs::path& directory) {
    // The list offers the levels from 1 up to the depth found, so a result of 3 gives "1", "2" and
    // "3", and the selection goes back to "1".
    const int levels = trasolit::MaxDirectoryLevel(1, directory);
    const QSignalBlocker blocker(LevelList);
    LevelList->clear();
    for (int level = 1; level <= levels; ++level) {
        LevelList->addItem(QString::number(level));
    }
    LevelList->setCurrentIndex(0);
}

fs::path TForm1::MainDirectoryPath() const {
    return ToPath(MainDirectory->text());
}

void TForm1::AppendLog(const QString& line) {
    // Starts a new line in the log; AppendToLastLogLine continues the last one.
    RapV->appendPlainText(line);
}

void TForm1::FillOutputSystemList() {
    // Removing at index 2 until two entries are left keeps the fixed choices and allows the list
    // to be filled again without doubles.
    while (OutputSystemList->count() > 2)
        OutputSystemList->removeItem(2);
    // Kept in a variable because the loop compares addresses: CatalogueEntryForEpsg must search
    // the very vector that is being walked.
    const std::vector<trasolit::CatalogueSystem> catalogue = CatalogueForMerge();
    for (const trasolit::CatalogueSystem& system : catalogue) {
        // The entry the merge would write for the code: one item per system.
        if (trasolit::CatalogueEntryForEpsg(catalogue, system.epsg) == &system) {
            // When two systems share a code, just the one the lookup returns is listed. The data
            // holds the code as text, for example "EPSG:2180", in the form that is stored in the
            // options and later given to ParseTargetCrs.
            OutputSystemList->addItem(FromUtf8(system.name),
                                      QStringLiteral("EPSG:%1").arg(system.epsg));
        }
    }
}

// Builds a new vector on every call, so a merge takes its own catalogue along in its settings and
// does not reach into the window's knownSystems_ from the worker.
std::vector<trasolit::CatalogueSystem> TForm1::CatalogueForMerge() const {
    std::vector<trasolit::CatalogueSystem> systems;
    for (const trasolit::KnownSystem& known : knownSystems_.Systems())
        systems.push_back({known.Name, known.Text, known.Epsg});
    return systems;
}

// Takes a snapshot of the controls, used as the defaults at start-up and as the content of the
// options file before each run. A control added here needs its counterpart in ControlsFromOptions.
trasolit::Options TForm1::OptionsFromControls() const {
    trasolit::Options o;
    o.NewDirName = ToUtf8(NewDirName->text());
    o.NewLayerName = ToUtf8(NewLayerName->text());
    o.MainDirectory = ToUtf8(MainDirectory->text());
    o.CheckIntersection = IntersectionCheck->isChecked();
    o.CheckTouching = TouchCheck->isChecked();
    o.JoinSimilar = JoinSimilarCheck->isChecked();
    o.OpenPrjRaport = OpenPrjRaportBurron->isChecked();
    o.OpenRaport = OpenRaportCheck->isChecked();
    o.TolerateCheck = tolerateCheck->isChecked();
    o.GeoPackageOutput = OutputFormatList->currentIndex() == 1;
    o.TargetCrs = ToUtf8(OutputSystemList->currentData().toString());
    o.SourceField = SourceFieldCheck->isChecked();
    o.AddNoExisting = AddNewFieldsCheck->isChecked();
    o.RunMergeWizard = RunWizardCheck->isChecked();
    o.ApplyRules = CopyByRuleButton->isChecked();
    o.ShpFileCheck = ShpFileCheck->isChecked();
    o.DxfFileCheck = DxfFileCheck->isChecked();
    o.Rules = ToUtf8(FieldRules->toPlainText());
    return o;
}

// Writes the options into the controls without starting anything, since the handlers listen to
// clicked. The caller has to do what follows from the new values: FormCreate updates the dependent
// boxes, fills the levels and scans.
void TForm1::ControlsFromOptions(const trasolit::Options& o) {
    NewDirName->setText(FromUtf8(o.NewDirName));
    NewLayerName->setText(FromUtf8(o.NewLayerName));
    MainDirectory->setText(FromUtf8(o.MainDirectory));
    IntersectionCheck->setChecked(o.CheckIntersection);
    TouchCheck->setChecked(o.CheckTouching);
    JoinSimilarCheck->setChecked(o.JoinSimilar);
    OpenPrjRaportBurron->setChecked(o.OpenPrjRaport);
    OpenRaportCheck->setChecked(o.OpenRaport);
    tolerateCheck->setChecked(o.TolerateCheck);
    OutputFormatList->setCurrentIndex(o.GeoPackageOutput ? 1 : 0);
    // A system the catalogue no longer has: no transformation.
    OutputSystemList->setCurrentIndex(
        std::max(OutputSystemList->findData(FromUtf8(o.TargetCrs)), 0));
    SourceFieldCheck->setChecked(o.SourceField);
    // The file may leave all three unchecked, which an exclusive group refuses.
    fieldJoining->setExclusive(false);
    AddNewFieldsCheck->setChecked(o.AddNoExisting);
    RunWizardCheck->setChecked(o.RunMergeWizard);
    CopyByRuleButton->setChecked(o.ApplyRules);
    // Restored for the user's clicks. It does not tick a button by itself, so three unticked
    // buttons stay that way until one is clicked, and MergeLayersButtonClick then uses the wizard.
    fieldJoining->setExclusive(true);
    ShpFileCheck->setChecked(o.ShpFileCheck);
    DxfFileCheck->setChecked(o.DxfFileCheck);
    FieldRules->setPlainText(FromUtf8(o.Rules));
}

void TForm1::Delay(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    // Measured with the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const Clock::time_point start = Clock::now();
    const auto wanted = std::chrono::milliseconds(milliseconds);
    // Handles waiting events at least once, even for a wait of 0. During the whole wait the window
    // stays alive, so updates from the worker arrive and other handlers may run before this method
    // returns.
    QCoreApplication::processEvents();
    for (auto elapsed = Clock::now() - start; elapsed < wanted; elapsed = Clock::now() - start) {
        // Sleeps in an event loop until the rest of the time has passed, handling what comes.
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(wanted - elapsed);
        // The rest is rounded up, so 0.4 ms becomes a timer of 1 ms and not of 0, which would make
        // the loop spin. If the inner loop ends early, the outer one measures again and waits for
        // what is left.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(rest.count()));
        loop.exec();
    }
}

// Sets the window back to the source page with both run buttons enabled. It does not raise the
// stop flag or wait for a worker; that is the work of RequestStop and WaitForWorker.
void TForm1::StopProcess() {
    try {
        SetRunButtonsEnabled(true);
        furthestPage_ = kSourcePage;
        SetActivePage(kSourcePage);
        // The report files of a run are closed by the run that writes them.
        ClearStop();
    } catch (...) {
        // Back to idle as far as it goes; the user is not told.
    }
}

void TForm1::MainPageControlChange(int page) {
    // furthestPage_ is the last page whose preparation is done, and the user may go one page
    // beyond it. From page 0 a click on page 1 compiles the catalogue; the called method raises
    // furthestPage_ itself, and only when it succeeds.
    if (page == furthestPage_ + 1) {
        if (page == kFilesPage) {
            CompileFilterButtonClick();
        } else if (page == kOutputPage) {
            CompileAllFiltersButtonClick();
        }
        // Stepping onto the report page needs nothing more; a run start marks it reached.
    } else if (page > furthestPage_) {
        // A click that skips pages is taken back: with furthestPage_ at 1, a click on page 3
        // returns to page 1, since the file ticks have not been stored yet.
        SetActivePage(furthestPage_);
    } else {
        // Going back lowers the mark, so the pages after this one are prepared again on the way
        // forward and pick up what the user changes here.
        furthestPage_ = page;
    }
}

void TForm1::ChooseInPutDirectoryButtonClick() {
    scanDone_ = false;
#if defined(Q_OS_WIN)
    const QString usual = QStringLiteral("C:\\Dane_testowe\\");
#else
    const QString usual = QDir::homePath() + QStringLiteral("/Dane_testowe");
#endif
    // The usual directory is offered just when it exists; otherwise the dialog gets an empty
    // preselection.
    const QString preselected = QFileInfo(usual).isDir() ? usual : QString();
    const QString chosen =
        dialogs_->ChooseDirectory(this, QStringLiteral("Wybierz folder"), preselected);
    if (chosen.isEmpty()) {
        return;
    }
    MainDirectory->setText(QDir::toNativeSeparators(chosen));
    const fs::path source = MainDirectoryPath();
    std::error_code error;
    if (fs::is_directory(source, error)) {
        RefreshFilters();
        FillLevelList(source);
    }
}

// Scans the source directory with the current formats and depth and fills both lists with
// everything ticked, so earlier ticks are lost. Without a usable directory it returns before
// touching anything, and the lists keep their content.
void TForm1::RefreshFilters() {
    const fs::path source = MainDirectoryPath();
    std::error_code error;
    if (source.empty() || !fs::is_directory(source, error)) {
        return;
    }
    scanDone_ = true;
    const std::vector<std::string> extensions = trasolit::ScanExtensionsFor(
        ShpFileCheck->isChecked(), MifFileCheck->isChecked(), DxfFileCheck->isChecked());
    // The old catalogue no longer matches the new scan. It is replaced by an empty one and not
    // cleared, because a running worker may still hold it.
    runCatalogue_ = std::make_shared<const trasolit::DirectoryFilter>();
    int depth = trasolit::kWholeTreeDepth;
    if (subDirectoryFromList->isChecked()) {
        // The level list counts for the choice "Z listy" alone; otherwise the whole tree is
        // scanned.
        depth = LevelList->currentText().toInt();
    }

    // Both blockers last until the method returns and so cover all the filling below. Without the
    // first one, every directory row added would run UniqueDirectoriesClickCheck and rebuild the
    // layer list in the middle of this one.
    const QSignalBlocker directoriesBlocker(UniqueDirectories);
    const QSignalBlocker layersBlocker(UniqueLayersChecks);
    UniqueDirectories->clear();
    UniqueLayersChecks->clear();
    try {
        scan_.Run(source, extensions, depth);
    } catch (const trasolit::ScanError& scanError) {
        ShowMessage(QString::fromStdString(scanError.what()));
        // The lists were emptied before the scan, so after a failure they show nothing and not the
        // rows of the previous directory.
        return;
    }
    for (const std::string& name : scan_.UniqueLayerNames()) {
        AddNameItem(UniqueLayersChecks, name, true);
    }
    const auto& levels = scan_.LevelDirectoryLists();
    // The rows of one level follow its heading, so a level with two directories takes three rows.
    // The heading starts unticked and carries no stored name bytes.
    for (std::size_t k = 0; k < levels.size(); ++k) {
        QListWidgetItem* heading = AddCheckItem(
            UniqueDirectories, FromUtf8(trasolit::LevelHeading(static_cast<int>(k))), false);
        // Shown but not checkable by the user; "Zaznacz" and "Odznacz" still set it.
        heading->setFlags(heading->flags() & ~Qt::ItemIsEnabled);
        for (const std::string& name : levels[k]) {
            AddNameItem(UniqueDirectories, name, true);
        }
    }
    // What the scan passed over or could not read, told once the lists show the rest.
    QStringList notes;
    for (const trasolit::ScanNote& note : scan_.Notes()) {
        notes.append(FromUtf8(note.text));
    }
    if (!notes.isEmpty()) {
        ShowMessage(notes.join(QLatin1Char('\n')));
    }
}

void TForm1::LevelListChange() {
    // Choosing a level implies the choice "Z listy". Ticking the button here emits no clicked, so
    // the scan below runs once and not twice.
    subDirectoryFromList->setChecked(true);
    RefreshFilters();
}

// Rebuilds the layer list from the ticked directories whenever one of them changes. All the layers
// come back ticked, so layers the user had unticked before are ticked again. When the lookup
// fails, the list stays empty.
void TForm1::UniqueDirectoriesClickCheck() {
    const std::vector<std::string> checked = CheckedTexts(UniqueDirectories);
    const QSignalBlocker blocker(UniqueLayersChecks);
    UniqueLayersChecks->clear();
    std::vector<std::string> layers;
    try {
        layers = scan_.LayersOfDirectories(checked);
    } catch (const trasolit::ScanError& scanError) {
        ShowMessage(QString::fromStdString(scanError.what()));
        return;
    }
    for (const std::string& name : layers) {
        AddNameItem(UniqueLayersChecks, name, true);
    }
}

void TForm1::SelectAllDirsClick() {
    SetAllChecked(UniqueDirectories, true);
    // Has to be called here because SetAllChecked blocks the signal that would otherwise bring the
    // layer list up to date.
    UniqueDirectoriesClickCheck();
}

void TForm1::DeselectAllDirsClick() {
    SetAllChecked(UniqueDirectories, false);
    UniqueDirectoriesClickCheck();
}

void TForm1::SelectAllLayersClick() {
    SetAllChecked(UniqueLayersChecks, true);
}
void TForm1::DeselectAllLayersClick() {
    SetAllChecked(UniqueLayersChecks, false);
}
void TForm1::SelectAllFilesButtonClick() {
    SetAllChecked(FilesCheck, true);
}
void TForm1::DeselectAllFilesButtonClick() {
    SetAllChecked(FilesCheck, false);
}

// Turns the ticked directories and layers into the catalogue of files and shows them on the files
// page. The page counts as reached at the very end, so a way out before that leaves furthestPage_
// alone and the step is repeated at the next attempt.
void TForm1::CompileFilterButtonClick() {
    FilesCheck->clear();
    if (!scanDone_ || MainDirectory->text().isEmpty()) {
        return;
    }
    // Empty lists would lead to runs that check or merge nothing: said here, where the user
    // leaves the source page, and the source page stays.
    if (scan_.UniqueLayerNames().empty()) {
        ShowMessage(QStringLiteral("Nie znaleziono plików warstw w katalogu ") +
                    MainDirectory->text());
        SetActivePage(kSourcePage);
        return;
    }
    const std::vector<std::string> directoryNames = CheckedTexts(UniqueDirectories);
    const std::vector<std::string> layerNames = CheckedTexts(UniqueLayersChecks);
    // Emptied first, so that a failing compilation does not leave the catalogue of an earlier
    // choice in place beside an empty file list.
    runCatalogue_ = std::make_shared<const trasolit::DirectoryFilter>();
    try {
        runCatalogue_ = std::make_shared<const trasolit::DirectoryFilter>(
            trasolit::CompileCatalogue(MainDirectoryPath(), scan_.ScanExtensions(),
                                       scan_.ScanDepth(), directoryNames, layerNames));
    } catch (const trasolit::ScanError& scanError) {
        ShowMessage(QString::fromStdString(scanError.what()));
        return;
    }
    // The proposal never replaces a directory the user chose.
    if (resultDir->text().isEmpty() || resultDir->text() == proposedOutput_) {
        // The last proposal is remembered to tell it from a choice of the user. If the field still
        // shows the proposal for the previous source, it follows the new source; if it shows
        // anything else, it is kept.
        proposedOutput_ = QDir::toNativeSeparators(
            FromUtf8(trasolit::ProposedOutputDirectory(ToUtf8(MainDirectory->text()))));
        resultDir->setText(proposedOutput_);
    }
    // The rows must stay in the order of FileList, because CompileAllFiltersButtonClick hands the
    // ticks back by position and without names. Sorting this list would give the ticks to the
    // wrong files.
    for (const std::string& file : runCatalogue_->FileList()) {
        AddCheckItem(FilesCheck, QDir::toNativeSeparators(FromUtf8(file)), true);
    }
    SetActivePage(kFilesPage);
    furthestPage_ = kFilesPage;
}

void TForm1::CompileAllFiltersButtonClick() {
    selectedFileCount_ = 0;
    SetActivePage(kOutputPage);
    furthestPage_ = kOutputPage;
    // One flag for each row in row order: three files with the middle one unticked give true,
    // false, true.
    std::vector<bool> checked;
    checked.reserve(static_cast<std::size_t>(FilesCheck->count()));
    for (int i = 0; i < FilesCheck->count(); ++i) {
        checked.push_back(FilesCheck->item(i)->checkState() == Qt::Checked);
    }
    // A new catalogue with the flags: one that a run holds stays as it was.
    auto catalogue = std::make_shared<trasolit::DirectoryFilter>(*runCatalogue_);
    selectedFileCount_ = catalogue->StoreChecks(checked);
    // From here on the catalogue is held as a pointer to const, so the window and a worker can
    // share it without a lock.
    runCatalogue_ = std::move(catalogue);
}

void TForm1::ChooseOutDirectoryClick() {
    const QString chosen =
        dialogs_->ChooseDirectory(this, QStringLiteral("Wybierz folder"), resultDir->text());
    // A cancelled dialog returns an empty text and the old directory stays. A chosen one differs
    // from proposedOutput_ as a rule, and CompileFilterButtonClick then leaves it alone.
    if (!chosen.isEmpty()) {
        resultDir->setText(QDir::toNativeSeparators(chosen));
    }
}

void TForm1::OutputInfoDirClick(QAbstractButton* button) {
    QString title;
    QString text;
    // The sender is recognised by its pointer, and a button that is none of the three opens
    // nothing.
    if (button == outputInfoDir) {
        title = QStringLiteral("Reguła nadawania nazwy nowym katalogom");
        text = DirectoryBalloonText();
    } else if (button == outputLayer) {
        title = QStringLiteral("Opcje nadawania nazwy nowym warstwą");
        text = LayerBalloonText();
    } else if (button == RulesInfo) {
        title = QStringLiteral("Reguły łączenia pól");
        text = RulesBalloonText();
    } else {
        return;
    }
    // Every click attaches one more balloon; the button owns them.
    auto* balloon = new HelpBalloon(button, title, text);
    balloon->ShowAtButton();
}

// The two checks can be set only while joining is on. Disabling a box does not untick it, so the
// user's choice is back when joining is switched on again.
void TForm1::JoinSimilarCheckClick() {
    const bool joining = JoinSimilarCheck->isChecked();
    IntersectionCheck->setEnabled(joining);
    TouchCheck->setEnabled(joining);
}

// Checks and saves the settings and resets the report page before a run. The settings are checked
// first, so a refused start leaves the log of the previous run on the screen. A false result means
// the user has been told the reason and the caller must not go on.
bool TForm1::StartSessionButtonClick() {
    if (const auto problem = trasolit::CheckRunSettings(
            ToUtf8(resultDir->text()), ToUtf8(NewLayerName->text()), ToUtf8(NewDirName->text()))) {
        ShowMessage(FromUtf8(*problem));
        return false;
    }
    RaportProgress->setValue(0);
    shapesMergeState->setValue(0);
    RapV->clear();
    // Has to come before StartRun prepares the run directory, which gets these texts.
    CaptureDateAndTime();
    // Every path a run uses is absolute, so a start-up directory that has gone away since does
    // not stop the run.
    std::error_code ignored;
    fs::current_path(startupDirectory_, ignored);
    try {
        // The path is still empty when FormCreate ended early with an error, so it is worked out
        // here before the options are written.
        if (optionsPath_.empty()) {
            optionsPath_ = OptionsLocation();
        }
        trasolit::WriteOptionsFile(optionsPath_, OptionsFromControls());
    } catch (const trasolit::OptionsFileError& error) {
        ShowMessage(QString::fromStdString(error.what()));
        return false;
    }
    // Marks the report page as reached, so a later click on any page counts as going back and
    // lowers the mark again.
    furthestPage_ = kReportPage;
    SetActivePage(kReportPage);
    ruleList_ = trasolit::ParseRuleList(ToUtf8(FieldRules->toPlainText()));
    SetRunButtonsEnabled(true);
    return true;
}

// Adds the run directory to the session started above. Most failures to create it do not end the
// start here: the reason is kept, the run object then fails to open its report, and
// ShowReportFileError shows the kept reason.
bool TForm1::StartRun() {
    if (!StartSessionButtonClick()) {
        return false;
    }
    std::error_code failure;
    runDirectory_ = trasolit::PrepareRunDirectory(ToPath(resultDir->text()), MainDirectoryPath(),
                                                  dateText_, timeText_, &failure);
    runDirectoryName_ = ToUtf8(QString::fromStdU16String(runDirectory_.filename().u16string()));
    // Cleared for each run, or the failure of an earlier run would be shown as the cause of a new
    // one.
    runDirectoryFailure_.clear();
    if (!failure) {
        AppendLog(QStringLiteral("Przygotowano katalog przebiegu: ") + FromPath(runDirectory_));
    } else {
        runDirectoryFailure_ = QStringLiteral("Nie można utworzyć katalogu przebiegu \"") +
                               FromPath(runDirectory_) + QStringLiteral("\": ") +
                               QString::fromStdString(gis::SystemErrorText(failure));
        AppendLog(runDirectoryFailure_);
        // Every name of the run directory taken: the one returned is an earlier run's, whose
        // report must not be written over.
        if (failure == std::errc::file_exists) {
            ShowMessage(runDirectoryFailure_);
            return false;
        }
    }
    return true;
}

namespace {

// The layer names of a catalogue that a run takes.
// The window's last lines of a run: where its report is (`report` empty when it was not
// written), and a stop that left a layer name undone. A stop that came after the last name
// was done changed nothing and is not said.
void LogRunEnd(trasolit::RunObserver& observer, const fs::path& report, bool stopped, int done,
               int taken) {
    if (!report.empty())
        observer.LogLine("Raport: " + ToUtf8(FromPath(report)));
    // Both conditions are needed: a stop with 3 of 5 names done is reported, and a stop that came
    // when 5 of 5 were done is not. The line goes through the observer because this runs on the
    // worker thread, which must not touch the widgets.
    if (stopped && done < taken) {
        observer.LogLine("Przebieg przerwano przed końcem: ukończono " + std::to_string(done) +
                         " z " + std::to_string(taken) + " warstw.");
    }
}

// The time separator of the user's long time format (":" where the format shows none).
std::string TimeSeparator() {
    const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    for (const QChar c : format) {
        // Takes the first character that is not a letter, a space or a quote. "HH:mm:ss" gives ":"
        // and "HH.mm.ss" gives ".", while the letters stand for hours, minutes and seconds or
        // belong to quoted text.
        if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\''))
            return ToUtf8(QString(c));
    }
    return ":";
}

}  // namespace

void TForm1::CheckPrjsButtonClick() {
    // Has to be first: check_ and runObserver_ are replaced below while an earlier worker could
    // still be using them, and assigning to a std::thread that is still joinable ends the program.
    FinishEarlierRun();
    if (!StartRun())
        return;
    trasolit::CoordinateCheckSettings settings;
    settings.catalogue = runCatalogue_;
    settings.mainDirectory = ToUtf8(MainDirectory->text());
    settings.runDirectory = runDirectory_;
    settings.startTime =
        trasolit::CheckStartTime(std::chrono::system_clock::now(), TimeSeparator());
    settings.openReport = OpenPrjRaportBurron->isChecked();
    check_ = std::make_unique<trasolit::CoordinateCheck>(std::move(settings), knownSystems_);
    runObserver_ = std::make_unique<QueuedRunObserver>(this, stopFlag_);
    SetRunButtonsEnabled(false);
    try {
        // Start runs on the window's thread, so a report file that cannot be made is shown
        // directly. No worker exists at that point, and the run buttons have to be enabled again
        // by hand.
        check_->Start(*runObserver_);
    } catch (const trasolit::ReportFileError& error) {
        ShowReportFileError(error);
        SetRunButtonsEnabled(true);
        return;
    }
    // The plain pointers stay valid because WaitForWorker runs before their objects are replaced
    // or destroyed. The stop flag is copied as a shared pointer, so this run keeps its own flag
    // when ClearStop makes a new one. The count is taken here, before the thread starts.
    worker_ = std::thread([check = check_.get(), observer = runObserver_.get(), stop = stopFlag_,
                           taken = runCatalogue_->TakenLayerCount()] {
        check->ScanDirsForPrjs(*observer, *stop);
        // The number of parts is the number of layer names done, which LogRunEnd compares with the
        // number taken.
        LogRunEnd(*observer, check->ReportWritten() ? check->ReportPath() : fs::path(),
                  stop->load(), static_cast<int>(check->Parts().size()), taken);
    });
}

void TForm1::ShowReportFileError(const trasolit::ReportFileError& error) {
    // The report file cannot be made where the run directory could not be: the directory's
    // failure is the cause the user needs.
    ShowMessage(runDirectoryFailure_.isEmpty() ? QString::fromStdString(error.what())
                                               : runDirectoryFailure_);
}

void TForm1::WaitForWorker() {
    // A thread that was never started or has been joined is not joinable, so calling this twice
    // does no harm. The call blocks the window until the worker ends.
    if (worker_.joinable())
        worker_.join();
}

void TForm1::FinishEarlierRun() {
    WaitForWorker();
    // Delivers the calls still queued for this window now, so the last lines of the earlier run do
    // not turn up in the log of the next one. It follows the join, after which the worker can
    // queue nothing more.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // What the observer still held for its next update.
    if (runObserver_)
        runObserver_->ApplyPending();
}

void TForm1::AppendToLastLogLine(const QString& text) {
    // textCursor returns a copy, so the text goes in at the end without moving the user's own
    // cursor or selection. Unlike AppendLog it starts no new line.
    QTextCursor cursor = RapV->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

void TForm1::SetLayerProgressMaximum(int maximum) {
    RaportProgress->setMaximum(maximum);
}

void TForm1::StepLayerProgress(int steps) {
    // QProgressBar ignores a value beyond its range, so SetLayerProgressMaximum has to come before
    // the steps.
    RaportProgress->setValue(RaportProgress->value() + steps);
}

void TForm1::SetObjectProgress(int position, int maximum) {
    // The maximum goes first: with a bar still at 100, position 150 of 200 would be ignored if the
    // value were set before it. A maximum of 0 turns the bar into a busy indicator.
    shapesMergeState->setMaximum(maximum);
    shapesMergeState->setValue(position);
}

void TForm1::SetRunButtons(bool checkEnabled, bool mergeEnabled) {
    CheckPrjsButton->setEnabled(checkEnabled);
    mergeLayersButton->setEnabled(mergeEnabled);
}

void TForm1::OpenRunFile(const fs::path& file) {
    dialogs_->OpenDocument(FromPath(file));
}

TForm3* TForm1::OpenFieldWizard() const {
    return wizard_.data();
}

// Opens the field wizard for a question of the merge worker and returns at once. The answer goes
// back when the dialog finishes, and until then the window's event loop keeps running.
void TForm1::ShowFieldWizard(std::shared_ptr<WizardQuestionHandle> question) {
    TForm3* wizard = nullptr;
    // The dialog is built inside the callback, while the worker is still waiting and its question
    // exists. The constructor copies what the dialog needs, so nothing refers to the question
    // afterwards. If nobody waits any more, no dialog is shown.
    const bool waiting = question->Use([&](const trasolit::FieldWizardQuestion& asked) {
        wizard = new TForm3(this, asked, *dialogs_);
    });
    if (!waiting)
        return;
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    wizard_ = wizard;
    // The lambda holds the question's shared pointer and so keeps the handle alive until the
    // answer. It runs for a cancel too and then passes on empty operations, so the worker does not
    // go on waiting.
    connect(wizard, &QDialog::finished, this, [this, wizard, question] {
        question->Answer({wizard->Operations(), wizard->ReuseInRun(), wizard->ReuseInLayer()});
        activateWindow();
        update();
    });
    // open returns immediately, unlike exec, so RequestStop can still reach the wizard through
    // wizard_ and close it.
    wizard->open();
}

// Collects the settings from the controls and starts the merge in the same order as
// CheckPrjsButtonClick: finish the earlier run, prepare the new one, create the objects, start the
// report, start the worker. The worker gets the settings as they are now, and later changes in the
// controls do not reach it.
void TForm1::MergeLayersButtonClick() {
    FinishEarlierRun();
    if (!StartRun())
        return;
    trasolit::MergeSettings settings;
    settings.catalogue = runCatalogue_;
    settings.mainDirectory = ToUtf8(MainDirectory->text());
    settings.runDirectory = runDirectory_;
    settings.newLayerName = ToUtf8(NewLayerName->text());
    settings.newDirName = ToUtf8(NewDirName->text());
    settings.dateText = dateText_;
    settings.timeText = timeText_;
    settings.timeSeparator = TimeSeparator();
    settings.startText =
        trasolit::CheckStartTime(std::chrono::system_clock::now(), settings.timeSeparator);
    settings.selectedFileCount = selectedFileCount_;
    settings.joinSimilar = JoinSimilarCheck->isChecked();
    settings.touchCheck = TouchCheck->isChecked();
    settings.intersectionCheck = IntersectionCheck->isChecked();
    settings.tolerate = tolerateCheck->isChecked();
    settings.outputFormat = OutputFormatList->currentIndex() == 1
                                ? trasolit::OutputFormat::GeoPackage
                                : trasolit::OutputFormat::Shapefile;
    settings.openReport = OpenRaportCheck->isChecked();
    // The wizard is the remaining case, so it is also used when none of the three buttons is
    // ticked, which a loaded options file can bring about.
    settings.fieldMode = AddNewFieldsCheck->isChecked()  ? trasolit::FieldMergeMode::AddNewFields
                         : CopyByRuleButton->isChecked() ? trasolit::FieldMergeMode::CopyByRule
                                                         : trasolit::FieldMergeMode::RunWizard;
    settings.ruleList = ruleList_;
    const auto target = trasolit::ParseTargetCrs(ToUtf8(OutputSystemList->currentData().toString()))
                            .value_or(trasolit::TargetCrsChoice{});
    if (target.kind != trasolit::TargetCrsChoice::Kind::None) {
        settings.knownSystems = CatalogueForMerge();
        // Searches the copy inside settings, and the entry points into it. The entry is therefore
        // copied to outputSystem below, before settings is moved into the run.
        const trasolit::CatalogueSystem* entry =
            trasolit::CatalogueEntryForEpsg(settings.knownSystems, target.epsg);
        // The choice of the first occurrence needs no catalogue entry and is tried first. A code
        // the catalogue does not know matches neither branch and leaves the output system settings
        // at their defaults.
        if (target.kind == trasolit::TargetCrsChoice::Kind::First) {
            settings.outputSystemMode = trasolit::OutputSystemMode::FirstOccurrence;
        } else if (entry != nullptr) {
            settings.outputSystemMode = trasolit::OutputSystemMode::Chosen;
            settings.outputSystem = *entry;
        }
    }
    settings.sourceField = SourceFieldCheck->isChecked();
    merge_ = std::make_unique<trasolit::MergeRun>(std::move(settings));
    runObserver_ = std::make_unique<QueuedRunObserver>(this, stopFlag_);
    SetRunButtonsEnabled(false);
    try {
        // Opens the report on the window's thread, as for the coordinate check, so a failure is
        // shown before any worker exists.
        merge_->Start(*runObserver_);
    } catch (const trasolit::ReportFileError& error) {
        ShowReportFileError(error);
        SetRunButtonsEnabled(true);
        return;
    }
    worker_ = std::thread([merge = merge_.get(), observer = runObserver_.get(), stop = stopFlag_,
                           taken = runCatalogue_->TakenLayerCount()] {
        // A layer name leaves its part report once it is done (saved or failed); one that a
        // stop interrupted leaves none.
        std::vector<trasolit::MergePartReport> done;
        // The callback lends the run this vector to collect its part reports. The vector lives in
        // the worker's own function and outlasts the call, so its size can be read afterwards for
        // the closing lines.
        merge->TransferDirs(*observer, *stop, [&done](trasolit::MergeRunContext& run) {
            run.parts = &done;
            return trasolit::MergeLayerNamesInOrder(run);
        });
        LogRunEnd(*observer, merge->ReportWritten() ? merge->ReportPath() : fs::path(),
                  stop->load(), static_cast<int>(done.size()), taken);
    });
}

// Gives the worker a short time to notice the stop, with the window still handling its updates,
// and then closes. A worker that needs longer is joined by the destructor.
void TForm1::ExitButtonClick() {
    RequestStop();
    Delay(kStopWaitMilliseconds);
    close();
}

// Stops a run and returns to the first page. The buttons are enabled even if the worker has not
// ended within the wait; the next run then waits for it in FinishEarlierRun.
void TForm1::RepeatButtonClick() {
    RequestStop();
    Delay(kStopWaitMilliseconds);
    furthestPage_ = kSourcePage;
    SetActivePage(kSourcePage);
    SetRunButtonsEnabled(true);
    // Comes after the wait, so the old worker keeps its raised flag and the next run starts with a
    // fresh one.
    ClearStop();
}

void TForm1::OpenProgramDocument(const char* fileName) {
    const fs::path document = setup_.ProgramDirectory / fileName;
    std::error_code error;
    // A document that is not installed beside the program is passed over without a message.
    if (fs::is_regular_file(document, error)) {
        dialogs_->OpenDocument(FromPath(document));
    }
}

fs::path TForm1::OptionsLocation() const {
    // An installed program with a known configuration directory keeps its options there. In the
    // other cases OptionsFileLocation decides between the program's directory and the user's.
    if (setup_.Installed && !setup_.UserConfigDirectory.empty())
        return trasolit::UserOptionsFileLocation(setup_.UserConfigDirectory);
    return trasolit::OptionsFileLocation(setup_.ProgramDirectory, setup_.UserConfigDirectory);
}

void TForm1::OpenDocButtonClick() {
    OpenProgramDocument("Instrukcja.pdf");
}

void TForm1::OpenHistoryButtonClick() {
    OpenProgramDocument("Historia_zmian.pdf");
}

void TForm1::Oprogramie1Click() {
    // Every click opens another box, which deletes itself when closed. The main window is its
    // direct parent, and closeEvent finds the open ones that way.
    auto* about = new TForm2(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The about boxes are windows of their own; they go with the main window.
    for (TForm2* about : findChildren<TForm2*>(Qt::FindDirectChildrenOnly)) {
        about->close();
    }
    // Closing is accepted even during a run; the worker is stopped and joined in the destructor.
    event->accept();
}
