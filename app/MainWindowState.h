#pragma once
// What the main window knows and decides without any widget: the values it
// reads from the setting text, the run's state shared with the workers, and
// the small rules of its commands.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AutoResetEvent.h"
#include "app/DownloadInformation.h"
#include "config/PackageFileTable.h"
#include "config/Preferences.h"
#include "engine/REZA.h"
#include "package/TaskCreationGate.h"

namespace app {

// Download state of the main window.
enum DownloadState : std::int32_t {
    kStateTaskFailed = 8,
    kStatePreparing = 9,
    kStateFileComplete = 10,
    kStatePolling = 11,
    kStateIdle = 13,
};

// Setting-text values the window reads at initialisation.
struct WindowSettings {
    std::int64_t packageSize = 0;  // bytes, InstallPacketSize
    std::u16string productTitle;
    std::u16string infoFileUrl;  // configureFileDownloadUrl
    std::string websiteUrl;
    std::u16string settingsKeyPath;  // product key + "\Setting"
};
WindowSettings LoadWindowSettings();

// "%I64d"-like conversion: leading blanks and a sign, digits up to the first
// other character; nothing gives 0.
std::int64_t ParseDecimal64(const char* text);

// The tray tip: the product title followed by " DownLoader", at most 127 characters.
std::u16string TrayTip(const std::u16string& productTitle);

// Whether leaving must ask first: a task exists and is neither finished nor seeding.
bool ExitNeedsConfirmation(bool hasTask, std::int32_t engineState);

// The run's state. The package worker changes it only through blocking calls
// onto the window's thread; the between-files event is shared with it.
struct MainWindowState {
    config::Preferences preferences;
    config::PackageFileTable packageFiles;
    std::atomic<std::int32_t> downloadState{kStatePreparing};
    std::atomic<REZA_TaskHandle> currentTask{nullptr};
    std::atomic<bool> stopRequested{false};
    std::shared_ptr<AutoResetEvent> betweenFilesEvent;        // only with more than one file
    std::shared_ptr<package::TaskCreationGate> taskCreation;  // the package worker's, once started
    // Tasks of completed files, seeding since a later file's task took the
    // current place; released when the start command begins a new run.
    std::vector<REZA_TaskHandle> heldTasks;
    bool continuedDownload = false;
    bool freeSpaceTestDone = false;
    std::u16string workDirectory;
    std::u16string resumeFilePath;
    std::u16string saveDirectory;
    WindowSettings settings;
    DownloadInformation downloadInformation;
};

// A new press of the start command: nothing of an earlier run counts for
// this one, neither a file it marked downloaded nor a signal it left in the
// between-files event when its worker had already ended.
void BeginRun(MainWindowState& state);

}  // namespace app
