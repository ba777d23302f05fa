/*
 * Helpers shared by the report tests: they split a recorded request target into decoded query
 * pairs, list the fixed report keys, and provide a raw loopback socket that accepts connections
 * without answering them. SilentEndpoint holds at most one accepted connection at a time.
 * NextRequest closes the previous connection before accepting the next, ClientStillWaiting probes
 * the held one, and Answer writes to it and closes it. Tests take Url first, then call NextRequest
 * before either of the other two, which do nothing while no connection is held.
 */
#include "tests/report/ReportTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "tests/support/HttpTestServer.h"

namespace report_testing {

namespace {

// True only when poll reports the descriptor readable within the time given; a timeout or an error
// gives false.
bool Readable(int fd, int milliseconds) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, milliseconds) == 1;
}

}  // namespace

// Built once on first use and shared by every caller.
const std::vector<std::string>& ReportKeys() {
    static const std::vector<std::string> keys = {"userip",
                                                  "uid",
                                                  "url",
                                                  "caller",
                                                  "type",
                                                  "result",
                                                  "totaldownloadbytes",
                                                  "totaluploadbytes",
                                                  "progress",
                                                  "downloadbytes",
                                                  "uploadbytes",
                                                  "downloadspeed",
                                                  "uploadspeed",
                                                  "downloadtime",
                                                  "p2pdownloadbytes",
                                                  "p2spdownloadbytes",
                                                  "utpdownloadbytes",
                                                  "processName"};
    return keys;
}

// Keys stay raw and only values are percent-decoded; the value is everything after the first '=',
// and an item without '=' gets "". Because the loop runs while start <= size, "/x?" yields one
// empty pair and a trailing '&' adds one more.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) {
        return pairs;
    }
    std::string query = target.substr(mark + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        pairs.emplace_back(item.substr(0, equals),
                           equals == std::string::npos
                               ? ""
                               : testing_support::PercentDecode(item.substr(equals + 1)));
        start = end + 1;
    }
    return pairs;
}

// Returns the first match, so a later duplicate of the key is ignored.
std::string Field(const std::string& target, const std::string& key) {
    for (const auto& [k, v] : QueryPairs(target)) {
        if (k == key) {
            return v;
        }
    }
    return {};
}

// The zeroed address leaves port 0, so the system picks a free loopback port that getsockname
// reads back. The backlog of 16 lets clients finish connecting with no accept, which is what keeps
// them waiting.
SilentEndpoint::SilentEndpoint() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Any failing step throws, which fails the test that constructs the endpoint.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("silent endpoint");
    }
    port_ = ntohs(address.sin_port);
}

SilentEndpoint::~SilentEndpoint() {
    if (connection_ >= 0) {
        ::close(connection_);
    }
    ::close(listener_);
}

std::string SilentEndpoint::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Drops the connection held from before, so only the newest one is tracked.
bool SilentEndpoint::NextRequest(std::string& requestLine, std::chrono::milliseconds timeout) {
    if (connection_ >= 0) {
        ::close(connection_);
        connection_ = -1;
    }
    if (!Readable(listener_, static_cast<int>(timeout.count()))) {
        return false;
    }
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) {
        return false;
    }
    requestLine.clear();
    char c = 0;
    // Reads one byte at a time up to the newline and drops carriage returns; each byte gets the
    // full timeout, so a client that stops mid-line ends the read with whatever arrived.
    while (Readable(connection_, static_cast<int>(timeout.count())) &&
           ::recv(connection_, &c, 1, 0) == 1 && c != '\n') {
        if (c != '\r') {
            requestLine.push_back(c);
        }
    }
    // An empty line counts as no request.
    return !requestLine.empty();
}

bool SilentEndpoint::ClientStillWaiting() {
    if (connection_ < 0) {
        return false;
    }
    char buffer[4096];
    // Drains the rest of the request; end of stream means the client left.
    for (;;) {
        // Non-blocking reads drain what the client sent: 0 means it closed, EAGAIN or EWOULDBLOCK
        // means it is open with nothing more to read, and any other error counts as gone.
        const ssize_t n = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// MSG_NOSIGNAL keeps a client that already left from raising SIGPIPE in the test process.
void SilentEndpoint::Answer(const std::string& response) {
    if (connection_ >= 0) {
        ::send(connection_, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(connection_);
        connection_ = -1;
    }
}

}  // namespace report_testing
