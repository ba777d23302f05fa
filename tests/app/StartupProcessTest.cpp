// The program's start-up across real processes: single instance, start
// modes and the log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <filesystem>

#include "platform/RegistryStore.h"
#include "tests/support/TestSandbox.h"

using testing_support::BuildBinary;
using testing_support::TestSandbox;
using testing_support::WaitFor;

namespace {

// The product registry key of the built-in local profile.
constexpr const char16_t* kProductKey = u"Software\\Tarnwell\\NURADownloaderForobtMT";

class StartupProcessTest : public ::testing::Test {
protected:
    // Starts the probe (the real application object) with `args`.
    void StartProbe(QProcess& p, const QStringList& args = {}, bool quitWhenReady = false) {
        QProcessEnvironment env = sandbox_.Environment();
        if (quitWhenReady) {
            env.insert(QStringLiteral("PROBE_QUIT_WHEN_READY"), QStringLiteral("1"));
        }
        p.setProcessEnvironment(env);
        p.start(BuildBinary("instance_probe"), args);
        ASSERT_TRUE(p.waitForStarted());
    }

    // Runs the real program to its end and returns its exit code.
    int RunProgram(const QStringList& args, int timeoutMs = 20000) {
        QProcess p;
        p.setProcessEnvironment(sandbox_.Environment());
        p.start(BuildBinary("ReVudovizazo"), args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "program did not end";
            return -1;
        }
        return p.exitCode();
    }

    static bool WaitForLine(QProcess& p, QByteArray& seen, const QByteArray& line) {
        return WaitFor([&]() {
            p.waitForReadyRead(50);
            seen += p.readAllStandardOutput();
            return seen.contains(line);
        });
    }

    static void Finish(QProcess& p) {
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "probe did not end";
        }
    }

    QStringList LogFiles() const {
        QDir dir(QString::fromStdString(sandbox_.Path("tmp/NURADownloader")));
        return dir.entryList(QDir::Files);
    }

    TestSandbox sandbox_;
};

TEST_F(StartupProcessTest, SecondStartShowsFirstWindowAndEndsWithoutOne) {
    QProcess first;
    StartProbe(first);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(first, out, "READY")) << out.constData();
    EXPECT_FALSE(out.contains("handle=0 ")) << out.constData();

    // The real program, started again: asks the first to come forward and ends.
    EXPECT_EQ(RunProgram({}), 0);
    ASSERT_TRUE(WaitForLine(first, out, "SHOWN")) << out.constData();
    Finish(first);

    // A second probe under the same lock would have printed END without READY.
    QProcess second;
    StartProbe(second, {}, true);
    QByteArray out2;
    EXPECT_TRUE(WaitForLine(second, out2, "END"));
    EXPECT_TRUE(out2.contains("READY")) << "lock was released when the first ended";
    Finish(second);
}

TEST_F(StartupProcessTest, StaleWindowHandleMakesSecondStartEndQuietly) {
    QProcess first;
    StartProbe(first);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(first, out, "READY"));
    QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("handle=(\\d+)")).match(QString::fromUtf8(out));
    ASSERT_TRUE(m.hasMatch());
    std::uint32_t handle = m.captured(1).toUInt();

    sandbox_.ApplyToThisProcess();
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Open(kProductKey, &key), platform::kRegSuccess);
    std::uint32_t stored = 0;
    std::uint32_t size = 4;
    ASSERT_EQ(key.QueryValue(u"MainFrm", nullptr, &stored, &size), platform::kRegSuccess);
    EXPECT_EQ(stored, handle);

    // A handle left by an earlier run: the second start finds nobody and ends.
    std::uint32_t stale = handle ^ 0x5a5a5a5au;
    ASSERT_EQ(key.SetValue(u"MainFrm", platform::kRegBinary, &stale, 4), platform::kRegSuccess);
    EXPECT_EQ(RunProgram({}), 0);
    out += first.readAllStandardOutput();
    EXPECT_FALSE(out.contains("SHOWN"));

    // No handle at all: the same.
    ASSERT_EQ(key.DeleteValue(u"MainFrm"), platform::kRegSuccess);
    EXPECT_EQ(RunProgram({}), 0);

    ASSERT_EQ(key.SetValue(u"MainFrm", platform::kRegBinary, &handle, 4), platform::kRegSuccess);
    EXPECT_EQ(RunProgram({}), 0);
    ASSERT_TRUE(WaitForLine(first, out, "SHOWN"));
    Finish(first);
}

