// Real swarms on loopback: opentracker, the engine's seeding helper, aria2c
// and a web seed, against the engine in this process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/PortBlocker.h"
#include "tests/engine/RendezvousTracker.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/support/HttpTestServer.h"

namespace {

using engine_testing::EngineFixture;
using testing_support::ReadFile;
using testing_support::WaitFor;
using testing_support::WriteFile;

constexpr std::int64_t kPayloadSize = 4 * 1024 * 1024 + 12345;

std::mutex g_callsMutex;
std::vector<std::pair<std::int32_t, REZA_TaskHandle>> g_calls;
bool RecordResult(std::int32_t code, REZA_TaskHandle task) {
    std::lock_guard lock(g_callsMutex);
    g_calls.emplace_back(code, task);
    return true;
}

class SwarmTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        {
            std::lock_guard lock(g_callsMutex);
            g_calls.clear();
        }
        REZA_SetResultCallback(&RecordResult);
        seedDir_ = sandbox_.Path("seed");
        payload_ = seedDir_ + "/payload.bin";
        engine_testing::MakePayload(payload_, kPayloadSize, 42);
        payloadHash_ = engine_testing::FileSha1(payload_);
        save_ = sandbox_.Path("download");
        torrent_ = sandbox_.Path("payload.torrent");
    }

    // The torrent (with the tracker first in `trackers` unless given) and the tracker.
    void MakeSwarm(std::vector<std::string> extraTrackers = {},
                   std::vector<std::string> webSeeds = {}) {
        std::string hash;
        // The torrent names the tracker's URL and the tracker must know the
        // torrent's info-hash when it starts: pick the port first.
        trackerPort_ = engine_testing::FreePort();
        std::vector<std::string> trackers = {"http://127.0.0.1:" + std::to_string(trackerPort_) +
                                             "/announce"};
        trackers.insert(trackers.end(), extraTrackers.begin(), extraTrackers.end());
        WriteFile(torrent_, engine_testing::MakeTorrent({.content = payload_,
                                                         .trackers = trackers,
                                                         .webSeeds = webSeeds,
                                                         .pieceSize = 64 * 1024},
                                                        &hash));
        tracker_ = std::make_unique<engine_testing::Opentracker>(sandbox_, std::vector{hash},
                                                                 trackerPort_);
        ASSERT_TRUE(tracker_->ok());
    }

    // What a failed wait shows about the task.
    std::string Describe(REZA_TaskHandle task) {
        REZA_DownloaderInfo info{};
        REZA_GetDownloaderInfo(task, &info);
        std::string out = "state " + std::to_string(info.state) + " progress " +
                          std::to_string(info.progressPercent) + " peers " +
                          std::to_string(info.connectedPeers) + " known " +
                          std::to_string(info.knownPeers) + "\n";
        for (const lt::announce_entry& a : TorrentOf(task).trackers()) {
            out += a.url;
            for (const lt::announce_endpoint& ep : a.endpoints) {
                const auto& ih = ep.info_hashes[lt::protocol_version::V1];
                out += " [fails " + std::to_string(ih.fails) + " error " + ih.last_error.message() +
                       " msg " + ih.message + " updating " + std::to_string(ih.updating) + "]";
            }
            out += "\n";
        }
        return out;
    }

    lt::torrent_handle TorrentOf(REZA_TaskHandle task) {
        return reza::BTKernel::Get(false)->Find(task)->torrent();
    }

    std::string seedDir_, payload_, payloadHash_, save_, torrent_;
    std::uint16_t trackerPort_ = 0;
    std::unique_ptr<engine_testing::Opentracker> tracker_;
};

