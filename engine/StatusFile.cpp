/*
 * Turns the library's resume state into the engine's bencoded status file and reads it back.
 * EncodeStatusFile writes the counters, one byte per piece, block masks of partly done pieces,
 * compact peer lists and each file's size and modification time. DecodeStatusFile first checks the
 * format marker and the v1 info-hash, then fills the resume fields. It restores piece state only
 * when every non-pad file still matches its recorded size and time and the piece string has one
 * byte per piece. Partial-piece masks are restored only when the stored blocks-per-piece equals
 * the current one.
 */
#include "engine/StatusFile.h"

#include <sys/stat.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <algorithm>
#include <ctime>
#include <iterator>

#include "engine/BTKernel.h"

namespace reza {

namespace {

constexpr const char* kFormatTag = "reza resume file";
// Written in place of a negative (unknown) count, and read back as -1.
constexpr std::int64_t kUnknownCount = 16777215;
// Upper bound, in seconds, for every "seconds since" value written.
constexpr std::int64_t kMaxSince = 65535;
constexpr int kBlockSize = 16 * 1024;

// Ceiling of the piece length over 16 KiB, and at least 1; e.g. a 40960-byte piece gives (40960 +
// 16383) / 16384 = 3 blocks.
int BlocksPerPiece(const lt::torrent_info& info) {
    return std::max(1, (info.piece_length() + kBlockSize - 1) / kBlockSize);
}

std::int64_t CountOrUnknown(int value) {
    return value < 0 ? kUnknownCount : value;
}
// Negative values and anything at or above kUnknownCount become -1, the library's "unknown".
int CountFromFile(std::int64_t value) {
    return value < 0 || value >= kUnknownCount ? -1 : static_cast<int>(value);
}

// Unset times (0 or less) are written as 0, which the decoder treats as "never"; e.g. a time
// 100000 s ago is clamped to 65535.
std::int64_t SecondsSince(std::time_t when) {
    if (when <= 0)
        return 0;
    return std::clamp<std::int64_t>(std::time(nullptr) - when, 0, kMaxSince);
}

// Compact form: the 4 or 16 address bytes in network order, then the port high byte first, so 6 or
// 18 bytes per endpoint.
void AppendEndpoint(std::string& out, const lt::tcp::endpoint& ep) {
    if (ep.address().is_v4()) {
        const auto bytes = ep.address().to_v4().to_bytes();
        out.append(bytes.begin(), bytes.end());
    } else {
        const auto bytes = ep.address().to_v6().to_bytes();
        out.append(bytes.begin(), bytes.end());
    }
    out += static_cast<char>(ep.port() >> 8);
    out += static_cast<char>(ep.port() & 0xFF);
}

// Walks fixed 6- or 18-byte records and ignores a trailing partial record; results are appended,
// so IPv4 and IPv6 entries share one vector.
void ReadEndpoints(lt::string_view compact, bool v6, std::vector<lt::tcp::endpoint>& out) {
    const std::size_t size = v6 ? 18 : 6;
    for (std::size_t i = 0; i + size <= compact.size(); i += size) {
        const auto* p = reinterpret_cast<const unsigned char*>(compact.data() + i);
        lt::address address;
        if (v6) {
            lt::address_v6::bytes_type b;
            std::copy(p, p + 16, b.begin());
            address = lt::address_v6(b);
        } else {
            lt::address_v4::bytes_type b;
            std::copy(p, p + 4, b.begin());
            address = lt::address_v4(b);
        }
        const auto port = static_cast<std::uint16_t>((p[size - 2] << 8) | p[size - 1]);
        out.emplace_back(address, port);
    }
}

// Zero for anything that is not a list (the library's list_size() needs one).
int ListSize(const lt::bdecode_node& n) {
    return n.type() == lt::bdecode_node::list_t ? n.list_size() : 0;
}

struct FileOnDisk {
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// A file that cannot be stat'ed reports size 0 and time 0, so on decode it matches only a record
// of 0 and 0.
FileOnDisk StatFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
}

}  // namespace

// Block 8j+k sets bit k of byte j; e.g. with 16 blocks per piece the mask has 2 bytes and block 9
// is bit 1 of byte 1. Blocks beyond the bitfield's size count as not finished.
std::string EncodeBlockMask(const lt::bitfield& blocks, int blocksPerPiece) {
    const int bytes = std::max(blocksPerPiece / 8, 1);
    std::string mask(static_cast<std::size_t>(bytes), '\0');
    for (int j = 0; j < bytes; ++j) {
        const int count = std::min(8, blocksPerPiece - 8 * j);
        for (int k = 0; k < count; ++k) {
            const int block = 8 * j + k;
            if (block < blocks.size() && blocks.get_bit(block))
                mask[j] |= static_cast<char>(1 << k);
        }
    }
    return mask;
}

// Bytes missing from a short mask leave their blocks unset, so a damaged mask only costs
// downloaded blocks.
lt::bitfield DecodeBlockMask(const std::string& mask, int blocksInPiece) {
    lt::bitfield blocks(blocksInPiece, false);
    for (int block = 0; block < blocksInPiece; ++block) {
        const std::size_t byte = static_cast<std::size_t>(block / 8);
        if (byte < mask.size() && (static_cast<unsigned char>(mask[byte]) >> (block % 8)) & 1)
            blocks.set_bit(block);
    }
    return blocks;
}

std::string EncodeStatusFile(const lt::add_torrent_params& r, const StatusContext& c) {
    lt::entry e(lt::entry::dictionary_t);
    e["file-format"] = kFormatTag;
    e["file-version"] = 1;
    e["reza-version"] = "3.6.0.1";
    e["total_uploaded"] = r.total_uploaded;
    e["total_downloaded"] = r.total_downloaded;
    // Only the low 24 bits of each time counter are kept.
    e["active_time"] = r.active_time & 0xFFFFFF;
    e["finished_time"] = r.finished_time & 0xFFFFFF;
    e["seeding_time"] = r.seeding_time & 0xFFFFFF;
    e["last_seen_complete"] = static_cast<std::int64_t>(r.last_seen_complete);
    e["num_seeds"] = CountOrUnknown(r.num_complete);
    e["num_incomplete"] = CountOrUnknown(r.num_incomplete);
    e["num_downloaders"] = CountOrUnknown(r.num_downloaded);
    e["added_time"] = static_cast<std::int64_t>(r.added_time);
    e["completed_time"] = static_cast<std::int64_t>(r.completed_time);
    // Scrape, download and upload times are stored as seconds before now; the decoder turns them
    // back into times by subtracting from its own now.
    e["last_scrape"] = std::clamp<std::int64_t>(c.secondsSinceScrape, 0, kMaxSince);
    e["last_download"] = SecondsSince(r.last_download);
    e["last_upload"] = SecondsSince(r.last_upload);
    const lt::torrent_info& info = *c.info;
    e["info-hash"] = info.info_hashes().v1.to_string();
    const int blocksPerPiece = BlocksPerPiece(info);
    e["blocks per piece"] = blocksPerPiece;

    const int pieces = info.num_pieces();
    // In seed mode every piece is written as had, whatever have_pieces says.
    const bool seedMode = bool(r.flags & lt::torrent_flags::seed_mode);
    std::string have(static_cast<std::size_t>(pieces), '\0');
    bool complete = true;
    LoopThrottle throttle;
    for (lt::piece_index_t p(0); p < lt::piece_index_t(pieces); ++p) {
        throttle.Step();
        const int i = static_cast<int>(p);
        const bool has = seedMode || (i < r.have_pieces.size() && r.have_pieces.get_bit(p));
        complete = complete && has;
        // Bit 1 means the piece is had; bit 2, set only in seed mode, means it was also verified.
        char byte = has ? 1 : 0;
        if (seedMode && i < r.verified_pieces.size() && r.verified_pieces.get_bit(p))
            byte |= 2;
        have[static_cast<std::size_t>(i)] = byte;
    }
    // Partial pieces are written only while some piece is missing, and a piece with no finished
    // block is left out.
    if (!complete) {
        lt::entry::list_type unfinished;
        for (const auto& [piece, blocks] : r.unfinished_pieces) {
            throttle.Step();
            if (blocks.none_set())
                continue;
            lt::entry item(lt::entry::dictionary_t);
            item["piece"] = static_cast<int>(piece);
            item["bitmask"] = EncodeBlockMask(blocks, blocksPerPiece);
            unfinished.push_back(std::move(item));
        }
        e["unfinished"] = std::move(unfinished);
    }
    // Both keys are written, possibly one empty, as soon as either list has a URL.
    if (!r.url_seeds.empty() || !r.http_seeds.empty()) {
        lt::entry::list_type urls(r.url_seeds.begin(), r.url_seeds.end());
        lt::entry::list_type https(r.http_seeds.begin(), r.http_seeds.end());
        e["url-list"] = std::move(urls);
        e["httpseeds"] = std::move(https);
    }
    e["pieces"] = have;

    // Peers are split by address family into four compact strings.
    std::string peers, peers6, banned, banned6;
    for (const auto& ep : r.peers) {
        throttle.Step();
        AppendEndpoint(ep.address().is_v4() ? peers : peers6, ep);
    }
    for (const auto& ep : r.banned_peers) {
        throttle.Step();
        AppendEndpoint(ep.address().is_v4() ? banned : banned6, ep);
    }
    e["peers"] = peers;
    e["banned_peers"] = banned;
    e["peers6"] = peers6;
    e["banned_peers6"] = banned6;

    lt::entry::list_type sizes;
    const lt::file_storage& files = info.files();
    for (lt::file_index_t f : files.file_range()) {
        // savePath ends in "/", so this forms the file's full path; pad files are listed too,
        // keeping the entry count equal to the number of files that the decoder compares.
        const FileOnDisk disk = StatFile(c.savePath + files.file_path(f));
        sizes.push_back(lt::entry::list_type{lt::entry(disk.size), lt::entry(disk.mtime)});
    }
    e["file sizes"] = std::move(sizes);
    e["allocation"] = r.storage_mode == lt::storage_mode_allocate ? "full" : "sparse";

    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

StatusCheck DecodeStatusFile(const std::string& bytes, const lt::torrent_info& info,
                             const std::string& savePath, lt::add_torrent_params& into) {
    lt::error_code ec;
    int errorPos = 0;
    // Depth is limited to 100 and the token count to 2,000,000, so a crafted file fails here as
    // not bencoded.
    const lt::bdecode_node d =
        lt::bdecode(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())),
                    ec, &errorPos, 100, 2'000'000);
    if (ec || d.type() != lt::bdecode_node::dict_t)
        return StatusCheck::kNotBencoded;
    if (d.dict_find_string_value("file-format") != kFormatTag)
        return StatusCheck::kWrongFormat;
    const lt::string_view hash = d.dict_find_string_value("info-hash");
    if (hash.empty())
        return StatusCheck::kNoInfoHash;
    // A hash that is not exactly 20 bytes counts as another torrent's.
    if (hash.size() != 20 || lt::sha1_hash(hash.data()) != info.info_hashes().v1)
        return StatusCheck::kOtherTorrent;

