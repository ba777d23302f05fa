// Parsing the statistics endpoint's log lines: the log format first, then the
// report's fixed query, each value checked against what the program sends.
#include "publisher/stats/StatLine.h"

#include <array>
#include <charconv>

#include "publisher/stats/StatText.h"

namespace stats {

namespace {

constexpr std::string_view kAgentPrefix = "Browser1.0";
constexpr std::string_view kVersionMark = " ReVudovizazo/";
constexpr std::size_t kMaxVersion = 31;
constexpr std::size_t kMaxPathBytes = 260;
constexpr std::size_t kMaxProcessName = 259;
constexpr std::size_t kMaxCaller = 32;
constexpr std::int64_t kMaxProgress = 1000;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls last. For 1970-01-01: y becomes 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads n decimal digits from `at` with no bounds check. ParseLogTime checks the length of 26
// before any call.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "18/Dec/2026:02:35:44 +0000" -> seconds since 1970 UTC.
bool ParseLogTime(std::string_view s, std::int64_t& time) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Fixed layout: day at 0, month name at 3, year at 7, hour at 12, minute at 15, second at 18.
    // The zone sign is at 21, zone hours at 22 and zone minutes at 24.
    if (s.size() != 26 || s[2] != '/' || s[6] != '/' || s[11] != ':' || s[14] != ':' ||
        s[17] != ':' || s[20] != ' ' || (s[21] != '+' && s[21] != '-')) {
        return false;
    }
    unsigned month = 0;
    for (unsigned m = 0; m < kMonths.size(); ++m) {
        if (s.substr(3, 3) == kMonths[m]) {
            month = m + 1;
        }
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, offH = 0, offM = 0;
    if (month == 0 || !Digits(s, 0, 2, day) || !Digits(s, 7, 4, year) || !Digits(s, 12, 2, hour) ||
        !Digits(s, 15, 2, minute) || !Digits(s, 18, 2, second) || !Digits(s, 22, 2, offH) ||
        !Digits(s, 24, 2, offM) || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
        offH > 23 || offM > 59) {
        return false;
    }
    // The zone is subtracted to get UTC. "02:35:44 +0200" gives an offset of 7200 and 00:35:44
    // UTC, while a '-' zone adds instead.
    const std::int64_t offset = (offH * 60 + offM) * 60 * (s[21] == '-' ? -1 : 1);
    time = DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second - offset;
    return true;
}

// Decimal as the program writes it: no sign unless `isSigned`, no leading
// zeros, no separators, within a signed 64-bit value.
bool ParseNumber(std::string_view s, bool isSigned, std::int64_t& value) {
    std::string_view digits = s;
    if (isSigned && !digits.empty() && digits[0] == '-') {
        digits.remove_prefix(1);
    }
    // Rejects an empty value, a bare '-', leading zeros such as "007", and "-0". A '+' or any
    // other non-digit then fails the digit loop.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') ||
        (digits.size() != s.size() && digits == "0")) {
        return false;
    }
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // from_chars reads the whole text with its sign. A value past the signed 64-bit range, such as
    // 9223372036854775808, fails with result_out_of_range.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

bool IsIpv4(std::string_view s) {
    int parts = 0;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = i;
        int value = 0;
        // At most three digits per part. "1234.0.0.1" stops after 123, then fails because '4' is
        // not a dot.
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3) {
            value = value * 10 + (s[j] - '0');
            ++j;
        }
        if (j == i || value > 255 || (j - i > 1 && s[i] == '0')) {
            return false;
        }
        ++parts;
        if (j == s.size()) {
            return parts == 4;
        }
        if (s[j] != '.' || parts == 4) {
            return false;
        }
        i = j + 1;
    }
    return false;
}

