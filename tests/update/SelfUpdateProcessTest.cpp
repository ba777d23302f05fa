// The self-update across three real processes: a copy of the program built
// with a lower version and a throwaway publisher key, the local publisher
// serving a release of this build's version with this build's program signed
// by the publisher kit's tool, and the program files in a temporary directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProgramVersion.h"
#include "platform/RegistryStore.h"
#include "platform/TextCodec.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/TestSandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuildBinary;
using testing_support::ReadFile;
using testing_support::WaitFor;

// The local profile's product key.
constexpr const char16_t* kProductKey = u"Software\\Tarnwell\\NURADownloaderForobtMT";

// Processes whose parent is this one (the programs started by programs we
// started come back to us once their parents end: see SetUp).
std::vector<pid_t> Children() {
    std::vector<pid_t> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid = 0; in >> pid;) {
            pids.push_back(pid);
        }
    }
    return pids;
}

bool IsZombie(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

std::string ExecutableOf(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

int RunTool(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class SelfUpdateProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphans among our descendants are handed to this process, so that
        // the programs the update starts can be found and ended by their PID.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        sandbox_.ApplyToThisProcess();
        fs::create_directories(sandbox_.Path("prog"));
        fs::copy_file(BuildBinary("ReVudovizazo_outdated").toStdString(), Program());
        fs::permissions(Program(), fs::perms(0755));
        // A release of this build's version, its information file naming the
        // default downloader URL, where PublishProgram puts a program.
        testing_support::WriteFile(sandbox_.Path("payload.bin"), std::string(65536, 'p'));
        testing_support::LocalPublisherOptions options;
        options.payloads = {sandbox_.Path("payload.bin")};
        options.seeder = false;
        publisher_ = std::make_unique<testing_support::LocalPublisher>(sandbox_, options);
        ASSERT_TRUE(publisher_->ready()) << publisher_->error();
    }

    void TearDown() override {
        // End the update's programs still running (the publisher's processes
        // are stopped by its fixture), and collect the ones that ended.
        const std::string programs = sandbox_.Path("prog/");
        for (pid_t pid : Children()) {
            if (IsZombie(pid)) {
                ::waitpid(pid, nullptr, 0);
            } else if (ExecutableOf(pid).rfind(programs, 0) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }

    std::string Program() const { return sandbox_.Path("prog/ReVudovizazo"); }
    std::string Served() const {
        return publisher_->releaseDirectory() + "/www/downloader/ReVudovizazo";
    }

    // Puts a program of this build (this build's own by default) into the
    // release, signed with `key` by the publisher kit's tool, and signs the
    // release again so that its list names the program.
    void PublishProgram(const std::string& key, const char* program = "ReVudovizazo") {
        ASSERT_EQ(
            RunTool(QStringLiteral("sh"), {QStringLiteral(SIGN_TOOL), QStringLiteral("release"),
                                           QString::fromStdString(key), BuildBinary(program),
                                           QString::fromStdString(publisher_->releaseDirectory())}),
            0);
        ASSERT_EQ(testing_support::SignRelease(publisher_->releaseDirectory()), "");
    }

    // Starts the out-of-date program as a user would, with no arguments.
    std::unique_ptr<QProcess> StartProgram(const QString& program, const QStringList& arguments) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = sandbox_.Environment();
        env.insert(QStringLiteral("DOWNLOADER_MESSAGEBOX_RECORD"),
                   QString::fromStdString(sandbox_.Path("boxes.txt")));
        p->setProcessEnvironment(env);
        // Files, not pipes: the programs it starts write to the same streams
        // long after this process object has finished.
        p->setStandardOutputFile(QString::fromStdString(sandbox_.Path("out.txt")));
        p->setStandardErrorFile(QString::fromStdString(sandbox_.Path("err.txt")));
        p->start(program, arguments);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    std::u16string StoredVersion() const {
        platform::RegistryKey key;
        char16_t version[64] = {};
        if (platform::RegistryKey::Open(kProductKey, &key) != platform::kRegSuccess ||
            key.QueryString(u"Version", version, 64) != platform::kRegSuccess) {
            return {};
        }
        return version;
    }

    // Everything the programs logged, all processes together.
    std::string Log() const {
        std::string all;
        QDir dir(QString::fromStdString(sandbox_.Path("tmp/NURADownloader")));
        for (const QString& f : dir.entryList({QStringLiteral("*.log.ERROR.*")}, QDir::Files)) {
            all += ReadFile(dir.filePath(f).toStdString());
        }
        return all;
    }

    static int Count(const std::string& text, const std::string& line) {
        int n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos;
             at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

    // The one program still running from the update, by its PID.
    pid_t RunningProgram() const {
        pid_t found = 0;
        for (pid_t pid : Children()) {
            if (!IsZombie(pid) && ExecutableOf(pid) == Program()) {
                EXPECT_EQ(found, 0) << "more than one program runs";
                found = pid;
            }
        }
        return found;
    }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<testing_support::LocalPublisher> publisher_;
};

struct UpdateCase {
    const char* name;
    bool signedByPublisher;  // otherwise by a key the program does not trust
    const char* program;     // the program served
    bool updated;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfUpdateRun : public SelfUpdateProcessTest,
                      public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(SelfUpdateRun, OldProgramHandsOverToSideFileWhichStartsTheRightProgram) {
    const UpdateCase& c = GetParam();
    if (c.signedByPublisher) {
        PublishProgram(TEST_SIGNING_KEY, c.program);
    } else {
        const std::string other = sandbox_.Path("other.pem");
        ASSERT_EQ(
            RunTool(QStringLiteral("sh"), {QStringLiteral(SIGN_TOOL), QStringLiteral("keygen"),
                                           QString::fromStdString(other)}),
            0);
        PublishProgram(other);
    }
    const std::string oldBytes = ReadFile(Program());
    const std::string newBytes = ReadFile(Served());

    // The out-of-date program starts its side file and ends at once with 0.
    std::unique_ptr<QProcess> old = StartProgram(QString::fromStdString(Program()), {});
    ASSERT_TRUE(old->waitForFinished(60000));
    EXPECT_EQ(old->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old->exitCode(), 0);

    // The program the side file starts reaches the information step, which
    // keeps its version: the new one after the update, else the old one in
    // update-failed mode.
    const std::u16string expected =
        c.updated ? std::u16string(kDownloaderVersion) : u"" OUTDATED_VERSION;
    ASSERT_TRUE(WaitFor([&]() { return StoredVersion() == expected; }, std::chrono::seconds(90)))
        << Log() << ReadFile(sandbox_.Path("err.txt"));
    ASSERT_TRUE(WaitFor([&]() { return RunningProgram() != 0; }));

    EXPECT_TRUE(ReadFile(Program()) == (c.updated ? newBytes : oldBytes));
    EXPECT_EQ(ReadFile(Program() + ".bak"), oldBytes);
    EXPECT_EQ(ReadFile(Program() + ".bin"), oldBytes);
    EXPECT_FALSE(fs::exists(Program() + ".new"));
    EXPECT_EQ(fs::status(Program()).permissions(), fs::perms(0755));

    const std::string log = Log();
    EXPECT_EQ(Count(log, "KORUDownloadDlg:2531] 该版本需要自更新..."), 1) << log;
    EXPECT_EQ(Count(log,
                    "KORUDownloadDlg:2578] Need Update......ReVudovizazo.exe.bin will be "
                    "started!"),
              1);
    EXPECT_EQ(Count(log, "] *********** ReVudovizazo.exe.bin run **********"), 1);
    EXPECT_EQ(Count(log, "KORUDownloadDlg:2727] WriteFile failed!"), c.updated ? 0 : 1);
    EXPECT_EQ(Count(log, "Release refused: ReVudovizazo.new: version " OUTDATED_VERSION
                         " is not newer than " OUTDATED_VERSION),
              c.signedByPublisher && !c.updated ? 1 : 0);
    EXPECT_EQ(Count(log,
                    "KORUDownloadDlg:2739] Update download success...new ReVudovizazo.exe will be "
                    "started!"),
              1);
    // The old program's ordinary start, and the new program's when it ran: it
    // checked the version again and, being current, did not update.
    EXPECT_EQ(Count(log, "] *********** ReVudovizazo.exe run **********"), c.updated ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateRun,
    ::testing::Values(UpdateCase{"SignedNewerProgram", true, "ReVudovizazo", true},
                      UpdateCase{"WronglySignedProgram", false, "ReVudovizazo", false},
                      // Correctly signed, but its own version again: a
                      // rollback is refused like a bad signature.
                      UpdateCase{"SignedProgramNoNewerThanItself", true, "ReVudovizazo_outdated",
                                 false}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return std::string(info.param.name); });

TEST_F(SelfUpdateProcessTest, ProgramWhoseSideFileWouldNotFitStaysUntouched) {
    const std::string bytes = ReadFile(Program());
    int runs = 0;
    // At 259 characters the side file's name cut to fit is the program's
    // own; beyond that the cut names another file, here a stranger's.
    for (std::size_t length : {259u, 300u}) {
        SCOPED_TRACE(length);
        const std::string program = sandbox_.PathOfLength("prog", "ReVudovizazo", length);
        ASSERT_EQ(program.size(), length);
        fs::copy_file(Program(), program);
        fs::permissions(program, fs::perms(0755));
        const std::string cut = program.substr(0, 259);
        if (cut != program) {
            testing_support::WriteFile(cut, "a stranger's file");
        }
        std::unique_ptr<QProcess> p = StartProgram(QString::fromStdString(program), {});
        ++runs;
        // It stays with "更新检查失败!" and its start controls disabled.
        EXPECT_TRUE(WaitFor([&]() {
            return Count(Log(), "KORUDownloadDlg:2622] CopyFile failed") == runs;
        })) << Log()
            << ReadFile(sandbox_.Path("err.txt"));
        EXPECT_EQ(p->state(), QProcess::Running);
        EXPECT_TRUE(ReadFile(program) == bytes) << "the program file changed";
        if (cut != program) {
            EXPECT_EQ(ReadFile(cut), "a stranger's file");
        }
        EXPECT_FALSE(fs::exists(program + ".bin"));
        EXPECT_TRUE(StoredVersion().empty());
        // One program at a time: a second would meet the first's instance lock.
        p->kill();
        p->waitForFinished();
    }
}

TEST_F(SelfUpdateProcessTest, ReadOnlyProgramDirectoryIsLeftToItsPackage) {
    PublishProgram(TEST_SIGNING_KEY);
    const QString dir = QString::fromStdString(sandbox_.Path("prog"));
    const QString program = QString::fromStdString(Program());
    std::unique_ptr<QProcess> p;
    if (::geteuid() == 0) {
        // Permissions do not stop root: a read-only mount of its own does.
        if (RunTool(QStringLiteral("unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("true")}) != 0) {
            GTEST_SKIP() << "no private mount namespace for a read-only directory";
        }
        p = StartProgram(QStringLiteral("unshare"),
                         {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                          QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("mount --bind -o ro \"$1\" \"$1\" && exec \"$2\""),
                          QStringLiteral("sh"), dir, program});
    } else {
        fs::permissions(sandbox_.Path("prog"), fs::perms(0555));
        p = StartProgram(program, {});
    }
    // A system-wide install: the program says why it does not update itself
    // and keeps running, without trying to copy itself aside.
    const std::string skipped = "SelfUpdate:20] Self-update skipped: the program's directory " +
                                sandbox_.Path("prog/") + " is not writable";
    EXPECT_TRUE(WaitFor([&]() { return Count(Log(), skipped) == 1; }))
        << Log() << ReadFile(sandbox_.Path("err.txt"));
    EXPECT_EQ(Count(Log(), "CopyFile failed"), 0) << Log();
    EXPECT_EQ(p->state(), QProcess::Running);
    EXPECT_FALSE(fs::exists(Program() + ".bin"));
    EXPECT_TRUE(StoredVersion().empty());
    p->kill();
    p->waitForFinished();
    fs::permissions(sandbox_.Path("prog"), fs::perms(0755));
}

}  // namespace
