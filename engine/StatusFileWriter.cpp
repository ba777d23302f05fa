#include "engine/StatusFileWriter.h"

#include "engine/FileIo.h"

namespace reza {

namespace {

// The library never syncs. Its pread/pwrite back-end writes a block before
// the piece can pass its check, so every piece the resume state lists is in
// the kernel's hands by now and a sync of each file covers it.
bool SyncPayload(const StatusContext& context) {
    const lt::file_storage& files = context.info->files();
    for (lt::file_index_t f : files.file_range()) {
        if (!files.pad_file_at(f) && !SyncFileData(context.savePath + files.file_path(f)))
            return false;
    }
    return true;
}

}  // namespace

StatusFileWriter& StatusFileWriter::Instance() {
    static StatusFileWriter* const writer = new StatusFileWriter();
    return *writer;
}

void StatusFileWriter::Expect(const lt::sha1_hash& infoHash, std::string path,
                              StatusContext context) {
    std::lock_guard lock(mutex_);
    pending_[infoHash] = Pending{std::move(path), std::move(context)};
}

void StatusFileWriter::OnResumeData(const lt::save_resume_data_alert& alert) {
    const lt::sha1_hash hash = alert.params.info_hashes.v1;
    {
        // The write happens under the lock, so a cancel never races it.
        std::lock_guard lock(mutex_);
        auto it = pending_.find(hash);
        if (it == pending_.end())
            return;
        // Best effort: a file that cannot be written is simply missing next
        // time. The pieces it lists must be on stable storage before it is,
        // or a power cut leaves a file that vouches for lost data.
        if (SyncPayload(it->second.context))
            WriteFileAtomically(it->second.path,
                                EncodeStatusFile(alert.params, it->second.context));
        pending_.erase(it);
    }
    done_.notify_all();
}

void StatusFileWriter::OnFailed(const lt::sha1_hash& infoHash) {
    {
        std::lock_guard lock(mutex_);
        pending_.erase(infoHash);
    }
    done_.notify_all();
}

void StatusFileWriter::Cancel(const lt::sha1_hash& infoHash) {
    OnFailed(infoHash);
}

bool StatusFileWriter::WaitAllDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [&] { return pending_.empty(); });
}

bool StatusFileWriter::WaitDone(const lt::sha1_hash& infoHash, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [&] { return pending_.count(infoHash) == 0; });
}

}  // namespace reza
