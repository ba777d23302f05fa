// The publisher's hole-punching introducer server: one UDP socket; engines
// keep their address-translation mapping towards it open with a keep-alive
// each second, and two of them that fail to reach each other are introduced
// (see IntroducerTable.h).
//   reza_introducer [--listen ADDRESS:PORT] [--max-endpoints N]
//                   [--max-per-address N] [--lifetime SECONDS]
//                   [--requests-per-second N] [--requests-per-address N]
//                   [--introductions-per-second N] [--introductions-per-address N]
//                   [--stats FILE] [--log]
// Defaults: 127.0.0.1:8080 (the local profile's server), 200000 endpoints,
// 1024 of them from one address, 30 s, 10 requests a second from one
// endpoint and 100 from one address, 10 introductions a second to one
// endpoint and 100 to one address. Prints "listening ADDRESS:PORT" once
// bound (port 0 binds a free port, and the line names it); --stats
// rewrites FILE each second with the counters (one "name value" a line).
// Runs until SIGINT or SIGTERM, then prints the counters and exits 0. --log
// prints each request: sender, the peer named and whether both were
// introduced.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "publisher/introducer/IntroducerTable.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

bool ParseEndpoint(const std::string& text, sockaddr_in& out) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    out = {};
    out.sin_family = AF_INET;
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port < 0 || port > 65535 ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &out.sin_addr) != 1) {
        return false;
    }
    out.sin_port = htons(static_cast<std::uint16_t>(port));
    return true;
}

void WriteCounters(std::FILE* f, const publisher::IntroducerTable& table) {
    const publisher::IntroducerCounters& c = table.counters();
    std::fprintf(
        f,
        "keepalives %llu\nrequests %llu\nintroductions %llu\nstrangers %llu\n"
        "unknown_peers %llu\nover_budget %llu\nignored %llu\nevicted %llu\nrefused %llu\n"
        "endpoints %zu\n",
        static_cast<unsigned long long>(c.keepAlives), static_cast<unsigned long long>(c.requests),
        static_cast<unsigned long long>(c.introductions),
        static_cast<unsigned long long>(c.strangers),
        static_cast<unsigned long long>(c.unknownPeers),
        static_cast<unsigned long long>(c.overBudget), static_cast<unsigned long long>(c.ignored),
        static_cast<unsigned long long>(c.evicted), static_cast<unsigned long long>(c.refused),
        table.size());
}

void SaveCounters(const std::string& path, const publisher::IntroducerTable& table) {
    const std::string temporary = path + ".new";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr)
        return;
    WriteCounters(f, table);
    std::fclose(f);
    std::rename(temporary.c_str(), path.c_str());
}

std::string Text(std::uint32_t address, std::uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, port);
    return text;
}

