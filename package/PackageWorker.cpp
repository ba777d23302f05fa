#include "package/PackageWorker.h"

#include <filesystem>
#include <iterator>
#include <system_error>

#include "diag/common.h"
#include "package/PackagePaths.h"
#include "platform/CodeSignature.h"
#include "platform/TextCodec.h"

namespace package {
namespace {

std::filesystem::path LocalPath(const std::u16string& path) {
    return std::filesystem::path(platform::WideToAnsi(path));
}

bool IsFile(const std::u16string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(LocalPath(path), ec);
}

void Remove(const std::u16string& path) {
    std::error_code ec;
    std::filesystem::remove(LocalPath(path), ec);
}

// The name the torrent gives its download must be the file the release
// lists (the torrent base name): otherwise the result dialog and the
// installer would name a file the task never writes.
bool TorrentNamesItsFile(const PackageFilePaths& paths) {
    char16_t name[260] = {};
    std::uint32_t length = std::size(name);
    if (REZA_GetTorrentName(paths.torrentPath.c_str(), name, &length) != REZA_OK) {
        return true;  // not a torrent: the task's creation fails and says so
    }
    if (paths.torrentBaseName == name) {
        return true;
    }
    diag::LogMessage(diag::LogId::kTorrentNamesOtherFile,
                     platform::WideToAnsi(paths.torrentPath) + ": " + platform::WideToAnsi(name) +
                         ", not " + platform::WideToAnsi(paths.torrentBaseName));
    return false;
}

enum class FileStart {
    kStarted,
    kFailed,   // before the task existed
    kStopped,  // the user is leaving
};

// One file up to its task.
FileStart StartFile(PackageWorkerHost& host, const PackageParts& parts, const PackageJob& job,
                    std::uint32_t i) {
    std::optional<PackageFilePaths> paths =
        DerivePackageFilePaths(job.torrentUrls[i], job.workDirectory);
    if (!paths) {
        diag::LogMessage(diag::LogId::kTorrentUrlNoSlash);
        return FileStart::kFailed;
    }
    // A previous run's copies are never reused.
    if (IsFile(paths->torrentPath)) {
        Remove(paths->archivePath);
        Remove(paths->torrentPath);
    }
    if (update::HttpDownloadFile(platform::WideToAnsi(job.torrentUrls[i]),
                                 platform::WideToAnsi(paths->archivePath), {}, parts.fetchRetry,
                                 update::kArchiveLimits) != update::HTTPDL_OK) {
        diag::LogMessage(diag::LogId::kArchiveDownloadFailed);
        return FileStart::kFailed;
    }
    const bool trusted =
        !job.signedRelease ||
        (!job.archiveSha256[i].empty() &&
         platform::FileSha256Hex(platform::WideToAnsi(paths->archivePath)) == job.archiveSha256[i]);
    if (!trusted || !parts.extract || !parts.extract(paths->archivePath, job.workDirectory)) {
        diag::LogMessage(diag::LogId::kExtractTorrentFailed,
                         platform::WideToAnsi(paths->archivePath));
        return FileStart::kFailed;
    }
    if (!TorrentNamesItsFile(*paths)) {
        return FileStart::kFailed;
    }
    // Whether this file continues an interrupted download: its resume file
    // was there before the task could write one, and the chosen save
    // directory holds what it describes. A resume file of an earlier run into
    // another directory continues nothing, and the disk must be tested.
    const std::u16string savePath = BuildSavePath(job.saveDirectory, paths->torrentBaseName);
    bool continued = IsFile(paths->resumePath) && HasSavedData(savePath);
    TaskCreationGate* gate = parts.taskCreation.get();
    if (gate != nullptr && !gate->Enter()) {
        return FileStart::kStopped;
    }
    REZA_TaskHandle task =
        REZA_Downloader_Initialize(paths->torrentPath.c_str(), job.saveDirectoryText.c_str(),
                                   paths->resumePath.c_str(), 1, 0, 0, 0, nullptr, 1, 1);
    if (gate != nullptr) {
        switch (gate->Leave(task)) {
            case TaskCreationGate::Owner::kWindow:
                break;
            case TaskCreationGate::Owner::kExit:
                return FileStart::kStopped;
            case TaskCreationGate::Owner::kWorker:
                if (task != nullptr) {
                    REZA_Downloader_Release(task, 0);  // saves its status file
                }
                return FileStart::kStopped;
        }
    }
    host.SetCurrentTask(paths->resumePath, task);
    if (gate != nullptr && gate->closed()) {
        return FileStart::kStopped;  // the exit released the task
    }
    host.SendStatisticsReport(3, task);
    if (task == nullptr) {
        diag::LogMessage(diag::LogId::kDownloaderInitializeFailed);
        return FileStart::kFailed;
    }
    host.TaskStarted(continued, savePath);
    return FileStart::kStarted;
}

}  // namespace

bool AcquirePackageFiles(PackageWorkerHost& host, const PackageParts& parts) {
    PackageJob job;
    if (!host.ReadJob(&job)) {
        return true;
    }
    for (std::uint32_t i = 0; i < job.fileCount && i < job.torrentUrls.size(); ++i) {
        if (i >= 1 && !host.WaitForNextFile()) {
            break;
        }
        FileStart started = StartFile(host, parts, job, i);
        if (started == FileStart::kStopped) {
            break;
        }
        if (started == FileStart::kFailed) {
            // Nothing would signal the event for the next file: stop here, as
            // the status display does after a failed task.
            host.FileFailed(i);
            break;
        }
    }
    return true;
}

}  // namespace package
