/*
 * Starts nginx on a loopback port for tests and stops it again. The constructor picks a free port
 * and calls Start, retrying with a new port when nginx cannot take it. Start writes a config that
 * keeps every file nginx writes under the work directory, launches the binary and polls until the
 * port accepts connections or nginx exits. The destructor ends the process. Url builds addresses
 * from the port kept by the constructor.
 */
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <QStringList>
#include <filesystem>

#include "tests/support/TestSandbox.h"

namespace testing_support {

namespace {

// Probes readiness: true once something listens on the loopback port; the socket is closed either
// way.
bool CanConnect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Binding to port 0 makes the kernel assign an unused port, which getsockname reads back. The
// socket is closed at once, so the port is only likely to be free. On any failure the result is 0,
// which the constructor skips.
std::uint16_t PickFreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

NginxServer::NginxServer(std::string rootDirectory, std::string workDirectory)
    : root_(std::move(rootDirectory)), work_(std::move(workDirectory)) {
    std::filesystem::create_directories(work_);
    // The port is free when picked but may be taken before nginx binds it: retry.
    for (int i = 0; i < 5 && port_ == 0; ++i) {
        std::uint16_t port = PickFreePort();
        if (port != 0 && Start(port)) {
            port_ = port;
        }
    }
}

// Only as root does the config name a user, because nginx heeds that directive only when started
// with super-user rights.
bool NginxServer::Start(std::uint16_t port) {
    const std::string& w = work_;
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    conf += "pid " + w + "/nginx.pid;\nerror_log " + w + "/error.log;\n";
    if (::geteuid() == 0) {
        conf += "user root;\n";
    }
    conf += "events { worker_connections 256; }\nhttp {\n  access_log off;\n";
    // Each temporary path is set so that nginx creates none of its default directories outside the
    // work directory.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf += std::string("  ") + kind + "_temp_path " + w + "/" + kind + ";\n";
    }
    conf += "  sendfile on;\n  default_type application/octet-stream;\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root_ +
            ";\n  }\n}\n";
    WriteFile(w + "/nginx.conf", conf);

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    // "-e" sends even errors logged before the config is read into the work directory.
    process_->start(QStringLiteral("/usr/sbin/nginx"),
                    {QStringLiteral("-p"), QString::fromStdString(w), QStringLiteral("-e"),
                     QString::fromStdString(w + "/error.log"), QStringLiteral("-c"),
                     QString::fromStdString(w + "/nginx.conf")});
    if (!process_->waitForStarted(10000)) {
        process_.reset();
        return false;
    }
    // waitForFinished(20) both paces the loop and ends it early when nginx exits. For example, if
    // another process took the port, nginx fails to bind and exits, `up` is true but the state
    // check below rejects it, and the constructor retries with a new port, up to five times.
    bool up = WaitFor([&] { return process_->waitForFinished(20) || CanConnect(port); },
                      std::chrono::seconds(10));
    if (up && process_->state() == QProcess::Running) {
        return true;
    }
    process_->terminate();
    process_->waitForFinished(5000);
    process_.reset();
    return false;
}

// With no process there is nothing to end. SIGTERM gets five seconds, then SIGKILL.
NginxServer::~NginxServer() {
    if (!process_) {
        return;
    }
    process_->terminate();  // SIGTERM to nginx's own PID
    if (!process_->waitForFinished(5000)) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

// When running() is false the URL names port 0.
std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testing_support
