// Download tasks without a swarm: bad input, handles, file paths, status
// file placement, paused start and the information record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/SwarmSupport.h"

namespace {

using engine_testing::EngineFixture;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Before each test, writes a 100 KiB and a 50 KiB file under content/pack, makes a torrent of that
// folder with 32 KiB pieces and no trackers or web seeds, saves it as pack.torrent and keeps its
// bytes and info hash; save_ is only a path handed to each start. With 153,600 bytes in all, the
// torrent has 5 pieces, the last one 22,528 bytes long.
class TaskTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        content_ = sandbox_.Path("content/pack");
        engine_testing::MakePayload(content_ + "/a.bin", 100 * 1024, 1);
        engine_testing::MakePayload(content_ + "/sub/b.bin", 50 * 1024, 2);
        torrentBytes_ = engine_testing::MakeTorrent(
            {.content = content_, .trackers = {}, .webSeeds = {}, .pieceSize = 32 * 1024}, &hash_);
        torrent_ = sandbox_.Path("pack.torrent");
        WriteFile(torrent_, torrentBytes_);
        save_ = sandbox_.Path("save");
    }
    // torrentBytes_ is reused by the bad-file cases to build truncated and oversized copies; hash_
    // is filled through MakeTorrent's last argument and compared with the information record.
    std::string content_, torrentBytes_, torrent_, save_, hash_;
};

// The three kinds of invalid handle: null, the address of an unrelated int, and a handle that was
// valid but has been released.
enum class HandleKind { kNull, kForged, kReleased };

std::string HandleName(HandleKind kind) {
    switch (kind) {
        case HandleKind::kNull:
            return "Null";
        case HandleKind::kForged:
            return "Forged";
        case HandleKind::kReleased:
            return "Released";
    }
    return "";
}

// Lets gtest print the parameter by name in failure messages instead of as raw bytes.
void PrintTo(HandleKind kind, std::ostream* os) {
    *os << HandleName(kind);
}

class InvalidHandleTest : public TaskTest, public ::testing::WithParamInterface<HandleKind> {};

// Every query on an invalid handle must return a failure value: the error state, zero sizes and
// progress, and error codes from the calls that fill buffers.
TEST_P(InvalidHandleTest, AnswersWithFailureValuesNeverACrash) {
    int forged = 0;
    REZA_TaskHandle handle = nullptr;
    // The forged handle points at a local int, so the final check on forged shows whether any call
    // wrote through it.
    if (GetParam() == HandleKind::kForged)
        handle = &forged;
    if (GetParam() == HandleKind::kReleased) {
        handle = Start(torrent_, save_);
        ASSERT_NE(handle, nullptr);
        // The release must succeed once; afterwards the handle is stale and every query below runs
        // against it.
        EXPECT_EQ(REZA_Downloader_Release(handle, 0), 0);
    }
    EXPECT_EQ(REZA_Downloader_GetState(handle), REZA_STATE_ERROR);
    EXPECT_EQ(REZA_Downloader_GetTotalFileSize(handle), 0u);
    EXPECT_EQ(REZA_Downloader_GetDownloadedBytes(handle), 0);
    EXPECT_EQ(REZA_Downloader_GetProgress(handle), 0.0f);
    EXPECT_EQ(REZA_Downloader_GetDownloadSpeed(handle), 0u);
    char16_t buffer[64];
    std::uint32_t length = 64;
    // The path query answers with REZA_E_NO_TORRENT, not the general failure code that the other
    // buffer-filling calls return.
    EXPECT_EQ(REZA_Downloader_GetFilePathName(handle, 0, buffer, &length, 1), REZA_E_NO_TORRENT);
    REZA_DownloaderInfo info;
    // Filling the record with 0x5A bytes makes any write visible: an untouched int field then
    // reads 0x5A5A5A5A, which the next check expects.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(REZA_GetDownloaderInfo(handle, &info), REZA_E_FAIL);
    EXPECT_EQ(info.state, 0x5A5A5A5A) << "the record stays untouched";
    // The output pointer starts non-null; only the return code is checked for the invalid handle.
    REZA_PeerInfoArray* list = reinterpret_cast<REZA_PeerInfoArray*>(&forged);
    EXPECT_EQ(REZA_GetDownloaderPeerInfoList(handle, &list), REZA_E_FAIL);
    // Releasing an invalid handle, including one already released, still returns 0.
    EXPECT_EQ(REZA_Downloader_Release(handle, 0), 0);
    EXPECT_EQ(forged, 0);
}