bool IsMachineId(std::string_view s) {
    if (s.size() != 32) {
        return false;
    }
    for (char c : s) {
        // Only uppercase hex passes, so a lowercase id is rejected.
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool HasControl(std::string_view s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0x80 and above pass, so UTF-8 text is not taken for control characters.
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
    }
    return false;
}

// The version the agent text names after the program's name: digits and
// dots only, or "".
std::string_view AgentVersion(std::string_view agent) {
    // The agent must start with the prefix. The mark may appear anywhere after it.
    if (agent.substr(0, kAgentPrefix.size()) != kAgentPrefix) {
        return {};
    }
    const std::size_t mark = agent.find(kVersionMark, kAgentPrefix.size());
    if (mark == std::string_view::npos) {
        return {};
    }
    std::string_view v = agent.substr(mark + kVersionMark.size());
    std::size_t n = 0;
    while (n < v.size() && ((v[n] >= '0' && v[n] <= '9') || v[n] == '.')) {
        ++n;
    }
    // After the mark, "1.2.3 (x)" and a bare "1.2.3" both give "1.2.3", but "1.2.3b" gives "".
    if (n < v.size() && v[n] != ' ') {
        return {};  // more than a version follows
    }
    v = v.substr(0, n);
    // "1..2", ".1", "1." and versions over 31 bytes also give "".
    if (v.empty() || v.size() > kMaxVersion || v.front() == '.' || v.back() == '.' ||
        v.find("..") != std::string_view::npos) {
        return {};
    }
    return v;
}

// The report's keys in the order the program writes them.
constexpr std::array<std::string_view, 18> kKeys = {"userip=",
                                                    "&uid=",
                                                    "&url=",
                                                    "&caller=",
                                                    "&type=",
                                                    "&result=",
                                                    "&totaldownloadbytes=",
                                                    "&totaluploadbytes=",
                                                    "&progress=",
                                                    "&downloadbytes=",
                                                    "&uploadbytes=",
                                                    "&downloadspeed=",
                                                    "&uploadspeed=",
                                                    "&downloadtime=",
                                                    "&p2pdownloadbytes=",
                                                    "&p2spdownloadbytes=",
                                                    "&utpdownloadbytes=",
                                                    "&processName="};

// Splits the query into its 18 raw values by the fixed key order: a value
// runs up to the next key, so an '&' the sender left in a path stays in it.
const char* SplitQuery(std::string_view query, std::array<std::string_view, 18>& values) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
        // Each key must sit right where the previous value ended. A value ends at the next key's
        // first later occurrence, so "&url=a&b&caller=x" gives a url of "a&b".
        if (query.substr(at, kKeys[k].size()) != kKeys[k]) {
            return "fields missing or out of order";
        }
        at += kKeys[k].size();
        std::size_t end = query.size();
        // The last value, processName, runs to the end of the query.
        if (k + 1 < kKeys.size()) {
            end = query.find(kKeys[k + 1], at);
            if (end == std::string_view::npos) {
                return "fields missing or out of order";
            }
        }
        values[k] = query.substr(at, end - at);
        at = end;
    }
    return nullptr;
}

}  // namespace

const char* ReportCodeLabel(std::int64_t code) {
    switch (code) {
        case 0:
            return "complete";
        case 1:
            return "error";
        case 2:
            return "released not complete";
        case 3:
            return "task created";
        case 4:
            return "released complete";
        case 6:
            return "update check failed";
        case 7:
            return "start";
        case 8:
            return "download start";
        case 9:
            return "installer launched";
        // Codes 5, negative codes and codes above 9 have no label, and ParseStatLine skips them as
        // unknown.
        default:
            return nullptr;
    }
}

