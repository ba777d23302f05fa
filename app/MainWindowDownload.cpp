// The main window's side of the package download: the package worker it
// starts, the periodic status step and the download information records.
#include <QLabel>
#include <QThread>
#include <memory>
#include <thread>

#include "app/KORUDownloadDlg.h"
#include "app/StatusDisplay.h"
#include "app/WindowLink.h"
#include "package/CDlgDownloadShow.h"
#include "package/PackageWorker.h"
#include "package/ZipExtract.h"
#include "platform/DiskSpace.h"
#include "platform/PowerOff.h"
#include "platform/SleepInhibitor.h"
#include "platform/TextCodec.h"
#include "ui/CProgressCtrlST.h"
#include "ui/CxSkinButton.h"
#include "ui/ElidedLabel.h"

namespace {

// Reads the entry as a null-terminated string, so only the characters before its first u'\0' are
// taken; TaskStarted keeps every savePath entry terminated by filling it with nulls and copying at
// most one character less than its size.
std::u16string FromTable(const config::WidePath& entry) {
    return std::u16string(entry.data());
}

}  // namespace

// Every touch of the window's state runs on the window's thread while the
// worker waits (a blocking call), so the worker shares no field with the
// timer; only the between-files event is shared, and it has its own lock.
class CDemo_QxDownloadDlg::PackageHost : public package::PackageWorkerHost {
public:
    // The event and gate are the ones of the run that started the worker; sharing them keeps both
    // alive for the detached thread, even after a later run replaces the copies in state_.
    PackageHost(std::shared_ptr<app::WindowLink> link, CDemo_QxDownloadDlg* window,
                std::shared_ptr<app::AutoResetEvent> event,
                std::shared_ptr<package::TaskCreationGate> gate)
        : link_(std::move(link)),
          window_(window),
          event_(std::move(event)),
          gate_(std::move(gate)) {}

    // Copies the whole job in one blocking call on the window's thread, so afterwards the worker
    // reads only its own copy. Setting startedCount back to zero makes TaskStarted fill the
    // records and save paths from index 0 again.
    bool ReadJob(package::PackageJob* job) override {
        return link_->Call([w = window_, job]() {
            const app::MainWindowState& s = w->state_;
            job->fileCount = s.packageFiles.fileCount;
            for (std::size_t i = 0; i < job->torrentUrls.size(); ++i) {
                job->torrentUrls[i] = FromTable(s.packageFiles.torrentUrl[i]);
            }
            job->workDirectory = s.workDirectory;
            // Besides the full saveDirectory, the worker is given the label's shown text, which
            // the label elides in the middle.
            job->saveDirectoryText = w->saveDirectoryText_->text().toStdU16String();
            job->saveDirectory = s.saveDirectory;
            job->signedRelease = s.packageFiles.signedRelease;
            job->archiveSha256 = s.packageFiles.archiveSha256;
            w->state_.packageFiles.startedCount = 0;
        });
    }
    // Blocks the worker until the event is set, then answers false without an event, when the call
    // was not reached, or when a stop applies to this run.
    bool WaitForNextFile() override {
        if (!event_) {
            return false;
        }
        event_->Wait();
        // Starts as true so that a call whose lambda does not run counts as a stop.
        bool stop = true;
        bool reached = link_->Call([w = window_, event = event_.get(), &stop]() {
            // A new run has begun meanwhile: the stop flag is no longer ours.
            stop = w->state_.stopRequested || w->state_.betweenFilesEvent.get() != event;
        });
        return reached && !stop;
    }
    // Once the exit's Close has taken the task, Adopt refuses it. Otherwise a different task that
    // is still current goes to heldTasks, as in OnCancel, so that the next start releases it.
    void SetCurrentTask(const std::u16string& resumePath, REZA_TaskHandle task) override {
        link_->Call([w = window_, resumePath, task, gate = gate_]() {
            if (!gate->Adopt(task)) {
                return;  // the exit has taken it
            }
            app::MainWindowState& s = w->state_;
            REZA_TaskHandle previous = s.currentTask.load();
            if (previous != nullptr && previous != task) {
                s.heldTasks.push_back(previous);
            }
            s.resumeFilePath = resumePath;
            s.currentTask = task;
        });
    }
    void SendStatisticsReport(int code, REZA_TaskHandle task) override {
        link_->Call([w = window_, code, task]() { w->SendStatisticsReport(code, task); });
    }
    // Called once per started file. With k = startedCount, the first file writes records[0] and
    // savePath[0], then sets the count to 1. Once k reaches the table's size, the record, the path
    // and the count are left as they are.
    void TaskStarted(bool continuedDownload, const std::u16string& savePath) override {
        link_->Call([w = window_, continuedDownload, savePath]() {
            app::MainWindowState& s = w->state_;
            config::PackageFileTable& files = s.packageFiles;
            s.freeSpaceTestDone = false;
            s.continuedDownload = continuedDownload;
            s.downloadState = app::kStatePolling;
            std::uint32_t k = files.startedCount;
            if (k < files.savePath.size()) {
                s.downloadInformation.records[k].startTime = ui::LocalTimeNow();
                config::WidePath& entry = files.savePath[k];
                entry.fill(u'\0');
                // The fill above ends the entry with a null even at full length; an entry of 260
                // characters, for example, would keep the first 259 of a 300-character path.
                std::copy_n(savePath.begin(), std::min(savePath.size(), entry.size() - 1),
                            entry.begin());
                files.startedCount = k + 1;
            }
        });
    }
    void FileFailed(std::uint32_t) override {
        // The worker ends after this: the user may start again.
        link_->Call([w = window_]() {
            w->SetStatusText(QString::fromStdU16String(app::kTextFailed));
            w->SetButtonsEnabled(true);
        });
    }

private:
    std::shared_ptr<app::WindowLink> link_;
    CDemo_QxDownloadDlg* window_;
    std::shared_ptr<app::AutoResetEvent> event_;
    std::shared_ptr<package::TaskCreationGate> gate_;
};

