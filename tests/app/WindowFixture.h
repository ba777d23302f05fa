#pragma once
// The real main window in a sandbox: registry, log and work directories of
// its own, message boxes answered by the test, and the downloader
// information file served from loopback as a release signed with the test
// key. The window is built but not yet initialised; each test starts it the
// way it needs (OnInitDialog, DoModal).
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/KORUDownloadDlg.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestSandbox.h"

namespace app_testing {

// The real window; the statistics reports it sends are recorded.
class TestWindow : public CDemo_QxDownloadDlg {
public:
    using CDemo_QxDownloadDlg::OnInitDialog;
    std::vector<std::pair<int, REZA_TaskHandle>> reports;

protected:
    void SendStatisticsReport(int code, REZA_TaskHandle task) override {
        reports.emplace_back(code, task);
    }
};

// Runs `action` and, once a pop-up menu shows, returns its entries ("-" for
// a separator) and closes it.
QStringList PopupMenuEntries(const std::function<void()>& action);
// Runs `action` and, once a pop-up menu shows, clicks its entry `text`.
void ClickPopupMenuEntry(const std::function<void()>& action, const QString& text);

struct Box {
    QString caption;
    QString text;
};

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QWidget* Control(int id) { return window_->Control(id); }
    // Initialises the window and shows it, as the run does before its loop,
    // and waits until its information worker has prepared the download.
    void StartWindow();
    // Publishes `text` as the signed information file the window reads; its
    // release list names the `archives` (paths below www/) too.
    void PublishInformation(const std::string& text, const std::vector<std::string>& archives = {});
    // Points `window` at the fixture's server and test key.
    void UseTestRelease(TestWindow& window);
    // The "DownPath" value as stored, none when there is none (loading it
    // would fall back to the download directory instead).
    static std::optional<std::u16string> StoredSaveDirectory();
    static void ForgetSaveDirectory();

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    std::unique_ptr<TestWindow> window_;
    std::vector<Box> boxes_;
    int answer_ = 1;  // platform::kIdOk
};

}  // namespace app_testing
