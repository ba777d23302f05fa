// The exit sequence with the engine's real tasks: whether it asks, what it
// reports, and that the released task's status file is saved.
#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <thread>

#include "platform/MessageBox.h"
#include "tests/app/WindowFixture.h"
#include "tests/engine/SwarmSupport.h"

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

}  // namespace
