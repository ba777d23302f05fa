/*
 * Runs an HTTP tracker on a loopback thread owned by State. Run polls the listener, a wake pipe
 * and the connections still being read. Read builds up each request until the blank line, takes
 * the address from accept and the port from the query, and then answers at once or holds the
 * connection. Once two distinct peers have announced, every held connection is answered with the
 * others. The mutex guards peers and held, which NewRound touches from the caller's thread.
 */
#include "tests/engine/RendezvousTracker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace engine_testing {

namespace {

using Peer = std::pair<std::uint32_t, std::uint16_t>;  // address, listen port (host order)

// The value of `key` in the request line's query ("" when missing).
std::string QueryValue(const std::string& request, const std::string& key) {
    // `end` is the space after the request target. For "GET /announce?port=6881&event=started
    // HTTP/1.1" with key "port", the result is "6881".
    const std::size_t end = request.find(' ', request.find(' ') + 1);
    const std::size_t query = request.find('?');
    if (query == std::string::npos || query > end)
        return {};
    for (std::size_t at = query + 1; at < end;) {
        std::size_t next = request.find('&', at);
        if (next == std::string::npos || next > end)
            next = end;
        // The key must open a pair and be followed by '=', so a longer key that ends in it does
        // not match.
        if (request.compare(at, key.size() + 1, key + "=") == 0)
            return request.substr(at + key.size() + 1, next - at - key.size() - 1);
        at = next + 1;
    }
    return {};
}

}  // namespace

struct RendezvousTracker::State {
    int listener = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Peer> peers;                              // this round's, in order of arrival
    std::vector<std::pair<int, Peer>> held;               // announces waiting for the other peer
    std::map<int, std::pair<Peer, std::string>> reading;  // connection -> sender, bytes so far
    std::thread thread;

    // Stop is checked after each poll, so the wake byte or the 200 ms time-out ends the loop.
    void Run() {
        for (;;) {
            std::vector<pollfd> fds{{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            for (const auto& [fd, unused] : reading)
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 200);
            if (stop)
                return;
            if (fds[0].revents & POLLIN)
                Accept();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                // Any event, hang-up included, goes to Read, which closes the connection when recv
                // returns 0.
                if (fds[i].revents != 0)
                    Read(fds[i].fd);
            }
        }
    }

    void Accept() {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // The listen port stays 0 until the query is parsed.
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd >= 0)
            reading[fd] = {{ntohl(from.sin_addr.s_addr), 0}, {}};
    }

    void Read(int fd) {
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        auto& [peer, request] = reading[fd];
        if (n <= 0) {
            reading.erase(fd);
            ::close(fd);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
        if (request.find("\r\n\r\n") == std::string::npos)
            return;
        // A missing or non-numeric port gives 0.
        peer.second = static_cast<std::uint16_t>(std::atoi(QueryValue(request, "port").c_str()));
        const bool stopped = QueryValue(request, "event") == "stopped";
        const Peer from = peer;
        // Erased before locking, because only this thread touches reading.
        reading.erase(fd);

        std::lock_guard lock(mutex);
        // A stopped announce gets an empty list and never joins the round.
        if (stopped) {
            Answer(fd, from, {});
            return;
        }
        // A peer that announces again is not counted twice, but its new connection is still held.
        if (std::find(peers.begin(), peers.end(), from) == peers.end())
            peers.push_back(from);
        held.emplace_back(fd, from);
        // Once the round has two peers, every later announce passes here and is answered at once
        // with the whole list.
        if (peers.size() < 2)
            return;
        // Everyone waiting is answered together, each with the others.
        for (const auto& [waiting, who] : held)
            Answer(waiting, who, peers);
        held.clear();
    }

    // Encodes each other peer as 6 bytes, address then port in network order, as the "peers"
    // string of a bencoded dictionary. With two peers, each receives a 6-byte string. The
    // connection is closed after a single send.
    static void Answer(int fd, const Peer& who, const std::vector<Peer>& all) {
        std::string compact;
        for (const Peer& p : all) {
            if (p == who)
                continue;
            const std::uint32_t a = htonl(p.first);
            const std::uint16_t port = htons(p.second);
            compact.append(reinterpret_cast<const char*>(&a), 4);
            compact.append(reinterpret_cast<const char*>(&port), 2);
        }
        const std::string body =
            "d8:intervali1800e5:peers" + std::to_string(compact.size()) + ":" + compact + "e";
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
};

// On any failure the constructor returns with port_ 0, so ok() is false and no thread runs.
RendezvousTracker::RendezvousTracker() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s.listener, 16) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(s.wake, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(a.sin_port);
    // The reference stays valid because State lives on the heap for the tracker's lifetime.
    s.thread = std::thread([&s] { s.Run(); });
}

RendezvousTracker::~RendezvousTracker() {
    State& s = *state_;
    s.stop = true;
    // The byte only wakes the poll; stop is set first, so the loop returns.
    if (s.wake[1] >= 0 && ::write(s.wake[1], "x", 1) < 0) {
        // the loop still ends at its next poll time-out
    }
    // Joinable is false when the constructor failed before starting the thread.
    if (s.thread.joinable())
        s.thread.join();
    for (const auto& [fd, unused] : s.held)
        ::close(fd);
    for (const auto& [fd, unused] : s.reading)
        ::close(fd);
    for (int fd : {s.listener, s.wake[0], s.wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string RendezvousTracker::AnnounceUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}

// Answers the held announces with empty lists, so no client keeps waiting across rounds.
void RendezvousTracker::NewRound() {
    std::lock_guard lock(state_->mutex);
    for (const auto& [fd, who] : state_->held)
        State::Answer(fd, who, {});
    state_->held.clear();
    state_->peers.clear();
}

}  // namespace engine_testing
