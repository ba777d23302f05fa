// When a status file is written relative to the end of its task and of the
// process: a save asked for just before exit still lands, and a task released
// with its files removed leaves no status file behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QProcess>
#include <filesystem>
#include <fstream>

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

// A status file vouches for the payload as it was when the file was written.
// A later change to the payload that keeps its size (lost writes after a
// power cut, another program) shows in its modification time: the task then
// checks its files instead of trusting the status file.
struct TimeCase {
    const char* name;
    bool timeChanged;
    std::int32_t expectedState;
};
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusTimeTest : public StatusSaveTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(StatusTimeTest, ADataFileWhoseTimeChangedIsCheckedAgain) {
    const TimeCase& c = GetParam();
    // The payload lies complete in the save directory; the release after the
    // check writes the status file.
    const std::string payload = save_ + "/payload.bin";
    std::filesystem::create_directories(save_);
    std::filesystem::copy_file(sandbox_.Path("seed/payload.bin"), payload);
    const std::u16string status = Wide(status_);
    REZA_TaskHandle task = Start(torrent_, save_, status.c_str());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitForState(task, REZA_STATE_SEEDING));
    EXPECT_EQ(REZA_Downloader_Release(task, 0), 0);
    ASSERT_TRUE(std::filesystem::exists(status_));

    // The first piece's data is lost, the size stays.
    struct stat recorded {};
    ASSERT_EQ(::stat(payload.c_str(), &recorded), 0);
    {
        std::fstream f(payload, std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(64 * 1024, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    timespec times[2] = {recorded.st_atim, recorded.st_mtim};
    if (c.timeChanged)
        times[1].tv_sec += 120;
    ASSERT_EQ(::utimensat(AT_FDCWD, payload.c_str(), times, 0), 0);

    task = Start(torrent_, save_, status.c_str());
    ASSERT_NE(task, nullptr);
    std::int32_t state = REZA_STATE_ERROR;
    ASSERT_TRUE(WaitFor([&] {
        state = REZA_Downloader_GetState(task);
        return state == REZA_STATE_DOWNLOADING || state == REZA_STATE_SEEDING;
    }));
    EXPECT_EQ(state, c.expectedState);
    REZA_Downloader_Release(task, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Payload, StatusTimeTest,
    ::testing::Values(
        // The same size and time: trusted as it stands (the lost piece goes unseen).
        TimeCase{"TimeKept", false, REZA_STATE_SEEDING},
        // Checked again: the lost piece is found missing and nobody seeds it.
        TimeCase{"TimeChanged", true, REZA_STATE_DOWNLOADING}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.name; });

}  // namespace
