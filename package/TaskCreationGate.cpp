/*
 * A mutex guards every flag and the pending handle. Each creation calls Enter, then Leave; the
 * window then calls Adopt. Close waits on `ended_`.
 */
#include "package/TaskCreationGate.h"

namespace package {

bool TaskCreationGate::Enter() {
    std::lock_guard lock(mutex_);
    // Set only while the gate is open, so Close never waits for a creation that Enter refused.
    creating_ = open_;
    return open_;
}

TaskCreationGate::Owner TaskCreationGate::Leave(REZA_TaskHandle task) {
    {
        std::lock_guard lock(mutex_);
        creating_ = false;
        if (open_) {
            created_ = task;
            return Owner::kWindow;
        }
        // Close has already returned and read `created_`, so a handle stored here would belong to
        // nobody.
        if (abandoned_) {
            return Owner::kWorker;
        }
        created_ = task;
    }
    ended_.notify_all();
    return Owner::kExit;
}

bool TaskCreationGate::Adopt(REZA_TaskHandle task) {
    std::lock_guard lock(mutex_);
    if (!open_) {
        return false;
    }
    // Only a matching handle is cleared; any other stays pending for Close.
    if (created_ == task) {
        created_ = nullptr;
    }
    return true;
}

REZA_TaskHandle TaskCreationGate::Close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    open_ = false;
    // True when the wait timed out with a creation still under way.
    abandoned_ = !ended_.wait_for(lock, limit, [this] { return !creating_; });
    REZA_TaskHandle task = created_;
    created_ = nullptr;
    return task;
}

bool TaskCreationGate::closed() const {
    std::lock_guard lock(mutex_);
    return !open_;
}

}  // namespace package