const char* ParseStatLine(std::string_view line, Report& r) {
    // The reader marks lines past kMaxLineBytes as tooLong and does not parse them. This check
    // covers any other caller.
    if (line.size() > kMaxLineBytes) {
        return "line too long";
    }
    // ADDR - USER [TIME] "REQUEST" STATUS BYTES "REFERER" "AGENT"
    const std::size_t sp = line.find(' ');
    // The address must be 1 to 45 bytes of hex digits, dots and colons.
    if (sp == std::string_view::npos || sp == 0 || sp > 45) {
        return "not a log line";
    }
    for (char c : line.substr(0, sp)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == '.' || c == ':')) {
            return "not a log line";
        }
    }
    r.client.assign(line.substr(0, sp));
    const std::size_t open = line.find(" [", sp);
    // The 26-byte time must be followed by `] "`. The length check comes first, so the substr
    // stays inside the line.
    if (open == std::string_view::npos || open + 2 + 26 + 3 > line.size() ||
        line.substr(open + 2 + 26, 3) != "] \"") {
        return "not a log line";
    }
    if (!ParseLogTime(line.substr(open + 2, 26), r.time)) {
        return "bad time";
    }
    std::size_t at = open + 2 + 26 + 3;
    const std::size_t requestEnd = line.find('"', at);
    if (requestEnd == std::string_view::npos) {
        return "not a log line";
    }
    const std::string_view request = line.substr(at, requestEnd - at);
    // Then ' STATUS BYTES "REFERER" "AGENT"', nothing after it: nginx writes
    // no bare quote inside a value.
    std::size_t pos = requestEnd + 1;
    auto skipNumber = [&] {
        if (pos >= line.size() || line[pos] != ' ') {
            return false;
        }
        // Status and byte count are each a space followed by at least one digit.
        const std::size_t from = ++pos;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
            ++pos;
        }
        return pos > from;
    };
    // Takes a space, a quote, then the text up to the next quote, and leaves pos just after the
    // closing quote.
    auto quoted = [&](std::string_view& value) {
        if (line.substr(pos, 2) != " \"") {
            return false;
        }
        const std::size_t close = line.find('"', pos + 2);
        if (close == std::string_view::npos) {
            return false;
        }
        value = line.substr(pos + 2, close - pos - 2);
        pos = close + 1;
        return true;
    };
    std::string_view referer;
    std::string_view agentText;
    // A missing field or any byte after the agent's closing quote makes this not a log line.
    if (!skipNumber() || !skipNumber() || !quoted(referer) || !quoted(agentText) ||
        pos != line.size()) {
        return "not a log line";
    }
    // The decoders' buffers, kept by each parsing thread between lines.
    thread_local std::string agentBytes, targetBytes, text;
    std::string_view agent;
    if (!LogUnescape(agentText, agentBytes, agent)) {
        return "not a log line";
    }
    // An agent not in the program's form stores an empty version, and parsing goes on.
    r.version.assign(AgentVersion(agent));

    std::string_view target;
    if (!LogUnescape(request, targetBytes, target)) {
        return "not a log line";
    }
    // Only GET requests are reports. The protocol is cut at the last " HTTP/", and a request
    // without one keeps its whole target.
    if (target.substr(0, 4) != "GET ") {
        return "not a report request";
    }
    target.remove_prefix(4);
    const std::size_t versionSp = target.rfind(" HTTP/");
    if (versionSp != std::string_view::npos) {
        target = target.substr(0, versionSp);
    }
    if (target.substr(0, 6) != "/stat?") {
        return "not a report request";
    }
    std::array<std::string_view, 18> v;
    // The query is what follows "/stat?". A missing or misordered key ends the parse with
    // SplitQuery's reason.
    if (const char* why = SplitQuery(target.substr(6), v)) {
        return why;
    }

    // An empty userip is allowed. Otherwise it must be dotted IPv4 after percent-decoding.
    PercentDecode(v[0], r.userIp);
    if (!r.userIp.empty() && !IsIpv4(r.userIp)) {
        return "bad userip";
    }
    PercentDecode(v[1], r.uid);
    if (!IsMachineId(r.uid)) {
        return "bad uid";
    }
    // url, caller and processName are all decoded into the one thread-local `text`. Each is
    // checked and stored before the next decode overwrites it.
    PercentDecode(v[2], text);
    if (text.size() > kMaxPathBytes || HasControl(text)) {
        return "bad url";
    }
    AssignUtf8(r.url, text);
    PercentDecode(v[3], text);
    // caller must be 1 to 32 bytes. url may be empty and up to 260 bytes, processName empty and up
    // to 259.
    if (text.empty() || text.size() > kMaxCaller || HasControl(text)) {
        return "bad caller";
    }
    AssignUtf8(r.caller, text);
    if (!ParseNumber(v[4], false, r.type)) {
        return "bad type";
    }
    if (!ParseNumber(v[5], true, r.result)) {
        return "bad result";
    }
    // result may be parsed as negative, but only the labelled codes pass.
    if (ReportCodeLabel(r.result) == nullptr) {
        return "unknown report code";
    }
    struct Counter {
        std::size_t index;
        bool isSigned;
        std::int64_t* out;
        const char* why;
    };
    // Each entry gives the value's index in v, whether a '-' is allowed (only for progress and
    // downloadtime), where it goes in r and the reason if it fails. The first failing value
    // decides the reason.
    const Counter counters[] = {
        {6, false, &r.totalDownloadBytes, "bad totaldownloadbytes"},
        {7, false, &r.totalUploadBytes, "bad totaluploadbytes"},
        {8, true, &r.progress, "bad progress"},
        {9, false, &r.downloadBytes, "bad downloadbytes"},
        {10, false, &r.uploadBytes, "bad uploadbytes"},
        {11, false, &r.downloadSpeed, "bad downloadspeed"},
        {12, false, &r.uploadSpeed, "bad uploadspeed"},
        {13, true, &r.downloadTime, "bad downloadtime"},
        {14, false, &r.p2pBytes, "bad p2pdownloadbytes"},
        {15, false, &r.p2spBytes, "bad p2spdownloadbytes"},
        {16, false, &r.utpBytes, "bad utpdownloadbytes"},
    };
    for (const Counter& c : counters) {
        if (!ParseNumber(v[c.index], c.isSigned, *c.out)) {
            return c.why;
        }
    }
    // A progress outside -1000 to 1000 parses but is rejected with the same reason.
    if (r.progress < -kMaxProgress || r.progress > kMaxProgress) {
        return "bad progress";
    }
    PercentDecode(v[17], text);
    if (text.size() > kMaxProcessName || HasControl(text)) {
        return "bad processName";
    }
    AssignUtf8(r.processName, text);
    // nullptr means r is filled. r is reused across lines, so after a failing line it may hold
    // values from this and earlier lines. Take reads reports[i] only when skippedAs[i] is nullptr.
    return nullptr;
}

}  // namespace stats
