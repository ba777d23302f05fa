// The version check's decisions and the table reader, with the information
// file served by our test server and the log read through a glog sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diag/LogMessages.h"
#include "platform/TextCodec.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSandbox.h"
#include "update/SelfUpdate.h"
#include "update/VersionCheck.h"

namespace {

using diag::LogId;

using testing_support::LogRecorder;

std::vector<std::string> Expected(const std::vector<LogId>& ids) {
    return LogRecorder::Expected(ids);
}

class RecordingHost : public update::VersionCheckHost {
public:
    void SetStatusText(const std::u16string& text) override { statusTexts.push_back(text); }
    void PrepareDownload() override { ++prepareCalls; }
    std::vector<std::u16string> statusTexts;
    int prepareCalls = 0;
};

class VersionCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        std::filesystem::create_directories(sandbox_.Path("www"));
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        // The update branch acts on a stand-in program, never on this test.
        testing_support::WriteFile(sandbox_.Path("program"), "program");
        update::SelfUpdateSystem system;
        system.executablePath = sandbox_.Path("program");
        system.startProcess = [this](const std::string& program,
                                     const std::vector<std::string>& arguments) {
            started_.push_back(program + " " + arguments.at(0));
            return true;
        };
        system.endProcess = []() {};
        update::ReplaceSelfUpdateSystem(system);
    }
    void TearDown() override { update::ReplaceSelfUpdateSystem(std::nullopt); }
    update::InfoFileSource Source() const {
        return {server_->Url("/downloader/DownloaderInfo.txt"), {2, std::chrono::milliseconds(0)}};
    }
    void Publish(const std::string& text) {
        std::filesystem::create_directories(sandbox_.Path("www/downloader"));
        testing_support::WriteFile(sandbox_.Path("www/downloader/DownloaderInfo.txt"), text);
    }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    std::vector<std::string> started_;
};

struct DecisionCase {
    const char* name;
    std::string infoFile;  // empty: not published (404)
    std::vector<std::u16string> statusTexts;
    int prepareCalls;
    std::vector<LogId> log;
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionCheckDecisions : public VersionCheckTest,
                              public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(VersionCheckDecisions, UpdatesPreparesOrGivesUp) {
    const DecisionCase& c = GetParam();
    if (!c.infoFile.empty()) {
        Publish(c.infoFile);
    }
    LogRecorder log;
    RecordingHost host;
    EXPECT_EQ(update::VersionCheckThread(&host, Source()), 0);
    EXPECT_EQ(host.statusTexts, c.statusTexts);
    EXPECT_EQ(host.prepareCalls, c.prepareCalls);
    EXPECT_EQ(log.records(), Expected(c.log));
    // Out of date: the side file was started with the information file's URL.
    const bool outOfDate =
        std::find(c.log.begin(), c.log.end(), LogId::kNeedSelfUpdate) != c.log.end();
    EXPECT_EQ(started_, outOfDate ? std::vector<std::string>{sandbox_.Path("program.bin") +
                                                             " bin_start;http://h/new"}
                                  : std::vector<std::string>{});
}

std::string Info(const std::string& versionLine) {
    return "FileCount=1;\n" + versionLine +
           "\nDownLoaderUrl=http://h/new;\nCurUrl=a;\nTorrentUrl=b;\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckDecisions,
    ::testing::Values(
        DecisionCase{"Newer",
                     Info("DownLoaderVersion=1.0.0.34804;"),
                     {u"非最新版本，需要更新...!"},
                     0,
                     {LogId::kNeedSelfUpdate, LogId::kSideFileStarting}},
        DecisionCase{"NewerMinor",
                     Info("DownLoaderVersion=1.0.1.0;"),
                     {u"非最新版本，需要更新...!"},
                     0,
                     {LogId::kNeedSelfUpdate, LogId::kSideFileStarting}},
        DecisionCase{"Same", Info("DownLoaderVersion=1.0.0.34803;"), {}, 1, {}},
        DecisionCase{"Older", Info("DownLoaderVersion=0.9.9.99999;"), {}, 1, {}},
        DecisionCase{"NoDot", Info("DownLoaderVersion=2;"), {}, 1, {}},
        DecisionCase{"ItemMissing", Info(""), {}, 1, {LogId::kVersionNoItem}},
        DecisionCase{"NoEquals",
                     "FileCount;\nDownLoaderVersion 2.0.0.0\n",
                     {},
                     1,
                     {LogId::kVersionNoEquals}},
        DecisionCase{
            "NoSemicolon", "DownLoaderVersion=2.0.0.0\n", {}, 1, {LogId::kVersionNoSemicolon}},
        DecisionCase{"FetchFails", "", {u"更新检查失败!"}, 0, {}}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(VersionCheckTest, NullWindowIsLogged) {
    LogRecorder log;
    EXPECT_EQ(update::VersionCheckThread(nullptr, Source()), 0);
    EXPECT_EQ(log.records(), Expected({LogId::kThreadParamFailed}));
    EXPECT_EQ(server_->Requests().size(), 0u);
}

TEST_F(VersionCheckTest, TableReaderFetchesParsesAndLogs) {
    Publish("FileCount=2;\nCurUrl=http://h/1.zip;\nBackupUrl=x;y;\n");
    LogRecorder log;
    config::PackageFileTable table;
    ASSERT_TRUE(update::ParseDownloaderInfo(Source(), table));
    EXPECT_EQ(table.fileCount, 2u);
    EXPECT_EQ(std::u16string(table.curUrl[0].data()), u"http://h/1.zip");
    EXPECT_EQ(std::u16string(table.backupUrl[1].data()), u"y");
    EXPECT_EQ(log.records(), Expected({LogId::kTorrentUrlFormatError}));
    EXPECT_EQ(testing_support::ReadFile(sandbox_.Path("tmp/DownloaderInfo.txt")).substr(0, 12),
              "FileCount=2;");
}

TEST_F(VersionCheckTest, TableReaderFetchFailureIsLogged) {
    LogRecorder log;
    config::PackageFileTable table;
    EXPECT_FALSE(update::ParseDownloaderInfo(Source(), table));
    EXPECT_EQ(log.records(), Expected({LogId::kInfoDownloadFailed}));
    EXPECT_EQ(table.fileCount, 1u);
    EXPECT_EQ(server_->Requests().size(), 2u);  // every attempt of the policy
}

TEST(InfoFileLocalPath, TemporaryDirectoryAndLastComponent) {
    testing_support::TestSandbox sandbox;
    sandbox.ApplyToThisProcess();
    EXPECT_EQ(update::InfoFileLocalPath("http://127.0.0.1:1/a/b/DownloaderInfo.txt?x=1"),
              sandbox.Path("tmp") + "/DownloaderInfo.txt");
}

}  // namespace
