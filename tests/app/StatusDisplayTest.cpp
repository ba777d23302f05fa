// The periodic status step without a window: engine answers from a table,
// the window's side recorded. Cases follow what a user sees tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/StatusDisplay.h"
#include "platform/TextCodec.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSandbox.h"

namespace {

// Any non-null value: the status step never looks inside a handle.
REZA_TaskHandle const kTask = reinterpret_cast<REZA_TaskHandle>(0x1000);

// Converts the UTF-16 texts the window receives into UTF-8, so they can be compared with the UTF-8
// literals in the tables below.
std::string Utf8(const std::u16string& text) {
    return platform::WideToUtf8(text);
}

// Every query returns its public field, whatever handle is passed. A case sets the fields before a
// Tick and can change them between ticks to walk a task through its states.
struct EngineAnswers : app::TaskQueries {
    // Starts at downloading, so a fixture test that leaves the state alone reaches the downloading
    // path with its speed, size and disk-space handling.
    std::int32_t state = REZA_STATE_DOWNLOADING;
    float progress = 0;
    std::uint32_t speed = 0;
    std::uint64_t total = 0;
    std::int64_t downloaded = 0;
    // Left empty, it stands for an engine that gives no reason; the NoReason failure case expects
    // the log to say so.
    std::string errorText;
    std::int32_t State(REZA_TaskHandle) override { return state; }
    std::string ErrorText(REZA_TaskHandle) override { return errorText; }
    float Progress(REZA_TaskHandle) override { return progress; }
    std::uint32_t Speed(REZA_TaskHandle) override { return speed; }
    std::uint64_t TotalSize(REZA_TaskHandle) override { return total; }
    std::int64_t Downloaded(REZA_TaskHandle) override { return downloaded; }
};

// The window's side: what it was told, in order.
struct WindowRecord : app::StatusDisplayHost {
    // Keeps a reference to the fixture's state so that ReleaseCurrentTask can clear the current
    // task as the window would; the state must outlive this record.
    explicit WindowRecord(app::MainWindowState& s) : state(s) {}
    app::MainWindowState& state;
    std::vector<std::string> statusTexts;
    std::vector<int> progress;
    int releases = 0;
    int pausedMs = 0;
    int otherDirectoryOffers = 0;
    int retryOffers = 0;
    int powerOffs = 0;
    int results = 0;
    int freeSpaceQueries = 0;
    // The maximum value, so any disk-space test passes unless a case lowers it.
    std::uint64_t freeSpace = UINT64_MAX;
    bool sleepHeld = false;
    ui::CalendarTime now;

    void SetStatusText(const std::u16string& text) override { statusTexts.push_back(Utf8(text)); }
    void ShowProgress(int position) override { progress.push_back(position); }
    void ReleaseCurrentTask() override {
        ++releases;
        state.currentTask = nullptr;
    }
    // Sums the requested durations instead of sleeping, so tests run at once and can still check
    // the total, for example 1000 ms after a release.
    void Pause(std::chrono::milliseconds d) override { pausedMs += static_cast<int>(d.count()); }
    std::uint64_t FreeSpace(const std::u16string&) override {
        ++freeSpaceQueries;
        return freeSpace;
    }
    void OfferOtherDirectory() override { ++otherDirectoryOffers; }
    void OfferRetry() override {
        // Checks the order of steps: retry may only be offered after the task has been released,
        // which clears currentTask.
        EXPECT_EQ(state.currentTask.load(), nullptr) << "offered before the release";
        ++retryOffers;
    }
    void PowerOff() override { ++powerOffs; }
    void ShowResult() override { ++results; }
    void HoldSleep(bool hold) override { sleepHeld = hold; }
    ui::CalendarTime Now() override { return now; }

