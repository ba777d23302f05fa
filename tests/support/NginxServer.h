#pragma once
// nginx from Debian serving one directory on 127.0.0.1, for tests of the
// plain path against a real web server. Runs as one process (no master) with
// every file it writes inside `workDirectory`; ended by its PID when destroyed.
#include <QProcess>
#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

class NginxServer {
public:
    NginxServer(std::string rootDirectory, std::string workDirectory);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // False when nginx could not be started (see `workDirectory`/error.log).
    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    std::string Url(const std::string& path) const;

private:
    bool Start(std::uint16_t port);

    std::string root_;
    std::string work_;
    std::uint16_t port_ = 0;
    std::unique_ptr<QProcess> process_;
};

// A port on 127.0.0.1 that was free a moment ago (bound to 0, then released).
std::uint16_t PickFreePort();

}  // namespace testing_support
