// The deployment's peer protocol between real engines on loopback: the
// private handshake identifier, framed pieces and compressed transfer, and a
// standard peer (aria2c) that knows none of it.
#include <gtest/gtest.h>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/PortBlocker.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using testing_support::WaitFor;
using testing_support::WriteFile;

constexpr char kProtocolId[] = "skyvault@20240618";
constexpr std::int64_t kProtocolPayloadSize = 2 * 1024 * 1024 + 4321;

enum class Seeder { kPrivateEngine, kStandardEngine, kAria2 };
enum class Payload { kRandom, kText };

struct ProtocolCase {
    const char* name;
    bool privateTask;  // the downloader's task option
    Seeder seeder;     // who seeds
    bool downloads;    // whether the payload arrives
    Payload payload = Payload::kRandom;
    bool compressed = false;  // both sides offer compressed transfer
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
    *os << c.name;
}

// Text that zlib shrinks a lot, unlike the random payload; `name` tells
// payloads of one size apart in every block.
void MakeTextPayload(const std::string& path, std::int64_t size, const std::string& name = "demo") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::int64_t line = 0;
    for (std::int64_t done = 0; done < size; ++line) {
        std::string text =
            "package line " + std::to_string(line) + " of the " + name + " payload\n";
        if (done + static_cast<std::int64_t>(text.size()) > size)
            text.resize(static_cast<std::size_t>(size - done));
        out << text;
        done += static_cast<std::int64_t>(text.size());
    }
}

// Payload bytes received since `before` as they crossed the wire, from the
// engine's own per-connection counters, read once none of `tasks` has a
// connection left: each connection counts what is left as it ends, and a
// complete task drops the seeds it met (-1 if one is still connected).
std::int64_t PayloadBytesOnceDisconnected(std::uint64_t before,
                                          const std::vector<REZA_TaskHandle>& tasks) {
    const bool disconnected = WaitFor(
        [&] {
            return std::all_of(tasks.begin(), tasks.end(), [](REZA_TaskHandle task) {
                return reza::BTKernel::Get(false)->Find(task)->torrent().status().num_peers == 0;
            });
        },
        std::chrono::seconds(60));
    if (!disconnected)
        return -1;
    return static_cast<std::int64_t>(REZA_Traffic.p2p.load() + REZA_Traffic.utp.load() - before);
}

class ProtocolOptionsTest : public engine_testing::EngineFixture,
                            public ::testing::WithParamInterface<ProtocolCase> {
protected:
    ProtocolOptionsTest() { privateProtocolId_ = kProtocolId; }

    lt::torrent_status Status(REZA_TaskHandle task) {
        return reza::BTKernel::Get(false)->Find(task)->torrent().status();
    }
};

TEST_P(ProtocolOptionsTest, PeersMeetOnlyWhenTheirProtocolsMatch) {
    const ProtocolCase& c = GetParam();
    const std::string seedDir = sandbox_.Path("seed");
    const std::string payload = seedDir + "/payload.bin";
    std::filesystem::create_directories(seedDir);
    if (c.payload == Payload::kText)
        MakeTextPayload(payload, kProtocolPayloadSize);
    else
        engine_testing::MakePayload(payload, kProtocolPayloadSize, 7);
    const std::string hash = engine_testing::FileSha1(payload);

    const std::uint16_t trackerPort = engine_testing::FreePort();
    std::string infoHash;
    const std::string torrent = sandbox_.Path("payload.torrent");
    WriteFile(torrent,
              engine_testing::MakeTorrent(
                  {.content = payload,
                   .trackers = {"http://127.0.0.1:" + std::to_string(trackerPort) + "/announce"},
                   .webSeeds = {},
                   .pieceSize = 64 * 1024},
                  &infoHash));
    engine_testing::Opentracker tracker(sandbox_, {infoHash}, trackerPort);
    ASSERT_TRUE(tracker.ok());

    std::unique_ptr<engine_testing::Child> seeder;
    if (c.seeder == Seeder::kAria2) {
        seeder = engine_testing::StartAria2Seeder(sandbox_, torrent, seedDir);
    } else {
        QStringList extra = {QStringLiteral("--reannounce"), QStringLiteral("1")};
        if (c.seeder == Seeder::kPrivateEngine)
            extra << QStringLiteral("--protocol-id") << QString::fromLatin1(kProtocolId)
                  << QStringLiteral("--private");
        if (c.compressed)
            extra << QStringLiteral("--compressed");
        seeder = engine_testing::StartEngineSeeder(sandbox_, torrent, seedDir, extra);
        ASSERT_TRUE(seeder->WaitForOutput(QStringLiteral("state 6"), 30000))
            << seeder->output().toStdString();
    }

    const std::string save = sandbox_.Path("download");
    const std::uint64_t before = REZA_Traffic.p2p.load() + REZA_Traffic.utp.load();
    REZA_TaskHandle task = Start(torrent, save, u"", false, c.privateTask, c.compressed);
    ASSERT_NE(task, nullptr);

    if (c.downloads) {
        ASSERT_TRUE(WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                            std::chrono::seconds(90)))
            << "state " << REZA_Downloader_GetState(task);
        EXPECT_EQ(engine_testing::FileSha1(save + "/payload.bin"), hash);
        const std::int64_t received = PayloadBytesOnceDisconnected(before, {task});
        ASSERT_GE(received, 0);
        if (c.compressed && c.payload == Payload::kText) {
            // Blocks crossed the wire deflated: far fewer payload bytes than
            // the payload itself.
            EXPECT_LT(received, kProtocolPayloadSize / 2);
        } else {
            EXPECT_GE(received, kProtocolPayloadSize);
        }
    } else {
        // The peer is found through the tracker, dialled, and dropped once
        // the info-hash shows the protocols differ: nothing ever arrives.
        ASSERT_TRUE(WaitFor([&] { return Status(task).list_peers > 0; }, std::chrono::seconds(30)));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(REZA_Traffic.p2p.load() + REZA_Traffic.utp.load(), before);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolOptionsTest,
    ::testing::Values(
        ProtocolCase{"PrivateWithPrivate", true, Seeder::kPrivateEngine, true},
        ProtocolCase{"PrivateWithStandardEngine", true, Seeder::kStandardEngine, false},
        ProtocolCase{"StandardWithPrivateEngine", false, Seeder::kPrivateEngine, false},
        ProtocolCase{"StandardWithStandardEngine", false, Seeder::kStandardEngine, true},
        ProtocolCase{"StandardWithAria2", false, Seeder::kAria2, true},
        ProtocolCase{"CompressedText", true, Seeder::kPrivateEngine, true, Payload::kText, true},
        ProtocolCase{"CompressedRandom", true, Seeder::kPrivateEngine, true, Payload::kRandom,
                     true},
        ProtocolCase{"UncompressedText", true, Seeder::kPrivateEngine, true, Payload::kText,
                     false}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return info.param.name; });

