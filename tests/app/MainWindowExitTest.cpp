// The exit sequence with the engine's real tasks: whether it asks, what it
// reports, and that the released task's status file is saved, also for the
// task the package worker is just creating.
#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "engine/BTKernel.h"
#include "platform/MessageBox.h"
#include "tests/app/WindowFixture.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/package/ZipTestArchive.h"

using testing_support::WaitFor;

namespace {

enum class Task { kNone, kDownloading, kSeeding };

struct ExitCase {
    const char* name;
    Task task;
    int answer;
    bool asks;
    bool ends;
    int report;  // sent with the released task; 0 for none
};
void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitTest : public app_testing::WindowFixture, public ::testing::WithParamInterface<ExitCase> {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        StartWindow();
    }
    void TearDown() override {
        if (REZA_TaskHandle task = window_->state().currentTask.load(); task != nullptr) {
            REZA_Downloader_Release(task, 0);
        }
        WindowFixture::TearDown();
    }

    // A real engine task: its payload already in the save directory (it
    // seeds once checked), or absent with no peer anywhere (it downloads).
    REZA_TaskHandle StartTask(bool payloadPresent) {
        const std::string content = sandbox_.Path("content/game.bin");
        engine_testing::MakePayload(content, 256 * 1024, 7);
        const std::string torrent = sandbox_.Path("game.torrent");
        engine_testing::TorrentRecipe recipe;
        recipe.content = content;
        testing_support::WriteFile(torrent, engine_testing::MakeTorrent(recipe));
        saveDirectory_ = payloadPresent ? sandbox_.Path("content") : sandbox_.Path("save");
        std::filesystem::create_directories(saveDirectory_);
        const std::u16string t(torrent.begin(), torrent.end());
        const std::u16string d(saveDirectory_.begin(), saveDirectory_.end());
        return REZA_Downloader_Initialize(t.c_str(), d.c_str(), u"", 1, 0, 0, 0, nullptr, 1, 1);
    }
    std::string StatusFile() const { return saveDirectory_ + "/game.bin.reza"; }

    std::string saveDirectory_;
};

