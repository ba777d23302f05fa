// Reading the field's totals from the summary tables.
#include "publisher/stats/StatQuery.h"

#include <cstdio>

#include "publisher/stats/StatLine.h"

namespace stats {

namespace {

// Counts how many doublings of kSpeedFloor the speed reaches, capped at the last bucket. 100 KiB/s
// (102400) passes 65536 but not 131072, so it lands in bucket 1; anything under 64 KiB/s stays in
// bucket 0.
int SpeedBucket(std::int64_t bytesPerSecond) {
    int b = 0;
    while (b + 1 < kSpeedBuckets && bytesPerSecond >= (kSpeedFloor << b)) {
        ++b;
    }
    return b;
}

}  // namespace

Field ReadField(Database& db) {
    Field f;
    f.lines = db.Total("lines");
    f.reports = db.Total("reports");
    f.duplicates = db.Total("duplicates");
    f.skipped = db.Total("skipped");
    // Sized here so the loop below can index any bucket that SpeedBucket returns.
    f.speedBuckets.assign(kSpeedBuckets, 0);

    Statement players(db.handle(), "SELECT version, updates FROM players");
    while (players.Step()) {
        ++f.players;
        ++f.playersByVersion[players.Text(0)];
        const std::int64_t updates = players.Int(1);
        f.selfUpdates += updates;
        f.updatedPlayers += updates > 0 ? 1 : 0;
    }

    Statement runs(db.handle(),
                   "SELECT codes, completions, complete_bytes, complete_time, p2p, p2sp, utp, "
                   "first_time, last_time FROM runs");
    bool any = false;
    while (runs.Step()) {
        ++f.runs;
        const std::int64_t codes = runs.Int(0);
        for (int c = 0; c < kCodes; ++c) {
            // codes is a bit set in which bit c means the run sent code c: 0b1001 counts the run
            // under codes 0 and 3.
            f.runsByCode[c] += (codes >> c) & 1;
        }
        const std::int64_t bytes = runs.Int(2);
        const std::int64_t seconds = runs.Int(3);
        // Only runs with a completion and positive byte and time counts get a speed, which also
        // keeps the division off zero. The speed is the run's overall average, bytes / seconds.
        if (runs.Int(1) > 0 && bytes > 0 && seconds > 0) {
            ++f.speedBuckets[SpeedBucket(bytes / seconds)];
        }
        f.p2pBytes += runs.Int(4);
        // The p2sp column is what this code counts as web-seed bytes.
        f.webSeedBytes += runs.Int(5);
        f.utpBytes += runs.Int(6);
        const std::int64_t first = runs.Int(7);
        const std::int64_t last = runs.Int(8);
        // any keeps the zero defaults out of min and max: the first row sets both times directly.
        f.firstTime = any ? std::min(f.firstTime, first) : first;
        f.lastTime = any ? std::max(f.lastTime, last) : last;
        any = true;
    }

    Statement hourly(db.handle(), "SELECT hour, result, reports FROM hourly ORDER BY hour");
    while (hourly.Step()) {
        const std::int64_t hour = hourly.Int(0);
        const std::int64_t code = hourly.Int(1);
        // ORDER BY hour places an hour's rows next to each other, so a new Hour starts only when
        // the hour changes.
        if (f.hours.empty() || f.hours.back().hour != hour) {
            f.hours.push_back({hour, {}});
        }
        // Codes outside 0..9 are left out of the counts, though their hour still gets an entry,
        // which may be all zeros.
        if (code >= 0 && code < kCodes) {
            f.hours.back().reports[code] += hourly.Int(2);
            // Per-code report totals are built from the hourly sums, not from the reports
            // themselves.
            f.reportsByCode[code] += hourly.Int(2);
        }
    }

    Statement skipped(db.handle(), "SELECT reason, lines FROM skipped ORDER BY reason");
    while (skipped.Step()) {
        f.skippedBy[skipped.Text(0)] = skipped.Int(1);
    }
    return f;
}

std::string SummaryText(const Field& f) {
    std::string out;
    auto line = [&out](const std::string& name, std::int64_t value) {
        out += name + " " + std::to_string(value) + "\n";
    };
    line("lines", f.lines);
    line("reports", f.reports);
    line("duplicates", f.duplicates);
    line("skipped", f.skipped);
    line("players", f.players);
    line("runs", f.runs);
    line("self_updates", f.selfUpdates);
    line("updated_players", f.updatedPlayers);
    line("completed_runs", f.runsByCode[0]);
    line("installer_runs", f.runsByCode[9]);
    for (int code : {1, 6, 2}) {
        line("failed_runs_code_" + std::to_string(code), f.runsByCode[code]);
    }
    for (int code = 0; code < kCodes; ++code) {
        if (ReportCodeLabel(code) != nullptr) {
            line("reports_code_" + std::to_string(code), f.reportsByCode[code]);
            line("runs_code_" + std::to_string(code), f.runsByCode[code]);
        }
    }
    line("offload_p2p_bytes", f.p2pBytes);
    line("offload_utp_bytes", f.utpBytes);
    line("offload_webseed_bytes", f.webSeedBytes);
    const std::int64_t all = f.p2pBytes + f.utpBytes + f.webSeedBytes;
    char share[32];
    // Peer share is TCP plus uTP bytes over all three counters, and 0 when there are none. For
    // example, 3 and 1 against 4 from the web seed gives 0.5000.
    std::snprintf(share, sizeof share, "%.4f",
                  all > 0 ? static_cast<double>(f.p2pBytes + f.utpBytes) / all : 0.0);
    out += std::string("offload_peer_share ") + share + "\n";
    for (const auto& [version, n] : f.playersByVersion) {
        line("players_version_" + (version.empty() ? std::string("unknown") : version), n);
    }
    for (const auto& [reason, n] : f.skippedBy) {
        std::string key = "skipped_" + reason;
        // Spaces become underscores so each key stays one word: "bad uid" gives skipped_bad_uid.
        for (char& c : key) {
            c = c == ' ' ? '_' : c;
        }
        line(key, n);
    }
    return out;
}

}  // namespace stats
