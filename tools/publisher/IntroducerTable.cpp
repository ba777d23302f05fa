/*
 * Tracks the endpoints heard from in a hash map, with a list ordering them from least to most
 * recently heard so that expiry and eviction start at its front. Handle treats a one-byte
 * keep-alive as a sign of life only; a decoded IPv4 request refreshes its sender, then draws on
 * the sender's request budget and the target's introduction budget before the two introductions
 * are appended.
 */
#include "tools/publisher/IntroducerTable.h"

#include <algorithm>

namespace publisher {

IntroducerTable::IntroducerTable(IntroducerLimits limits) : limits_(limits) {
    // With a limit of 0 the full-table branch in Touch would pop from an empty order_.
    limits_.maxEndpoints = std::max<std::size_t>(limits_.maxEndpoints, 1);
}

// This is a token bucket refilled at perSecond and capped at one second's worth. For example, at
// 10 per second, 0.5 tokens plus 0.2 s elapsed gives 2.5; one is taken, leaving 1.5.
bool IntroducerTable::Take(Budget& budget, double perSecond, IntroducerClock::time_point now) {
    const std::chrono::duration<double> passed = now - budget.last;
    budget.tokens = std::min(perSecond, budget.tokens + passed.count() * perSecond);
    budget.last = now;
    if (budget.tokens < 1)
        return false;
    budget.tokens -= 1;
    return true;
}

void IntroducerTable::DropSilent(IntroducerClock::time_point now) {
    // Because Touch moves each refreshed entry to the back, the expired entries sit at the front;
    // the loop stops at the first live one.
    while (!order_.empty()) {
        auto it = entries_.find(order_.front());
        if (now - it->second.seen < limits_.entryLifetime)
            break;
        entries_.erase(it);
        order_.pop_front();
    }
}

IntroducerTable::Entry& IntroducerTable::Touch(const IntroducerEndpoint& from,
                                               IntroducerClock::time_point now) {
    auto it = entries_.find(from);
    if (it != entries_.end()) {
        it->second.seen = now;
        // Splice moves the node without invalidating the iterator kept in the entry.
        order_.splice(order_.end(), order_, it->second.order);
        return it->second;
    }
    // Expired entries are dropped first, so the eviction counted below only ever removes a live
    // entry.
    DropSilent(now);
    if (entries_.size() >= limits_.maxEndpoints) {
        entries_.erase(order_.front());
        order_.pop_front();
        ++counters_.evicted;
    }
    Entry entry;
    entry.seen = now;
    // A new sender starts with a full budget.
    entry.requests = {limits_.requestsPerSecond, now};
    entry.introductions = {limits_.introductionsPerSecond, now};
    entry.order = order_.insert(order_.end(), from);
    return entries_.emplace(from, entry).first->second;
}

bool IntroducerTable::Knows(const IntroducerEndpoint& endpoint,
                            IntroducerClock::time_point now) const {
    auto it = entries_.find(endpoint);
    return it != entries_.end() && now - it->second.seen < limits_.entryLifetime;
}

void IntroducerTable::Handle(const IntroducerEndpoint& from, const char* data, std::size_t size,
                             IntroducerClock::time_point now, std::vector<IntroducerAnswer>& out) {
    if (size == 1 && data[0] == reza::kHoleKeepAlive) {
        ++counters_.keepAlives;
        Touch(from, now);
        return;
    }
    const std::optional<reza::HoleDatagram> request = reza::DecodeHoleDatagram(data, size);
    if (!request || request->type != reza::kHoleRequest ||
        request->family != reza::kHoleFamilyIPv4) {
        ++counters_.ignored;
        return;
    }
    ++counters_.requests;
    // A request is a sign of life as well: its sender can be introduced.
    Entry& sender = Touch(from, now);
    if (!Take(sender.requests, limits_.requestsPerSecond, now)) {
        ++counters_.overBudget;
        return;
    }
    const IntroducerEndpoint peer{request->address, request->port};
    auto target = entries_.find(peer);
    // A stale entry may still be in the map until DropSilent runs, so its age is checked as well.
    if (peer == from || target == entries_.end() ||
        now - target->second.seen >= limits_.entryLifetime) {
        ++counters_.unknownPeers;
        return;
    }
    // The target's own budget is charged, so many forged senders together cannot push one endpoint
    // past its rate.
    if (!Take(target->second.introductions, limits_.introductionsPerSecond, now)) {
        ++counters_.overBudget;
        return;
    }
    reza::HoleDatagram introduction;
    introduction.type = reza::kHoleIntroduction;
    introduction.family = reza::kHoleFamilyIPv4;
    introduction.infoHash = request->infoHash;
    introduction.address = peer.address;
    introduction.port = peer.port;
    out.push_back({from, reza::EncodeHoleDatagram(introduction)});
    // The second copy names the requester, so that each side is told the other's endpoint.
    introduction.address = from.address;
    introduction.port = from.port;
    out.push_back({peer, reza::EncodeHoleDatagram(introduction)});
    counters_.introductions += 2;
}

}  // namespace publisher