TEST_F(SwarmTest, DownloadsFromTheEngineSeederWithStatesCallbacksAndBaseline) {
    MakeSwarm();
    // A slow seeder keeps the task in "downloading" long enough to be seen.
    auto seeder = engine_testing::StartEngineSeeder(
        sandbox_, torrent_, seedDir_,
        {QStringLiteral("--upload-limit"), QStringLiteral("2097152")});
    ASSERT_TRUE(seeder->WaitForOutput(QStringLiteral("state 6"), 30000))
        << seeder->output().toStdString();

    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    std::vector<std::int32_t> states;
    bool sawSeederPeer = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::int32_t s = REZA_Downloader_GetState(task);
            if (states.empty() || states.back() != s)
                states.push_back(s);
            REZA_PeerInfoArray* list = nullptr;
            if (REZA_GetDownloaderPeerInfoList(task, &list) == REZA_OK && list != nullptr) {
                for (int i = 0; i < list->count; ++i) {
                    if (std::string(list->entries[i].ip) == "127.0.0.1")
                        sawSeederPeer = true;
                }
            }
            REZA_FreeDownloaderPeerInfoList(list);
            return s == REZA_STATE_SEEDING;
        },
        std::chrono::seconds(90)));
    EXPECT_EQ(states.back(), REZA_STATE_SEEDING);
    EXPECT_NE(std::find(states.begin(), states.end(), REZA_STATE_DOWNLOADING), states.end());
    EXPECT_TRUE(sawSeederPeer);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);

    // First sightings: the baseline at the first "downloading", code 0 once.
    EXPECT_EQ(REZA_Traffic.baselineRecorded.load(), 1);
    EXPECT_LT(REZA_Traffic.baselineDownloadedBytes.load(),
              static_cast<std::uint64_t>(kPayloadSize));
    REZA_Downloader_GetState(task);
    {
        std::lock_guard lock(g_callsMutex);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], std::make_pair(std::int32_t{0}, task));
    }
    // Every payload byte was counted under one connection kind.
    EXPECT_TRUE(WaitFor(
        [] {
            return REZA_Traffic.p2p + REZA_Traffic.utp + REZA_Traffic.p2sp >=
                   static_cast<std::uint64_t>(kPayloadSize);
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(REZA_Traffic.p2sp.load(), 0u);

    // The status file was written when the task finished.
    const std::string statusPath = save_ + "/payload.bin.reza";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(statusPath); }));
    const std::string status = ReadFile(statusPath);
    EXPECT_NE(status.find("11:file-format16:reza resume file"), std::string::npos);
    EXPECT_EQ(status.find("10:unfinished"), std::string::npos) << "a complete task has none";
    REZA_Downloader_Release(task, 0);
}

TEST_F(SwarmTest, ReleaseAndRestartResumesFromTheStatusFileWithoutHashing) {
    MakeSwarm();
    {
        auto seeder = engine_testing::StartEngineSeeder(sandbox_, torrent_, seedDir_);
        REZA_TaskHandle task = Start(torrent_, save_);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
        EXPECT_EQ(REZA_Downloader_Release(task, 0), 0);
    }  // the seeder is gone: nothing can repair the file below
    // Change one byte on disk, keeping the size and the modification time the
    // status file recorded: trusted resume data never sees it, because the
    // payload is not hashed again. (A changed time would make it check.)
    const std::string file = save_ + "/payload.bin";
    const auto recorded = std::filesystem::last_write_time(file);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kPayloadSize / 2);
        f.put('\x5A' ^ ReadFile(file)[kPayloadSize / 2]);
    }
    std::filesystem::last_write_time(file, recorded);
    const std::string changed = engine_testing::FileSha1(file);
    REZA_TaskHandle again = Start(torrent_, save_);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(WaitForState(again, REZA_STATE_SEEDING, 30))
        << "state " << REZA_Downloader_GetState(again) << ", status file:\n"
        << ReadFile(save_ + "/payload.bin.reza").substr(0, 400);
    EXPECT_EQ(engine_testing::FileSha1(file), changed);
    REZA_Downloader_Release(again, 0);
}

// A status file beside a complete payload whose one piece was changed on
// disk: only a trusted file leaves the change; every other one makes the task
// check its files and fetch the piece again.
struct StatusCase {
    const char* name;
    int kind;  // 0 missing, 1 truncated, 2 over 8,000,000 bytes, 3 other format, 4 no
               // info-hash, 5 other torrent, 6 not bencoded, 7 valid (trusted)
};
// Case tables print their names, not their bytes.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusFileTest : public SwarmTest, public ::testing::WithParamInterface<StatusCase> {};

