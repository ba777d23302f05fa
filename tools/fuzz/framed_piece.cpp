// The receive side of a framed piece message, as the patched library's peer
// connection runs it on a whole message from its id on: the size check at the
// message's start, the header, and, for a block shorter on the wire than it
// says, the inflation into one block's room.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>
#include <libtorrent/aux_/framed_piece.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"

namespace lt = libtorrent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const bool compressed = in.ConsumeBool();
    // A torrent's block: 16 KiB, or its whole piece when that is smaller.
    const int blockSize = in.ConsumeBool() ? 16 * 1024 : in.ConsumeIntegralInRange(1, 16 * 1024);
    const std::vector<char> message = in.ConsumeRemainingBytes<char>();
    const int packetSize = static_cast<int>(message.size());

    if (!lt::aux::framed_piece_size_ok(packetSize, compressed, blockSize))
        return 0;
    const int headerSize = lt::aux::framed_piece_header_size(compressed);
    const int dataLength = packetSize - headerSize;
    FUZZ_CHECK(dataLength >= 0 && dataLength <= blockSize);

    lt::peer_request request;
    if (!lt::aux::parse_framed_piece_header({message.data(), packetSize}, packetSize, compressed,
                                            blockSize, request))
        return 0;
    FUZZ_CHECK(request.length > 0 && request.length <= blockSize && dataLength <= request.length);
    if (dataLength == request.length)
        return 0;  // taken as it is

    const lt::span<const char> data(message.data() + headerSize, dataLength);
    std::array<char, 16 * 1024> block{};
    if (lt::aux::inflate_framed_block(data, request.length, block)) {
        std::vector<char> expected(std::size_t(request.length) + 1);
        uLongf expectedLength = uLongf(expected.size());
        FUZZ_CHECK(uncompress(reinterpret_cast<Bytef*>(expected.data()), &expectedLength,
                              reinterpret_cast<const Bytef*>(data.data()),
                              uLong(data.size())) == Z_OK);
        FUZZ_CHECK(expectedLength == uLongf(request.length));
        FUZZ_CHECK(std::memcmp(expected.data(), block.data(), expected.size() - 1) == 0);
    } else {
        // The data as received, padded with zeros.
        FUZZ_CHECK(std::memcmp(block.data(), data.data(), data.size()) == 0);
        for (std::size_t i = data.size(); i < block.size(); ++i)
            FUZZ_CHECK(block[i] == 0);
    }
    return 0;
}
