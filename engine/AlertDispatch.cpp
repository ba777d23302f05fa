/*
 * Routes each libtorrent alert popped by the kernel's alert thread. Resume-data results go
 * straight to the status file writer. Of the torrent alerts, only tracker errors, replies and
 * warnings, finished torrents and file errors are handed on. Each goes to the Downloader whose
 * torrent it names, found under the task-table lock; every other alert is dropped.
 */
#include "engine/AlertDispatch.h"

#include <libtorrent/alert_types.hpp>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/StatusFileWriter.h"

namespace reza {

namespace {

// Linear search of the task table by torrent handle; the caller holds the task-table lock. Gives
// null when no task has the torrent, for instance once the task has left the table.
Downloader* TaskOf(BTKernel& kernel, const lt::torrent_handle& torrent) {
    for (auto& [handle, task] : kernel.tasks()) {
        if (task->torrent() == torrent)
            return task;
    }
    return nullptr;
}

// If reading the hash throws, a default-constructed hash is handed on instead of the exception.
lt::sha1_hash HashOf(const lt::torrent_handle& torrent) {
    try {
        return torrent.info_hashes().v1;
    } catch (...) {
        return {};
    }
}

}  // namespace

void DispatchAlert(BTKernel& kernel, lt::alert* alert) {
    // Resume state goes to the status file writer without the task table:
    // a release waits for it while the task is already out of the table.
    if (auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
        StatusFileWriter::Instance().OnResumeData(*saved);
        return;
    }
    if (auto* failed = lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
        StatusFileWriter::Instance().OnFailed(HashOf(failed->handle));
        return;
    }

    auto* torrentAlert = dynamic_cast<lt::torrent_alert*>(alert);
    if (torrentAlert == nullptr)
        return;
    const int type = alert->type();
    if (type != lt::tracker_error_alert::alert_type &&
        type != lt::tracker_reply_alert::alert_type &&
        type != lt::tracker_warning_alert::alert_type &&
        type != lt::torrent_finished_alert::alert_type &&
        type != lt::file_error_alert::alert_type) {
        return;
    }
    // The text is taken before the lock is held, so the lock covers only the lookup and the task's
    // handling.
    const std::string message = alert->message();
    std::lock_guard lock(kernel.taskTableLock());
    Downloader* task = TaskOf(kernel, torrentAlert->handle);
    if (task == nullptr)
        return;
    if (type == lt::torrent_finished_alert::alert_type) {
        // Pauses the torrent for the save and resumes it afterwards unless it was already paused;
        // the task stays in the table.
        task->SaveStatusFile(/*releasing=*/false, /*pauseFirst=*/true);
    } else if (type == lt::file_error_alert::alert_type) {
        task->FileError(message);
    } else {
        task->TrackerReport(message, type == lt::tracker_reply_alert::alert_type);
    }
}

}  // namespace reza
