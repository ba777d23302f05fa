// The status file's bytes and checks, and the peer log's lines.
#include <gtest/gtest.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/torrent_info.hpp>

#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/Downloader.h"
#include "engine/PeerLog.h"
#include "engine/StatusFile.h"
#include "tests/engine/SwarmSupport.h"
#include "tests/support/TestSandbox.h"

namespace {

// One row: the piece's block count, the blocks marked done, and the mask bytes the encoder must
// return.
struct MaskCase {
    int blocksPerPiece;
    std::vector<int> finished;
    std::string expected;
};
// Case tables print a summary, not their bytes.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.blocksPerPiece << " blocks per piece";
}

class BlockMaskTest : public ::testing::TestWithParam<MaskCase> {};

// Each byte covers eight blocks, lowest bit first. For 12 blocks with {0, 3, 9}, bits 0 and 3 give
// 0x09, and block 9 is lost because a 12-block mask is one byte long. For 16 blocks, block 8 is
// bit 0 of the second byte and block 15 its bit 7, giving 0x01 0x81. Twenty blocks get two bytes,
// so block 17 vanishes, while three blocks still get one byte.
TEST_P(BlockMaskTest, LowestBitIsTheLowestBlockAndShortMasksDropTheRest) {
    const MaskCase& c = GetParam();
    lt::bitfield blocks(c.blocksPerPiece, false);
    for (int b : c.finished)
        blocks.set_bit(b);
    EXPECT_EQ(reza::EncodeBlockMask(blocks, c.blocksPerPiece), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, BlockMaskTest,
    ::testing::Values(MaskCase{12, {0, 3, 9}, std::string("\x09", 1)},  // blocks 8-11 not kept
                      MaskCase{16, {0, 8, 15}, std::string("\x01\x81", 2)},
                      MaskCase{3, {2}, std::string("\x04", 1)},
                      MaskCase{20, {17}, std::string("\x00\x00", 2)}),
    [](const auto& info) { return "Blocks" + std::to_string(info.param.blocksPerPiece); });

// Builds a resume state for a five-piece torrent covering each part of the writer: two whole
// pieces, one piece with some blocks, IPv4 and IPv6 peers, a web seed and nonzero transfer totals.
class StatusFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Five pieces of 192 KiB: twelve 16 KiB blocks per piece.
        dir_ = sandbox_.Path("save/");
        engine_testing::MakePayload(dir_ + "data.bin", 5 * 192 * 1024, 9);
        info_ = std::make_shared<lt::torrent_info>(
            engine_testing::MakeTorrent({.content = dir_ + "data.bin",
                                         .trackers = {},
                                         .webSeeds = {},
                                         .pieceSize = 192 * 1024}),
            lt::from_span);
        // The v1 hash is what the reader compares with the torrent it is given, so it must come
        // from info_.
        resume_.info_hashes = info_->info_hashes();
        resume_.have_pieces.resize(5, false);
        resume_.have_pieces.set_bit(lt::piece_index_t(0));
        resume_.have_pieces.set_bit(lt::piece_index_t(1));
        // Piece 2 is partly done. Block 9 is set on purpose to show it being dropped by the
        // one-byte mask.
        lt::bitfield blocks(12, false);
        blocks.set_bit(0);
        blocks.set_bit(3);
        blocks.set_bit(9);
        resume_.unfinished_pieces[lt::piece_index_t(2)] = blocks;
        resume_.total_uploaded = 1234;
        resume_.total_downloaded = 5678;
        resume_.added_time = 1'700'000'000;
        resume_.completed_time = 0;
        // One peer of each family, so both "peers" and "peers6" carry an entry.
        resume_.peers.emplace_back(lt::make_address("1.2.3.4"), 6881);
        resume_.peers.emplace_back(lt::make_address("::1"), 6882);
        resume_.url_seeds.push_back("http://127.0.0.1:1/data.bin");
    }
    // Every encode uses the torrent and save path from SetUp. Only the time since the last scrape
    // varies.
    std::string Encode(std::int64_t secondsSinceScrape = 0) {
        reza::StatusContext context;
        context.info = info_;
        context.savePath = dir_;
        context.secondsSinceScrape = secondsSinceScrape;
        return reza::EncodeStatusFile(resume_, context);
    }

    testing_support::TestSandbox sandbox_;
    std::string dir_;
    std::shared_ptr<lt::torrent_info> info_;
    lt::add_torrent_params resume_;
};

