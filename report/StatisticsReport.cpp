// Sending reports: at once on the caller's thread, or posted to the one
// sender thread that keeps their order.
#include "report/StatisticsReport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "config/StartupSettings.h"

namespace report {

namespace {

struct Pending {
    std::string baseUrl;
    ReportFields fields;
};

// Host fields are gathered at send time, so for a posted report they are read on the sender
// thread.
bool Send(const std::string& baseUrl, ReportFields& fields) {
    GatherHostFields(fields);
    const std::string url = baseUrl + BuildReportQuery(fields);
    return HttpGetStatusOk(url.c_str());
}

// One thread sends the posted reports in order; it starts with the first.
class Sender {
public:
    static Sender& Get() {
        static Sender sender;
        return sender;
    }

    // The thread is created on the first post, under the lock, so two first posts cannot both
    // start one.
    void Post(Pending pending) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(pending));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_all();
    }

    void Flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // Waits until nothing is queued and no send is in flight; on timeout it simply returns.
        idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
    }

    ~Sender() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            // From here on, Run keeps sending whatever is queued until the deadline, then drops
            // the rest.
            deadline_ = std::chrono::steady_clock::now() + kReportExitWait;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    Sender() = default;

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // The wait guarantees either closing or a queued report, so an empty queue here means
            // closing. The deadline is checked only between reports, so a send already running
            // finishes first.
            if (queue_.empty() || (closing_ && std::chrono::steady_clock::now() >= deadline_)) {
                queue_.clear();  // what the end of the process leaves unsent is dropped
                idle_.notify_all();
                return;
            }
            Pending pending = std::move(queue_.front());
            queue_.pop_front();
            // busy_ lets Flush see the report in flight after it has left the queue.
            busy_ = true;
            // The lock is released around Send so that Post and Flush need not wait for the
            // network.
            lock.unlock();
            Send(pending.baseUrl, pending.fields);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Pending> queue_;
    std::thread thread_;
    bool busy_ = false;
    bool closing_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

bool SendStatisticsReport(std::int32_t result, REZA_TaskHandle task) {
    ReportFields fields = GatherTaskFields(result, task);
    return Send(config::StatisticsUrl(), fields);
}

void PostStatisticsReport(std::int32_t result, REZA_TaskHandle task) {
    Sender::Get().Post({config::StatisticsUrl(), GatherTaskFields(result, task)});
}

void FlushStatisticsReports(std::chrono::milliseconds limit) {
    Sender::Get().Flush(limit);
}

}  // namespace report
