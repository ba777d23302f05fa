// A seeder that stops sending in the middle of a download without closing
// its connection: the task must not wait on it for ever (the library's own
// time-outs keep such a connection), but reconnect after its stall time and
// say so in the peer log.
#include <gtest/gtest.h>
#include <libtorrent/address.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "engine/StallWatchdog.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/RelayPeer.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::WaitFor;

class StallWatchdogTest : public engine_testing::EngineFixture {};

TEST_F(StallWatchdogTest, ASeederThatStopsSendingIsReconnectedAndTheDownloadEnds) {
    const std::uint16_t seederPort = SeedPayload(4 << 20, 31);
    ASSERT_NE(seederPort, 0) << seededSeeder_->output().toStdString();

    // Over TCP, so that the stalled connection is the one the relay holds.
    engine_testing::RelayPeer peer(seederPort, {.tcpOnly = true, .stallAfterPieces = 20});
    ASSERT_NE(peer.port(), 0);
    const std::string save = sandbox_.Path("download");
    REZA_TaskHandle task = Start(seededTorrent_, save, u"", false, false, false);
    ASSERT_NE(task, nullptr);
    reza::BTKernel::Get(false)->Find(task)->torrent().connect_peer(
        {lt::make_address("127.0.0.1"), peer.port()});
    ASSERT_TRUE(WaitFor([&] { return peer.stalled(); }, std::chrono::seconds(30)))
        << peer.tcpConnections() << " connections, " << peer.bytesToClient() << " bytes, state "
        << REZA_Downloader_GetState(task);
    const auto stalledAt = Clock::now();
    const int connectionsAtStall = peer.tcpConnections();

    // The library alone keeps the connection: its peer time-out (120 s) is
    // reset by every message, and the reconnect wait comes on top.
    const bool done = WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                              std::chrono::seconds(reza::kStallSeconds + 30));
    const double seconds = std::chrono::duration<double>(Clock::now() - stalledAt).count();
    ASSERT_TRUE(done) << "state " << REZA_Downloader_GetState(task) << " " << seconds
                      << " s after the stall, " << peer.tcpConnections() << " connections";
    EXPECT_GE(seconds, reza::kStallSeconds - 2) << "not before the stall time";
    EXPECT_EQ(peer.tcpConnections() - connectionsAtStall, 1) << "the same peer, dialled again once";
    EXPECT_EQ(engine_testing::FileSha1(save + "/payload.bin"),
              engine_testing::FileSha1(seededPayload_));

    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr);
    std::ifstream log(std::string(data) + "/qxbt/dlbtpeerlog.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("stalled: no payload for 30 s from 1 peer with wanted pieces, "
                              "reconnecting: 127.0.0.1:" +
                              std::to_string(peer.port()) + " (TCP)"),
              std::string::npos)
        << text.str();
    std::cout << "[   info   ] complete " << seconds << " s after the stall\n";
    REZA_Downloader_Release(task, 0);
}

}  // namespace
