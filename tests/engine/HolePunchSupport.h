#pragma once
// Pieces for the hole-punching tests: introducer datagrams written out by
// hand, a standard peer on a raw socket that can advertise peers by peer
// exchange, and a TCP port that counts the connections made to it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace engine_testing {

// A 39-byte introducer datagram for 127.0.0.1:`port` and the raw 20-byte `infoHash`.
std::string HoleDatagramBytes(std::uint32_t type, std::uint8_t family, std::uint16_t port,
                              const std::string& infoHash);

// The raw 20 bytes of a hex info-hash.
std::string Unhex(const std::string& hex);

// A peer that connects to 127.0.0.1:`enginePort` over TCP (from
// 127.0.0.1:`sourcePort` when that is not 0), speaks the standard handshake
// with the extension protocol, and stays connected, reading what it gets.
class RawPeer {
public:
    RawPeer(std::uint16_t enginePort, const std::string& infoHash, std::uint16_t sourcePort = 0);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // True once the engine's handshake has arrived.
    bool connected() const { return handshaken_.load(); }
    // Advertises 127.0.0.1:`port` by peer exchange with the flags byte `flags`.
    void AdvertiseByPex(std::uint16_t port, std::uint8_t flags);
    // True when the engine asked this peer (the library's rendezvous
    // message) to introduce it to 127.0.0.1:`port`.
    bool AskedToIntroduce(std::uint16_t port) const;

private:
    void Run();
    void Send(const std::string& bytes);

    int socket_ = -1;
    mutable std::mutex mutex_;
    std::string received_;
    std::atomic<bool> handshaken_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A TCP listener on 127.0.0.1:`port` that accepts, counts and closes.
class TcpAcceptCounter {
public:
    explicit TcpAcceptCounter(std::uint16_t port);
    ~TcpAcceptCounter();
    TcpAcceptCounter(const TcpAcceptCounter&) = delete;
    TcpAcceptCounter& operator=(const TcpAcceptCounter&) = delete;
    bool ok() const { return listener_ >= 0; }
    int accepted() const { return accepted_.load(); }

private:
    int listener_ = -1;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace engine_testing
