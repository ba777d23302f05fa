// The local publisher serving a release made by the kit: the program's own
// fetch, information-file reader and ZIP extraction find each torrent, and
// the engine (the seeding helper, downloading) gets every file whole, from
// the seeder and the web seed or from the web seed alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <filesystem>

#include "config/PackageFileTable.h"
#include "package/ZipExtract.h"
#include "platform/TextCodec.h"
#include "publisher/release/ReleaseMaker.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/TestSandbox.h"
#include "update/HttpDownload.h"
#include "update/InfoFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LocalPublisher;
using testing_support::TestSandbox;

// Returns the hex SHA-1 of the file's contents, or an empty array when the file cannot be opened.
QByteArray Sha1(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result().toHex();
}

// Writes size bytes in 64 KiB blocks, setting every 64th byte from the block number, the offset
// and the name length while all other bytes stay zero. For example, 3<<20 gives 48 full blocks,
// and (5<<20)+12345 gives 80 full blocks plus a last write of 12345 bytes.
std::string Payload(const TestSandbox& sandbox, const std::string& name, qint64 size) {
    const std::string path = sandbox.Path("payloads/" + name);
    fs::create_directories(fs::path(path).parent_path());
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 16, '\0');
    for (qint64 done = 0, n = 0; done < size; done += block.size(), ++n) {
        for (int i = 0; i < block.size(); i += 64)
            block[i] = static_cast<char>((n * 131 + i / 64 + name.size()) & 0xff);
        f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
    return path;
}

// Any exit code other than 7 counts as an answer. Because curl is run without -f, an HTTP error
// status still gives exit code 0.
bool PortAnswers(int port) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    curl.waitForFinished(10000);
    return curl.exitCode() != 7;  // 7: could not connect
}

// The parameter says whether the publisher also runs the seeder; false leaves the web seed as the
// only source.
class LocalPublisherTest : public ::testing::TestWithParam<bool> {};

TEST_P(LocalPublisherTest, ReleaseDownloadsWholeThroughTheProgramsPath) {
    TestSandbox sandbox;
    const std::vector<std::string> payloads = {Payload(sandbox, "setup.exe", 3 << 20),
                                               Payload(sandbox, "data1.pak", (5 << 20) + 12345)};
    testing_support::LocalPublisherOptions options;
    options.payloads = payloads;
    options.seeder = GetParam();
    LocalPublisher publisher(sandbox, options);
    ASSERT_TRUE(publisher.ready()) << publisher.error();

    const std::string work = sandbox.Path("work");
    const std::string save = sandbox.Path("save");
    fs::create_directories(work);
    fs::create_directories(save);
    // A single attempt with no delay, so a failed fetch fails the test at once instead of being
    // retried.
    const update::HttpRetryPolicy once{1, std::chrono::milliseconds(0)};
    ASSERT_EQ(
        update::HttpDownloadFile(LocalPublisher::InfoUrl(), work + "/DownloaderInfo.txt", {}, once),
        0u);
    config::PackageFileTable table;
    EXPECT_TRUE(update::ParsePackageLists(update::ReadInfoText(work + "/DownloaderInfo.txt"), table)
                    .empty());
    ASSERT_EQ(table.fileCount, 2u);

    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The table holds each URL as a null-terminated UTF-16 buffer, and building the string
        // from data() stops at the first null. The archive is saved under the URL's last path
        // segment.
        const std::string url = platform::WideToAnsi(std::u16string(table.torrentUrl[i].data()));
        const std::string archive = work + "/" + url.substr(url.rfind('/') + 1);
        ASSERT_EQ(update::HttpDownloadFile(url, archive, {}, once), 0u);
        ASSERT_TRUE(package::ExtractZipToDirectory(platform::AnsiToWide(archive),
                                                   platform::AnsiToWide(work)));
        // The extracted torrent is expected in the work directory under the archive's name, with
        // its four-character ".zip" replaced by ".torrent".
        const std::string torrent = archive.substr(0, archive.size() - 4) + ".torrent";

        QProcess engine;
        engine.setProcessEnvironment(sandbox.Environment());
        engine.setProcessChannelMode(QProcess::MergedChannels);
        // Waits up to 120 s for the engine to print "seeding" or to exit. Exiting also ends the
        // wait, so the check after it must look at the output as well as at done.
        engine.start(testing_support::BuildBinary("reza_seed"),
                     {QString::fromStdString(torrent), QString::fromStdString(save)});
        QString output;
        const bool done = testing_support::WaitFor(
            [&] {
                engine.waitForReadyRead(100);
                output += QString::fromUtf8(engine.readAll());
                return output.contains(QStringLiteral("seeding")) ||
                       engine.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(120));
        // The engine is stopped in either case before the file is checked, so none outlives its
        // iteration.
        engine.terminate();
        engine.waitForFinished(15000);
        EXPECT_TRUE(done && output.contains(QStringLiteral("seeding"))) << output.toStdString();
        const std::string name = fs::path(payloads[i]).filename().string();
        // The downloaded copy, saved under its payload's file name, must match the source byte for
        // byte.
        EXPECT_EQ(Sha1(save + "/" + name), Sha1(payloads[i]));
    }

    // Stopping ends what the publisher started: nothing answers any more.
    publisher.Stop();
    // These are the ports that the failure cases below tie to nginx (18931) and opentracker
    // (18969).
    EXPECT_FALSE(PortAnswers(18931));
    EXPECT_FALSE(PortAnswers(18969));
}

