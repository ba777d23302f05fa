#pragma once
// The main window: a borderless skinned dialog with the save directory, the
// picture, the status line and the progress bar, a tray icon and its menu.
// It owns the run's state (MainWindowState) and is the thread on which every
// dialog, registry change and status update happens; workers reach it only
// through blocking calls.
#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/DownloadInformation.h"
#include "app/MainWindowState.h"
#include "app/StartMode.h"
#include "config/Preferences.h"
#include "ui/CDialogSK.h"
#include "update/HttpDownload.h"
#include "update/VersionCheck.h"

class QEventLoop;
class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
namespace platform {
class SleepInhibitor;
class WindowChannel;
}  // namespace platform
namespace app {
class WindowLink;
}
namespace ui {
class CxSkinButton;
class CSkinEdit;
class CProgressCtrlST;
class ElidedLabel;
}  // namespace ui

class CDemo_QxDownloadDlg : public ui::CDialogSK {
    Q_OBJECT
public:
    // Control numbers, kept as the controls' ids.
    enum ControlId : int {
        kIdOk = 1,
        kIdCancel = 2,
        kStartButton = 1002,
        kProgressBar = 1004,
        kStatusLine = 1006,
        kBrowseButton = 1009,
        kSaveLabel = 1011,
        kProgressLabel = 1012,
        kMinimiseButton = 1013,
        kCloseButton = 1014,
        kSaveDirectoryText = 1016,
        kTextBox = 1021,
        kMenuButton = 1023,
        kWebsiteButton = 1024,
        kUnusedButton = 1053,
        kPicture = 1054,
    };
    // Menu commands.
    enum CommandId : int {
        kCmdExit = 32777,
        kCmdSettings = 32785,
        kCmdInformation = 32786,
        kCmdFeedback = 32796,
    };
    static constexpr unsigned kTrayIconId = 147;
    // What the tray icon reports (the notification message's second parameter).
    enum class TrayEvent { kLeftDoubleClick, kRightButtonUp, kOther };

    explicit CDemo_QxDownloadDlg(QWidget* parent = nullptr);
    ~CDemo_QxDownloadDlg() override;

    // Start flags and update URL, set before the modal run.
    void SetStartOptions(const app::StartOptions& options);

    // Initialises the window, shows it and runs until done(); returns how it
    // ended. Hiding the window (close, minimise, 1013, 1014) does not end the
    // run, and the tray icon takes input all the while.
    int DoModal();

    bool binStart() const { return binStart_; }
    bool updateFailed() const { return updateFailed_; }
    const std::u16string& updateUrl() const { return updateUrl_; }
    const std::u16string& workDirectory() const { return state_.workDirectory; }
    // The handle published as "MainFrm" (0 when none could be published).
    std::uint32_t windowHandle() const;

    // The only way to change the status line; from any thread.
    void SetStatusText(const QString& text);
    QString statusText() const;

    // The preparation step: called by the version check worker, or by the
    // information worker after a failed update, with the package table read
    // from the verified release (nothing when it could not be had). Shows the
    // package size, has the window take the download information (message
    // 1027) and enables start and browse when it is ready. From any thread.
    void PrepareDownload(std::optional<config::PackageFileTable> information = std::nullopt);

    // A command as the dialog routes it; `fromControl` is false for the
    // keyboard's and the dialog manager's IDOK and IDCANCEL. True when handled.
    bool OnCommand(int id, bool fromControl = true);
    // The tray icon's notification: 1 when `id` is not ours, else 0.
    int OnTrayNotification(unsigned id, TrayEvent event);
    // The exit sequence (menu "退出").
    void OnCancel();

    // The state of the run, for the parts that extend the window.
    app::MainWindowState& state() { return state_; }
    const config::PreferenceStore& preferenceStore() const { return *preferences_; }
    QWidget* Control(int id) const;
    QSystemTrayIcon* trayIcon() const { return tray_; }

    // The save directory confirmation: answers kIdOk or kIdCancel. Without
    // one set, the confirmation dialog (CDlgSavePathCheck) asks.
    using SavePathCheck = std::function<int(QWidget* owner, const std::u16string& directory)>;
    void SetSavePathCheck(SavePathCheck check) { savePathCheck_ = std::move(check); }

    void done(int result) override;

    // Refreshes the running file's record and copies the count and all
    // records (the information dialog's list).
    void GetDownloadInformation(app::DownloadInformation* destination);

    // How the package worker fetches the torrent archives: ten attempts 3 s
    // apart unless a test sets another policy.
    void SetArchiveFetchRetry(update::HttpRetryPolicy retry) { archiveRetry_ = retry; }

