// Both stages of the self-update on real files in a sandbox, with the signed
// release, the new program and its signature served by our test server. Starting programs and
// ending the own process are recorded instead (the process-level test runs
// them for real).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diag/LogMessages.h"
#include "platform/TextCodec.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/ReleaseSigner.h"
#include "tests/support/SigningKey.h"
#include "tests/support/TestSandbox.h"
#include "update/EmbeddedVersion.h"
#include "update/SelfUpdate.h"

namespace {

using diag::LogId;
using testing_support::HttpFault;
using testing_support::LogRecorder;
using testing_support::ReadFile;
using testing_support::SigningKey;
using testing_support::WriteFile;

namespace fs = std::filesystem;

// The program file each test starts from: a header and 5000 filler bytes with no version marker,
// so comparing a file against these bytes shows whether the program was left untouched.
const std::string kOldProgram = "#!old program\n" + std::string(5000, 'o');
// A program carries its version as a marker somewhere in its file.
std::string ProgramOfVersion(const std::string& version) {
    // The marker follows 200000 filler bytes and is followed by 100000 more, so the reader has to
    // find it inside the file rather than at either end.
    return "#!new program\n" + std::string(200000, 'n') + update::VersionMarker(version) +
           std::string(100000, 'n');
}
const std::string kNewProgram = ProgramOfVersion("9.0.0.1");

// One recorded call of the startProcess hook. The defaulted comparison lets a test check the whole
// list of starts with one EXPECT_EQ.
struct Started {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Started&) const = default;
};

void PrintTo(const Started& s, std::ostream* os) {
    *os << s.program;
    for (const std::string& a : s.arguments) {
        *os << " [" << a << "]";
    }
}

// Each test gets a fresh sandbox, an HTTP server rooted at its www directory, and
// prog/ReVudovizazo holding kOldProgram. The update runs through System() and Status(), whose
// hooks record into started_, ended_ and status_ for the assertions.
class SelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        fs::create_directories(sandbox_.Path("www"));
        fs::create_directories(sandbox_.Path("prog"));
        // The server serves whatever a test writes into www later, so each case lays out its
        // release and program after SetUp.
        server_ = std::make_unique<testing_support::HttpTestServer>(sandbox_.Path("www"));
        WriteFile(Program(), kOldProgram);
        // Mode 0755 is the baseline that later checks expect on the side file and on the installed
        // program.
        fs::permissions(Program(), fs::perms(0755));
    }

    std::string Program() const { return sandbox_.Path("prog/ReVudovizazo"); }

    // Stage one passes the program's own path, and stage two passes the side file's path,
    // Program() plus ".bin". The retry setting of 2 with a zero delay keeps failing fetches short.
    update::SelfUpdateSystem System(const std::string& executable) {
        update::SelfUpdateSystem system;
        system.executablePath = executable;
        // Programs and releases are checked against two separate keys, so a case can spoil one
        // signature without touching the other.
        system.publicKey = publisher_.PublicKeyBase64();
        system.retry = {2, std::chrono::milliseconds(0)};
        system.release = {server_->Url("/DownloaderInfo.txt"),
                          {2, std::chrono::milliseconds(0)},
                          releaser_.PublicKeyBase64()};
        // Nothing is started. The call is recorded, and startSucceeds_ decides whether the update
        // sees the start succeed.
        system.startProcess = [this](const std::string& program,
                                     const std::vector<std::string>& arguments) {
            started_.push_back({program, arguments});
            return startSucceeds_;
        };
        // Counts instead of exiting. Tests expect 1 when control passes to another process and 0
        // when the running program must stay.
        system.endProcess = [this]() { ++ended_; };
        return system;
    }

    // Collects the status texts in the order the update reports them.
    update::StatusSink Status() {
        return [this](const std::u16string& text) { status_.push_back(text); };
    }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::HttpTestServer> server_;
    SigningKey publisher_;  // signs programs
    SigningKey releaser_;   // signs releases
    std::vector<Started> started_;
    std::vector<std::u16string> status_;
    // StageOneFaults sets this to false to make the start hook fail.
    bool startSucceeds_ = true;
    int ended_ = 0;
};

