// The package worker with real parts: archives from an HTTP server on
// loopback, real ZIP extraction, the real engine. The window's side is a
// recorder that plays the status display's hand-over through a real event.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/AutoResetEvent.h"
#include "package/PackageWorker.h"
#include "package/ZipExtract.h"
#include "platform/CodeSignature.h"
#include "platform/TextCodec.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/package/ZipTestArchive.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LogRecorder;
using testing_support::WaitFor;

// Plays the window's part: it hands the worker a fixed job and records each callback as a short
// string, in call order. Callbacks run on the worker thread while the test reads on its own
// thread, so every record goes through mutex_. Non-null task handles are kept so that TearDown can
// release them.
class RecordingWindow : public package::PackageWorkerHost {
public:
    package::PackageJob job;
    // WaitForNextFile blocks on this event. The test calls Set once for each file it treats as
    // ended.
    app::AutoResetEvent event;
    // Atomic because the test thread or TearDown sets it while the worker thread reads it. The
    // worker reads it only after the wait returns, so it must be set before the event.
    std::atomic<bool> stop{false};

    // The worker gets a copy of the job as the fixture and test left it. Returning true lets the
    // run go ahead.
    bool ReadJob(package::PackageJob* out) override {
        Note("read");
        *out = job;
        return true;
    }
    // Returning false makes the worker give up the remaining files.
    // StopFlagLeavesTheRemainingFiles shows only the first file starting.
    bool WaitForNextFile() override {
        Note("wait");
        event.Wait();
        return !stop;
    }
    // A null handle means task creation failed; TorrentFailsToLoad expects "task null". The last
    // resume path seen is kept, and only real handles are stored for release.
    void SetCurrentTask(const std::u16string& resumePath, REZA_TaskHandle task) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::string("task ") + (task != nullptr ? "made" : "null"));
        resumePath_ = platform::WideToUtf8(resumePath);
        if (task != nullptr) {
            tasks_.push_back(task);
        }
    }
    // Records the code and whether a task came with it. The tests expect code 3 both with a task
    // and with a null one.
    void SendStatisticsReport(int code, REZA_TaskHandle task) override {
        Note("report " + std::to_string(code) + (task != nullptr ? " task" : " null"));
    }
    // "continued" or "fresh" plus the save path is exactly what PackageWorkerContinued compares.
    void TaskStarted(bool continued, const std::u16string& savePath) override {
        Note(std::string("started ") + (continued ? "continued " : "fresh ") +
             platform::WideToUtf8(savePath));
    }
    // The index is the file's zero-based place in the job, so a failing first file gives "failed
    // 0".
    void FileFailed(std::uint32_t index) override { Note("failed " + std::to_string(index)); }

    // Returns a copy taken under the lock, so the caller can iterate while the worker keeps
    // appending.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // rfind(prefix, 0) == 0 is a starts-with test. For example, "task" counts both "task made" and
    // "task null" but not "started fresh ...".
    std::size_t Count(const std::string& prefix) {
        std::size_t n = 0;
        for (const std::string& c : calls()) {
            n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    std::vector<REZA_TaskHandle> tasks() {
        std::lock_guard lock(mutex_);
        return tasks_;
    }
    std::string resumePath() {
        std::lock_guard lock(mutex_);
        return resumePath_;
    }

private:
    // Every callback except SetCurrentTask records through here. SetCurrentTask also updates
    // tasks_ and resumePath_, so it takes the same lock itself.
    void Note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<REZA_TaskHandle> tasks_;
    std::string resumePath_;
};

class PackageWorkerTest : public engine_testing::EngineFixture {
protected:
    // The base SetUp runs first because sandbox_ and work_ belong to it. The save directory itself
    // is not created here; the tests that need it create it.
    void SetUp() override {
        EngineFixture::SetUp();
        fs::create_directories(sandbox_.Path("www"));
        fs::create_directories(sandbox_.Path("payload"));
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        window_.job.workDirectory = Wide(work_);
        window_.job.saveDirectoryText = Wide(sandbox_.Path("save"));
        window_.job.saveDirectory = Wide(sandbox_.Path("save"));
        // A zero pause between fetch attempts keeps the failing-download cases fast.
        parts_.fetchRetry = {1, std::chrono::milliseconds(0)};
        // Real ZIP extraction, so the extractor's own refusals, such as kArchiveRefused for junk
        // data, reach the log that the tests compare.
        parts_.extract = [](const std::u16string& a, const std::u16string& d) {
            return package::ExtractZipToDirectory(a, d);
        };
    }
    // A worker still blocked in WaitForNextFile would make join hang. It is woken with stop
    // already set, so it quits instead of starting another file. Tasks are released only after the
    // join, when no more can be added.
    void TearDown() override {
        if (worker_.joinable()) {
            window_.stop = true;
            window_.event.Set();
            worker_.join();
        }
        for (REZA_TaskHandle t : window_.tasks()) {
            REZA_Downloader_Release(t, 0);
        }
    }
    // Publishes `name`.zip holding `name`.torrent for a small payload of its own.
    std::string Publish(const std::string& name) {
        std::string payload = sandbox_.Path("payload/" + name);
        // ++seed_ gives each published payload different content, so no two torrents share their
        // data.
        engine_testing::MakePayload(payload, 64 * 1024 + 17, ++seed_);
        engine_testing::TorrentRecipe recipe;
        recipe.content = payload;
        return PublishTorrent(name, engine_testing::MakeTorrent(recipe));
    }
    std::string PublishTorrent(const std::string& name, const std::string& torrent) {
        // EXPECT, not ASSERT: gtest's ASSERT macros can only be used in functions returning void.
        EXPECT_TRUE(package_testing::WriteZip(sandbox_.Path("www/" + name + ".zip"),
                                              {{name + ".torrent", torrent}}));
        return server_->Url("/" + name + ".zip");
    }
    // The URLs go into the job's array in order. Their index is the one FileFailed later reports.
    void SetFiles(const std::vector<std::string>& urls) {
        window_.job.fileCount = static_cast<std::uint32_t>(urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            window_.job.torrentUrls[i] = Wide(urls[i]);
        }
    }
    // The worker gets its own thread because it blocks between files, and only the test thread can
    // signal the event that releases it.
    void Run() {
        worker_ = std::thread([this] { package::AcquirePackageFiles(window_, parts_); });
    }
    // Only for runs that end on their own: after the last file, after a failure, or after the stop
    // flag. Otherwise join blocks.
    void Join() { worker_.join(); }

    std::unique_ptr<testing_support::HttpTestServer> server_;
    RecordingWindow window_;
    package::PackageParts parts_;
    std::thread worker_;
    std::uint32_t seed_ = 700;
};

// Worked order for a single file: the job is read, the task made, code 3 reported with the task,
// and the download started fresh. No "wait" appears. The resume path and the extracted torrent
// follow the naming of PackagePathsTest.
TEST_F(PackageWorkerTest, OneFileNeverWaits) {
    SetFiles({Publish("single")});
    Run();
    Join();
    EXPECT_EQ(window_.calls(),
              (std::vector<std::string>{"read", "task made", "report 3 task",
                                        "started fresh " + sandbox_.Path("save/single")}));
    EXPECT_EQ(window_.resumePath(), work_ + "/single.qxbt");
    EXPECT_TRUE(fs::exists(work_ + "/single.torrent"));
}

// Each file after the first waits for one Set. After the third file starts there is no further
// wait, so Join returns after only two Sets.
TEST_F(PackageWorkerTest, ThreeFilesStartOnlyWhenTheEventIsSignalled) {
    SetFiles({Publish("one"), Publish("two"), Publish("three")});
    Run();
    ASSERT_TRUE(WaitFor([&] { return window_.Count("wait") == 1; }));
    EXPECT_EQ(window_.Count("started"), 1u);
    window_.event.Set();  // file one ended
    ASSERT_TRUE(WaitFor([&] { return window_.Count("wait") == 2; }));
    EXPECT_EQ(window_.Count("started"), 2u);
    window_.event.Set();
    Join();
    EXPECT_EQ(window_.Count("started"), 3u);
    EXPECT_EQ(window_.calls().back(), "started fresh " + sandbox_.Path("save/three"));
}

// The worker wakes, sees the flag and returns. Only the first file ever got a task callback.
TEST_F(PackageWorkerTest, StopFlagLeavesTheRemainingFiles) {
    SetFiles({Publish("first"), Publish("second"), Publish("third")});
    Run();
    ASSERT_TRUE(WaitFor([&] { return window_.Count("wait") == 1; }));
    window_.stop = true;  // flag first, then the event
    window_.event.Set();
    Join();
    EXPECT_EQ(window_.Count("started"), 1u);
    EXPECT_EQ(window_.Count("task"), 1u);
}

// A continued download needs both the resume file and something of the file
// in the chosen save directory: a resume file of a run into another
// directory must not spare the new one its disk-space test.
struct ContinuedCase {
    const char* name;
    bool resumeFile;
    // What lies at save/again before the run. Only a non-empty file or a folder with an entry
    // counts as saved data.
    enum Saved { kNothing, kEmptyFile, kFileWithData, kEmptyFolder, kFolderWithEntry } saved;
    bool continued;
};
void PrintTo(const ContinuedCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageWorkerContinued : public PackageWorkerTest,
                               public ::testing::WithParamInterface<ContinuedCase> {};

// The resume file's content is junk. Only its existence counts toward the continued-or-fresh
// decision, since "ResumeFileAndData" still expects continued.
TEST_P(PackageWorkerContinued, ResumeFileAndSavedDataMarkAContinuedDownload) {
    const ContinuedCase& c = GetParam();
    SetFiles({Publish("again")});
    if (c.resumeFile) {
        testing_support::WriteFile(work_ + "/again.qxbt", "not resume data");
    }
    const std::string saved = sandbox_.Path("save/again");
    fs::create_directories(sandbox_.Path("save"));
    switch (c.saved) {
        case ContinuedCase::kNothing:
            break;
        case ContinuedCase::kEmptyFile:
            testing_support::WriteFile(saved, "");
            break;
        case ContinuedCase::kFileWithData:
            testing_support::WriteFile(saved, "part of the payload");
            break;
        case ContinuedCase::kEmptyFolder:
            fs::create_directories(saved);
            break;
        case ContinuedCase::kFolderWithEntry:
            fs::create_directories(saved);
            testing_support::WriteFile(saved + "/part.bin", "x");
            break;
    }
    Run();
    Join();
    EXPECT_EQ(window_.calls().back(),
              std::string("started ") + (c.continued ? "continued " : "fresh ") + saved);
}

// Only the two rows with both a resume file and non-empty saved data expect "continued".
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageWorkerContinued,
    ::testing::Values(
        ContinuedCase{"ResumeFileAndData", true, ContinuedCase::kFileWithData, true},
        ContinuedCase{"ResumeFileAndFolderWithEntry", true, ContinuedCase::kFolderWithEntry, true},
        ContinuedCase{"ResumeFileOfAnotherDirectory", true, ContinuedCase::kNothing, false},
        ContinuedCase{"ResumeFileAndEmptyFile", true, ContinuedCase::kEmptyFile, false},
        ContinuedCase{"ResumeFileAndEmptyFolder", true, ContinuedCase::kEmptyFolder, false},
        ContinuedCase{"DataWithoutResumeFile", false, ContinuedCase::kFileWithData, false}),
    [](const ::testing::TestParamInfo<ContinuedCase>& info) { return info.param.name; });

// Files left in the work directory by an earlier run must not be reused. The torrent is fetched
// again, and its content no longer reads "stale".
TEST_F(PackageWorkerTest, PreviousRunsArchiveAndTorrentAreFetchedAfresh) {
    SetFiles({Publish("fresh")});
    testing_support::WriteFile(work_ + "/fresh.torrent", "stale");
    testing_support::WriteFile(work_ + "/fresh.zip", "stale");
    Run();
    Join();
    EXPECT_EQ(window_.Count("started"), 1u);
    EXPECT_NE(testing_support::ReadFile(work_ + "/fresh.torrent"), "stale");
}

// The listed hash is taken from the very file the server serves, so the run matches an unsigned
// one call for call.
TEST_F(PackageWorkerTest, SignedReleaseArchiveWithItsListedHashStarts) {
    SetFiles({Publish("listed")});
    window_.job.signedRelease = true;
    window_.job.archiveSha256[0] = platform::FileSha256Hex(sandbox_.Path("www/listed.zip"));
    Run();
    Join();
    EXPECT_EQ(window_.calls(),
              (std::vector<std::string>{"read", "task made", "report 3 task",
                                        "started fresh " + sandbox_.Path("save/listed")}));
}

// An archive other than the one the signed release list names (a substituted
// one, or one the list does not name) is never unpacked: no torrent of it
// reaches the engine, and the file fails as an unreadable archive does.
TEST_F(PackageWorkerTest, SignedReleaseNeverUnpacksAnotherArchive) {
    // Both cases share one fixture. ClearCalls empties the earlier round's records, which window_
    // otherwise keeps.
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "substituted" : "not listed");
        const std::string name = listed ? "swapped" : "unlisted";
        SetFiles({Publish(name)});
        window_.job.signedRelease = true;
        // The hash is taken before the second Publish overwrites the archive, so it belongs to the
        // first archive. The second payload uses the next seed, so the served bytes differ.
        window_.job.archiveSha256[0] =
            listed ? platform::FileSha256Hex(sandbox_.Path("www/" + name + ".zip")) : "";
        // The mirror serves another, well-formed archive under the same name.
        Publish(name);
        window_.ClearCalls();
        LogRecorder log;
        Run();
        Join();
        EXPECT_EQ(window_.calls(), (std::vector<std::string>{"read", "failed 0"}));
        // The log must hold this single line, with the template's %s replaced by the archive's
        // path in the work directory.
        std::string line = LogRecorder::Expected({diag::LogId::kExtractTorrentFailed}).front();
        line.replace(line.find("%s"), 2, work_ + "/" + name + ".zip");
        EXPECT_EQ(log.records(), std::vector<std::string>{line});
        // No extracted torrent in the work directory shows that the archive was never unpacked.
        EXPECT_FALSE(fs::exists(work_ + "/" + name + ".torrent"));
    }
}

