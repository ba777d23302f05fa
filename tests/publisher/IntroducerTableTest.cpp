// The introducer server's table: who is introduced to whom, what is ignored,
// and that the table and the answers stay within their bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/HoleDatagram.h"
#include "publisher/introducer/IntroducerTable.h"

namespace {

using publisher::IntroducerAnswer;
using publisher::IntroducerClock;
using publisher::IntroducerEndpoint;
using publisher::IntroducerLimits;
using publisher::IntroducerTable;
using namespace std::chrono_literals;

const IntroducerEndpoint kAlice{0x7F000001, 9005};  // 127.0.0.1
const IntroducerEndpoint kBob{0x7F000002, 9006};    // 127.0.0.2
const IntroducerEndpoint kCarol{0x7F000003, 9007};

std::array<std::uint8_t, 20> Hash(std::uint8_t seed) {
    std::array<std::uint8_t, 20> h{};
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::uint8_t>(seed + i);
    return h;
}

std::string Request(const IntroducerEndpoint& peer, std::uint32_t type = reza::kHoleRequest,
                    std::uint8_t family = reza::kHoleFamilyIPv4) {
    reza::HoleDatagram d;
    d.type = type;
    d.family = family;
    d.address = peer.address;
    d.port = peer.port;
    d.infoHash = Hash(7);
    const reza::HoleDatagramBytes bytes = reza::EncodeHoleDatagram(d);
    return std::string(bytes.begin(), bytes.end());
}

class IntroducerTableTest : public testing::Test {
protected:
    std::vector<IntroducerAnswer> Send(IntroducerTable& table, const IntroducerEndpoint& from,
                                       const std::string& bytes) {
        std::vector<IntroducerAnswer> out;
        table.Handle(from, bytes.data(), bytes.size(), now_, out);
        return out;
    }
    void KeepAlive(IntroducerTable& table, const IntroducerEndpoint& from) {
        EXPECT_TRUE(Send(table, from, std::string(1, '\0')).empty());
    }

    IntroducerClock::time_point now_ = IntroducerClock::now();
};

TEST_F(IntroducerTableTest, ARequestForAKnownPeerIntroducesBothSidesToEachOther) {
    IntroducerTable table;
    KeepAlive(table, kAlice);
    KeepAlive(table, kBob);
    const std::vector<IntroducerAnswer> answers = Send(table, kAlice, Request(kBob));
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& [to, other] : {std::pair{kAlice, kBob}, std::pair{kBob, kAlice}}) {
        const IntroducerAnswer* answer = nullptr;
        for (const IntroducerAnswer& a : answers)
            if (a.to == to)
                answer = &a;
        ASSERT_NE(answer, nullptr);
        const auto d = reza::DecodeHoleDatagram(answer->bytes.data(), answer->bytes.size());
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->type, reza::kHoleIntroduction);
        EXPECT_EQ(d->family, reza::kHoleFamilyIPv4);
        EXPECT_EQ(d->address, other.address);
        EXPECT_EQ(d->port, other.port);
        EXPECT_EQ(d->infoHash, Hash(7));
    }
    EXPECT_EQ(table.counters().introductions, 2u);
}

// Requests that get no answer, each against a table that knows Alice and Bob.
struct Unanswered {
    const char* name;
    std::string bytes;
    bool bobSilent;  // Bob's last keep-alive is older than the entry's lifetime
    bool countsAsRequest;
};

class UnansweredTest : public IntroducerTableTest,
                       public testing::WithParamInterface<Unanswered> {};

TEST_P(UnansweredTest, GetsNoAnswer) {
    const Unanswered& c = GetParam();
    IntroducerTable table;
    KeepAlive(table, kBob);
    if (c.bobSilent)
        now_ += 31s;
    KeepAlive(table, kAlice);
    EXPECT_TRUE(Send(table, kAlice, c.bytes).empty());
    EXPECT_EQ(table.counters().requests, c.countsAsRequest ? 1u : 0u);
    EXPECT_EQ(table.counters().ignored, c.countsAsRequest ? 0u : 1u);
}

