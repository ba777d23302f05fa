#include "app/CDemo_QxDownloadApp.h"

#include <cstring>

#include "app/KORUDownloadDlg.h"
#include "app/QtTranslations.h"
#include "config/SettingText.h"
#include "config/StartupSettings.h"
#include "diag/common.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"
#include "platform/ProcessExit.h"
#include "platform/RegistryStore.h"
#include "platform/TextCodec.h"
#include "platform/WindowChannel.h"
#include "report/StatisticsReport.h"

namespace {

// Another instance holds the lock: bring its window forward, if it left one.
void ShowRunningInstance() {
    platform::RegistryKey key;
    if (platform::RegistryKey::Create(config::ProductRegistryKey(), &key, nullptr) !=
        platform::kRegSuccess) {
        return;
    }
    std::uint32_t handle = 0;
    std::uint32_t size = sizeof handle;
    if (key.QueryValue(u"MainFrm", nullptr, &handle, &size) != platform::kRegSuccess ||
        handle == 0) {
        return;
    }
    // A stale handle from an earlier run simply finds nobody listening.
    platform::RequestShowWindow(handle);
}

}  // namespace

CDemo_QxDownloadApp::CDemo_QxDownloadApp(std::u16string commandLine)
    : commandLine_(std::move(commandLine)) {}

bool CDemo_QxDownloadApp::InitInstance() {
    const char* text = config::LoadSettingText();

    std::string programPath = platform::ModuleFilePath().substr(0, 259);
    std::string tempDir = platform::TempDirectory().substr(0, 259);

    char productName[128];
    config::LookupSetting("General", "ProductName", productName, sizeof productName, "REVudovizazo",
                          text);
    // The directory in use may be a fresh private one instead (refusal logged).
    const std::string logDirectory = diag::InitLogging(tempDir + productName, programPath);
    config::SetLogDirectory(logDirectory);

    char registryKey[256];
    config::LookupSetting("General", "ProductRegistryKey", registryKey, sizeof registryKey,
                          "Software\\Tarnwell\\VELQADownloader", text);
    config::SetProductRegistryKey(platform::AnsiToWide(registryKey));
    char mutexName[128];
    config::LookupSetting("General", "singleApplicationMutex", mutexName, sizeof mutexName,
                          "Downloader_Mutex", text);
    char statisticsUrl[128];
    config::LookupSetting("General", "statisticsUrl", statisticsUrl, sizeof statisticsUrl, "",
                          text);
    config::SetStatisticsUrl(statisticsUrl);

    app::StartOptions options = app::ParseStartMode(commandLine_);

    // The self-update's second stage runs while the first still holds the lock.
    if (!options.binStart) {
        if (platform::CreateNamedLock(mutexName) == platform::NamedLockResult::kAlreadyExists) {
            ShowRunningInstance();
            return false;
        }
    }

    // Qt's standard dialogs and buttons speak the interface's language.
    app::InstallQtTranslations();

    CDemo_QxDownloadDlg dlg;
    dlg.SetStartOptions(options);
    dlg.DoModal();
    return false;
}

namespace app {

void EndProcessAfterRun() {
    // The exit's own report (the release's 2 or 4) is still on its way.
    report::FlushStatisticsReports(report::kReportExitWait);
    diag::FlushLog();
    platform::EndProcess(0);
}

}  // namespace app
