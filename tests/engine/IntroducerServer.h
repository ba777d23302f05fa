#pragma once
// The tests' hole-punching introducer server: a UDP socket on 127.0.0.1 that
// records every datagram it receives byte for byte, with its sender, and
// sends datagrams on command. It also serves as a peer that never answers
// uTP (its record shows the engine's connection attempts).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine_testing {

class IntroducerServer {
public:
    struct Datagram {
        std::uint32_t senderAddress = 0;  // host order
        std::uint16_t senderPort = 0;
        std::string bytes;
        std::chrono::steady_clock::time_point at;
    };

    IntroducerServer();
    ~IntroducerServer();
    IntroducerServer(const IntroducerServer&) = delete;
    IntroducerServer& operator=(const IntroducerServer&) = delete;

    bool ok() const { return socket_ >= 0; }
    std::uint16_t port() const { return port_; }

    // Everything received so far, in order.
    std::vector<Datagram> Received() const;
    // What came from 127.0.0.1:`senderPort`.
    std::vector<Datagram> ReceivedFrom(std::uint16_t senderPort) const;
    // Sends `bytes` to 127.0.0.1:`port` from this server's socket.
    void SendTo(std::uint16_t port, const std::string& bytes) const;

private:
    void Run();

    int socket_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Datagram> received_;
    std::thread thread_;
};

}  // namespace engine_testing