std::string Mangled(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnansweredTest,
    testing::Values(Unanswered{"UnknownPeer", Request(kCarol), false, true},
                    Unanswered{"SilentPeer", Request(kBob), true, true},
                    Unanswered{"ItsOwnEndpoint", Request(kAlice), false, true},
                    Unanswered{"IntroductionType", Request(kBob, reza::kHoleIntroduction), false,
                               false},
                    Unanswered{"OtherFamily", Request(kBob, reza::kHoleRequest, 1), false, false},
                    Unanswered{"FirstMagicWrong", Mangled(Request(kBob), 0), false, false},
                    Unanswered{"SecondMagicWrong", Mangled(Request(kBob), 7), false, false},
                    Unanswered{"OneByteShort", Request(kBob).substr(0, 38), false, false},
                    Unanswered{"OneByteLong", Request(kBob) + '\0', false, false},
                    Unanswered{"KeepAliveOfOtherValue", std::string(1, '\1'), false, false},
                    Unanswered{"Empty", std::string(), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntroducerTableTest, TheTableKeepsItsBoundDroppingTheSilentButNeverThoseStillSending) {
    IntroducerLimits limits;
    limits.maxEndpoints = 3;
    IntroducerTable table(limits);
    KeepAlive(table, kAlice);
    now_ += 20s;
    KeepAlive(table, kBob);
    KeepAlive(table, kCarol);
    now_ += 11s;  // Alice silent for 31 s: dropped to make room, not evicted
    KeepAlive(table, {1, 1});
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.counters().evicted, 0u);
    EXPECT_FALSE(table.Knows(kAlice, now_));
    KeepAlive(table, kBob);  // Bob heard again: Carol, silent for 11 s, may go
    for (std::uint16_t port = 2; port < 1000; ++port)
        KeepAlive(table, {static_cast<std::uint32_t>(port), port});
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.counters().evicted, 1u);
    EXPECT_EQ(table.counters().refused, 997u) << "the newcomers find no room";
    EXPECT_FALSE(table.Knows(kCarol, now_));
    EXPECT_TRUE(table.Knows(kBob, now_));
    EXPECT_TRUE(table.Knows({1, 1}, now_));
    // A request from an endpoint it does not know gets nothing and makes no entry.
    EXPECT_TRUE(Send(table, kAlice, Request(kBob)).empty());
    EXPECT_EQ(table.counters().strangers, 1u);
    EXPECT_FALSE(table.Knows(kAlice, now_));
    EXPECT_EQ(table.size(), 3u);
}

// One address (a carrier's translating router, or a flood of forged
// senders) holds at most its share of the table; the others keep theirs.
TEST_F(IntroducerTableTest, OneAddressHoldsAtMostItsShareOfTheTable) {
    IntroducerLimits limits;
    limits.maxEndpoints = 10;
    limits.maxEndpointsPerAddress = 4;
    IntroducerTable table(limits);
    for (std::uint16_t port = 1; port <= 50; ++port)
        KeepAlive(table, {9, port});
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.counters().refused, 46u);
    KeepAlive(table, kAlice);
    KeepAlive(table, kBob);
    EXPECT_EQ(Send(table, kAlice, Request(kBob)).size(), 2u);
    // Its own entries, once silent, make room for its new endpoints again.
    now_ += 31s;
    KeepAlive(table, {9, 51});
    EXPECT_TRUE(table.Knows({9, 51}, now_));
}

// Requests taken from one address, and introductions sent to one address,
// are bounded whatever the number of its endpoints.
TEST_F(IntroducerTableTest, EachAddressHasABudgetOverAllItsPorts) {
    IntroducerLimits limits;
    limits.requestsPerAddress = 6;
    limits.introductionsPerAddress = 4;
    IntroducerTable table(limits);
    KeepAlive(table, kAlice);
    KeepAlive(table, kBob);
    std::size_t answered = 0;
    for (std::uint16_t port = 1; port <= 30; ++port) {
        KeepAlive(table, {5, port});
        answered += Send(table, {5, port}, Request(kAlice)).size() / 2;
    }
    EXPECT_EQ(answered, 4u) << "address 5 is sent at most 4 introductions";
    now_ += 10s;
    KeepAlive(table, kAlice);
    KeepAlive(table, kBob);
    answered = 0;
    for (std::uint16_t port = 1; port <= 30; ++port) {
        KeepAlive(table, {5, port});
        answered += Send(table, {5, port}, Request({6, port})).size() / 2;
    }
    EXPECT_EQ(answered, 0u) << "naming strangers";
    EXPECT_EQ(table.counters().unknownPeers, 6u) << "only 6 requests taken from address 5";
}

// A sender's requests beyond its budget, and introductions to one endpoint
// beyond its own, get no answer; both budgets refill with time.
TEST_F(IntroducerTableTest, AnswersStayWithinEachSendersAndEachTargetsBudget) {
    IntroducerLimits limits;
    limits.requestsPerSecond = 5;
    limits.introductionsPerSecond = 8;
    IntroducerTable table(limits);
    KeepAlive(table, kAlice);
    KeepAlive(table, kBob);
    std::size_t answered = 0;
    for (int i = 0; i < 50; ++i)
        answered += Send(table, kAlice, Request(kBob)).size() / 2;
    EXPECT_EQ(answered, 5u);
    now_ += 1s;
    answered = 0;
    for (int i = 0; i < 50; ++i)
        answered += Send(table, kAlice, Request(kBob)).size() / 2;
    EXPECT_EQ(answered, 5u);

    // Many senders, each within its own budget, asking for Carol: Carol's
    // budget caps what she is sent.
    KeepAlive(table, kCarol);
    now_ += 10s;
    answered = 0;
    for (std::uint16_t port = 1; port <= 40; ++port) {
        KeepAlive(table, {2, port});
        answered += Send(table, {2, port}, Request(kCarol)).size() / 2;
    }
    EXPECT_EQ(answered, 8u);
    EXPECT_EQ(table.counters().overBudget, 90u + 32u);
}

}  // namespace
