#pragma once
// The publisher's hole-punching introducer, without its socket: every
// engine's public endpoint learnt from its keep-alives, and the answers to
// its introduction requests. A request (type 20) naming a peer the table
// knows is answered with an introduction (type 21) to both sides, each
// naming the other, so that both start a uTP connection at once and each
// translating router sees an outgoing packet before the other's arrives.
//
// Everything is bounded: the table holds at most `maxEndpoints` entries
// (an entry silent for `entryLifetime` is dropped, and when full the
// longest-silent one makes room), and each sender's requests and the
// introductions sent to each endpoint draw on a budget of so many a second,
// so a flood of forged senders can neither grow the table nor make the
// server send more than a fixed share of what it receives.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "engine/HoleDatagram.h"

namespace publisher {

using IntroducerClock = std::chrono::steady_clock;

struct IntroducerEndpoint {
    std::uint32_t address = 0;  // IPv4, host order
    std::uint16_t port = 0;
    bool operator==(const IntroducerEndpoint&) const = default;
};

struct IntroducerLimits {
    std::size_t maxEndpoints = 200000;
    std::chrono::seconds entryLifetime{30};
    // Requests taken from one sender, and introductions sent to one
    // endpoint, each second (as many may be saved up).
    double requestsPerSecond = 10;
    double introductionsPerSecond = 10;
};

struct IntroducerCounters {
    std::uint64_t keepAlives = 0;
    std::uint64_t requests = 0;
    std::uint64_t introductions = 0;  // datagrams sent
    std::uint64_t unknownPeers = 0;   // requests naming no live entry
    std::uint64_t overBudget = 0;     // requests or introductions refused
    std::uint64_t ignored = 0;        // anything else
    std::uint64_t evicted = 0;        // live entries pushed out by a full table
};

struct IntroducerAnswer {
    IntroducerEndpoint to;
    reza::HoleDatagramBytes bytes;
};

class IntroducerTable {
public:
    explicit IntroducerTable(IntroducerLimits limits = {});

    // One datagram from `from`; the answers to send (none, or two
    // introductions) are appended to `out`.
    void Handle(const IntroducerEndpoint& from, const char* data, std::size_t size,
                IntroducerClock::time_point now, std::vector<IntroducerAnswer>& out);

    std::size_t size() const { return entries_.size(); }
    bool Knows(const IntroducerEndpoint& endpoint, IntroducerClock::time_point now) const;
    const IntroducerCounters& counters() const { return counters_; }

private:
    struct Budget {
        double tokens = 0;
        IntroducerClock::time_point last;
    };
    struct Entry {
        IntroducerClock::time_point seen;
        Budget requests;
        Budget introductions;
        std::list<IntroducerEndpoint>::iterator order;  // in order_, most recent last
    };
    struct Hash {
        std::size_t operator()(const IntroducerEndpoint& e) const {
            return std::hash<std::uint64_t>()((std::uint64_t{e.address} << 16) | e.port);
        }
    };

    Entry& Touch(const IntroducerEndpoint& from, IntroducerClock::time_point now);
    void DropSilent(IntroducerClock::time_point now);
    static bool Take(Budget& budget, double perSecond, IntroducerClock::time_point now);

    IntroducerLimits limits_;
    std::unordered_map<IntroducerEndpoint, Entry, Hash> entries_;
    std::list<IntroducerEndpoint> order_;  // least recently heard first
    IntroducerCounters counters_;
};

}  // namespace publisher