    // Gives an empty string when nothing has been shown yet, so "nothing shown" and "empty text
    // shown" compare alike.
    std::string lastText() const { return statusTexts.empty() ? "" : statusTexts.back(); }
};

class StatusDisplayTest : public ::testing::Test {
protected:
    // Members are declared state, engine, window, so state is built before window binds its
    // reference. Each test begins with one file of 3939460129 bytes whose task is already polling.
    StatusDisplayTest() : window(state) {
        state.packageFiles.fileCount = 1;
        state.settings.packageSize = 3939460129;
        StartFile();
    }
    // What the package worker does once a file's task exists.
    void StartFile(bool continued = false) {
        state.currentTask = kTask;
        // Cleared for each new file, so the disk-space test runs again once per file.
        state.freeSpaceTestDone = false;
        state.continuedDownload = continued;
        state.downloadState = app::kStatePolling;
        // Counts the files begun. The constructor's call makes it 1; a test that sets it to 2 and
        // calls again makes the current file the third, as the last-file test does.
        state.packageFiles.startedCount += 1;
    }
    // One pass of the periodic status step against the engine answers and the window record.
    void Tick() { app::UpdateStatus(state, engine, window); }

    app::MainWindowState state;
    EngineAnswers engine;
    WindowRecord window;
};

// One row per engine state: the text shown, the progress positions shown, the resulting
// downloadState and continuedDownload, and whether sleep is held.
struct EngineStateCase {
    const char* name;
    std::int32_t engineState;
    float progress;
    const char* statusText;
    std::vector<int> progressShown;
    std::int32_t downloadStateAfter;
    bool continuedAfter;
    bool sleepHeld;
};

void PrintTo(const EngineStateCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineStateTable : public StatusDisplayTest,
                         public ::testing::WithParamInterface<EngineStateCase> {};

TEST_P(EngineStateTable, PollingTickShowsTheEngineState) {
    const EngineStateCase& c = GetParam();
    engine.state = c.engineState;
    engine.progress = c.progress;
    // Only the Checking row keeps continuedDownload set, and it expects it still set afterwards.
    // Every other row marks the disk-space test as already done, so the row sees only the state's
    // own display.
    state.continuedDownload = true;  // no disk-space test in this table
    if (c.engineState != REZA_STATE_CHECKING) {
        state.continuedDownload = false;
        state.freeSpaceTestDone = true;
    }
    Tick();
    EXPECT_EQ(window.lastText(), c.statusText);
    EXPECT_EQ(window.progress, c.progressShown);
    EXPECT_EQ(state.downloadState.load(), c.downloadStateAfter);
    EXPECT_EQ(state.continuedDownload, c.continuedAfter);
    EXPECT_EQ(window.sleepHeld, c.sleepHeld);
    EXPECT_EQ(window.releases, 0);
}

// Checking at 37.5 shows "37.50%" and position 37. Finished and Seeding both show 完成... at 100 and
// end at the same downloadState. Queued, Checking, Metadata and Allocating hold sleep; the rest
// let it go.
INSTANTIATE_TEST_SUITE_P(
    Ticks, EngineStateTable,
    ::testing::Values(EngineStateCase{"Queued", 0, 0, "已填加", {}, 11, false, true},
                      EngineStateCase{
                          "Checking", 1, 37.5f, "文件校验...进度 37.50%...", {37}, 11, true, true},
                      EngineStateCase{"Metadata", 2, 0, "请求下载种子", {}, 11, false, true},
                      EngineStateCase{"Paused", 4, 0, "暂停", {}, 11, false, false},
                      EngineStateCase{"Finished", 5, 0, "完成...", {100}, 10, false, false},
                      EngineStateCase{"Seeding", 6, 0, "完成...", {100}, 10, false, false},
                      EngineStateCase{"Allocating", 7, 0, "空间计算", {}, 11, false, true},
                      EngineStateCase{"Error", 8, 0, "失败...", {}, 8, false, false},
                      EngineStateCase{"Unknown", 42, 0, "", {}, 11, false, false}),
    [](const ::testing::TestParamInfo<EngineStateCase>& info) { return info.param.name; });

TEST_F(StatusDisplayTest, DownloadingTickWritesSpeedSizePercentAndRemainingTime) {
    state.freeSpaceTestDone = true;
    engine.progress = 42.25f;
    // 2097152 bytes per second, shown as 2.00 MB/s. 3939460129 bytes are shown as 3.67 GB, and
    // progress 42.25 as 42.2% with position 42.
    engine.speed = 2 * 1024 * 1024;
    engine.total = 3939460129;
    engine.downloaded = 1664466944;  // 1.55 GB
    Tick();
    // (3939460129 - 1664466944) / 2097152 = 1084 s
    EXPECT_EQ(window.lastText(),
              "速度：2.00 MB/s,  大小：1.55 GB/3.67 GB,  百分比：42.2%,  剩余时间：00:18:04");
    EXPECT_EQ(window.progress, std::vector<int>{42});
}

// With zero speed no remaining time can be derived, so it is shown as 00:00:00 next to 100.00 MB
// of 200.00 MB.
TEST_F(StatusDisplayTest, NoSpeedShowsNoRemainingTime) {
    state.freeSpaceTestDone = true;
    engine.total = 200 * 1024 * 1024;
    engine.downloaded = 100 * 1024 * 1024;
    Tick();
    EXPECT_EQ(window.lastText(),
              "速度：0 Byte/s,  大小：100.00 MB/200.00 MB,  百分比：0.0%,  剩余时间：00:00:00");
}

TEST_F(StatusDisplayTest, TooSmallVolumeStopsOnTheFirstDownloadingTick) {
    testing_support::TestSandbox sandbox;
    std::string resume = sandbox.Path("setup.qxbt");
    // A resume file the stop must delete; the test checks afterwards that it is gone.
    testing_support::WriteFile(resume, "d4:infoe");
    state.resumeFilePath = platform::Utf8ToWide(resume);
    state.packageFiles.fileCount = 3;
    // The package worker waits on this between files. Wait with zero milliseconds only tells
    // whether it was signalled, without blocking.
    state.betweenFilesEvent = std::make_shared<app::AutoResetEvent>();
    // One byte less than the package size set in the fixture. The disk-space test below passes
    // with exactly the size, so enough means free space at least equal to it.
    window.freeSpace = 3939460128;
    testing_support::LogRecorder log;

    Tick();
    EXPECT_EQ(window.lastText(), "空间不足, 请选择大于 3.67 GB 空间");
    EXPECT_EQ(window.releases, 1);
    EXPECT_EQ(window.pausedMs, 1000);
    EXPECT_EQ(window.otherDirectoryOffers, 1);
    EXPECT_EQ(state.downloadState.load(), app::kStateIdle);
    EXPECT_FALSE(std::filesystem::exists(resume));
    EXPECT_TRUE(state.stopRequested.load());
    EXPECT_TRUE(state.betweenFilesEvent->Wait(std::chrono::milliseconds(0)));
    EXPECT_FALSE(window.sleepHeld);
    // Exactly one record, the low-disk-space one.
    EXPECT_EQ(log.records(), testing_support::LogRecorder::Expected({diag::LogId::kDiskSpaceLow}));
}

TEST_F(StatusDisplayTest, DiskSpaceIsTestedOncePerFile) {
    window.freeSpace = 3939460129;  // exactly enough
    Tick();
    Tick();
    // Two downloading ticks, one query: freeSpaceTestDone stops the second test.
    EXPECT_EQ(window.freeSpaceQueries, 1);
    EXPECT_EQ(window.releases, 0);
    EXPECT_TRUE(state.freeSpaceTestDone);
}

TEST_F(StatusDisplayTest, ResumedDownloadSkipsTheDiskSpaceTest) {
    state.continuedDownload = true;
    // Zero free space would fail the test, so no query and no release shows that a resumed
    // download skips it.
    window.freeSpace = 0;
    Tick();
    EXPECT_EQ(window.freeSpaceQueries, 0);
    EXPECT_EQ(window.releases, 0);
}

// A check of the file's data in the save directory makes a resumed download;
// a check that finds nothing there (the library's first look at a fresh
// task) must not spare the disk-space test.
class CheckingTable : public StatusDisplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CheckingTable, CheckingFilesCountsAsResumedOnlyWithDataInTheSaveDirectory) {
    const bool dataSaved = GetParam();
    testing_support::TestSandbox sandbox;
    const std::string saved = sandbox.Path("GameSetup.exe");
    if (dataSaved) {
        testing_support::WriteFile(saved, "part of the payload");
    }
    const std::u16string wide = platform::Utf8ToWide(saved);
    std::copy(wide.begin(), wide.end(), state.packageFiles.savePath[0].begin());
    window.freeSpace = 0;
    engine.state = REZA_STATE_CHECKING;
    // A checking tick, then a downloading tick. With data in the save path the check marks the
    // download resumed and no space query follows. Without it, the query sees zero bytes and shows
    // 空间不足.
    Tick();
    engine.state = REZA_STATE_DOWNLOADING;
    Tick();
    EXPECT_EQ(window.freeSpaceQueries, dataSaved ? 0 : 1);
    EXPECT_EQ(window.lastText().rfind("空间不足", 0) == 0, !dataSaved) << window.lastText();
}

INSTANTIATE_TEST_SUITE_P(Data, CheckingTable, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Saved" : "Missing";
                         });

