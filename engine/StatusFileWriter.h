#pragma once
// Writes a task's status file when the library hands over the resume state
// that the task asked for. The request and the write meet here by info-hash,
// so a task released meanwhile still gets its file.
#include <libtorrent/alert_types.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "engine/StatusFile.h"

namespace reza {

class StatusFileWriter {
public:
    // Never destroyed: the alert thread may still deliver a save while the
    // process's static objects are torn down.
    static StatusFileWriter& Instance();

    // Registers the save of `infoHash` into `path` (UTF-8).
    void Expect(const lt::sha1_hash& infoHash, std::string path, StatusContext context);
    // Alert thread: writes the file for a registered save.
    void OnResumeData(const lt::save_resume_data_alert& alert);
    void OnFailed(const lt::sha1_hash& infoHash);
    // Drops a registered save; once this returns, no file is written for
    // it (a write under way has finished).
    void Cancel(const lt::sha1_hash& infoHash);
    // Waits until the save of `infoHash` is written or failed.
    bool WaitDone(const lt::sha1_hash& infoHash, std::chrono::milliseconds timeout);
    // Waits until every registered save is written or failed.
    bool WaitAllDone(std::chrono::milliseconds timeout);

private:
    struct Pending {
        std::string path;
        StatusContext context;
    };
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<lt::sha1_hash, Pending> pending_;
};

}  // namespace reza