void LogRequest(const publisher::IntroducerEndpoint& from, const char* data, bool introduced) {
    const auto d = reza::DecodeHoleDatagram(data, reza::kHoleDatagramSize);
    if (!d || d->type != reza::kHoleRequest)
        return;
    std::printf("request %s -> %s %s\n", Text(from.address, from.port).c_str(),
                Text(d->address, d->port).c_str(), introduced ? "introduced" : "not-introduced");
    std::fflush(stdout);
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--listen ADDRESS:PORT] [--max-endpoints N] [--max-per-address N] "
                 "[--lifetime SECONDS] [--requests-per-second N] [--requests-per-address N] "
                 "[--introductions-per-second N] [--introductions-per-address N] "
                 "[--stats FILE] [--log]\n",
                 self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:8080";
    std::string statsPath;
    bool log = false;
    publisher::IntroducerLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log") {
            log = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage(argv[0]);
        if (arg == "--listen")
            listen = argv[++i];
        else if (arg == "--max-endpoints")
            limits.maxEndpoints = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--max-per-address")
            limits.maxEndpointsPerAddress = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--lifetime")
            limits.entryLifetime = std::chrono::seconds(std::atoi(argv[++i]));
        else if (arg == "--requests-per-second")
            limits.requestsPerSecond = std::atof(argv[++i]);
        else if (arg == "--requests-per-address")
            limits.requestsPerAddress = std::atof(argv[++i]);
        else if (arg == "--introductions-per-second")
            limits.introductionsPerSecond = std::atof(argv[++i]);
        else if (arg == "--introductions-per-address")
            limits.introductionsPerAddress = std::atof(argv[++i]);
        else if (arg == "--stats")
            statsPath = argv[++i];
        else
            return Usage(argv[0]);
    }
    sockaddr_in address{};
    if (!ParseEndpoint(listen, address))
        return Usage(argv[0]);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "reza_introducer: cannot listen on %s: %s\n", listen.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Keep-alives arrive in bursts when many engines tick together.
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Port 0 takes a free one: the line names the port bound.
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %s\n",
                Text(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)).c_str());
    std::fflush(stdout);

    publisher::IntroducerTable table(limits);
    constexpr int kBatch = 64;
    std::array<std::array<char, 64>, kBatch> data{};
    std::array<sockaddr_in, kBatch> from{};
    std::array<iovec, kBatch> iov{};
    std::array<mmsghdr, kBatch> messages{};
    std::vector<publisher::IntroducerAnswer> answers;
    std::vector<sockaddr_in> answerTo;
    std::vector<iovec> answerIov;
    std::vector<mmsghdr> answerMessages;
    auto nextStats = publisher::IntroducerClock::now();
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) < 0 && errno != EINTR)
            break;
        for (;;) {
            for (int i = 0; i < kBatch; ++i) {
                iov[i] = {data[i].data(), data[i].size()};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &from[i];
                messages[i].msg_hdr.msg_namelen = sizeof from[i];
                messages[i].msg_hdr.msg_iov = &iov[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0)
                break;
            const auto now = publisher::IntroducerClock::now();
            answers.clear();
            for (int i = 0; i < got; ++i) {
                // A longer datagram than the buffer is truncated: never a
                // keep-alive or a request.
                if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
                    from[i].sin_family != AF_INET) {
                    continue;
                }
                const publisher::IntroducerEndpoint sender{ntohl(from[i].sin_addr.s_addr),
                                                           ntohs(from[i].sin_port)};
                const std::size_t before = answers.size();
                table.Handle(sender, data[i].data(), messages[i].msg_len, now, answers);
                if (log && messages[i].msg_len == reza::kHoleDatagramSize)
                    LogRequest(sender, data[i].data(), answers.size() > before);
            }
            if (answers.empty())
                continue;
            answerTo.assign(answers.size(), sockaddr_in{});
            answerIov.assign(answers.size(), iovec{});
            answerMessages.assign(answers.size(), mmsghdr{});
            for (std::size_t i = 0; i < answers.size(); ++i) {
                answerTo[i].sin_family = AF_INET;
                answerTo[i].sin_addr.s_addr = htonl(answers[i].to.address);
                answerTo[i].sin_port = htons(answers[i].to.port);
                answerIov[i] = {answers[i].bytes.data(), answers[i].bytes.size()};
                answerMessages[i].msg_hdr.msg_name = &answerTo[i];
                answerMessages[i].msg_hdr.msg_namelen = sizeof answerTo[i];
                answerMessages[i].msg_hdr.msg_iov = &answerIov[i];
                answerMessages[i].msg_hdr.msg_iovlen = 1;
            }
            // A full send buffer loses the rest: the engine asks again on its
            // next failed attempt.
            sendmmsg(fd, answerMessages.data(), static_cast<unsigned>(answerMessages.size()),
                     MSG_DONTWAIT);
        }
        if (!statsPath.empty() && publisher::IntroducerClock::now() >= nextStats) {
            nextStats += std::chrono::seconds(1);
            SaveCounters(statsPath, table);
        }
    }
    if (!statsPath.empty())
        SaveCounters(statsPath, table);
    WriteCounters(stdout, table);
    close(fd);
    return 0;
}
