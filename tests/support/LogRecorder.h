#pragma once
// Collects the application log's records while it exists, as
// "source:line text", for tests that check what was logged. Header-only:
// tests using it link glog.
#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

#include "diag/LogMessages.h"

namespace testing_support {

class LogRecorder : public google::LogSink {
public:
    LogRecorder() { google::AddLogSink(this); }
    ~LogRecorder() override { google::RemoveLogSink(this); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    void send(google::LogSeverity, const char*, const char* base, int line,
              const google::LogMessageTime&, const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(std::string(base) + ":" + std::to_string(line) + " " +
                           std::string(message, length));
    }
    std::vector<std::string> records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

    // The records the given messages make, in the same form.
    static std::vector<std::string> Expected(const std::vector<diag::LogId>& ids) {
        std::vector<std::string> lines;
        for (diag::LogId id : ids) {
            const diag::LogMessageInfo& info = diag::LogMessageFor(id);
            lines.push_back(std::string(info.source) + ":" + std::to_string(info.line) + " " +
                            info.text);
        }
        return lines;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> records_;
};

}  // namespace testing_support