    into.total_uploaded = d.dict_find_int_value("total_uploaded");
    into.total_downloaded = d.dict_find_int_value("total_downloaded");
    into.active_time = static_cast<int>(d.dict_find_int_value("active_time"));
    into.finished_time = static_cast<int>(d.dict_find_int_value("finished_time"));
    into.seeding_time = static_cast<int>(d.dict_find_int_value("seeding_time"));
    into.last_seen_complete = d.dict_find_int_value("last_seen_complete");
    // A missing count defaults to kUnknownCount and so becomes -1.
    into.num_complete = CountFromFile(d.dict_find_int_value("num_seeds", kUnknownCount));
    into.num_incomplete = CountFromFile(d.dict_find_int_value("num_incomplete", kUnknownCount));
    into.num_downloaded = CountFromFile(d.dict_find_int_value("num_downloaders", kUnknownCount));
    const std::time_t now = std::time(nullptr);
    // A file without "added_time" dates the task to now.
    into.added_time = d.dict_find_int_value("added_time", now);
    into.completed_time = d.dict_find_int_value("completed_time");
    // A completion earlier than the addition is moved up to the addition time.
    if (into.completed_time != 0 && into.completed_time < into.added_time)
        into.completed_time = into.added_time;
    // Zero means "never" and leaves the field as it is.
    if (const std::int64_t s = d.dict_find_int_value("last_download"); s > 0)
        into.last_download = now - s;
    if (const std::int64_t s = d.dict_find_int_value("last_upload"); s > 0)
        into.last_upload = now - s;

