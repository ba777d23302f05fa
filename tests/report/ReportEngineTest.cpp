// Reports about real engine tasks, sent to a recording endpoint on
// 127.0.0.1: the task's path and counters, the baseline, the download time,
// and the codes the engine's result callback sends during a real download.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "app/StartDownloadEngine.h"
#include "config/StartupSettings.h"
#include "report/StatisticsReport.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/PortBlocker.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/HttpTestServer.h"

namespace {

using report_testing::Field;
using testing_support::WaitFor;
using testing_support::WriteFile;

constexpr std::int64_t kPayloadSize = 4 * 1024 * 1024 + 12345;

std::uint64_t Number(const std::string& target, const char* key) {
    return std::stoull(Field(target, key));
}

class ReportEngineTest : public engine_testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        std::filesystem::create_directories(sandbox_.Path("www"));
        WriteFile(sandbox_.Path("www/stat"), "ok\n");
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        config::SetStatisticsUrl(server_->Url("/stat?"));
    }
    void TearDown() override {
        report::FlushStatisticsReports(std::chrono::seconds(20));
        REZA_SetResultCallback(nullptr);
        config::SetStatisticsUrl("");
    }

    // A torrent of one file `name` whose data already lies in seed/.
    std::string MakeSeededTorrent(const std::string& name,
                                  const std::vector<std::string>& trackers = {}) {
        const std::string payload = sandbox_.Path("seed/" + name);
        engine_testing::MakePayload(payload, kPayloadSize, 7);
        const std::string torrent = sandbox_.Path("t.torrent");
        engine_testing::TorrentRecipe recipe;
        recipe.content = payload;
        recipe.trackers = trackers;
        WriteFile(torrent, engine_testing::MakeTorrent(recipe, &hash_));
        return torrent;
    }

    std::vector<std::string> Targets() {
        std::vector<std::string> targets;
        for (const auto& r : server_->Requests()) {
            targets.push_back(r.target);
        }
        return targets;
    }

    std::unique_ptr<testing_support::HttpTestServer> server_;
    std::string hash_;
};

TEST_F(ReportEngineTest, ARealTaskSendsItsPathCountersAndDownloadTime) {
    REZA_TaskHandle task = Start(MakeSeededTorrent("Game Data.bin"), sandbox_.Path("seed"));
    ASSERT_NE(task, nullptr);
    // The task-created report is the first with a task: its clock starts at 0.
    const std::int64_t beforeFirst = std::time(nullptr);
    EXPECT_TRUE(report::SendStatisticsReport(3, task));
    const std::int64_t afterFirst = std::time(nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING));
    // The second report at least a second later, so that its time counts.
    ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > afterFirst; }, std::chrono::seconds(5)));
    const std::int64_t beforeSecond = std::time(nullptr);
    EXPECT_TRUE(report::SendStatisticsReport(4, task));
    const std::int64_t afterSecond = std::time(nullptr);
    REZA_Downloader_Release(task, 0);

    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(Field(targets[0], "result"), "3");
    EXPECT_EQ(Field(targets[0], "url"), "Game Data.bin");
    EXPECT_NE(targets[0].find("&url=Game%20Data.bin&"), std::string::npos) << targets[0];
    EXPECT_EQ(Field(targets[0], "downloadtime"), "0");
    EXPECT_EQ(Field(targets[0], "downloadbytes"), "0");

    EXPECT_EQ(Field(targets[1], "result"), "4");
    EXPECT_EQ(Field(targets[1], "url"), "Game Data.bin");
    EXPECT_EQ(Number(targets[1], "totaldownloadbytes"), static_cast<std::uint64_t>(kPayloadSize));
    EXPECT_EQ(Field(targets[1], "progress"), "100");
    // Whole seconds between the two reports, as the clock read around them.
    const std::int64_t seconds = std::stoll(Field(targets[1], "downloadtime"));
    EXPECT_GE(seconds, beforeSecond - afterFirst);
    EXPECT_LE(seconds, afterSecond - beforeFirst);
    EXPECT_GE(seconds, 1);
    // Checked from disk, never seen downloading: no baseline, nothing since it.
    EXPECT_EQ(Field(targets[1], "downloadbytes"), "0");
}

