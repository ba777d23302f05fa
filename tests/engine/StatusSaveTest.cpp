// When a status file is written relative to the end of its task and of the
// process: a save asked for just before exit still lands, and a task released
// with its files removed leaves no status file behind.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using testing_support::ReadFile;
using testing_support::WaitFor;
using testing_support::WriteFile;

class StatusSaveTest : public engine_testing::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // No seeder: the task stays incomplete, so only the save below writes.
        const std::string payload = sandbox_.Path("seed/payload.bin");
        engine_testing::MakePayload(payload, 1024 * 1024 + 77, 7);
        torrent_ = sandbox_.Path("payload.torrent");
        WriteFile(torrent_, engine_testing::MakeTorrent(
                                {.content = payload, .trackers = {}, .webSeeds = {}}));
        save_ = sandbox_.Path("download");
        status_ = sandbox_.Path("work/payload.qxbt");
    }

    std::string torrent_, save_, status_;
};

TEST_F(StatusSaveTest, ASaveAskedForJustBeforeTheProcessEndsIsStillWritten) {
    QProcess helper;
    helper.setProcessEnvironment(sandbox_.Environment());
    helper.start(testing_support::BuildBinary("engine_exit_save_helper"),
                 {QString::fromStdString(torrent_), QString::fromStdString(save_),
                  QString::fromStdString(status_)});
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAll().toStdString();
    ASSERT_TRUE(std::filesystem::exists(status_));
    EXPECT_NE(ReadFile(status_).find("11:file-format16:reza resume file"), std::string::npos);
}

TEST_F(StatusSaveTest, ReleaseWithRemovedFilesLeavesNoStatusFileEvenWithASaveUnderWay) {
    const std::u16string status = Wide(status_);
    REZA_TaskHandle task = Start(torrent_, save_, status.c_str());
    ASSERT_NE(task, nullptr);
    // What the torrent-finished event does; the release follows at once.
    reza::BTKernel::Get(false)->Find(task)->SaveStatusFile(/*releasing=*/false,
                                                           /*pauseFirst=*/true);
    EXPECT_EQ(REZA_Downloader_Release(task, 1), 0);
    // The library answers the save within moments; the file must stay away.
    EXPECT_FALSE(
        WaitFor([&] { return std::filesystem::exists(status_); }, std::chrono::seconds(3)));
}

}  // namespace
