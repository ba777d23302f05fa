#pragma once
// How a worker thread has the main window do something and waits for it
// (the blocking send of the original design), safe when the window ends in
// the meantime: once it is gone, or goes before the work ran, the call
// returns false and the window is not touched.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace app {

class WindowLink {
public:
    explicit WindowLink(QObject* window) : window_(window) {}

    // Called by the window's destructor, before its pending calls are dropped.
    void Detach() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }

    // From a worker: runs `work` on the window's thread and waits until it ran.
    bool Call(std::function<void()> work) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        {
            std::lock_guard lock(mutex_);
            if (window_ == nullptr) {
                return false;
            }
            // The queued call owns the only reference to the promise: if the
            // window drops it unrun, the future reports a broken promise.
            QMetaObject::invokeMethod(
                window_,
                [work = std::move(work), done = std::move(done)]() {
                    work();
                    done->set_value();
                },
                Qt::QueuedConnection);
        }
        try {
            finished.get();
            return true;
        } catch (const std::future_error&) {
            return false;
        }
    }

private:
    std::mutex mutex_;
    QObject* window_;
};

}  // namespace app
