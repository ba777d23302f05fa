#pragma once
// A peer on loopback that relays TCP connections and uTP datagrams to a real
// seeder and misbehaves as other clients do: it refuses a second connection
// from an address while a handshake from that address is pending (some
// clients check the address only), or stops sending in the middle of its
// first connection without closing it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

namespace engine_testing {

class RelayPeer {
public:
    struct Options {
        // While a connection from an address has not yet seen the seeder's
        // handshake, a new TCP connection from that address is reset at once
        // and a new uTP connection is accepted and then reset when its first
        // data arrives (the client's "broken pipe"). A uTP connection the
        // client abandons without a word stays pending until the peer's own
        // 30 s time-out; one it resets, for another 200 ms (the peer's loop
        // is busy elsewhere, as a real one is when the client's TCP
        // connection arrives just after its uTP attempt).
        bool refuseWhilePending = false;
        // Every uTP connection after the first is refused so.
        bool refuseLaterUtp = false;
        // No UDP socket: the client's uTP attempts fail and TCP carries all.
        bool tcpOnly = false;
        // The first TCP connection in plain text (encrypted ones are closed
        // at once) forwards the seeder's handshake, the messages before and
        // this many piece messages, then nothing more, and stays open;
        // later connections are relayed whole. Negative: never.
        int stallAfterPieces = -1;
    };

    RelayPeer(std::uint16_t seederPort, Options options);
    ~RelayPeer();
    RelayPeer(const RelayPeer&) = delete;
    RelayPeer& operator=(const RelayPeer&) = delete;

    std::uint16_t port() const { return port_; }
    int tcpRefused() const { return tcpRefused_; }
    int utpRefused() const { return utpRefused_; }
    int tcpConnections() const { return tcpConnections_; }
    bool stalled() const { return stalled_; }
    std::int64_t bytesToClient() const { return bytesToClient_; }

private:
    using Clock = std::chrono::steady_clock;
    struct TcpPair {
        int upstream = -1;
        bool pending = true;
        bool stalls = false;  // until one has stalled, when one is to
        bool clientSeen = false;
        // the seeder's stream, parsed to cut it between messages
        std::int64_t handshakeLeft = 68;
        std::uint8_t header[5] = {};
        int headerHave = 0;
        std::int64_t bodyLeft = 0;
        int pieces = 0;
        bool cut = false;
    };
    struct Utp {
        std::uint16_t clientPort = 0;
        Clock::time_point pendingUntil;
        bool pending = true;
        bool refused = false;
        std::uint16_t seq = 0;  // ours, for a refused one
    };

    bool AnyPending();
    void Run();
    int ClientOf(int upstream) const;
    void Accept();
    void RelayTcp(int client, int upstream, bool fromSeeder);
    // How much of the seeder's `n` bytes go to the client before the cut.
    std::size_t UntilCut(TcpPair& pair, const char* data, std::size_t n);
    int UpstreamFor(std::uint16_t clientPort);
    void FromClientUdp();
    void FromSeederUdp(int up);

    const std::uint16_t seederPort_;
    const Options options_;
    int listener_ = -1;
    int udp_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> tcpRefused_{0};
    std::atomic<int> utpRefused_{0};
    std::atomic<int> tcpConnections_{0};
    std::atomic<bool> stalled_{false};
    std::atomic<std::int64_t> bytesToClient_{0};
    // Only the relay's thread touches these.
    std::map<int, TcpPair> tcp_;
    std::map<std::uint16_t, Utp> utp_;
    std::map<std::uint16_t, int> udpUpstream_;
    std::thread thread_;
};

}  // namespace engine_testing
