// Task queries: state (with its process-wide side effects), sizes, progress,
// speed, file paths, the information record and the peer list.
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/EngineOptions.h"
#include "engine/OperationGuard.h"
#include "engine/PeerLog.h"
#include "engine/REZA.h"
#include "engine/WideText.h"

using reza::BTKernel;
using reza::Downloader;

namespace {

// Process-wide, not per task: each flag flips once, on the first GetState call from any task that
// reports that state, and is never reset here.
std::atomic<bool> g_sawDownloading{false};
std::atomic<bool> g_sawSeeding{false};
std::atomic<bool> g_sawError{false};

// Returns nullptr when there is no kernel or the handle is unknown. Callers still check
// torrent().is_valid(), because a task that is found may have no live torrent.
Downloader* Lookup(REZA_TaskHandle handle) {
    BTKernel* kernel = BTKernel::Get();
    return kernel ? kernel->Find(handle) : nullptr;
}

lt::torrent_status Status(const Downloader& task) {
    return task.torrent().status(lt::status_flags_t{});
}

// One guarded query of a live task's status: `fallback` for an unknown or
// released handle.
template <typename T, typename Field>
T StatusQuery(const char* operation, int line, REZA_TaskHandle handle, T fallback, Field field) {
    return reza::Guarded(operation, line, fallback, [&]() -> T {
        Downloader* t = Lookup(handle);
        if (t == nullptr || !t->torrent().is_valid())
            return fallback;
        return field(Status(*t));
    });
}

// Fills the whole record in a local and copies it to *info only at the end, so a failure leaves
// *info untouched. Size, piece data and the info hash stay zero until metadata arrives.
std::int32_t FillInfo(REZA_TaskHandle handle, REZA_DownloaderInfo* info) {
    Downloader* task = Lookup(handle);
    if (task == nullptr || info == nullptr || !task->torrent().is_valid())
        return REZA_E_FAIL;
    const lt::torrent_status st = Status(*task);
    std::vector<lt::peer_info> peers;
    task->torrent().get_peer_info(peers);

    REZA_DownloaderInfo r{};
    r.state = reza::StateCode(st, true);
    const bool meta = st.has_metadata && task->info();
    const std::int64_t size = meta ? task->info()->total_size() : 0;
    // Example: 52,428,800 bytes done of 209,715,200 gives 25.0. The result is zero without
    // metadata or for an empty torrent, which also avoids dividing by zero.
    r.donePercent = meta && size > 0 ? static_cast<float>(st.total_done) / size * 100.0f : 0.0f;
    for (const lt::peer_info& p : peers) {
        // Counts peers we are interested in whose connection is already set up, not still being
        // made.
        if ((p.flags & lt::peer_info::interesting) && !(p.flags & lt::peer_info::connecting))
            ++r.interestedPeers;
    }
    r.reserved = task->reserved();
    r.connectedPeers = st.num_peers;
    r.swarmSeeds = st.num_complete;
    r.swarmDownloaders = st.num_incomplete;
    r.connectedSeeds = st.num_seeds;
    // Never reports fewer known seeds or peers than are connected.
    r.knownSeeds = std::max(st.list_seeds, st.num_seeds);
    r.knownPeers = std::max(st.list_peers, st.num_peers);
    r.progressPercent = st.progress * 100.0f;
    // Both rates are the payload rates scaled by 1.15 and truncated: 1,000 bytes per second is
    // reported as 1,150. REZA_Downloader_GetDownloadSpeed returns the unscaled rate.
    r.downloadRate = static_cast<std::int32_t>(st.download_payload_rate * 1.15);
    r.uploadRate = static_cast<std::int32_t>(st.upload_payload_rate * 1.15);
    r.wastedBytes = st.total_failed_bytes + st.total_redundant_bytes;
    r.totalDone = st.total_done;
    r.totalUploaded = st.total_payload_upload;
    r.totalSize = size;
    if (meta) {
        r.pieceCount = task->info()->num_pieces();
        // Piece 0 has the nominal piece size; only the last piece may be shorter.
        r.pieceSize = task->info()->piece_size(lt::piece_index_t(0));
        const lt::sha1_hash hash = task->info()->info_hashes().v1;
        // Writes 40 lowercase hex digits of the v1 hash. Each snprintf's terminator is overwritten
        // by the next pair, which leaves one terminator after the last digit.
        for (std::size_t i = 0; i < 20; ++i)
            std::snprintf(r.infoHash + 2 * i, 3, "%02x", static_cast<unsigned char>(hash[i]));
    }
    *info = r;
    return REZA_OK;
}

// Unknown handles report REZA_STATE_ERROR. A found task without a valid torrent is classified from
// a default status, with valid set to false.
std::int32_t GetState(REZA_TaskHandle handle) {
    Downloader* task = Lookup(handle);
    if (task == nullptr)
        return REZA_STATE_ERROR;
    const bool valid = task->torrent().is_valid();
    const std::int32_t code = reza::StateCode(valid ? Status(*task) : lt::torrent_status{}, valid);

    // Each branch fires once per process, for the first task that reaches that state; later tasks
    // reaching the same state trigger nothing.
    if (code == REZA_STATE_DOWNLOADING) {
        // The flag is set before the info query, so if that query fails no baseline is recorded
        // and later calls do not retry.
        if (!g_sawDownloading.exchange(true)) {
            REZA_DownloaderInfo info{};
            if (REZA_GetDownloaderInfo(handle, &info) == REZA_OK) {
                REZA_Traffic.baselineDownloadedBytes = static_cast<std::uint64_t>(info.totalDone);
                REZA_Traffic.baselineUploadedBytes = static_cast<std::uint64_t>(info.totalUploaded);
                REZA_Traffic.baselineRecorded = 1;
            }
        }
    } else if (code == REZA_STATE_SEEDING) {
        if (!g_sawSeeding.exchange(true)) {
            // The callback gets result code 0 for the first seeding task and 1 for the first error
            // below; nothing is sent when no callback is registered.
            if (REZA_ResultCallback callback = reza::ResultCallback())
                callback(0, handle);
        }
    } else if (code == REZA_STATE_ERROR) {
        if (!g_sawError.exchange(true)) {
            if (REZA_ResultCallback callback = reza::ResultCallback())
                callback(1, handle);
        }
    }
    reza::PeerLogOnStateQuery(handle);
    return code;
}

// bufferLength is in char16_t units and counts the terminator. Except on the early error returns,
// it holds the needed length when the call returns.
std::int32_t FilePathName(REZA_TaskHandle handle, std::int32_t fileIndex, char16_t* buffer,
                          std::uint32_t* bufferLength, std::int32_t fullPath) {
    Downloader* task = Lookup(handle);
    if (task == nullptr || !task->torrent().is_valid() || !task->HasMetadata())
        return REZA_E_NO_TORRENT;
    const lt::file_storage& files = task->info()->files();
    if (fileIndex < 0 || fileIndex >= files.num_files() || buffer == nullptr ||
        bufferLength == nullptr)
        return REZA_E_INVALIDARG;
    std::u16string path = reza::FromUtf8(files.file_path(lt::file_index_t(fileIndex)));
    if (path.empty())
        return REZA_E_FAIL;
    // Only the low byte of fullPath decides: 0x100 still yields the path relative to the save
    // directory.
    if ((fullPath & 0xFF) != 0) {
        std::u16string dir = task->saveDirectory();
        // Trailing separators are stripped so that a single '/' joins directory and path; for
        // example, "/data/" and "a/b.bin" give "/data/a/b.bin".
        while (!dir.empty() && dir.back() == u'/')
            dir.pop_back();
        while (!dir.empty() && dir.back() == u'\\')
            dir.pop_back();
        path = dir + u'/' + path;
    }
    const auto needed = static_cast<std::uint32_t>(path.size() + 1);
    // The buffer needs room for the terminator: a 7-character path fits a length of 8 and fails
    // with 7, and the length is set to 8 either way.
    if (path.size() < *bufferLength) {
        std::copy(path.begin(), path.end(), buffer);
        buffer[path.size()] = u'\0';
        *bufferLength = needed;
        return REZA_OK;
    }
    *bufferLength = needed;
    return REZA_ERROR_INSUFFICIENT_BUFFER;
}

// Once the handle is found, *list is reset to nullptr, so each later return leaves it either null
// or owning a new array. An empty peer list returns REZA_OK with null.
std::int32_t PeerList(REZA_TaskHandle handle, REZA_PeerInfoArray** list) {
    Downloader* task = Lookup(handle);
    if (task == nullptr || list == nullptr)
        return REZA_E_FAIL;
    *list = nullptr;
    if (!task->torrent().is_valid())
        return REZA_E_NO_TORRENT;
    reza::PeerInfoList& peers = task->peerList();
    peers.Refresh(task->torrent());
    if (peers.peers().empty())
        return REZA_OK;
    const std::size_t count = peers.peers().size();
    // Allocates one calloc block holding the header and count entries. The caller releases it with
    // REZA_FreeDownloaderPeerInfoList, which calls std::free.
    const std::size_t bytes =
        offsetof(REZA_PeerInfoArray, entries) + count * sizeof(REZA_PeerInfoEntry);
    auto* array = static_cast<REZA_PeerInfoArray*>(std::calloc(1, bytes));
    if (array == nullptr)
        return REZA_E_FAIL;
    array->count = static_cast<std::int32_t>(count);
    for (std::size_t i = 0; i < count; ++i)
        peers.peers()[i].Fill(array->entries[i]);
    *list = array;
    return REZA_OK;
}

// The buffer is emptied before the lookup, so every return after the argument checks leaves a
// terminated string. When there is no error, the call returns REZA_OK with empty text.
std::int32_t ErrorText(REZA_TaskHandle handle, char* buffer, std::uint32_t capacity) {
    if (buffer == nullptr || capacity == 0)
        return REZA_E_INVALIDARG;
    buffer[0] = '\0';
    Downloader* task = Lookup(handle);
    if (task == nullptr)
        return REZA_E_FAIL;
    // A write failure leaves no torrent error (the torrent goes to upload
    // mode); its alert said which file and why.
    std::string text = task->lastFileError();
    // The torrent's own error is used only when no file error was stored. Its message gets the
    // failing file's path appended when the file index is in range.
    if (text.empty() && task->torrent().is_valid()) {
        const lt::torrent_status st = Status(*task);
        if (st.errc) {
            text = st.errc.message();
            const int file = static_cast<int>(st.error_file);
            if (file >= 0 && task->HasMetadata() && file < task->info()->num_files())
                text += " (" + task->info()->files().file_path(lt::file_index_t(file)) + ")";
        }
    }
    // Truncates to capacity - 1 bytes, which can cut a multibyte UTF-8 character; a capacity of 1
    // always yields an empty string.
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return REZA_OK;
}

}  // namespace

