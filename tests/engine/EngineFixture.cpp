/*
 * Starts the engine each task test uses, on loopback only with outside discovery off and its work
 * directory inside the test's sandbox, then starts tasks, waits on their state and seeds payloads
 * against it. SetUp must run before Start, WaitForState or SeedPayload, and memoryMappedDiskIo_,
 * privateProtocolId_ and listenPortFirst_ only take effect when set before it.
 */
#include "tests/engine/EngineFixture.h"

#include <filesystem>

namespace engine_testing {

void EngineFixture::SetUp() {
    // The sandbox is applied before the engine starts, so the engine runs under it.
    sandbox_.ApplyToThisProcess();
    work_ = sandbox_.Path("work");
    std::filesystem::create_directories(work_);
    REZA_DeploymentOptions options;
    options.outsideDiscovery = false;
    options.listenInterface = "127.0.0.1";
    options.workDirectory = work_.c_str();
    options.memoryMappedDiskIo = memoryMappedDiskIo_;
    REZA_SetDeploymentOptions(options);
    REZA_StartupParams params;  // random range unless given
    // With listenPortFirst_ at 6881 the range is 6881 to 6891; at 0 the parameters keep their own
    // range.
    if (listenPortFirst_ != 0) {
        params.listenPortFirst = listenPortFirst_;
        params.listenPortLast = static_cast<std::uint16_t>(listenPortFirst_ + 10);
    }
    params.privateProtocolId = privateProtocolId_;
    ASSERT_TRUE(REZA_Startup(params));
}

REZA_TaskHandle EngineFixture::Start(const std::string& torrentPath, const std::string& saveDir,
                                     const char16_t* statusPath, bool paused, bool privateProtocol,
                                     bool compressedTransfer) {
    // Each byte becomes one UTF-16 unit, so only ASCII paths arrive unchanged.
    const std::u16string t = Wide(torrentPath);
    const std::u16string d = Wide(saveDir);
    return REZA_Downloader_Initialize(t.c_str(), d.c_str(), statusPath, 1, paused ? 1 : 0, 0, 0,
                                      nullptr, privateProtocol ? 1 : 0, compressedTransfer ? 1 : 0);
}

bool EngineFixture::WaitForState(REZA_TaskHandle task, std::int32_t state, int timeoutSeconds) {
    return testing_support::WaitFor([&] { return REZA_Downloader_GetState(task) == state; },
                                    std::chrono::seconds(timeoutSeconds));
}

std::uint16_t EngineFixture::SeedPayload(std::int64_t size, std::uint32_t seed) {
    const std::string seedDir = sandbox_.Path("seed");
    seededPayload_ = seedDir + "/payload.bin";
    MakePayload(seededPayload_, size, seed);
    seededTorrent_ = sandbox_.Path("payload.torrent");
    testing_support::WriteFile(
        seededTorrent_,
        MakeTorrent(
            {.content = seededPayload_, .trackers = {}, .webSeeds = {}, .pieceSize = 64 * 1024}));
    // The seeder is kept in seededSeeder_, so it lives as long as the fixture does.
    seededSeeder_ = StartEngineSeeder(sandbox_, seededTorrent_, seedDir);
    return SeederListeningPort(*seededSeeder_);
}

}  // namespace engine_testing
