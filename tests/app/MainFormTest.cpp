/*
 * Drives the main window TForm1 through its real widgets, looked up by object name, and checks the
 * lists, the log, the options file and the run directories that result. A window test builds a
 * TestProgram, writes options and input files below its root and then calls Start(), since
 * start-up reads the options and scans the source directory. Its Dialogs object supplies the next
 * folder choice and records messages, chooser starts and opened documents, so no real dialog has
 * to be answered. A full run walks the tabs in order, chooses an output directory, clicks a run
 * button, waits for the worker and then processes events until the log shows the end lines,
 * because the worker's output reaches the window through its event queue.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTime>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "WindowHarness.h"
#include "app/About.h"
#include "app/HelpBalloon.h"
#include "app/QtTranslations.h"
#include "app/QueuedRunObserver.h"
#include "options/OptionsFile.h"
#include "support/GdalTools.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace app_test;

// Tab indices, on the same scale as FurthestPage(). Forward steps go one page at a time: a click
// from page 0 to page 2 is refused, so a test that needs the output page clicks the files page
// first.
constexpr int kSourcePage = 0;
constexpr int kFilesPage = 1;
constexpr int kOutputPage = 2;
constexpr int kReportPage = 3;

// A source tree "Proj": its own layer granice and drogi, drogi and lasy in A, rzeki in B.
class SourceTree : public testing::Test {
protected:
    // Writes the tree and the options but leaves the window null. Each test calls Start() itself,
    // so it can still replace the options or add files that start-up must see. The five files
    // carry four layer names, since drogi occurs both in Proj and in Proj/A.
    void SetUp() override {
        program.MakeFiles({"Proj/granice.shp", "Proj/drogi.shp", "Proj/A/drogi.shp",
                           "Proj/A/lasy.mif", "Proj/B/rzeki.shp"});
        program.WriteOptions("MainDirectory=" + Source().string() + "\n");
    }

    // The parent of this directory is the program root, which is also the output directory the
    // window proposes for it.
    fs::path Source() const { return program.Root() / "Proj"; }
    // Returns null for an unknown name without recording a failure, unlike Control(), so a
    // misspelt name shows up as a crash at the first use.
    QListWidget* List(const char* name) const { return Find<QListWidget>(window.get(), name); }
    template <typename T = QPushButton>
    T* Control(const char* name) const {
        // A wrong name or type is reported with the name, but the null pointer is still returned.
        // ASSERT_NE cannot be used here because it returns without a value, which does not compile
        // in a function that returns a pointer.
        T* control = Find<T>(window.get(), name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

    // The order of these two members matters. Members are destroyed in reverse, so the window goes
    // first, while the program object it was started from, with its dialogs and files, still
    // exists.
    TestProgram program;
    std::unique_ptr<TForm1> window;
};

TEST_F(SourceTree, StartUpScansTheRestoredSourceDirectory) {
    window = program.Start();
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty())
        << program.Dialogs->Messages.join("|").toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trasolit v.102 :: 20101222"));
    EXPECT_EQ(window->minimumSize(), QSize(518, 668));
    EXPECT_NE(window->Viewer(), nullptr);
    EXPECT_EQ(ActivePage(*window), kSourcePage);

    // One entry per layer name, sorted: the two drogi files share a single line, so five files
    // give four entries.
    EXPECT_EQ(Texts(List("UniqueLayersChecks")),
              QStringList({"drogi", "granice", "lasy", "rzeki"}));
    EXPECT_EQ(CheckedTexts(List("UniqueLayersChecks")), Texts(List("UniqueLayersChecks")));
    // The source directory itself is level 1 and gets no entry. The heading opens the group of
    // level 2, and A and B follow it.
    EXPECT_EQ(Texts(List("UniqueDirectories")), QStringList({"#Poziom 2:", "A", "B"}));
    EXPECT_EQ(CheckedTexts(List("UniqueDirectories")), QStringList({"A", "B"}));
    const QListWidgetItem* heading = List("UniqueDirectories")->item(0);
    EXPECT_FALSE(heading->flags() & Qt::ItemIsEnabled) << "the user cannot check a heading";
    // A heading still carries a check mark that code can set: the click on Button3 in
    // DirectoryChoiceRebuildsTheLayerList leaves it checked together with the directories.
    EXPECT_TRUE(heading->flags() & Qt::ItemIsUserCheckable);

    auto* levels = Control<QComboBox>("LevelList");
    // Proj is level 1 and A and B are level 2, hence two entries. The current index 0 does not
    // limit this first scan: lasy and rzeki, which lie on level 2, are in the layer list all the
    // same.
    ASSERT_EQ(levels->count(), 2);
    EXPECT_EQ(levels->itemText(1), "2");
    EXPECT_EQ(levels->currentIndex(), 0);
}

TEST_F(SourceTree, StartUpWithAMissingSourceDirectoryShowsItUnscanned) {
    // Replaces the options written by SetUp. This has to happen before Start(), which is where
    // MainDirectory is read.
    program.WriteOptions("MainDirectory=" + (program.Root() / "gone").string() + "\n");
    window = program.Start();
    EXPECT_EQ(program.Dialogs->Messages,
              QStringList({"Katalog źródłowy \"" + Native(program.Root() / "gone") +
                           "\" nie istnieje. Wybierz katalog z danymi."}));
    EXPECT_EQ(Control<QLineEdit>("MainDirectory")->text(), Native(program.Root() / "gone"));
    EXPECT_EQ(List("UniqueDirectories")->count(), 0);
    EXPECT_EQ(List("UniqueLayersChecks")->count(), 0);
    auto* levels = Control<QComboBox>("LevelList");
    // Without a scan the level list is not empty but holds the single entry "1", so it still has
    // something to select.
    ASSERT_EQ(levels->count(), 1);
    EXPECT_EQ(levels->itemText(0), "1");
    EXPECT_FALSE(window->ScanDone());
}

TEST_F(SourceTree, StartUpLoadsTheKnownSystemsBesideTheProgram) {
    program.MakeFiles(
        {"program/polska_uklady/uklad_1992.prj", "program/polska_uklady/.ukryty.prj"});
    window = program.Start();
    // One system out of two files: the file whose name begins with a dot is skipped. The system's
    // name is the file name without its extension.
    ASSERT_EQ(window->KnownSystemCatalogue().Systems().size(), 1u);
    EXPECT_EQ(window->KnownSystemCatalogue().Systems()[0].Name, "uklad_1992");
}

// The options text is added after the two stored check states, so a case differs from the others
// just in what it says about JoinSimilar. The name also becomes the suffix of the generated test.
struct EnablingCase {
    const char* name;
    const char* options;
    bool enabled;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const EnablingCase& c, std::ostream* os) {
    *os << c.name;
}

class EnablingAtStartUp : public testing::TestWithParam<EnablingCase> {};

TEST_P(EnablingAtStartUp, FollowsJoinSimilarNotTheStoredStates) {
    TestProgram program;
    // Both boxes are stored as checked in all the cases, so a box that is checked but disabled
    // shows that the enabled state comes from JoinSimilar and not from the stored check.
    program.WriteOptions(std::string("CheckIntersection=1\nCheckTouching=1\n") +
                         GetParam().options);
    const std::unique_ptr<TForm1> window = program.Start();
    auto* intersection = Find<QCheckBox>(window.get(), "IntersectionCheck");
    auto* touch = Find<QCheckBox>(window.get(), "TouchCheck");
    auto* join = Find<QCheckBox>(window.get(), "JoinSimilarCheck");
    EXPECT_TRUE(intersection->isChecked());
    EXPECT_TRUE(touch->isChecked());
    EXPECT_EQ(intersection->isEnabled(), GetParam().enabled);
    EXPECT_EQ(touch->isEnabled(), GetParam().enabled);

    // A click on the join box switches both on or off; their checks stay.
    join->click();
    EXPECT_EQ(intersection->isEnabled(), !GetParam().enabled);
    EXPECT_EQ(touch->isEnabled(), !GetParam().enabled);
    EXPECT_TRUE(intersection->isChecked());
    EXPECT_TRUE(touch->isChecked());
}

// A missing JoinSimilar counts as off, and 0x1 is read as a hexadecimal one and counts as on.
// GoogleTest accepts as case names just letters, digits and underscores, and they must differ from
// each other.
INSTANTIATE_TEST_SUITE_P(Cases, EnablingAtStartUp,
                         testing::Values(EnablingCase{"JoinOff", "JoinSimilar=0\n", false},
                                         EnablingCase{"JoinMissing", "", false},
                                         EnablingCase{"JoinHex", "JoinSimilar=0x1\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsAtStartUp, FirstStartCreatesTheFileFromTheInitialStates) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty());
    EXPECT_EQ(window->OptionsPath(), program.OptionsFile());
    // The comparison is byte for byte with the formatted default options, so a change of a default
    // or of the file layout shows here if the window's initial states do not follow it.
    EXPECT_EQ(test_support::ReadBytes(program.OptionsFile()),
              trasolit::FormatOptions(trasolit::Options{}));
    EXPECT_TRUE(Find<QRadioButton>(window.get(), "RunWizardCheck")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(window.get(), "DxfFileCheck")->isChecked());
    // isVisibleTo asks whether the box would be visible if the window were. isVisible() would also
    // be false for a box that is merely inside a window not shown, and would prove nothing about
    // the box.
    EXPECT_FALSE(Find<QCheckBox>(window.get(), "DxfFileCheck")->isVisibleTo(window.get()));
    EXPECT_TRUE(Find<QCheckBox>(window.get(), "MifFileCheck")->isChecked());
}

// The sample tree installed beside the program is the first start's source directory, scanned
// at once; once options.ini exists, its MainDirectory holds, even when empty.
TEST(OptionsAtStartUp, FirstStartOpensTheSampleTreeBesideTheProgram) {
    TestProgram program;
    const fs::path sample = program.ProgramDirectory() / "Dane_testowe";
    program.MakeFiles({"program/Dane_testowe/Gmina A/2009/dzialki.shp",
                       "program/Dane_testowe/Gmina A/2010/drogi.mif"});
    {
        // The block ends the first window before the options file is rewritten, so the second
        // start below reads the new file with no earlier window still alive.
        const std::unique_ptr<TForm1> window = program.Start();
        EXPECT_TRUE(program.Dialogs->Messages.isEmpty());
        EXPECT_EQ(Find<QLineEdit>(window.get(), "MainDirectory")->text(), Native(sample));
        EXPECT_EQ(Texts(Find<QListWidget>(window.get(), "UniqueLayersChecks")),
                  QStringList({"drogi", "dzialki"}));
        // Dane_testowe is level 1, Gmina A is level 2 and the directories 2009 and 2010 are level
        // 3.
        EXPECT_EQ(Find<QComboBox>(window.get(), "LevelList")->count(), 3);
        // The sample directory is stored in the new options file at once, and it is the one value
        // that differs from the defaults.
        trasolit::Options expected;
        expected.MainDirectory = Native(sample).toStdString();
        EXPECT_EQ(test_support::ReadBytes(program.OptionsFile()),
                  trasolit::FormatOptions(expected));
    }
    // The file now exists and names an empty directory. The sample tree is still in place, so an
    // empty field proves that the stored value wins over it.
    program.WriteOptions("MainDirectory=\n");
    const std::unique_ptr<TForm1> window = program.Start();
    EXPECT_TRUE(Find<QLineEdit>(window.get(), "MainDirectory")->text().isEmpty());
    EXPECT_EQ(Find<QListWidget>(window.get(), "UniqueLayersChecks")->count(), 0);
}

TEST(OptionsAtStartUp, FileValuesReachTheControls) {
    TestProgram program;
    // The value of NewDirName has blanks around it and quotes, and both are gone in the field:
    // _[Data] is what remains. In Rules the & separates two rules, which the editor shows on two
    // lines.
    program.WriteOptions(
        "NewDirName= \"_[Data]\" \nRunMergeWizard=0\nOpenRaport=0\nDxfFileCheck=1\n"
        "Rules=[A]=[B]&[C]=[D]\n");
    const std::unique_ptr<TForm1> window = program.Start();
    EXPECT_EQ(Find<QLineEdit>(window.get(), "NewDirName")->text(), "_[Data]");
    // The file may leave all three field-joining choices unchecked.
    EXPECT_FALSE(Find<QRadioButton>(window.get(), "AddNewFieldsCheck")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(window.get(), "RunWizardCheck")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(window.get(), "CopyByRuleButton")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(window.get(), "OpenRaportCheck")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(window.get(), "DxfFileCheck")->isChecked());
    EXPECT_EQ(Find<QPlainTextEdit>(window.get(), "FieldRules")->toPlainText(), "[A]=[B]\n[C]=[D]");
}

// Ways of making the options file unusable wherever it may live (the configuration directory
// is blocked by a file in its place); they work whoever runs the tests.
struct UnusableOptionsCase {
    const char* name;
    // Called after the configuration directory has been blocked and before Start(), so a case has
    // to deal with just the program directory. It receives the program because the paths differ
    // from test to test.
    std::function<void(const TestProgram&)> block;
};
void PrintTo(const UnusableOptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class UnusableOptionsAtStartUp : public testing::TestWithParam<UnusableOptionsCase> {};

TEST_P(UnusableOptionsAtStartUp, EndsTheStartUpWithTheGuardMessageNamingTheFile) {
    TestProgram program;
    // A name without a trailing slash makes a file; with one, as in "out/", it makes a directory.
    // The file here takes the place of the configuration directory, which closes the fallback that
    // ReadOnlyProgramDirectoryKeepsTheOptionsInTheUserConfiguration relies on.
    program.MakeFiles({"config"});
    GetParam().block(program);
    const std::unique_ptr<TForm1> window = program.Start();
    ASSERT_EQ(program.Dialogs->Messages.size(), 1);
    const QString message = program.Dialogs->Messages[0];
    // The guard puts the class name of the exception in front of its text. The rest is checked
    // just for the path, so the wording of the reason may change.
    EXPECT_TRUE(message.startsWith("OptionsFileError wystapił błąd: ")) << message.toStdString();
    EXPECT_TRUE(message.contains(Native(program.OptionsFile()))) << message.toStdString();
    // The steps after the options are not run, those before are.
    EXPECT_TRUE(window->DateText().empty());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trasolit v.102 :: 20101222"));
    EXPECT_NE(window->Viewer(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableOptionsAtStartUp,
    testing::Values(UnusableOptionsCase{"FileCannotBeRead",
                                        [](const TestProgram& program) {
                                            // A directory stands where the file should be: the
                                            // path exists, but it cannot be read as a file.
                                            fs::create_directory(program.OptionsFile());
                                        }},
                    UnusableOptionsCase{"FileCannotBeCreated",
                                        [](const TestProgram& program) {
                                            // The program directory is replaced by a file of the
                                            // same name, so nothing can be created below it. The
                                            // remove must come first, since a file cannot be
                                            // written over a directory.
                                            fs::remove_all(program.ProgramDirectory());
                                            test_support::WriteBytes(program.ProgramDirectory(),
                                                                     "");
                                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsAtStartUp, ReadOnlyProgramDirectoryKeepsTheOptionsInTheUserConfiguration) {
    TestProgram program;
    // The same obstacle as in the FileCannotBeRead case, but here the configuration directory is
    // free. The start therefore moves the options there and shows no message.
    fs::create_directory(program.OptionsFile());
    const std::unique_ptr<TForm1> window = program.Start();
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty());
    EXPECT_EQ(window->OptionsPath(), program.ConfigDirectory() / "options.ini");
    EXPECT_TRUE(fs::is_regular_file(program.ConfigDirectory() / "options.ini"));
}

// Installed (make install), the program's directory belongs to the installation even when the
// user may write it (~/.local): the options go to the user's configuration, where the batch's
// help says they are, and the run start writes them there.
TEST(OptionsAtStartUp, AnInstalledProgramKeepsTheOptionsInTheUserConfiguration) {
    TestProgram program;
    // Must be set before Start(), where the place of the options file is decided. The program
    // directory stays writable in this test, so the flag alone makes the difference.
    program.Installed = true;
    const std::unique_ptr<TForm1> window = program.Start();
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty());
    EXPECT_EQ(window->OptionsPath(), program.ConfigDirectory() / "options.ini");
    EXPECT_TRUE(fs::is_regular_file(program.ConfigDirectory() / "options.ini"));
    EXPECT_FALSE(fs::exists(program.OptionsFile()));
}

TEST_F(SourceTree, PageFlowRefusesJumpsAndRecompilesAfterGoingBack) {
    window = program.Start();
    program.MakeFiles({"elsewhere/"});
    // The next folder chooser will return this path. It is set early and used at the first click
    // on chooseOutDirectory below.
    program.Dialogs->NextDirectory = Native(program.Root() / "elsewhere");

    ClickTab(*window, kOutputPage);
    EXPECT_EQ(ActivePage(*window), kSourcePage) << "a jump of two pages is refused";
    EXPECT_EQ(window->FurthestPage(), 0);

    ClickTab(*window, kFilesPage);
    EXPECT_EQ(ActivePage(*window), kFilesPage);
    EXPECT_EQ(window->FurthestPage(), 1);
    const fs::path a = Source() / "A";
    // The files are ordered by layer name and not by directory: both drogi files come first, the
    // one of the source directory before the one in A, then granice, lasy and rzeki.
    EXPECT_EQ(Texts(List("FilesCheck")),
              QStringList({Native(Source() / "drogi.shp"), Native(a / "drogi.shp"),
                           Native(Source() / "granice.shp"), Native(a / "lasy.mif"),
                           Native(Source() / "B" / "rzeki.shp")}));
    // The proposed output directory is the parent of the source directory.
    EXPECT_EQ(Control<QLineEdit>("resultDir")->text(), Native(program.Root()));

    // From page 1 the report page is two steps ahead, so this click is refused as well, and the
    // active page stays where it was.
    ClickTab(*window, kReportPage);
    EXPECT_EQ(ActivePage(*window), kFilesPage);

    // One file left out on page 1: the step to page 2 flags it, in a new catalogue.
    const auto compiled = window->RunCatalogue();
    // Entry 1 is A/drogi.shp, the second of the two drogi files. Unchecking it leaves four of the
    // five files selected.
    List("FilesCheck")->item(1)->setCheckState(Qt::Unchecked);
    ClickTab(*window, kOutputPage);
    EXPECT_EQ(ActivePage(*window), kOutputPage);
    EXPECT_EQ(window->FurthestPage(), 2);
    EXPECT_EQ(window->SelectedFileCount(), 4);
    const int drogi = window->RunCatalogue()->FindName("drogi");
    // FindName gives a negative number for an unknown name, so this must stop the test before the
    // result is used as an index.
    ASSERT_GE(drogi, 0);
    // The row has one entry more than drogi has files. The last entry belongs to A/drogi.shp and
    // turns from T to N when that file is unchecked; the source directory's own drogi.shp stays T.
    EXPECT_EQ(window->RunCatalogue()->Checks[drogi], (std::vector<std::string>{"T", "T", "N"}));
    EXPECT_EQ(compiled->Checks[drogi], (std::vector<std::string>{"T", "T", "T"}))
        << "a catalogue handed out is never changed";

    Control("chooseOutDirectory")->click();
    EXPECT_EQ(Control<QLineEdit>("resultDir")->text(), Native(program.Root() / "elsewhere"));

    // Back to page 0, a layer unchecked, forward again: recompiled, and the output directory
    // the user chose kept.
    ClickTab(*window, kSourcePage);
    // Going back to the source page also takes back the progress made, which is why the direct
    // click on the output page below is refused again.
    EXPECT_EQ(window->FurthestPage(), 0);
    List("UniqueLayersChecks")
        ->findItems("drogi", Qt::MatchExactly)[0]
        ->setCheckState(Qt::Unchecked);
    ClickTab(*window, kOutputPage);
    EXPECT_EQ(ActivePage(*window), kSourcePage);
    ClickTab(*window, kFilesPage);
    // Unchecking the layer drogi removes both its files, so three of the five remain. They are all
    // checked again: the file choice made before going back does not survive the new catalogue.
    EXPECT_EQ(Texts(List("FilesCheck")),
              QStringList({Native(Source() / "granice.shp"), Native(a / "lasy.mif"),
                           Native(Source() / "B" / "rzeki.shp")}));
    EXPECT_EQ(CheckedTexts(List("FilesCheck")), Texts(List("FilesCheck")));
    EXPECT_EQ(Control<QLineEdit>("resultDir")->text(), Native(program.Root() / "elsewhere"));
    // The chooser opens where the field points.
    Control("chooseOutDirectory")->click();
    EXPECT_EQ(program.Dialogs->FolderDialogStarts.back(), Native(program.Root() / "elsewhere"));
}

// Names from other systems whose bytes are not UTF-8 (two Windows-1250 spellings that show alike
// in the lists) reach the run catalogue as the names they are, each with its own file.
TEST(NamesThatAreNotUtf8, ReachTheCatalogueAsTheyAreAndStayApart) {
    TestProgram program;
    // The two directory names differ in a single byte, and so do the two layer names. Neither byte
    // is valid UTF-8 at that position, so a conversion through text that replaces bad bytes would
    // make the pairs equal and merge them.
    program.MakeFiles({"Proj/u\xbfytki/drogi.shp", "Proj/u\xbcytki/drogi.shp",
                       "Proj/A/u\xbfytki.shp", "Proj/A/u\xbcytki.shp"});
    program.WriteOptions("MainDirectory=" + (program.Root() / "Proj").string() + "\n");
    const std::unique_ptr<TForm1> window = program.Start();
    ClickTab(*window, kFilesPage);
    ASSERT_EQ(ActivePage(*window), kFilesPage);
    const auto catalogue = window->RunCatalogue();
    ASSERT_NE(catalogue, nullptr);
    // Looked up by the raw bytes. If the names had gone through a lossy conversion on their way
    // from disk to catalogue, neither spelling would be found.
    EXPECT_GE(catalogue->FindName("u\xbfytki"), 0);
    EXPECT_GE(catalogue->FindName("u\xbcytki"), 0);
    const int drogi = catalogue->FindName("drogi");
    ASSERT_GE(drogi, 0);
    // The same full row as for two drogi files in SourceTree. It shows that the files in the two
    // look-alike directories are both found and both selected.
    EXPECT_EQ(catalogue->Checks[static_cast<size_t>(drogi)],
              (std::vector<std::string>{"T", "T", "T"}));
    // Two drogi files and two layers with look-alike names make four separate entries.
    EXPECT_EQ(Find<QListWidget>(window.get(), "FilesCheck")->count(), 4);
}

TEST_F(SourceTree, TheOutputProposalFollowsTheSourceUntilTheUserChooses) {
    // The second source lies one level deeper, so its parent, Other, differs from the program root
    // and a proposal that failed to follow would be noticed.
    program.MakeFiles({"Other/Sub/x.shp"});
    window = program.Start();
    ClickTab(*window, kFilesPage);
    EXPECT_EQ(Control<QLineEdit>("resultDir")->text(), Native(program.Root()));
    // Another source directory: the field still holds the proposal, so it follows.
    ClickTab(*window, kSourcePage);
    program.Dialogs->NextDirectory = Native(program.Root() / "Other" / "Sub");
    Control("ChooseInPutDirectoryButton")->click();
    ClickTab(*window, kFilesPage);
    // No output directory was chosen by the user in this test, so the field changes with the
    // source. After a choice through chooseOutDirectory it is kept, as
    // PageFlowRefusesJumpsAndRecompilesAfterGoingBack checks.
    EXPECT_EQ(Control<QLineEdit>("resultDir")->text(), Native(program.Root() / "Other"));
}

TEST(PageFlow, WithoutAScanTheFileListStaysEmptyAndThePageIsNotReached) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    // No options were written and there is no sample tree, so the start had nothing to scan. The
    // furthest page therefore stays 0, and the click on page 2 that follows is refused.
    ClickTab(*window, kFilesPage);
    EXPECT_EQ(Find<QListWidget>(window.get(), "FilesCheck")->count(), 0);
    EXPECT_EQ(window->FurthestPage(), 0);
    ClickTab(*window, kOutputPage);
    EXPECT_EQ(ActivePage(*window), kSourcePage);
}

TEST_F(SourceTree, DirectoryChoiceRebuildsTheLayerList) {
    window = program.Start();
    // Unchecking B: the layers of the checked directories only; the source directory's own
    // granice is not among them.
    List("UniqueDirectories")->findItems("B", Qt::MatchExactly)[0]->setCheckState(Qt::Unchecked);
    // drogi stays because A holds one of its files, and rzeki goes with B, its one directory.
    EXPECT_EQ(Texts(List("UniqueLayersChecks")), QStringList({"drogi", "lasy"}));

    // Button7 clears the checks of the directories, and the layer list follows at once. Button3
    // below does the opposite, with headings included.
    Control("Button7")->click();
    EXPECT_TRUE(CheckedTexts(List("UniqueDirectories")).isEmpty());
    EXPECT_EQ(List("UniqueLayersChecks")->count(), 0);

    Control("Button3")->click();
    EXPECT_EQ(CheckedTexts(List("UniqueDirectories")), QStringList({"#Poziom 2:", "A", "B"}));
    // With A and B both checked again granice is still missing, although the start-up scan listed
    // it: once rebuilt from the directory choice, the list takes the layers of the checked
    // directories and not those lying directly in the source directory.
    EXPECT_EQ(Texts(List("UniqueLayersChecks")), QStringList({"drogi", "lasy", "rzeki"}));

    // Button6 and Button8 do for the layers what Button7 and Button3 do for the directories. They
    // change just the check marks, so the three entries remain.
    Control("Button6")->click();
    EXPECT_TRUE(CheckedTexts(List("UniqueLayersChecks")).isEmpty());
    Control("Button8")->click();
    EXPECT_EQ(CheckedTexts(List("UniqueLayersChecks")).size(), 3);
}

TEST_F(SourceTree, FormatAndDepthControlsRescan) {
    window = program.Start();
    // click() rather than setChecked(), so that the window reacts as it does to a user. With
    // Shapefiles off, the one MIF file of the tree, lasy, is what the new scan finds.
    Control<QCheckBox>("ShpFileCheck")->click();
    EXPECT_EQ(Texts(List("UniqueLayersChecks")), QStringList({"lasy"}));
    Control<QCheckBox>("ShpFileCheck")->click();

    // Level 1 from the list: the source directory alone.
    auto* levels = Control<QComboBox>("LevelList");
    // Changing the index from code does not emit activated, which Qt sends for a choice made by
    // the user. The test therefore emits it by hand, and that is what switches to the level from
    // the list and scans again.
    levels->setCurrentIndex(0);
    emit levels->activated(0);
    EXPECT_TRUE(Control<QRadioButton>("subDirectoryFromList")->isChecked());
    EXPECT_EQ(List("UniqueDirectories")->count(), 0);
    EXPECT_EQ(Texts(List("UniqueLayersChecks")), QStringList({"drogi", "granice"}));

    // Back to the whole tree: the two layers from A and B join drogi and granice again, four names
    // in all.
    Control<QRadioButton>("subDirectoryAllTree")->click();
    EXPECT_EQ(List("UniqueLayersChecks")->count(), 4);
}

TEST_F(SourceTree, ChoosingTheSourceDirectory) {
    // An options file that exists but is empty gives no source directory, so the window starts
    // with nothing scanned.
    program.WriteOptions("");
    window = program.Start();
    EXPECT_EQ(List("UniqueLayersChecks")->count(), 0);

    program.Dialogs->NextDirectory = Native(Source());
    Control("ChooseInPutDirectoryButton")->click();
    EXPECT_EQ(program.Dialogs->FolderDialogTitles, QStringList({"Wybierz folder"}));
    EXPECT_EQ(Control<QLineEdit>("MainDirectory")->text(), Native(Source()));
    EXPECT_EQ(List("UniqueLayersChecks")->count(), 4);
    EXPECT_EQ(Control<QComboBox>("LevelList")->count(), 2);

    // Cancelled: the lists stay, but nothing is compiled until the next scan.
    program.Dialogs->NextDirectory.clear();
    // An empty NextDirectory stands for a cancelled chooser. The visible lists survive, but the
    // scan result no longer counts, so the file page below stays empty and is not reached.
    Control("ChooseInPutDirectoryButton")->click();
    EXPECT_EQ(List("UniqueLayersChecks")->count(), 4);
    ClickTab(*window, kFilesPage);
    EXPECT_EQ(List("FilesCheck")->count(), 0);
    EXPECT_EQ(window->FurthestPage(), 0);
}

struct StartMessageCase {
    const char* name;
    // When false, the output directory is left unset. The buttons are clicked on page 0, before
    // the files page has been opened and could propose one.
    bool outputChosen;
    const char* layerName;
    const char* dirName;
    const char* message;
};
void PrintTo(const StartMessageCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the parameter through WithParamInterface because SourceTree is already a test fixture.
// Deriving from TestWithParam as well would bring in a second testing::Test base.
class StartMessages : public SourceTree, public testing::WithParamInterface<StartMessageCase> {};

TEST_P(StartMessages, StopTheRunBeforeAnythingHappens) {
    window = program.Start();
    program.MakeFiles({"out/"});
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    if (GetParam().outputChosen) {
        Control("chooseOutDirectory")->click();
    }
    Control<QLineEdit>("NewLayerName")->setText(QString::fromUtf8(GetParam().layerName));
    Control<QLineEdit>("NewDirName")->setText(QString::fromUtf8(GetParam().dirName));
    // Marks left on purpose: the old log line, the progress value 7 and the bytes of the options
    // file must all be unchanged afterwards, which shows that the checks come before the start
    // clears or saves anything.
    window->AppendLog("earlier run");
    Control<QProgressBar>("RaportProgress")->setValue(7);
    const std::string optionsBefore = test_support::ReadBytes(program.OptionsFile());

    // Both runs share these checks, so each button must give the same single message. The messages
    // are cleared between the two clicks so that the second is not compared with both.
    for (const char* button : {"CheckPrjsButton", "mergeLayersButton"}) {
        program.Dialogs->Messages.clear();
        Control(button)->click();
        EXPECT_EQ(program.Dialogs->Messages, QStringList({QString::fromUtf8(GetParam().message)}))
            << button;
    }
    EXPECT_EQ(ActivePage(*window), kSourcePage);
    EXPECT_EQ(window->FurthestPage(), 0);
    EXPECT_EQ(Control<QPlainTextEdit>("RapV")->toPlainText(), "earlier run");
    EXPECT_EQ(Control<QProgressBar>("RaportProgress")->value(), 7);
    EXPECT_EQ(test_support::ReadBytes(program.OptionsFile()), optionsBefore);
    EXPECT_TRUE(fs::is_empty(program.Root() / "out"));
}

// In the last case all three values are missing and just the message about the output directory
// appears, which fixes that it is checked before the two names and that one message is shown at a
// time.
INSTANTIATE_TEST_SUITE_P(Cases, StartMessages,
                         testing::Values(StartMessageCase{"NoOutputDirectory", false,
                                                          "[Oryginalna]", "[Oryginalna]",
                                                          "Nie wybrano katalogu docelowego"},
                                         StartMessageCase{"NoLayerName", true, "", "[Oryginalna]",
                                                          "Nie wybrano nazwy warstw"},
                                         StartMessageCase{"NoDirectoryName", true, "[Oryginalna]",
                                                          "", "Nie wybrano nazwy katalogów"},
                                         StartMessageCase{"OutputCheckedFirst", false, "", "",
                                                          "Nie wybrano katalogu docelowego"}),
                         [](const auto& info) { return std::string(info.param.name); });

class RunButtons : public SourceTree, public testing::WithParamInterface<const char*> {};

// Lets the window handle its events until `done` holds or five seconds have passed.
// The end of a finished run's log: the run's last line, then the window's line naming its report.
QString RunEndLines(const char* endLine, const fs::path& report) {
    // Both parts are needed because the window adds the report line after the run's own last line.
    // Waiting for the run's line alone with endsWith could miss it if both arrive in one round of
    // events.
    return QString::fromUtf8(endLine) + QStringLiteral("\nRaport: ") + Native(report);
}

// WaitForWorker() ends when the worker has ended, but its log lines may still be queued for the
// window and appear just as events are processed. The condition is tested before the first round,
// so a condition that already holds costs no time, and once more at the end, so success in the
// last round still counts.
bool ProcessEventsUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST_P(RunButtons, PerformTheCommonStartAndCreateTheRunDirectory) {
    window = program.Start();
    // Page by page, since the output page is refused from page 0. Opening the files page also
    // compiles the catalogue that the run works on.
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.MakeFiles({"out/"});
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();
    Control<QLineEdit>("NewDirName")->setText("X_[Data]");
    Control<QPlainTextEdit>("FieldRules")->setPlainText("[A]=[B]\n[C]=[D]");
    // Old values and an old log line, set so that the run start has something to clear. The log
    // check below begins at the very start of the text, so a leftover line would fail it.
    Control<QProgressBar>("RaportProgress")->setValue(3);
    Control<QProgressBar>("shapesMergeState")->setValue(4);
    window->AppendLog("earlier run");

    Control(GetParam())->click();

    EXPECT_TRUE(program.Dialogs->Messages.isEmpty())
        << program.Dialogs->Messages.join("|").toStdString();
    EXPECT_EQ(ActivePage(*window), kReportPage);
    EXPECT_EQ(window->FurthestPage(), 3);
    // The worker must have ended before the output directory is listed; otherwise files and
    // progress could still change while they are checked.
    window->WaitForWorker();
    EXPECT_EQ(Control<QProgressBar>("shapesMergeState")->value(), 0);

    // One new directory named after the source, the date and the time, colons turned into "-".
    std::vector<fs::path> created;
    // Listed from the disk rather than asked from the window, so a second directory made by
    // mistake would be found too.
    for (const auto& entry : fs::directory_iterator(program.Root() / "out")) {
        created.push_back(entry.path());
    }
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(fs::is_directory(created[0]));
    EXPECT_EQ(window->RunDirectory(), created[0]);
    EXPECT_EQ(window->RunDirectoryName(), created[0].filename().string());
    // rfind with start position 0 can match at the beginning of the string and nowhere else, so a
    // result of 0 means that the name starts with Proj_.
    EXPECT_EQ(window->RunDirectoryName().rfind("Proj_", 0), 0u) << window->RunDirectoryName();
    EXPECT_FALSE(window->DateText().empty());
    // The time text has the form 03:05:07. Colons are not allowed in file names on Windows, so
    // none may be left in the directory name.
    EXPECT_EQ(window->RunDirectoryName().find(':'), std::string::npos);
    // The check run writes a different log and a different report;
    // TheCheckRunWritesItsReportAndLeavesOnlyMergingOpen covers those.
    if (std::string(GetParam()) == "mergeLayersButton") {
        // The run itself (see the merge run's own test below): its log and its report.
        const QString endLine = RunEndLines("---------- Zakończono sklejanie ----------",
                                            window->RunDirectory() / "raport.html");
        ASSERT_TRUE(ProcessEventsUntil([&] {
            return Control<QPlainTextEdit>("RapV")->toPlainText().endsWith(endLine);
        })) << Control<QPlainTextEdit>("RapV")->toPlainText().toStdString();
        EXPECT_TRUE(Control<QPlainTextEdit>("RapV")->toPlainText().startsWith(
            QStringLiteral("Przygotowano katalog przebiegu: ") + Native(created[0]) +
            QStringLiteral("\n---------- Rozpoczęto sklejanie ----------\n\nKatalog docelowy [") +
            Native(created[0]) + "]"));
        EXPECT_TRUE(fs::exists(created[0] / "raport.html"));
    }

    // The options are saved with the run start, the rules parsed.
    trasolit::Options saved;
    // Read back from the disk and not from the controls, so this proves that the run start has
    // written what the user typed.
    trasolit::ReadOptionsFile(program.OptionsFile(), saved);
    EXPECT_EQ(saved.NewDirName, "X_[Data]");
    EXPECT_EQ(saved.Rules, "[A]=[B]\n[C]=[D]");
    // One rule for each line of the editor, with the brackets removed: [A]=[B] becomes the name A
    // and the value B.
    ASSERT_EQ(window->RuleList().size(), 2u);
    EXPECT_EQ(window->RuleList()[0].name, "A");
    EXPECT_EQ(window->RuleList()[0].value, "B");
    EXPECT_EQ(window->RuleList()[1].name, "C");
}

INSTANTIATE_TEST_SUITE_P(Buttons, RunButtons,
                         testing::Values("CheckPrjsButton", "mergeLayersButton"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(SourceTree, TheCheckRunWritesItsReportAndLeavesOnlyMergingOpen) {
    program.MakeFiles({"out/", "Proj/A/drogi.prj"});
    test_support::WriteBytes(Source() / "drogi.prj", "PROJCS[\"inny\"]");
    // The text equals that of the other drogi.prj except for the line break at the end. The report
    // still calls the two identical, so a trailing line break must not count as a difference.
    test_support::WriteBytes(Source() / "A" / "drogi.prj", "PROJCS[\"inny\"]\r\n");
    window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();
    window->AppendLog("earlier run");

    Control("CheckPrjsButton")->click();
    // Checked right after the click, before events are processed: the buttons go off as part of
    // the start itself, so a second click cannot begin another run meanwhile.
    EXPECT_FALSE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_FALSE(Control("mergeLayersButton")->isEnabled());
    window->WaitForWorker();
    const QString endLine = RunEndLines("---------- Analizowanie układów zakończone ----------",
                                        window->RunDirectory() / "raport_prjs.html");
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return Control<QPlainTextEdit>("RapV")->toPlainText().endsWith(endLine);
    })) << Control<QPlainTextEdit>("RapV")->toPlainText().toStdString();

    // The end of the check run turns just the merge button on again. This holds after the end
    // lines have arrived, since the change comes to the window with the run's last requests.
    EXPECT_FALSE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_TRUE(Control("mergeLayersButton")->isEnabled());
    const QStringList log = Control<QPlainTextEdit>("RapV")->toPlainText().split('\n');
    // The run directory stays the first line (a run start used to clear it right away).
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[0],
              QStringLiteral("Przygotowano katalog przebiegu: ") + Native(window->RunDirectory()));
    EXPECT_EQ(log[1], "---------- Analizowanie układów rozpoczęte ----------");
    EXPECT_FALSE(log.contains("earlier run"));
    EXPECT_TRUE(log.contains(Native(Source() / "A")));
    // Five taken occurrences: granice, drogi twice, lasy, rzeki.
    EXPECT_EQ(Control<QProgressBar>("RaportProgress")->maximum(), 5);
    EXPECT_EQ(Control<QProgressBar>("RaportProgress")->value(), 5);

    const fs::path report = window->RunDirectory() / "raport_prjs.html";
    // The report was opened although the options say nothing about it: opening is on by default. A
    // merge with OpenRaport=0 is used further below.
    EXPECT_EQ(program.Dialogs->OpenedDocuments, QStringList({Native(report)}));
    const std::string page = test_support::ReadBytes(report);
    // Four layer names, not five files: drogi counts once here and appears with its two Shapefiles
    // as 2/2 in the next check.
    EXPECT_NE(page.find("Lista warstw [4]"), std::string::npos);
    EXPECT_NE(page.find("SHP [2/2] - Identyczne"), std::string::npos);  // drogi
    // The page stores the letter ł as the single byte B3, as Windows-1250 does. The a and d after
    // it are written as escapes because both are hexadecimal digits, and a plain "\xB3ad" would be
    // read as one overlong escape.
    EXPECT_NE(page.find("Nieznany Uk\xB3\x61\x64 (1)"), std::string::npos);
}

TEST_F(SourceTree, TheMergeRunLogsEveryLayerWritesItsReportAndKeepsTheButtonsOff) {
    // The Shapefiles of the tree are empty and fail to open; the MIF file is a whole header
    // without objects and opens with none (an empty .mif is damaged and would fail too).
    test_support::WriteBytes(Source() / "A" / "lasy.mif",
                             "Version 300\nColumns 1\n  A Char(5)\nData\n");
    program.MakeFiles({"out/"});
    window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();

    Control("mergeLayersButton")->click();
    EXPECT_FALSE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_FALSE(Control("mergeLayersButton")->isEnabled());
    window->WaitForWorker();
    const QString endLine = RunEndLines("---------- Zakończono sklejanie ----------",
                                        window->RunDirectory() / "raport.html");
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return Control<QPlainTextEdit>("RapV")->toPlainText().endsWith(endLine);
    })) << Control<QPlainTextEdit>("RapV")->toPlainText().toStdString();

    const QStringList log = Control<QPlainTextEdit>("RapV")->toPlainText().split('\n');
    // The run directory stays the first line (a run start used to clear it right away).
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[0],
              QStringLiteral("Przygotowano katalog przebiegu: ") + Native(window->RunDirectory()));
    EXPECT_EQ(log[1], "---------- Rozpoczęto sklejanie ----------");
    // A layer is announced before its files are opened, so even the layers whose files all fail
    // have their line in the log.
    for (const char* layer : {"granice", "drogi", "lasy", "rzeki"})
        EXPECT_TRUE(log.contains(QStringLiteral("Sklejanie warstwy: ") + layer)) << layer;
    // Four of the five files fail: granice, the two drogi and rzeki. lasy.mif opens, so a count of
    // 5 would mean that a table without objects is treated as damaged. The count compares whole
    // lines, so the text must match exactly.
    EXPECT_EQ(log.count("Błąd: Nie można odczyta warstwy. Sprawdź poprawność plików."), 4)
        << log.join("\n").toStdString();
    // The merge ends at 6 where the check run over the same five files ends at 5. The value must
    // reach the maximum even though most layers could not be read.
    EXPECT_EQ(Control<QProgressBar>("RaportProgress")->maximum(), 6);
    EXPECT_EQ(Control<QProgressBar>("RaportProgress")->value(), 6);
    // The buttons stay off after a merge until the run is restarted.
    EXPECT_FALSE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_FALSE(Control("mergeLayersButton")->isEnabled());

    const fs::path report = window->RunDirectory() / "raport.html";
    EXPECT_NE(test_support::ReadBytes(report).find("Lista warstw [4]"), std::string::npos);
    EXPECT_EQ(program.Dialogs->OpenedDocuments, QStringList({Native(report)}));
}

// "Układ wynikowy" and "Zapisz źródło obiektów": read from the options file, the list offering
// each system of the delivered catalogue once, and a merge that brings a PUWG 2000 zone 6 sheet
// (written by ogr2ogr) into the chosen PUWG 1992 with ZRODLO; the run start stores the choices.
TEST(OutputSystemChoice, ReachesTheMergeAndTheOptionsFile) {
    // Needs the GDAL command ogr2ogr and the data directory of the source tree, in contrast to the
    // tests that work on empty files.
    TestProgram program;
    fs::copy(fs::path(TRASOLIT_SOURCE_DIR) / "data" / "polska_uklady",
             program.ProgramDirectory() / "polska_uklady", fs::copy_options::recursive);
    const fs::path source = program.Root() / "Dane";
    fs::create_directories(source / "2010");
    // Converts the sample sheet to EPSG:2177, PUWG 2000 zone 6, so that source and target systems
    // really differ and the merge has something to convert. The paths are quoted because the
    // sample's directory name contains a blank.
    test_support::RunOk(
        "ogr2ogr -f 'ESRI Shapefile' -t_srs EPSG:2177 " +
            test_support::Quoted(source / "2010" / "dzialki.shp") + " " +
            test_support::Quoted(fs::path(TRASOLIT_SOURCE_DIR) / "data" / "Dane_testowe" /
                                 "Gmina Łęknica" / "2009" / "dzialki.shp"),
        program.Root());
    program.MakeFiles({"out/"});
    program.WriteOptions("MainDirectory=" + source.string() +
                         "\nTargetCrs=EPSG:2180\nSourceField=1\nRunMergeWizard=0\n"
                         "AddNoExisting=1\nOpenRaport=0\n");
    const std::unique_ptr<TForm1> window = program.Start();
    auto* list = Find<QComboBox>(window.get(), "OutputSystemList");
    ASSERT_NE(list, nullptr);
    // The options store the code EPSG:2180, while the list shows the name that the catalogue has
    // for it.
    EXPECT_EQ(list->currentText(), "PUWG 1992");
    EXPECT_TRUE(Find<QCheckBox>(window.get(), "SourceFieldCheck")->isChecked());
    EXPECT_EQ(list->itemText(0), "Bez przeliczania");
    EXPECT_EQ(list->itemText(1), "Układ pierwszego wystąpienia");
    QStringList codes;
    // Entries 0 and 1 are the two fixed choices checked above; the systems start at 2 and keep
    // their code as item data. Other notations of a system, marked (WKT1) or (MIF), must not
    // appear as entries of their own.
    for (int i = 2; i < list->count(); ++i) {
        EXPECT_FALSE(list->itemText(i).contains("(WKT1)") || list->itemText(i).contains("(MIF)"))
            << list->itemText(i).toStdString();
        EXPECT_FALSE(codes.contains(list->itemData(i).toString())) << "one item per system";
        codes.push_back(list->itemData(i).toString());
    }
    EXPECT_TRUE(codes.contains("EPSG:2177"));
    EXPECT_TRUE(codes.contains("EPSG:3120"));

    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Find<QPushButton>(window.get(), "chooseOutDirectory")->click();
    Find<QPushButton>(window.get(), "mergeLayersButton")->click();
    window->WaitForWorker();
    const QString endLine = RunEndLines("---------- Zakończono sklejanie ----------",
                                        window->RunDirectory() / "raport.html");
    auto* log = Find<QPlainTextEdit>(window.get(), "RapV");
    ASSERT_TRUE(ProcessEventsUntil([&] { return log->toPlainText().endsWith(endLine); }))
        << log->toPlainText().toStdString();
    EXPECT_TRUE(
        log->toPlainText().contains("Przeliczono współrzędne z PUWG 2000 strefa 6 do PUWG 1992"))
        << log->toPlainText().toStdString();
    const fs::path output = window->RunDirectory() / "dzialki.shp";
    // The .prj beside the output is a byte-for-byte copy of the catalogue's file and not a text
    // generated from the code.
    EXPECT_EQ(
        test_support::ReadBytes(fs::path(output).replace_extension(".prj")),
        test_support::ReadBytes(program.ProgramDirectory() / "polska_uklady" / "PUWG 1992.prj"));
    const auto rows = test_support::GdalCsvRows(output, program.Root());
    // Row 0 is the header and row 1 the first object, so at least two rows are needed before row 1
    // is read.
    ASSERT_GT(rows.size(), 1u);
    // ZRODLO is the last column but one. The index is taken from the header's width in both
    // checks, so the same column is read in the data row.
    EXPECT_EQ(rows[0][rows[0].size() - 2], "ZRODLO");
    // The value is the path relative to the source directory, so the output does not depend on
    // where that directory lies.
    EXPECT_EQ(rows[1][rows[0].size() - 2], "2010/dzialki.shp");
    const std::string stored = test_support::ReadBytes(program.OptionsFile());
    // The two keys must stand next to each other and in this order, since they are searched for as
    // one piece of text.
    EXPECT_NE(stored.find("TargetCrs=EPSG:2180\nSourceField=1\n"), std::string::npos) << stored;
}

TEST_F(SourceTree, TheLastRequestsOfAnEarlierRunDoNotReachTheNextOne) {
    program.MakeFiles({"out/"});
    window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();
    // An earlier run, stopped, whose worker was still busy when the next start came: the start
    // waits for it, and what it asked for at its end is queued behind that start.
    QueuedRunObserver earlier(window.get(), trasolit::NewStopRequest());
    // Nothing processes events between these calls and the click, so both requests are still
    // waiting when the new run starts. They belong to an observer with a stop request of its own,
    // different from the new run's, and must have no effect once they are delivered.
    earlier.LogLine("the earlier run's last line");
    earlier.RunStopped();

    Control("mergeLayersButton")->click();
    window->WaitForWorker();
    const QString endLine = RunEndLines("---------- Zakończono sklejanie ----------",
                                        window->RunDirectory() / "raport.html");
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return Control<QPlainTextEdit>("RapV")->toPlainText().endsWith(endLine);
    })) << Control<QPlainTextEdit>("RapV")->toPlainText().toStdString();

    // The new run keeps its page, its buttons off and its log to itself.
    EXPECT_EQ(ActivePage(*window), kReportPage);
    EXPECT_FALSE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_FALSE(Control("mergeLayersButton")->isEnabled());
    // The line was queued ahead of anything the new worker sends, so by the time the end lines are
    // in the log it has certainly been handled and, if accepted, would be visible here.
    EXPECT_FALSE(Control<QPlainTextEdit>("RapV")->toPlainText().contains("earlier run"))
        << Control<QPlainTextEdit>("RapV")->toPlainText().toStdString();
}

TEST_F(SourceTree, RunStartThatCannotSaveTheOptionsDoesNotBegin) {
    window = program.Start();
    program.MakeFiles({"out/"});
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();
    // The start of the program needed a readable file, so it is made unusable just now. It must be
    // removed first, because a directory cannot be created over an existing file.
    fs::remove(program.OptionsFile());
    fs::create_directory(program.OptionsFile());

    Control("mergeLayersButton")->click();

    ASSERT_EQ(program.Dialogs->Messages.size(), 1);
    EXPECT_TRUE(program.Dialogs->Messages[0].contains(Native(program.OptionsFile())))
        << program.Dialogs->Messages[0].toStdString();
    // Still empty: the options are saved before the run directory is made, so a failed save leaves
    // nothing behind in the output directory.
    EXPECT_TRUE(fs::is_empty(program.Root() / "out"));
    EXPECT_NE(ActivePage(*window), kReportPage);
}

TEST_F(SourceTree, RepeatWhileIdleWaitsThenReturnsToTheStart) {
    window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    ClickTab(*window, kReportPage);
    // As a run leaves them.
    Control("CheckPrjsButton")->setEnabled(false);
    Control("mergeLayersButton")->setEnabled(false);
    // Keeps hold of the flag that a worker would share. After the click the window must use
    // another one: this flag stays set, while StopRequested() on the window is false again.
    const auto flagBefore = window->StopFlag();

    // Runs inside the wait, before the window goes back.
    bool stopSeenDuringWait = false;
    int pageDuringWait = -1;
    // Fires at the next round of event processing, which here is inside the wait of the button's
    // handler. If the handler blocked without processing events, the page would stay -1 and the
    // test would fail.
    QTimer::singleShot(0, window.get(), [&] {
        stopSeenDuringWait = window->StopRequested();
        pageDuringWait = ActivePage(*window);
    });
    const auto start = std::chrono::steady_clock::now();
    Control("RepeatButton")->click();
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_TRUE(stopSeenDuringWait);
    EXPECT_EQ(pageDuringWait, kReportPage);
    // The wait lasts at least 800 milliseconds, also when no worker is running. Tests that click
    // RepeatButton in a loop pay this time on each round.
    EXPECT_GE(waited, std::chrono::milliseconds(800));
    EXPECT_EQ(ActivePage(*window), kSourcePage);
    EXPECT_EQ(window->FurthestPage(), 0);
    EXPECT_TRUE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_TRUE(Control("mergeLayersButton")->isEnabled());
    EXPECT_FALSE(window->StopRequested());
    // A worker still finishing keeps the flag it was started with, set.
    EXPECT_TRUE(flagBefore->load());
}

TEST_F(SourceTree, StopProcessReturnsToIdle) {
    window = program.Start();
    ClickTab(*window, kFilesPage);
    Control("CheckPrjsButton")->setEnabled(false);
    Control("mergeLayersButton")->setEnabled(false);
    // Called directly, it leaves the window as the repeat button does: first page, both run
    // buttons on, and no stop request left that would end the next run at once.
    window->StopProcess();
    EXPECT_EQ(ActivePage(*window), kSourcePage);
    EXPECT_EQ(window->FurthestPage(), 0);
    EXPECT_TRUE(Control("CheckPrjsButton")->isEnabled());
    EXPECT_TRUE(Control("mergeLayersButton")->isEnabled());
    EXPECT_FALSE(window->StopRequested());
}

TEST(RunControl, ExitStopsWaitsAndClosesTheWindowWithItsAboutBoxes) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    // The window must be shown first; otherwise the visibility checks during the wait and after
    // the exit would say nothing.
    window->show();
    window->findChild<QAction*>("Oprogramie1")->trigger();
    // A QPointer becomes null when its object is deleted. Closing may either delete the box or
    // just hide it, and the last check accepts both without touching a dangling pointer.
    const QPointer<TForm2> about = window->findChild<TForm2*>();
    ASSERT_TRUE(about);
    bool stopSeenDuringWait = false;
    // Runs during the wait and requires both at once: the stop is already requested while the
    // window is still open, so a worker gets the signal before its window goes away.
    QTimer::singleShot(0, window.get(), [&] {
        stopSeenDuringWait = window->StopRequested() && window->isVisible();
    });

    Find<QPushButton>(window.get(), "ExitButton")->click();

    EXPECT_TRUE(stopSeenDuringWait);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(about.isNull() || !about->isVisible());
}

TEST(Delay, HandlesEventsWhileItWaits) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    bool handled = false;
    QTimer::singleShot(0, window.get(), [&handled] { handled = true; });
    const auto start = std::chrono::steady_clock::now();
    // The timer set to 0 can run only if Delay processes events. The elapsed time is checked as
    // well, since handling an event must not end the wait early.
    window->Delay(30);
    EXPECT_TRUE(handled);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(HelpMenu, OpensTheDocumentsBesideTheProgramAndSaysNothingWhenMissing) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    QAction* manual = window->findChild<QAction*>("OtwrzInstrukcja1");
    QAction* history = window->findChild<QAction*>("OtwrzHistoriazmianpdf1");
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(manual->text(), "Otwórz Instrukcja.pdf");

    // Neither document exists yet. The click does nothing at all: no attempt to open one and no
    // message.
    manual->trigger();
    history->trigger();
    EXPECT_TRUE(program.Dialogs->OpenedDocuments.isEmpty());
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty());

    // The files appear after the window has started, and the same actions now open them. So the
    // files are looked for at the click and not once at start-up.
    program.MakeFiles({"program/Instrukcja.pdf", "program/Historia_zmian.pdf"});
    manual->trigger();
    history->trigger();
    EXPECT_EQ(program.Dialogs->OpenedDocuments,
              QStringList({Native(program.ProgramDirectory() / "Instrukcja.pdf"),
                           Native(program.ProgramDirectory() / "Historia_zmian.pdf")}));
}

TEST(HelpMenu, EveryAboutClickOpensOneMoreBoxWithoutBlocking) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    QAction* about = window->findChild<QAction*>("Oprogramie1");
    ASSERT_NE(about, nullptr);
    about->trigger();
    about->trigger();
    const QList<TForm2*> boxes = window->findChildren<TForm2*>();
    // The second click neither reuses nor closes the first box: both exist as children of the
    // window and both are visible and not modal.
    ASSERT_EQ(boxes.size(), 2);
    for (const TForm2* box : boxes) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_FALSE(box->isModal());
        EXPECT_EQ(box->windowTitle(), "O programie");
        EXPECT_EQ(box->size(), QSize(441, 226));
        const QLabel* contact = box->findChild<QLabel*>("SupportContact");
        ASSERT_NE(contact, nullptr);
        EXPECT_TRUE(contact->font().underline());
        EXPECT_EQ(contact->palette().color(QPalette::WindowText), QColor(Qt::red));
        EXPECT_TRUE(box->findChild<QLabel*>("ProductName")->font().bold());
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

struct BalloonCase {
    // The object name of the help button. It also serves as the suffix of the test name, so it has
    // to be unique among the cases.
    const char* button;
    const char* title;
    const char* firstLine;
};
void PrintTo(const BalloonCase& c, std::ostream* os) {
    *os << c.button;
}

class HelpBalloons : public testing::TestWithParam<BalloonCase> {};

TEST_P(HelpBalloons, EveryClickAttachesOneMore) {
    TestProgram program;
    const std::unique_ptr<TForm1> window = program.Start();
    auto* button = Find<QPushButton>(window.get(), GetParam().button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "Info");
    button->click();
    button->click();
    const QList<HelpBalloon*> balloons = button->findChildren<HelpBalloon*>();
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons[1]->Title(), QString::fromUtf8(GetParam().title));
    // The added line break requires that the expected text is the whole first line and that more
    // text follows it.
    EXPECT_TRUE(balloons[1]->Text().startsWith(QString::fromUtf8(GetParam().firstLine) + "\n"));
    EXPECT_TRUE(balloons[1]->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, HelpBalloons,
    testing::Values(
        BalloonCase{"outputInfoDir", "Reguła nadawania nazwy nowym katalogom",
                    "Każdy nowy katalog może posiadać własną nazwę wzorowaną na takich "
                    "parametrach jak:"},
        BalloonCase{"outputLayer", "Opcje nadawania nazwy nowym warstwą",
                    "Każda nowa warstwa może posiada własną nazwę wzorowaną na takich "
                    "parametrach jak:"},
        BalloonCase{"RulesInfo", "Reguły łączenia pól",
                    "Opcja łączenia pól pozwala na kopiowanie wartości z pola jednej warstwy do "
                    "pola drugiej warstwy."}),
    [](const auto& info) { return std::string(info.param.button); });

TEST(Guard, MessageNamesTheClassAndTheMessage) {
    // The class name appears without its namespace: trasolit::OptionsFileError becomes
    // OptionsFileError, and std::runtime_error becomes runtime_error.
    EXPECT_EQ(GuardMessage(trasolit::OptionsFileError("x")), "OptionsFileError wystapił błąd: x");
    EXPECT_EQ(GuardMessage(std::runtime_error("y")), "runtime_error wystapił błąd: y");
}

}  // namespace

namespace {

TEST_F(SourceTree, ARunDirectoryThatCannotBeMadeIsNamedWithTheReason) {
    window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.MakeFiles({"out/"});
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();
    fs::remove(program.Root() / "out");  // gone before the run: the run directory cannot be made

    for (const char* button : {"CheckPrjsButton", "mergeLayersButton"}) {
        program.Dialogs->Messages.clear();
        Control(button)->click();
        window->WaitForWorker();
        ASSERT_EQ(program.Dialogs->Messages.size(), 1) << button;
        const QString message = program.Dialogs->Messages[0];
        // Just the beginning of the path is compared, without a closing quote, because the name
        // goes on with the date and time of the click.
        EXPECT_TRUE(message.startsWith(QStringLiteral("Nie można utworzyć katalogu przebiegu \"") +
                                       Native(program.Root() / "out" / "Proj_")))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("\": nie ma takiego pliku ani katalogu")))
            << message.toStdString();
        // Puts the window back on the source page with no stop pending, so the second button meets
        // the same state as the first. The pages must then be walked again, since the furthest
        // page is back at 0.
        Control("RepeatButton")->click();
        ClickTab(*window, kFilesPage);
        ClickTab(*window, kOutputPage);
    }
}

// A check and then a merge of one source in the same second: each gets a run directory of its
// own ("_2", "_3" on a taken name), and an earlier run's reports are never written over.
TEST_F(SourceTree, RunsOfOneSecondGetRunDirectoriesOfTheirOwn) {
    program.MakeFiles({"out/"});
    window = program.Start();
    // Every name the two runs of the next two minutes could take is an earlier run's already.
    std::vector<fs::path> earlier;
    const QDateTime now = QDateTime::currentDateTime();
    // Directory names change once a second. The loop takes the second before now and the 120
    // seconds from now on, 121 names in all, so the test holds as long as both runs start within
    // that time.
    for (int k = -1; k < 120; ++k) {
        const QDateTime when = now.addSecs(k);
        // Built with the same functions that give the window its names, from a chosen instant
        // instead of the current one. A name put together by hand here could differ and leave the
        // real one free.
        const RunDateTexts texts = RunDateTextsFor(when.date(), when.time());
        const fs::path run = program.Root() / "out" /
                             trasolit::RunDirectoryNameFor(Source(), texts.date.toStdString(),
                                                           texts.time.toStdString());
        fs::create_directories(run);
        for (const char* report : {"raport.html", "raport_prjs.html"})
            test_support::WriteBytes(run / report, "wcześniejszy");
        earlier.push_back(run);
    }
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();

    Control("CheckPrjsButton")->click();
    window->WaitForWorker();
    // Copied before the merge starts, because RunDirectory() then gives the directory of the new
    // run.
    const fs::path checked = window->RunDirectory();
    // The merge button comes back on with the check run's last queued requests, after the worker
    // has ended. A click on a disabled button does nothing, so without this wait the merge might
    // never start.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Control("mergeLayersButton")->isEnabled(); }));
    Control("mergeLayersButton")->click();
    window->WaitForWorker();
    const fs::path merged = window->RunDirectory();
    ASSERT_TRUE(ProcessEventsUntil([&] {
        return Control<QPlainTextEdit>("RapV")->toPlainText().endsWith(RunEndLines(
            "---------- Zakończono sklejanie ----------", window->RunDirectory() / "raport.html"));
    }));

    EXPECT_NE(checked, merged);
    for (const fs::path& run : {checked, merged}) {
        EXPECT_EQ(std::count(earlier.begin(), earlier.end(), run), 0) << run;
        const std::string name = run.filename().string();
        // The plain name is taken by an earlier run, so the check gets _2. A merge in the same
        // second finds that taken too and gets _3; a merge in a later second meets a new plain
        // name and gets _2 again.
        EXPECT_TRUE(name.ends_with("_2") || name.ends_with("_3")) << name;
        // Cutting the name at its last underscore removes the suffix, and what remains must be one
        // of the earlier names. So the suffix was added to a name that was really taken.
        EXPECT_EQ(std::count(earlier.begin(), earlier.end(),
                             run.parent_path() / name.substr(0, name.rfind('_'))),
                  1)
            << name;
    }
    // Each run writes just its own kind of report into its own directory, so the check's directory
    // has no merge report.
    EXPECT_TRUE(fs::exists(checked / "raport_prjs.html"));
    EXPECT_FALSE(fs::exists(checked / "raport.html"));
    EXPECT_TRUE(fs::exists(merged / "raport.html"));
    EXPECT_EQ(window->RunDirectoryName(), merged.filename().string());
    EXPECT_TRUE(Control<QPlainTextEdit>("RapV")->toPlainText().contains(Native(merged)));
    for (const fs::path& run : earlier) {
        // All the earlier reports must still hold their original text, including those in the
        // directories whose names the two runs first tried.
        for (const char* report : {"raport.html", "raport_prjs.html"})
            EXPECT_EQ(test_support::ReadBytes(run / report), "wcześniejszy") << run;
    }
}

// A source directory without a layer file of the chosen formats: said when the user steps to
// the file page, which is not reached, rather than empty lists all the way to a run of nothing.
TEST(PageFlow, ASourceWithoutLayerFilesIsSaidAndThePageIsNotReached) {
    TestProgram program;
    // A .dbf file alone does not make a layer, although it belongs to a Shapefile. rzeki.mif is
    // the one layer file, so switching MIF off leaves none.
    program.MakeFiles({"Puste/A/opis.txt", "Puste/A/drogi.dbf", "Puste/B/rzeki.mif"});
    const fs::path source = program.Root() / "Puste";
    program.WriteOptions("MainDirectory=" + source.string() + "\n");
    const std::unique_ptr<TForm1> window = program.Start();
    // Without MIF files nothing of the tree is a layer file.
    Find<QCheckBox>(window.get(), "MifFileCheck")->click();
    EXPECT_EQ(Texts(Find<QListWidget>(window.get(), "UniqueLayersChecks")), QStringList());
    EXPECT_TRUE(program.Dialogs->Messages.isEmpty()) << "said before the user goes on";
    const QString message =
        QStringLiteral("Nie znaleziono plików warstw w katalogu ") + Native(source);

    ClickTab(*window, kFilesPage);
    // The message comes with the step to the file page and appears once. The page does not turn,
    // and its list stays empty.
    EXPECT_EQ(program.Dialogs->Messages, QStringList({message}));
    EXPECT_EQ(ActivePage(*window), kSourcePage);
    EXPECT_EQ(window->FurthestPage(), kSourcePage);
    EXPECT_EQ(Find<QListWidget>(window.get(), "FilesCheck")->count(), 0);

    // With MIF files taken, rzeki is found and the page turns.
    Find<QCheckBox>(window.get(), "MifFileCheck")->click();
    ClickTab(*window, kFilesPage);
    // Still the one message from before: a step that succeeds adds none.
    EXPECT_EQ(program.Dialogs->Messages.size(), 1);
    EXPECT_EQ(ActivePage(*window), kFilesPage);
    EXPECT_EQ(Texts(Find<QListWidget>(window.get(), "FilesCheck")),
              QStringList({Native(source / "B" / "rzeki.mif")}));
}

TEST_F(SourceTree, ARunWhoseReportCannotBeMadeDoesNotStartAndLeavesTheRunButtonsOn) {
    window = program.Start();
    ClickTab(*window, kFilesPage);
    ClickTab(*window, kOutputPage);
    program.MakeFiles({"out/"});
    program.Dialogs->NextDirectory = Native(program.Root() / "out");
    Control("chooseOutDirectory")->click();
    // The directory has been chosen and accepted, and disappears before the run starts, so the
    // failure comes when the run directory is to be made.
    fs::remove(program.Root() / "out");

    for (const char* button : {"CheckPrjsButton", "mergeLayersButton"}) {
        program.Dialogs->Messages.clear();
        Control(button)->click();
        window->WaitForWorker();
        // Delivers anything that a worker might have queued, so the checks below see the final
        // state of the buttons and a late second message would be counted.
        QApplication::processEvents();
        EXPECT_EQ(program.Dialogs->Messages.size(), 1) << button;
        // Nothing runs: either run may be started again at once.
        EXPECT_TRUE(Control("CheckPrjsButton")->isEnabled()) << button;
        EXPECT_TRUE(Control("mergeLayersButton")->isEnabled()) << button;
    }
}

TEST(RunDateTexts, DayMonthHourMinuteAndSecondAlwaysHaveTwoDigits) {
    // Every part but the year has one digit here, so a missing leading zero would show: 4 January
    // 2027 at 3:05:07 gives 04.01.2027 and 03:05:07. The second case has two digits throughout and
    // must come out without additions.
    const RunDateTexts early = RunDateTextsFor(QDate(2027, 1, 4), QTime(3, 5, 7));
    EXPECT_EQ(early.date, "04.01.2027");
    EXPECT_EQ(early.time, "03:05:07");
    const RunDateTexts late = RunDateTextsFor(QDate(2026, 12, 21), QTime(23, 16, 37));
    EXPECT_EQ(late.date, "21.12.2026");
    EXPECT_EQ(late.time, "23:16:37");
}

TEST(QtDialogs, SpeakPolishOnceTheCatalogueIsInstalled) {
    // Must succeed before the lookups, because translate() returns the English source text when no
    // translation is found. It also needs an application object, which has to exist before the
    // tests run.
    ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Szukaj w:"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Anuluj"));
}

}  // namespace
