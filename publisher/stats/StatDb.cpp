// The store's connection, its schema and its settings.
#include "publisher/stats/StatDb.h"

#include <vector>

#include "publisher/stats/StatSeen.h"

namespace stats {

namespace {

// The store's layout; docs/statistics.md describes each table. Raising the
// version means a migration here.
constexpr int kSchemaVersion = 2;
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reports(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  client TEXT NOT NULL,
  version TEXT NOT NULL,
  run INTEGER NOT NULL,
  userip TEXT NOT NULL,
  uid TEXT NOT NULL,
  url TEXT NOT NULL,
  caller TEXT NOT NULL,
  type INTEGER NOT NULL,
  result INTEGER NOT NULL,
  totaldownloadbytes INTEGER NOT NULL,
  totaluploadbytes INTEGER NOT NULL,
  progress INTEGER NOT NULL,
  downloadbytes INTEGER NOT NULL,
  uploadbytes INTEGER NOT NULL,
  downloadspeed INTEGER NOT NULL,
  uploadspeed INTEGER NOT NULL,
  downloadtime INTEGER NOT NULL,
  p2pdownloadbytes INTEGER NOT NULL,
  p2spdownloadbytes INTEGER NOT NULL,
  utpdownloadbytes INTEGER NOT NULL,
  processName TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS seen(id INTEGER PRIMARY KEY, keys BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS runs(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL,
  version TEXT NOT NULL,
  first_time INTEGER NOT NULL,
  last_time INTEGER NOT NULL,
  codes INTEGER NOT NULL,
  reports INTEGER NOT NULL,
  completions INTEGER NOT NULL,
  complete_bytes INTEGER NOT NULL,
  complete_time INTEGER NOT NULL,
  p2p INTEGER NOT NULL,
  p2sp INTEGER NOT NULL,
  utp INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS players(
  uid TEXT PRIMARY KEY,
  first_version TEXT NOT NULL,
  version TEXT NOT NULL,
  first_time INTEGER NOT NULL,
  last_time INTEGER NOT NULL,
  runs INTEGER NOT NULL,
  updates INTEGER NOT NULL,
  run INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS hourly(
  hour INTEGER NOT NULL,
  result INTEGER NOT NULL,
  reports INTEGER NOT NULL,
  PRIMARY KEY(hour, result)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS skipped(reason TEXT PRIMARY KEY, lines INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS totals(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)sql";

// Version 1 kept one row per line seen and found a machine's latest run
// through an index of the runs by machine; version 2 packs the seen lines'
// keys a batch to a row and keeps the latest run in the player's row.
constexpr const char* kFrom1 = R"sql(
ALTER TABLE players ADD COLUMN run INTEGER NOT NULL DEFAULT 0;
UPDATE players SET run = coalesce((SELECT max(id) FROM runs WHERE runs.uid = players.uid), 0);
DROP INDEX runs_by_uid;
ALTER TABLE seen RENAME TO seen_lines;
CREATE TABLE seen(id INTEGER PRIMARY KEY, keys BLOB NOT NULL);
)sql";
constexpr std::size_t kMigratedKeysPerRow = 1 << 20;

void MigrateFrom1(Database& db) {
    db.Exec(kFrom1);
    std::vector<std::int64_t> keys;
    {
        Statement lines(db.handle(), "SELECT line FROM seen_lines");
        while (lines.Step()) {
            keys.push_back(lines.Int(0));
            if (keys.size() == kMigratedKeysPerRow) {
                StoreSeenKeys(db, keys);
                keys.clear();
            }
        }
    }
    StoreSeenKeys(db, keys);
    db.Exec("DROP TABLE seen_lines");
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        throw DbError(sqlite3_errmsg(db));
    }
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
}

void Statement::Bind(int index, std::string_view text) {
    // The caller keeps the text alive until the statement is stepped.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void Statement::BindBlob(int index, std::string_view bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

bool Statement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc != SQLITE_DONE) {
        throw DbError(sqlite3_errmsg(db_));
    }
    return false;
}

void Statement::Reset() {
    sqlite3_reset(stmt_);
}

std::string Statement::Text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

std::string_view Statement::Blob(int column) const {
    const void* p = sqlite3_column_blob(stmt_, column);
    return p ? std::string_view(static_cast<const char*>(p),
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string_view();
}

Database::Database(const std::string& path, bool create) {
    // One thread uses the connection: no mutexes inside SQLite.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError(path + ": " + why);
    }
    sqlite3_busy_timeout(db_, 10000);
    // A batch tool: the rollback journal keeps the store whole if the machine
    // stops mid-batch, and the lost batch is simply ingested again (lines are
    // recognised, not counted twice). So commits sync the journal once per
    // large batch (NORMAL) rather than per statement, and no write-ahead log
    // writes every appended page twice.
    Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;");
    std::int64_t found = 0;
    {
        Statement version(db_, "PRAGMA user_version");
        version.Step();
        found = version.Int(0);
    }  // finished: a statement still stepping keeps a read transaction open
    if (found > kSchemaVersion) {
        throw DbError(path + ": made by a newer version of this tool");
    }
    if (found == 0) {
        // Large pages (set before the first table): a page's work (finding
        // it, filling it, splitting it) is shared by more rows.
        Exec("PRAGMA page_size=65536");
    }
    if (found < kSchemaVersion) {
        try {
            Exec("BEGIN");
            if (found == 0) {
                Exec(kSchema);
            } else {
                MigrateFrom1(*this);
            }
            Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
            Exec("COMMIT");
        } catch (const DbError&) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    // In KiB, turned into pages of the store's size: known only now.
    Exec("PRAGMA cache_size=-262144");
}

Database::~Database() {
    sqlite3_close_v2(db_);
}

void Database::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "unknown error";
        sqlite3_free(error);
        throw DbError(why);
    }
}

std::int64_t Database::Total(std::string_view name) {
    Statement q(db_, "SELECT value FROM totals WHERE name=?");
    q.Bind(1, name);
    return q.Step() ? q.Int(0) : 0;
}

}  // namespace stats