std::string StatusFileFor(const std::string& infoHash, const char* format, std::int64_t size,
                          int pieces, const std::string& padding, std::int64_t mtime = 0) {
    lt::entry e(lt::entry::dictionary_t);
    e["file-format"] = format;
    e["file-version"] = 1;
    if (!infoHash.empty())
        e["info-hash"] = infoHash;
    e["blocks per piece"] = 4;
    e["pieces"] = std::string(static_cast<std::size_t>(pieces), '\x01');
    e["file sizes"] = lt::entry::list_type{lt::entry::list_type{lt::entry(size), lt::entry(mtime)}};
    e["allocation"] = "sparse";
    if (!padding.empty())
        e["zz padding"] = padding;
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

TEST_P(StatusFileTest, OnlyTheEnginesOwnFileOfThisTorrentIsTrusted) {
    MakeSwarm();
    auto seeder = engine_testing::StartEngineSeeder(sandbox_, torrent_, seedDir_);
    std::filesystem::create_directories(save_);
    const std::string file = save_ + "/payload.bin";
    std::filesystem::copy_file(payload_, file);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(3 * 64 * 1024 + 100);
        f.put('\x00');
        f.seekp(3 * 64 * 1024 + 101);
        f.put('\xFF');
    }
    const std::string changed = engine_testing::FileSha1(file);
    ASSERT_NE(changed, payloadHash_);

    const lt::torrent_info info(ReadFile(torrent_), lt::from_span);
    const std::string hash = info.info_hashes().v1.to_string();
    const int pieces = info.num_pieces();
    // The file as it is on disk now, size and time: what the engine wrote.
    struct stat onDisk {};
    ASSERT_EQ(::stat(file.c_str(), &onDisk), 0);
    const std::int64_t mtime = onDisk.st_mtime;
    const std::string valid =
        StatusFileFor(hash, "reza resume file", kPayloadSize, pieces, "", mtime);
    const std::string status = sandbox_.Path("work/payload.qxbt");
    switch (GetParam().kind) {
        case 0:
            break;
        case 1:
            WriteFile(status, valid.substr(0, valid.size() / 2));
            break;
        case 2:
            WriteFile(status, StatusFileFor(hash, "reza resume file", kPayloadSize, pieces,
                                            std::string(8'000'000, 'x')));
            break;
        case 3:
            WriteFile(status,
                      StatusFileFor(hash, "libtorrent resume file", kPayloadSize, pieces, ""));
            break;
        case 4:
            WriteFile(status, StatusFileFor("", "reza resume file", kPayloadSize, pieces, ""));
            break;
        case 5:
            WriteFile(status, StatusFileFor(std::string(20, 'x'), "reza resume file", kPayloadSize,
                                            pieces, ""));
            break;
        case 6:
            WriteFile(status, "<xml>not bencoded</xml>");
            break;
        case 7:
            WriteFile(status, valid);
            break;
    }
    const std::u16string statusWide = Wide(status);
    REZA_TaskHandle task = Start(torrent_, save_, statusWide.c_str());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(file), GetParam().kind == 7 ? changed : payloadHash_);
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StatusFileTest,
    ::testing::Values(StatusCase{"Missing", 0}, StatusCase{"Truncated", 1},
                      StatusCase{"OverTheLimit", 2}, StatusCase{"OtherFormat", 3},
                      StatusCase{"NoInfoHash", 4}, StatusCase{"OtherTorrent", 5},
                      StatusCase{"NotBencoded", 6}, StatusCase{"ValidIsTrusted", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwarmTest, ATrackersReplyRemovesItUntilOneTrackerIsLeft) {
    // Tracker B answers slowly, so A's reply comes first.
    std::filesystem::create_directories(sandbox_.Path("trackerB"));
    WriteFile(sandbox_.Path("trackerB/announce"),
              "d8:completei7e10:incompletei3e8:intervali1800e5:peers0:e");
    testing_support::HttpTestServer trackerB(sandbox_.Path("trackerB"));
    testing_support::HttpFault slow;
    slow.kind = testing_support::HttpFault::kSlow;
    slow.chunkBytes = 20;
    slow.delay = std::chrono::milliseconds(700);
    trackerB.SetFault("/announce", slow);
    const std::string urlB = trackerB.Url("/announce");
    MakeSwarm({urlB});

    REZA_TaskHandle task = Start(torrent_, save_, nullptr);
    ASSERT_NE(task, nullptr);
    const auto urls = [&] {
        std::vector<std::string> out;
        for (const lt::announce_entry& a : TorrentOf(task).trackers())
            out.push_back(a.url);
        return out;
    };
    ASSERT_TRUE(WaitFor([&] { return urls() == std::vector{urlB}; }, std::chrono::seconds(30)));
    // The removal makes the torrent announce to B at once.
    EXPECT_TRUE(WaitFor([&] { return trackerB.RequestCount("/announce") >= 1u; }));
    // B's own reply (7 seeds) arrives and B stays.
    REZA_DownloaderInfo info{};
    ASSERT_TRUE(WaitFor(
        [&] { return REZA_GetDownloaderInfo(task, &info) == REZA_OK && info.swarmSeeds == 7; },
        std::chrono::seconds(30)));
    EXPECT_EQ(urls(), std::vector{urlB});
    REZA_Downloader_Release(task, 0);
}

TEST_F(SwarmTest, DownloadsFromAria2AsAnIndependentPeer) {
    MakeSwarm();
    auto aria = engine_testing::StartAria2Seeder(sandbox_, torrent_, seedDir_);
    ASSERT_TRUE(aria->running());
    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    // aria2c speaks TCP only: every byte lands in the counter of other connections.
    EXPECT_TRUE(WaitFor([] { return REZA_Traffic.p2p >= static_cast<std::uint64_t>(kPayloadSize); },
                        std::chrono::seconds(10)));
    EXPECT_EQ(REZA_Traffic.utp.load(), 0u);
    EXPECT_EQ(REZA_Traffic.p2sp.load(), 0u);
    REZA_Downloader_Release(task, 0);
}

TEST_F(SwarmTest, ReachesATcpOnlyPeerWithoutWaitingForTheUtpAttempt) {
    MakeSwarm();
    // uTP stays on and is tried, but its attempt to aria2c (no uTP) can only
    // end by time-out, here (both the uTP and the connection's) longer than
    // the test: the payload arrives only if the TCP connection started beside
    // it carries the download. aria2c's own connections to us are turned
    // away, so only ours count.
    reza::BTKernel::Get(false)->ChangeSettings([](lt::settings_pack& p) {
        p.set_int(lt::settings_pack::utp_connect_timeout, 3'600'000);
        p.set_int(lt::settings_pack::peer_connect_timeout, 3'600);
        p.set_bool(lt::settings_pack::enable_incoming_tcp, false);
    });
    auto aria = engine_testing::StartAria2Seeder(sandbox_, torrent_, seedDir_);
    ASSERT_TRUE(aria->running());
    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    // Announcing again until aria2c has announced itself and is in the reply.
    auto nextAnnounce = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor(
        [&] {
            if (std::chrono::steady_clock::now() >= nextAnnounce) {
                nextAnnounce += std::chrono::seconds(1);
                TorrentOf(task).force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
            }
            return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING;
        },
        std::chrono::seconds(90)))
        << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    EXPECT_EQ(REZA_Traffic.utp.load(), 0u);
    REZA_Downloader_Release(task, 0);
}

// Two engines exchange the payload over each transport: uTP (what hole
// punching rides on) and TCP. With both on they take whichever connects first.
struct TransportCase {
    const char* name;
    bool utp;
};
void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineTransportTest : public SwarmTest,
                            public ::testing::WithParamInterface<TransportCase> {};

TEST_P(EngineTransportTest, TwoEnginesExchangeThePayload) {
    MakeSwarm();
    // Only this side is restricted: the seeder keeps both transports. Over
    // uTP this side still listens on TCP but turns TCP peers away, so the
    // seeder's TCP connection wins its race and is closed at once: its next
    // attempt must go over uTP alone.
    const bool utp = GetParam().utp;
    reza::BTKernel::Get(false)->ChangeSettings([&](lt::settings_pack& p) {
        p.set_bool(lt::settings_pack::enable_outgoing_utp, utp);
        p.set_bool(lt::settings_pack::enable_incoming_utp, utp);
        p.set_bool(lt::settings_pack::enable_outgoing_tcp, !utp);
        p.set_bool(lt::settings_pack::enable_incoming_tcp, !utp);
    });
    auto seeder = engine_testing::StartEngineSeeder(sandbox_, torrent_, seedDir_);
    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    const auto& used = utp ? REZA_Traffic.utp : REZA_Traffic.p2p;
    const auto& unused = utp ? REZA_Traffic.p2p : REZA_Traffic.utp;
    EXPECT_TRUE(WaitFor([&] { return used.load() >= static_cast<std::uint64_t>(kPayloadSize); },
                        std::chrono::seconds(10)));
    EXPECT_EQ(unused.load(), 0u);
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, EngineTransportTest,
                         ::testing::Values(TransportCase{"Utp", true}, TransportCase{"Tcp", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two engines that learn of each other at the same moment dial each other at
// once: each end then holds its own outgoing connection and the other's
// incoming one, and both ends must drop the same one, or no connection is
// left and the download waits a minute for the next attempt. The rendezvous
// tracker answers both ends' announces together, round after round, each
// round with a new seeder whose listen port is alternately below and above
// this engine's (each end's side of the rule). A round has data within
// seconds; the bound only catches the minute's wait.
class DialRaceTest : public SwarmTest {
protected:
    DialRaceTest() { listenPortFirst_ = engine_testing::FreePortRangeBelow32765(11); }
};

TEST_F(DialRaceTest, EnginesDiallingEachOtherAtOnceKeepAConnection) {
    constexpr int kRounds = 12;
    ASSERT_NE(listenPortFirst_, 0);
    engine_testing::RendezvousTracker tracker;
    ASSERT_TRUE(tracker.ok());
    const int ourPort = reza::BTKernel::Get(false)->session().listen_port();
    for (int round = 0; round < kRounds; ++round) {
        tracker.NewRound();
        const std::string dir = sandbox_.Path("round" + std::to_string(round));
        const std::string payload = dir + "/seed/payload.bin";
        engine_testing::MakePayload(payload, 256 * 1024, static_cast<std::uint32_t>(round));
        const std::string torrent = dir + "/payload.torrent";
        WriteFile(torrent,
                  engine_testing::MakeTorrent(
                      {.content = payload, .trackers = {tracker.AnnounceUrl()}, .webSeeds = {}}));
        const int first = round % 2 == 0 ? ourPort - 500 : ourPort + 500;
        auto seeder = engine_testing::StartEngineSeeder(
            sandbox_, torrent, dir + "/seed",
            {QStringLiteral("--seed-mode"), QStringLiteral("--listen-range"),
             QString::number(first), QString::number(first + 10)});
        ASSERT_TRUE(seeder->WaitForOutput(QStringLiteral("state 6"), 30000))
            << seeder->output().toStdString();
        REZA_TaskHandle task = Start(torrent, dir + "/download");
        ASSERT_NE(task, nullptr);
        // Well below the minute a lost race costs, however slow the machine.
        const bool gotData = WaitFor([&] { return TorrentOf(task).status().total_done > 0; },
                                     std::chrono::seconds(45));
        EXPECT_TRUE(gotData) << "round " << round << ", our port " << ourPort << ", seeder's "
                             << seeder->output().toStdString() << Describe(task);
        REZA_Downloader_Release(task, 0);
        if (!gotData)
            break;
    }
}

// The disk back-end the deployment chose: plain reads and writes by default,
// memory-mapped files when asked. Only the mapped one shows the payload in
// the process's memory map.
struct DiskCase {
    const char* name;
    bool mapped;
};
void PrintTo(const DiskCase& c, std::ostream* os) {
    *os << c.name;
}

class DiskBackendTest : public SwarmTest, public ::testing::WithParamInterface<DiskCase> {
protected:
    DiskBackendTest() { memoryMappedDiskIo_ = GetParam().mapped; }
};

TEST_P(DiskBackendTest, DownloadsThroughTheChosenBackend) {
    MakeSwarm();
    // A slow seeder, so that the files stay open for a while; they close
    // when the download completes.
    auto seeder = engine_testing::StartEngineSeeder(
        sandbox_, torrent_, seedDir_,
        {QStringLiteral("--upload-limit"), QStringLiteral("2097152")});
    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    bool mapped = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            mapped = mapped ||
                     ReadFile("/proc/self/maps").find(save_ + "/payload.bin") != std::string::npos;
            return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING;
        },
        std::chrono::seconds(90)))
        << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    EXPECT_EQ(mapped, GetParam().mapped);
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, DiskBackendTest,
                         ::testing::Values(DiskCase{"ReadWrite", false},
                                           DiskCase{"MemoryMapped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwarmTest, DownloadsFromAWebSeedAlone) {
    testing_support::HttpTestServer web(seedDir_);
    MakeSwarm({}, {web.Url("/payload.bin")});
    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    EXPECT_TRUE(
        WaitFor([] { return REZA_Traffic.p2sp >= static_cast<std::uint64_t>(kPayloadSize); },
                std::chrono::seconds(10)));
    EXPECT_GT(web.RequestCount("/payload.bin"), 0u);
    EXPECT_EQ(REZA_Traffic.p2p + REZA_Traffic.utp, 0u) << "no peer but the web seed";
    REZA_Downloader_Release(task, 0);
}

// A connection that closes hands its byte counts to the next connection to
// the same source; the per-kind counters must still count each byte once.
TEST_F(SwarmTest, KindCountersCountEachByteOnceWhenASourceReconnects) {
    testing_support::HttpTestServer web(seedDir_);
    testing_support::HttpFault cut;
    cut.kind = testing_support::HttpFault::kCutHalfway;
    cut.count = 3;
    web.SetFault("/payload.bin", cut);
    MakeSwarm({}, {web.Url("/payload.bin")});
    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    ASSERT_GE(web.Requests().size(), 4u) << "the web seed reconnected";
    // Every byte of the payload came from the web seed once, and the cut
    // answers' first halves on top.
    std::uint64_t cutHalves = 0;
    const auto requests = web.Requests();
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned long long first = 0, last = 0;
        ASSERT_EQ(std::sscanf(requests[i].range.c_str(), "bytes=%llu-%llu", &first, &last), 2)
            << requests[i].range;
        cutHalves += (last - first + 1) / 2 + 1;
    }
    // A complete task drops its web seed; each connection counts what is left
    // as it ends, so with none left every byte has been counted.
    ASSERT_TRUE(
        WaitFor([&] { return TorrentOf(task).status().num_peers == 0; }, std::chrono::seconds(30)))
        << Describe(task);
    const auto counted = [] { return REZA_Traffic.p2sp + REZA_Traffic.p2p + REZA_Traffic.utp; };
    EXPECT_GE(counted(), std::uint64_t(kPayloadSize));
    EXPECT_LE(counted(), kPayloadSize + cutHalves);
    EXPECT_EQ(REZA_Traffic.p2sp.load(), counted());
    REZA_Downloader_Release(task, 0);
}

struct WebFaultCase {
    const char* name;
    testing_support::HttpFault::Kind kind;
    int status;
};
void PrintTo(const WebFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class WebSeedFaultTest : public SwarmTest, public ::testing::WithParamInterface<WebFaultCase> {};

TEST_P(WebSeedFaultTest, DownloadCompletesFromTheOtherSourcesWithoutBadPieces) {
    std::filesystem::create_directories(sandbox_.Path("web"));
    std::filesystem::copy_file(payload_, sandbox_.Path("web/copy.bin"));
    std::filesystem::copy_file(payload_, sandbox_.Path("web/payload.bin"));
    testing_support::HttpTestServer web(sandbox_.Path("web"));
    testing_support::HttpFault fault;
    fault.kind = GetParam().kind;
    fault.status = GetParam().status;
    fault.location = "/copy.bin";
    web.SetFault("/payload.bin", fault);
    MakeSwarm({}, {web.Url("/payload.bin")});
    auto seeder = engine_testing::StartEngineSeeder(sandbox_, torrent_, seedDir_);

    REZA_TaskHandle task = Start(torrent_, save_);
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 30))
        << Describe(task) << seeder->output().toStdString();
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    EXPECT_GT(web.RequestCount("/payload.bin"), 0u) << "the web seed was tried";
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WebSeedFaultTest,
    ::testing::Values(WebFaultCase{"Redirect", testing_support::HttpFault::kRedirect, 302},
                      WebFaultCase{"TooManyRequests", testing_support::HttpFault::kStatus, 429},
                      WebFaultCase{"Unavailable", testing_support::HttpFault::kStatus, 503},
                      WebFaultCase{"WrongBytesForRange",
                                   testing_support::HttpFault::kWrongRangeBytes, 206}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwarmTest, SaveDirectoryThatCannotBeCreatedEndsInErrorWithResultCode1) {
    MakeSwarm();
    auto seeder = engine_testing::StartEngineSeeder(sandbox_, torrent_, seedDir_);
    WriteFile(sandbox_.Path("plainfile"), "a file, not a directory");
    REZA_TaskHandle task = Start(torrent_, sandbox_.Path("plainfile/sub"));
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_ERROR, 60));
    REZA_Downloader_GetState(task);
    {
        std::lock_guard lock(g_callsMutex);
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0], std::make_pair(std::int32_t{1}, task));
    }
    REZA_Downloader_Release(task, 0);
}

