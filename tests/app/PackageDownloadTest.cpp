// The package download from end to end: the real main window on the
// offscreen platform, run through DoModal and pressed like a user, against
// the local publisher on the local profile's addresses (nginx, opentracker,
// the engine seeding the release), with the real engine, ZIP extraction and
// result dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "app/KORUDownloadDlg.h"
#include "config/Preferences.h"
#include "config/StartupSettings.h"
#include "package/CDlgDownloadShow.h"
#include "platform/DiskSpace.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/SmallVolume.h"

namespace {

namespace fs = std::filesystem;

// Before main, while the process has its only thread: the engine's threads,
// made later, share the namespace and so see a small volume of the test.
const bool kPrivateMounts = testing_support::EnterPrivateMountNamespace();

struct PayloadFile {
    const char* name;
    std::int64_t size;
};
const std::vector<PayloadFile> kFiles = {{"GameSetup.exe", 3 * 1024 * 1024 + 123},
                                         {"GameData1.bin", 2 * 1024 * 1024 + 7},
                                         {"GameData2.bin", 2 * 1024 * 1024 + 4096}};
// About 0.5 MiB/s for the 7 MiB: every file downloads over several ticks.
constexpr int kPaceSeconds = 14;
using testing_support::LocalPublisher;
using testing_support::LocalPublisherOptions;

constexpr const char16_t* kProductKey = u"Software\\Tarnwell\\PackageDownloadTest";

// What the window held when the package worker had just created a task.
struct Creation {
    REZA_TaskHandle task;
    config::PackageFileTable files;
    std::int32_t previousTaskState;  // the engine state of the task created before, if any
};

// The real window. It keeps the tasks it created, so that the test can end
// them as the end of the process would (the window itself releases only the
// last one).
class TestWindow : public CDemo_QxDownloadDlg {
public:
    std::vector<REZA_TaskHandle> created;
    std::vector<Creation> creations;

protected:
    void SendStatisticsReport(int code, REZA_TaskHandle task) override {
        if (code == 3 && task != nullptr) {
            creations.push_back(
                {task, state().packageFiles,
                 created.empty() ? REZA_STATE_ERROR : REZA_Downloader_GetState(created.back())});
            created.push_back(task);
        }
        CDemo_QxDownloadDlg::SendStatisticsReport(code, task);
    }
};

// What one run of the window showed.
struct RunRecord {
    QStringList statusLines;
    QString resultText;
    app::DownloadInformation information;
    config::PackageFileTable files;
    std::vector<Creation> creations;
    bool timedOut = false;
};

class PackageDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        config::SetProductRegistryKey(kProductKey);
        config::SetLogDirectory(sandbox_.Path("tmp/NURADownloader"));
        fs::create_directories(sandbox_.Path("tmp/NURADownloader"));
        save_ = sandbox_.Path("save");
        fs::create_directories(save_);
        platform::SetFreeSpaceProbe([this](const std::string&) {
            ++freeSpaceQueries_;
            const auto query = static_cast<std::size_t>(freeSpaceQueries_);
            return query <= freeSpaceByQuery_.size() ? freeSpaceByQuery_[query - 1] : freeSpace_;
        });
    }
    void TearDown() override {
        platform::SetFreeSpaceProbe({});
        platform::SetMessageBoxHandler({});
    }

    // Runs the window until the result dialog shows (or `stopWhen` holds, or
    // the time runs out), then leaves through the menu's exit.
    using StopCondition = std::function<bool(TestWindow&, const RunRecord&)>;
    RunRecord Run(const StopCondition& stopWhen = {}) {
        RunRecord record;
        TestWindow window;
        window.SetArchiveFetchRetry({1, std::chrono::milliseconds(0)});
        platform::SetMessageBoxHandler([](const QString&, const QString&, unsigned) {
            return static_cast<int>(platform::kIdYes);  // leaving mid-download: yes
        });
        bool started = false;
        bool leaving = false;
        QTimer robot;
        QElapsedTimer clock;
        clock.start();
        auto leave = [&]() {
            if (!leaving) {
                leaving = true;
                window.GetDownloadInformation(&record.information);
                record.files = window.state().packageFiles;
                record.creations = window.creations;
                QTimer::singleShot(
                    0, &window, [&window]() { window.OnCommand(CDemo_QxDownloadDlg::kCmdExit); });
            }
        };
        QObject::connect(&robot, &QTimer::timeout, [&]() {
            QString status = window.statusText();
            if (record.statusLines.isEmpty() || record.statusLines.back() != status) {
                record.statusLines << status;
            }
            QWidget* start = window.Control(CDemo_QxDownloadDlg::kStartButton);
            if (!started && start->isEnabled() && window.isVisible()) {
                started = true;
                // Outside this tick: the confirmation runs its own loop.
                QTimer::singleShot(0, start, [start]() {
                    QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
                });
            }
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(w);
                if (dialog == nullptr || !dialog->isVisible() || dialog == &window) {
                    continue;
                }
                if (dialog->windowTitle() == QStringLiteral("文件保存目录确定")) {
                    for (auto* b : dialog->findChildren<QAbstractButton*>()) {
                        if (b->text() == QStringLiteral("确定")) {
                            QTimer::singleShot(0, b, [b]() {
                                QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
                            });
                            break;
                        }
                    }
                } else if (auto* result = qobject_cast<CDlgDownloadShow*>(dialog)) {
                    record.resultText = result->resultText();
                    result->reject();
                    leave();
                }
            }
            if (stopWhen && stopWhen(window, record)) {
                leave();
            }
            if (clock.elapsed() > 120000) {
                record.timedOut = true;
                leave();
            }
        });
        robot.start(50);
        window.DoModal();
        robot.stop();
        // The end of the process: every task the window left goes.
        for (REZA_TaskHandle task : window.created) {
            REZA_Downloader_Release(task, 0);
        }
        return record;
    }

    void ExpectDownloaded(const RunRecord& run) { ExpectDownloaded(run, save_); }
    void ExpectDownloaded(const RunRecord& run, const std::string& directory) {
        EXPECT_FALSE(run.timedOut) << run.statusLines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run.resultText.count(QStringLiteral("下载成功")), 3)
            << run.resultText.toStdString();
        EXPECT_EQ(run.information.count, 3);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(platform::WideToUtf8(run.information.records[i].status), "Finished");
            EXPECT_EQ(run.files.fileState[i], config::kFileDownloaded);
            const std::string saved = directory + "/" + kFiles[i].name;
            EXPECT_EQ(platform::WideToUtf8(run.files.savePath[i].data()), saved);
            EXPECT_EQ(engine_testing::FileSha1(saved), engine_testing::FileSha1(Payload(i)));
        }
        EXPECT_EQ(run.files.completedCount, 3u);
    }

    std::string Payload(std::size_t i) const { return sandbox_.Path("payload/") + kFiles[i].name; }
    // Three payloads of their own and a publisher for them (paced, so that
    // every file is seen downloading for a few ticks).
    std::unique_ptr<LocalPublisher> Publish(bool seeder, std::uint32_t seed,
                                            std::vector<std::string> releaseArguments = {}) {
        std::vector<std::string> payloads;
        for (std::size_t i = 0; i < kFiles.size(); ++i) {
            if (!fs::exists(Payload(i))) {
                engine_testing::MakePayload(Payload(i), kFiles[i].size, seed + i);
            }
            payloads.push_back(Payload(i));
        }
        LocalPublisherOptions options;
        options.payloads = payloads;
        options.seeder = seeder;
        options.paceSeconds = kPaceSeconds;
        options.releaseArguments = std::move(releaseArguments);
        return std::make_unique<LocalPublisher>(sandbox_, options);
    }

    // The stored save directory, as the browse button leaves it.
    void PrepareUser() {
        config::PreferenceStore store(config::ProductRegistryKey(),
                                      {[](std::int32_t) {}, [](std::int32_t) {}});
        store.StoreSaveDirectory(platform::Utf8ToWide(save_));
    }

    testing_support::TestSandbox sandbox_;
    std::string save_;
    std::uint64_t freeSpace_ = UINT64_MAX;
    std::vector<std::uint64_t> freeSpaceByQuery_;  // answers of the first queries
    int freeSpaceQueries_ = 0;
};

