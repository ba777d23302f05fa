/*
 * Classifies an IPv4 address by prefix matching, then ranks the classes by distance: loopback 0,
 * private 1, public 2, unusable -1. An introduction is accepted only when the peer is usable and
 * its rank is at least the server's; a public server naming a private peer is refused.
 */
#include "engine/HoleScope.h"

namespace reza {

namespace {

bool In(std::uint32_t address, std::uint32_t network, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
}

int Distance(AddressScope scope) {
    switch (scope) {
        case AddressScope::kLoopback:
            return 0;
        case AddressScope::kPrivate:
            return 1;
        case AddressScope::kPublic:
            return 2;
        case AddressScope::kUnusable:
            break;
    }
    return -1;
}

}  // namespace

AddressScope ScopeOf(std::uint32_t a) {
    if (In(a, 0x00000000, 8) || In(a, 0xE0000000, 4) || In(a, 0xF0000000, 4))
        return AddressScope::kUnusable;
    if (In(a, 0x7F000000, 8))
        return AddressScope::kLoopback;
    if (In(a, 0x0A000000, 8) || In(a, 0xAC100000, 12) || In(a, 0xC0A80000, 16) ||
        In(a, 0x64400000, 10) || In(a, 0xA9FE0000, 16))
        return AddressScope::kPrivate;
    return AddressScope::kPublic;
}

bool IntroductionInScope(std::uint32_t server, std::uint32_t peer) {
    const int peerDistance = Distance(ScopeOf(peer));
    return peerDistance >= 0 && peerDistance >= Distance(ScopeOf(server));
}

}  // namespace reza
