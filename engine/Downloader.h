#pragma once
// One download task: a torrent in the session plus the engine's bookkeeping.
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/PeerInfo.h"

namespace reza {

class Downloader {
public:
    Downloader(lt::torrent_handle torrent, std::u16string statusPath, std::u16string saveDirectory,
               std::shared_ptr<const lt::torrent_info> info, bool privateProtocol,
               bool compressedTransfer);

    const lt::torrent_handle& torrent() const { return torrent_; }
    const std::u16string& statusPath() const { return statusPath_; }
    // Ends in exactly one "/".
    const std::u16string& saveDirectory() const { return saveDirectory_; }
    const std::shared_ptr<const lt::torrent_info>& info() const { return info_; }
    PeerInfoList& peerList() { return peers_; }
    std::int32_t reserved() const { return -1; }
    bool privateProtocol() const { return privateProtocol_; }
    bool compressedTransfer() const { return compressedTransfer_; }

    bool HasMetadata();
    // Asks the library for the resume state once per task; the alert thread
    // writes the status file when it arrives. `pauseFirst` pauses the torrent
    // for the save and, unless `releasing`, resumes it afterwards.
    void SaveStatusFile(bool releasing, bool pauseFirst);
    // The library reported a file error for this task; `reason` says which
    // file and why.
    void FileError(const std::string& reason);
    // The last file error's reason; empty when there was none.
    std::string lastFileError();
    // A tracker's error, warning or reply (`isReply`) for this task.
    void TrackerReport(const std::string& message, bool isReply);

private:
    lt::torrent_handle torrent_;
    std::u16string statusPath_;
    std::u16string saveDirectory_;
    std::shared_ptr<const lt::torrent_info> info_;
    bool statusSaved_ = false;   // under taskLock_
    std::string lastFileError_;  // under taskLock_
    PeerInfoList peers_{this};
    std::atomic<std::int64_t> lastScrapeMs_{0};
    std::mutex taskLock_;
    std::atomic<bool> hasMetadata_{false};
    bool privateProtocol_;
    bool compressedTransfer_;
};

// The task state code for a torrent status (see REZA_STATE_*).
std::int32_t StateCode(const lt::torrent_status& status, bool valid);

// Milliseconds of a monotonic clock.
std::int64_t TickMs();

}  // namespace reza