struct SourceCase {
    const char* name;
    bool seeder;
    std::uint32_t seed;
};
void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageDownloadSources : public PackageDownloadTest,
                               public ::testing::WithParamInterface<SourceCase> {};

TEST_P(PackageDownloadSources, ThreeFilesDownloadAndASecondRunOnlyResumes) {
    auto publisher = Publish(GetParam().seeder, GetParam().seed);
    ASSERT_TRUE(publisher->ready()) << publisher->error();
    PrepareUser();

    RunRecord first = Run();
    ExpectDownloaded(first);
    EXPECT_EQ(freeSpaceQueries_, 3);  // once per file
    EXPECT_FALSE(first.statusLines.filter(QStringLiteral("速度：")).isEmpty());

    // Again, with the status files in place and a release whose payload
    // comes from nowhere (no seeder, a web seed that does not exist): the
    // files are taken as they are, and the disk is not tested again (a
    // too-small answer would stop the run).
    publisher->Stop();
    for (const PayloadFile& f : kFiles) {
        ASSERT_TRUE(fs::exists(sandbox_.Path("tmp/NURADownloader/") + f.name + ".qxbt"));
    }
    auto nowhere =
        Publish(false, 0, {"--replace", "--web-seed-base", "http://127.0.0.1:18931/nowhere/"});
    ASSERT_TRUE(nowhere->ready()) << nowhere->error();
    freeSpace_ = 0;
    freeSpaceQueries_ = 0;
    RunRecord second = Run();
    ExpectDownloaded(second);
    EXPECT_EQ(freeSpaceQueries_, 0);
    EXPECT_TRUE(second.statusLines.filter(QStringLiteral("空间不足")).isEmpty());
    EXPECT_TRUE(second.statusLines.filter(QStringLiteral("速度：")).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Swarm, PackageDownloadSources,
                         ::testing::Values(SourceCase{"FromTheSeeder", true, 9100},
                                           SourceCase{"FromTheWebSeedAlone", false, 9200}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                             return info.param.name;
                         });

// The disk-space test on the first downloading tick, also when a status file
// of an earlier run into another directory lies in the work directory: the
// chosen directory holds none of its data, so nothing continues there.
class TooSmallVolume : public PackageDownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TooSmallVolume, StopsAndOffersAnotherDirectory) {
    auto publisher = Publish(true, 9300);
    ASSERT_TRUE(publisher->ready()) << publisher->error();
    PrepareUser();
    if (GetParam()) {
        testing_support::WriteFile(sandbox_.Path("tmp/NURADownloader/GameSetup.exe.qxbt"),
                                   "d11:file-format16:reza resume filee");
    }
    freeSpace_ = 1024;
    bool startEnabled = true;
    bool browseEnabled = false;
    RunRecord run = Run([&](TestWindow& w, const RunRecord& r) {
        if (r.statusLines.filter(QStringLiteral("空间不足")).isEmpty()) {
            return false;
        }
        startEnabled = w.Control(CDemo_QxDownloadDlg::kStartButton)->isEnabled();
        browseEnabled = w.Control(CDemo_QxDownloadDlg::kBrowseButton)->isEnabled();
        return true;
    });
    EXPECT_FALSE(run.timedOut);
    QStringList lowSpace = run.statusLines.filter(QStringLiteral("空间不足"));
    ASSERT_EQ(lowSpace.size(), 1) << run.statusLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lowSpace.front(), QStringLiteral("空间不足, 请选择大于 300.00 MB 空间"));
    EXPECT_FALSE(fs::exists(sandbox_.Path("tmp/NURADownloader/GameSetup.exe.qxbt")));
    EXPECT_EQ(run.files.startedCount, 1u);
    EXPECT_EQ(run.files.fileState[0], config::kFileNotStarted);
    EXPECT_FALSE(startEnabled);
    EXPECT_TRUE(browseEnabled);
}

