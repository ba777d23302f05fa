#pragma once
// A started engine on loopback in a private sandbox, for task tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/REZA.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/support/TestSandbox.h"

namespace engine_testing {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    // A task for `torrentPath` saving into `saveDir`; the status file is the default one.
    REZA_TaskHandle Start(const std::string& torrentPath, const std::string& saveDir,
                          const char16_t* statusPath = u"", bool paused = false,
                          bool privateProtocol = true, bool compressedTransfer = true);
    // Polls the task's state until it is `state` (bounded).
    bool WaitForState(REZA_TaskHandle task, std::int32_t state, int timeoutSeconds = 60);
    // `size` bytes (from `seed`) in seed/payload.bin, a torrent of it without
    // trackers (64 KiB pieces) as payload.torrent, seeded by the engine's
    // seeding helper (`seededSeeder_`); returns the port it listens on, 0 when it
    // does not come to seed.
    std::uint16_t SeedPayload(std::int64_t size, std::uint32_t seed);

    testing_support::TestSandbox sandbox_;
    std::string work_;
    // Set by SeedPayload.
    std::string seededPayload_;
    std::string seededTorrent_;
    std::unique_ptr<Child> seededSeeder_;
    // Set before SetUp to start the engine with memory-mapped disk I/O.
    bool memoryMappedDiskIo_ = false;
    // The deployment's private handshake identifier (none: the standard one).
    const char* privateProtocolId_ = nullptr;
    // Set before SetUp to listen in [first, first + 10] (0: a random range).
    std::uint16_t listenPortFirst_ = 0;
};

}  // namespace engine_testing
