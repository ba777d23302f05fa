#pragma once
// Which peers an introducer server may introduce. A server sees each engine
// from where it stands: one on the public network sees public addresses,
// one on a private network (a lab, a LAN) private ones as well, and one on
// loopback any address on this host. An introduction naming a peer nearer
// than the server itself cannot come from what the server saw, only from a
// forged datagram that points the engine at a host on its own network.
#include <cstdint>

namespace reza {

enum class AddressScope {
    kUnusable,  // this-network, multicast, reserved and broadcast addresses
    kLoopback,  // 127.0.0.0/8
    kPrivate,   // 10/8, 172.16/12, 192.168/16, 100.64/10 (carriers), 169.254/16
    kPublic,
};

// `address`: IPv4 in host order.
AddressScope ScopeOf(std::uint32_t address);

// True when a server at `server` may introduce a peer at `peer`: the peer is
// usable and no nearer than the server.
bool IntroductionInScope(std::uint32_t server, std::uint32_t peer);

}  // namespace reza