// Stage 1.

TEST_F(SelfUpdateTest, OutOfDateProgramStartsItsSideFileAndEnds) {
    // A stale side file must be overwritten with the current program's bytes, as the next check
    // shows.
    WriteFile(Program() + ".bin", "left over by an earlier update");
    LogRecorder log;
    // The side file is started with a single argument: "bin_start;" followed by the DownLoaderUrl
    // value without its closing ";". After that, the calling process is ended once.
    update::StartSelfUpdate(Status(),
                            "FileCount=1;\nDownLoaderVersion=9.0.0.0;\n"
                            "DownLoaderUrl=http://127.0.0.1:1/d/ReVudovizazo;\n",
                            System(Program()));
    EXPECT_EQ(ReadFile(Program() + ".bin"), kOldProgram);
    // The copy keeps the program's 0755 mode, so it can be started directly.
    EXPECT_EQ(fs::status(Program() + ".bin").permissions(), fs::perms(0755));
    EXPECT_EQ(started_, (std::vector<Started>{{Program() + ".bin",
                                               {"bin_start;http://127.0.0.1:1/d/ReVudovizazo"}}}));
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(status_, std::vector<std::u16string>{u"非最新版本，需要更新...!"});
    EXPECT_EQ(log.records(),
              LogRecorder::Expected({LogId::kNeedSelfUpdate, LogId::kSideFileStarting}));
}

// With no DownLoaderUrl entry the argument is just "bin_start;" and the hand-over still goes
// ahead.
TEST_F(SelfUpdateTest, MissingDownloaderUrlStartsSideFileWithEmptyUrl) {
    update::StartSelfUpdate(Status(), "FileCount=1;\nDownLoaderVersion=9.0.0.0;\n",
                            System(Program()));
    EXPECT_EQ(started_, (std::vector<Started>{{Program() + ".bin", {"bin_start;"}}}));
    EXPECT_EQ(ended_, 1);
}

// One way stage one can fail before it hands over. The log field lists the exact records expected.
struct StageOneFault {
    const char* name;
    bool sideFileInTheWay;  // a directory with contents where the side file goes
    bool startSucceeds;
    std::vector<LogId> log;
};

void PrintTo(const StageOneFault& c, std::ostream* os) {
    *os << c.name;
}

class StageOneFaults : public SelfUpdateTest,
                       public ::testing::WithParamInterface<StageOneFault> {};

// Either failure leaves the program running, with ended_ at 0, the "更新检查失败!" status added, and its
// file unchanged. The info text here separates its fields with ";" alone, without line breaks.
TEST_P(StageOneFaults, ProgramStaysWithUpdateCheckFailed) {
    const StageOneFault& c = GetParam();
    if (c.sideFileInTheWay) {
        // A directory that holds a file cannot be replaced by a file copy, so writing the side
        // file fails.
        fs::create_directories(Program() + ".bin/keep");
    }
    startSucceeds_ = c.startSucceeds;
    LogRecorder log;
    update::StartSelfUpdate(Status(), "DownLoaderVersion=9.0.0.0;DownLoaderUrl=http://h/p;",
                            System(Program()));
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(status_,
              (std::vector<std::u16string>{u"非最新版本，需要更新...!", u"更新检查失败!"}));
    EXPECT_EQ(log.records(), LogRecorder::Expected(c.log));
    EXPECT_EQ(ReadFile(Program()), kOldProgram);
}