    for (const char* key : {"url-list", "httpseeds"}) {
        const lt::bdecode_node list = d.dict_find_list(key);
        // One loop serves both keys; the key picks the target list.
        auto& target = std::string(key) == "url-list" ? into.url_seeds : into.http_seeds;
        for (int i = 0; i < ListSize(list); ++i) {
            const lt::bdecode_node url = list.list_at(i);
            if (url.type() == lt::bdecode_node::string_t)
                target.emplace_back(url.string_value());
        }
    }
    ReadEndpoints(d.dict_find_string_value("peers"), false, into.peers);
    ReadEndpoints(d.dict_find_string_value("peers6"), true, into.peers);
    ReadEndpoints(d.dict_find_string_value("banned_peers"), false, into.banned_peers);
    ReadEndpoints(d.dict_find_string_value("banned_peers6"), true, into.banned_peers);

    // Trust the pieces only while every file still has its recorded size and
    // modification time: anything else wrote to it (or lost what was written)
    // since the status file vouched for it.
    const lt::file_storage& files = info.files();
    const lt::bdecode_node sizes = d.dict_find_list("file sizes");
    // A differing number of entries alone withdraws trust in the pieces.
    bool filesMatch = ListSize(sizes) == files.num_files();
    for (lt::file_index_t f : files.file_range()) {
        if (!filesMatch)
            break;
        const lt::bdecode_node entry = sizes.list_at(static_cast<int>(f));
        if (ListSize(entry) < 2 || entry.list_at(0).type() != lt::bdecode_node::int_t ||
            entry.list_at(1).type() != lt::bdecode_node::int_t) {
            filesMatch = false;
            break;
        }
        // Pad files still need a well-formed entry but are not stat'ed.
        if (files.pad_file_at(f))
            continue;
        const FileOnDisk disk = StatFile(savePath + files.file_path(f));
        filesMatch =
            disk.size == entry.list_int_value_at(0) && disk.mtime == entry.list_int_value_at(1);
    }
    const lt::string_view pieces = d.dict_find_string_value("pieces");
    // Counters, seeds and peers are kept; without piece state the task checks its files.
    if (!filesMatch || static_cast<int>(pieces.size()) != info.num_pieces())
        return StatusCheck::kAccepted;