// Built afresh on each timer tick by UpdateStatus and used on the window's thread, so it reaches
// the controls directly instead of through the link as PackageHost does.
class CDemo_QxDownloadDlg::StatusHost : public app::StatusDisplayHost {
public:
    explicit StatusHost(CDemo_QxDownloadDlg* window) : w_(window) {}

    void SetStatusText(const std::u16string& text) override {
        w_->SetStatusText(QString::fromStdU16String(text));
    }
    // Position 42 sets the bar to 42 and its text to "42%"; repaint draws it at once instead of
    // waiting for the event loop.
    void ShowProgress(int position) override {
        w_->progressBar_->SetPos(position);
        w_->progressBar_->SetText(QStringLiteral("%1%").arg(position));
        w_->progressBar_->repaint();
    }
    void ReleaseCurrentTask() override { w_->ReleaseCurrentTask(); }
    // Sleeps on the window's thread itself, so the window and tray take no input for the whole
    // duration.
    void Pause(std::chrono::milliseconds duration) override {
        QThread::msleep(static_cast<unsigned long>(duration.count()));
    }
    // The directory is converted with WideToAnsi before the free-space query.
    std::uint64_t FreeSpace(const std::u16string& directory) override {
        return platform::FreeBytesAvailable(platform::WideToAnsi(directory));
    }
    // Only browse is enabled: start stays off until ChooseSaveDirectory accepts a non-empty
    // directory and enables it again.
    void OfferOtherDirectory() override {
        w_->startButton_->setEnabled(false);
        w_->browseButton_->setEnabled(true);
    }
    void OfferRetry() override { w_->SetButtonsEnabled(true); }
    // The sleep lock is dropped before the power-off is asked for.
    void PowerOff() override {
        w_->HoldSleep(false);
        platform::PowerOffComputer();
    }
    // Runs modally over the window; the result dialog's reports go through the window's
    // SendStatisticsReport.
    void ShowResult() override {
        CDlgDownloadShow result(
            w_->state_.packageFiles, w_->state_.currentTask.load(),
            [w = w_](int code, REZA_TaskHandle task) { w->SendStatisticsReport(code, task); }, w_);
        result.DoModal();
    }
    void HoldSleep(bool hold) override { w_->HoldSleep(hold); }
    ui::CalendarTime Now() override { return ui::LocalTimeNow(); }

private:
    CDemo_QxDownloadDlg* w_;
};