// A write failure logs kCopyFileFailed and never reaches kSideFileStarting. A failed start logs
// kSideFileStarting and then kCreateProcessFailed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageOneFaults,
    ::testing::Values(StageOneFault{"SideFileCannotBeWritten",
                                    true,
                                    true,
                                    {LogId::kNeedSelfUpdate, LogId::kCopyFileFailed}},
                      StageOneFault{"SideFileDoesNotStart",
                                    false,
                                    false,
                                    {LogId::kNeedSelfUpdate, LogId::kSideFileStarting,
                                     LogId::kCreateProcessFailed}}),
    [](const ::testing::TestParamInfo<StageOneFault>& info) {
        // Uses the case name as the test name's suffix.
        return std::string(info.param.name);
    });

// The program's paths are limited to 259 characters. A program whose path
// plus ".bin" is longer must refuse the update and touch nothing: neither
// itself nor the file that the path cut to 259 characters would name.
struct PathLengthCase {
    const char* name;
    // Counts the whole path as PathOfLength builds it, directory included.
    std::size_t length;  // of the program's path
    bool refused;
};

void PrintTo(const PathLengthCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramPathLength : public SelfUpdateTest,
                          public ::testing::WithParamInterface<PathLengthCase> {};

TEST_P(ProgramPathLength, UpdatesOnlyWhenEveryPathFitsAndNeverCutsOne) {
    const PathLengthCase& c = GetParam();
    const std::string program = sandbox_.PathOfLength("long", "ReVudovizazo", c.length);
    ASSERT_EQ(program.size(), c.length);
    WriteFile(program, kOldProgram);
    fs::permissions(program, fs::perms(0755));
    // Someone else's file where a cut side file's name would point.
    const std::string cut = (program.substr(0, 259) + ".bin").substr(0, 259);
    // At 259 the cut equals the program's own path, so no decoy is written there: it would
    // overwrite the program itself.
    const bool decoy = c.refused && cut != program;
    if (decoy) {
        WriteFile(cut, "not the program's");
    }
    LogRecorder log;
    update::StartSelfUpdate(Status(), "DownLoaderVersion=9.0.0.0;DownLoaderUrl=http://h/p;",
                            System(program));

    // Whatever the length, the program file keeps its bytes.
    EXPECT_EQ(ReadFile(program), kOldProgram);
    if (decoy) {
        EXPECT_EQ(ReadFile(cut), "not the program's");
    }
    // At 255 the side-file path is exactly 259 characters, so stage one proceeds as usual.
    if (!c.refused) {
        EXPECT_EQ(ReadFile(program + ".bin"), kOldProgram);
        EXPECT_EQ(started_, (std::vector<Started>{{program + ".bin", {"bin_start;http://h/p"}}}));
        EXPECT_EQ(ended_, 1);
        return;
    }
    // A refusal copies nothing and starts nothing, and it reports the same failure as an
    // unwritable side file.
    EXPECT_FALSE(fs::exists(program + ".bin"));
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(status_,
              (std::vector<std::u16string>{u"非最新版本，需要更新...!", u"更新检查失败!"}));
    EXPECT_EQ(log.records(),
              LogRecorder::Expected({LogId::kNeedSelfUpdate, LogId::kCopyFileFailed}));
}

// Lengths 255 to 258 test the side-file path (the program plus four characters) against the 259
// limit. Lengths 259 and up test the program's own path.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramPathLength,
                         ::testing::Values(PathLengthCase{"SideFileOf259Fits", 255, false},
                                           PathLengthCase{"SideFileOf260", 256, true},
                                           PathLengthCase{"SideFileOf262", 258, true},
                                           PathLengthCase{"ProgramOf259", 259, true},
                                           PathLengthCase{"ProgramOf260", 260, true},
                                           PathLengthCase{"ProgramOf300", 300, true}),
                         [](const ::testing::TestParamInfo<PathLengthCase>& info) {
                             return std::string(info.param.name);
                         });

// Stage 2.

enum class Served { kSigned, kUnsigned, kOtherKey, kTruncatedBody, kCutConnection, kNothing };
// What the signed release names: the program served, another program (the
// served one is then an older program the publisher once signed), no
// program, or the program at another URL.
enum class Listed { kServed, kAnotherProgram, kNoProgram, kAnotherUrl };