TEST_P(ExitTest, AsksOnlyWhileATaskIsUnfinishedAndReleasesItWithItsReport) {
    const ExitCase& c = GetParam();
    REZA_TaskHandle task = nullptr;
    if (c.task != Task::kNone) {
        task = StartTask(c.task == Task::kSeeding);
        ASSERT_NE(task, nullptr);
        const std::int32_t wanted =
            c.task == Task::kSeeding ? REZA_STATE_SEEDING : REZA_STATE_DOWNLOADING;
        ASSERT_TRUE(WaitFor([&] { return REZA_Downloader_GetState(task) == wanted; }))
            << "state " << REZA_Downloader_GetState(task);
        window_->state().currentTask = task;
    }
    answer_ = c.answer;
    window_->reports.clear();  // report 7 of the start
    window_->OnCommand(CDemo_QxDownloadDlg::kCmdExit);

    ASSERT_EQ(boxes_.size(), c.asks ? 1u : 0u);
    if (c.asks) {
        EXPECT_EQ(boxes_[0].caption, QStringLiteral("提示"));
        EXPECT_EQ(
            boxes_[0].text,
            QStringLiteral("下载尚未完成，如果现在退出下次开启后将会继续上次下载，确定退出?"));
    }
    EXPECT_EQ(window_->isVisible(), !c.ends);
    EXPECT_EQ(window_->result(), c.ends ? CDemo_QxDownloadDlg::kIdCancel : 0);
    EXPECT_EQ(window_->trayIcon() == nullptr, c.ends) << "the tray icon goes on exit";

    const bool released = c.ends && task != nullptr;
    EXPECT_EQ(window_->state().currentTask.load() == nullptr, task == nullptr || released);
    if (released) {
        ASSERT_EQ(window_->reports.size(), 1u);
        EXPECT_EQ(window_->reports[0], std::make_pair(c.report, task));
        EXPECT_EQ(REZA_Downloader_GetState(task), REZA_STATE_ERROR) << "the engine let it go";
        EXPECT_TRUE(std::filesystem::exists(StatusFile())) << "status file saved on release";
    } else {
        EXPECT_TRUE(window_->reports.empty());
    }
    if (task != nullptr && !released) {
        EXPECT_EQ(REZA_Downloader_GetState(task), REZA_STATE_DOWNLOADING) << "still running";
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, ExitTest,
    ::testing::Values(
        ExitCase{"NoTask", Task::kNone, platform::kIdNo, false, true, 0},
        ExitCase{"DownloadingAnswerNo", Task::kDownloading, platform::kIdNo, true, false, 0},
        ExitCase{"DownloadingAnswerYes", Task::kDownloading, platform::kIdYes, true, true, 2},
        ExitCase{"Seeding", Task::kSeeding, platform::kIdNo, false, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The tasks the engine holds now.
std::set<REZA_TaskHandle> EngineTasks() {
    std::set<REZA_TaskHandle> tasks;
    reza::BTKernel* kernel = reza::BTKernel::Get(false);
    if (kernel != nullptr) {
        std::lock_guard lock(kernel->taskTableLock());
        for (const auto& entry : kernel->tasks()) {
            tasks.insert(entry.first);
        }
    }
    return tasks;
}

// Where the package worker stands when the user leaves.
enum class Moment {
    kTaskNotHandedOver,  // the task made, its hand-over to the window still queued
    kArchiveFetched,     // the archive still on its way: no task yet
};

struct CreationCase {
    const char* name;
    Moment moment;
};
void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitDuringTaskCreation : public app_testing::WindowFixture,
                               public ::testing::WithParamInterface<CreationCase> {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Named as the archive, so the torrent names the file the release lists.
        const std::string content = sandbox_.Path("content/game");
        engine_testing::MakePayload(content, 256 * 1024, 11);
        engine_testing::TorrentRecipe recipe;
        recipe.content = content;
        ASSERT_TRUE(
            package_testing::WriteZip(sandbox_.Path("www/game.zip"),
                                      {{"game.torrent", engine_testing::MakeTorrent(recipe)}}));
        PublishInformation(
            "FileCount=1;\nCurUrl=a;\nTorrentUrl=" + server_->Url("/game.zip") + ";\n",
            {"game.zip"});
        window_->SetArchiveFetchRetry({1, std::chrono::milliseconds(0)});
        window_->SetSavePathCheck([](QWidget*, const std::u16string&) { return platform::kIdOk; });
        before_ = EngineTasks();
    }
    void TearDown() override {
        window_.reset();
        // A task left behind would stay in the engine for the next test.
        for (REZA_TaskHandle task : NewTasks()) {
            REZA_Downloader_Release(task, 0);
        }
        WindowFixture::TearDown();
    }
    std::vector<REZA_TaskHandle> NewTasks() const {
        std::vector<REZA_TaskHandle> made;
        std::set<REZA_TaskHandle> now = EngineTasks();
        std::set_difference(now.begin(), now.end(), before_.begin(), before_.end(),
                            std::back_inserter(made));
        return made;
    }
    std::string Work(const std::string& name) const {
        return sandbox_.Path("tmp/NURADownloader/") + name;
    }

    std::set<REZA_TaskHandle> before_;
};

TEST_P(ExitDuringTaskCreation, LeavesNoTaskUnreleased) {
    const CreationCase& c = GetParam();
    // Most of a second for the archive: the user's hands see its request
    // well before the worker can go on.
    testing_support::HttpFault slow;
    slow.kind = testing_support::HttpFault::kSlow;
    slow.chunkBytes = 64;
    slow.delay = std::chrono::milliseconds(100);
    server_->SetFault("/game.zip", slow);
    // The user's hands, from the run's own loop: start, then 退出 as the menu
    // issues it.
    bool started = false;
    bool left = false;
    REZA_TaskHandle made = nullptr;
    QTimer hands;
    QObject::connect(&hands, &QTimer::timeout, [&]() {
        QWidget* start = Control(CDemo_QxDownloadDlg::kStartButton);
        if (!started) {
            if (start->isEnabled() && window_->isVisible()) {
                started = true;
                QTest::mouseClick(start, Qt::LeftButton, {}, start->rect().center());
            }
            return;
        }
        if (left) {
            return;
        }
        if (server_->RequestCount("/game.zip") == 0) {
            return;
        }
        if (c.moment == Moment::kTaskNotHandedOver) {
            // From here on the worker needs nothing of the window until it
            // hands the task over, which waits for this handler to return.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (NewTasks().empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (NewTasks().size() != 1u) {
                ADD_FAILURE() << "the worker made " << NewTasks().size() << " tasks";
                window_->done(99);
                return;
            }
            made = NewTasks().front();
        }
        left = true;
        window_->OnCommand(CDemo_QxDownloadDlg::kCmdExit);
    });
    hands.start(10);
    QTimer::singleShot(60000, window_.get(), [this] { window_->done(99); });
    const int answer = window_->DoModal();
    hands.stop();
    EXPECT_EQ(answer, CDemo_QxDownloadDlg::kIdCancel);
    EXPECT_TRUE(boxes_.empty()) << "no task was current: nothing to confirm; asked: "
                                << (boxes_.empty() ? std::string() : boxes_[0].text.toStdString());
    const auto reports = window_->reports;
    // Held by the worker's thread as long as it runs.
    const std::weak_ptr<package::TaskCreationGate> worker = window_->state().taskCreation;
    window_.reset();  // the end of the run: the worker's calls reach no window now

    if (c.moment == Moment::kTaskNotHandedOver) {
        ASSERT_NE(made, nullptr);
        EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(2, made)), reports.end())
            << "the task made is released with its report";
        EXPECT_TRUE(NewTasks().empty()) << "the engine still holds the task";
        EXPECT_TRUE(std::filesystem::exists(Work("game.qxbt"))) << "status file saved on release";
    } else {
        // The worker gets its archive after the exit and must make nothing of
        // it: once its thread has ended, no task may have come of it.
        ASSERT_TRUE(testing_support::WaitFor(
            [this] { return std::filesystem::exists(Work("game.torrent")); }));
        ASSERT_TRUE(
            testing_support::WaitFor([&] { return worker.expired(); }, std::chrono::seconds(30)))
            << "the worker still runs";
        EXPECT_TRUE(NewTasks().empty()) << "a task was made after the exit";
        EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                                [](const auto& r) { return r.first == 3; }),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ExitDuringTaskCreation,
    ::testing::Values(CreationCase{"TaskMadeButNotHandedOver", Moment::kTaskNotHandedOver},
                      CreationCase{"ArchiveStillOnItsWay", Moment::kArchiveFetched}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