INSTANTIATE_TEST_SUITE_P(Sources, LocalPublisherTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "SeederAndWebSeed" : "WebSeedAlone");
});

}  // namespace

namespace {

// Holds a TCP port on 127.0.0.1 while it lives.
class PortHolder {
public:
    // Binds and listens on the port so the publisher cannot take it. SO_REUSEADDR lets the bind
    // succeed while an earlier connection on that port lingers in TIME_WAIT, and held_ stays false
    // if the bind or the listen fails.
    explicit PortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(fd_, 4) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

struct ScriptRun {
    int exitCode = -1;
    std::string output;
};

// Runs publish.sh with the sandbox environment and merged output, passing --build as the parent of
// the directory that holds reza_seed. A run that does not end normally reports exit code -1, which
// matches none of the expected codes.
ScriptRun RunScript(const TestSandbox& sandbox, const QStringList& args) {
    QProcess script;
    script.setProcessEnvironment(sandbox.Environment());
    script.setProcessChannelMode(QProcess::MergedChannels);
    const QString build =
        QFileInfo(testing_support::BuildBinary("reza_seed")).absolutePath() + QStringLiteral("/..");
    script.start(QStringLiteral(DOWNLOADER_SOURCE_DIR "/publisher/publish.sh"),
                 args + QStringList{QStringLiteral("--build"), build});
    if (!script.waitForFinished(120000)) {
        script.terminate();  // the script stops what it started
        script.waitForFinished(30000);
    }
    return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
            script.readAll().toStdString()};
}

// Makes a release with one 100000-byte payload; MakeRelease gives an empty string on success.
std::string MakeSmallRelease(const TestSandbox& sandbox) {
    publisher::ReleaseOptions o;
    o.outputDirectory = sandbox.Path("release");
    o.payloads = {Payload(sandbox, "setup.exe", 100000)};
    EXPECT_EQ(publisher::MakeRelease(o), "");
    return o.outputDirectory;
}

// A publisher that cannot start says why, exits non-zero and leaves nothing running.
struct StartFailure {
    std::string label;
    // Zero leaves every port free.
    int blockedPort = 0;
    // False passes a sandbox path that holds no release.
    bool release = true;
    QStringList extra;
    // Usage errors such as an unknown option expect 2 instead.
    int exitCode = 1;
    std::string reason;
};

std::ostream& operator<<(std::ostream& os, const StartFailure& c) {
    return os << c.label;
}

class PublisherStartFailureTest : public ::testing::TestWithParam<StartFailure> {};

TEST_P(PublisherStartFailureTest, SaysWhyAndLeavesNothingRunning) {
    const StartFailure& c = GetParam();
    TestSandbox sandbox;
    const std::string release = c.release ? MakeSmallRelease(sandbox) : sandbox.Path("home");
    std::unique_ptr<PortHolder> holder;
    if (c.blockedPort != 0) {
        holder = std::make_unique<PortHolder>(c.blockedPort);
        ASSERT_TRUE(holder->held());
    }
    const ScriptRun run =
        RunScript(sandbox, QStringList{QString::fromStdString(release)} + c.extra);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    // The script prints "ready\n" only once it has started, so it must be absent on every failure.
    EXPECT_EQ(run.output.find("ready\n"), std::string::npos);
    // The holder must close before the ports are probed, since its own listening socket would
    // otherwise accept curl and count as an answer.
    holder.reset();
    EXPECT_FALSE(PortAnswers(18931));
    EXPECT_FALSE(PortAnswers(18969));
    // No PID file may remain once a failed start has ended.
    EXPECT_FALSE(fs::exists(release + "/run/pids"));
}

StartFailure Failure(std::string label, int port, std::string reason) {
    StartFailure c;
    c.label = std::move(label);
    c.blockedPort = port;
    c.reason = std::move(reason);
    return c;
}

StartFailure NotARelease() {
    StartFailure c = Failure("NotARelease", 0, "is not a release");
    c.release = false;
    return c;
}

StartFailure UnknownOption() {
    StartFailure c = Failure("UnknownOption", 0, "unknown option --fast");
    c.extra = {QStringLiteral("--fast")};
    c.exitCode = 2;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Cases, PublisherStartFailureTest,
                         ::testing::Values(NotARelease(), UnknownOption(),
                                           Failure("HttpPortTaken", 18931, "nginx ended"),
                                           Failure("TrackerPortTaken", 18969, "opentracker ended")),
                         [](const auto& info) { return info.param.label; });

// A PID file left by a killed run names a process that is not the
// publisher's: it is left alone; --stop ends the background publisher.
TEST(PublisherStopTest, StopsOnlyWhatItStarted) {
    TestSandbox sandbox;
    const std::string release = MakeSmallRelease(sandbox);
    QProcess stranger;
    // A live process stands in for a run that was killed: its PID is written under the name nginx,
    // as such a run would leave it.
    stranger.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(stranger.waitForStarted());
    fs::create_directories(release + "/run");
    testing_support::WriteFile(release + "/run/pids",
                               std::to_string(stranger.processId()) + " nginx\n");

    // With --background the script returns after starting, reporting exit code 0 and "ready".
    const ScriptRun started =
        RunScript(sandbox, {QString::fromStdString(release), QStringLiteral("--background")});
    EXPECT_EQ(started.exitCode, 0) << started.output;
    EXPECT_NE(started.output.find("ready\n"), std::string::npos);
    EXPECT_TRUE(PortAnswers(18931));
    // The stale PID file must not have led the script to kill the process it names.
    EXPECT_EQ(stranger.state(), QProcess::Running);

    const ScriptRun stopped =
        RunScript(sandbox, {QStringLiteral("--stop"), QString::fromStdString(release)});
    EXPECT_EQ(stopped.exitCode, 0) << stopped.output;
    // Stopping may take a moment to close the HTTP port, so the test polls instead of checking
    // once.
    EXPECT_TRUE(testing_support::WaitFor([] { return !PortAnswers(18931); }));
    EXPECT_FALSE(PortAnswers(18969));
    EXPECT_EQ(stranger.state(), QProcess::Running);
    // The test ends the stranger itself, since the script is expected to leave it running.
    stranger.kill();
    stranger.waitForFinished();
}

}  // namespace