TEST_F(StartupProcessTest, BinStartIgnoresRunningInstance) {
    QProcess first;
    StartProbe(first);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(first, out, "READY"));

    QProcess binStart;
    StartProbe(binStart, {QStringLiteral("bin_start;http://127.0.0.1:1/new.bin")}, true);
    QByteArray out2;
    ASSERT_TRUE(WaitForLine(binStart, out2, "END")) << out2.constData();
    EXPECT_TRUE(out2.contains("READY handle=")) << out2.constData();
    EXPECT_TRUE(out2.contains("bin=1 failed=0 url=http://127.0.0.1:1/new.bin")) << out2.constData();
    Finish(binStart);

    // updateFailed is subject to the single-instance test: it ends without a window.
    QProcess failed;
    StartProbe(failed, {QStringLiteral("updateFailed;start")}, true);
    QByteArray out3;
    ASSERT_TRUE(WaitForLine(failed, out3, "END"));
    EXPECT_FALSE(out3.contains("READY")) << out3.constData();
    Finish(failed);
    // The bin-start window published its own handle over the first one's, so
    // nobody was asked to show; end the first probe ourselves.
    first.kill();
    first.waitForFinished();
}

TEST_F(StartupProcessTest, BannerIsLoggedAtErrorWithSourceAndLine) {
    for (int run = 0; run < 2; ++run) {
        QProcess p;
        StartProbe(p, {}, true);
        QByteArray out;
        ASSERT_TRUE(WaitForLine(p, out, "END"));
        Finish(p);
    }
    QStringList files = LogFiles();
    QStringList errorLogs = files.filter(QStringLiteral(".log.ERROR."));
    // Each run writes its own files; none is removed.
    EXPECT_EQ(errorLogs.size(), 2) << files.join(QLatin1Char(' ')).toStdString();
    QRegularExpression banner(
        QStringLiteral(
            R"(^E\d{4,8} [0-9:.]+ +\d+ KORUDownloadDlg:268\] \*{11} ReVudovizazo\.exe run \*{10}$)"),
        QRegularExpression::MultilineOption);
    for (const QString& f : errorLogs) {
        std::string text =
            testing_support::ReadFile(sandbox_.Path("tmp/NURADownloader/") + f.toStdString());
        EXPECT_TRUE(banner.match(QString::fromStdString(text)).hasMatch()) << text;
    }
}

TEST_F(StartupProcessTest, FileInPlaceOfLogDirectoryIsReportedAndStartGoesOn) {
    testing_support::WriteFile(sandbox_.Path("tmp/NURADownloader"), "in the way");
    QProcess p;
    StartProbe(p, {}, true);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(p, out, "END"));
    Finish(p);
    EXPECT_TRUE(out.contains("READY"));
    QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("common:181] Create Directory Failed!")) << err.constData();
}

TEST_F(StartupProcessTest, CorruptRegistryStoreDoesNotStopStart) {
    std::filesystem::create_directories(sandbox_.Path("config/ReVudovizazo"));
    testing_support::WriteFile(sandbox_.Path("config/ReVudovizazo/registry.sqlite"),
                               std::string(4096, '\x01'));
    QProcess p;
    StartProbe(p, {}, true);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(p, out, "END"));
    Finish(p);
    EXPECT_TRUE(out.contains("READY")) << out.constData();
}

