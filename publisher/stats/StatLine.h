#pragma once
// One line of the web server's log of the statistics endpoint, parsed and
// checked field by field. The log uses nginx's default ("combined") format:
//   ADDR - USER [18/Dec/2026:02:35:44 +0000] "GET /stat?QUERY HTTP/1.1" STATUS BYTES "REFERER"
//   "AGENT"
// where nginx writes '"', '\' and every byte outside 0x20..0x7E as \xHH.
#include <cstdint>
#include <string>
#include <string_view>

namespace stats {

// The 18 fields of one report plus what the log adds: its time and the
// version the program's agent text names.
struct Report {
    std::int64_t time = 0;  // seconds since 1970 UTC
    std::string client;     // the address the web server saw
    std::string version;    // "" when the agent names none
    std::string userIp;
    std::string uid;
    std::string url;  // UTF-8
    std::string caller;
    std::int64_t type = 0;
    std::int64_t result = 0;
    std::int64_t totalDownloadBytes = 0;
    std::int64_t totalUploadBytes = 0;
    std::int64_t progress = 0;
    std::int64_t downloadBytes = 0;
    std::int64_t uploadBytes = 0;
    std::int64_t downloadSpeed = 0;
    std::int64_t uploadSpeed = 0;
    std::int64_t downloadTime = 0;
    std::int64_t p2pBytes = 0;
    std::int64_t p2spBytes = 0;
    std::int64_t utpBytes = 0;
    std::string processName;  // UTF-8
};

// The longest line looked at; longer ones are skipped whole.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Fills `report` from `line` (without its line end). Returns nullptr on
// success, otherwise a short fixed reason to count the line under ("bad
// uid", "unknown report code", ...). Never throws; any bytes may come in.
const char* ParseStatLine(std::string_view line, Report& report);

// The report codes the program sends, and a label for each (nullptr for any
// other code).
const char* ReportCodeLabel(std::int64_t code);

}  // namespace stats
