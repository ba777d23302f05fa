// Runs and players: the per-machine state between reports and its rows.
#include "publisher/stats/StatRuns.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "publisher/stats/StatKeySet.h"
#include "publisher/stats/StatMemoryTable.h"

namespace stats {

namespace {

// Machines kept in memory between batches, up to this many.
constexpr std::size_t kCachedMachines = 300000;
// A report with this result opens a new run in Fold.
constexpr std::int64_t kStartCode = 7;
// A report with this result counts as a completion and sets the run's complete bytes and time.
constexpr std::int64_t kCompleteCode = 0;

}  // namespace

// What is kept per machine between its reports (named: the keeper holds it).
namespace runs {

// A machine's run as the runs table holds it; codes is a bit mask with bit n set once any report
// with result n was folded in.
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

// A machine's row of the players table; known is set once the fields hold a stored row or a first
// report, so Fold seeds them only once.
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
    // Set by the first Fold after a write and cleared by Write, so each machine enters
    // State::changed at most once per batch.
    bool changed = false;  // since the last write
};

// The runs to write, as the changed_runs table.
class RunRows final : public RowSource {
public:
    // Column order for both the changed_runs table and the runs upsert, so Column's cases must
    // follow it.
    static constexpr const char* kColumns =
        "id, uid, version, first_time, last_time, codes, reports, completions, complete_bytes, "
        "complete_time, p2p, p2sp, utp";

    std::size_t Rows() const override { return rows.size(); }
    void Column(std::size_t row, int column, sqlite3_context* out) const override {
        // rows points into machines and ended; Write fills it just before stepping writeRuns and
        // clears it right after.
        const Run& r = *rows[row].second;
        switch (column) {  // in kColumns' order
            case 0:
                return sqlite3_result_int64(out, r.id);
            case 1:
                return ResultText(out, *rows[row].first);
            case 2:
                return ResultText(out, r.version);
            case 3:
                return sqlite3_result_int64(out, r.firstTime);
            case 4:
                return sqlite3_result_int64(out, r.lastTime);
            case 5:
                return sqlite3_result_int64(out, r.codes);
            case 6:
                return sqlite3_result_int64(out, r.reports);
            case 7:
                return sqlite3_result_int64(out, r.completions);
            case 8:
                return sqlite3_result_int64(out, r.completeBytes);
            case 9:
                return sqlite3_result_int64(out, r.completeTime);
            case 10:
                return sqlite3_result_int64(out, r.p2p);
            case 11:
                return sqlite3_result_int64(out, r.p2sp);
            default:
                return sqlite3_result_int64(out, r.utp);
        }
    }

    std::vector<std::pair<const std::string*, const Run*>> rows;  // uid, run
};

// The players to write, as the changed_players table.
class PlayerRows final : public RowSource {
public:
    static constexpr const char* kColumns =
        "uid, first_version, version, first_time, last_time, runs, updates, run";

    std::size_t Rows() const override { return rows.size(); }
    void Column(std::size_t row, int column, sqlite3_context* out) const override {
        // The last column is the machine's current run id, which Lookup reads back as latestRun
        // when the machine is loaded again.
        const Machine& m = *rows[row].second;
        const Player& p = m.player;
        switch (column) {  // in kColumns' order
            case 0:
                return ResultText(out, *rows[row].first);
            case 1:
                return ResultText(out, p.firstVersion);
            case 2:
                return ResultText(out, p.version);
            case 3:
                return sqlite3_result_int64(out, p.firstTime);
            case 4:
                return sqlite3_result_int64(out, p.lastTime);
            case 5:
                return sqlite3_result_int64(out, p.runs);
            case 6:
                return sqlite3_result_int64(out, p.updates);
            default:
                return sqlite3_result_int64(out, m.run.id);
        }
    }

    std::vector<std::pair<const std::string*, const Machine*>> rows;  // uid, machine
};

}  // namespace runs

using runs::Machine;
using runs::Player;
using runs::PlayerRows;
using runs::Run;
using runs::RunRows;

