/*
 * Relays a client's TCP connections and uTP datagrams to a seeder on loopback, all from one
 * background thread that the constructor starts. Run polls the listener, the shared UDP socket and
 * every relayed socket. It drains client datagrams first, then forwards each readable TCP socket
 * in the direction found through tcp_ or ClientOf, and accepts new connections last. Accept and
 * FromClientUdp ask AnyPending whether to refuse a newcomer, and UntilCut parses the seeder's
 * stream so that a stalling connection stops between two messages. Each client UDP port gets its
 * own upstream socket, and the test reads the atomic counters.
 */
#include "tests/engine/RelayPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace engine_testing {

namespace {

// uTP packet types (the high nibble of the first header byte).
enum : std::uint8_t { kUtpData = 0, kUtpFin = 1, kUtpState = 2, kUtpReset = 3, kUtpSyn = 4 };
// Datagrams shorter than this header are ignored, and a short read also ends the drain in
// FromClientUdp.
constexpr std::size_t kUtpHeader = 20;

// Reads a big-endian 16-bit field, as uTP header fields are stored.
std::uint16_t UtpGet16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(p[0]) << 8) |
                                      static_cast<std::uint8_t>(p[1]));
}
void UtpPut16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

// Port 0 lets bind pick a free port, which the constructor then reads back.
sockaddr_in RelayAddress(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Builds a bare uTP header with no payload: the type goes in the high nibble and version 1 in the
// low one, and the extension and timestamp bytes stay zero.
void AnswerUtp(int udp, const sockaddr_in& to, std::uint16_t id, std::uint8_t type,
               std::uint16_t seq, std::uint16_t ack) {
    char h[kUtpHeader] = {};
    h[0] = static_cast<char>((type << 4) | 1);
    UtpPut16(h + 2, id);
    h[12] = 0x00;  // window: 64 KiB
    h[13] = 0x01;
    UtpPut16(h + 16, seq);
    UtpPut16(h + 18, ack);
    sendto(udp, h, sizeof h, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

// Up to 50 tries, each binding TCP to a kernel-chosen port and then UDP to that same port; if the
// UDP bind fails, both sockets are closed and the loop tries a new port.
RelayPeer::RelayPeer(std::uint16_t seederPort, Options options)
    : seederPort_(seederPort), options_(options) {
    // The same port number for TCP and UDP, as a BitTorrent peer listens.
    for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = RelayAddress(0);
        socklen_t len = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Writes the chosen port back into `a`, so the UDP bind below asks for the same number.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        listen(listener_, 16);
        // Here udp_ stays -1, so FromClientUdp returns at once and poll ignores that entry.
        if (options_.tcpOnly) {
            port_ = ntohs(a.sin_port);
            break;
        }
        const int u = socket(AF_INET, SOCK_DGRAM, 0);
        if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            udp_ = u;
            port_ = ntohs(a.sin_port);
        } else {
            close(u);
            close(listener_);
        }
    }
    // Started only after the sockets exist, because Run reads listener_ and udp_ without locking.
    thread_ = std::thread([this] { Run(); });
}

// The 50 ms poll time-out bounds how long the join waits; sockets are closed only after the join
// because the maps belong to the relay thread.
RelayPeer::~RelayPeer() {
    stop_ = true;
    thread_.join();
    for (auto& [client, pair] : tcp_) {
        close(client);
        close(pair.upstream);
    }
    for (auto& [port, up] : udpUpstream_)
        close(up);
    close(listener_);
    if (udp_ >= 0)
        close(udp_);
}

// A TCP pair stays pending until the seeder's first bytes arrive. A uTP connection stays pending
// until seeder data carrying its id arrives, and at most until its deadline (30 s after the SYN,
// cut to 200 ms by a reset or FIN). Refused uTP connections never count.
bool RelayPeer::AnyPending() {
    for (const auto& [client, pair] : tcp_)
        if (pair.pending)
            return true;
    const auto now = Clock::now();
    for (const auto& [id, c] : utp_)
        if (c.pending && !c.refused && now < c.pendingUntil)
            return true;
    return false;
}

void RelayPeer::Run() {
    while (!stop_) {
        // Entry 0 is the listener and entry 1 the UDP socket; the loop below relies on that order.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}, {udp_, POLLIN, 0}};
        for (const auto& [client, pair] : tcp_) {
            fds.push_back({client, POLLIN, 0});
            // A cut stream is not read on: the seeder's bytes wait there.
            if (!pair.cut)
                fds.push_back({pair.upstream, POLLIN, 0});
        }
        for (const auto& [clientPort, up] : udpUpstream_)
            fds.push_back({up, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        // Datagrams first: a uTP attempt sent before a TCP connection is
        // pending when that connection is accepted.
        if (fds[1].revents & POLLIN)
            FromClientUdp();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // A key of tcp_ is a client socket, a TCP upstream maps back through ClientOf, and
            // anything else is a UDP upstream.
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

int RelayPeer::ClientOf(int upstream) const {
    for (const auto& [client, pair] : tcp_)
        if (pair.upstream == upstream)
            return client;
    return -1;
}

void RelayPeer::Accept() {
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0)
        return;
    // Drains queued datagrams first, so a uTP SYN sent just before this connection is already in
    // utp_ when AnyPending decides.
    FromClientUdp();
    if (options_.refuseWhilePending && AnyPending()) {
        // A zero linger makes close send a reset rather than an orderly close.
        const linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(client);
        ++tcpRefused_;
        return;
    }
    const int up = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in seeder = RelayAddress(seederPort_);
    if (connect(up, reinterpret_cast<const sockaddr*>(&seeder), sizeof seeder) != 0) {
        close(up);
        close(client);
        return;
    }
    TcpPair pair;
    pair.upstream = up;
    // Every connection accepted before the first cut is set to stall as well.
    pair.stalls = options_.stallAfterPieces >= 0 && !stalled_;
    tcp_[client] = pair;
    ++tcpConnections_;
}

// Walks the bytes as a state machine: 68 handshake bytes, then 4 length bytes plus 1 id byte per
// message, then length minus 1 body bytes. A zero length, or the marker length, is taken as a
// four-byte unit. For example, with stallAfterPieces 1 and a buffer holding the handshake, a piece
// header of length 16393 and its body, the return value is 68 + 5 + 16392 = 16465.
std::size_t RelayPeer::UntilCut(TcpPair& p, const char* data, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
        if (p.handshakeLeft > 0) {
            const std::size_t take = std::min<std::size_t>(n - at, p.handshakeLeft);
            p.handshakeLeft -= static_cast<std::int64_t>(take);
            at += take;
        } else if (p.bodyLeft > 0) {
            const std::size_t take = std::min<std::size_t>(n - at, p.bodyLeft);
            p.bodyLeft -= static_cast<std::int64_t>(take);
            at += take;
        } else {
            p.header[p.headerHave++] = static_cast<std::uint8_t>(data[at++]);
            const std::uint32_t length = (std::uint32_t{p.header[0]} << 24) |
                                         (std::uint32_t{p.header[1]} << 16) |
                                         (std::uint32_t{p.header[2]} << 8) | p.header[3];
            // A keep-alive, or the marker of our engines' framed pieces (the
            // message after it is the piece).
            if (p.headerHave == 4 && (length == 0 || length == 0xFFFFFF9Du)) {
                p.headerHave = 0;
            } else if (p.headerHave == 5) {
                p.headerHave = 0;
                p.bodyLeft = static_cast<std::int64_t>(length) - 1;
                if (p.header[4] == 7)
                    ++p.pieces;
            }
        }
        // The cut falls only on a message boundary once enough piece headers are counted; with
        // stallAfterPieces 0 it comes right after the handshake.
        if (p.handshakeLeft == 0 && p.pieces >= options_.stallAfterPieces && p.bodyLeft == 0 &&
            p.headerHave == 0) {
            p.cut = true;
            return at;
        }
    }
    return n;
}

void RelayPeer::RelayTcp(int client, int upstream, bool fromSeeder) {
    char buf[65536];
    TcpPair& pair = tcp_[client];
    const ssize_t n = recv(fromSeeder ? upstream : client, buf, sizeof buf, 0);
    // A closed or failed side tears down both sockets and the pair.
    if (n <= 0) {
        shutdown(client, SHUT_RDWR);
        close(client);
        close(upstream);
        tcp_.erase(client);
        return;
    }
    std::size_t forward = static_cast<std::size_t>(n);
    // Only the first client read of a stalling pair is checked.
    if (!fromSeeder && pair.stalls && !pair.clientSeen) {
        // The stream is read to cut it between two messages, so an
        // encrypted handshake is turned away (the client then dials in
        // plain text).
        pair.clientSeen = true;
        if (buf[0] != '\x13') {
            close(client);
            close(upstream);
            tcp_.erase(client);
            return;
        }
    }
    if (fromSeeder) {
        // Any bytes from the seeder end this pair's pending state.
        pair.pending = false;
        if (pair.stalls) {
            forward = UntilCut(pair, buf, forward);
            // Once cut, Run stops polling the upstream, so the seeder's remaining bytes stay
            // queued and the client connection stays open.
            if (pair.cut)
                stalled_ = true;
        }
        bytesToClient_ += static_cast<std::int64_t>(forward);
    }
    const int to = fromSeeder ? client : upstream;
    // Loops because send may take only part of the buffer; if it fails, the rest is dropped and
    // the pair remains until a later recv fails.
    for (std::size_t sent = 0; sent < forward;) {
        const ssize_t s = send(to, buf + sent, forward - sent, MSG_NOSIGNAL);
        if (s <= 0)
            return;
        sent += static_cast<std::size_t>(s);
    }
}

// One upstream socket per client endpoint, so the seeder sees each client as
// one peer.
int RelayPeer::UpstreamFor(std::uint16_t clientPort) {
    // The upstream socket is connected, so send needs no address and recv only returns the
    // seeder's datagrams; entries last until the destructor.
    if (const auto it = udpUpstream_.find(clientPort); it != udpUpstream_.end())
        return it->second;
    const int up = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in seeder = RelayAddress(seederPort_);
    connect(up, reinterpret_cast<const sockaddr*>(&seeder), sizeof seeder);
    udpUpstream_[clientPort] = up;
    return up;
}

// Reads without blocking until nothing of header size is left.
void RelayPeer::FromClientUdp() {
    if (udp_ < 0)
        return;
    char buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(udp_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < static_cast<ssize_t>(kUtpHeader))
            return;
        const std::uint8_t type = static_cast<std::uint8_t>(buf[0]) >> 4;
        const std::uint16_t id = UtpGet16(buf + 2);
        const std::uint16_t clientPort = ntohs(from.sin_port);
        // A SYN carries the client's receive id; later packets its send id,
        // one more.
        const std::uint16_t key = type == kUtpSyn ? id : static_cast<std::uint16_t>(id - 1);
        auto it = utp_.find(key);
        // A repeated SYN with the same id reuses its entry.
        if (type == kUtpSyn && it == utp_.end()) {
            Utp c{clientPort, Clock::now() + std::chrono::seconds(30), true, false, 0};
            if ((options_.refuseLaterUtp && !utp_.empty()) ||
                (options_.refuseWhilePending && AnyPending())) {
                c.refused = true;
                // Our own sequence number for the refused connection's replies.
                c.seq = static_cast<std::uint16_t>(std::random_device{}());
                ++utpRefused_;
            }
            it = utp_.emplace(key, c).first;
        }
        // Packets for a connection never seen with a SYN are dropped.
        if (it == utp_.end())
            continue;
        Utp& c = it->second;
        if (c.refused) {
            // Accepted, then reset at the first data.
            if (type == kUtpSyn)
                AnswerUtp(udp_, from, key, kUtpState, c.seq, UtpGet16(buf + 16));
            else if (type == kUtpData)
                AnswerUtp(udp_, from, key, kUtpReset, c.seq, UtpGet16(buf + 16));
            // Nothing from a refused connection reaches the seeder.
            continue;
        }
        // The packet is still forwarded; only the pending deadline is shortened.
        if (type == kUtpReset || type == kUtpFin)
            c.pendingUntil =
                std::min(c.pendingUntil, Clock::now() + std::chrono::milliseconds(200));
        send(UpstreamFor(clientPort), buf, static_cast<std::size_t>(n), 0);
    }
}

// The client port is found by a reverse search of udpUpstream_.
void RelayPeer::FromSeederUdp(int up) {
    char buf[2048];
    const ssize_t n = recv(up, buf, sizeof buf, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(kUtpHeader))
        return;
    std::uint16_t clientPort = 0;
    for (const auto& [port, fd] : udpUpstream_)
        if (fd == up)
            clientPort = port;
    const std::uint8_t type = static_cast<std::uint8_t>(buf[0]) >> 4;
    // The seeder's packets carry the client's receive id, which is the key, so only its DATA
    // packets clear pending; the count includes the header bytes.
    if (const auto it = utp_.find(UtpGet16(buf + 2)); it != utp_.end() && type == kUtpData) {
        it->second.pending = false;
        bytesToClient_ += n;
    }
    // Sent from udp_, so the client sees replies come from the port it dialled.
    const sockaddr_in to = RelayAddress(clientPort);
    sendto(udp_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

}  // namespace engine_testing