TEST_F(StartupProcessTest, EndsAtOnceWhileTheVersionCheckStillTries) {
    // An ordinary start: the version check fetches from the local profile's
    // publisher, which is not up, and retries for half a minute. The window
    // ends at once; the process must end with it, without waiting for the
    // worker and without tearing anything down under it.
    QProcess p;
    StartProbe(p, {}, true);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(p, out, "END")) << out.constData();
    // Waiting for the worker would take its ten tries three seconds apart;
    // the bound stays below that whatever else the machine is doing.
    ASSERT_TRUE(p.waitForFinished(20000)) << "the process waited for its worker";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray err = p.readAllStandardError();
    EXPECT_FALSE(err.contains("terminate called")) << err.constData();
    EXPECT_FALSE(err.contains("Destroyed while thread")) << err.constData();
}

// What another local user may have left where the work and log directory goes.
enum class Planted { kOpenDirectory, kForeignDirectory, kLink, kFile };

struct WorkDirectoryCase {
    const char* name;
    Planted planted;
    const char* reason;
};
void PrintTo(const WorkDirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class WorkDirectoryTest : public StartupProcessTest,
                          public ::testing::WithParamInterface<WorkDirectoryCase> {};

TEST_P(WorkDirectoryTest, RefusedForAFreshPrivateOneAndTheRefusalIsLogged) {
    const WorkDirectoryCase& c = GetParam();
    const std::string wanted = sandbox_.Path("tmp/NURADownloader");
    const std::string victim = sandbox_.Path("victim");
    std::filesystem::create_directories(victim);
    switch (c.planted) {
        case Planted::kOpenDirectory:
            ASSERT_EQ(mkdir(wanted.c_str(), 0777), 0);
            ASSERT_EQ(chmod(wanted.c_str(), 0777), 0);
            break;
        case Planted::kForeignDirectory:
            if (geteuid() != 0) {
                GTEST_SKIP() << "giving a directory to another user needs root";
            }
            ASSERT_EQ(mkdir(wanted.c_str(), 0700), 0);
            ASSERT_EQ(chown(wanted.c_str(), 65534, 65534), 0);
            break;
        case Planted::kLink:
            std::filesystem::create_directory_symlink(victim, wanted);
            break;
        case Planted::kFile:
            testing_support::WriteFile(wanted, "in the way");
            break;
    }

    QProcess p;
    StartProbe(p, {}, true);
    QByteArray out;
    ASSERT_TRUE(WaitForLine(p, out, "END")) << out.constData();
    Finish(p);
    QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("work=(\\S+)")).match(QString::fromUtf8(out));
    ASSERT_TRUE(m.hasMatch()) << out.constData();
    const std::string work = m.captured(1).toStdString();

    EXPECT_EQ(work.rfind(wanted + "-", 0), 0u) << work;
    struct stat st {};
    ASSERT_EQ(lstat(work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u) << "private to the user";

    // The log runs in the fresh directory and says what was refused.
    QStringList errorLogs = QDir(QString::fromStdString(work))
                                .entryList(QDir::Files)
                                .filter(QStringLiteral(".log.ERROR."));
    ASSERT_EQ(errorLogs.size(), 1);
    const std::string log = testing_support::ReadFile(work + "/" + errorLogs[0].toStdString());
    EXPECT_NE(log.find("common:200] Directory refused, a fresh private one is used instead: " +
                       wanted + ": " + c.reason + " -> " + work),
              std::string::npos)
        << log;
    EXPECT_TRUE(std::filesystem::is_empty(victim)) << "nothing went through the link";
    if (c.planted == Planted::kOpenDirectory || c.planted == Planted::kForeignDirectory) {
        EXPECT_TRUE(std::filesystem::is_empty(wanted)) << "nothing was written into it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, WorkDirectoryTest,
    ::testing::Values(WorkDirectoryCase{"DirectoryOthersMayWrite", Planted::kOpenDirectory,
                                        "writable by others"},
                      WorkDirectoryCase{"AnotherUsersDirectory", Planted::kForeignDirectory,
                                        "owned by another user"},
                      WorkDirectoryCase{"SymbolicLink", Planted::kLink, "symbolic link"},
                      WorkDirectoryCase{"File", Planted::kFile, "not a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
