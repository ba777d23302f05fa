// A peer that refuses a second connection from an address while a handshake
// from that address is pending, as some clients do (they check the address
// only): the engine's racing uTP and TCP attempts are two such connections.
// Whatever it refuses, the engine must reach the peer within seconds, never
// after the reconnect wait.
#include <gtest/gtest.h>
#include <libtorrent/address.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RelayPeer.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::WaitFor;

struct RefusalCase {
    const char* name;
    bool refuseLaterUtp;
};

class PendingHandshakePeerTest : public engine_testing::EngineFixture,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PendingHandshakePeerTest, TheEngineReachesThePeerWithinSeconds) {
    const std::uint16_t seederPort = SeedPayload(4 << 20, 21);
    ASSERT_NE(seederPort, 0) << seededSeeder_->output().toStdString();

    engine_testing::RelayPeer peer(
        seederPort, {.refuseWhilePending = true, .refuseLaterUtp = GetParam().refuseLaterUtp});
    ASSERT_NE(peer.port(), 0);
    const std::string save = sandbox_.Path("download");
    REZA_TaskHandle task = Start(seededTorrent_, save, u"", false, false, false);
    ASSERT_NE(task, nullptr);
    reza::BTKernel::Get(false)->Find(task)->torrent().connect_peer(
        {lt::make_address("127.0.0.1"), peer.port()});

    // The reconnect wait is 60 s: a download that needs it takes longer
    // than this bound, one that does not takes well under a second here.
    const auto start = Clock::now();
    const bool done = WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                              std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(done) << "state " << REZA_Downloader_GetState(task) << " after " << seconds
                      << " s; refused " << peer.tcpRefused() << " TCP and " << peer.utpRefused()
                      << " uTP connections";
    EXPECT_GE(peer.tcpRefused() + peer.utpRefused(), 1) << "the race met the refusing rule";
    EXPECT_GE(peer.bytesToClient(), 4 << 20) << "the payload came through the refusing peer";
    EXPECT_EQ(engine_testing::FileSha1(save + "/payload.bin"),
              engine_testing::FileSha1(seededPayload_));
    std::cout << "[   info   ] " << GetParam().name << ": complete after " << seconds
              << " s, refused " << peer.tcpRefused() << " TCP and " << peer.utpRefused()
              << " uTP connections\n";
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(Refusals, PendingHandshakePeerTest,
                         ::testing::Values(RefusalCase{"WhilePending", false},
                                           RefusalCase{"WhilePendingAndEveryLaterUtp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
