// Load for the introducer server (introducer_bench.sh runs it).
//   introducer_load send ADDRESS:PORT ENDPOINTS SECONDS [REQUEST_PERCENT]
//       ENDPOINTS sockets on 127.0.0.0/8 (four an address) send keep-alives round after round as
//       fast as they can, REQUEST_PERCENT of them introduction requests
//       naming another of the sockets; prints "sent N seconds S".
//   introducer_load table ENDPOINTS SECONDS [REQUEST_PERCENT]
//       the same datagrams handed straight to the server's table, without
//       sockets: its own cost with ENDPOINTS entries; prints "handled N seconds S".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/HoleDatagram.h"
#include "publisher/introducer/IntroducerTable.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds the encoded introduction request that names ADDRESS:PORT as the wanted peer; the info
// hash is one fixed byte repeated, so every request names the same hash.
reza::HoleDatagramBytes Request(std::uint32_t address, std::uint16_t port) {
    reza::HoleDatagram d;
    d.type = reza::kHoleRequest;
    d.address = address;
    d.port = port;
    d.infoHash.fill(0x5A);
    return reza::EncodeHoleDatagram(d);
}

int Send(const char* server, int endpoints, double seconds, int requestPercent) {
    rlimit limit{};
    // Raises the open-file soft limit to the hard limit so that thousands of sockets can be
    // opened; if one still cannot be, the loop below stops early.
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::string text = server;
    // The last colon splits ADDRESS from PORT, and the port is parsed from the text after it.
    const std::size_t colon = text.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
    inet_pton(AF_INET, text.substr(0, colon).c_str(), &to.sin_addr);
    std::vector<int> sockets;
    std::vector<std::uint32_t> addresses;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < endpoints; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Four endpoints an address, as players behind routers: the server
        // takes only so many from one address.
        const std::uint32_t address = INADDR_LOOPBACK + std::uint32_t(i) / 4;
        local.sin_addr.s_addr = htonl(address);
        // Port 0 lets the kernel choose a port, and getsockname reads it back so that other
        // sockets' requests can name this socket.
        socklen_t length = sizeof local;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            // The run continues with the i sockets already open rather than ending.
            std::fprintf(stderr, "introducer_load: %d sockets only\n", i);
            break;
        }
        // Answers are not read: keep their buffer small.
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockets.push_back(fd);
        addresses.push_back(address);
        // Kept in host order, as the address is, because Request takes both in that form.
        ports.push_back(ntohs(local.sin_port));
    }
    const char keepAlive = reza::kHoleKeepAlive;
    std::uint64_t sent = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    // Each round, every socket sends one datagram, until the deadline is checked between rounds; a
    // round can therefore run past SECONDS.
    for (std::uint64_t round = 0; Clock::now() < end; ++round) {
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            // The choice follows the count of successful sends: with 25, sends 0–24 of each
            // hundred are requests and 25–99 are keep-alives.
            const bool request = requestPercent > 0 && (sent % 100) < std::uint64_t(requestPercent);
            ssize_t n;
            if (request) {
                // Each socket asks for the next one, and the last wraps around to the first.
                const std::size_t j = (i + 1) % ports.size();
                const auto bytes = Request(addresses[j], ports[j]);
                n = sendto(sockets[i], bytes.data(), bytes.size(), 0,
                           reinterpret_cast<sockaddr*>(&to), sizeof to);
            } else {
                n = sendto(sockets[i], &keepAlive, 1, 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof to);
            }
            // The sockets are non-blocking, so a send the kernel refuses returns at once and is
            // not counted.
            if (n > 0)
                ++sent;
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sent %llu seconds %.3f\n", static_cast<unsigned long long>(sent), took);
    for (int fd : sockets)
        close(fd);
    return 0;
}

// Handle is called with no sockets, and maxEndpoints equals ENDPOINTS so that the table can hold
// every simulated endpoint.
int Table(int endpoints, double seconds, int requestPercent) {
    publisher::IntroducerLimits limits;
    limits.maxEndpoints = static_cast<std::size_t>(endpoints);
    publisher::IntroducerTable table(limits);
    std::vector<publisher::IntroducerAnswer> answers;
    const char keepAlive = reza::kHoleKeepAlive;
    std::uint64_t handled = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        // One timestamp is used for a whole pass, so every datagram in that pass arrives at the
        // same instant as far as the table can tell.
        const auto now = Clock::now();
        for (int i = 0; i < endpoints; ++i) {
            // Endpoints spread over many addresses, as players behind routers.
            const publisher::IntroducerEndpoint from{0x64400000u + std::uint32_t(i) / 4,
                                                     static_cast<std::uint16_t>(9005 + i % 4)};
            // The vector is reused between calls and cleared so it holds only this call's answers;
            // they are not read.
            answers.clear();
            if (requestPercent > 0 && (handled % 100) < std::uint64_t(requestPercent)) {
                // Uses the same next-endpoint pairing as Send, built from the same address and
                // port rule, so the target is an endpoint the table has seen.
                const int j = (i + 1) % endpoints;
                const auto bytes = Request(0x64400000u + std::uint32_t(j) / 4,
                                           static_cast<std::uint16_t>(9005 + j % 4));
                table.Handle(from, bytes.data(), bytes.size(), now, answers);
            } else {
                table.Handle(from, &keepAlive, 1, now, answers);
            }
            // Every call is counted whatever it answered, unlike Send, which counts only accepted
            // sends.
            ++handled;
        }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // The table's final size and its introductions counter show how many endpoints it kept and how
    // many requests it carried out.
    std::printf("handled %llu seconds %.3f endpoints %zu introductions %llu\n",
                static_cast<unsigned long long>(handled), took, table.size(),
                static_cast<unsigned long long>(table.counters().introductions));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // REQUEST_PERCENT is optional in both modes; without it every datagram is a keep-alive.
    if (argc >= 5 && std::strcmp(argv[1], "send") == 0)
        return Send(argv[2], std::atoi(argv[3]), std::atof(argv[4]),
                    argc > 5 ? std::atoi(argv[5]) : 0);
    if (argc >= 4 && std::strcmp(argv[1], "table") == 0)
        return Table(std::atoi(argv[2]), std::atof(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    std::fprintf(stderr,
                 "usage: %s send ADDRESS:PORT ENDPOINTS SECONDS [REQUEST_PERCENT] | table "
                 "ENDPOINTS SECONDS [REQUEST_PERCENT]\n",
                 argv[0]);
    return 2;
}
