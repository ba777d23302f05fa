#pragma once
// A swarm on loopback for engine tests: payloads and torrents, a real tracker
// (opentracker), the engine's seeding helper and aria2c as seeders.
#include <QProcess>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSandbox.h"

namespace engine_testing {

// Writes `size` deterministic bytes (from `seed`) to `path`, creating parents.
void MakePayload(const std::string& path, std::int64_t size, std::uint32_t seed);

struct TorrentRecipe {
    std::string content;                // a file or a directory
    std::vector<std::string> trackers;  // one tier each
    std::vector<std::string> webSeeds;
    int pieceSize = 64 * 1024;
};

// Bencoded torrent for the content; its info-hash in hex goes to `hexHash`.
std::string MakeTorrent(const TorrentRecipe& recipe, std::string* hexHash = nullptr);

// SHA-1 of a file's contents in hex (empty when unreadable).
std::string FileSha1(const std::string& path);

// A child process ended (by PID) when the object goes.
class Child {
public:
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    ~Child();
    bool running() const { return process_.state() == QProcess::Running; }
    // Waits (bounded) for `text` on the child's standard output.
    bool WaitForOutput(const QString& text, int timeoutMs);
    // Waits (bounded) until the output so far satisfies `done`.
    bool WaitForOutput(const std::function<bool(const QString&)>& done, int timeoutMs);
    QString output();
    // Waits (bounded) for the child to end.
    bool WaitForExit(int timeoutMs) { return process_.waitForFinished(timeoutMs); }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    QString seen_;
};

class Opentracker {
public:
    // Serves announces on 127.0.0.1:`port` for the listed info-hashes (hex) only.
    Opentracker(const testing_support::TestSandbox& sandbox, const std::vector<std::string>& hashes,
                std::uint16_t port);
    std::string AnnounceUrl() const;
    bool ok() const { return child_ && child_->running(); }

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<Child> child_;
};

// The engine's seeding helper (publisher/seed/reza_seed) on `torrent` in `dir`.
std::unique_ptr<Child> StartEngineSeeder(const testing_support::TestSandbox& sandbox,
                                         const std::string& torrent, const std::string& dir,
                                         const QStringList& extra = {});

// Waits (bounded) until the seeding helper seeds and returns the port it
// listens on; 0 when it does not come to seed.
std::uint16_t SeederListeningPort(Child& seeder);

// aria2c seeding `torrent` from `dir` on 127.0.0.1.
std::unique_ptr<Child> StartAria2Seeder(const testing_support::TestSandbox& sandbox,
                                        const std::string& torrent, const std::string& dir);

}  // namespace engine_testing