std::int32_t REZA_Downloader_GetState(REZA_TaskHandle task) {
    return reza::Guarded("REZA_Downloader_GetState", 1743, std::int32_t{REZA_STATE_ERROR},
                         [&] { return GetState(task); });
}

// Returns 0 until the task has metadata, since the size comes from the parsed torrent info.
std::uint64_t REZA_Downloader_GetTotalFileSize(REZA_TaskHandle task) {
    return reza::Guarded("REZA_Downloader_GetTotalFileSize", 1753, std::uint64_t{0},
                         [&]() -> std::uint64_t {
                             Downloader* t = Lookup(task);
                             if (t == nullptr || !t->torrent().is_valid() || !t->HasMetadata())
                                 return 0;
                             return static_cast<std::uint64_t>(t->info()->total_size());
                         });
}

std::int64_t REZA_Downloader_GetDownloadedBytes(REZA_TaskHandle task) {
    return StatusQuery("REZA_Downloader_GetDownloadedBytes", 1793, task, std::int64_t{0},
                       [](const lt::torrent_status& st) { return st.total_done; });
}

float REZA_Downloader_GetProgress(REZA_TaskHandle task) {
    return StatusQuery("REZA_Downloader_GetProgress", 1803, task, 0.0f,
                       [](const lt::torrent_status& st) { return st.progress * 100.0f; });
}

