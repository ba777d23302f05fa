// A task whose save directory fills up, against a seeding engine process and
// a tracker on loopback: the task ends in the error state instead of waiting
// for ever, what it wrote is on disk and in its status file, and a new task
// on that status file goes on from there once the disk has room again. The
// save directory is a small tmpfs that only this test process sees.
#include <gtest/gtest.h>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <filesystem>
#include <fstream>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "engine/StatusFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/PortBlocker.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/support/SmallVolume.h"

namespace {

using testing_support::ReadFile;
using testing_support::WaitFor;

// Before main, while the process has its only thread: the engine's threads,
// made later, share the namespace and so write to the small volume.
const bool kPrivateMounts = testing_support::EnterPrivateMountNamespace();

constexpr std::int64_t kFullDiskPayloadSize = 6 * 1024 * 1024 + 4321;
constexpr int kFullDiskPieceSize = 64 * 1024;
constexpr std::uint64_t kVolumeBytes = 16 * 1024 * 1024;
// What another program leaves of the volume: about half the payload fits.
constexpr std::uint64_t kRoomBytes = 3 * 1024 * 1024;

std::uint64_t TrafficSoFar() {
    return REZA_Traffic.p2p + REZA_Traffic.utp + REZA_Traffic.p2sp;
}

struct FullDiskCase {
    const char* name;
    bool mapped;
};
void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskFullTest : public engine_testing::EngineFixture,
                     public ::testing::WithParamInterface<FullDiskCase> {
protected:
    DiskFullTest() { memoryMappedDiskIo_ = GetParam().mapped; }

    void SetUp() override {
        EngineFixture::SetUp();
        payload_ = sandbox_.Path("seed/payload.bin");
        engine_testing::MakePayload(payload_, kFullDiskPayloadSize, 77);
        torrent_ = sandbox_.Path("payload.torrent");
        const std::uint16_t port = engine_testing::FreePort();
        std::string hash;
        testing_support::WriteFile(
            torrent_, engine_testing::MakeTorrent(
                          {.content = payload_,
                           .trackers = {"http://127.0.0.1:" + std::to_string(port) + "/announce"},
                           .webSeeds = {},
                           .pieceSize = kFullDiskPieceSize},
                          &hash));
        tracker_ = std::make_unique<engine_testing::Opentracker>(sandbox_, std::vector{hash}, port);
        ASSERT_TRUE(tracker_->ok());
        seeder_ = engine_testing::StartEngineSeeder(sandbox_, torrent_, sandbox_.Path("seed"));
        save_ = sandbox_.Path("download");
        status_ = Wide(work_ + "/payload.qxbt");
    }

    std::string Describe(REZA_TaskHandle task) {
        return "state " + std::to_string(REZA_Downloader_GetState(task)) + ", " +
               std::to_string(REZA_Downloader_GetDownloadedBytes(task)) + " bytes done, " +
               std::to_string(volume_->FreeBytes()) + " bytes free";
    }

    // The bytes of the pieces that the status file records as written, each
    // piece checked against the payload; -1 when the status file is missing
    // or not trusted.
    std::int64_t KeptBytes() {
        const lt::torrent_info info(torrent_);
        lt::add_torrent_params resume;
        std::ifstream status(work_ + "/payload.qxbt", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(status), {}};
        if (reza::DecodeStatusFile(bytes, info, save_ + "/", resume) !=
                reza::StatusCheck::kAccepted ||
            resume.have_pieces.size() != info.num_pieces()) {
            return -1;
        }
        const std::string saved = ReadFile(save_ + "/payload.bin");
        const std::string original = ReadFile(payload_);
        std::int64_t kept = 0;
        for (lt::piece_index_t p(0); p < lt::piece_index_t(info.num_pieces()); ++p) {
            if (!resume.have_pieces.get_bit(p))
                continue;
            const std::size_t at =
                static_cast<std::size_t>(static_cast<int>(p)) * kFullDiskPieceSize;
            const std::size_t size = static_cast<std::size_t>(info.piece_size(p));
            EXPECT_EQ(saved.compare(at, size, original, at, size), 0) << "piece " << int(p);
            kept += info.piece_size(p);
        }
        return kept;
    }

    std::string payload_, torrent_, save_;
    std::u16string status_;
    std::unique_ptr<engine_testing::Opentracker> tracker_;
    std::unique_ptr<engine_testing::Child> seeder_;
    std::unique_ptr<testing_support::SmallVolume> volume_;
};

TEST_P(DiskFullTest, WriteFailureEndsTheTaskAndANewTaskResumesOnceThereIsRoom) {
    volume_ = std::make_unique<testing_support::SmallVolume>(save_, kVolumeBytes);
    if (!volume_->mounted())
        GTEST_SKIP() << "needs a volume of its own: " << volume_->error();
    ASSERT_TRUE(volume_->Fill("other.bin", kRoomBytes));
    ASSERT_TRUE(seeder_->WaitForOutput(QStringLiteral("state 6"), 30000))
        << seeder_->output().toStdString();

    REZA_TaskHandle task = Start(torrent_, save_, status_.c_str());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_ERROR, 60)) << Describe(task);
    const std::int64_t done = REZA_Downloader_GetDownloadedBytes(task);
    EXPECT_GT(done, 0);
    EXPECT_LT(done, kFullDiskPayloadSize);
    // The task stays ended: nothing resumes it behind the caller's back.
    EXPECT_FALSE(WaitFor([&] { return REZA_Downloader_GetState(task) != REZA_STATE_ERROR; },
                         std::chrono::seconds(3)));
    EXPECT_EQ(REZA_Downloader_Release(task, 0), 0);

    const std::int64_t keptBytes = KeptBytes();
    ASSERT_GT(keptBytes, 0) << "no piece recorded as written";
    EXPECT_GT(keptBytes, static_cast<std::int64_t>(kRoomBytes / 2));

    // Room again; a new task on the same status file starts from its pieces
    // (started paused, so that what it loaded shows before it downloads).
    volume_->Free("other.bin");
    const std::uint64_t trafficBefore = TrafficSoFar();
    REZA_TaskHandle again = Start(torrent_, save_, status_.c_str(), /*paused=*/true);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(WaitForState(again, REZA_STATE_PAUSED, 30)) << Describe(again);
    EXPECT_GE(REZA_Downloader_GetDownloadedBytes(again), keptBytes);
    reza::BTKernel::Get(false)->Find(again)->torrent().resume();
    ASSERT_TRUE(WaitForState(again, REZA_STATE_SEEDING, 60)) << Describe(again);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), engine_testing::FileSha1(payload_));
    // Only what was missing came over the network again (give or take a
    // block asked for twice near the end).
    EXPECT_LE(TrafficSoFar() - trafficBefore,
              static_cast<std::uint64_t>(kFullDiskPayloadSize - keptBytes + kFullDiskPieceSize));
    REZA_Downloader_Release(again, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, DiskFullTest,
                         ::testing::Values(FullDiskCase{"ReadWrite", false},
                                           FullDiskCase{"MemoryMapped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