// One stage-two scenario: how the program is served and listed, what the deployment trusts, and
// whether the served program should end up installed.
struct StageTwoCase {
    const char* name;
    Served served;
    bool urlGiven;
    bool trustedKey;  // the deployment names the publisher's key
    bool leftovers;   // backup and staged file of an earlier update
    bool updated;
    // Text served instead of kNewProgram. Its marker, or the lack of one, decides the version the
    // update sees.
    const char* program = nullptr;  // what is served, when not kNewProgram
    Listed listed = Listed::kServed;
};

void PrintTo(const StageTwoCase& c, std::ostream* os) {
    *os << c.name;
}

class StageTwo : public SelfUpdateTest, public ::testing::WithParamInterface<StageTwoCase> {};

// Whatever the case, the outcome has the same shape: a backup of the old program, no staged file,
// one program started and one end.
TEST_P(StageTwo, InstallsOnlyACompleteProgramSignedByTheTrustedKey) {
    const StageTwoCase& c = GetParam();
    // The server reaches this file as /ReVudovizazo. Its signature is written next to it with
    // ".sig" appended.
    const std::string served = sandbox_.Path("www/ReVudovizazo");
    SigningKey other;
    const std::string program = c.program ? std::string(c.program) : kNewProgram;
    // The signature covers the full program bytes and is written before any fault is applied, so
    // each fault below spoils only one thing.
    if (c.served != Served::kNothing) {
        WriteFile(served, program);
        WriteFile(served + ".sig",
                  (c.served == Served::kOtherKey ? other : publisher_).Sign(program));
    }
    // kUnsigned removes just the signature. kTruncatedBody replaces the body with half of
    // kNewProgram after signing, so the served bytes match neither the signature nor the listing.
    if (c.served == Served::kUnsigned) {
        fs::remove(served + ".sig");
    } else if (c.served == Served::kTruncatedBody) {
        // A short body that the transfer takes for the whole file.
        WriteFile(served, kNewProgram.substr(0, kNewProgram.size() / 2));
    } else if (c.served == Served::kCutConnection) {
        // The fault is set for the path itself, so every retry is cut as well.
        HttpFault cut;
        cut.kind = HttpFault::kCutHalfway;
        server_->SetFault("/ReVudovizazo", cut);
    }
    // The release, published before any fault: it names the program as the
    // publisher built it.
    const std::string listed = sandbox_.Path("listed/ReVudovizazo");
    // Kept outside www so the listed copy is never served; it only feeds the release list.
    fs::create_directories(sandbox_.Path("listed"));
    WriteFile(listed, c.listed == Listed::kAnotherProgram ? ProgramOfVersion("9.0.0.2") : program);
    testing_support::ReleaseListOptions release;
    if (c.listed != Listed::kNoProgram) {
        release.program = listed;
    }
    // The release info is signed with releaser_ and written where System()'s release URL points.
    // For kAnotherUrl it announces a URL that differs from the one passed to SelfUpdateThread
    // below.
    testing_support::PublishSignedInfo(
        releaser_, sandbox_.Path("www/DownloaderInfo.txt"),
        "FileCount=1;\nDownLoaderVersion=9.0.0.1;\nDownLoaderUrl=" +
            server_->Url(c.listed == Listed::kAnotherUrl ? "/other/ReVudovizazo"
                                                         : "/ReVudovizazo") +
            ";\n",
        release);
    // The checks below expect these stale files to be replaced: the backup must hold kOldProgram,
    // and the staged file must be gone.
    if (c.leftovers) {
        WriteFile(Program() + ".bak", "an older program");
        WriteFile(Program() + ".new", "half of a fetch");
    }
    // The executable path is the side file's. The program, backup and staged paths are derived
    // from it.
    update::SelfUpdateSystem system = System(Program() + ".bin");
    if (!c.trustedKey) {
        // With the key cleared, even a correctly signed program must not be installed.
        system.publicKey.clear();
    }
    const std::u16string url =
        c.urlGiven ? platform::AnsiToWide(server_->Url("/ReVudovizazo")) : std::u16string();
    LogRecorder log;

    // The thread returns 0 whether or not the program was installed.
    EXPECT_EQ(update::SelfUpdateThread(Status(), url, system), 0);

    EXPECT_EQ(ReadFile(Program()), c.updated ? program : kOldProgram);
    // The backup is made before any fetch, so it holds the old program in every case.
    EXPECT_EQ(ReadFile(Program() + ".bak"), kOldProgram);
    EXPECT_FALSE(fs::exists(Program() + ".new"));
    EXPECT_TRUE(fs::status(Program()).permissions() == fs::perms(0755));
    // Either way the program at its own path is started: with no arguments after an install, or
    // with "updateFailed;start" after a failure. The side file's process ends once.
    EXPECT_EQ(started_, (std::vector<Started>{{Program(), c.updated ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{
                                                                          "updateFailed;start"}}}));
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(status_,
              (std::vector<std::u16string>{u"正在下载最新版本...",
                                           c.updated ? u"更新成功..." : u"更新下载失败..."}));
    // A program that is not the one announced, or not newer, says why.
    std::vector<std::string> records = log.records();
    // Leading refusal records from the release check are counted and removed, because their text
    // depends on the program. The remaining records must match exactly.
    std::size_t refusals = 0;
    while (!records.empty() &&
           records.front().rfind("SignedRelease:60 Release refused: ReVudovizazo", 0) == 0) {
        records.erase(records.begin());
        ++refusals;
    }
    // Cases with a custom program or a different listing must log at least one refusal. Other
    // failures may log one or not.
    if ((c.program != nullptr || c.listed != Listed::kServed) && !c.updated) {
        EXPECT_GE(refusals, 1u);
    }
    // A failure always logs kWriteFileFailed before kUpdateFinished.
    EXPECT_EQ(records,
              LogRecorder::Expected(
                  c.updated ? std::vector<LogId>{LogId::kUpdateFinished}
                            : std::vector<LogId>{LogId::kWriteFileFailed, LogId::kUpdateFinished}));
}

