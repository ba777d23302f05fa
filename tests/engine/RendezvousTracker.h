#pragma once
// An HTTP tracker on 127.0.0.1 that makes two peers meet at the same moment:
// it holds every announce of a round until two peers (address and listen
// port) have announced, then answers both together, each with the other.
// The library connects to the peers of a tracker reply at once, so both
// peers dial each other at the same time. Later announces of a round, and
// every "stopped" one, are answered at once.
#include <cstdint>
#include <memory>
#include <string>

namespace engine_testing {

class RendezvousTracker {
public:
    RendezvousTracker();
    ~RendezvousTracker();
    RendezvousTracker(const RendezvousTracker&) = delete;
    RendezvousTracker& operator=(const RendezvousTracker&) = delete;

    bool ok() const { return port_ != 0; }
    std::string AnnounceUrl() const;
    // Forgets the round's peers: the next two peers meet anew.
    void NewRound();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint16_t port_ = 0;
};

}  // namespace engine_testing
