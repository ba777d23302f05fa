// The whole way of a report: the program's own query and GET to the local
// publisher's nginx on 127.0.0.1, the log its /stat location writes, and
// reza_stats reading that log back field for field, with the version the
// program's agent names.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProgramVersion.h"
#include "report/StatisticsReport.h"
#include "tests/stats/StatsCli.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/TestSandbox.h"

namespace {

using stats_testing::Query;
using stats_testing::RunStats;
using stats_testing::Value;

TEST(StatsPublisher, ReportsSentByTheProgramAreReadBackFromThePublishersLog) {
    testing_support::TestSandbox sandbox;
    std::filesystem::create_directories(sandbox.Path("payloads"));
    const std::string payload = sandbox.Path("payloads/data1.pak");
    testing_support::WriteFile(payload, std::string(4096, 'p'));
    testing_support::LocalPublisherOptions options;
    options.payloads = {payload};
    options.seeder = false;
    testing_support::LocalPublisher publisher(sandbox, options);
    ASSERT_TRUE(publisher.ready()) << publisher.error();

    // Paths with what a query cannot carry as it is: a space, '&', '#', '%',
    // '+', a quote, a backslash and a byte above 0x7F (one byte per
    // character up to U+00FF, as the program sends a path).
    const std::vector<std::string> paths = {"Game\\data 1&b#c%d+e\".bin", "caf\xE9\\x.bin", ""};
    const std::vector<int> codes = {7, 3, 0};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        report::ReportFields f;
        f.userIp = "10.0.0.7";
        f.uid = "84FFD3F1327729431DF22D866272E5C4";
        f.url = paths[i];
        f.result = codes[i];
        f.snapshot = std::make_shared<zalt::downloader::detial::transfers>(
            zalt::downloader::detial::transfers{5000, 600, 70, 8, 99.9f});
        f.downloadBytes = 4000;
        f.downloadTime = static_cast<std::int64_t>(i);
        f.p2pBytes = 1;
        f.p2spBytes = 2;
        f.utpBytes = 3;
        f.processName = "Re Vudovizazo&.bin";
        const std::string url = "http://127.0.0.1:18931/stat?" + report::BuildReportQuery(f);
        ASSERT_TRUE(report::HttpGetStatusOk(url.c_str())) << url;
    }
    publisher.Stop();  // nginx writes its log out

    const std::string db = sandbox.Path("stats.db");
    const auto run = RunStats({"ingest", db, publisher.releaseDirectory() + "/run/stat.log"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Value(run.out, "reports"), "3") << run.out;
    EXPECT_EQ(Value(run.out, "skipped"), "0") << run.out;
    const auto rows = Query(db,
                            "SELECT result, url, processName, userip, version, progress, "
                            "downloadtime, utpdownloadbytes FROM reports ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    const std::string version(kDownloaderVersion.begin(), kDownloaderVersion.end());
    const std::vector<std::string> urls = {"Game\\data 1&b#c%d+e\".bin", "caf\xC3\xA9\\x.bin", ""};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i],
                  (std::vector<std::string>{std::to_string(codes[i]), urls[i], "Re Vudovizazo&.bin",
                                            "10.0.0.7", version, "99", std::to_string(i), "3"}));
    }
    const auto summary = RunStats({"summary", db});
    EXPECT_EQ(Value(summary.out, "players_version_" + version), "1") << summary.out;
}

}  // namespace