std::uint32_t REZA_Downloader_GetDownloadSpeed(REZA_TaskHandle task) {
    return StatusQuery("REZA_Downloader_GetDownloadSpeed", 1813, task, std::uint32_t{0},
                       [](const lt::torrent_status& st) {
                           return static_cast<std::uint32_t>(st.download_payload_rate);
                       });
}

std::int32_t REZA_Downloader_GetErrorText(REZA_TaskHandle task, char* buffer,
                                          std::uint32_t capacity) {
    return reza::Guarded("REZA_Downloader_GetErrorText", 1823, std::int32_t{REZA_E_FAIL},
                         [&] { return ErrorText(task, buffer, capacity); });
}

std::int32_t REZA_Downloader_GetFilePathName(REZA_TaskHandle task, std::int32_t fileIndex,
                                             char16_t* buffer, std::uint32_t* bufferLength,
                                             std::int32_t fullPath) {
    return reza::Guarded("REZA_Downloader_GetFilePathName", 2110, std::int32_t{REZA_E_FAIL}, [&] {
        return FilePathName(task, fileIndex, buffer, bufferLength, fullPath);
    });
}

std::int32_t REZA_GetDownloaderInfo(REZA_TaskHandle task, REZA_DownloaderInfo* info) {
    return reza::Guarded("REZA_GetDownloaderInfo", 906, std::int32_t{REZA_E_FAIL},
                         [&] { return FillInfo(task, info); });
}

std::int32_t REZA_GetDownloaderPeerInfoList(REZA_TaskHandle task, REZA_PeerInfoArray** list) {
    return reza::Guarded("REZA_GetDownloaderPeerInfoList", 957, std::int32_t{REZA_E_FAIL},
                         [&] { return PeerList(task, list); });
}

// Releases an array from REZA_GetDownloaderPeerInfoList; a null list is allowed because std::free
// ignores it.
void REZA_FreeDownloaderPeerInfoList(REZA_PeerInfoArray* list) {
    reza::GuardedVoid("REZA_FreeDownloaderPeerInfoList", 966, [&] { std::free(list); });
}
