// Task creation and release.
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>

#include <filesystem>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/FileIo.h"
#include "engine/OperationGuard.h"
#include "engine/REZA.h"
#include "engine/StatusFile.h"
#include "engine/StatusFileWriter.h"
#include "engine/Torrent.h"
#include "engine/WideText.h"

using reza::BTKernel;
using reza::Downloader;

namespace {

constexpr auto kReleaseSaveTimeout = std::chrono::seconds(10);

// Trailing "/" then trailing "\" removed, one "/" appended.
std::u16string NormaliseSaveDirectory(std::u16string dir) {
    while (!dir.empty() && dir.back() == u'/')
        dir.pop_back();
    while (!dir.empty() && dir.back() == u'\\')
        dir.pop_back();
    return dir + u'/';
}

// Gives the torrent's top-level folder (or its single file) `root`.
void RenameRoot(lt::torrent_info& info, const std::string& root) {
    const lt::file_storage files = info.files();
    bool first = true;
    for (lt::file_index_t f : files.file_range()) {
        const std::string path = files.file_path(f);
        std::size_t cut = path.find('/');
        if (cut == std::string::npos)
            cut = path.find('\\');
        if (cut == std::string::npos) {
            info.rename_file(f, root);
        } else {
            if (first && path.compare(0, cut, root) == 0 && root.size() == cut)
                return;
            info.rename_file(f, root + path.substr(cut));
        }
        first = false;
    }
}

lt::storage_mode_t StorageMode(std::int32_t mode) {
    return mode == 0 ? lt::storage_mode_allocate : lt::storage_mode_sparse;
}

REZA_TaskHandle Initialize(const char16_t* torrentPath, const char16_t* saveDirectory,
                           const char16_t* statusFilePath, std::int32_t storageMode,
                           std::int32_t startPaused, std::int32_t seedMode, std::int32_t loadOption,
                           const char16_t* rootName, std::int32_t privateProtocol,
                           std::int32_t compressedTransfer) {
    if (torrentPath == nullptr || saveDirectory == nullptr)
        return nullptr;
    BTKernel* kernel = BTKernel::Get();
    if (kernel == nullptr)
        return nullptr;

    auto* torrent = new reza::Torrent();
    struct ReleaseAtEnd {
        reza::Torrent* t;
        ~ReleaseAtEnd() { t->Release(); }
    } releaseAtEnd{torrent};
    if (!torrent->LoadFromFile(torrentPath, loadOption))
        return nullptr;

    const std::u16string saveDir = NormaliseSaveDirectory(saveDirectory);
    std::error_code ec;
    std::filesystem::create_directories(reza::ToUtf8(saveDir), ec);  // the library reports failures

    std::u16string statusPath;
    if (statusFilePath != nullptr) {
        statusPath = *statusFilePath == u'\0' ? saveDir + torrent->Name() + u".reza"
                                              : std::u16string(statusFilePath);
    }
    std::shared_ptr<lt::torrent_info> info = std::make_shared<lt::torrent_info>(*torrent->info());
    if (rootName != nullptr)
        RenameRoot(*info, reza::ToUtf8(rootName));

    lt::add_torrent_params params;
    params.ti = info;
    params.save_path = reza::ToUtf8(saveDir);
    params.storage_mode = StorageMode(storageMode);
    params.flags = lt::torrent_flags::update_subscribe | lt::torrent_flags::apply_ip_filter |
                   lt::torrent_flags::duplicate_is_error;
    if (startPaused)
        params.flags |= lt::torrent_flags::paused;
    if (seedMode)
        params.flags |= lt::torrent_flags::seed_mode;
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // Private tasks meet only peers of the same deployment; compressed
    // transfer is offered to peers that offer it too.
    if (privateProtocol != 0)
        params.flags |= lt::torrent_flags::private_protocol;
    if (compressedTransfer != 0)
        params.flags |= lt::torrent_flags::compressed_transfer;
#endif
    if (!statusPath.empty()) {
        if (std::optional<std::string> bytes =
                reza::ReadWholeFile(reza::ToUtf8(statusPath), reza::kMaxStatusFileBytes)) {
            lt::add_torrent_params resume = params;
            if (reza::DecodeStatusFile(*bytes, *info, params.save_path, resume) ==
                reza::StatusCheck::kAccepted) {
                params = std::move(resume);
            }
        }
    }

    // The torrent's first tracker reply can come at once; the alert thread
    // must find the task in the table by then, so the table stays locked
    // from the add until the task is in it.
    std::lock_guard lock(kernel->taskTableLock());
    lt::error_code addError;
    lt::torrent_handle handle = kernel->session().add_torrent(std::move(params), addError);
    if (addError || !handle.is_valid())
        return nullptr;
    handle.force_reannounce();

    auto* task = new Downloader(handle, statusPath, saveDir, info, privateProtocol != 0,
                                compressedTransfer != 0);
    kernel->tasks()[task] = task;
    return task;
}

std::int32_t Release(REZA_TaskHandle handle, std::int32_t removeFiles) {
    BTKernel* kernel = BTKernel::Get();
    if (kernel == nullptr)
        return 0;
    Downloader* task = nullptr;
    {
        std::lock_guard lock(kernel->taskTableLock());
        task = kernel->Find(handle);
        if (task == nullptr)
            return 0;
        if (removeFiles == 0) {
            task->SaveStatusFile(/*releasing=*/true, /*pauseFirst=*/true);
        } else if (!task->statusPath().empty()) {
            // A save still on its way (the task finished a moment ago) must
            // not bring the file back.
            if (task->info())
                reza::StatusFileWriter::Instance().Cancel(task->info()->info_hashes().v1);
            std::error_code ec;
            std::filesystem::remove(reza::ToUtf8(task->statusPath()), ec);
        }
        kernel->tasks().erase(handle);
        try {
            kernel->session().remove_torrent(
                task->torrent(), removeFiles ? lt::session::delete_files : lt::remove_flags_t{});
        } catch (...) {
            // The library's error is ignored; the task is gone either way.
        }
    }
    // The status file is written by the alert thread; the caller may start
    // the same torrent again at once, so wait for it outside the table lock.
    if (removeFiles == 0 && task->info())
        reza::StatusFileWriter::Instance().WaitDone(task->info()->info_hashes().v1,
                                                    kReleaseSaveTimeout);
    delete task;
    return 0;
}

}  // namespace

REZA_TaskHandle REZA_Downloader_Initialize(const char16_t* torrentPath,
                                           const char16_t* saveDirectory,
                                           const char16_t* statusFilePath, std::int32_t storageMode,
                                           std::int32_t startPaused, std::int32_t seedMode,
                                           std::int32_t loadOption, const char16_t* rootName,
                                           std::int32_t privateProtocol,
                                           std::int32_t compressedTransfer) {
    return reza::Guarded("REZA_Downloader_Initialize", 337, REZA_TaskHandle{nullptr}, [&] {
        return Initialize(torrentPath, saveDirectory, statusFilePath, storageMode, startPaused,
                          seedMode, loadOption, rootName, privateProtocol, compressedTransfer);
    });
}

std::int32_t REZA_Downloader_Release(REZA_TaskHandle task, std::int32_t removeFiles) {
    return reza::Guarded("REZA_Downloader_Release", 520, std::int32_t{0},
                         [&] { return Release(task, removeFiles); });
}
