#include "engine/Downloader.h"

#include <libtorrent/announce_entry.hpp>

#include <chrono>

#include "engine/StatusFileWriter.h"
#include "engine/WideText.h"

namespace reza {

namespace {
constexpr std::int64_t kScrapeIntervalMs = 3'600'000;
constexpr std::int64_t kScrapeIntervalUnknownMs = 300'000;
}  // namespace

std::int64_t TickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Downloader::Downloader(lt::torrent_handle torrent, std::u16string statusPath,
                       std::u16string saveDirectory, std::shared_ptr<const lt::torrent_info> info,
                       bool privateProtocol, bool compressedTransfer)
    : torrent_(std::move(torrent)),
      statusPath_(std::move(statusPath)),
      saveDirectory_(std::move(saveDirectory)),
      info_(std::move(info)),
      privateProtocol_(privateProtocol),
      compressedTransfer_(compressedTransfer) {}

bool Downloader::HasMetadata() {
    if (hasMetadata_.load())
        return true;
    if (!torrent_.is_valid())
        return false;
    if (torrent_.status(lt::status_flags_t{}).has_metadata)
        hasMetadata_ = true;
    return hasMetadata_.load();
}

void Downloader::SaveStatusFile(bool releasing, bool pauseFirst) {
    if (!torrent_.is_valid() || !HasMetadata() || statusPath_.empty())
        return;
    {
        std::lock_guard lock(taskLock_);
        if (statusSaved_)
            return;
        statusSaved_ = true;
    }
    const bool wasPaused = bool(torrent_.flags() & lt::torrent_flags::paused);
    if (pauseFirst)
        torrent_.pause();

    StatusContext context;
    context.info = info_;
    context.savePath = ToUtf8(saveDirectory_);
    if (const std::int64_t last = lastScrapeMs_.load(); last != 0)
        context.secondsSinceScrape = (TickMs() - last) / 1000;
    StatusFileWriter::Instance().Expect(info_->info_hashes().v1, ToUtf8(statusPath_),
                                        std::move(context));
    torrent_.save_resume_data(lt::torrent_handle::flush_disk_cache);

    if (!releasing && pauseFirst && !wasPaused)
        torrent_.resume();
}

void Downloader::FileError(const std::string& reason) {
    {
        std::lock_guard lock(taskLock_);
        lastFileError_ = reason;
    }
    if (!torrent_.is_valid())
        return;
    // Only a write failure: other file errors already pause the torrent, and
    // a save before its files were checked would record no pieces at all.
    if (!(torrent_.flags() & lt::torrent_flags::upload_mode))
        return;
    // The task cannot go on: it stays paused, and what is on disk goes into
    // the status file now rather than at the release.
    SaveStatusFile(/*releasing=*/true, /*pauseFirst=*/true);
}

std::string Downloader::lastFileError() {
    std::lock_guard lock(taskLock_);
    return lastFileError_;
}

void Downloader::TrackerReport(const std::string& message, bool isReply) {
    if (message.empty() || !torrent_.is_valid())
        return;
    if (isReply) {
        const std::int64_t now = TickMs();
        const std::int64_t last = lastScrapeMs_.load();
        const bool seedsUnknown = torrent_.status(lt::status_flags_t{}).num_complete == -1;
        if (last == 0 || now - last >= kScrapeIntervalMs ||
            (seedsUnknown && now - last >= kScrapeIntervalUnknownMs)) {
            lastScrapeMs_ = now;
            torrent_.scrape_tracker();
        }
    }
    std::vector<lt::announce_entry> trackers = torrent_.trackers();
    if (trackers.size() == 1)
        return;
    for (std::size_t i = 0; i < trackers.size(); ++i) {
        if (trackers[i].url.empty() || message.find(trackers[i].url) == std::string::npos)
            continue;
        std::vector<lt::announce_entry> rest = trackers;
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        if (!rest.empty()) {
            torrent_.replace_trackers(rest);
            torrent_.force_reannounce();
            return;
        }
        break;
    }
    torrent_.replace_trackers(trackers);
}

std::int32_t StateCode(const lt::torrent_status& st, bool valid) {
    if (!valid)
        return REZA_STATE_QUEUED;
    // A failed write (a full disk, a read-only or forbidden directory) puts
    // the torrent in upload mode instead of an error: it stays "downloading"
    // and never gets further. The engine never asks for upload mode itself,
    // so it means the task's files cannot be written.
    if (st.errc || (st.flags & lt::torrent_flags::upload_mode))
        return REZA_STATE_ERROR;
    const bool paused = bool(st.flags & lt::torrent_flags::paused);
    switch (st.state) {
        case lt::torrent_status::checking_files:
        case lt::torrent_status::checking_resume_data:
            return REZA_STATE_CHECKING;
        case lt::torrent_status::downloading_metadata:
            return paused ? REZA_STATE_PAUSED : REZA_STATE_METADATA;
        case lt::torrent_status::downloading:
            return paused ? REZA_STATE_PAUSED : REZA_STATE_DOWNLOADING;
        case lt::torrent_status::finished:
            return paused ? REZA_STATE_PAUSED : REZA_STATE_FINISHED;
        case lt::torrent_status::seeding:
            return paused ? REZA_STATE_PAUSED : REZA_STATE_SEEDING;
        default:
            // The library no longer queues torrents for checking or
            // allocates files as a state of its own.
            return static_cast<int>(st.state) == 6 ? REZA_STATE_ALLOCATING : REZA_STATE_QUEUED;
    }
}

}  // namespace reza