struct PathCase {
    const char* name;
    std::string fileName;  // UTF-8 on disk
    std::string sent;      // decoded value of "url"
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportTaskPathTest : public ReportEngineTest,
                           public ::testing::WithParamInterface<PathCase> {};

TEST_P(ReportTaskPathTest, OneBytePerUnitUpToFfElseEmpty) {
    REZA_TaskHandle task = Start(MakeSeededTorrent(GetParam().fileName), sandbox_.Path("seed"));
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(report::SendStatisticsReport(9, task));
    REZA_Downloader_Release(task, 0);
    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(Field(server_->Requests()[0].target, "url"), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportTaskPathTest,
                         ::testing::Values(PathCase{"Ascii", "data1.bin", "data1.bin"},
                                           PathCase{"Latin1", "caf\u00e9.bin", "caf\xE9.bin"},
                                           PathCase{"AboveFf", "\u4e2d\u6587.bin", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportEngineTest, ADownloadReportsCreationCompletionAndReleaseWithItsCounters) {
    const std::uint16_t trackerPort = engine_testing::FreePort();
    const std::string torrent = MakeSeededTorrent(
        "payload.bin", {"http://127.0.0.1:" + std::to_string(trackerPort) + "/announce"});
    engine_testing::Opentracker tracker(sandbox_, {hash_}, trackerPort);
    ASSERT_TRUE(tracker.ok());
    // A slow seeder keeps the task downloading long enough for the baseline.
    auto seeder = engine_testing::StartEngineSeeder(
        sandbox_, torrent, sandbox_.Path("seed"),
        {QStringLiteral("--upload-limit"), QStringLiteral("2097152")});
    ASSERT_TRUE(seeder->WaitForOutput(QStringLiteral("state 6"), 30000));

    // As the engine start registers it.
    REZA_SetResultCallback(&app::OnEngineResult);
    REZA_TaskHandle task = Start(torrent, sandbox_.Path("download"));
    ASSERT_NE(task, nullptr);
    const std::int64_t created = std::time(nullptr);
    report::PostStatisticsReport(3, task);
    ASSERT_TRUE(WaitFor([&] { return REZA_Downloader_GetState(task) == REZA_STATE_SEEDING; },
                        std::chrono::seconds(90)));
    const std::int64_t completed = std::time(nullptr);
    ASSERT_TRUE(WaitFor(
        [] {
            return REZA_Traffic.p2p + REZA_Traffic.utp + REZA_Traffic.p2sp >=
                   static_cast<std::uint64_t>(kPayloadSize);
        },
        std::chrono::seconds(10)));
    // The release's report, as the window sends it, in a later second than
    // the completion's.
    ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > completed; }, std::chrono::seconds(5)));
    report::PostStatisticsReport(REZA_Downloader_GetState(task) == REZA_STATE_SEEDING ? 4 : 2,
                                 task);
    REZA_Downloader_Release(task, 0);
    report::FlushStatisticsReports(std::chrono::seconds(30));

    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(Field(targets[0], "result"), "3");
    EXPECT_EQ(Field(targets[1], "result"), "0") << "from the engine's state query";
    EXPECT_EQ(Field(targets[2], "result"), "4");
    ASSERT_EQ(REZA_Traffic.baselineRecorded.load(), 1);
    const std::uint64_t baseline = REZA_Traffic.baselineDownloadedBytes.load();
    EXPECT_EQ(Field(targets[0], "downloadbytes"), "0");
    EXPECT_EQ(Field(targets[0], "downloadtime"), "0");
    for (const std::string& t : {targets[1], targets[2]}) {
        EXPECT_EQ(Field(t, "url"), "payload.bin");
        EXPECT_EQ(Number(t, "totaldownloadbytes"), static_cast<std::uint64_t>(kPayloadSize));
        EXPECT_EQ(Number(t, "downloadbytes"), kPayloadSize - baseline);
        EXPECT_EQ(Field(t, "progress"), "100");
        EXPECT_LE(std::stoll(Field(t, "downloadtime")), std::int64_t(std::time(nullptr)) - created);
    }
    // The completion's report comes when the engine first sees the task
    // complete; the release's at least a second after that.
    const std::int64_t atCompletion = std::stoll(Field(targets[1], "downloadtime"));
    EXPECT_LE(atCompletion, completed - created);
    EXPECT_GE(std::stoll(Field(targets[2], "downloadtime")), atCompletion + 1);
    EXPECT_GE(std::stoll(Field(targets[2], "downloadtime")), 1);
    // The last report sees every payload byte under one connection kind.
    EXPECT_GE(Number(targets[2], "p2pdownloadbytes") + Number(targets[2], "utpdownloadbytes") +
                  Number(targets[2], "p2spdownloadbytes"),
              static_cast<std::uint64_t>(kPayloadSize));
    EXPECT_EQ(Field(targets[2], "p2spdownloadbytes"), "0");
}

}  // namespace
