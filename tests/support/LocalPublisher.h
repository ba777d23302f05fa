#pragma once
// The local publisher for a test: makes a release from payload files with
// the release maker (bin/reza_release) and runs publisher/publish.sh on
// it in the foreground, on the local profile's fixed ports (HTTP 18931,
// tracker 18969). Tests that use it take the CTest resource lock
// kLocalPublisherLock. Stopped (SIGTERM to the script, which stops what it
// started) when the object goes.
#include <QProcess>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSandbox.h"

namespace testing_support {

inline constexpr const char* kLocalPublisherLock = "local_publisher_ports";

struct LocalPublisherOptions {
    std::vector<std::string> payloads;          // 1 to 7 files, in package order
    bool seeder = true;                         // false: the web seed alone serves the files
    int paceSeconds = 0;                        // 0: full speed
    std::vector<std::string> releaseArguments;  // more reza_release options
    // Signed with the build tree's release key (when the build has one), with
    // this sequence (empty: the script's default, the current time).
    bool sign = true;
    std::string sequence;
};

// Signs the release in `directory` with the build tree's release key; an
// empty text on success, otherwise what went wrong.
std::string SignRelease(const std::string& directory, const std::string& sequence = {});

class LocalPublisher {
public:
    LocalPublisher(const TestSandbox& sandbox, LocalPublisherOptions options);
    ~LocalPublisher();
    LocalPublisher(const LocalPublisher&) = delete;
    LocalPublisher& operator=(const LocalPublisher&) = delete;

    // True once the publisher printed "ready"; otherwise error() says why.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    const std::string& releaseDirectory() const { return release_; }
    // The information file's URL: the local profile's configureFileDownloadUrl.
    static std::string InfoUrl() { return "http://127.0.0.1:18931/downloader/DownloaderInfo.txt"; }
    // The release's info-hashes (hex), in package order.
    std::vector<std::string> InfoHashes() const;
    // Stops the publisher now (the destructor then does nothing).
    void Stop();

private:
    std::string release_;
    std::unique_ptr<QProcess> script_;
    bool ready_ = false;
    std::string error_;
};

}  // namespace testing_support
