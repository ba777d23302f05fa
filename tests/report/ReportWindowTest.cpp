// The real main window's reports on the offscreen platform: its start-up
// report leaves the window free while the endpoint keeps silent, and a
// failed update check shown from a worker is reported once.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <thread>

#include "app/KORUDownloadDlg.h"
#include "config/StartupSettings.h"
#include "platform/MessageBox.h"
#include "report/StatisticsReport.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TestSandbox.h"

namespace {

using report_testing::Field;
using testing_support::WaitFor;

// Makes OnInitDialog callable from the test.
class TestWindow : public CDemo_QxDownloadDlg {
public:
    using CDemo_QxDownloadDlg::OnInitDialog;
};

class ReportWindowTest : public ::testing::Test {
protected:
    // Each test gets a sandbox, message boxes that always answer OK, a server holding a signed
    // information file and a /stat page, and a window told to start as after a failed update.
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        config::SetProductRegistryKey(u"Software\\Tarnwell\\ReportWindowTest");
        config::SetLogDirectory(sandbox_.Path("tmp/NURADownloader"));
        platform::SetMessageBoxHandler(
            [](const QString&, const QString&, unsigned) { return platform::kIdOk; });
        std::filesystem::create_directories(sandbox_.Path("www"));
        // The file is signed with the same test key whose public half the window receives below.
        testing_support::PublishSignedInfo(testing_support::TestReleaseKey(),
                                           sandbox_.Path("www/DownloaderInfo.txt"),
                                           "FileCount=1;\nCurUrl=a;\nTorrentUrl=b;\n");
        testing_support::WriteFile(sandbox_.Path("www/stat"), "ok\n");
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        window_ = std::make_unique<TestWindow>();
        window_->SetInformationSource(server_->Url("/DownloaderInfo.txt"),
                                      {1, std::chrono::milliseconds(0)},
                                      testing_support::TestReleaseKey().PublicKeyBase64());
        app::StartOptions options;
        options.updateFailed = true;
        window_->SetStartOptions(options);
    }
    // Flushes pending reports first, then destroys the window and restores the process-wide
    // settings.
    void TearDown() override {
        report::FlushStatisticsReports(std::chrono::seconds(20));
        window_.reset();
        config::SetStatisticsUrl("");
        platform::SetMessageBoxHandler({});
    }

    // Targets sent to /stat whose result field equals the code, in arrival order.
    std::vector<std::string> ReportsWithCode(const char* code) {
        std::vector<std::string> found;
        for (const auto& r : server_->Requests()) {
            if (r.path == "/stat" && Field(r.target, "result") == code) {
                found.push_back(r.target);
            }
        }
        return found;
    }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    std::unique_ptr<TestWindow> window_;
};

TEST_F(ReportWindowTest, StartUpReportLeavesTheWindowFreeWhileTheEndpointIsSilent) {
    report_testing::SilentEndpoint silent;
    config::SetStatisticsUrl(silent.Url("/stat?"));
    // OnInitDialog must return while its start-up report, code 7, is still unanswered.
    ASSERT_TRUE(window_->OnInitDialog());
    // The window's set-up is over while its report still waits for an answer.
    std::string line;
    ASSERT_TRUE(silent.NextRequest(line));
    EXPECT_EQ(Field(line.substr(4), "result"), "7");
    // The client still holds the connection, so set-up did not wait for the answer.
    EXPECT_TRUE(silent.ClientStillWaiting());
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Answers the pending report so it completes before TearDown flushes.
    silent.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(ReportWindowTest, AFailedUpdateCheckShownFromAWorkerIsReportedOnce) {
    config::SetStatisticsUrl(server_->Url("/stat?"));
    ASSERT_TRUE(window_->OnInitDialog());
    bool done = false;
    // Sets the status from a thread other than the one that built the window.
    std::thread worker([&] {
        window_->SetStatusText(QStringLiteral("更新检查失败!"));
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }));
    worker.join();
    EXPECT_EQ(window_->statusText(), QStringLiteral("更新检查失败!"));
    report::FlushStatisticsReports(std::chrono::seconds(20));
    // That status text yields exactly one code 6 report, next to the single start-up report.
    EXPECT_EQ(ReportsWithCode("6").size(), 1u);
    EXPECT_EQ(ReportsWithCode("7").size(), 1u);
    // Any other status text sends nothing.
    window_->SetStatusText(QStringLiteral("更新检查失败"));
    report::FlushStatisticsReports(std::chrono::seconds(20));
    EXPECT_EQ(ReportsWithCode("6").size(), 1u);
}

}  // namespace