// A torrent whose download bears another name than the file the release
// lists (a publisher's mistake, or a build machine not to be trusted) fails
// that file: the task would write one file while the result dialog and the
// installer name another, possibly one already lying there.
TEST_F(PackageWorkerTest, TorrentNamingAnotherFileFailsItsFile) {
    // The payload is named Evil.sh, so the torrent names that file, yet it is published as
    // GameSetup.exe.zip holding GameSetup.exe.torrent.
    const std::string payload = sandbox_.Path("payload/Evil.sh");
    engine_testing::MakePayload(payload, 64 * 1024, 77);
    engine_testing::TorrentRecipe recipe;
    recipe.content = payload;
    SetFiles({PublishTorrent("GameSetup.exe", engine_testing::MakeTorrent(recipe))});
    fs::create_directories(sandbox_.Path("save"));
    testing_support::WriteFile(sandbox_.Path("save/GameSetup.exe"), "whatever was there");
    LogRecorder log;
    Run();
    Join();
    EXPECT_EQ(window_.calls(), (std::vector<std::string>{"read", "failed 0"}));
    std::string line = LogRecorder::Expected({diag::LogId::kTorrentNamesOtherFile}).front();
    line.replace(line.find("%s"), 2, work_ + "/GameSetup.exe.torrent: Evil.sh, not GameSetup.exe");
    EXPECT_EQ(log.records(), std::vector<std::string>{line});
    EXPECT_FALSE(fs::exists(sandbox_.Path("save/Evil.sh")));
    // No handle was stored, so the worker never made a task for this file.
    EXPECT_TRUE(window_.tasks().empty());
}

