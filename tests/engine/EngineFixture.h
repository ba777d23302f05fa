#pragma once
// A started engine on loopback in a private sandbox, for task tests.
#include <gtest/gtest.h>

#include <string>

#include "engine/REZA.h"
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

    testing_support::TestSandbox sandbox_;
    std::string work_;
    // Set before SetUp to start the engine with memory-mapped disk I/O.
    bool memoryMappedDiskIo_ = false;
    // The deployment's private handshake identifier (none: the standard one).
    const char* privateProtocolId_ = nullptr;
    // Set before SetUp to listen in [first, first + 10] (0: a random range).
    std::uint16_t listenPortFirst_ = 0;
};

}  // namespace engine_testing
