/*
 * Builds the raw bytes that the hole-punching tests send or expect, and runs two loopback helpers,
 * each with its own background thread. HoleDatagramBytes lays out introducer datagrams. RawPeer
 * connects over TCP, sends a handshake offering peer exchange and hole punching, then keeps
 * reading into a buffer that AdvertiseByPex and AskedToIntroduce work against. TcpAcceptCounter
 * accepts, counts and closes incoming connections. Both destructors set the stop flag and join
 * their thread before closing its socket.
 */
#include "tests/engine/HolePunchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace engine_testing {

namespace {

// Writes `v` big-endian, most significant byte first: 0x01020304 becomes the bytes 01 02 03 04.
void Put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// One extension-protocol message (id 20) with extended id `ext`.
std::string Extended(std::uint8_t ext, const std::string& payload) {
    // The length prefix counts the message id and extended id bytes plus the payload, so a 10-byte
    // payload gives a prefix of 12 and 16 bytes in all.
    std::string out;
    Put32(out, static_cast<std::uint32_t>(2 + payload.size()));
    out += '\x14';
    out += static_cast<char>(ext);
    return out + payload;
}

// The library numbers its peer-exchange extension 1 in every handshake.
constexpr std::uint8_t kEnginePexId = 1;
// The number this peer gives hole punching in its extension handshake.
constexpr std::uint8_t kOwnHolepunchId = 4;

}  // namespace

// Two fixed words, then the type, the family byte, the loopback address and the port make 19
// bytes; the 20-byte hash brings the datagram to 39.
std::string HoleDatagramBytes(std::uint32_t type, std::uint8_t family, std::uint16_t port,
                              const std::string& infoHash) {
    std::string out;
    Put32(out, 0x10791982);
    Put32(out, 0x10731988);
    Put32(out, type);
    out += static_cast<char>(family);
    Put32(out, INADDR_LOOPBACK);
    Put16(out, port);
    return out + infoHash;
}

// A trailing odd character is dropped, and a non-hex pair makes std::stoi throw.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

RawPeer::RawPeer(std::uint16_t enginePort, const std::string& infoHash, std::uint16_t sourcePort) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sourcePort != 0) {
        const sockaddr_in from = Loopback(sourcePort);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
    const sockaddr_in to = Loopback(enginePort);
    // On failure no handshake is sent and no thread is started, so the destructor only closes the
    // socket.
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return;
    std::string handshake =
        "\x13"
        "BitTorrent protocol";
    const char reserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};  // extension protocol
    handshake.append(reserved, 8);
    handshake += infoHash;
    handshake += "-XX0000-holepunchpr1";
    // Peer exchange and hole punching offered, so the engine takes both from us.
    handshake += Extended(0, "d1:md12:ut_holepunchi4e6:ut_pexi1eee");
    Send(handshake);
    // The reader thread starts only after the handshake has gone out.
    thread_ = std::thread([this] { Run(); });
}

RawPeer::~RawPeer() {
    // Run polls with a 100 ms timeout and checks `stop_` between polls, so the join waits at most
    // about that long. The socket is closed only after the join, so the thread never polls a
    // closed descriptor.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (socket_ >= 0)
        ::close(socket_);
}

void RawPeer::Send(const std::string& bytes) {
    ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void RawPeer::AdvertiseByPex(std::uint16_t port, std::uint8_t flags) {
    std::string added;
    Put32(added, INADDR_LOOPBACK);
    Put16(added, port);
    const std::string pex =
        "d5:added6:" + added + "7:added.f1:" + std::string(1, char(flags)) + "e";
    Send(Extended(kEnginePexId, pex));
}

bool RawPeer::AskedToIntroduce(std::uint16_t port) const {
    std::string rendezvous;
    // Ten bytes follow the length prefix: the two id bytes, a type byte, a family byte, a 4-byte
    // address and a 2-byte port.
    Put32(rendezvous, 2 + 1 + 1 + 4 + 2);
    rendezvous += '\x14';
    rendezvous += static_cast<char>(kOwnHolepunchId);
    rendezvous += '\0';  // rendezvous
    rendezvous += '\0';  // IPv4
    Put32(rendezvous, INADDR_LOOPBACK);
    Put16(rendezvous, port);
    // `received_` holds everything read, in order, so a message split across two reads is still
    // found.
    std::lock_guard lock(mutex_);
    return received_.find(rendezvous) != std::string::npos;
}

void RawPeer::Run() {
    char buffer[4096];
    while (!stop_) {
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        // A closed connection or a read error ends the thread, and `received_` keeps what it had.
        if (n <= 0)
            return;
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(n));
        // 68 bytes is the length of the standard handshake: 1 + 19 + 8 + 20 + 20.
        if (received_.size() >= 68)
            handshaken_ = true;
    }
}

TcpAcceptCounter::TcpAcceptCounter(std::uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = Loopback(port);
    // A failed bind or listen leaves `listener_` at -1, so ok() reports false and no thread runs.
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int s = ::accept(listener_, nullptr, nullptr);
            if (s >= 0) {
                ++accepted_;
                ::close(s);
            }
        }
    });
}

TcpAcceptCounter::~TcpAcceptCounter() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        ::close(listener_);
}

}  // namespace engine_testing
