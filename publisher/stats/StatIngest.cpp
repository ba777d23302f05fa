// Ingest: lines -> reports, runs, players and the hourly counts, one
// transaction per large batch.
#include "publisher/stats/StatIngest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "publisher/stats/StatLine.h"

namespace stats {

namespace {

constexpr std::int64_t kBatchLines = 200000;
// Per-machine state kept between batches up to this many machines.
constexpr std::size_t kCachedMachines = 300000;
constexpr std::int64_t kStartCode = 7;
constexpr std::int64_t kCompleteCode = 0;

// The line's identity: the first 8 bytes of its SHA-256.
std::int64_t LineKey(std::string_view line) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Fetched once: an implicit fetch on every call costs more than the hash.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_Digest(line.data(), line.size(), digest, &size, sha256, nullptr);
    std::int64_t key = 0;
    std::memcpy(&key, digest, sizeof key);
    return key;
}

}  // namespace

// What is kept per machine between its reports (named: the ingester holds it).
namespace ingest {

struct Run {
    std::int64_t id = 0;
    std::string version;
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
    std::int64_t codes = 0;
    std::int64_t reports = 0;
    std::int64_t completions = 0;
    std::int64_t completeBytes = 0;
    std::int64_t completeTime = 0;
    std::int64_t p2p = 0;
    std::int64_t p2sp = 0;
    std::int64_t utp = 0;
};

struct Player {
    bool known = false;
    std::string firstVersion;
    std::string version;
    std::int64_t firstTime = 0;
    std::int64_t lastTime = 0;
    std::int64_t runs = 0;
    std::int64_t updates = 0;
};

struct Machine {
    Player player;
    bool hasRun = false;
    Run run;
    bool dirty = false;     // the player or the run changed since written
    bool runDirty = false;  // the run changed since written
};

}  // namespace ingest

using ingest::Machine;
using ingest::Player;
using ingest::Run;

