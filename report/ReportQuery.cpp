// The report's fields and its query string.
#include <atomic>
#include <cmath>
#include <ctime>

#include "platform/HostAddress.h"
#include "platform/Paths.h"
#include "report/MachineId.h"
#include "report/StatisticsReport.h"

namespace report {

namespace {

constexpr const char* kCaller = "REZA_3.6.1";
constexpr int kType = 5;
constexpr std::int32_t kTaskCreatedCode = 3;
constexpr std::uint32_t kPathUnits = 260;
constexpr std::size_t kProcessNameMax = 259;
// Marks g_downloadStart as not yet set.
constexpr std::int64_t kNoStartTime = -1;

// Seconds since 1970 of the first report that carried a task; set once.
std::atomic<std::int64_t> g_downloadStart{kNoStartTime};

// Letters, digits and the listed marks pass through. Everything else, including space, '&', '#',
// '%' and '+', is escaped by Encoded.
bool StaysAsItIs(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case ';':
        case ':':
        case '@':
        case '/':
        case '?':
        case '=':
            return true;
        default:
            return false;
    }
}

// Works byte by byte, so each byte of a UTF-8 character gets its own escape: "a b" gives "a%20b",
// and é (C3 A9) gives "%C3%A9".
std::string Encoded(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (StaysAsItIs(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

// File 0 of the task relative to its save directory, one byte per UTF-16
// unit; empty when any unit lies above U+00FF or the query fails.
std::string TaskPath(REZA_TaskHandle task) {
    if (task == nullptr) {
        return {};
    }
    char16_t buffer[kPathUnits] = {};
    std::uint32_t length = kPathUnits;
    if (REZA_Downloader_GetFilePathName(task, 0, buffer, &length, 0) != REZA_OK) {
        return {};
    }
    std::string path;
    // The scan stops at the first zero unit or after 260 units, so a buffer without a terminator
    // is still bounded.
    for (const char16_t* p = buffer; p < buffer + kPathUnits && *p != u'\0'; ++p) {
        if (*p > 0xFF) {
            return {};
        }
        // A unit up to U+00FF becomes one byte, which Encoded escapes later: U+00E9 becomes byte
        // 0xE9 and then "%E9".
        path.push_back(static_cast<char>(*p));
    }
    return path;
}

// Bytes since the baseline; a total below it (a later, smaller task) counts 0
// rather than wrapping round to an absurd count.
std::uint64_t Since(std::uint64_t total, std::uint64_t baseline) {
    return total >= baseline ? total - baseline : 0;
}

std::int32_t TruncatedPercent(float progress) {
    // NaN and the infinities give 0. Other values are clamped to ±1000 so the conversion to int32
    // is defined, then truncated toward zero: 99.9 gives 99 and -0.5 gives 0.
    if (!std::isfinite(progress)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(progress, -1000.0f, 1000.0f));
}

}  // namespace

std::string BuildReportQuery(const ReportFields& f) {
    // A missing snapshot reports all of its counters as zero through a default-made transfers.
    const zalt::downloader::detial::transfers none;
    const auto& t = f.snapshot ? *f.snapshot : none;
    std::string q;
    // Only the text fields are escaped; the caller constant and the numbers go in as they are. The
    // string starts with "userip=" without a '?', and Send appends it directly to the base URL.
    q += "userip=" + Encoded(f.userIp);
    q += "&uid=" + Encoded(f.uid);
    q += "&url=" + Encoded(f.url);
    q += std::string("&caller=") + kCaller;
    q += "&type=" + std::to_string(kType);
    q += "&result=" + std::to_string(f.result);
    q += "&totaldownloadbytes=" + std::to_string(t.totalDownloadBytes);
    q += "&totaluploadbytes=" + std::to_string(t.totalUploadBytes);
    q += "&progress=" + std::to_string(TruncatedPercent(t.progress));
    q += "&downloadbytes=" + std::to_string(f.downloadBytes);
    q += "&uploadbytes=" + std::to_string(f.uploadBytes);
    q += "&downloadspeed=" + std::to_string(t.downloadSpeed);
    q += "&uploadspeed=" + std::to_string(t.uploadSpeed);
    q += "&downloadtime=" + std::to_string(f.downloadTime);
    q += "&p2pdownloadbytes=" + std::to_string(f.p2pBytes);
    q += "&p2spdownloadbytes=" + std::to_string(f.p2spBytes);
    q += "&utpdownloadbytes=" + std::to_string(f.utpBytes);
    q += "&processName=" + Encoded(f.processName);
    return q;
}

ReportFields GatherTaskFields(std::int32_t result, REZA_TaskHandle task) {
    ReportFields f;
    f.result = result;
    // The snapshot is always allocated, so a null task or a failed info query still yields a
    // zero-filled snapshot.
    f.snapshot = std::make_shared<zalt::downloader::detial::transfers>();
    auto& t = *f.snapshot;
    REZA_DownloaderInfo info{};
    if (task != nullptr && REZA_GetDownloaderInfo(task, &info) == REZA_OK) {
        t.totalDownloadBytes = static_cast<std::uint64_t>(info.totalDone);
        t.totalUploadBytes = static_cast<std::uint64_t>(info.totalUploaded);
        t.downloadSpeed = static_cast<std::uint32_t>(info.downloadRate);
        t.uploadSpeed = static_cast<std::uint32_t>(info.uploadRate);
        t.progress = info.progressPercent;
    }
    f.url = TaskPath(task);
    // For result 3, or before a baseline has been recorded, both counts stay 0.
    if (result != kTaskCreatedCode && REZA_Traffic.baselineRecorded.load() != 0) {
        f.downloadBytes = Since(t.totalDownloadBytes, REZA_Traffic.baselineDownloadedBytes.load());
        f.uploadBytes = Since(t.totalUploadBytes, REZA_Traffic.baselineUploadedBytes.load());
    }
    if (task != nullptr) {
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        std::int64_t start = kNoStartTime;
        // Only the first report with a task swaps the unset marker for now. On success, start
        // still holds -1, hence the assignment, which makes that first downloadTime 0. A later
        // call receives the stored time in start: a start at 1000 and a report at 1030 give 30.
        if (g_downloadStart.compare_exchange_strong(start, now)) {
            start = now;
        }
        f.downloadTime = now - start;
    }
    f.p2pBytes = REZA_Traffic.p2p.load();
    f.p2spBytes = REZA_Traffic.p2sp.load();
    f.utpBytes = REZA_Traffic.utp.load();
    return f;
}

void GatherHostFields(ReportFields& f) {
    f.userIp = platform::HostIpv4Address();
    f.uid = MachineIdText();
    const std::string module = platform::ModuleFilePath();
    // With no '/', find_last_of returns npos and npos + 1 wraps to 0, so the whole path is kept.
    // The name is then cut to 259 characters.
    f.processName = module.substr(module.find_last_of('/') + 1).substr(0, kProcessNameMax);
}

}  // namespace report