INSTANTIATE_TEST_SUITE_P(Handles, InvalidHandleTest,
                         ::testing::Values(HandleKind::kNull, HandleKind::kForged,
                                           HandleKind::kReleased),
                         [](const auto& info) { return HandleName(info.param); });

struct BadTorrentCase {
    const char* name;
    int kind;  // 0 missing, 1 empty, 2 over the limit, 3 truncated, 4 not bencoded, 5 not a torrent
};

void PrintTo(const BadTorrentCase& c, std::ostream* os) {
    *os << c.name;
}

class BadTorrentFileTest : public TaskTest, public ::testing::WithParamInterface<BadTorrentCase> {};

// Starting from any of these files must give a null handle rather than a task.
TEST_P(BadTorrentFileTest, GivesNoTask) {
    const std::string path = sandbox_.Path("bad.torrent");
    switch (GetParam().kind) {
        // Nothing is written, so the path does not exist.
        case 0:
            break;
        case 1:
            WriteFile(path, "");
            break;
        case 2: {
            // A valid torrent followed by a hole up to one byte over 52,428,800.
            WriteFile(path, torrentBytes_);
            // truncate grows the file to 52,428,801 bytes, one over 50 × 1024 × 1024, leaving the
            // valid torrent at the front and zeros after it, so only the size can cause the
            // refusal.
            ASSERT_EQ(::truncate(path.c_str(), 52'428'801), 0);
            break;
        }
        case 3:
            // Only the first half of the valid bytes, cut off partway through the structure.
            WriteFile(path, torrentBytes_.substr(0, torrentBytes_.size() / 2));
            break;
        case 4:
            WriteFile(path, "this is no torrent");
            break;
        case 5:
            // A well-formed bencoded dictionary holding just an integer under foo, so it parses
            // but lacks the fields of a torrent.
            WriteFile(path, "d3:fooi1ee");
            break;
    }
    EXPECT_EQ(Start(path, save_), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, BadTorrentFileTest,
                         ::testing::Values(BadTorrentCase{"Missing", 0}, BadTorrentCase{"Empty", 1},
                                           BadTorrentCase{"OverTheLimit", 2},
                                           BadTorrentCase{"Truncated", 3},
                                           BadTorrentCase{"NotBencoded", 4},
                                           BadTorrentCase{"NotATorrent", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second start of the same torrent fails even into a different directory, so tasks are told
// apart by torrent, not by save path; once the first is released the same start succeeds again.
TEST_F(TaskTest, SameTorrentTwiceGivesNullUntilTheFirstIsReleased) {
    REZA_TaskHandle first = Start(torrent_, save_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Start(torrent_, sandbox_.Path("elsewhere")), nullptr);
    EXPECT_EQ(REZA_Downloader_Release(first, 0), 0);
    REZA_TaskHandle again = Start(torrent_, save_);
    EXPECT_NE(again, nullptr);
    REZA_Downloader_Release(again, 0);
}

// One call to the path query: the file index, the full-path flag, how the capacity is set, whether
// the buffer is null, and the expected return code.
struct PathCase {
    const char* name;
    std::int32_t index;
    std::int32_t fullPath;
    int capacityDelta;  // capacity = expected length + delta (with -1000: 256)
    bool nullBuffer;
    std::int32_t result;
    const char* relative;  // expected path after the save directory, or the whole path
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class FilePathTest : public TaskTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(FilePathTest, FollowsTheBufferProtocol) {
    const PathCase& c = GetParam();
    // Trailing separators are cut and exactly one "/" is kept.
    REZA_TaskHandle task = Start(torrent_, save_ + "//", nullptr);
    ASSERT_NE(task, nullptr);
    // Only the lowest byte of the flag selects the full path: 1 gives save_ + "/pack/sub/b.bin"
    // for index 1, while 0x100 masks to 0 and gives the relative "pack/a.bin".
    const std::string expectedNarrow =
        c.relative == nullptr ? "" : ((c.fullPath & 0xFF) ? save_ + "/" : "") + c.relative;
    // Each char is widened to one char16_t, which gives the right UTF-16 text only for ASCII
    // paths.
    const std::u16string expected(expectedNarrow.begin(), expectedNarrow.end());
    // The '#' fill shows whether a failing call wrote anything; 512 characters exceed every
    // capacity used, so a correct call never runs past the buffer.
    std::u16string buffer(512, u'#');
    // length is in and out: the capacity in characters going in, the needed or written length
    // coming back.
    std::uint32_t length = c.capacityDelta == -1000
                               ? 256
                               : static_cast<std::uint32_t>(expected.size() + c.capacityDelta);
    const std::uint32_t before = length;
    EXPECT_EQ(REZA_Downloader_GetFilePathName(task, c.index, c.nullBuffer ? nullptr : buffer.data(),
                                              &length, c.fullPath),
              c.result);
    // On success the text is null-terminated and length counts the terminator: "pack/a.bin" has 10
    // characters, so length becomes 11.
    if (c.result == REZA_OK) {
        EXPECT_EQ(std::u16string(buffer.data()), expected);
        EXPECT_EQ(length, expected.size() + 1);
    } else if (c.result == REZA_ERROR_INSUFFICIENT_BUFFER) {
        EXPECT_EQ(length, expected.size() + 1);
        EXPECT_EQ(buffer[0], u'#') << "the buffer is not touched";
    } else {
        EXPECT_EQ(length, before);
    }
    REZA_Downloader_Release(task, 0);
}

// ExactFit offers the expected length + 1, just room for the terminator; the torrent has files 0
// and 1 only, so index 2 is past the end.
INSTANTIATE_TEST_SUITE_P(
    Paths, FilePathTest,
    ::testing::Values(
        PathCase{"Relative", 0, 0, -1000, false, REZA_OK, "pack/a.bin"},
        PathCase{"FullPath", 1, 1, -1000, false, REZA_OK, "pack/sub/b.bin"},
        PathCase{"OnlyLowestByteCounts", 0, 0x100, -1000, false, REZA_OK, "pack/a.bin"},
        PathCase{"ExactFit", 0, 1, 1, false, REZA_OK, "pack/a.bin"},
        PathCase{"CountEqualsLength", 0, 1, 0, false, REZA_ERROR_INSUFFICIENT_BUFFER, "pack/a.bin"},
        PathCase{"NegativeIndex", -1, 0, -1000, false, REZA_E_INVALIDARG, nullptr},
        PathCase{"IndexPastEnd", 2, 0, -1000, false, REZA_E_INVALIDARG, nullptr},
        PathCase{"NullBuffer", 0, 0, -1000, true, REZA_E_INVALIDARG, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskTest, RootNameRenamesTheTopFolderOrTheSingleFile) {
    const std::u16string t = Wide(torrent_), d = Wide(save_);
    REZA_TaskHandle task =
        REZA_Downloader_Initialize(t.c_str(), d.c_str(), nullptr, 1, 0, 0, 0, u"renamed", 1, 1);
    ASSERT_NE(task, nullptr);
    char16_t buffer[128];
    std::uint32_t length = 128;
    ASSERT_EQ(REZA_Downloader_GetFilePathName(task, 1, buffer, &length, 0), REZA_OK);
    EXPECT_EQ(std::u16string(buffer), u"renamed/sub/b.bin");
    REZA_Downloader_Release(task, 0);

    // A second torrent, of a single 40 KiB file, for the single-file case.
    engine_testing::MakePayload(sandbox_.Path("single/one.bin"), 40 * 1024, 3);
    const std::string single = sandbox_.Path("one.torrent");
    WriteFile(single, engine_testing::MakeTorrent({.content = sandbox_.Path("single/one.bin"),
                                                   .trackers = {},
                                                   .webSeeds = {},
                                                   .pieceSize = 32 * 1024}));
    const std::u16string s = Wide(single);
    task =
        REZA_Downloader_Initialize(s.c_str(), d.c_str(), nullptr, 1, 0, 0, 0, u"whole.bin", 1, 1);
    ASSERT_NE(task, nullptr);
    // The previous call set length to 18 for the 17 characters of renamed/sub/b.bin, so the
    // capacity is reset before the buffer is reused.
    length = 128;
    ASSERT_EQ(REZA_Downloader_GetFilePathName(task, 0, buffer, &length, 0), REZA_OK);
    EXPECT_EQ(std::u16string(buffer), u"whole.bin");
    REZA_Downloader_Release(task, 0);
}

TEST_F(TaskTest, StatusFileGoesWhereAskedAndRemoveFilesDeletesIt) {
    // Null: no status file at all.
    REZA_TaskHandle task = Start(torrent_, save_, nullptr);
    ASSERT_NE(task, nullptr);
    REZA_Downloader_Release(task, 0);
    EXPECT_FALSE(std::filesystem::exists(save_ + "/pack.reza"));

    // Empty: the save directory, the torrent's name and ".reza".
    task = Start(torrent_, save_, u"");
    ASSERT_NE(task, nullptr);
    REZA_Downloader_Release(task, 0);
    const std::string written = ReadFile(save_ + "/pack.reza");
    // The status file is bencoded: 11 is the length of file-format and 16 the length of reza
    // resume file, so this finds that key with its value.
    EXPECT_NE(written.find("11:file-format16:reza resume file"), std::string::npos) << written;

    // Removing the files removes the status file too.
    const std::u16string explicitPath = Wide(sandbox_.Path("work/pack.qxbt"));
    WriteFile(sandbox_.Path("work/pack.qxbt"), written);
    task = Start(torrent_, save_, explicitPath.c_str());
    ASSERT_NE(task, nullptr);
    REZA_Downloader_Release(task, 1);
    EXPECT_FALSE(std::filesystem::exists(sandbox_.Path("work/pack.qxbt")));
}

TEST_F(TaskTest, PausedStartReportsPausedAndTheRecordDescribesTheTorrent) {
    REZA_TaskHandle task = Start(torrent_, save_, nullptr, /*paused=*/true);
    ASSERT_NE(task, nullptr);
    // A paused start must reach the paused state within the wait's limit of 20.
    EXPECT_TRUE(WaitForState(task, REZA_STATE_PAUSED, 20));

    REZA_DownloaderInfo info{};
    ASSERT_EQ(REZA_GetDownloaderInfo(task, &info), REZA_OK);
    EXPECT_EQ(info.state, REZA_STATE_PAUSED);
    // Without a swarm, reserved and swarmSeeds both read -1.
    EXPECT_EQ(info.reserved, -1);
    EXPECT_EQ(info.totalSize, 150 * 1024);
    // 153,600 bytes in 32,768-byte pieces is 4.6875 pieces, rounded up to 5.
    EXPECT_EQ(info.pieceCount, 5);
    EXPECT_EQ(info.pieceSize, 32 * 1024);
    EXPECT_EQ(info.totalDone, 0);
    EXPECT_EQ(info.swarmSeeds, -1);
    EXPECT_EQ(std::string(info.infoHash), hash_);
    EXPECT_EQ(REZA_Downloader_GetTotalFileSize(task), 150u * 1024);

    // list starts as a non-null address, so the null result proves the call cleared it.
    REZA_PeerInfoArray* list = reinterpret_cast<REZA_PeerInfoArray*>(&info);
    EXPECT_EQ(REZA_GetDownloaderPeerInfoList(task, &list), REZA_OK);
    EXPECT_EQ(list, nullptr) << "no peers, no list";
    // Freeing a null list must be accepted.
    REZA_FreeDownloaderPeerInfoList(nullptr);
    REZA_Downloader_Release(task, 0);
}

// With a peer log already present, the first state query appends one blank line and a separator
// line, and the second query adds nothing.
TEST_F(TaskTest, FirstStateQueryAppendsTheSeparatorOnceAfterEarlierRuns) {
    const std::string log = sandbox_.Path("data/qxbt/dlbtpeerlog.txt");
    std::filesystem::create_directories(sandbox_.Path("data/qxbt"));
    WriteFile(log, "an earlier run\n");
    REZA_TaskHandle task = Start(torrent_, save_, nullptr, /*paused=*/true);
    ASSERT_NE(task, nullptr);
    REZA_Downloader_GetState(task);
    REZA_Downloader_GetState(task);
    // The expected tail is a newline, 27 '=' characters, the separator text, 34 '=' characters and
    // a closing newline after the earlier content.
    EXPECT_EQ(ReadFile(log), "an earlier run\n\n" + std::string(27, '=') + "华丽的分割线" +
                                 std::string(34, '=') + "\n");
    REZA_Downloader_Release(task, 0);
}

}  // namespace