namespace {

// "INSERT INTO table(columns) SELECT columns FROM source ... DO UPDATE SET" every
// column but the key.
std::string Upsert(const char* table, const char* source, const char* columns, const char* key) {
    // Builds the SET list, e.g. columns "id, uid, version" with key "id" give "uid=excluded.uid,
    // version=excluded.version".
    std::string update;
    std::string rest = columns;
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t end = rest.find(',', at);
        end = end == std::string::npos ? rest.size() : end;
        std::string name = rest.substr(at, end - at);
        // Only leading spaces are trimmed, so the column lists must have no space before a comma,
        // or a name would not match the key.
        name.erase(0, name.find_first_not_of(' '));
        if (name != key) {
            update += (update.empty() ? "" : ", ") + name + "=excluded." + name;
        }
        // Steps past the comma; after the last name end equals the size, so at passes it and the
        // loop stops.
        at = end + 1;
    }
    // "WHERE true" tells SQLite's parser the ON CONFLICT belongs to the INSERT.
    return std::string("INSERT INTO ") + table + "(" + columns + ") SELECT " + columns + " FROM " +
           source + " WHERE true ON CONFLICT(" + key + ") DO UPDATE SET " + update;
}

// Both in-memory tables are registered inside writeRuns's initializer, and writePlayers is
// declared after writeRuns, so each is registered before any statement that names it is prepared.
sqlite3* Registered(Database& db, const RunRows& runs, const PlayerRows& players) {
    RegisterRows(db, "changed_runs", RunRows::kColumns, runs);
    RegisterRows(db, "changed_players", PlayerRows::kColumns, players);
    return db.handle();
}

}  // namespace

struct RunKeeper::State {
    // Members initialize in declaration order, and runRows and playerRows are declared before the
    // statements, so they already exist when Registered takes them.
    explicit State(Database& d)
        : loadPlayer(d.handle(),
                     "SELECT first_version, version, first_time, last_time, runs, updates, run "
                     "FROM players WHERE uid=?"),
          loadRun(d.handle(),
                  "SELECT id, version, first_time, last_time, codes, reports, completions, "
                  "complete_bytes, complete_time, p2p, p2sp, utp FROM runs WHERE id=?"),
          writeRuns(Registered(d, runRows, playerRows),
                    Upsert("runs", "changed_runs", RunRows::kColumns, "id").c_str()),
          writePlayers(d.handle(),
                       Upsert("players", "changed_players", PlayerRows::kColumns, "uid").c_str()) {
        // Run ids continue after the store's largest id, starting at 1 when the runs table is
        // empty.
        Statement next(d.handle(), "SELECT coalesce(max(id), 0) + 1 FROM runs");
        next.Step();
        nextRun = next.Int(0);
        Statement count(d.handle(), "SELECT count(*) FROM players");
        count.Step();
        // Sizing the set to the player count up front spares the inserts below from regrowing it.
        stored.Reserve(static_cast<std::size_t>(count.Int(0)));
        Statement players(d.handle(), "SELECT uid FROM players");
        while (players.Step()) {
            // Only a hash of each uid is kept in memory; Lookup uses it to skip the store for
            // machines that have no row there.
            stored.Insert(UidHash(players.Blob(0)));
        }
    }

    static std::int64_t UidHash(std::string_view uid) {
        return static_cast<std::int64_t>(std::hash<std::string_view>{}(uid));
    }

    std::pair<const std::string, Machine>& Lookup(const std::string& uid) {
        auto [it, fresh] = machines.try_emplace(uid);
        Machine& m = it->second;
        // A hash hit may come from another uid with the same hash; the query by uid then finds no
        // row and the machine starts empty, at the cost of one query.
        if (!fresh || !stored.Contains(UidHash(uid))) {
            return *it;  // a machine the store has no row of needs no look
        }
        // Stays 0 when no player row is found or its run column is 0, and then no run is loaded.
        std::int64_t latestRun = 0;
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
            latestRun = loadPlayer.Int(6);
        }
        // Reset after each use so the statement can be bound again for the next fresh machine.
        loadPlayer.Reset();
        if (latestRun == 0) {
            return *it;
        }
        loadRun.Bind(1, latestRun);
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
        return *it;
    }

    RunRows runRows;
    PlayerRows playerRows;
    Statement loadPlayer;
    Statement loadRun;
    Statement writeRuns;
    Statement writePlayers;
    std::int64_t nextRun = 1;
    std::unordered_map<std::string, Machine> machines;
    // Write adds each uid it writes, so a machine dropped from the cache is found here and loaded
    // again from the store.
    KeySet stored;  // hashes of the machines the store has a row of
    // The machines changed since the last write (the map's nodes stay put),
    // and their runs that ended since.
    std::vector<std::pair<const std::string*, Machine*>> changed;
    // Runs closed by a start since the last write, kept by value because the machine's run field
    // is reused for the new run.
    std::vector<std::pair<const std::string*, Run>> ended;
};

