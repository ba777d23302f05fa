/*
 * Builds and appends the peer log. PeerLogDirectory finds or creates the folder, and PeerLogLine
 * formats one entry. PeerLogOnStateQuery, driven by state polling, writes a separator once per
 * process and then limits full peer dumps to about one a minute through two atomics. Writes are
 * skipped silently when no directory is available.
 */
#include "engine/PeerLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "engine/FileIo.h"

namespace reza {

namespace {
constexpr const char* kFileName = "dlbtpeerlog.txt";
std::atomic<bool> g_separatorTried{false};
std::atomic<std::int64_t> g_lastDump{0};  // seconds; 0 = never set
}  // namespace

std::optional<std::string> PeerLogDirectory() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return std::nullopt;
    }
    std::error_code ec;
    const std::string dir = base + "/qxbt";
    // Errors go into ec instead of being thrown, and the is_directory check decides, so a folder
    // that already exists still counts.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec))
        return std::nullopt;
    return dir + "/";
}

std::string PeerLogSeparator() {
    return "\n" + std::string(27, '=') + "华丽的分割线" + std::string(34, '=') + "\n";
}

std::string PeerLogLine(const REZA_PeerInfoEntry& p) {
    std::string line = "ip: ";
    line += std::string(p.ip, strnlen(p.ip, sizeof p.ip));
    line += ", client: ";
    line += std::string(p.client, strnlen(p.client, sizeof p.client));
    line += p.type == 1   ? ", type: P2SP"
            : p.type == 2 ? ", type: UDP直连或穿透"
                          : ", type: 标准协议";
    char numbers[160];
    // Byte counts are cut to their low 32 bits and read as signed to fit %d, so 5,000,000,000
    // prints as 705032704.
    std::snprintf(
        numbers, sizeof numbers,
        ", downloadBytes: %d, downloadSpeed: %d/s, uploadBytes: %d, uploadSpeed: %d/s",
        static_cast<std::int32_t>(static_cast<std::uint32_t>(p.downloadedBytes)), p.downloadSpeed,
        static_cast<std::int32_t>(static_cast<std::uint32_t>(p.uploadedBytes)), p.uploadSpeed);
    line += numbers;
    line += "\n";
    return line;
}

void PeerLogNote(const std::string& text) {
    const std::optional<std::string> dir = PeerLogDirectory();
    if (!dir)
        return;
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    AppendToFile(*dir + kFileName, stamp + text + "\n");
}

void PeerLogOnStateQuery(REZA_TaskHandle task) {
    // The exchange lets exactly one call try the separator; if that call finds no directory, it
    // returns and no later call writes one.
    if (!g_separatorTried.exchange(true)) {
        const std::optional<std::string> dir = PeerLogDirectory();
        if (!dir)
            return;
        AppendToFile(*dir + kFileName, PeerLogSeparator());
    }
    const std::int64_t now = std::time(nullptr);
    std::int64_t last = g_lastDump.load();
    // The first call only starts the clock, so the first dump comes on a call more than 60 seconds
    // later.
    if (last == 0) {
        g_lastDump = now;
        last = now;
    }
    if (now - last <= 60)
        return;

    REZA_PeerInfoArray* list = nullptr;
    REZA_GetDownloaderPeerInfoList(task, &list);
    // With no list the clock still advances, but a failed append leaves it unchanged, so the next
    // call retries.
    bool written = true;
    if (list != nullptr) {
        const std::optional<std::string> dir = PeerLogDirectory();
        std::string text;
        for (std::int32_t i = 0; i < list->count; ++i)
            text += PeerLogLine(list->entries[i]);
        text += "\n";
        written = dir && AppendToFile(*dir + kFileName, text);
    }
    REZA_FreeDownloaderPeerInfoList(list);
    if (written)
        g_lastDump = now;
}

}  // namespace reza
