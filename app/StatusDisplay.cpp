/*
 * Turns the download state into one action per timer tick. PollTask reads the engine's view of the
 * task and only moves downloadState to kStateFileComplete or kStateTaskFailed. The next
 * UpdateStatus call then runs FileComplete or TaskFailed, which record the file in the package
 * table and set kStateIdle. When more files remain, they wake the package worker through the
 * between-files event. Engine reads go through TaskQueries and every window effect through the
 * host, so this logic needs no widget.
 */
#include "app/StatusDisplay.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "diag/common.h"
#include "package/PackagePaths.h"
#include "platform/TextCodec.h"
#include "ui/SizeFormat.h"

namespace app {
namespace {

constexpr std::size_t kStatusCharacters = 260;
constexpr std::chrono::milliseconds kReleasePause{1000};

// Each byte becomes one char16_t of the same value, so only ASCII text keeps its characters; the
// formats used here produce only ASCII.
std::u16string Ascii(const char* text) {
    std::u16string wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    }
    return wide;
}

template <typename... Args>
std::u16string Printf(std::size_t capacity, const char* format, Args... args) {
    char narrow[64];
    // snprintf cuts the output at 63 characters plus the terminator, and a negative result yields
    // an empty text.
    int n = std::snprintf(narrow, sizeof narrow, format, args...);
    std::u16string text = Ascii(n < 0 ? "" : narrow);
    if (text.size() > capacity) {
        text.resize(capacity);
    }
    return text;
}

std::u16string Text(const char16_t (&buffer)[ui::kFormatBufferSize]) {
    return std::u16string(buffer);
}

// Index of the current file in the per-file lists (startedCount - 1).
std::uint32_t CurrentIndex(const config::PackageFileTable& files) {
    // With startedCount 0 this wraps to 4294967295, which the size checks in the helpers below
    // reject.
    return files.startedCount - 1;
}

bool CurrentFileHasData(const config::PackageFileTable& files) {
    std::uint32_t i = CurrentIndex(files);
    return i < files.savePath.size() && package::HasSavedData(files.savePath[i].data());
}

void SetFileState(config::PackageFileTable& files, std::int32_t value) {
    std::uint32_t i = CurrentIndex(files);
    if (i < files.fileState.size()) {
        files.fileState[i] = value;
    }
}

// Flag first, then the event: the worker reads the flag when it wakes.
void SignalWorker(MainWindowState& state, bool stop) {
    if (state.betweenFilesEvent) {
        // When no event exists nothing happens, not even the flag.
        state.stopRequested = stop;
        state.betweenFilesEvent->Set();
    }
}

bool FileExists(const std::u16string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(platform::WideToAnsi(path), ec);
}

// True when the tick must end here: the volume cannot hold the package.
bool DiskSpaceFails(MainWindowState& state, StatusDisplayHost& host) {
    // A continued download is never tested. The flag is set before the query, so the test runs at
    // most once while freeSpaceTestDone stays set, even when this tick passes.
    if (state.continuedDownload || state.freeSpaceTestDone) {
        return false;
    }
    state.freeSpaceTestDone = true;
    std::uint64_t free = host.FreeSpace(state.saveDirectory);
    // With packageSize 0, as an empty InstallPacketSize gives, any free space passes.
    if (free >= static_cast<std::uint64_t>(state.settings.packageSize)) {
        return false;
    }
    diag::LogMessage(diag::LogId::kDiskSpaceLow);
    // The release, the idle state and the pause all come before the resume file is removed and the
    // worker is told to stop.
    if (state.currentTask.load() != nullptr) {
        host.ReleaseCurrentTask();
        state.downloadState = kStateIdle;
        host.Pause(kReleasePause);
    }
    // The next attempt starts fresh and is tested again.
    if (!state.resumeFilePath.empty() && FileExists(state.resumeFilePath)) {
        std::error_code ec;
        std::filesystem::remove(platform::WideToAnsi(state.resumeFilePath), ec);
    }
    SignalWorker(state, true);
    host.HoldSleep(false);
    host.SetStatusText(DiskSpaceStatusText(state.settings.packageSize));
    host.OfferOtherDirectory();
    return true;
}

void ShowDownloading(REZA_TaskHandle task, TaskQueries& queries, StatusDisplayHost& host) {
    float p = queries.Progress(task);
    // The float progress is truncated, so 99.9 shows as 99 on the bar.
    host.ShowProgress(static_cast<int>(p));
    std::uint32_t speed = queries.Speed(task);
    std::uint64_t total = queries.TotalSize(task);
    std::int64_t downloaded = queries.Downloaded(task);
    host.SetStatusText(DownloadingStatusText(p, speed, total, downloaded));
}

void PollTask(MainWindowState& state, TaskQueries& queries, StatusDisplayHost& host) {
    REZA_TaskHandle task = state.currentTask.load();
    // With no current task, the tick only logs and changes nothing.
    if (task == nullptr) {
        diag::LogMessage(diag::LogId::kDownloaderNull);
        return;
    }
    // The engine's state picks the text and whether sleep is held. Only finished, seeding and
    // error change downloadState, and an unknown state leaves everything as it was.
    std::int32_t engineState = queries.State(task);
    switch (engineState) {
        case REZA_STATE_QUEUED:
            host.HoldSleep(true);
            host.SetStatusText(kTextQueued);
            break;
        case REZA_STATE_CHECKING: {
            host.HoldSleep(true);
            // A check of files already in the save directory continues a
            // download; the library's quick look at a fresh task does not.
            if (CurrentFileHasData(state.packageFiles)) {
                // continuedDownload stays set once seen, and DiskSpaceFails then skips its test.
                state.continuedDownload = true;
            }
            float p = queries.Progress(task);
            host.ShowProgress(static_cast<int>(p));
            host.SetStatusText(CheckingStatusText(p));
            break;
        }
        case REZA_STATE_METADATA:
            host.HoldSleep(true);
            host.SetStatusText(kTextMetadata);
            break;
        case REZA_STATE_DOWNLOADING:
            host.HoldSleep(true);
            if (!DiskSpaceFails(state, host)) {
                ShowDownloading(task, queries, host);
            }
            break;
        case REZA_STATE_PAUSED:
            host.HoldSleep(false);
            host.SetStatusText(kTextPaused);
            break;
        case REZA_STATE_FINISHED:
        case REZA_STATE_SEEDING:
            host.HoldSleep(false);
            state.downloadState = kStateFileComplete;
            host.ShowProgress(100);
            host.SetStatusText(kTextComplete);
            break;
        case REZA_STATE_ALLOCATING:
            host.HoldSleep(true);
            host.SetStatusText(kTextAllocating);
            break;
        case REZA_STATE_ERROR:
            host.HoldSleep(false);
            state.downloadState = kStateTaskFailed;
            host.SetStatusText(kTextFailed);
            break;
        default:
            break;
    }
}

void FileComplete(MainWindowState& state, TaskQueries& queries, StatusDisplayHost& host) {
    config::PackageFileTable& files = state.packageFiles;
    state.downloadState = kStateIdle;
    host.ShowProgress(100);
    host.SetStatusText(u"");
    RecordFinishedFile(state.downloadInformation, CurrentIndex(files), state.currentTask.load(),
                       queries, host.Now());
    SetFileState(files, config::kFileDownloaded);
    // Every file started so far now counts as completed.
    files.completedCount = files.startedCount;
    // With 3 files and startedCount 2, the worker is woken with stop false. At startedCount 3 no
    // signal is sent and the final branch below runs instead.
    if (files.fileCount > 1 && files.startedCount < files.fileCount) {
        SignalWorker(state, false);
    }
    if (files.startedCount >= files.fileCount) {
        if (state.preferences.shutdownWhenFinished != 0) {
            if (state.currentTask.load() != nullptr) {
                host.ReleaseCurrentTask();
                host.Pause(kReleasePause);
            }
            host.PowerOff();
        } else {
            host.ShowResult();
        }
    }
}

// The log's line for a failed file: which file, where, and the engine's reason.
std::string FailureRecord(const config::PackageFileTable& files, const std::string& reason) {
    // Example: "file 2 of 3 (/data/b.pkg): reason", with the part in brackets left out when the
    // slot's path is empty.
    std::string record =
        "file " + std::to_string(files.startedCount) + " of " + std::to_string(files.fileCount);
    std::uint32_t i = CurrentIndex(files);
    if (i < files.savePath.size() && files.savePath[i][0] != u'\0') {
        record += " (" + platform::WideToUtf8(files.savePath[i].data()) + ")";
    }
    return record + ": " + (reason.empty() ? std::string("the engine gave no reason") : reason);
}

void TaskFailed(MainWindowState& state, TaskQueries& queries, StatusDisplayHost& host) {
    config::PackageFileTable& files = state.packageFiles;
    // Asked before the release, which ends the task and its reason.
    const REZA_TaskHandle task = state.currentTask.load();
    diag::LogMessage(diag::LogId::kFileFailed,
                     FailureRecord(files, task != nullptr ? queries.ErrorText(task) : ""));
    host.SetStatusText(kTextFailed);
    state.downloadState = kStateIdle;
    SetFileState(files, config::kFileFailed);
    // The failed file does not count: startedCount 2 leaves completedCount 1.
    files.completedCount = files.startedCount - 1;
    host.ReleaseCurrentTask();
    if (files.fileCount > 1) {
        // With several files, the worker is woken with the stop flag set.
        SignalWorker(state, true);
    }
    // The task's status file keeps what is on disk: a new start resumes.
    host.OfferRetry();
}

}  // namespace

