// A peer that refuses a second connection from an address while a handshake
// from that address is pending, as some clients do (they check the address
// only): the engine's racing uTP and TCP attempts are two such connections.
// Whatever it refuses, the engine must reach the peer within seconds, never
// after the reconnect wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <libtorrent/address.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::WaitFor;
using testing_support::WriteFile;

// uTP packet types (the high nibble of the first header byte).
enum : std::uint8_t { kData = 0, kFin = 1, kState = 2, kReset = 3, kSyn = 4 };
constexpr std::size_t kUtpHeader = 20;

std::uint16_t Get16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) |
                                      static_cast<std::uint8_t>(p[1]));
}
void Put16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Stands in front of a real seeder on loopback and relays TCP connections and
// uTP datagrams to it, with the refusing peer's rule: while a connection from
// an address has not yet seen the seeder's handshake, a new TCP connection
// from that address is reset at once and a new uTP connection is accepted and
// then reset when its first data arrives (the peer's side of a "broken
// pipe"). A uTP connection the client abandons without a word stays pending
// until the peer's own 30 s time-out; one it resets, for another 200 ms (the
// peer's loop is busy elsewhere, as a real one is when the client's TCP
// connection arrives just after its uTP attempt). With `refuseLaterUtp` every
// uTP connection after the first is refused so.
class PendingHandshakePeer {
public:
    PendingHandshakePeer(std::uint16_t seederPort, bool refuseLaterUtp)
        : seederPort_(seederPort), refuseLaterUtp_(refuseLaterUtp) {
        // The same port number for TCP and UDP, as a BitTorrent peer listens.
        for (int attempt = 0; attempt < 50 && udp_ < 0; ++attempt) {
            listener_ = socket(AF_INET, SOCK_STREAM, 0);
            const int one = 1;
            setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in a = Loopback(0);
            socklen_t len = sizeof a;
            bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
            listen(listener_, 16);
            port_ = ntohs(a.sin_port);
            const int u = socket(AF_INET, SOCK_DGRAM, 0);
            if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                udp_ = u;
            } else {
                close(u);
                close(listener_);
            }
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~PendingHandshakePeer() {
        stop_ = true;
        thread_.join();
        for (auto& [client, pair] : tcp_) {
            close(client);
            close(pair.upstream);
        }
        for (auto& [port, up] : udpUpstream_)
            close(up);
        close(listener_);
        close(udp_);
    }
    std::uint16_t port() const { return port_; }
    int tcpRefused() const { return tcpRefused_; }
    int utpRefused() const { return utpRefused_; }
    std::int64_t bytesToClient() const { return bytesToClient_; }

private:
    struct TcpPair {
        int upstream = -1;
        bool pending = true;
    };
    struct Utp {
        std::uint16_t clientPort = 0;
        Clock::time_point pendingUntil;
        bool pending = true;
        bool refused = false;
        std::uint16_t seq = 0;  // ours, for a refused one
    };

    bool AnyPending() {
        for (const auto& [client, pair] : tcp_)
            if (pair.pending)
                return true;
        const auto now = Clock::now();
        for (const auto& [id, c] : utp_)
            if (c.pending && !c.refused && now < c.pendingUntil)
                return true;
        return false;
    }

    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}, {udp_, POLLIN, 0}};
            for (const auto& [client, pair] : tcp_) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({pair.upstream, POLLIN, 0});
            }
            for (const auto& [clientPort, up] : udpUpstream_)
                fds.push_back({up, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Datagrams first: a uTP attempt sent before a TCP connection
            // is pending when that connection is accepted.
            if (fds[1].revents & POLLIN)
                FromClientUdp();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (const auto it = tcp_.find(fds[i].fd); it != tcp_.end()) {
                    RelayTcp(it->first, it->second.upstream, false);
                } else if (const int client = ClientOf(fds[i].fd); client >= 0) {
                    RelayTcp(client, fds[i].fd, true);
                } else {
                    FromSeederUdp(fds[i].fd);
                }
            }
            if (fds[0].revents & POLLIN)
                Accept();
        }
    }

    int ClientOf(int upstream) const {
        for (const auto& [client, pair] : tcp_)
            if (pair.upstream == upstream)
                return client;
        return -1;
    }

    void Accept() {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            return;
        FromClientUdp();
        if (AnyPending()) {
            const linger reset{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(client);
            ++tcpRefused_;
            return;
        }
        const int up = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in seeder = Loopback(seederPort_);
        if (connect(up, reinterpret_cast<const sockaddr*>(&seeder), sizeof seeder) != 0) {
            close(up);
            close(client);
            return;
        }
        tcp_[client] = {up, true};
    }

    void RelayTcp(int client, int upstream, bool fromSeeder) {
        char buf[65536];
        const ssize_t n = recv(fromSeeder ? upstream : client, buf, sizeof buf, 0);
        if (n <= 0) {
            shutdown(client, SHUT_RDWR);
            close(client);
            close(upstream);
            tcp_.erase(client);
            return;
        }
        if (fromSeeder) {
            tcp_[client].pending = false;
            bytesToClient_ += n;
        }
        const int to = fromSeeder ? client : upstream;
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t s =
                send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (s <= 0)
                return;
            sent += s;
        }
    }

    // One upstream socket per client endpoint, so the seeder sees each
    // client as one peer.
    int UpstreamFor(std::uint16_t clientPort) {
        if (const auto it = udpUpstream_.find(clientPort); it != udpUpstream_.end())
            return it->second;
        const int up = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in seeder = Loopback(seederPort_);
        connect(up, reinterpret_cast<const sockaddr*>(&seeder), sizeof seeder);
        udpUpstream_[clientPort] = up;
        return up;
    }

    void FromClientUdp() {
        char buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(udp_, buf, sizeof buf, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n < static_cast<ssize_t>(kUtpHeader))
                return;
            const std::uint8_t type = static_cast<std::uint8_t>(buf[0]) >> 4;
            const std::uint16_t id = Get16(buf + 2);
            const std::uint16_t clientPort = ntohs(from.sin_port);
            // A SYN carries the client's receive id; later packets its send
            // id, one more.
            const std::uint16_t key = type == kSyn ? id : static_cast<std::uint16_t>(id - 1);
            auto it = utp_.find(key);
            if (type == kSyn && it == utp_.end()) {
                Utp c{clientPort, Clock::now() + std::chrono::seconds(30), true, false, 0};
                if ((refuseLaterUtp_ && !utp_.empty()) || AnyPending()) {
                    c.refused = true;
                    c.seq = static_cast<std::uint16_t>(std::random_device{}());
                    ++utpRefused_;
                }
                it = utp_.emplace(key, c).first;
            }
            if (it == utp_.end())
                continue;
            Utp& c = it->second;
            if (c.refused) {
                // Accepted, then reset at the first data.
                if (type == kSyn)
                    Answer(from, key, kState, c.seq, Get16(buf + 16));
                else if (type == kData)
                    Answer(from, key, kReset, c.seq, Get16(buf + 16));
                continue;
            }
            if (type == kReset || type == kFin)
                c.pendingUntil =
                    std::min(c.pendingUntil, Clock::now() + std::chrono::milliseconds(200));
            send(UpstreamFor(clientPort), buf, static_cast<std::size_t>(n), 0);
        }
    }

    void FromSeederUdp(int up) {
        char buf[2048];
        const ssize_t n = recv(up, buf, sizeof buf, MSG_DONTWAIT);
        if (n < static_cast<ssize_t>(kUtpHeader))
            return;
        std::uint16_t clientPort = 0;
        for (const auto& [port, fd] : udpUpstream_)
            if (fd == up)
                clientPort = port;
        const std::uint8_t type = static_cast<std::uint8_t>(buf[0]) >> 4;
        if (const auto it = utp_.find(Get16(buf + 2)); it != utp_.end() && type == kData) {
            it->second.pending = false;
            bytesToClient_ += n;
        }
        const sockaddr_in to = Loopback(clientPort);
        sendto(udp_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }

    void Answer(const sockaddr_in& to, std::uint16_t id, std::uint8_t type, std::uint16_t seq,
                std::uint16_t ack) {
        char h[kUtpHeader] = {};
        h[0] = static_cast<char>((type << 4) | 1);
        Put16(h + 2, id);
        h[12] = 0x00;  // window: 64 KiB
        h[13] = 0x01;
        Put16(h + 16, seq);
        Put16(h + 18, ack);
        sendto(udp_, h, sizeof h, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    const std::uint16_t seederPort_;
    const bool refuseLaterUtp_;
    int listener_ = -1;
    int udp_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> tcpRefused_{0};
    std::atomic<int> utpRefused_{0};
    std::atomic<std::int64_t> bytesToClient_{0};
    // Only the relay's thread touches these.
    std::map<int, TcpPair> tcp_;
    std::map<std::uint16_t, Utp> utp_;
    std::map<std::uint16_t, int> udpUpstream_;
    std::thread thread_;
};

struct RefusalCase {
    const char* name;
    bool refuseLaterUtp;
};

class PendingHandshakePeerTest : public engine_testing::EngineFixture,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PendingHandshakePeerTest, TheEngineReachesThePeerWithinSeconds) {
    const std::string seedDir = sandbox_.Path("seed");
    const std::string payload = seedDir + "/payload.bin";
    engine_testing::MakePayload(payload, 4 << 20, 21);
    const std::string torrent = sandbox_.Path("payload.torrent");
    WriteFile(torrent,
              engine_testing::MakeTorrent(
                  {.content = payload, .trackers = {}, .webSeeds = {}, .pieceSize = 64 * 1024}));
    auto seeder = engine_testing::StartEngineSeeder(sandbox_, torrent, seedDir);
    ASSERT_TRUE(seeder->WaitForOutput(QStringLiteral("state 6"), 30000));
    const QString out = seeder->output();
    const int at = out.indexOf(QStringLiteral("listening port "));
    ASSERT_GE(at, 0) << out.toStdString();
    const auto seederPort =
        static_cast<std::uint16_t>(out.mid(at + 15).section(QLatin1Char('\n'), 0, 0).toInt());

    PendingHandshakePeer peer(seederPort, GetParam().refuseLaterUtp);
    ASSERT_NE(peer.port(), 0);
    const std::string save = sandbox_.Path("download");
    REZA_TaskHandle task = Start(torrent, save, u"", false, false, false);
    ASSERT_NE(task, nullptr);
    reza::BTKernel::Get(false)->Find(task)->torrent().connect_peer(
        {lt::make_address("127.0.0.1"), peer.port()});

    // The reconnect wait is 60 s: a download that needs it takes longer
    // than this bound, one that does not takes well under a second here.
    const auto start = Clock::now();
    const bool done = WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                              std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(done) << "state " << REZA_Downloader_GetState(task) << " after " << seconds
                      << " s; refused " << peer.tcpRefused() << " TCP and " << peer.utpRefused()
                      << " uTP connections";
    EXPECT_GE(peer.tcpRefused() + peer.utpRefused(), 1) << "the race met the refusing rule";
    EXPECT_GE(peer.bytesToClient(), 4 << 20) << "the payload came through the refusing peer";
    EXPECT_EQ(engine_testing::FileSha1(save + "/payload.bin"), engine_testing::FileSha1(payload));
    std::cout << "[   info   ] " << GetParam().name << ": complete after " << seconds
              << " s, refused " << peer.tcpRefused() << " TCP and " << peer.utpRefused()
              << " uTP connections\n";
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, PendingHandshakePeerTest,
                         ::testing::Values(RefusalCase{"WhilePending", false},
                                           RefusalCase{"WhilePendingAndEveryLaterUtp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
