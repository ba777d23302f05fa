#pragma once
// The package worker: for each package file in turn it fetches the zipped
// torrent description, unpacks it in the work directory and creates the
// file's download task in the engine. Files after the first wait until the
// status display has seen the previous file's task end. GUI-free: every
// touch of the main window goes through the host, which runs it on the
// window's thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/REZA.h"
#include "package/TaskCreationGate.h"
#include "update/HttpDownload.h"

namespace package {

// What the worker reads from the window once, when it starts.
struct PackageJob {
    std::uint32_t fileCount = 0;
    std::array<std::u16string, 8> torrentUrls;
    std::u16string workDirectory;      // no trailing "/"
    std::u16string saveDirectoryText;  // the text the window shows: given to the engine
    std::u16string saveDirectory;      // the stored choice: the files' save paths
    // A signed release: an archive is unpacked only when its SHA-256 (hex) is
    // the one its verified release list names.
    bool signedRelease = false;
    std::array<std::string, 8> archiveSha256;
};

// How the archives are fetched and unpacked, and how the exit stops the worker.
struct PackageParts {
    update::HttpRetryPolicy fetchRetry;  // ten attempts 3 s apart unless a test shortens it
    std::function<bool(const std::u16string& archive, const std::u16string& directory)> extract;
    // Shared with the exit sequence; none: nothing stops a creation.
    std::shared_ptr<TaskCreationGate> taskCreation;
};

class PackageWorkerHost {
public:
    virtual ~PackageWorkerHost() = default;
    // False when the window is gone: the worker ends at once.
    virtual bool ReadJob(PackageJob* job) = 0;
    // Before every file after the first: waits for the between-files event,
    // then answers whether to go on (false on the stop flag, or without a window).
    virtual bool WaitForNextFile() = 0;
    // The resume path and the task just created (null when creation failed).
    virtual void SetCurrentTask(const std::u16string& resumePath, REZA_TaskHandle task) = 0;
    virtual void SendStatisticsReport(int code, REZA_TaskHandle task) = 0;
    // A task exists for the next file: the per-task flags, the download state
    // 11, the record's start time, the file's save path and startedCount.
    virtual void TaskStarted(bool continuedDownload, const std::u16string& savePath) = 0;
    // File `index` failed before its task existed; the worker stops after it.
    virtual void FileFailed(std::uint32_t index) = 0;
};

// The whole body of the worker thread. Always true.
bool AcquirePackageFiles(PackageWorkerHost& host, const PackageParts& parts);

}  // namespace package
