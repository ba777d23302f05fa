// The release maker: what it writes is what the program's own reading of the
// information file, its archive names and its ZIP extraction expect.
#include <gtest/gtest.h>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <filesystem>
#include <fstream>

#include "config/PackageFileTable.h"
#include "package/ZipExtract.h"
#include "platform/TextCodec.h"
#include "publisher/release/ReleaseMaker.h"
#include "tests/support/TestSandbox.h"
#include "update/InfoFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Reads the wide buffer only up to its first terminator and converts it to narrow text through the
// program's own codec, so URLs from the table compare as plain strings.
std::string Narrow(const config::WidePath& p) {
    return platform::WideToAnsi(std::u16string(p.data()));
}

// Widening counterpart, used to pass sandbox paths to the ZIP extractor, which takes wide strings.
std::u16string Wide(const std::string& s) {
    return platform::AnsiToWide(s);
}

class ReleaseMakerTest : public ::testing::Test {
protected:
    // Writes size bytes of fill under the sandbox's payloads directory, creating any subdirectory
    // a "/" in the name asks for, and returns the file's path.
    std::string Payload(const std::string& name, std::size_t size, char fill) {
        const std::string path = sandbox_.Path("payloads/" + name);
        fs::create_directories(fs::path(path).parent_path());
        std::string data(size, fill);
        // Every 997th byte becomes the low byte of its index so the data is not a single repeated
        // character; with size 0 the loop never runs and the file is empty.
        for (std::size_t i = 0; i < size; i += 997)
            data[i] = static_cast<char>(i);
        WriteFile(path, data);
        return path;
    }
    // Only the output directory and the payload list are set; every other option keeps its
    // default, which the first test pins down (host port 18931, tracker port 18969, 256 KiB
    // pieces, version 1.0.0.34803).
    publisher::ReleaseOptions Options(std::vector<std::string> payloads) {
        publisher::ReleaseOptions o;
        o.outputDirectory = release_;
        o.payloads = std::move(payloads);
        return o;
    }

    testing_support::TestSandbox sandbox_;
    // Members initialise in declaration order, so sandbox_ exists before this path is taken from
    // it.
    std::string release_ = sandbox_.Path("release");
};

TEST_F(ReleaseMakerTest, ReleaseFollowsTheProgramsNamesFromInformationFileToSavedFile) {
    // 3 << 20 is 3145728 bytes, the size the manifest must list for setup.exe.
    const std::vector<std::string> payloads = {Payload("setup.exe", 3 << 20, 'a'),
                                               Payload("data-1.pak", 100000, 'b')};
    std::vector<publisher::ReleaseFile> files;
    // An empty string means success; files gets one entry per payload in the order given, which
    // the whitelist and manifest checks rely on.
    ASSERT_EQ(publisher::MakeRelease(Options(payloads), &files), "");
    ASSERT_EQ(files.size(), 2u);

    const std::string info = ReadFile(release_ + "/www/downloader/DownloaderInfo.txt");
    config::PackageFileTable table;
    // The program's own reader must parse the written information file without complaint and find
    // both entries.
    EXPECT_TRUE(update::ParsePackageLists(update::UsableInfoText(info), table).empty());
    ASSERT_EQ(table.fileCount, 2u);
    EXPECT_EQ(update::FindDownloaderVersion(info).value, "1.0.0.34803");
    // One info hash per line, each ending in a newline, in payload order.
    EXPECT_EQ(ReadFile(release_ + "/whitelist"),
              files[0].infoHash + "\n" + files[1].infoHash + "\n");

    const std::string work = sandbox_.Path("work");
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string name = fs::path(payloads[i]).filename().string();
        const std::string url = Narrow(table.torrentUrl[i]);
        EXPECT_EQ(url, "http://127.0.0.1:18931/torrents/" + name + ".zip");
        EXPECT_EQ(Narrow(table.curUrl[i]), "http://127.0.0.1:18931/files/" + name);
        // The program's names: the archive is the URL's last part; the
        // torrent beside it has ".zip" replaced by ".torrent".
        const std::string archive = url.substr(url.rfind('/') + 1);
        ASSERT_TRUE(package::ExtractZipToDirectory(Wide(release_ + "/www/torrents/" + archive),
                                                   Wide(work)));
        const std::string torrent = work + "/" + name + ".torrent";
        lt::error_code ec;
        // This constructor reports a bad torrent through ec instead of throwing, so its message
        // can be printed.
        const lt::torrent_info ti(torrent, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(ti.name(), name);  // the file saved under the torrent's base name
        EXPECT_EQ(ti.num_files(), 1);
        EXPECT_EQ(ti.piece_length(), 256 * 1024);
        ASSERT_EQ(ti.trackers().size(), 1u);
        EXPECT_EQ(ti.trackers()[0].url, "http://127.0.0.1:18969/announce");
        ASSERT_EQ(ti.web_seeds().size(), 1u);
        // The torrent's web seed and the information file's CurUrl are the same URL, so both paths
        // fetch the www/files copy checked below.
        EXPECT_EQ(ti.web_seeds()[0].url, Narrow(table.curUrl[i]));
        // The hex v1 info hash must equal the one MakeRelease reported for this payload.
        EXPECT_EQ(lt::aux::to_hex(ti.info_hashes().v1), files[i].infoHash);
        EXPECT_EQ(ReadFile(release_ + "/www/files/" + name), ReadFile(payloads[i]));
        // The torrent kept under torrents/ is byte for byte the one packed into the archive.
        EXPECT_EQ(ReadFile(release_ + "/torrents/" + name + ".torrent"), ReadFile(torrent));
    }
    // Each manifest line is the name, the size in bytes and the info hash, separated by single
    // spaces.
    EXPECT_EQ(ReadFile(release_ + "/manifest"), "setup.exe 3145728 " + files[0].infoHash +
                                                    "\ndata-1.pak 100000 " + files[1].infoHash +
                                                    "\n");
}