TEST_F(StatusDisplayTest, FirstOfThreeFilesCompletingSignalsTheWorkerOnce) {
    state.packageFiles.fileCount = 3;
    state.betweenFilesEvent = std::make_shared<app::AutoResetEvent>();
    state.stopRequested = true;
    engine.state = REZA_STATE_SEEDING;
    Tick();
    Tick();
    // The first tick sees the finish, the second handles it, and the third finds the step idle and
    // adds nothing. That gives two positions of 100 and an empty last text.
    Tick();  // idle: nothing more
    EXPECT_EQ(state.downloadState.load(), app::kStateIdle);
    EXPECT_FALSE(state.stopRequested.load());
    EXPECT_TRUE(state.betweenFilesEvent->Wait(std::chrono::milliseconds(0)));
    // The second wait fails, so the event was set exactly once and reset by the first wait.
    EXPECT_FALSE(state.betweenFilesEvent->Wait(std::chrono::milliseconds(0)));
    EXPECT_EQ(state.packageFiles.fileState[0], config::kFileDownloaded);
    EXPECT_EQ(state.packageFiles.completedCount, 1u);
    EXPECT_EQ(window.results, 0);
    EXPECT_EQ(window.releases, 0);
    EXPECT_EQ(window.progress, (std::vector<int>{100, 100}));
    EXPECT_EQ(window.lastText(), "");
}

