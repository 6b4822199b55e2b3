#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/UserDialogs.h"
#include "coordcheck/KnownSystems.h"
#include "merge/MergeSettings.h"
#include "options/OptionsFile.h"
#include "options/ProgramVersion.h"
#include "selection/DirectoryFilter.h"
#include "selection/NamingRules.h"
#include "selection/SourceScan.h"

class QAbstractButton;
class QDate;
class QTime;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace gis {
class GisViewer;
}

namespace trasolit {
class CoordinateCheck;
class MergeRun;
class ReportFileError;
}  // namespace trasolit
class QueuedRunObserver;
class TForm3;
class WizardQuestionHandle;

// The caption of the main window and the application's title.
inline const std::string kProgramTitle = std::string("Trasolit ") + trasolit::kProgramVersion;

// Where the window finds its files and how it talks to the user.
struct MainFormSetup {
    // The directory of the program file: options.ini, polska_uklady/, the help PDFs.
    std::filesystem::path ProgramDirectory;
    // The user's configuration directory for options.ini when the program directory cannot be
    // written ($XDG_CONFIG_HOME/trasolit); empty: none.
    std::filesystem::path UserConfigDirectory;
    // An installed program (make install): options.ini is kept in UserConfigDirectory, never
    // beside the program.
    bool Installed = false;
    // Message boxes, the folder dialog, opening documents; null means the real dialogs.
    std::unique_ptr<UserDialogs> Dialogs;
};

// "<class name> wystapił błąd: <message>", the text of the guards around start-up and the
// handlers.
QString GuardMessage(const std::exception& error);

// The date and time texts of a run, for the tokens [Data] and [Czas] and the run directory's
// name: dd.MM.yyyy and HH:mm:ss (the names take "-" for ":"), whatever the user's locale.
struct RunDateTexts {
    QString date;
    QString time;
};
RunDateTexts RunDateTextsFor(const QDate& date, const QTime& time);

