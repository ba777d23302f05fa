#pragma once
// The release list: the publisher's signed statement of one release. It
// names the release's sequence (only ever growing), the time after which it
// must no longer be trusted, the SHA-256 of every file of the release by name
// (the information file's own included) and, when the release carries a new
// program, the program's SHA-256 and size:
//
//   sequence 1718000000
//   expires 1718604800
//   sha256 <64 hex digits> DownloaderInfo.txt
//   sha256 <64 hex digits> setup.zip
//   program <64 hex digits> <bytes> ReVudovizazo
//
// Lines may come in any order; every kind but "sha256" at most once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::size_t kReleaseListLimit = 16 * 1024;

struct ReleaseProgram {
    std::string sha256;  // 64 lowercase hex digits
    std::uint64_t size = 0;
    std::string name;  // the last part of the program's URL path
};

struct ReleaseList {
    std::uint64_t sequence = 0;
    std::int64_t expires = 0;                   // seconds since 1970, UTC
    std::map<std::string, std::string> sha256;  // file name -> 64 lowercase hex digits
    std::optional<ReleaseProgram> program;
};

// The list's text; nothing for a malformed or unknown line, a missing or
// repeated sequence or expiry, a repeated program, or a name listed twice.
std::optional<ReleaseList> ParseReleaseList(std::string_view text);

}  // namespace update