// How an earlier run ended: killed (no status file, the next run checks the
// files) or stopped (its release wrote the status file, which is trusted).
struct InterruptCase {
    const char* name;
    int signal;
    bool statusFileWritten;
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

class InterruptedRunTest : public SwarmTest, public ::testing::WithParamInterface<InterruptCase> {
protected:
    // Bytes of the pieces that are not complete and correct on disk.
    std::int64_t MissingBytes(const std::string& file) {
        const lt::torrent_info info(ReadFile(torrent_), lt::from_span);
        const std::string data = ReadFile(file);
        std::int64_t missing = 0;
        for (lt::piece_index_t p(0); p < info.end_piece(); ++p) {
            const std::int64_t start =
                static_cast<std::int64_t>(static_cast<int>(p)) * info.piece_length();
            const int size = info.piece_size(p);
            const bool have =
                start + size <= static_cast<std::int64_t>(data.size()) &&
                lt::hasher(data.data() + start, size).final() == info.hash_for_piece(p);
            if (!have)
                missing += size;
        }
        return missing;
    }
};

TEST_P(InterruptedRunTest, TheNextRunDownloadsOnlyWhatIsMissing) {
    MakeSwarm();
    auto seeder = engine_testing::StartEngineSeeder(
        sandbox_, torrent_, seedDir_,
        {QStringLiteral("--upload-limit"), QStringLiteral("1048576")});
    const std::string status = sandbox_.Path("work/payload.qxbt");
    {
        auto first = engine_testing::StartEngineSeeder(
            sandbox_, torrent_, save_,
            {QStringLiteral("--status"), QString::fromStdString(status)});
        // Past the middle, so that a run that downloads everything again shows.
        const auto pastHalf = [](const QString& out) {
            const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            return !lines.isEmpty() && lines.last().startsWith(QStringLiteral("progress ")) &&
                   lines.last().mid(9).toInt() >= 40;
        };
        ASSERT_TRUE(first->WaitForOutput(pastHalf, 60000)) << first->output().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(first->pid()), GetParam().signal), 0);
        ASSERT_TRUE(first->WaitForExit(20000));
    }
    ASSERT_EQ(std::filesystem::exists(status), GetParam().statusFileWritten);
    const std::int64_t missing = MissingBytes(save_ + "/payload.bin");
    ASSERT_GT(missing, 0);
    ASSERT_LT(missing, kPayloadSize * 3 / 4);

    const std::u16string statusWide = Wide(status);
    REZA_TaskHandle task = Start(torrent_, save_, statusWide.c_str());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING, 90)) << Describe(task);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/payload.bin"), payloadHash_);
    // Pieces half written when the first run ended may come again, and a
    // block or two may arrive twice at the end: two pieces of slack.
    const std::int64_t downloaded = TorrentOf(task).status().total_payload_download;
    EXPECT_LE(downloaded, missing + 2 * 64 * 1024) << "missing " << missing;
    REZA_Downloader_Release(task, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptedRunTest,
                         ::testing::Values(InterruptCase{"Killed", SIGKILL, false},
                                           InterruptCase{"Stopped", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