// Only the first two cases expect the served program to be installed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StageTwo,
    ::testing::Values(
        StageTwoCase{"SignedProgramIsInstalled", Served::kSigned, true, true, false, true},
        StageTwoCase{"LeftoversOfAnEarlierUpdateAreReplaced", Served::kSigned, true, true, true,
                     true},
        StageTwoCase{"NoDownloaderUrl", Served::kSigned, false, true, false, false},
        StageTwoCase{"NotFound", Served::kNothing, true, true, false, false},
        StageTwoCase{"ConnectionCutEveryTime", Served::kCutConnection, true, true, false, false},
        StageTwoCase{"TruncatedProgram", Served::kTruncatedBody, true, true, false, false},
        StageTwoCase{"Unsigned", Served::kUnsigned, true, true, false, false},
        StageTwoCase{"SignedByAnotherKey", Served::kOtherKey, true, true, false, false},
        StageTwoCase{"NoTrustedKeyInTheSettings", Served::kSigned, true, false, false, false},
        // Signed by the trusted key, but not newer than the running program
        // (this test's own version, 1.0.0.x): a rollback, refused.
        StageTwoCase{"SignedOlderProgram", Served::kSigned, true, true, false, false,
                     "old signed program\nReVudovizazo program version 0.9.9.9\n"},
        StageTwoCase{"SignedProgramOfTheSameVersion", Served::kSigned, true, true, false, false,
                     "same program\nReVudovizazo program version " DOWNLOADER_VERSION "\n"},
        StageTwoCase{"SignedProgramWithoutAVersion", Served::kSigned, true, true, false, false,
                     "a program built before versions were marked"},
        StageTwoCase{"SignedProgramWithTwoVersions", Served::kSigned, true, true, false, false,
                     "\nReVudovizazo program version 9.0.0.1\n"
                     "\nReVudovizazo program version 0.0.0.1\n"},
        // A program the publisher signed once, newer than the running one,
        // served while the release names another: never installed.
        StageTwoCase{"SignedProgramOtherThanTheAnnouncedOne", Served::kSigned, true, true, false,
                     false, nullptr, Listed::kAnotherProgram},
        StageTwoCase{"ReleaseNamesNoProgram", Served::kSigned, true, true, false, false, nullptr,
                     Listed::kNoProgram},
        StageTwoCase{"ReleaseNamesAnotherUrl", Served::kSigned, true, true, false, false, nullptr,
                     Listed::kAnotherUrl}),
    [](const ::testing::TestParamInfo<StageTwoCase>& info) {
        return std::string(info.param.name);
    });