// A file that fails before its task exists, first of three: logged, and the
// worker stops there instead of waiting for an event nothing would signal.
struct FailureCase {
    const char* name;
    enum Kind { kNoSlash, kEndsInSlash, kMissing, kNotAZip, kOversized, kBadTorrent } kind;
    diag::LogId logged;
    // Whether the worker reaches task creation. A failed creation still shows up as "task null"
    // and "report 3 null" before the failure.
    bool taskAttempted;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageWorkerFailures : public PackageWorkerTest,
                              public ::testing::WithParamInterface<FailureCase> {};

// The bad URL comes first and two good files follow. The calls end at "failed 0" with no "wait",
// so the later files are never fetched.
TEST_P(PackageWorkerFailures, StopsAtTheFailedFile) {
    const FailureCase& c = GetParam();
    std::string url;
    switch (c.kind) {
        case FailureCase::kNoSlash:
            url = "bad.zip";
            break;
        case FailureCase::kEndsInSlash:
            url = server_->Url("/pkg/");
            break;
        case FailureCase::kMissing:
            url = server_->Url("/missing.zip");
            break;
        case FailureCase::kNotAZip:
            testing_support::WriteFile(sandbox_.Path("www/junk.zip"), "this is no archive");
            url = server_->Url("/junk.zip");
            break;
        case FailureCase::kOversized:
            // An archive holds one torrent; anything beyond 8 MiB is not fetched whole.
            testing_support::WriteFile(sandbox_.Path("www/huge.zip"),
                                       std::string((8 << 20) + 1, 'z'));
            url = server_->Url("/huge.zip");
            break;
        case FailureCase::kBadTorrent:
            // A bencoded dictionary with an announce key but no info dictionary. Extraction
            // succeeds, and the engine then fails to load it.
            url = PublishTorrent("broken", "d8:announce3:xyze");
            break;
    }
    SetFiles({url, Publish("later1"), Publish("later2")});
    LogRecorder log;
    Run();
    Join();
    std::vector<std::string> expected = {"read"};
    if (c.taskAttempted) {
        expected.insert(expected.end(), {"task null", "report 3 null"});
    }
    expected.push_back("failed 0");
    EXPECT_EQ(window_.calls(), expected);
    std::string line = LogRecorder::Expected({c.logged}).front();
    std::vector<std::string> lines;
    // For these two kinds, the component's own refusal is logged before the worker's line. The log
    // is compared as an ordered vector.
    if (c.kind == FailureCase::kNotAZip) {
        line.replace(line.find("%s"), 2, work_ + "/junk.zip");
        // The extraction's own refusal comes first.
        lines.push_back(LogRecorder::Expected({diag::LogId::kArchiveRefused}).front());
        lines.back().replace(lines.back().find("%s"), 2, work_ + "/junk.zip: not a ZIP archive");
    } else if (c.kind == FailureCase::kOversized) {
        // The fetch's own refusal comes first.
        lines.push_back(LogRecorder::Expected({diag::LogId::kDownloadRefused}).front());
        lines.back().replace(lines.back().find("%s"), 2,
                             url + ": 8388609 bytes announced, more than the cap of 8388608");
    }
    lines.push_back(line);
    EXPECT_EQ(log.records(), lines);
}

// A URL ending in a slash passes path derivation, with a bare directory as its archive path, and
// so fails at the download rather than as kTorrentUrlNoSlash.
INSTANTIATE_TEST_SUITE_P(
    BadInput, PackageWorkerFailures,
    ::testing::Values(FailureCase{"UrlWithoutSlash", FailureCase::kNoSlash,
                                  diag::LogId::kTorrentUrlNoSlash, false},
                      FailureCase{"UrlEndingInSlash", FailureCase::kEndsInSlash,
                                  diag::LogId::kArchiveDownloadFailed, false},
                      FailureCase{"ArchiveMissing", FailureCase::kMissing,
                                  diag::LogId::kArchiveDownloadFailed, false},
                      FailureCase{"ArchiveNotAZip", FailureCase::kNotAZip,
                                  diag::LogId::kExtractTorrentFailed, false},
                      FailureCase{"ArchiveBeyondItsCap", FailureCase::kOversized,
                                  diag::LogId::kArchiveDownloadFailed, false},
                      FailureCase{"TorrentFailsToLoad", FailureCase::kBadTorrent,
                                  diag::LogId::kDownloaderInitializeFailed, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
