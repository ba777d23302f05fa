#include "package/PackageWorker.h"

#include <filesystem>
#include <system_error>

#include "diag/common.h"
#include "package/PackagePaths.h"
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

// One file up to its task; false when it failed before the task existed.
bool StartFile(PackageWorkerHost& host, const PackageParts& parts, const PackageJob& job,
               std::uint32_t i) {
    std::optional<PackageFilePaths> paths =
        DerivePackageFilePaths(job.torrentUrls[i], job.workDirectory);
    if (!paths) {
        diag::LogMessage(diag::LogId::kTorrentUrlNoSlash);
        return false;
    }
    // A previous run's copies are never reused.
    if (IsFile(paths->torrentPath)) {
        Remove(paths->archivePath);
        Remove(paths->torrentPath);
    }
    if (update::HttpDownloadFile(platform::WideToAnsi(job.torrentUrls[i]),
                                 platform::WideToAnsi(paths->archivePath), {},
                                 parts.fetchRetry) != update::HTTPDL_OK) {
        diag::LogMessage(diag::LogId::kArchiveDownloadFailed);
        return false;
    }
    if (!parts.extract || !parts.extract(paths->archivePath, job.workDirectory)) {
        diag::LogMessage(diag::LogId::kExtractTorrentFailed,
                         platform::WideToAnsi(paths->archivePath));
        return false;
    }
    // Whether this file continues an interrupted download: its resume file
    // was there before the task could write one, and the chosen save
    // directory holds what it describes. A resume file of an earlier run into
    // another directory continues nothing, and the disk must be tested.
    const std::u16string savePath = BuildSavePath(job.saveDirectory, paths->torrentBaseName);
    bool continued = IsFile(paths->resumePath) && HasSavedData(savePath);
    REZA_TaskHandle task =
        REZA_Downloader_Initialize(paths->torrentPath.c_str(), job.saveDirectoryText.c_str(),
                                   paths->resumePath.c_str(), 1, 0, 0, 0, nullptr, 1, 1);
    host.SetCurrentTask(paths->resumePath, task);
    host.SendStatisticsReport(3, task);
    if (task == nullptr) {
        diag::LogMessage(diag::LogId::kDownloaderInitializeFailed);
        return false;
    }
    host.TaskStarted(continued, savePath);
    return true;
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
        if (!StartFile(host, parts, job, i)) {
            // Nothing would signal the event for the next file: stop here, as
            // the status display does after a failed task.
            host.FileFailed(i);
            break;
        }
    }
    return true;
}

}  // namespace package
