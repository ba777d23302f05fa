// The main window's part of the downloader information file: the version
// check worker it starts in an ordinary start (the self-update's worker in
// bin-start mode, the information worker after a failed update), and message
// 1027's handler, which takes the table the worker read from the verified
// release.
#include <memory>
#include <thread>

#include "app/KORUDownloadDlg.h"
#include "app/WindowLink.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "update/SelfUpdate.h"
#include "update/SignedRelease.h"
#include "update/VersionCheck.h"
#include "update/VersionCompare.h"

namespace {

// The version check's view of the window: every call runs on the window's
// thread while the worker waits, and does nothing once the window is gone.
class WindowVersionCheckHost : public update::VersionCheckHost {
public:
    WindowVersionCheckHost(std::shared_ptr<app::WindowLink> link, CDemo_QxDownloadDlg* window)
        : link_(std::move(link)), window_(window) {}

    void SetStatusText(const std::u16string& text) override {
        link_->Call([w = window_, t = QString::fromStdU16String(text)]() { w->SetStatusText(t); });
    }
    void PrepareDownload(std::optional<config::PackageFileTable> information) override {
        link_->Call([w = window_, &information]() { w->PrepareDownload(std::move(information)); });
    }

private:
    std::shared_ptr<app::WindowLink> link_;
    CDemo_QxDownloadDlg* window_;
};

}  // namespace

void CDemo_QxDownloadDlg::SetInformationSource(std::string url, update::HttpRetryPolicy retry,
                                               std::string releaseKey) {
    infoUrlOverride_ = std::move(url);
    infoRetry_ = retry;
    releaseKeyOverride_ = std::move(releaseKey);
}

update::InfoFileSource CDemo_QxDownloadDlg::InformationSource() const {
    update::InfoFileSource source = update::DeploymentInfoSource();
    source.url = platform::WideToAnsi(state_.settings.infoFileUrl);
    source.retry = infoRetry_;
    if (!infoUrlOverride_.empty()) {
        source.url = infoUrlOverride_;
        source.releaseKey = releaseKeyOverride_;
        source.minimumSequence = 0;
    }
    return source;
}

void CDemo_QxDownloadDlg::StartModeWorker() {
    // The thread is not kept: it ends by itself, and once the window is gone
    // its calls no longer reach it.
    if (binStart_) {
        std::thread([host = std::make_shared<WindowVersionCheckHost>(link_, this),
                     url = updateUrl_]() {
            update::SelfUpdateThread([&host](const std::u16string& t) { host->SetStatusText(t); },
                                     url, update::CurrentSelfUpdateSystem());
        }).detach();
        return;
    }
    std::thread([host = std::make_shared<WindowVersionCheckHost>(link_, this),
                 source = InformationSource(), check = !updateFailed_]() {
        if (check) {
            update::VersionCheckThread(host.get(), source);
        } else {
            update::InformationThread(host.get(), source);
        }
    }).detach();
}

int CDemo_QxDownloadDlg::OnDownloaderInfoMessage() {
    preferences_->LoadPreferences(state_.preferences);
    if (!information_) {
        SendStatisticsReport(6, nullptr);
        platform::ShowMessageBox(this, QStringLiteral(" 从服务器获取下载信息失败，程序退出！"),
                                 QStringLiteral("warning"), platform::kMbOk);
        done(kIdCancel);
        return 0;
    }
    // The lists, count and hashes the worker read from the verified release.
    config::PackageFileTable& files = state_.packageFiles;
    files.curUrl = information_->curUrl;
    files.backupUrl = information_->backupUrl;
    files.torrentUrl = information_->torrentUrl;
    files.fileCount = information_->fileCount;
    files.signedRelease = information_->signedRelease;
    files.archiveSha256 = information_->archiveSha256;
    information_.reset();
    if (state_.packageFiles.fileCount > 1) {
        state_.betweenFilesEvent = std::make_shared<app::AutoResetEvent>();
    }
    preferences_->ApplyStoredLimits(state_.preferences);
    preferences_->ResetOnVersionChange(state_.preferences, &update::CompareVersionText);
    return 1;
}