struct Ingester::State {
    explicit State(Database& d)
        : db(d),
          seen(d.handle(), "INSERT OR IGNORE INTO seen(line) VALUES(?)"),
          insertReport(d.handle(),
                       "INSERT INTO reports(time, client, version, run, userip, uid, url, caller, "
                       "type, result, totaldownloadbytes, totaluploadbytes, progress, "
                       "downloadbytes, uploadbytes, downloadspeed, uploadspeed, downloadtime, "
                       "p2pdownloadbytes, p2spdownloadbytes, utpdownloadbytes, processName) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
          loadPlayer(d.handle(),
                     "SELECT first_version, version, first_time, last_time, runs, updates "
                     "FROM players WHERE uid=?"),
          loadRun(d.handle(),
                  "SELECT id, version, first_time, last_time, codes, reports, completions, "
                  "complete_bytes, complete_time, p2p, p2sp, utp FROM runs WHERE uid=? "
                  "ORDER BY id DESC LIMIT 1"),
          savePlayer(d.handle(), "INSERT OR REPLACE INTO players VALUES(?,?,?,?,?,?,?)"),
          saveRun(d.handle(), "INSERT OR REPLACE INTO runs VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
          addHourly(d.handle(),
                    "INSERT INTO hourly VALUES(?,?,?) ON CONFLICT(hour, result) "
                    "DO UPDATE SET reports=reports+excluded.reports"),
          addSkipped(d.handle(),
                     "INSERT INTO skipped VALUES(?,?) ON CONFLICT(reason) "
                     "DO UPDATE SET lines=lines+excluded.lines"),
          addTotal(d.handle(),
                   "INSERT INTO totals VALUES(?,?) ON CONFLICT(name) "
                   "DO UPDATE SET value=value+excluded.value") {
        Statement next(d.handle(), "SELECT coalesce(max(id), 0) + 1 FROM runs");
        next.Step();
        nextRun = next.Int(0);
    }

    Machine& Lookup(const std::string& uid) {
        auto [it, fresh] = machines.try_emplace(uid);
        Machine& m = it->second;
        if (!fresh) {
            return m;
        }
        loadPlayer.Bind(1, uid);
        if (loadPlayer.Step()) {
            Player& p = m.player;
            p.known = true;
            p.firstVersion = loadPlayer.Text(0);
            p.version = loadPlayer.Text(1);
            p.firstTime = loadPlayer.Int(2);
            p.lastTime = loadPlayer.Int(3);
            p.runs = loadPlayer.Int(4);
            p.updates = loadPlayer.Int(5);
        }
        loadPlayer.Reset();
        loadRun.Bind(1, uid);
        if (loadRun.Step()) {
            Run& r = m.run;
            m.hasRun = true;
            r.id = loadRun.Int(0);
            r.version = loadRun.Text(1);
            r.firstTime = loadRun.Int(2);
            r.lastTime = loadRun.Int(3);
            r.codes = loadRun.Int(4);
            r.reports = loadRun.Int(5);
            r.completions = loadRun.Int(6);
            r.completeBytes = loadRun.Int(7);
            r.completeTime = loadRun.Int(8);
            r.p2p = loadRun.Int(9);
            r.p2sp = loadRun.Int(10);
            r.utp = loadRun.Int(11);
        }
        loadRun.Reset();
        return m;
    }

    // The run a report belongs to: a start opens a new one; any other report
    // joins the machine's latest run (or opens one when none was seen).
    std::int64_t Fold(const Report& rep) {
        Machine& m = Lookup(rep.uid);
        m.dirty = true;
        m.runDirty = true;
        Player& p = m.player;
        if (!p.known) {
            p.known = true;
            p.firstVersion = rep.version;
            p.version = rep.version;
            p.firstTime = rep.time;
            p.lastTime = rep.time;
        }
        if (!rep.version.empty()) {
            if (p.version.empty()) {
                p.version = rep.version;
                if (p.firstVersion.empty()) {
                    p.firstVersion = rep.version;
                }
            } else if (p.version != rep.version && rep.time >= p.lastTime) {
                // A later report under another version: the program was replaced.
                p.version = rep.version;
                ++p.updates;
            }
        }
        p.firstTime = std::min(p.firstTime, rep.time);
        p.lastTime = std::max(p.lastTime, rep.time);
        if (!m.hasRun || rep.result == kStartCode) {
            if (m.hasRun && m.runDirty) {
                SaveRun(rep.uid, m.run);  // the machine's previous run is done
            }
            m.hasRun = true;
            m.run = Run{};
            m.run.id = nextRun++;
            m.run.firstTime = rep.time;
            m.run.lastTime = rep.time;
            ++p.runs;
        }
        Run& r = m.run;
        if (r.version.empty()) {
            r.version = rep.version;
        }
        r.firstTime = std::min(r.firstTime, rep.time);
        r.lastTime = std::max(r.lastTime, rep.time);
        r.codes |= std::int64_t{1} << rep.result;
        ++r.reports;
        if (rep.result == kCompleteCode) {
            ++r.completions;
            r.completeBytes = rep.downloadBytes;
            r.completeTime = rep.downloadTime;
        }
        // The connection-kind counters only grow within a process.
        r.p2p = std::max(r.p2p, rep.p2pBytes);
        r.p2sp = std::max(r.p2sp, rep.p2spBytes);
        r.utp = std::max(r.utp, rep.utpBytes);
        ++hourly[{rep.time / 3600, rep.result}];
        return r.id;
    }

    void Store(const Report& rep, std::int64_t run) {
        Statement& s = insertReport;
        int i = 0;
        s.Bind(++i, rep.time);
        s.Bind(++i, rep.client);
        s.Bind(++i, rep.version);
        s.Bind(++i, run);
        s.Bind(++i, rep.userIp);
        s.Bind(++i, rep.uid);
        s.Bind(++i, rep.url);
        s.Bind(++i, rep.caller);
        for (std::int64_t v :
             {rep.type, rep.result, rep.totalDownloadBytes, rep.totalUploadBytes, rep.progress,
              rep.downloadBytes, rep.uploadBytes, rep.downloadSpeed, rep.uploadSpeed,
              rep.downloadTime, rep.p2pBytes, rep.p2spBytes, rep.utpBytes}) {
            s.Bind(++i, v);
        }
        s.Bind(++i, rep.processName);
        s.Step();
        s.Reset();
    }

    void SaveRun(const std::string& uid, const Run& r) {
        int i = 0;
        saveRun.Bind(++i, r.id);
        saveRun.Bind(++i, uid);
        saveRun.Bind(++i, r.version);
        for (std::int64_t v : {r.firstTime, r.lastTime, r.codes, r.reports, r.completions,
                               r.completeBytes, r.completeTime, r.p2p, r.p2sp, r.utp}) {
            saveRun.Bind(++i, v);
        }
        saveRun.Step();
        saveRun.Reset();
    }

    void Flush(IngestCounts& pending) {
        for (auto& [uid, m] : machines) {
            if (!m.dirty) {
                continue;
            }
            m.dirty = false;
            const Player& p = m.player;
            int i = 0;
            savePlayer.Bind(++i, uid);
            savePlayer.Bind(++i, p.firstVersion);
            savePlayer.Bind(++i, p.version);
            for (std::int64_t v : {p.firstTime, p.lastTime, p.runs, p.updates}) {
                savePlayer.Bind(++i, v);
            }
            savePlayer.Step();
            savePlayer.Reset();
            if (m.runDirty) {
                SaveRun(uid, m.run);
                m.runDirty = false;
            }
        }
        for (const auto& [key, n] : hourly) {
            addHourly.Bind(1, key.first);
            addHourly.Bind(2, key.second);
            addHourly.Bind(3, n);
            addHourly.Step();
            addHourly.Reset();
        }
        hourly.clear();
        for (const auto& [reason, n] : pending.skippedBy) {
            addSkipped.Bind(1, reason);
            addSkipped.Bind(2, n);
            addSkipped.Step();
            addSkipped.Reset();
        }
        const std::pair<const char*, std::int64_t> totals[] = {{"lines", pending.lines},
                                                               {"reports", pending.reports},
                                                               {"duplicates", pending.duplicates},
                                                               {"skipped", pending.skipped}};
        for (const auto& [name, n] : totals) {
            addTotal.Bind(1, std::string_view(name));
            addTotal.Bind(2, n);
            addTotal.Step();
            addTotal.Reset();
        }
        pending = IngestCounts{};
        if (machines.size() > kCachedMachines) {
            machines.clear();
        }
    }

    Database& db;
    Statement seen;
    Statement insertReport;
    Statement loadPlayer;
    Statement loadRun;
    Statement savePlayer;
    Statement saveRun;
    Statement addHourly;
    Statement addSkipped;
    Statement addTotal;
    std::int64_t nextRun = 1;
    std::unordered_map<std::string, Machine> machines;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> hourly;
    IngestCounts pending;  // not yet committed
    bool open = false;
    Report report;
};

Ingester::Ingester(Database& db) : state_(std::make_unique<State>(db)) {}

Ingester::~Ingester() {
    if (state_ && state_->open) {
        sqlite3_exec(state_->db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Ingester::Read(std::istream& in) {
    State& s = *state_;
    std::vector<char> buffer(1 << 20);
    std::string line;
    bool overlong = false;
    auto take = [&](std::string_view text, bool tooLong) {
        if (!s.open) {
            s.db.Exec("BEGIN");
            s.open = true;
        }
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (text.empty() && !tooLong) {
            return;  // blank lines are no lines
        }
        auto count = [&](auto field, std::int64_t n) {
            counts_.*field += n;
            s.pending.*field += n;
        };
        count(&IngestCounts::lines, 1);
        s.seen.Bind(1, LineKey(text));
        s.seen.Step();
        s.seen.Reset();
        if (sqlite3_changes(s.db.handle()) == 0) {
            count(&IngestCounts::duplicates, 1);
        } else if (const char* why = tooLong ? "line too long" : ParseStatLine(text, s.report)) {
            count(&IngestCounts::skipped, 1);
            ++counts_.skippedBy[why];
            ++s.pending.skippedBy[why];
        } else {
            count(&IngestCounts::reports, 1);
            s.Store(s.report, s.Fold(s.report));
        }
        if (s.pending.lines >= kBatchLines) {
            s.Flush(s.pending);
            s.db.Exec("COMMIT");
            s.open = false;
        }
    };
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        std::size_t start = 0;
        for (;;) {
            const void* nl = std::memchr(buffer.data() + start, '\n', got - start);
            const std::size_t end =
                nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - buffer.data()) : got;
            const std::string_view piece(buffer.data() + start, end - start);
            if (!overlong) {
                if (line.size() + piece.size() > kMaxLineBytes) {
                    // Its first bytes stand for it (a log read again skips it again).
                    overlong = true;
                    line.append(piece.substr(0, kMaxLineBytes - line.size()));
                } else if (line.empty() && nl) {
                    take(piece, false);  // the common case: a whole line in the buffer
                    start = end + 1;
                    continue;
                } else {
                    line.append(piece);
                }
            }
            if (!nl) {
                break;
            }
            take(line, overlong);
            line.clear();
            overlong = false;
            start = end + 1;
        }
    }
    if (!line.empty() || overlong) {
        take(line, overlong);  // a last line without its line end
    }
}

void Ingester::Finish() {
    State& s = *state_;
    if (!s.open) {
        s.db.Exec("BEGIN");
        s.open = true;
    }
    s.Flush(s.pending);
    s.db.Exec("COMMIT");
    s.open = false;
}

}  // namespace stats
