#include "tests/engine/PortBlocker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace engine_testing {

namespace {
int BindTcp(std::uint16_t port, bool listenToo) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    // Like the engine's own listen sockets: a connection of an earlier test
    // still in TIME_WAIT on the port does not make it taken.
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (listenToo && ::listen(s, 4) != 0)) {
        ::close(s);
        return -1;
    }
    return s;
}
}  // namespace

PortBlocker::PortBlocker(std::uint16_t first, std::uint16_t last) {
    // Engines of tests running beside this one pick random port ranges that
    // may overlap this one for a moment: wait (bounded) for each port rather
    // than fail at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (unsigned p = first; p <= last; ++p) {
        int s = BindTcp(static_cast<std::uint16_t>(p), true);
        while (s < 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            s = BindTcp(static_cast<std::uint16_t>(p), true);
        }
        if (s < 0) {
            ok_ = false;
            continue;
        }
        sockets_.push_back(s);
    }
}

PortBlocker::~PortBlocker() {
    Release();
}

void PortBlocker::Release() {
    for (int s : sockets_)
        ::close(s);
    sockets_.clear();
}

std::uint16_t FreePort() {
    const int s = BindTcp(0, false);
    if (s < 0)
        return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

bool PortAccepts(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

std::uint16_t FreePortRangeBelow32765(int count) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto first =
            static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random));
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            const int s = BindTcp(static_cast<std::uint16_t>(first + i), false);
            free = s >= 0;
            if (s >= 0)
                ::close(s);
        }
        if (free)
            return first;
    }
    return 0;
}

}  // namespace engine_testing