// The main window: four pages walked in order (source data, file filtering, output options,
// reporting), the run buttons and the run control, the help menu. It owns the run state: the stop
// flag, the furthest page reached, the scan and the run catalogue, the hidden GIS viewer.
//
// The controls carry as object names the names the other modules and the tests know them by
// (ShpFileCheck, UniqueDirectories, RapV, mergeLayersButton, ...).
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window and runs the start-up sequence (FormCreate).
    explicit TForm1(MainFormSetup setup, QWidget* parent = nullptr);
    ~TForm1() override;

    // The run state.
    int FurthestPage() const { return furthestPage_; }
    bool StopRequested() const { return stopFlag_->load(); }
    // The stop flag a run started now is bound to. Clearing the stop request replaces it, so a
    // stopped worker that is still finishing keeps seeing its own flag set.
    std::shared_ptr<std::atomic<bool>> StopFlag() const { return stopFlag_; }
    // Never changed in place: a compilation or a scan puts in a new catalogue, so a run keeps
    // the one it started with.
    std::shared_ptr<const trasolit::DirectoryFilter> RunCatalogue() const { return runCatalogue_; }
    bool ScanDone() const { return scanDone_; }
    int SelectedFileCount() const { return selectedFileCount_; }
    const std::filesystem::path& StartupDirectory() const { return startupDirectory_; }
    const std::string& DateText() const { return dateText_; }
    const std::string& TimeText() const { return timeText_; }
    const std::vector<std::string>& NamingTokens() const { return namingTokens_; }
    const std::filesystem::path& RunDirectory() const { return runDirectory_; }
    const std::string& RunDirectoryName() const { return runDirectoryName_; }
    const std::vector<trasolit::FieldRule>& RuleList() const { return ruleList_; }
    const std::filesystem::path& OptionsPath() const { return optionsPath_; }
    const trasolit::KnownSystems& KnownSystemCatalogue() const { return knownSystems_; }
    gis::GisViewer* Viewer() const { return viewer_.get(); }

    // Waits `milliseconds` on a monotonic clock while the window keeps handling its events.
    void Delay(int milliseconds);
    // Back to idle after a stopped run.
    void StopProcess();
    // Appends one line to the run memo RapV.
    void AppendLog(const QString& line);

    // What a run's worker asks of the window (through its queued observer).
    void AppendToLastLogLine(const QString& text);
    void SetLayerProgressMaximum(int maximum);
    void StepLayerProgress(int steps = 1);
    void SetObjectProgress(int position, int maximum);
    void SetRunButtons(bool checkEnabled, bool mergeEnabled);
    void OpenRunFile(const std::filesystem::path& file);
    // Opens the field-merge wizard for a waiting worker and hands it the answer when the
    // wizard closes. The window stays responsive meanwhile; a stop request closes the wizard
    // as cancelled.
    void ShowFieldWizard(std::shared_ptr<WizardQuestionHandle> question);
    // The wizard now open, null when none is.
    TForm3* OpenFieldWizard() const;
    // Blocks until the worker of the last run has ended (at once when none works).
    void WaitForWorker();

    // Handlers, named after their controls and events.
    void MainPageControlChange(int page);
    void ChooseInPutDirectoryButtonClick();
    void RefreshFilters();
    void LevelListChange();
    void UniqueDirectoriesClickCheck();
    void SelectAllDirsClick();
    void DeselectAllDirsClick();
    void SelectAllLayersClick();
    void DeselectAllLayersClick();
    void SelectAllFilesButtonClick();
    void DeselectAllFilesButtonClick();
    void CompileFilterButtonClick();
    void CompileAllFiltersButtonClick();
    void ChooseOutDirectoryClick();
    void OutputInfoDirClick(QAbstractButton* button);
    void JoinSimilarCheckClick();
    // The common start of both runs; false when the run must not begin.
    bool StartSessionButtonClick();
    void CheckPrjsButtonClick();
    void MergeLayersButtonClick();
    void ExitButtonClick();
    void RepeatButtonClick();
    void OpenDocButtonClick();
    void OpenHistoryButtonClick();
    void Oprogramie1Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenu();
    QWidget* BuildSourcePage();
    QWidget* BuildFilesPage();
    QWidget* BuildOutputPage();
    QWidget* BuildReportPage();
    // Connects a control's signal to a handler run inside the guard.
    template <typename Sender, typename Signal>
    void Bind(Sender* sender, Signal signal, std::function<void()> handler);
    void Guarded(const std::function<void()>& handler);

    void FormCreate();
    void ShowMessage(const QString& text);
    // Makes a page active without running the page flow (as when the window itself turns it).
    void SetActivePage(int page);
    void RequestStop();
    void ClearStop();
    // Waits for the earlier run's worker and carries out what it still asked for, so that none
    // of it lands on the run about to start.
    void FinishEarlierRun();
    void SetRunButtonsEnabled(bool enabled);
    void CaptureDateAndTime();
    void FillLevelList(const std::filesystem::path& directory);
    std::filesystem::path MainDirectoryPath() const;
    trasolit::Options OptionsFromControls() const;
    void ControlsFromOptions(const trasolit::Options& options);
    // The catalogue's systems written as ESRI WKT, one per EPSG code, added to OutputSystemList.
    void FillOutputSystemList();
    // The catalogue as the merge takes it.
    std::vector<trasolit::CatalogueSystem> CatalogueForMerge() const;
    // The common start, then the run directory; false when the run does not begin.
    bool StartRun();
    // The message of a report file that could not be created.
    void ShowReportFileError(const trasolit::ReportFileError& error);
    void OpenProgramDocument(const char* fileName);
    std::filesystem::path OptionsLocation() const;

    MainFormSetup setup_;
    std::unique_ptr<UserDialogs> dialogs_;
    std::unique_ptr<gis::GisViewer> viewer_;
    trasolit::KnownSystems knownSystems_;
    std::shared_ptr<std::atomic<bool>> stopFlag_;
    int furthestPage_ = 0;
    std::filesystem::path startupDirectory_;
    std::filesystem::path optionsPath_;
    std::string dateText_;
    std::string timeText_;
    std::vector<std::string> namingTokens_;
    trasolit::SourceScan scan_;
    bool scanDone_ = false;
    std::shared_ptr<const trasolit::DirectoryFilter> runCatalogue_;
    int selectedFileCount_ = 0;
    std::filesystem::path runDirectory_;
    std::string runDirectoryName_;
    // Why the run directory could not be created; empty when it was.
    QString runDirectoryFailure_;
    // The output directory last proposed on the file page.
    QString proposedOutput_;
    std::vector<trasolit::FieldRule> ruleList_;

    // The last run: its worker, what it works on and how it reaches the window. A new run and
    // the window's end wait for the worker.
    std::thread worker_;
    std::unique_ptr<trasolit::CoordinateCheck> check_;
    std::unique_ptr<trasolit::MergeRun> merge_;
    std::unique_ptr<QueuedRunObserver> runObserver_;
    QPointer<TForm3> wizard_;

    // Controls (owned by their Qt parents).
    QTabWidget* MainPageControl = nullptr;
    QLineEdit* MainDirectory = nullptr;
    QCheckBox* ShpFileCheck = nullptr;
    QCheckBox* MifFileCheck = nullptr;
    QCheckBox* DxfFileCheck = nullptr;
    QRadioButton* subDirectoryFromList = nullptr;
    QRadioButton* subDirectoryAllTree = nullptr;
    QComboBox* LevelList = nullptr;
    QComboBox* OutputFormatList = nullptr;  // "Format wyniku": Shapefile, GeoPackage
    // "Układ wynikowy": "Bez przeliczania", "Układ pierwszego wystąpienia", then one system of
    // the catalogue per EPSG code; each item's data is its options.ini value ("EPSG:2180").
    QComboBox* OutputSystemList = nullptr;
    QCheckBox* SourceFieldCheck = nullptr;  // "Zapisz źródło obiektów"
    QListWidget* UniqueDirectories = nullptr;
    QListWidget* UniqueLayersChecks = nullptr;
    QListWidget* FilesCheck = nullptr;
    QLineEdit* resultDir = nullptr;
    QCheckBox* JoinSimilarCheck = nullptr;
    QCheckBox* IntersectionCheck = nullptr;
    QCheckBox* TouchCheck = nullptr;
    QCheckBox* tolerateCheck = nullptr;
    QButtonGroup* fieldJoining = nullptr;
    QRadioButton* AddNewFieldsCheck = nullptr;
    QRadioButton* RunWizardCheck = nullptr;
    QRadioButton* CopyByRuleButton = nullptr;
    QPlainTextEdit* FieldRules = nullptr;
    QPushButton* RulesInfo = nullptr;
    QLineEdit* NewDirName = nullptr;
    QPushButton* outputInfoDir = nullptr;
    QLineEdit* NewLayerName = nullptr;
    QPushButton* outputLayer = nullptr;
    QPushButton* CheckPrjsButton = nullptr;
    QPushButton* mergeLayersButton = nullptr;
    QCheckBox* OpenPrjRaportBurron = nullptr;
    QCheckBox* OpenRaportCheck = nullptr;
    QProgressBar* RaportProgress = nullptr;
    QProgressBar* shapesMergeState = nullptr;
    QPlainTextEdit* RapV = nullptr;
};