// A backup path blocked by a non-empty directory ends stage two with kMoveFileFailed. The server
// sees no request at all, not even for the release info.
TEST_F(SelfUpdateTest, BackupThatCannotBeMadeStopsBeforeAnyFetch) {
    fs::create_directories(Program() + ".bak/keep");
    LogRecorder log;
    update::SelfUpdateThread(Status(), u"http://127.0.0.1:1/p", System(Program() + ".bin"));
    EXPECT_EQ(ReadFile(Program()), kOldProgram);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(status_, (std::vector<std::u16string>{u"正在下载最新版本...", u"更新下载失败..."}));
    EXPECT_EQ(log.records(), LogRecorder::Expected({LogId::kMoveFileFailed}));
    EXPECT_TRUE(server_->Requests().empty());
}

// Here the backup already exists when the staged file fails, nothing is logged, and again no
// request reaches the server.
TEST_F(SelfUpdateTest, StagedFileThatCannotBeCreatedStopsBeforeAnyFetch) {
    fs::create_directories(Program() + ".new/keep");
    LogRecorder log;
    update::SelfUpdateThread(Status(), u"http://127.0.0.1:1/p", System(Program() + ".bin"));
    EXPECT_EQ(ReadFile(Program()), kOldProgram);
    EXPECT_EQ(ReadFile(Program() + ".bak"), kOldProgram);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(status_, (std::vector<std::u16string>{u"正在下载最新版本...", u"更新下载失败..."}));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(SelfUpdateTest, SideFileWhosePathIsTooLongTouchesNothing) {
    // Started as a side file from a path stage 1 would have refused; cut to
    // 259 characters its path names another program.
    const std::string sideFile = sandbox_.PathOfLength("long", "ReVudovizazo", 300);
    WriteFile(sideFile, kOldProgram);
    // The first 259 characters of the side-file path name this file, which must come through
    // unchanged and without a backup.
    const std::string other = sideFile.substr(0, 259);
    WriteFile(other, "another program");
    LogRecorder log;
    // The URL points at the server, yet no request arrives: the path is refused before any fetch.
    update::SelfUpdateThread(Status(), platform::AnsiToWide(server_->Url("/missing")),
                             System(sideFile));
    EXPECT_EQ(ReadFile(other), "another program");
    EXPECT_FALSE(fs::exists(other + ".bak"));
    EXPECT_EQ(ReadFile(sideFile), kOldProgram);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(status_, (std::vector<std::u16string>{u"正在下载最新版本...", u"更新下载失败..."}));
    EXPECT_EQ(log.records(), LogRecorder::Expected({LogId::kMoveFileFailed}));
    EXPECT_TRUE(server_->Requests().empty());
}

// Without a status sink the thread returns 0 at once, with no backup and no start.
TEST_F(SelfUpdateTest, NoStatusSinkDoesNothing) {
    EXPECT_EQ(update::SelfUpdateThread({}, u"http://127.0.0.1:1/p", System(Program() + ".bin")), 0);
    EXPECT_FALSE(fs::exists(Program() + ".bak"));
    EXPECT_TRUE(started_.empty());
}

// The paths are derived by dropping the side file's ".bin". The dot in "d.x" is not taken for an
// extension, and a path without ".bin" is used as the executable itself.
TEST(SelfUpdatePaths, DerivedFromTheSideFile) {
    const std::optional<update::SelfUpdatePaths> p =
        update::PathsFromSideFile("/opt/d.x/ReVudovizazo.bin");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->executable, "/opt/d.x/ReVudovizazo");
    EXPECT_EQ(p->backup, "/opt/d.x/ReVudovizazo.bak");
    EXPECT_EQ(p->staged, "/opt/d.x/ReVudovizazo.new");
    EXPECT_EQ(update::PathsFromSideFile("/opt/d.x/ReVudovizazo")->executable,
              "/opt/d.x/ReVudovizazo");
}