TEST_F(StatusDisplayTest, LastFileCompletingShowsTheResultWithoutSignalling) {
    state.packageFiles.fileCount = 3;
    // With the constructor's file counted, the StartFile below makes this the third and last file.
    state.packageFiles.startedCount = 2;
    StartFile();
    state.betweenFilesEvent = std::make_shared<app::AutoResetEvent>();
    engine.state = REZA_STATE_FINISHED;
    Tick();
    Tick();
    EXPECT_EQ(window.results, 1);
    EXPECT_EQ(window.powerOffs, 0);
    EXPECT_FALSE(state.betweenFilesEvent->Wait(std::chrono::milliseconds(0)));
    EXPECT_EQ(state.packageFiles.completedCount, 3u);
    EXPECT_EQ(state.packageFiles.fileState[2], config::kFileDownloaded);
    // The result is shown, but the task is neither released nor replaced, so seeding goes on.
    EXPECT_EQ(state.currentTask.load(), kTask);  // goes on seeding
}

TEST_F(StatusDisplayTest, ShutDownOptionReleasesWaitsAndPowersOff) {
    // With this option, completion releases the task, pauses 1000 ms and powers off instead of
    // showing the result.
    state.preferences.shutdownWhenFinished = 1;
    engine.state = REZA_STATE_SEEDING;
    Tick();
    Tick();
    EXPECT_EQ(window.results, 0);
    EXPECT_EQ(window.releases, 1);
    EXPECT_EQ(window.pausedMs, 1000);
    EXPECT_EQ(window.powerOffs, 1);
}

