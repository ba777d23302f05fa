// The main window's information-file step on the offscreen platform, with a
// signed release served by our test server: the version check worker, which
// fetches the release once and hands the window its table for message 1027,
// the information worker after a failed update, and the program's end when
// that worker cannot fetch the release.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>

#include "app/KORUDownloadDlg.h"
#include "config/StartupSettings.h"
#include "platform/MessageBox.h"
#include "platform/RegistryStore.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/TestSandbox.h"
#include "update/SelfUpdate.h"

using testing_support::HttpFault;
using testing_support::WaitFor;

namespace {

constexpr const char16_t* kProductKey = u"Software\\Tarnwell\\InformationStepTest";
const char* const kInfoPath = "/downloader/DownloaderInfo.txt";

const std::string kTwoFiles =
    "FileCount=2;\nDownLoaderVersion=1.0.0.34803;\nDownLoaderUrl=http://127.0.0.1:1/d.bin;\n"
    "CurUrl=http://h/1.zip;http://h/2.zip;\nBackupUrl=;http://b/2.zip;\n"
    "TorrentUrl=http://t/1.zip;http://t/2.zip;\n";
const std::string kNewer = "FileCount=1;\nDownLoaderVersion=1.0.0.34804;\n";

class TestWindow : public CDemo_QxDownloadDlg {
public:
    using CDemo_QxDownloadDlg::OnInitDialog;
};

struct StepCase {
    const char* name;
    bool updateFailed;              // the table reader only, at initialisation
    std::string infoFile;           // what the server publishes
    std::vector<HttpFault> faults;  // queued on the information file
    const char16_t* statusStart;    // the status line's final text starts so
    bool ready;                     // start and browse enabled
    bool ended;                     // message box shown and the dialog ended
    std::size_t requests;           // fetches of the information file
    bool slow = false;              // the information file trickles in
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

HttpFault Trickle() {
    HttpFault f;
    f.kind = HttpFault::kSlow;
    f.chunkBytes = 16;
    f.delay = std::chrono::milliseconds(150);
    f.count = 1;
    return f;
}

HttpFault NotFound() {
    HttpFault f;
    f.kind = HttpFault::kStatus;
    f.status = 404;
    return f;
}

class InformationStepTest : public ::testing::TestWithParam<StepCase> {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        config::SetProductRegistryKey(kProductKey);
        config::SetLogDirectory(sandbox_.Path("tmp/NURADownloader"));
        platform::SetMessageBoxHandler(
            [this](const QString& text, const QString& caption, unsigned) {
                boxes_.push_back(caption + QLatin1Char('\t') + text);
                return platform::kIdOk;
            });
        std::filesystem::create_directories(sandbox_.Path("www/downloader"));
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        // An out-of-date window updates a stand-in program, never this test.
        testing_support::WriteFile(sandbox_.Path("program"), "program");
        update::SelfUpdateSystem system;
        system.executablePath = sandbox_.Path("program");
        system.startProcess = [](const std::string&, const std::vector<std::string>&) {
            return true;
        };
        system.endProcess = []() {};
        update::ReplaceSelfUpdateSystem(system);
    }
    void TearDown() override {
        update::ReplaceSelfUpdateSystem(std::nullopt);
        window_.reset();
        platform::SetMessageBoxHandler({});
    }