// The last file fails the disk test; the user picks another directory and
// starts again. The new run must take the files one at a time, with nothing
// of the first run counting as downloaded.
TEST_F(PackageDownloadTest, RestartAfterTheLastFileFailedTheDiskTestTakesOneFileAtATime) {
    auto publisher = Publish(true, 9500);
    ASSERT_TRUE(publisher->ready()) << publisher->error();
    PrepareUser();
    const std::string other = sandbox_.Path("other");
    fs::create_directories(other);
    freeSpaceByQuery_ = {UINT64_MAX, UINT64_MAX, 1024};
    enum class Step { kFirstRun, kBrowsing, kChosen, kSecondRun } step = Step::kFirstRun;
    std::optional<config::PackageFileTable> failed;
    RunRecord run = Run([&](TestWindow& w, const RunRecord&) {
        QWidget* browse = w.Control(CDemo_QxDownloadDlg::kBrowseButton);
        QWidget* start = w.Control(CDemo_QxDownloadDlg::kStartButton);
        auto click = [](QWidget* button) {
            QTimer::singleShot(0, button, [button]() {
                QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
            });
        };
        switch (step) {
            case Step::kFirstRun:
                if (w.statusText().startsWith(QStringLiteral("空间不足")) && browse->isEnabled()) {
                    failed = w.state().packageFiles;
                    step = Step::kBrowsing;
                    click(browse);
                }
                break;
            case Step::kBrowsing:
                if (auto* dialog =
                        w.findChild<QFileDialog*>(QStringLiteral("saveDirectoryBrowser"));
                    dialog != nullptr && dialog->isVisible()) {
                    dialog->setDirectory(QString::fromStdString(other));
                    dialog->selectFile(QString::fromStdString(other));
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                    step = Step::kChosen;
                }
                break;
            case Step::kChosen:
                if (start->isEnabled()) {
                    step = Step::kSecondRun;
                    click(start);
                }
                break;
            case Step::kSecondRun:
                break;
        }
        return false;
    });
    ASSERT_TRUE(failed.has_value()) << run.statusLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(failed->startedCount, 3u);
    EXPECT_EQ(failed->completedCount, 2u);
    EXPECT_EQ(failed->fileState[2], config::kFileNotStarted);
    EXPECT_EQ(step, Step::kSecondRun);
    const std::vector<Creation>& creations = run.creations;
    ASSERT_EQ(creations.size(), 6u) << run.statusLines.join(QLatin1Char('\n')).toStdString();
    // The second run begins with no file counted, and each of its files'
    // tasks is created only once the one before has completed.
    const Creation& first = creations[3];
    EXPECT_EQ(first.files.completedCount, 0u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first.files.fileState[i], config::kFileNotStarted) << i;
    }
    for (std::size_t k = 4; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(creations[k].previousTaskState == REZA_STATE_FINISHED ||
                    creations[k].previousTaskState == REZA_STATE_SEEDING)
            << creations[k].previousTaskState;
        EXPECT_EQ(creations[k].files.completedCount, k - 3);
    }
    ExpectDownloaded(run, other);
}

