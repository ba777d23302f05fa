/*
 * Packs and unpacks the fixed 39-byte hole-punching datagram: two magics at offsets 0 and 4, type
 * at 8, family at 12, IPv4 address at 13, port at 17 and the 20-byte info-hash at 19, with
 * integers big-endian. Put and Get move 1 to 4 bytes, most significant first. Decoding checks the
 * size and the magics through IsHoleDatagram before it reads any field.
 */
#include "engine/HoleDatagram.h"

#include <algorithm>

namespace reza {

namespace {

constexpr std::size_t kTypeAt = 8;
constexpr std::size_t kFamilyAt = 12;
constexpr std::size_t kAddressAt = 13;
constexpr std::size_t kPortAt = 17;
constexpr std::size_t kHashAt = 19;

// Writes the low `bytes` bytes of value, most significant first: 6881 (0x1AE1) with 2 bytes gives
// 0x1A then 0xE1.
void Put(HoleDatagramBytes& out, std::size_t at, std::uint32_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        out[at + i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
}

std::uint32_t Get(const char* data, std::size_t at, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(data[at + i]);
    return value;
}

}  // namespace

HoleDatagramBytes EncodeHoleDatagram(const HoleDatagram& datagram) {
    HoleDatagramBytes out{};
    Put(out, 0, kHoleMagic1, 4);
    Put(out, 4, kHoleMagic2, 4);
    Put(out, kTypeAt, datagram.type, 4);
    Put(out, kFamilyAt, datagram.family, 1);
    Put(out, kAddressAt, datagram.address, 4);
    Put(out, kPortAt, datagram.port, 2);
    std::copy(datagram.infoHash.begin(), datagram.infoHash.end(), out.begin() + kHashAt);
    return out;
}

bool IsHoleDatagram(const char* data, std::size_t size) {
    return data != nullptr && size == kHoleDatagramSize && Get(data, 0, 4) == kHoleMagic1 &&
           Get(data, 4, 4) == kHoleMagic2;
}

std::optional<HoleDatagram> DecodeHoleDatagram(const char* data, std::size_t size) {
    if (!IsHoleDatagram(data, size))
        return std::nullopt;
    HoleDatagram d;
    d.type = Get(data, kTypeAt, 4);
    d.family = static_cast<std::uint8_t>(data[kFamilyAt]);
    d.address = Get(data, kAddressAt, 4);
    d.port = static_cast<std::uint16_t>(Get(data, kPortAt, 2));
    std::copy(data + kHashAt, data + kHashAt + 20, d.infoHash.begin());
    return d;
}

}  // namespace reza