    into.have_pieces.resize(info.num_pieces(), false);
    for (int i = 0; i < info.num_pieces(); ++i) {
        const auto byte = static_cast<unsigned char>(pieces[static_cast<std::size_t>(i)]);
        if (byte & 1)
            into.have_pieces.set_bit(lt::piece_index_t(i));
        if (byte & 2) {
            // verified_pieces stays empty unless some byte carries bit 2.
            into.verified_pieces.resize(info.num_pieces(), false);
            into.verified_pieces.set_bit(lt::piece_index_t(i));
        }
    }
    // A different blocks-per-piece means the stored masks would map to the wrong blocks, so all of
    // them are dropped.
    if (d.dict_find_int_value("blocks per piece") == BlocksPerPiece(info)) {
        const lt::bdecode_node unfinished = d.dict_find_list("unfinished");
        for (int i = 0; i < ListSize(unfinished); ++i) {
            const lt::bdecode_node item = unfinished.list_at(i);
            if (item.type() != lt::bdecode_node::dict_t)
                continue;
            const std::int64_t piece = item.dict_find_int_value("piece", -1);
            if (piece < 0 || piece >= info.num_pieces())
                continue;
            // Blocks are counted from this piece's own size, so a shorter last piece gets fewer;
            // e.g. 20000 bytes gives 2 blocks.
            const int blocks = std::max(
                1, (info.piece_size(lt::piece_index_t(static_cast<int>(piece))) + kBlockSize - 1) /
                       kBlockSize);
            into.unfinished_pieces[lt::piece_index_t(static_cast<int>(piece))] =
                DecodeBlockMask(std::string(item.dict_find_string_value("bitmask")), blocks);
        }
    }
    return StatusCheck::kAccepted;
}

}  // namespace reza