// Pins the exact key set and each value's bencode type, then spot-checks the values that follow
// from the fixture.
TEST_F(StatusFormatTest, WritesTheEnginesKeysWithTheirTypes) {
    const std::string bytes = Encode();
    lt::error_code ec;
    const lt::bdecode_node d = lt::bdecode(bytes, ec);
    ASSERT_FALSE(ec);
    const std::map<std::string, lt::bdecode_node::type_t> expected = {
        {"file-format", lt::bdecode_node::string_t},
        {"file-version", lt::bdecode_node::int_t},
        {"reza-version", lt::bdecode_node::string_t},
        {"total_uploaded", lt::bdecode_node::int_t},
        {"total_downloaded", lt::bdecode_node::int_t},
        {"active_time", lt::bdecode_node::int_t},
        {"finished_time", lt::bdecode_node::int_t},
        {"seeding_time", lt::bdecode_node::int_t},
        {"last_seen_complete", lt::bdecode_node::int_t},
        {"num_seeds", lt::bdecode_node::int_t},
        {"num_incomplete", lt::bdecode_node::int_t},
        {"num_downloaders", lt::bdecode_node::int_t},
        {"added_time", lt::bdecode_node::int_t},
        {"completed_time", lt::bdecode_node::int_t},
        {"last_scrape", lt::bdecode_node::int_t},
        {"last_download", lt::bdecode_node::int_t},
        {"last_upload", lt::bdecode_node::int_t},
        {"info-hash", lt::bdecode_node::string_t},
        {"blocks per piece", lt::bdecode_node::int_t},
        {"unfinished", lt::bdecode_node::list_t},
        {"url-list", lt::bdecode_node::list_t},
        {"httpseeds", lt::bdecode_node::list_t},
        {"pieces", lt::bdecode_node::string_t},
        {"peers", lt::bdecode_node::string_t},
        {"banned_peers", lt::bdecode_node::string_t},
        {"peers6", lt::bdecode_node::string_t},
        {"banned_peers6", lt::bdecode_node::string_t},
        {"file sizes", lt::bdecode_node::list_t},
        {"allocation", lt::bdecode_node::string_t}};
    // Requiring the size to match the table means an extra key fails the test, not just a missing
    // one.
    ASSERT_EQ(d.dict_size(), static_cast<int>(expected.size()));
    for (const auto& [key, type] : expected) {
        EXPECT_EQ(d.dict_find(key).type(), type) << key;
    }
    EXPECT_EQ(d.dict_find_string_value("file-format"), "reza resume file");
    EXPECT_EQ(d.dict_find_int_value("file-version"), 1);
    EXPECT_EQ(d.dict_find_string_value("reza-version"), "3.6.0.1");
    EXPECT_EQ(d.dict_find_int_value("num_seeds"), 16777215);
    EXPECT_EQ(d.dict_find_int_value("blocks per piece"), 12);
    // The hash is stored as raw bytes, not as hex.
    EXPECT_EQ(d.dict_find_string_value("info-hash"), info_->info_hashes().v1.to_string());
    // One byte per piece, with 1 for a piece held: pieces 0 and 1 of 5.
    EXPECT_EQ(d.dict_find_string_value("pieces"), std::string("\x01\x01\x00\x00\x00", 5));
    const lt::bdecode_node unfinished = d.dict_find_list("unfinished");
    ASSERT_EQ(unfinished.list_size(), 1);
    EXPECT_EQ(unfinished.list_at(0).dict_find_int_value("piece"), 2);
    // Blocks 0 and 3 as bits 0 and 3. Block 9 is not in the single byte.
    EXPECT_EQ(unfinished.list_at(0).dict_find_string_value("bitmask"), std::string("\x09", 1));
    // Compact form: four address bytes, then the port big-endian, with 6881 written as 0x1A 0xE1.
    EXPECT_EQ(d.dict_find_string_value("peers"), std::string("\x01\x02\x03\x04\x1a\xe1", 6));
    // 16 address bytes plus a 2-byte port for ::1.
    EXPECT_EQ(d.dict_find_string_value("peers6").size(), 18u);
    const lt::bdecode_node sizes = d.dict_find_list("file sizes");
    ASSERT_EQ(sizes.list_size(), 1);
    // "file sizes" is a list with one inner list per file, and its first integer is the file's
    // size.
    EXPECT_EQ(sizes.list_at(0).list_int_value_at(0), 5 * 192 * 1024);
    EXPECT_EQ(d.dict_find_string_value("allocation"), "sparse");
}