    // Where the downloader information file is fetched from: the setting
    // configureFileDownloadUrl with ten attempts 3 s apart, under the
    // deployment's release key, unless a test sets another URL, policy and
    // key (before the window's initialisation).
    void SetInformationSource(std::string url, update::HttpRetryPolicy retry,
                              std::string releaseKey);
    update::InfoFileSource InformationSource() const;

protected:
    virtual bool OnInitDialog();
    // Message 1027: loads the preferences and the download information,
    // applies the stored limits and notes the program version; 1 when the
    // information is ready, 0 after the dialog was ended.
    virtual int OnDownloaderInfoMessage();
    // The current task's engine state (8 without a task).
    virtual std::int32_t CurrentTaskState() const;
    // Releases the current task: report 4 when it seeds, else 2; then the
    // engine's release, which saves its status file; then no current task.
    virtual void ReleaseCurrentTask();
    // Starts the package worker for the confirmed save directory.
    virtual void StartPackageWorker();
    // Sends usage report `code` (no-op until the statistics report exists).
    virtual void SendStatisticsReport(int code, REZA_TaskHandle task);
    // Resets the per-file records the information dialog shows.
    virtual void ResetDownloadInformation();
    // Starts the start mode's worker: the version check, or the self-update.
    virtual void StartModeWorker();
    // Timer 1 with a current task: the periodic status update.
    virtual void UpdateStatus();

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void reject() override;
    void accept() override;

private:
    class PackageHost;  // the package worker's view of the window
    class StatusHost;   // the status step's view of the window

    // Keeps the system awake while a task downloads (when logind lets us).
    void HoldSleep(bool hold);
    void CreateControls();
    void PlaceControls();
    void SetControlFonts();
    void SkinControls();
    void ApplyWindowShape();
    void CreateTrayIcon();
    // Whether hiding into the tray icon is safe: the icon exists and a
    // notification area shows it. Without one, minimise iconifies the window
    // and close asks as 退出 does, so the window never becomes unreachable.
    bool TrayInUse() const;
    // Timer 1: shows the icon once a notification area appears, and brings a
    // hidden window back (iconified) when the area goes away.
    void RefreshTray();
    // The dialogs open over the window, closed as their Cancel would close them.
    void CloseModalDialogs();
    // Hide into the tray, or without one iconify (minimise) or ask to leave (close).
    void HideOrMinimise();
    void HideOrLeave();
    void StoreWindowHandle();
    void ShowStartFailureAndExit();
    void LoadSaveDirectory();
    void ChooseSaveDirectory();
    void StartDownload();
    // Releases the tasks of completed files an earlier run left seeding,
    // each with its report (4 when it seeds, else 2).
    void ReleaseHeldTasks();
    // Runs the main menu at `at`; the command chosen, 0 for none.
    int OpenMainMenu(const QPoint& at);
    void OpenWebsite();
    void NoticeOpenFailures();
    void SetButtonsEnabled(bool enabled);
    void ShowSaveDirectory(const std::u16string& directory);

    bool binStart_ = false;
    bool updateFailed_ = false;
    QEventLoop* modalLoop_ = nullptr;  // the run of DoModal, while it lasts
    bool endedBeforeRun_ = false;
    std::u16string updateUrl_;
    app::MainWindowState state_;
    std::unique_ptr<config::PreferenceStore> preferences_;
    SavePathCheck savePathCheck_;

    ui::CxSkinButton* minimiseButton_ = nullptr;    // 1013
    ui::CxSkinButton* closeButton_ = nullptr;       // 1014
    ui::ElidedLabel* saveDirectoryText_ = nullptr;  // 1016, elided in the middle
    ui::CxSkinButton* browseButton_ = nullptr;      // 1009
    ui::CxSkinButton* startButton_ = nullptr;       // 1002
    ui::CxSkinButton* websiteButton_ = nullptr;     // 1024
    QLabel* statusLine_ = nullptr;                  // 1006
    ui::CProgressCtrlST* progressBar_ = nullptr;    // 1004
    QLabel* picture_ = nullptr;                     // 1054
    ui::CxSkinButton* menuButton_ = nullptr;        // 1023
    ui::CSkinEdit* textBox_ = nullptr;              // 1021
    QPushButton* unusedButton_ = nullptr;           // 1053
    QLabel* saveLabel_ = nullptr;                   // 1011
    QLabel* progressLabel_ = nullptr;               // 1012
    QLabel* versionText_ = nullptr;                 // the program's version, bottom right
    QSystemTrayIcon* tray_ = nullptr;
    int trayHandlerDepth_ = 0;  // the icon's activation handlers on the stack
    bool leaving_ = false;      // the exit sequence has begun
    QImage background_;
    QImage sharpBackground_;  // drawn at twice the size, loaded on the first sharp paint
    int statusTimer_ = 0;     // timer 1
    platform::WindowChannel* channel_ = nullptr;
    std::shared_ptr<app::WindowLink> link_;
    std::string infoUrlOverride_;
    update::HttpRetryPolicy infoRetry_;
    std::string releaseKeyOverride_;
    // The package table the worker read from the verified release, for message 1027.
    std::optional<config::PackageFileTable> information_;
    update::HttpRetryPolicy archiveRetry_;
    std::unique_ptr<platform::SleepInhibitor> sleepInhibitor_;
    bool sleepHoldWanted_ = false;
};