    bool Enabled(int id) { return window_->Control(id)->isEnabled(); }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    std::unique_ptr<TestWindow> window_;
    QStringList boxes_;
};

TEST_P(InformationStepTest, ReadyOutOfDateOrEnded) {
    const StepCase& c = GetParam();
    testing_support::PublishSignedInfo(testing_support::TestReleaseKey(),
                                       sandbox_.Path("www") + kInfoPath, c.infoFile);
    for (const HttpFault& f : c.faults) {
        server_->AddFault(kInfoPath, f);
    }
    testing_support::LogRecorder log;
    window_ = std::make_unique<TestWindow>();
    window_->SetInformationSource(server_->Url(kInfoPath), {2, std::chrono::milliseconds(0)},
                                  testing_support::TestReleaseKey().PublicKeyBase64());
    app::StartOptions options;
    options.updateFailed = c.updateFailed;
    window_->SetStartOptions(options);
    ASSERT_TRUE(window_->OnInitDialog());
    // The network is never waited on by the window: a slow server leaves
    // the initialisation done and the step still under way.
    if (c.slow) {
        EXPECT_FALSE(Enabled(CDemo_QxDownloadDlg::kStartButton));
        EXPECT_TRUE(boxes_.isEmpty());
    }

    // The worker's last visible effect: the step's final status text.
    const QString start = QString::fromStdU16String(c.statusStart);
    ASSERT_TRUE(WaitFor([&]() {
        return window_->statusText().startsWith(start) &&
               (!c.ready || Enabled(CDemo_QxDownloadDlg::kStartButton)) &&
               (!c.ended || !boxes_.isEmpty());
    })) << window_->statusText().toStdString();

    EXPECT_EQ(Enabled(CDemo_QxDownloadDlg::kStartButton), c.ready);
    EXPECT_EQ(Enabled(CDemo_QxDownloadDlg::kBrowseButton), c.ready);
    EXPECT_EQ(server_->RequestCount(kInfoPath), c.requests);
    if (c.ended) {
        EXPECT_EQ(boxes_,
                  QStringList{QStringLiteral("warning\t 从服务器获取下载信息失败，程序退出！")});
        EXPECT_EQ(window_->result(), CDemo_QxDownloadDlg::kIdCancel);
        const auto records = log.records();
        const std::string failed =
            testing_support::LogRecorder::Expected({diag::LogId::kInfoDownloadFailed})[0];
        EXPECT_NE(std::find(records.begin(), records.end(), failed), records.end());
    } else {
        EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(QLatin1Char('\n')).toStdString();
    }
    if (c.ready) {
        const config::PackageFileTable& table = window_->state().packageFiles;
        EXPECT_EQ(table.fileCount, 2u);
        EXPECT_EQ(std::u16string(table.torrentUrl[1].data()), u"http://t/2.zip");
        EXPECT_EQ(std::u16string(table.backupUrl[0].data()), u"");
        EXPECT_EQ(std::u16string(table.backupUrl[1].data()), u"http://b/2.zip");
        EXPECT_NE(window_->state().betweenFilesEvent, nullptr);
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(kProductKey, &key, nullptr), platform::kRegSuccess);
        char16_t version[32] = {};
        ASSERT_EQ(key.QueryString(u"Version", version, 32), platform::kRegSuccess);
        EXPECT_EQ(std::u16string(version), u"1.0.0.34803");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InformationStepTest,
    ::testing::Values(
        // One fetch of the release serves both the version and the table.
        StepCase{"OrdinaryStartReady", false, kTwoFiles, {}, u"预计下载包大小为", true, false, 1},
        StepCase{
            "AfterFailedUpdateReady", true, kTwoFiles, {}, u"预计下载包大小为", true, false, 1},
        StepCase{"AfterFailedUpdateSlowServer",
                 true,
                 kTwoFiles,
                 {Trickle()},
                 u"预计下载包大小为",
                 true,
                 false,
                 1,
                 true},
        StepCase{"OrdinaryStartSlowServer",
                 false,
                 kTwoFiles,
                 {Trickle()},
                 u"预计下载包大小为",
                 true,
                 false,
                 1,
                 true},
        StepCase{"OutOfDate", false, kNewer, {}, u"非最新版本，需要更新...!", false, false, 1},
        StepCase{
            "FirstFetchFails", false, kTwoFiles, {NotFound()}, u"更新检查失败!", false, false, 2},
        StepCase{"AfterFailedUpdateFetchFailsAndProgramEnds",
                 true,
                 kTwoFiles,
                 {NotFound()},
                 u"",
                 false,
                 true,
                 2}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

}  // namespace