TEST_F(StatusFormatTest, ReadsBackWhatItWroteWhileTheFilesStillMatch) {
    resume_.completed_time = 1'600'000'000;  // before the task was added
    const std::string bytes = Encode();
    lt::add_torrent_params back;
    ASSERT_EQ(reza::DecodeStatusFile(bytes, *info_, dir_, back), reza::StatusCheck::kAccepted);
    EXPECT_EQ(back.total_uploaded, 1234);
    EXPECT_EQ(back.total_downloaded, 5678);
    EXPECT_EQ(back.completed_time, back.added_time) << "raised to the time it was added";
    // A seed count of -1 on read-back marks the count as unknown.
    EXPECT_EQ(back.num_complete, -1);
    ASSERT_EQ(back.have_pieces.size(), 5);
    EXPECT_EQ(back.have_pieces.count(), 2);
    ASSERT_EQ(back.unfinished_pieces.count(lt::piece_index_t(2)), 1u);
    const lt::bitfield& blocks = back.unfinished_pieces[lt::piece_index_t(2)];
    EXPECT_TRUE(blocks.get_bit(0) && blocks.get_bit(3));
    EXPECT_FALSE(blocks.get_bit(9)) << "the one-byte mask does not carry block 9";
    EXPECT_EQ(back.peers.size(), 2u);
    EXPECT_EQ(back.url_seeds.size(), 1u);

    // A file whose size changed costs the pieces: the task checks its files.
    std::filesystem::resize_file(dir_ + "data.bin", 1000);
    lt::add_torrent_params changed;
    ASSERT_EQ(reza::DecodeStatusFile(bytes, *info_, dir_, changed), reza::StatusCheck::kAccepted);
    // The file no longer has the size the status file records, so the file is still accepted, but
    // every piece and every partial piece is discarded.
    EXPECT_EQ(changed.have_pieces.size(), 0);
    EXPECT_TRUE(changed.unfinished_pieces.empty());
}

// A file with no format tag or a foreign one is refused as a wrong format even when its hash
// matches or is missing, so the tag is judged before the hash.
TEST_F(StatusFormatTest, ChecksTheFormatTagFirstThenTheInfoHash) {
    // Builds a dictionary holding only the keys given. A null format or an empty hash leaves that
    // key out.
    const auto file = [&](const char* format, const std::string& hash) {
        lt::entry e(lt::entry::dictionary_t);
        if (format != nullptr)
            e["file-format"] = format;
        if (!hash.empty())
            e["info-hash"] = hash;
        std::string out;
        lt::bencode(std::back_inserter(out), e);
        return out;
    };
    const std::string own = info_->info_hashes().v1.to_string();
    const std::vector<std::pair<std::string, reza::StatusCheck>> cases = {
        {"not bencoded at all", reza::StatusCheck::kNotBencoded},
        {file(nullptr, own), reza::StatusCheck::kWrongFormat},
        {file("libtorrent resume file", ""), reza::StatusCheck::kWrongFormat},
        {file("reza resume file", ""), reza::StatusCheck::kNoInfoHash},
        {file("reza resume file", std::string(20, 'z')), reza::StatusCheck::kOtherTorrent},
        {file("reza resume file", own), reza::StatusCheck::kAccepted},
    };
    for (const auto& [bytes, expected] : cases) {
        lt::add_torrent_params into;
        EXPECT_EQ(reza::DecodeStatusFile(bytes, *info_, dir_, into), expected) << bytes;
    }
}

