#include "tests/engine/IntroducerServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace engine_testing {

IntroducerServer::IntroducerServer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        return;
    // sin_port stays zero, so bind takes a free port that getsockname then reads back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(socket_);
        socket_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    // Started only after a successful bind, so a failed constructor leaves no thread and ok()
    // false.
    thread_ = std::thread([this] { Run(); });
}

IntroducerServer::~IntroducerServer() {
    // Run wakes from poll at least every 100 ms, so the join returns soon after stop_ is set; the
    // socket closes only after the thread is gone.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (socket_ >= 0)
        ::close(socket_);
}

void IntroducerServer::Run() {
    char buffer[2048];
    while (!stop_) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
            continue;
        std::lock_guard lock(mutex_);
        received_.push_back({ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                             std::string(buffer, static_cast<std::size_t>(n)),
                             std::chrono::steady_clock::now()});
    }
}

std::vector<IntroducerServer::Datagram> IntroducerServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<IntroducerServer::Datagram> IntroducerServer::ReceivedFrom(
    std::uint16_t senderPort) const {
    std::vector<Datagram> out;
    // Received() copies the record under the lock, so filtering and moving out of the copy run
    // unlocked.
    for (Datagram& d : Received()) {
        if (d.senderAddress == INADDR_LOOPBACK && d.senderPort == senderPort)
            out.push_back(std::move(d));
    }
    return out;
}

void IntroducerServer::SendTo(std::uint16_t port, const std::string& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace engine_testing