INSTANTIATE_TEST_SUITE_P(Volume, TooSmallVolume, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "StatusFileOfAnotherDirectory" : "NoStatusFile";
                         });

// The save directory's volume fills up during the first file (another
// program took the space after the disk-space test): the window shows the
// failure instead of a status line that stalls for ever, and a later start,
// once there is room again, goes on from what is on disk.
TEST_F(PackageDownloadTest, FullDiskFailsTheFileAndALaterStartResumesIt) {
    constexpr std::uint64_t kRoom = 2 * 1024 * 1024;  // of the first file's 3 MiB
    testing_support::SmallVolume volume(save_, 16 * 1024 * 1024);
    if (!volume.mounted()) {
        GTEST_SKIP() << "needs a volume of its own: " << volume.error();
    }
    auto publisher = Publish(true, 9500);
    ASSERT_TRUE(publisher->ready()) << publisher->error();
    PrepareUser();
    ASSERT_TRUE(volume.Fill("other.bin", kRoom));

    RunRecord first = Run([](TestWindow& w, const RunRecord&) {
        return w.state().packageFiles.fileState[0] == config::kFileFailed;
    });
    const std::string lines = first.statusLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(first.timedOut) << lines;
    EXPECT_EQ(first.statusLines.back(), QStringLiteral("失败...")) << lines;
    EXPECT_EQ(first.files.fileState[0], config::kFileFailed);
    EXPECT_EQ(first.files.startedCount, 1u);
    EXPECT_EQ(first.files.completedCount, 0u);
    EXPECT_TRUE(fs::exists(sandbox_.Path("tmp/NURADownloader/GameSetup.exe.qxbt")));

    volume.Free("other.bin");
    freeSpaceQueries_ = 0;
    // What the first file's new task has before anything arrives: the
    // engine takes the pieces on disk, so its first count is already high.
    std::int64_t resumedFrom = 0;
    RunRecord second = Run([&](TestWindow& w, const RunRecord&) {
        if (resumedFrom == 0 && !w.created.empty()) {
            resumedFrom = REZA_Downloader_GetDownloadedBytes(w.created.front());
        }
        return false;
    });
    ExpectDownloaded(second);
    EXPECT_EQ(freeSpaceQueries_, 2);  // the first file continues: its data is there
    EXPECT_GE(resumedFrom, static_cast<std::int64_t>(kRoom / 2));
}