// A new gate for each run. The host takes the betweenFilesEvent that state_ holds at this moment;
// if that event is null, WaitForNextFile answers false.
void CDemo_QxDownloadDlg::StartPackageWorker() {
    state_.taskCreation = std::make_shared<package::TaskCreationGate>();
    auto host =
        std::make_shared<PackageHost>(link_, this, state_.betweenFilesEvent, state_.taskCreation);
    package::PackageParts parts;
    parts.taskCreation = state_.taskCreation;
    parts.fetchRetry = archiveRetry_;
    parts.extract = [](const std::u16string& archive, const std::u16string& directory) {
        return package::ExtractZipToDirectory(archive, directory);
    };
    // The thread is not kept: it ends after the last file's task, when the
    // stop flag ends its wait, or when the exit closes its gate; once the
    // window is gone its calls do nothing.
    std::thread([host, parts]() { package::AcquirePackageFiles(*host, parts); }).detach();
}

// Each task's state is read for its report before its release, as in ReleaseCurrentTask, and the
// list is emptied afterwards.
void CDemo_QxDownloadDlg::ReleaseHeldTasks() {
    for (REZA_TaskHandle task : state_.heldTasks) {
        SendStatisticsReport(REZA_Downloader_GetState(task) == REZA_STATE_SEEDING ? 4 : 2, task);
        REZA_Downloader_Release(task, 0);
    }
    state_.heldTasks.clear();
}

// Releasing also clears sleepHoldWanted_, so the next hold makes a fresh attempt to take the lock.
void CDemo_QxDownloadDlg::HoldSleep(bool hold) {
    if (!hold) {
        sleepHoldWanted_ = false;
        if (sleepInhibitor_) {
            sleepInhibitor_->Release();
        }
        return;
    }
    // One attempt per stretch of downloading: without logind there is no
    // lock to take, and the download goes on without one.
    if (sleepHoldWanted_) {
        return;
    }
    sleepHoldWanted_ = true;
    // The inhibitor is made once and then reused for each later stretch.
    if (!sleepInhibitor_) {
        sleepInhibitor_ = std::make_unique<platform::SleepInhibitor>();
    }
    sleepInhibitor_->Acquire(windowTitle(), QStringLiteral("正在下载游戏安装包"));
}

// The host lives only for this call; the whole step runs synchronously on the window's thread.
void CDemo_QxDownloadDlg::UpdateStatus() {
    StatusHost host(this);
    app::UpdateStatus(state_, app::EngineTaskQueries(), host);
}

void CDemo_QxDownloadDlg::ResetDownloadInformation() {
    app::ResetDownloadInformation(state_.downloadInformation, state_.packageFiles);
}

// Only the last-started file's record is refreshed, and only while polling with the engine
// reporting the task as downloading; a startedCount of 3 refreshes records[2]. The size check
// keeps startedCount - 1 within the records. With a null destination the call only refreshes.
void CDemo_QxDownloadDlg::GetDownloadInformation(app::DownloadInformation* destination) {
    const config::PackageFileTable& files = state_.packageFiles;
    REZA_TaskHandle task = state_.currentTask.load();
    app::TaskQueries& queries = app::EngineTaskQueries();
    if (files.fileCount >= 1 && state_.downloadState == app::kStatePolling &&
        files.startedCount >= 1 &&
        files.startedCount <= state_.downloadInformation.records.size() &&
        queries.State(task) == REZA_STATE_DOWNLOADING) {
        app::RefreshDownloadingRecord(state_.downloadInformation.records[files.startedCount - 1],
                                      task, queries, ui::LocalTimeNow());
    }
    if (destination != nullptr) {
        *destination = state_.downloadInformation;
    }
}