TEST_F(StatusDisplayTest, EngineErrorOnFileTwoOfThreeStopsTheWorker) {
    state.packageFiles.fileCount = 3;
    state.packageFiles.fileState[0] = config::kFileDownloaded;
    state.packageFiles.completedCount = 1;
    StartFile();  // file 2
    state.betweenFilesEvent = std::make_shared<app::AutoResetEvent>();
    engine.state = REZA_STATE_ERROR;
    Tick();
    // The first tick only marks the task failed; the failure is handled on the next tick.
    EXPECT_EQ(state.downloadState.load(), app::kStateTaskFailed);
    Tick();
    EXPECT_EQ(window.lastText(), "失败...");
    EXPECT_EQ(state.downloadState.load(), app::kStateIdle);
    EXPECT_EQ(state.packageFiles.fileState[1], config::kFileFailed);
    // Only file two is marked failed. File three stays not started and completedCount keeps file
    // one's 1, because the worker is told to stop.
    EXPECT_EQ(state.packageFiles.fileState[2], config::kFileNotStarted);
    EXPECT_EQ(state.packageFiles.completedCount, 1u);
    EXPECT_EQ(window.releases, 1);
    EXPECT_TRUE(state.stopRequested.load());
    EXPECT_TRUE(state.betweenFilesEvent->Wait(std::chrono::milliseconds(0)));
}

// A failed file is logged with the engine's reason (or that it gave none),
// and start and browse are offered again once the task is released.
struct FailureCase {
    const char* name;
    const char* engineReason;
    const char* logged;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}