// Time-since values are written in whole seconds and capped at 65535, and negative values become
// 0.
TEST_F(StatusFormatTest, SecondsSinceAreCappedAt65535) {
    const std::time_t now = std::time(nullptr);
    // 100000 seconds ago exceeds the cap, so the stored value is exactly 65535.
    resume_.last_download = now - 100'000;
    resume_.last_upload = now - 30;
    lt::error_code ec;
    // The decoded node points into the text: it must outlive the node.
    const std::string text = Encode(70'000);
    const lt::bdecode_node d = lt::bdecode(text, ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(d.dict_find_int_value("last_download"), 65535);
    EXPECT_GE(d.dict_find_int_value("last_upload"), 30);
    // The upper bound adds the seconds that passed since now was read, so a slow run does not
    // fail.
    EXPECT_LE(d.dict_find_int_value("last_upload"), std::int64_t(std::time(nullptr) - now) + 30);
    EXPECT_EQ(d.dict_find_int_value("last_scrape"), 65535);
    const std::string negative = Encode(-5);
    // The text bound to negative stays alive while the temporary node is read.
    EXPECT_EQ(lt::bdecode(negative, ec).dict_find_int_value("last_scrape"), 0);
}

// What the reader keeps of a file of this torrent whose values do not fit
// it: the file as written, changed one value at a time.
struct DecodeCase {
    // One way of spoiling a written file, and the piece indices expected in each result set.
    const char* name;
    std::function<void(lt::entry&)> change;
    std::vector<int> have;
    std::vector<int> verified;
    std::vector<int> unfinished;  // pieces with a block mask
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

// Indices of the set bits in ascending order, for comparison with a case's expected lists.
std::vector<int> SetBits(const lt::typed_bitfield<lt::piece_index_t>& bits) {
    std::vector<int> out;
    for (int i = 0; i < bits.size(); ++i) {
        if (bits.get_bit(lt::piece_index_t(i)))
            out.push_back(i);
    }
    return out;
}

class StatusDecodeTest : public StatusFormatTest,
                         public ::testing::WithParamInterface<DecodeCase> {};

// Writes the fixture's file, decodes it into an entry, applies one change and encodes it again, so
// each case differs from a valid file in a single value.
TEST_P(StatusDecodeTest, KeepsOnlyWhatFitsTheTorrent) {
    lt::error_code ec;
    lt::entry e(lt::bdecode(Encode(), ec));
    ASSERT_FALSE(ec);
    GetParam().change(e);
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), e);
    lt::add_torrent_params back;
    ASSERT_EQ(reza::DecodeStatusFile(bytes, *info_, dir_, back), reza::StatusCheck::kAccepted);
    EXPECT_EQ(SetBits(back.have_pieces), GetParam().have);
    EXPECT_EQ(SetBits(back.verified_pieces), GetParam().verified);
    std::vector<int> unfinished;
    for (const auto& [piece, blocks] : back.unfinished_pieces) {
        // Every kept mask is expanded to the torrent's 12 blocks, including the two-byte masks the
        // cases insert.
        EXPECT_EQ(blocks.size(), 12) << "piece " << static_cast<int>(piece);
        unfinished.push_back(static_cast<int>(piece));
    }
    EXPECT_EQ(unfinished, GetParam().unfinished);
}

// A list item for the given piece with a two-byte mask, enough for 12 blocks.
lt::entry Unfinished(std::int64_t piece) {
    lt::entry item(lt::entry::dictionary_t);
    item["piece"] = piece;
    item["bitmask"] = std::string("\x01\x08", 2);
    return item;
}

// A different "blocks per piece" drops the partial pieces but keeps the whole ones. A "pieces"
// string of the wrong length drops both.
INSTANTIATE_TEST_SUITE_P(
    Values, StatusDecodeTest,
    ::testing::Values(
        DecodeCase{"AsWritten", [](lt::entry&) {}, {0, 1}, {}, {2}},
        DecodeCase{"OtherBlocksPerPiece",
                   [](lt::entry& e) { e["blocks per piece"] = 11; },
                   {0, 1},
                   {},
                   {}},
        DecodeCase{"PiecesOneShort",
                   [](lt::entry& e) { e["pieces"] = std::string("\x01\x01\x00\x00", 4); },
                   {},
                   {},
                   {}},
        DecodeCase{"PiecesOneLong",
                   [](lt::entry& e) { e["pieces"] = std::string("\x01\x01\x00\x00\x00\x01", 6); },
                   {},
                   {},
                   {}},
        DecodeCase{"UnfinishedOutOfRange",
                   [](lt::entry& e) {
                       // Pieces -1, 5 and 2^32 lie outside 0..4 and the text item is not a
                       // dictionary, so only piece 4 survives. Piece 2 is gone because the whole
                       // list is replaced.
                       lt::entry::list_type items;
                       items.push_back(Unfinished(-1));
                       items.push_back(Unfinished(5));
                       items.push_back(Unfinished(1LL << 32));
                       items.push_back(lt::entry(std::string("not a dictionary")));
                       items.push_back(Unfinished(4));
                       e["unfinished"] = items;
                   },
                   {0, 1},
                   {},
                   {4}},
        // The second bit: checked since the seed mode took the piece as present.
        DecodeCase{"SeedModeBit",
                   [](lt::entry& e) { e["pieces"] = std::string("\x03\x01\x02\x00\x00", 5); },
                   {0, 1},
                   {0, 2},
                   {2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs that vary per case: the peer's type number, its byte count, and the exact line expected.
struct PeerLineCase {
    std::int32_t type;
    std::int64_t downloaded;
    const char* expected;
};
void PrintTo(const PeerLineCase& c, std::ostream* os) {
    *os << "type " << c.type << ", " << c.downloaded << " bytes";
}

class PeerLogLineTest : public ::testing::TestWithParam<PeerLineCase> {};

// The client name carries printf conversions to show that it is copied into the line as text.
TEST_P(PeerLogLineTest, FormatsOnePeer) {
    REZA_PeerInfoEntry peer{};
    peer.type = GetParam().type;
    peer.downloadedBytes = GetParam().downloaded;
    peer.downloadSpeed = 1000;
    peer.uploadedBytes = 7;
    peer.uploadSpeed = 2;
    std::strcpy(peer.ip, "127.0.0.1");
    std::strcpy(peer.client, "aria2/1.36.0 %s%n");
    EXPECT_EQ(reza::PeerLogLine(peer), GetParam().expected);
}

// The byte count keeps only its low 32 bits, read as signed. 5,000,000,000 - 4,294,967,296 =
// 705,032,704, and 3,000,000,000 - 4,294,967,296 = -1,294,967,296. Types 0, 1 and 2 each get their
// own label.
INSTANTIATE_TEST_SUITE_P(
    Lines, PeerLogLineTest,
    ::testing::Values(
        PeerLineCase{0, 5'000'000'000,
                     "ip: 127.0.0.1, client: aria2/1.36.0 %s%n, type: 标准协议, downloadBytes: "
                     "705032704, downloadSpeed: 1000/s, uploadBytes: 7, uploadSpeed: 2/s\n"},
        PeerLineCase{1, 3'000'000'000,
                     "ip: 127.0.0.1, client: aria2/1.36.0 %s%n, type: P2SP, downloadBytes: "
                     "-1294967296, downloadSpeed: 1000/s, uploadBytes: 7, uploadSpeed: 2/s\n"},
        PeerLineCase{2, 10,
                     "ip: 127.0.0.1, client: aria2/1.36.0 %s%n, type: UDP直连或穿透, "
                     "downloadBytes: 10, downloadSpeed: 1000/s, uploadBytes: 7, uploadSpeed: "
                     "2/s\n"}),
    [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST(PeerLogTest, SeparatorIsTheFixedLine) {
    EXPECT_EQ(reza::PeerLogSeparator(),
              "\n===========================华丽的分割线=================================="
              "\n");
}

// Inputs for StateCode: library state, pause flag, error flag and whether the torrent still
// exists, with the code expected.
struct StateCase {
    const char* name;
    lt::torrent_status::state_t state;
    bool paused;
    bool error;
    bool valid;
    std::int32_t expected;
};
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class StateCodeTest : public ::testing::TestWithParam<StateCase> {};

// Sets only the fields the rule reads: the state, the paused flag, and an error code when the case
// asks for one.
TEST_P(StateCodeTest, ErrorFirstThenPausedThenTheLibraryState) {
    const StateCase& c = GetParam();
    lt::torrent_status st;
    st.state = c.state;
    if (c.paused)
        st.flags |= lt::torrent_flags::paused;
    if (c.error)
        st.errc = lt::errors::make_error_code(lt::errors::file_collision);
    EXPECT_EQ(reza::StateCode(st, c.valid), c.expected);
}

// An invalid torrent gives 0, and an error gives 8 even when paused. Otherwise a paused torrent
// gives 4 unless it is checking, which stays 1. Unpaused states map to 1 for both checks, then 2,
// 3, 5 and 6.
INSTANTIATE_TEST_SUITE_P(
    States, StateCodeTest,
    ::testing::Values(
        StateCase{"Checking", lt::torrent_status::checking_files, false, false, true, 1},
        StateCase{"CheckingResume", lt::torrent_status::checking_resume_data, false, false, true,
                  1},
        StateCase{"Metadata", lt::torrent_status::downloading_metadata, false, false, true, 2},
        StateCase{"Downloading", lt::torrent_status::downloading, false, false, true, 3},
        StateCase{"Finished", lt::torrent_status::finished, false, false, true, 5},
        StateCase{"Seeding", lt::torrent_status::seeding, false, false, true, 6},
        StateCase{"PausedDownloading", lt::torrent_status::downloading, true, false, true, 4},
        StateCase{"PausedSeeding", lt::torrent_status::seeding, true, false, true, 4},
        StateCase{"PausedCheckingKeepsChecking", lt::torrent_status::checking_files, true, false,
                  true, 1},
        StateCase{"ErrorEvenWhenPaused", lt::torrent_status::downloading, true, true, true, 8},
        StateCase{"TorrentGone", lt::torrent_status::seeding, false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
