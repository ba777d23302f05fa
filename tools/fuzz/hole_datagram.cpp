// A datagram on the session's UDP socket, as the introducer sees every one:
// recognised, decoded, and encoded back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzCheck.h"
#include "engine/HoleDatagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const bool recognised = reza::IsHoleDatagram(bytes, size);
    const std::optional<reza::HoleDatagram> decoded = reza::DecodeHoleDatagram(bytes, size);
    FUZZ_CHECK(recognised == decoded.has_value());
    if (decoded) {
        const reza::HoleDatagramBytes again = reza::EncodeHoleDatagram(*decoded);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), bytes, bytes + size));
    }
    return 0;
}
