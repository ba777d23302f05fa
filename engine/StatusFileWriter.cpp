#include "engine/StatusFileWriter.h"

#include "engine/FileIo.h"

namespace reza {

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
        // Best effort: a file that cannot be written is simply missing next time.
        WriteFileAtomically(it->second.path, EncodeStatusFile(alert.params, it->second.context));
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
