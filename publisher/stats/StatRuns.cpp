// Runs and players: the per-machine state between reports and its rows.
#include "publisher/stats/StatRuns.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "publisher/stats/StatKeySet.h"

namespace stats {

namespace {

// Machines kept in memory between batches, up to this many.
constexpr std::size_t kCachedMachines = 300000;
constexpr std::int64_t kStartCode = 7;
constexpr std::int64_t kCompleteCode = 0;

}  // namespace

// What is kept per machine between its reports (named: the keeper holds it).
namespace runs {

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
    Run run;
    bool hasRun = false;
    // Whether the store has a row for each (an update then, not an insert:
    // the runs' index by machine stays as it is).
    bool playerStored = false;
    bool runStored = false;
    bool dirty = false;     // the player changed since written
    bool runDirty = false;  // the run changed since written
};

}  // namespace runs

using runs::Machine;
using runs::Player;
using runs::Run;

struct RunKeeper::State {
    explicit State(Database& d)
        : loadPlayer(d.handle(),
                     "SELECT first_version, version, first_time, last_time, runs, updates, run "
                     "FROM players WHERE uid=?"),
          loadRun(d.handle(),
                  "SELECT id, version, first_time, last_time, codes, reports, completions, "
                  "complete_bytes, complete_time, p2p, p2sp, utp FROM runs WHERE id=?"),
          insertPlayer(d.handle(),
                       "INSERT INTO players(first_version, version, first_time, last_time, runs, "
                       "updates, run, uid) VALUES(?,?,?,?,?,?,?,?)"),
          updatePlayer(d.handle(),
                       "UPDATE players SET first_version=?, version=?, first_time=?, "
                       "last_time=?, runs=?, updates=?, run=? WHERE uid=?"),
          insertRun(d.handle(),
                    "INSERT INTO runs(version, first_time, last_time, codes, reports, "
                    "completions, complete_bytes, complete_time, p2p, p2sp, utp, id, uid) "
                    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
          updateRun(d.handle(),
                    "UPDATE runs SET version=?, first_time=?, last_time=?, codes=?, reports=?, "
                    "completions=?, complete_bytes=?, complete_time=?, p2p=?, p2sp=?, utp=? "
                    "WHERE id=?") {
        Statement next(d.handle(), "SELECT coalesce(max(id), 0) + 1 FROM runs");
        next.Step();
        nextRun = next.Int(0);
        Statement players(d.handle(), "SELECT uid FROM players");
        while (players.Step()) {
            stored.Insert(UidHash(players.Text(0)));
        }
    }

    static std::int64_t UidHash(std::string_view uid) {
        return static_cast<std::int64_t>(std::hash<std::string_view>{}(uid));
    }

    Machine& Lookup(const std::string& uid) {
        auto [it, fresh] = machines.try_emplace(uid);
        Machine& m = it->second;
        if (!fresh || !stored.Contains(UidHash(uid))) {
            return m;  // a machine the store has no row of needs no look
        }
        std::int64_t latestRun = 0;
        loadPlayer.Bind(1, uid);
        if (loadPlayer.Step()) {
            Player& p = m.player;
            p.known = true;
            m.playerStored = true;
            p.firstVersion = loadPlayer.Text(0);
            p.version = loadPlayer.Text(1);
            p.firstTime = loadPlayer.Int(2);
            p.lastTime = loadPlayer.Int(3);
            p.runs = loadPlayer.Int(4);
            p.updates = loadPlayer.Int(5);
            latestRun = loadPlayer.Int(6);
        }
        loadPlayer.Reset();
        if (latestRun == 0) {
            return m;
        }
        loadRun.Bind(1, latestRun);
        if (loadRun.Step()) {
            Run& r = m.run;
            m.hasRun = true;
            m.runStored = true;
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

    void WriteRun(const std::string& uid, Machine& m) {
        const Run& r = m.run;
        Statement& s = m.runStored ? updateRun : insertRun;
        int i = 0;
        s.Bind(++i, r.version);
        for (std::int64_t v : {r.firstTime, r.lastTime, r.codes, r.reports, r.completions,
                               r.completeBytes, r.completeTime, r.p2p, r.p2sp, r.utp, r.id}) {
            s.Bind(++i, v);
        }
        if (!m.runStored) {
            s.Bind(++i, uid);
        }
        s.Step();
        s.Reset();
        m.runStored = true;
        m.runDirty = false;
    }

    void WritePlayer(const std::string& uid, Machine& m) {
        const Player& p = m.player;
        Statement& s = m.playerStored ? updatePlayer : insertPlayer;
        int i = 0;
        s.Bind(++i, p.firstVersion);
        s.Bind(++i, p.version);
        for (std::int64_t v : {p.firstTime, p.lastTime, p.runs, p.updates, m.run.id}) {
            s.Bind(++i, v);
        }
        s.Bind(++i, uid);
        s.Step();
        s.Reset();
        if (!m.playerStored) {
            stored.Insert(UidHash(uid));
            m.playerStored = true;
        }
        m.dirty = false;
    }

    Statement loadPlayer;
    Statement loadRun;
    Statement insertPlayer;
    Statement updatePlayer;
    Statement insertRun;
    Statement updateRun;
    std::int64_t nextRun = 1;
    std::unordered_map<std::string, Machine> machines;
    KeySet stored;  // hashes of the machines the store has a row of
    std::vector<std::pair<const std::string*, Machine*>> changed;
};

RunKeeper::RunKeeper(Database& db) : state_(std::make_unique<State>(db)) {}

RunKeeper::~RunKeeper() = default;

std::int64_t RunKeeper::Fold(const Report& rep) {
    State& s = *state_;
    Machine& m = s.Lookup(rep.uid);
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
            s.WriteRun(rep.uid, m);  // the machine's previous run is done
        }
        m.hasRun = true;
        m.runStored = false;
        m.run = Run{};
        m.run.id = s.nextRun++;
        m.run.firstTime = rep.time;
        m.run.lastTime = rep.time;
        ++p.runs;
    }
    m.dirty = true;
    m.runDirty = true;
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
    return r.id;
}

void RunKeeper::Write() {
    State& s = *state_;
    for (auto& [uid, m] : s.machines) {
        if (m.dirty || m.runDirty) {
            s.changed.emplace_back(&uid, &m);
        }
    }
    // Runs in their ids' order, players in their machines': each row then
    // goes next to the one written before it, not anywhere in its table.
    std::sort(s.changed.begin(), s.changed.end(),
              [](const auto& a, const auto& b) { return a.second->run.id < b.second->run.id; });
    for (auto [uid, m] : s.changed) {
        if (m->runDirty) {
            s.WriteRun(*uid, *m);
        }
    }
    std::sort(s.changed.begin(), s.changed.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    for (auto [uid, m] : s.changed) {
        if (m->dirty) {
            s.WritePlayer(*uid, *m);
        }
    }
    s.changed.clear();
    if (s.machines.size() > kCachedMachines) {
        s.machines.clear();
    }
}

}  // namespace stats