TEST(SelfUpdatePaths, NothingWhenAPathDoesNotFit) {
    // 259 characters at most, counted as the user interface counts them.
    const std::string dir = "/" + std::string(250, 'd') + "/";
    // The directory "/" plus 250 plus "/" is 252 characters, so "PPP.bin" makes 259, and its
    // ".bak" and ".new" paths are just as long.
    EXPECT_TRUE(update::PathsFromSideFile(dir + "PPP.bin"));
    // Nine bytes but three characters, so the path still counts as 259 characters.
    EXPECT_TRUE(update::PathsFromSideFile(dir + "\xe6\xb8\xb8\xe6\xb8\xb8\xe6\xb8\xb8.bin"))
        << "three characters of three bytes each";
    // "PPPP.bin" makes 260.
    EXPECT_FALSE(update::PathsFromSideFile(dir + "PPPP.bin"));
    // Without an extension the backup is longer than the side file.
    EXPECT_TRUE(update::PathsFromSideFile(dir + "PPP"));
    // As an executable, "PPP" gives 255 characters and a 259-character backup, which fits. "PPPP"
    // gives 256 characters and a 260-character backup, which does not.
    EXPECT_FALSE(update::PathsFromSideFile(dir + "PPPP"));
}
}  // namespace

namespace {

// The reader goes through the file in blocks of 1 MiB: markers on either side
// of and across a block's end, and texts that only look like one.
TEST(EmbeddedVersion, FoundWhereverItStandsInTheFile) {
    testing_support::TestSandbox sandbox;
    const std::string marker = update::VersionMarker("2.3.4.5");
    const std::size_t block = 1 << 20;
    // The marker is placed at the file's start, ending exactly at the first block's end,
    // straddling that end by 10 and by 1 byte, starting at and just after the second block, and
    // straddling the third block's end.
    for (std::size_t at : {std::size_t{0}, block - marker.size(), block - 10, block - 1, block,
                           block + 1, 3 * block - 5}) {
        SCOPED_TRACE(at);
        WriteFile(sandbox.Path("p"), std::string(at, 'x') + marker + std::string(4000, 'y'));
        EXPECT_EQ(update::EmbeddedVersion(sandbox.Path("p")), u"2.3.4.5");
    }
    // The key without a version and line end, as the reader itself holds it.
    const std::string key = marker.substr(0, marker.size() - 8);
    // Each of these gives no version: no key; the key ended by NUL; a version cut short by NUL; an
    // empty version; a 50-digit version; and the key at the very end of the file.
    for (const std::string& text :
         {std::string("no marker"), key + '\0', key + std::string("1.2\0", 4), key + "\n",
          key + std::string(50, '1') + "\n", key}) {
        WriteFile(sandbox.Path("p"), text);
        EXPECT_EQ(update::EmbeddedVersion(sandbox.Path("p")), std::nullopt);
    }
    // The same marker twice (two copies of one constant) is one version.
    WriteFile(sandbox.Path("p"), key + '\0' + marker + "zz" + marker);
    EXPECT_EQ(update::EmbeddedVersion(sandbox.Path("p")), u"2.3.4.5");
    // A file that cannot be read gives no version, just like a file without a marker.
    EXPECT_EQ(update::EmbeddedVersion(sandbox.Path("missing")), std::nullopt);
}

}  // namespace
