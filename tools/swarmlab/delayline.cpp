// A transparent two-port relay that adds a fixed one-way delay and random
// loss to every frame between two interfaces, for kernels without netem.
// Frames are read from one port's packet socket and written to the other
// once due, in arrival order; segmentation offload headers travel with each
// frame (PACKET_VNET_HDR), so large segments are neither split nor refused.
//   swarm_delayline PORT_A PORT_B DELAY_MS [LOSS_PERCENT] [SEED]
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A frame waits at most this long behind others; beyond it the port's queue
// is full and the frame drops, as a router's buffer would.
constexpr std::size_t kQueueFrames = 20000;
constexpr std::size_t kFrameRoom = 65536 + 64;

struct Frame {
    Clock::time_point due;
    std::vector<char> bytes;
};

struct Port {
    int fd = -1;
    int ifindex = 0;
    std::deque<Frame> out;  // frames to write to this port
    unsigned long long sent = 0, dropped = 0;
    std::size_t largest = 0;
};

volatile std::sig_atomic_t stop = 0;

int openPort(const char* name, Port& port) {
    port.ifindex = static_cast<int>(if_nametoindex(name));
    if (port.ifindex == 0) {
        std::fprintf(stderr, "delayline: no interface %s\n", name);
        return -1;
    }
    port.fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (port.fd < 0)
        return -1;
    int one = 1;
    if (setsockopt(port.fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0)
        return -1;
    // What this relay writes to a port must not come back as read from it.
    if (setsockopt(port.fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) != 0)
        return -1;
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = port.ifindex;
    if (bind(port.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    packet_mreq promisc{};
    promisc.mr_ifindex = port.ifindex;
    promisc.mr_type = PACKET_MR_PROMISC;
    return setsockopt(port.fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc);
}

// Reads every frame waiting on `from` and queues it on `to`.
void drain(Port& from, Port& to, Clock::duration delay, double loss, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> uniform(0.0, 100.0);
    static char buf[kFrameRoom];
    for (;;) {
        ssize_t n = recv(from.fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::perror("delayline: recv");
            return;
        }
        if (loss > 0 && uniform(rng) < loss) {
            ++to.dropped;
            continue;
        }
        if (to.out.size() >= kQueueFrames) {
            ++to.dropped;
            continue;
        }
        to.out.push_back({Clock::now() + delay, std::vector<char>(buf, buf + n)});
    }
}

// Writes the frames that are due; a full socket buffer leaves the rest for
// the next turn.
void flush(Port& port) {
    auto now = Clock::now();
    while (!port.out.empty() && port.out.front().due <= now) {
        auto& f = port.out.front().bytes;
        if (send(port.fd, f.data(), f.size(), 0) < 0) {
            if (errno == EAGAIN || errno == ENOBUFS)
                return;
            ++port.dropped;  // a frame the port refuses (e.g. too large) is lost
        } else {
            ++port.sent;
            port.largest = std::max(port.largest, f.size());
        }
        port.out.pop_front();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s PORT_A PORT_B DELAY_MS [LOSS_PERCENT] [SEED]\n", argv[0]);
        return 2;
    }
    const auto delay = std::chrono::microseconds(static_cast<long long>(std::atof(argv[3]) * 1000));
    const double loss = argc > 4 ? std::atof(argv[4]) : 0.0;
    std::mt19937_64 rng(argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1);
    Port a, b;
    if (openPort(argv[1], a) != 0 || openPort(argv[2], b) != 0) {
        std::perror("delayline: port");
        return 1;
    }
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    while (!stop) {
        auto wait = std::chrono::milliseconds(100);
        auto now = Clock::now();
        for (Port* p : {&a, &b})
            if (!p->out.empty())
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::max(
                                          p->out.front().due - now, Clock::duration::zero())));
        pollfd fds[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            drain(a, b, delay, loss, rng);
        if (fds[1].revents & POLLIN)
            drain(b, a, delay, loss, rng);
        flush(a);
        flush(b);
    }
    std::fprintf(stderr, "delayline %s>%s sent %llu dropped %llu largest %zu\n", argv[1], argv[2],
                 b.sent, b.dropped, b.largest);
    std::fprintf(stderr, "delayline %s>%s sent %llu dropped %llu largest %zu\n", argv[2], argv[1],
                 a.sent, a.dropped, a.largest);
    return 0;
}
