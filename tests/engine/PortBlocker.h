#pragma once
// Holds TCP ports on the loopback address so the engine cannot bind them.
#include <cstdint>
#include <vector>

namespace engine_testing {

class PortBlocker {
public:
    // Binds and listens on 127.0.0.1:port for each port of [first, last];
    // ok() tells whether every one was taken.
    PortBlocker(std::uint16_t first, std::uint16_t last);
    ~PortBlocker();
    PortBlocker(const PortBlocker&) = delete;
    PortBlocker& operator=(const PortBlocker&) = delete;
    bool ok() const { return ok_; }
    void Release();

private:
    std::vector<int> sockets_;
    bool ok_ = true;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0).
std::uint16_t FreePort();
// True when something accepts TCP connections on 127.0.0.1:port.
bool PortAccepts(std::uint16_t port);
// A free range of `count` consecutive ports below 32765, or 0.
std::uint16_t FreePortRangeBelow32765(int count);

}  // namespace engine_testing
