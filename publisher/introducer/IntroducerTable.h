#pragma once
// The publisher's hole-punching introducer, without its socket: every
// engine's public endpoint learnt from its keep-alives, and the answers to
// its introduction requests. A request (type 20) from an engine the table
// knows, naming a peer the table knows, is answered with an introduction
// (type 21) to both sides, each naming the other, so that both start a uTP
// connection at once and each translating router sees an outgoing packet
// before the other's arrives.
//
// Only keep-alives create entries: a request from an endpoint that sent none
// within the entry lifetime gets nothing and leaves no trace, so a forged
// sender address cannot make the server send to a host that never spoke to
// it first. Everything else is bounded too:
// - the table holds at most `maxEndpoints` entries and at most
//   `maxEndpointsPerAddress` from one IPv4 address. An entry silent for
//   `entryLifetime` is dropped; a full table makes room only by dropping an
//   entry silent for `evictableAfter`, so engines that keep sending their
//   keep-alive are never pushed out by newcomers, forged or not;
// - requests are taken from one endpoint and from one address, and
//   introductions are sent to one endpoint and to one address, each within
//   a budget of so many a second (as many saved up). So any one address is
//   sent at most `introductionsPerAddress` datagrams of 39 bytes a second.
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
    // A carrier's address translation puts a few hundred players behind one
    // public address; this leaves them room, and keeps one address from
    // taking more than half a percent of the default table.
    std::size_t maxEndpointsPerAddress = 1024;
    std::chrono::seconds entryLifetime{30};
    // An engine sends a keep-alive each second: one silent this long has
    // stopped (or lost its mapping) and may make room in a full table.
    std::chrono::seconds evictableAfter{5};
    // Requests taken from one endpoint and from one address, introductions
    // sent to one endpoint and to one address, each second.
    double requestsPerSecond = 10;
    double requestsPerAddress = 100;
    double introductionsPerSecond = 10;
    double introductionsPerAddress = 100;
};

struct IntroducerCounters {
    std::uint64_t keepAlives = 0;
    std::uint64_t requests = 0;
    std::uint64_t introductions = 0;  // datagrams sent
    std::uint64_t strangers = 0;      // requests from an endpoint without a live entry
    std::uint64_t unknownPeers = 0;   // requests naming no live entry
    std::uint64_t overBudget = 0;     // requests or introductions refused
    std::uint64_t ignored = 0;        // anything else
    std::uint64_t evicted = 0;        // silent entries pushed out by a full table
    std::uint64_t refused = 0;        // keep-alives of new endpoints that found no room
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
    // What the entries of one address share; exists while it has entries.
    struct Address {
        std::size_t entries = 0;
        Budget requests;
        Budget introductions;
    };
    struct Hash {
        std::size_t operator()(const IntroducerEndpoint& e) const {
            return std::hash<std::uint64_t>()((std::uint64_t{e.address} << 16) | e.port);
        }
    };
    using Entries = std::unordered_map<IntroducerEndpoint, Entry, Hash>;

    // Refreshes or creates the entry of `from`; false when there is no room.
    bool Touch(const IntroducerEndpoint& from, IntroducerClock::time_point now);
    Entry* Live(const IntroducerEndpoint& endpoint, IntroducerClock::time_point now);
    void DropSilent(IntroducerClock::time_point now);
    void Erase(Entries::iterator it);
    // One token from both budgets, or none when either is spent.
    bool TakeBoth(Budget& own, double ownPerSecond, Budget& shared, double sharedPerSecond,
                  IntroducerClock::time_point now);
    static void Refill(Budget& budget, double perSecond, IntroducerClock::time_point now);

    IntroducerLimits limits_;
    Entries entries_;
    std::unordered_map<std::uint32_t, Address> addresses_;
    std::list<IntroducerEndpoint> order_;  // least recently heard first
    IntroducerCounters counters_;
};

}  // namespace publisher