RunKeeper::RunKeeper(Database& db) : state_(std::make_unique<State>(db)) {}

RunKeeper::~RunKeeper() = default;

std::int64_t RunKeeper::Fold(const Report& rep) {
    State& s = *state_;
    auto& [uid, m] = s.Lookup(rep.uid);
    // Read before the flag is set below: it tells whether the current run has changes not yet
    // written.
    const bool changedBefore = m.changed;  // by an earlier report since the last write
    if (!m.changed) {
        m.changed = true;
        s.changed.emplace_back(&uid, &m);
    }
    Player& p = m.player;
    if (!p.known) {
        p.known = true;
        p.firstVersion = rep.version;
        p.version = rep.version;
        // Seeding both times from the first report keeps the min and max below from mixing in the
        // default 0.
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
            // Only a report at or after the latest time seen counts: with version 1.2 last seen at
            // 100, a 1.3 report at 120 makes updates 1, while a 1.2 report at 90 changes nothing.
            ++p.updates;
        }
    }
    p.firstTime = std::min(p.firstTime, rep.time);
    p.lastTime = std::max(p.lastTime, rep.time);
    if (!m.hasRun || rep.result == kStartCode) {
        // The old run needs its own row only if a report since the last write touched it;
        // otherwise the store already holds it as it stands.
        if (m.hasRun && changedBefore) {
            s.ended.emplace_back(&uid, std::move(m.run));  // written with the batch
        }
        m.hasRun = true;
        m.run = Run{};
        m.run.id = s.nextRun++;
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
    // Result 7 sets the bit worth 128 and result 0 the bit worth 1, so codes shows which results a
    // run saw, not how often.
    r.codes |= std::int64_t{1} << rep.result;
    ++r.reports;
    if (rep.result == kCompleteCode) {
        ++r.completions;
        // A later completion in the same run overwrites the bytes and time of an earlier one.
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
    // Runs in their ids' order, players in their machines': each row then
    // goes next to the one written before it, not anywhere in its table.
    auto& runs = s.runRows.rows;
    // rows points into ended, which grows no more until it is cleared below, so the pointers hold
    // for the step.
    for (const auto& [uid, run] : s.ended) {
        runs.emplace_back(uid, &run);
    }
    for (const auto& [uid, m] : s.changed) {
        runs.emplace_back(uid, &m->run);
    }
    // Each row has its own id: ended runs are closed ones and changed machines give their current
    // ones, all ids drawn once from nextRun or the store.
    std::sort(runs.begin(), runs.end(),
              [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
    // One step runs the whole upsert over changed_runs: a run already stored is updated by id and
    // a new one is inserted.
    s.writeRuns.Step();
    s.writeRuns.Reset();
    runs.clear();
    s.ended.clear();

    auto& players = s.playerRows.rows;
    for (const auto& [uid, m] : s.changed) {
        players.emplace_back(uid, m);
        // Clearing the flag lets the machine's next Fold add it to changed again.
        m->changed = false;
        // The machine now has a player row, so a Lookup after it is dropped from the cache must
        // query the store.
        s.stored.Insert(State::UidHash(*uid));
    }
    std::sort(players.begin(), players.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    s.writePlayers.Step();
    s.writePlayers.Reset();
    players.clear();
    s.changed.clear();
    // Past the limit the whole cache is dropped, not trimmed; every change was just written and
    // changed is already empty, so no pointer into the map remains.
    if (s.machines.size() > kCachedMachines) {
        s.machines.clear();
    }
}

}  // namespace stats