// Each option set here must reach the output; entries in the information file end in ";\n" and
// come in the order FileCount, DownLoaderVersion, DownLoaderUrl, CurUrl, TorrentUrl.
TEST_F(ReleaseMakerTest, OptionsReachTheTorrentAndTheInformationFile) {
    publisher::ReleaseOptions o = Options({Payload("one.bin", 300000, 'c')});
    o.hostUrl = "http://127.0.0.1:8000";
    o.trackerUrl = "http://127.0.0.1:9000/announce";
    o.webSeedBase = "http://127.0.0.1:8001/seed/";
    o.pieceSize = 64 * 1024;
    o.downloaderVersion = "1.0.0.40000";
    // The info path is placed under www, so "/info.txt" is written to www/info.txt.
    o.infoPath = "/info.txt";
    ASSERT_EQ(publisher::MakeRelease(o), "");
    EXPECT_EQ(ReadFile(release_ + "/www/info.txt"),
              "FileCount=1;\nDownLoaderVersion=1.0.0.40000;\n"
              "DownLoaderUrl=http://127.0.0.1:8000/downloader/ReVudovizazo;\n"
              "CurUrl=http://127.0.0.1:8001/seed/one.bin;\n"
              "TorrentUrl=http://127.0.0.1:8000/torrents/one.bin.zip;\n");
    // This constructor throws on an unreadable torrent, which fails the test.
    const lt::torrent_info ti(release_ + "/torrents/one.bin.torrent");
    EXPECT_EQ(ti.piece_length(), 64 * 1024);
    EXPECT_EQ(ti.trackers()[0].url, "http://127.0.0.1:9000/announce");
    // The file name is appended directly after the base's trailing slash.
    EXPECT_EQ(ti.web_seeds()[0].url, "http://127.0.0.1:8001/seed/one.bin");
}

TEST_F(ReleaseMakerTest, ReplaceMakesTheReleaseAgain) {
    ASSERT_EQ(publisher::MakeRelease(Options({Payload("a.bin", 1000, 'a')})), "");
    publisher::ReleaseOptions again = Options({Payload("b.bin", 1000, 'b')});
    // Without replace, making a release where one already exists is refused with a reason.
    EXPECT_NE(publisher::MakeRelease(again), "");  // not over an earlier release unasked
    again.replace = true;
    ASSERT_EQ(publisher::MakeRelease(again), "");
    // With replace, files from the earlier release are removed rather than merged with the new
    // ones.
    EXPECT_FALSE(fs::exists(release_ + "/www/files/a.bin"));
    EXPECT_TRUE(fs::exists(release_ + "/www/files/b.bin"));
}

// Refused payload sets: a reason, and no release files left behind.
struct BadRelease {
    // Names the test case, and the value "MissingFile" also adds a payload path that is never
    // written.
    std::string label;
    std::vector<std::string> names;  // payloads made under payloads/ (a "/" makes a subdirectory)
    // Defaults to 1 MiB, a size that passes, so each case is refused only for the fault it sets
    // up.
    int pieceSize = 1024 * 1024;
    // When true, every payload is written with zero bytes.
    bool emptyPayload = false;
};

// Prints only the label, so failure messages name the case rather than its fields.
std::ostream& operator<<(std::ostream& os, const BadRelease& c) {
    return os << c.label;
}

class BadReleaseTest : public ReleaseMakerTest, public ::testing::WithParamInterface<BadRelease> {};

TEST_P(BadReleaseTest, IsRefusedAndLeavesNothing) {
    const BadRelease& c = GetParam();
    std::vector<std::string> payloads;
    for (const std::string& name : c.names)
        payloads.push_back(Payload(name, c.emptyPayload ? 0 : 5000, 'x'));
    // A path that is never written is appended, then dropped again unless the case is MissingFile.
    payloads.push_back(sandbox_.Path("payloads/missing.bin"));
    if (c.label != "MissingFile")
        payloads.pop_back();
    publisher::ReleaseOptions o = Options(payloads);
    o.pieceSize = c.pieceSize;
    EXPECT_NE(publisher::MakeRelease(o), "");
    // After a refusal, the release directory may be absent or empty, but it must hold no files.
    EXPECT_TRUE(!fs::exists(release_) || fs::is_empty(release_));
}

// Builds a case from names alone, keeping the default piece size and non-empty payloads.
BadRelease Names(std::string label, std::vector<std::string> names) {
    return BadRelease{std::move(label), std::move(names)};
}

// Names refused here include a space, ".zip" or ".torrent" inside the name, a leading dot,
// non-ASCII characters, a semicolon (the information file's entry terminator) and one base name
// from two directories; eight payloads are also refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadReleaseTest,
    ::testing::Values(Names("Space", {"my setup.exe"}), Names("ZipInName", {"a.zip.bin"}),
                      Names("TorrentInName", {"a.torrent"}), Names("Hidden", {".setup"}),
                      Names("NonAscii", {"安装.exe"}), Names("Semicolon", {"a;b"}),
                      Names("SameNameTwice", {"x/a.bin", "y/a.bin"}),
                      Names("EightFiles", {"1", "2", "3", "4", "5", "6", "7", "8"}),
                      Names("MissingFile", {"a.bin"}),
                      BadRelease{"EmptyFile", {"a.bin"}, 1024 * 1024, true},
                      BadRelease{"PieceSizeNotPowerOfTwo", {"a.bin"}, 1000 * 1000},
                      BadRelease{"PieceSizeTooSmall", {"a.bin"}, 8 * 1024}),
    [](const auto& info) { return info.param.label; });

}  // namespace
