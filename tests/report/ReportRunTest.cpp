// One run of the real window against the local publisher on 127.0.0.1, its
// reports going to a recording endpoint: start-up, the start command, the
// task's creation, the engine's completion and the release on exit arrive
// in that order, with the download's counters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <filesystem>

#include "app/KORUDownloadDlg.h"
#include "config/StartupSettings.h"
#include "platform/MessageBox.h"
#include "report/StatisticsReport.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/TestSandbox.h"
#include "update/SignedRelease.h"

namespace {

using report_testing::Field;
using testing_support::WaitFor;

// The payload is 3 MiB plus an odd remainder (3145728 + 4321 = 3150049 bytes), so
// totaldownloadbytes is checked against a size that is not a round number.
constexpr std::int64_t kPayloadSize = 3 * 1024 * 1024 + 4321;

// Re-exports OnInitDialog as public so the test can run the window's set-up itself.
class TestWindow : public CDemo_QxDownloadDlg {
public:
    using CDemo_QxDownloadDlg::OnInitDialog;
};

// std::stoull throws when Field gives "" for an absent key or when the value is not numeric, and
// the throw fails the test.
std::uint64_t Number(const std::string& target, const char* key) {
    return std::stoull(Field(target, key));
}

TEST(ReportRun, ADownloadRunReportsItsStepsInOrder) {
    testing_support::TestSandbox sandbox;
    sandbox.ApplyToThisProcess();
    config::SetProductRegistryKey(u"Software\\Tarnwell\\ReportRunTest");
    config::SetLogDirectory(sandbox.Path("tmp/NURADownloader"));
    std::filesystem::create_directories(sandbox.Path("tmp/NURADownloader"));
    std::vector<QString> boxes;
    // Every message box is answered OK and its text kept, so the run never blocks on one and the
    // end of the test can require that none appeared.
    platform::SetMessageBoxHandler([&](const QString& text, const QString&, unsigned) {
        boxes.push_back(text);
        return platform::kIdOk;
    });

    const std::string payload = sandbox.Path("payloads/data1.pak");
    engine_testing::MakePayload(payload, kPayloadSize, 11);
    testing_support::LocalPublisherOptions options;
    options.payloads = {payload};
    testing_support::LocalPublisher publisher(sandbox, options);
    ASSERT_TRUE(publisher.ready()) << publisher.error();

    std::filesystem::create_directories(sandbox.Path("www"));
    // The endpoint serves a file at /stat so report GETs get a 200, and the statistics URL ends in
    // '?' so each report appends its query to it.
    testing_support::WriteFile(sandbox.Path("www/stat"), "ok\n");
    testing_support::HttpTestServer endpoint(sandbox.Path("www"));
    config::SetStatisticsUrl(endpoint.Url("/stat?"));

    auto window = std::make_unique<TestWindow>();
    window->SetInformationSource(testing_support::LocalPublisher::InfoUrl(),
                                 {1, std::chrono::milliseconds(0)}, update::ReleaseKeySetting());
    app::StartOptions start;
    start.updateFailed = true;  // prepares at once, without the version check
    window->SetStartOptions(start);
    window->SetSavePathCheck([](QWidget*, const std::u16string&) { return platform::kIdOk; });
    ASSERT_TRUE(window->OnInitDialog());
    window->show();
    QWidget* startButton = window->Control(CDemo_QxDownloadDlg::kStartButton);
    // Waits until preparation has enabled the start button, which the click below needs.
    ASSERT_TRUE(WaitFor([&] { return startButton->isEnabled(); }));

    // The result dialog that ends the package is closed as soon as it shows.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, []() {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    // Polls every 100 ms and rejects any active modal dialog, so the run never waits on a person.
    closer.start(100);
    // Wall-clock seconds before the click; every report's downloadtime must fit within the seconds
    // between this and the end.
    const std::int64_t started = std::time(nullptr);
    QTest::mouseClick(startButton, Qt::LeftButton);
    // Waits up to 120 seconds for the one payload to be counted complete while a task is still
    // current; on timeout the window's status text is printed.
    ASSERT_TRUE(WaitFor(
        [&] {
            return window->state().packageFiles.completedCount == 1 &&
                   window->state().currentTask.load() != nullptr;
        },
        std::chrono::seconds(120)))
        << window->statusText().toStdString();
    // The exit in a later second than the completion, so that the release's
    // time differs from the completion's.
    const std::int64_t completed = std::time(nullptr);
    ASSERT_TRUE(WaitFor([&] { return std::time(nullptr) > completed; }, std::chrono::seconds(5)));
    // Closing the window yields the fifth report; the flush waits up to 30 seconds for queued
    // reports to reach the endpoint before they are read.
    window->OnCancel();
    report::FlushStatisticsReports(std::chrono::seconds(30));
    const std::int64_t ended = std::time(nullptr);

    std::vector<std::string> reports;
    std::vector<std::string> codes;
    for (const auto& r : endpoint.Requests()) {
        reports.push_back(r.target);
        codes.push_back(Field(r.target, "result"));
    }
    // Given the order of the run, the codes are 7 at start-up, 8 for the start command, 3 at the
    // task's creation, 0 at completion and 4 at the release.
    EXPECT_EQ(codes, (std::vector<std::string>{"7", "8", "3", "0", "4"}));
    ASSERT_EQ(reports.size(), 5u);
    // The first two reports come before any task exists, so they carry no path and no bytes.
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(Field(reports[i], "url"), "");
        EXPECT_EQ(Field(reports[i], "totaldownloadbytes"), "0");
    }
    // The task's creation report already names the payload file, but no time or bytes have passed
    // yet.
    EXPECT_EQ(Field(reports[2], "url"), "data1.pak");
    EXPECT_EQ(Field(reports[2], "downloadtime"), "0");
    EXPECT_EQ(Field(reports[2], "downloadbytes"), "0");
    const std::uint64_t size = static_cast<std::uint64_t>(kPayloadSize);
    for (std::size_t i : {3u, 4u}) {
        EXPECT_EQ(Field(reports[i], "url"), "data1.pak");
        EXPECT_EQ(Number(reports[i], "totaldownloadbytes"), size);
        EXPECT_EQ(Field(reports[i], "progress"), "100");
        EXPECT_LE(std::stoll(Field(reports[i], "downloadtime")), ended - started);
    }
    // Completion was reported no later than the wait above ended, and the release comes after a
    // new second began, so its downloadtime must be at least one greater.
    const std::int64_t atCompletion = std::stoll(Field(reports[3], "downloadtime"));
    EXPECT_LE(atCompletion, completed - started);
    EXPECT_GE(std::stoll(Field(reports[4], "downloadtime")), atCompletion + 1);
    // Only when a traffic baseline was recorded is the release's downloadbytes compared, as the
    // payload size minus that baseline.
    if (REZA_Traffic.baselineRecorded.load() != 0) {
        EXPECT_EQ(Number(reports[4], "downloadbytes"),
                  size - REZA_Traffic.baselineDownloadedBytes.load());
    }
    // At least one of the three transport counters must have counted bytes, whichever way the
    // publisher served them.
    EXPECT_GT(Number(reports[4], "p2pdownloadbytes") + Number(reports[4], "p2spdownloadbytes") +
                  Number(reports[4], "utpdownloadbytes"),
              0u);
    EXPECT_TRUE(boxes.empty());
    window.reset();
    // Restores the process-wide settings this test changed, after the window is gone.
    config::SetStatisticsUrl("");
    platform::SetMessageBoxHandler({});
}

}  // namespace
