#pragma once
// The task's status file: the library's resume state in the engine's own
// bencoded format ("file-format" "reza resume file").
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <string>

namespace reza {

constexpr std::size_t kMaxStatusFileBytes = 8'000'000;

// What the writer knows beyond the library's resume state.
struct StatusContext {
    std::shared_ptr<const lt::torrent_info> info;
    std::string savePath;  // UTF-8, ends in "/"
    std::int64_t secondsSinceScrape = 0;
};

std::string EncodeStatusFile(const lt::add_torrent_params& resume, const StatusContext& context);

enum class StatusCheck {
    kAccepted,
    kNotBencoded,
    kWrongFormat,  // "file-format" is not the engine's marker
    kNoInfoHash,
    kOtherTorrent,  // "info-hash" differs from the torrent's
};

// Checks `bytes` against `info` and, when accepted, fills the resume fields
// of `into`. Pieces are trusted only when the files on disk still have the
// recorded sizes and modification times; otherwise the task checks its files.
StatusCheck DecodeStatusFile(const std::string& bytes, const lt::torrent_info& info,
                             const std::string& savePath, lt::add_torrent_params& into);

// The bitmask of one unfinished piece: max(blocksPerPiece / 8, 1) bytes, the
// lowest bit of byte j for block 8j. `blocks` holds the finished blocks.
std::string EncodeBlockMask(const lt::bitfield& blocks, int blocksPerPiece);
lt::bitfield DecodeBlockMask(const std::string& mask, int blocksInPiece);

}  // namespace reza
