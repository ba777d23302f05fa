// The introducer datagrams, byte for byte, without a session.
#include <gtest/gtest.h>

#include <string>

#include "engine/HoleDatagram.h"
#include "engine/HoleScope.h"

namespace {

// Thirty-nine bytes: two leading four-byte fields, a four-byte field whose last byte (index 11)
// carries the type, one family byte at index 12, the address and port with the high byte first,
// and the 20-byte info hash. The decoding test below rewrites indexes 11 and 12 to turn it into an
// introduction of family 1.
const std::string kRequestDatagram =
    std::string("\x10\x79\x19\x82\x10\x73\x19\x88", 8) + std::string("\x00\x00\x00\x14", 4) +
    std::string(1, '\0') + std::string("\x7f\x00\x00\x02", 4) + std::string("\x1a\xe1", 2) +
    std::string("0123456789abcdefghij");

// The fields that encode to kRequestDatagram: 0x7F000002 gives bytes 7f 00 00 02, and port 6881
// (0x1AE1) gives 1a e1.
reza::HoleDatagram RequestFields() {
    reza::HoleDatagram d;
    d.type = reza::kHoleRequest;
    d.family = 0;
    d.address = 0x7F000002;  // 127.0.0.2
    d.port = 6881;
    const std::string hash = "0123456789abcdefghij";
    std::copy(hash.begin(), hash.end(), d.infoHash.begin());
    return d;
}

TEST(HoleDatagramTest, RequestIsEncodedByteForByte) {
    const reza::HoleDatagramBytes bytes = reza::EncodeHoleDatagram(RequestFields());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kRequestDatagram);
}

TEST(HoleDatagramTest, DecodingGivesTheFieldsBackWhateverTypeAndFamily) {
    std::string introduction = kRequestDatagram;
    // Index 11 holds the type and index 12 the family, so only those two fields of the expected
    // value change.
    introduction[11] = 21;
    introduction[12] = 1;
    const auto d = reza::DecodeHoleDatagram(introduction.data(), introduction.size());
    ASSERT_TRUE(d.has_value());
    reza::HoleDatagram expected = RequestFields();
    expected.type = reza::kHoleIntroduction;
    expected.family = 1;
    EXPECT_EQ(*d, expected);
}

struct NotDatagramCase {
    const char* name;
    std::string bytes;
};
void PrintTo(const NotDatagramCase& c, std::ostream* os) {
    *os << c.name;
}

class NotHoleDatagramTest : public ::testing::TestWithParam<NotDatagramCase> {};

TEST_P(NotHoleDatagramTest, IsRefused) {
    const std::string& b = GetParam().bytes;
    EXPECT_FALSE(reza::IsHoleDatagram(b.data(), b.size()));
    EXPECT_FALSE(reza::DecodeHoleDatagram(b.data(), b.size()).has_value());
}

// Flips the lowest bit of one byte; at 3 and 4 it spoils the last byte of the first leading field
// and the first byte of the second.
std::string Changed(std::size_t at) {
    std::string b = kRequestDatagram;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
}

// A datagram is accepted only at exactly 39 bytes with both leading fields intact: a lone zero
// byte, 38 bytes, 40 bytes and a one-bit change at index 3 or 4 are each refused by both
// IsHoleDatagram and DecodeHoleDatagram.
INSTANTIATE_TEST_SUITE_P(
    Bytes, NotHoleDatagramTest,
    ::testing::Values(NotDatagramCase{"KeepAlive", std::string(1, '\0')},
                      NotDatagramCase{"OneByteShort", kRequestDatagram.substr(0, 38)},
                      NotDatagramCase{"OneByteLong", kRequestDatagram + 'x'},
                      NotDatagramCase{"FirstMagicWrong", Changed(3)},
                      NotDatagramCase{"SecondMagicWrong", Changed(4)}),
    [](const ::testing::TestParamInfo<NotDatagramCase>& info) { return info.param.name; });

// Which peers a server may introduce, by where each stands. Introductions
// the engine drops (and counts) are the ones that would point it from a
// distant server at a host near it.
struct ScopeCase {
    const char* name;
    std::uint32_t server;
    std::uint32_t peer;
    bool allowed;
};
void PrintTo(const ScopeCase& c, std::ostream* os) {
    *os << c.name;
}

class IntroductionScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(IntroductionScopeTest, APeerNearerThanItsServerIsRefused) {
    const ScopeCase& c = GetParam();
    EXPECT_EQ(reza::IntroductionInScope(c.server, c.peer), c.allowed);
}

// Addresses are integers with the first octet in the top byte, so 0xC6336401 reads 198.51.100.1.
constexpr std::uint32_t kPublicServer = 0xC6336401;   // 198.51.100.1
constexpr std::uint32_t kCarrierServer = 0x644D0001;  // 100.77.0.1, the swarm lab's
constexpr std::uint32_t kLoopbackServer = 0x7F000001;

INSTANTIATE_TEST_SUITE_P(
    Addresses, IntroductionScopeTest,
    ::testing::Values(ScopeCase{"PublicServerPublicPeer", kPublicServer, 0xCB007105, true},
                      ScopeCase{"PublicServerLoopbackPeer", kPublicServer, 0x7F000001, false},
                      ScopeCase{"PublicServerTenPeer", kPublicServer, 0x0A000005, false},
                      ScopeCase{"PublicServer172Peer", kPublicServer, 0xAC1F0001, false},
                      ScopeCase{"PublicServer172JustOutside", kPublicServer, 0xAC200001, true},
                      ScopeCase{"PublicServer192168Peer", kPublicServer, 0xC0A80102, false},
                      ScopeCase{"PublicServerLinkLocalPeer", kPublicServer, 0xA9FE0001, false},
                      ScopeCase{"PublicServerCarrierPeer", kPublicServer, 0x64400001, false},
                      ScopeCase{"PublicServerThisNetwork", kPublicServer, 0x00000000, false},
                      ScopeCase{"PublicServerMulticast", kPublicServer, 0xE0000001, false},
                      ScopeCase{"PublicServerBroadcast", kPublicServer, 0xFFFFFFFF, false},
                      // The swarm lab: a server and translating routers on carrier addresses.
                      ScopeCase{"LabServerLabRouter", kCarrierServer, 0x644D0902, true},
                      ScopeCase{"LabServerLoopbackPeer", kCarrierServer, 0x7F000001, false},
                      // The local profile: everything on this host.
                      ScopeCase{"LoopbackServerLoopbackPeer", kLoopbackServer, 0x7F000001, true},
                      ScopeCase{"LoopbackServerPrivatePeer", kLoopbackServer, 0x0A000005, true},
                      ScopeCase{"LoopbackServerMulticast", kLoopbackServer, 0xE0000001, false}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return info.param.name; });

}  // namespace