std::u16string DownloadingStatusText(float progress, std::uint32_t speed, std::uint64_t total,
                                     std::int64_t downloaded) {
    std::u16string percent = Printf(9, "%-.1f%%", static_cast<double>(progress));
    char16_t speedText[ui::kFormatBufferSize];
    ui::FormatByteSize(speed, speedText);
    char16_t downloadedText[ui::kFormatBufferSize];
    ui::FormatTransferredSize(downloaded, downloadedText);
    char16_t totalText[ui::kFormatBufferSize];
    ui::FormatByteSize(static_cast<std::int64_t>(total), totalText);
    char16_t remaining[ui::kFormatBufferSize];
    // A zero speed would divide by zero, so the remaining time shows as 0.
    if (speed == 0) {
        ui::FormatDuration(0, remaining);
    } else {
        // Example: total 1,000,000, downloaded 400,000 and speed 200,000 bytes per second give 3
        // seconds.
        std::uint64_t left = (total - static_cast<std::uint64_t>(downloaded)) / speed;
        ui::FormatDuration(static_cast<std::uint32_t>(left), remaining);
    }
    std::u16string text = u"速度：" + Text(speedText) + u"/s,  大小：" + Text(downloadedText) +
                          u"/" + Text(totalText) + u",  百分比：" + percent + u",  剩余时间：" +
                          Text(remaining);
    // The text is cut to 260 code units, the limit of the status line.
    if (text.size() > kStatusCharacters) {
        text.resize(kStatusCharacters);
    }
    return text;
}

std::u16string CheckingStatusText(float progress) {
    return u"文件校验...进度 " + Printf(40, "%-.2f%%", static_cast<double>(progress)) + u"...";
}

std::u16string DiskSpaceStatusText(std::int64_t packageSize) {
    char16_t size[ui::kFormatBufferSize];
    ui::FormatByteSize(packageSize, size);
    return u"空间不足, 请选择大于 " + Text(size) + u" 空间";
}

void UpdateStatus(MainWindowState& state, TaskQueries& queries, StatusDisplayHost& host) {
    // kStateIdle and any other value do nothing, so ticks stay idle after a file ends until the
    // state changes.
    switch (state.downloadState.load()) {
        case kStateTaskFailed:
            TaskFailed(state, queries, host);
            break;
        case kStatePreparing:
            host.SetStatusText(kTextPreparing);
            break;
        case kStateFileComplete:
            FileComplete(state, queries, host);
            break;
        case kStatePolling:
            PollTask(state, queries, host);
            break;
        default:
            break;
    }
}

}  // namespace app
