// The local publisher serving a release made by the kit: the program's own
// fetch, information-file reader and ZIP extraction find each torrent, and
// the engine (the seeding helper, downloading) gets every file whole, from
// the seeder and the web seed or from the web seed alone.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <filesystem>

#include "config/PackageFileTable.h"
#include "package/ZipExtract.h"
#include "platform/TextCodec.h"
#include "tests/support/LocalPublisher.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSandbox.h"
#include "update/HttpDownload.h"
#include "update/InfoFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LocalPublisher;
using testing_support::TestSandbox;

// Hex SHA-1 of the whole file, with the data read straight from the open device. A file that
// cannot be opened gives an empty array.
QByteArray Sha1(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result().toHex();
}

// Writes a payload of exactly `size` bytes in 64 KiB blocks that are zero except every 64th byte,
// which takes (n*131 + i/64 + name length) & 0xff in block n. For data1.pak, block 1, byte 128 is
// (131 + 2 + 9) & 0xff = 142. The last write is cut short, so (5 << 20) + 12345 bytes is 80 whole
// blocks and a 12345-byte tail.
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

// Any curl exit other than 7 counts as answering. That includes an HTTP error page, because -s
// without -f still exits 0 on those.
bool PortAnswers(int port) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    curl.waitForFinished(10000);
    return curl.exitCode() != 7;  // 7: could not connect
}

class LocalPublisherTest : public ::testing::TestWithParam<bool> {};

TEST_P(LocalPublisherTest, ReleaseDownloadsWholeThroughTheProgramsPath) {
    TestSandbox sandbox;
    const std::vector<std::string> payloads = {Payload(sandbox, "setup.exe", 3 << 20),
                                               Payload(sandbox, "data1.pak", (5 << 20) + 12345)};
    testing_support::LocalPublisherOptions options;
    options.payloads = payloads;
    // The parameter chooses the sources: true runs the seeder beside the web seed, false leaves
    // the web seed as the only source.
    options.seeder = GetParam();
    LocalPublisher publisher(sandbox, options);
    ASSERT_TRUE(publisher.ready()) << publisher.error();

    const std::string work = sandbox.Path("work");
    const std::string save = sandbox.Path("save");
    fs::create_directories(work);
    fs::create_directories(save);
    const update::HttpRetryPolicy once{1, std::chrono::milliseconds(0)};
    // The information file comes through the program's own HTTP fetch, which returns 0 on success.
    // Its package lists must then parse without messages into exactly two entries, one for each
    // payload.
    ASSERT_EQ(
        update::HttpDownloadFile(LocalPublisher::InfoUrl(), work + "/DownloaderInfo.txt", {}, once),
        0u);
    config::PackageFileTable table;
    EXPECT_TRUE(update::ParsePackageLists(update::ReadInfoText(work + "/DownloaderInfo.txt"), table)
                    .empty());
    ASSERT_EQ(table.fileCount, 2u);

    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Each torrent URL sits in the table as a NUL-terminated UTF-16 array. The last path
        // segment of the URL names the archive that is saved in work.
        const std::string url = platform::WideToAnsi(std::u16string(table.torrentUrl[i].data()));
        const std::string archive = work + "/" + url.substr(url.rfind('/') + 1);
        ASSERT_EQ(update::HttpDownloadFile(url, archive, {}, once), 0u);
        ASSERT_TRUE(package::ExtractZipToDirectory(platform::AnsiToWide(archive),
                                                   platform::AnsiToWide(work)));
        // Drops the archive's four-character extension and adds .torrent, so x.zip leads to
        // x.torrent, which the extraction must have put in work.
        const std::string torrent = archive.substr(0, archive.size() - 4) + ".torrent";

        QProcess engine;
        engine.setProcessEnvironment(sandbox.Environment());
        engine.setProcessChannelMode(QProcess::MergedChannels);
        engine.start(testing_support::BuildBinary("reza_seed"),
                     {QString::fromStdString(torrent), QString::fromStdString(save)});
        QString output;
        // Reads output in 100 ms waits until the engine prints seeding or stops running. A stop
        // also ends the wait, so the check below needs the word as well as done.
        const bool done = testing_support::WaitFor(
            [&] {
                engine.waitForReadyRead(100);
                output += QString::fromUtf8(engine.readAll());
                return output.contains(QStringLiteral("seeding")) ||
                       engine.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(120));
        engine.terminate();
        engine.waitForFinished(15000);
        EXPECT_TRUE(done && output.contains(QStringLiteral("seeding"))) << output.toStdString();
        const std::string name = fs::path(payloads[i]).filename().string();
        // The engine saves each file in save under its payload name. Equal hashes mean the file
        // arrived whole.
        EXPECT_EQ(Sha1(save + "/" + name), Sha1(payloads[i]));
    }

    // Stopping ends what the publisher started: nothing answers any more.
    publisher.Stop();
    EXPECT_FALSE(PortAnswers(18931));
    EXPECT_FALSE(PortAnswers(18969));
}

// Names the two instances after the sources each one uses.
INSTANTIATE_TEST_SUITE_P(Sources, LocalPublisherTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "SeederAndWebSeed" : "WebSeedAlone");
});

}  // namespace
