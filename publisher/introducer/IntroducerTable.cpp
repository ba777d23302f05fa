/*
 * Keeps the introducer's state in three linked structures. entries_ maps each endpoint to its
 * last-heard time and budgets. order_ lists endpoints from least to most recently heard, so expiry
 * and eviction look only at its front. addresses_ counts each IPv4 address's entries and holds the
 * budgets they share. Each entry sits in order_ once and is counted in one Address, and Erase
 * removes it from all three together.
 */
#include "publisher/introducer/IntroducerTable.h"

#include <algorithm>

namespace publisher {

IntroducerTable::IntroducerTable(IntroducerLimits limits) : limits_(limits) {
    // Raising zero limits to one lets at least one endpoint, and one per address, ever enter the
    // table.
    limits_.maxEndpoints = std::max<std::size_t>(limits_.maxEndpoints, 1);
    limits_.maxEndpointsPerAddress = std::max<std::size_t>(limits_.maxEndpointsPerAddress, 1);
}

void IntroducerTable::Refill(Budget& budget, double perSecond, IntroducerClock::time_point now) {
    const std::chrono::duration<double> passed = now - budget.last;
    // Tokens accrue at perSecond and are capped at one second's worth. With perSecond 10 and 3
    // tokens, 0.25 s later the budget is 5.5; after 2 s it stops at 10.
    budget.tokens = std::min(perSecond, budget.tokens + passed.count() * perSecond);
    budget.last = now;
}

bool IntroducerTable::TakeBoth(Budget& own, double ownPerSecond, Budget& shared,
                               double sharedPerSecond, IntroducerClock::time_point now) {
    Refill(own, ownPerSecond, now);
    Refill(shared, sharedPerSecond, now);
    // Both budgets are refilled first; when either lacks a whole token, neither is charged.
    if (own.tokens < 1 || shared.tokens < 1)
        return false;
    own.tokens -= 1;
    shared.tokens -= 1;
    return true;
}

void IntroducerTable::Erase(Entries::iterator it) {
    // The endpoint key is read before entries_.erase(it) below invalidates it. An address whose
    // last entry goes is removed as well.
    auto address = addresses_.find(it->first.address);
    if (address != addresses_.end() && --address->second.entries == 0)
        addresses_.erase(address);
    order_.erase(it->second.order);
    entries_.erase(it);
}

void IntroducerTable::DropSilent(IntroducerClock::time_point now) {
    while (!order_.empty()) {
        auto it = entries_.find(order_.front());
        // order_ is sorted by last-heard time, so the first live entry at its front ends the
        // sweep.
        if (now - it->second.seen < limits_.entryLifetime)
            break;
        Erase(it);
    }
}

bool IntroducerTable::Touch(const IntroducerEndpoint& from, IntroducerClock::time_point now) {
    auto it = entries_.find(from);
    if (it != entries_.end()) {
        it->second.seen = now;
        // splice moves the list node to the end without invalidating the iterator stored in the
        // entry.
        order_.splice(order_.end(), order_, it->second.order);
        return true;
    }
    // Expired entries are swept only here, when a new endpoint arrives, so the fullness checks
    // below count only live entries.
    DropSilent(now);
    auto address = addresses_.find(from.address);
    if (address != addresses_.end() && address->second.entries >= limits_.maxEndpointsPerAddress) {
        ++counters_.refused;
        return false;
    }
    if (entries_.size() >= limits_.maxEndpoints) {
        auto oldest = entries_.find(order_.front());
        // The front entry is the least recently heard. If even it spoke within evictableAfter,
        // every entry did, and the newcomer is refused.
        if (now - oldest->second.seen < limits_.evictableAfter) {
            ++counters_.refused;
            return false;
        }
        Erase(oldest);
        ++counters_.evicted;
        // Erasing the oldest entry may have removed the sender's own Address record, so the
        // iterator is looked up again.
        address = addresses_.find(from.address);
    }
    if (address == addresses_.end()) {
        Address fresh;
        fresh.requests = {limits_.requestsPerAddress, now};
        fresh.introductions = {limits_.introductionsPerAddress, now};
        address = addresses_.emplace(from.address, fresh).first;
    }
    ++address->second.entries;
    Entry entry;
    entry.seen = now;
    // A new endpoint starts with a full budget.
    entry.requests = {limits_.requestsPerSecond, now};
    entry.introductions = {limits_.introductionsPerSecond, now};
    entry.order = order_.insert(order_.end(), from);
    entries_.emplace(from, entry);
    return true;
}

IntroducerTable::Entry* IntroducerTable::Live(const IntroducerEndpoint& endpoint,
                                              IntroducerClock::time_point now) {
    auto it = entries_.find(endpoint);
    if (it == entries_.end() || now - it->second.seen >= limits_.entryLifetime)
        return nullptr;
    return &it->second;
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
    // Only an endpoint that keeps its mapping open with keep-alives is
    // answered: its address has at least sent to us before.
    Entry* sender = Live(from, now);
    if (sender == nullptr) {
        ++counters_.strangers;
        return;
    }
    // Every entry is counted in an Address, so at() finds one for a live sender.
    Address& senderAddress = addresses_.at(from.address);
    if (!TakeBoth(sender->requests, limits_.requestsPerSecond, senderAddress.requests,
                  limits_.requestsPerAddress, now)) {
        ++counters_.overBudget;
        return;
    }
    const IntroducerEndpoint peer{request->address, request->port};
    Entry* target = peer == from ? nullptr : Live(peer, now);
    if (target == nullptr) {
        ++counters_.unknownPeers;
        return;
    }
    // Both sides are sent an introduction: each must have room in its
    // endpoint's and its address's budget.
    Address& targetAddress = addresses_.at(peer.address);
    Refill(sender->introductions, limits_.introductionsPerSecond, now);
    Refill(senderAddress.introductions, limits_.introductionsPerAddress, now);
    Refill(target->introductions, limits_.introductionsPerSecond, now);
    Refill(targetAddress.introductions, limits_.introductionsPerAddress, now);
    // When both sides share one IPv4 address, senderAddress and targetAddress are the same record
    // and are charged twice, so it needs two tokens. With 1.5 left, the request is refused.
    const double addressNeeds = from.address == peer.address ? 2 : 1;
    if (sender->introductions.tokens < 1 || target->introductions.tokens < 1 ||
        senderAddress.introductions.tokens < addressNeeds ||
        targetAddress.introductions.tokens < addressNeeds) {
        ++counters_.overBudget;
        return;
    }
    sender->introductions.tokens -= 1;
    target->introductions.tokens -= 1;
    senderAddress.introductions.tokens -= 1;
    targetAddress.introductions.tokens -= 1;

    reza::HoleDatagram introduction;
    introduction.type = reza::kHoleIntroduction;
    introduction.family = reza::kHoleFamilyIPv4;
    introduction.infoHash = request->infoHash;
    introduction.address = peer.address;
    introduction.port = peer.port;
    out.push_back({from, reza::EncodeHoleDatagram(introduction)});
    introduction.address = from.address;
    introduction.port = from.port;
    out.push_back({peer, reza::EncodeHoleDatagram(introduction)});
    counters_.introductions += 2;
}

}  // namespace publisher