// One seeding session with compressed transfer serves two torrents of one
// layout (same size and pieces) and different content to one downloader at
// once. The seeder deflates a block once for all the connections that ask
// for it; neither download may ever get a block of the other.
class SharedSeederTest : public engine_testing::EngineFixture {
protected:
    SharedSeederTest() { privateProtocolId_ = kProtocolId; }
};

TEST_F(SharedSeederTest, TwoTorrentsOfOneLayoutArriveIntactAndCompressed) {
    // The seeder's release layout: a manifest, the torrents, the files.
    const std::string release = sandbox_.Path("release");
    std::filesystem::create_directories(release + "/torrents");
    std::filesystem::create_directories(release + "/www/files");
    const std::uint16_t trackerPort = engine_testing::FreePort();
    const std::vector<std::string> names = {"first.bin", "second.bin"};
    std::vector<std::string> hashes, infoHashes, torrents;
    std::ofstream manifest(release + "/manifest");
    for (const std::string& name : names) {
        const std::string file = release + "/www/files/" + name;
        MakeTextPayload(file, kProtocolPayloadSize, name);
        hashes.push_back(engine_testing::FileSha1(file));
        infoHashes.emplace_back();
        torrents.push_back(release + "/torrents/" + name + ".torrent");
        WriteFile(
            torrents.back(),
            engine_testing::MakeTorrent(
                {.content = file,
                 .trackers = {"http://127.0.0.1:" + std::to_string(trackerPort) + "/announce"},
                 .webSeeds = {},
                 .pieceSize = 64 * 1024},
                &infoHashes.back()));
        manifest << name << ' ' << kProtocolPayloadSize << ' ' << hashes.back() << '\n';
    }
    manifest.close();
    ASSERT_NE(hashes[0], hashes[1]);
    engine_testing::Opentracker tracker(sandbox_, infoHashes, trackerPort);
    ASSERT_TRUE(tracker.ok());

    auto seeder = engine_testing::StartEngineSeeder(
        sandbox_, "--release", release,
        {QStringLiteral("--protocol-id"), QString::fromLatin1(kProtocolId),
         QStringLiteral("--private"), QStringLiteral("--compressed")});
    ASSERT_TRUE(seeder->WaitForOutput(QStringLiteral("seeding"), 30000))
        << seeder->output().toStdString();

    const std::uint64_t before = REZA_Traffic.p2p.load() + REZA_Traffic.utp.load();
    std::vector<REZA_TaskHandle> tasks;
    for (std::size_t i = 0; i < names.size(); ++i) {
        tasks.push_back(Start(torrents[i], sandbox_.Path("download" + std::to_string(i)), u"",
                              false, true, true));
        ASSERT_NE(tasks.back(), nullptr);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(
            WaitFor([&] { return REZA_Downloader_GetState(tasks[i]) == REZA_STATE_SEEDING; },
                    std::chrono::seconds(90)))
            << names[i] << ": state " << REZA_Downloader_GetState(tasks[i]);
        EXPECT_EQ(engine_testing::FileSha1(sandbox_.Path("download" + std::to_string(i)) + "/" +
                                           names[i]),
                  hashes[i])
            << names[i];
    }
    // Both arrived deflated: far fewer payload bytes than the payloads.
    const std::int64_t received = PayloadBytesOnceDisconnected(before, tasks);
    ASSERT_GE(received, 0);
    EXPECT_LT(received, kProtocolPayloadSize);
    for (REZA_TaskHandle task : tasks)
        REZA_Downloader_Release(task, 0);
}

}  // namespace