class FailureTable : public StatusDisplayTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTable, FailedFileIsLoggedWithItsReasonAndStartIsOfferedAgain) {
    const FailureCase& c = GetParam();
    const std::u16string path = u"/save/GameSetup.exe";
    std::copy(path.begin(), path.end(), state.packageFiles.savePath[0].begin());
    engine.state = REZA_STATE_ERROR;
    engine.errorText = c.engineReason;
    Tick();
    EXPECT_EQ(window.retryOffers, 0) << "only once the failure is handled";
    // Recording starts after the first tick, so only the record written while the failure is
    // handled is captured.
    testing_support::LogRecorder log;
    Tick();
    EXPECT_EQ(window.lastText(), "失败...");
    EXPECT_EQ(window.releases, 1);
    EXPECT_EQ(window.retryOffers, 1);
    const diag::LogMessageInfo& info = diag::LogMessageFor(diag::LogId::kFileFailed);
    EXPECT_EQ(log.records(),
              std::vector<std::string>{std::string(info.source) + ":" + std::to_string(info.line) +
                                       " Download failed, " + c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, FailureTable,
    ::testing::Values(
        FailureCase{"DiskFull",
                    "GameSetup.exe file (/save/GameSetup.exe) error (No space left on device)",
                    "file 1 of 1 (/save/GameSetup.exe): GameSetup.exe file (/save/GameSetup.exe) "
                    "error (No space left on device)"},
        FailureCase{"NoReason", "",
                    "file 1 of 1 (/save/GameSetup.exe): the engine gave no reason"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusDisplayTest, PreparingTickAndMissingTask) {
    // The preparing state shows 准备... without asking the engine.
    state.downloadState = app::kStatePreparing;
    Tick();
    EXPECT_EQ(window.lastText(), "准备...");
    state.downloadState = app::kStatePolling;
    state.currentTask = nullptr;
    testing_support::LogRecorder log;
    Tick();
    // A polling tick with no current task logs that the downloader is null.
    EXPECT_EQ(log.records(),
              testing_support::LogRecorder::Expected({diag::LogId::kDownloaderNull}));
}

// --- the download information records ------------------------------------

ui::CalendarTime At(std::uint16_t minute, std::uint16_t second, std::uint16_t ms) {
    // The date and hour are fixed, so only minute, second and millisecond differ between start and
    // finish in the cases.
    ui::CalendarTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 15;
    t.hour = 5;
    t.minute = minute;
    t.second = second;
    t.milliseconds = ms;
    return t;
}

struct FinishedCase {
    const char* name;
    std::uint64_t total;
    ui::CalendarTime finishedAt;
    const char* elapsed;
    const char* averageSpeed;
};

void PrintTo(const FinishedCase& c, std::ostream* os) {
    *os << c.name;
}

class FinishedRecordTable : public ::testing::TestWithParam<FinishedCase> {};

TEST_P(FinishedRecordTable, FinishedRecordShowsTotalsAndAverage) {
    const FinishedCase& c = GetParam();
    app::DownloadInformation info;
    config::PackageFileTable files;
    files.fileCount = 2;
    // Reset runs before any record is made. Only record 1 gets a finish, so record 0 keeps its
    // initial "NULL".
    app::ResetDownloadInformation(info, files);
    info.records[1].startTime = At(0, 0, 0);
    EngineAnswers engine;
    engine.total = c.total;
    app::RecordFinishedFile(info, 1, kTask, engine, c.finishedAt);
    const app::DownloadRecord& r = info.records[1];
    EXPECT_EQ(Utf8(r.status), "Finished");
    EXPECT_EQ(Utf8(r.fileSize), Utf8(r.downloaded));
    EXPECT_EQ(Utf8(r.elapsed), c.elapsed);
    EXPECT_EQ(Utf8(r.averageSpeed), c.averageSpeed);
    EXPECT_EQ(Utf8(info.records[0].status), "NULL");
}

INSTANTIATE_TEST_SUITE_P(
    Records, FinishedRecordTable,
    ::testing::Values(
        FinishedCase{"HundredSeconds", 1048576000, At(1, 40, 0), "00:01:40", "10.00 MB"},
        FinishedCase{"WithinOneMillisecond", 4096, At(0, 0, 0), "00:00:00", "3.91 MB"},
        FinishedCase{"OneMillisecond", 1024, At(0, 0, 1), "00:00:00", "1000.00 KB"}),
    [](const ::testing::TestParamInfo<FinishedCase>& info) { return info.param.name; });

TEST(DownloadInformationTest, ResetGivesInitialTextsAndIgnoresNullTasks) {
    app::DownloadInformation info;
    config::PackageFileTable files;
    files.fileCount = 3;
    std::u16string url = u"http://127.0.0.1:18931/setup.exe";
    // Only the third file gets a URL; the reset copies it into that record's url.
    std::copy(url.begin(), url.end(), files.curUrl[2].begin());
    app::ResetDownloadInformation(info, files);
    EXPECT_EQ(info.count, 3);
    const app::DownloadRecord& r = info.records[2];
    EXPECT_EQ(Utf8(r.url), Utf8(url));
    EXPECT_EQ(Utf8(r.status), "NULL");
    EXPECT_EQ(Utf8(r.fileSize), "0");
    EXPECT_EQ(Utf8(r.downloaded), "0");
    EXPECT_EQ(Utf8(r.elapsed), "00:00:00");
    EXPECT_EQ(Utf8(r.averageSpeed), "0KB");
    EngineAnswers engine;
    // A null task, and an index equal to the count of 3, both leave record 2 with its initial
    // "NULL" status.
    app::RecordFinishedFile(info, 2, nullptr, engine, At(0, 1, 0));
    app::RecordFinishedFile(info, 3, kTask, engine, At(0, 1, 0));
    EXPECT_EQ(Utf8(r.status), "NULL");
}

}  // namespace
