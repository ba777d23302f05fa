#pragma once
// The datagrams exchanged with hole-punching introducer servers: a one-byte
// keep-alive, and 39-byte requests (engine to server) and introductions
// (server to engine), all integers in network byte order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace reza {

constexpr std::uint32_t kHoleMagic1 = 0x10791982;
constexpr std::uint32_t kHoleMagic2 = 0x10731988;
constexpr std::uint32_t kHoleRequest = 20;
constexpr std::uint32_t kHoleIntroduction = 21;
constexpr std::uint8_t kHoleFamilyIPv4 = 0;
constexpr std::size_t kHoleDatagramSize = 39;
constexpr char kHoleKeepAlive = 0x00;

struct HoleDatagram {
    std::uint32_t type = 0;
    std::uint8_t family = kHoleFamilyIPv4;
    std::uint32_t address = 0;  // IPv4, host order
    std::uint16_t port = 0;
    std::array<std::uint8_t, 20> infoHash{};

    bool operator==(const HoleDatagram&) const = default;
};

using HoleDatagramBytes = std::array<char, kHoleDatagramSize>;

HoleDatagramBytes EncodeHoleDatagram(const HoleDatagram& datagram);

// True for exactly 39 bytes that begin with the two magics.
bool IsHoleDatagram(const char* data, std::size_t size);

// The fields of a datagram that IsHoleDatagram accepts; nothing otherwise.
// Type and family are not checked here.
std::optional<HoleDatagram> DecodeHoleDatagram(const char* data, std::size_t size);

}  // namespace reza