// The same full disk, and the user presses start again in the same run once
// there is room: the failure left start and browse usable and logged which
// file failed and why; the new start goes on from what is on disk.
TEST_F(PackageDownloadTest, FullDiskFailureIsLoggedAndStartWorksAgainWithoutARestart) {
    constexpr std::uint64_t kRoom = 2 * 1024 * 1024;
    testing_support::SmallVolume volume(save_, 16 * 1024 * 1024);
    if (!volume.mounted()) {
        GTEST_SKIP() << "needs a volume of its own: " << volume.error();
    }
    auto publisher = Publish(true, 9600);
    ASSERT_TRUE(publisher->ready()) << publisher->error();
    PrepareUser();
    ASSERT_TRUE(volume.Fill("other.bin", kRoom));
    testing_support::LogRecorder log;

    enum class Step { kFirstTry, kAgain } step = Step::kFirstTry;
    bool browseEnabled = false;
    std::int64_t resumedFrom = -1;
    RunRecord run = Run([&](TestWindow& w, const RunRecord&) {
        QWidget* start = w.Control(CDemo_QxDownloadDlg::kStartButton);
        if (step == Step::kFirstTry && w.state().packageFiles.fileState[0] == config::kFileFailed &&
            w.statusText() == QStringLiteral("失败...") && start->isEnabled()) {
            browseEnabled = w.Control(CDemo_QxDownloadDlg::kBrowseButton)->isEnabled();
            volume.Free("other.bin");
            step = Step::kAgain;
            QTimer::singleShot(0, start, [start]() {
                QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
            });
        }
        if (step == Step::kAgain && resumedFrom < 0 && w.created.size() == 2) {
            resumedFrom = REZA_Downloader_GetDownloadedBytes(w.created.back());
        }
        return false;
    });
    ASSERT_EQ(step, Step::kAgain) << "start stayed disabled after the failure: "
                                  << run.statusLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(browseEnabled);
    ExpectDownloaded(run);
    EXPECT_GE(resumedFrom, static_cast<std::int64_t>(kRoom / 2));
    const diag::LogMessageInfo& failed = diag::LogMessageFor(diag::LogId::kFileFailed);
    std::string why;
    for (const std::string& record : log.records()) {
        if (record.find(std::string(failed.source) + ":" + std::to_string(failed.line)) == 0) {
            why = record;
        }
    }
    EXPECT_NE(why.find("file 1 of 3"), std::string::npos) << why;
    EXPECT_NE(why.find(save_ + "/GameSetup.exe"), std::string::npos) << why;
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
}

TEST_F(PackageDownloadTest, EngineErrorOnFileTwoLeavesFileThreeUnstarted) {
    auto publisher = Publish(true, 9400);
    ASSERT_TRUE(publisher->ready()) << publisher->error();
    PrepareUser();
    // File 2 cannot be written: a directory stands where its file goes.
    fs::create_directories(save_ + "/GameData1.bin/blocked");
    RunRecord run = Run([](TestWindow& w, const RunRecord&) {
        return w.state().packageFiles.fileState[1] == config::kFileFailed;
    });
    EXPECT_TRUE(run.statusLines.contains(QStringLiteral("失败...")))
        << run.statusLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(run.files.fileState[0], config::kFileDownloaded);
    EXPECT_EQ(run.files.fileState[1], config::kFileFailed);
    EXPECT_EQ(run.files.fileState[2], config::kFileNotStarted);
    EXPECT_EQ(run.files.completedCount, 1u);
    EXPECT_EQ(run.files.startedCount, 2u);
    EXPECT_EQ(engine_testing::FileSha1(save_ + "/GameSetup.exe"),
              engine_testing::FileSha1(Payload(0)));
}

}  // namespace
