// reza_stats over a log larger than its units of work: lines across the
// parsing chunks, the reads and the batches it commits; a process killed in
// the middle of a batch; and a store of the first layout, migrated.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCryptographicHash>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/stats/StatsCli.h"
#include "tests/support/TestSandbox.h"

namespace {

using stats_testing::Ingest;
using stats_testing::NginxLine;
using stats_testing::Query;
using stats_testing::ReportQuery;
using stats_testing::RunStats;
using stats_testing::Value;
using testing_support::TestSandbox;
using testing_support::WriteFile;

// Each machine's one run, in the order it goes; the log has every machine's
// first report, then every machine's second and so on, so that each run
// spans the whole log.
constexpr int kMachines = 40000;
constexpr int kRunCodes[] = {7, 6, 8, 3, 0, 9, 4};
constexpr int kReports = kMachines * 7;
constexpr int kOverlong = 2;

std::string Uid(int machine) {
    char uid[40];
    std::snprintf(uid, sizeof uid, "%032X", machine);
    return uid;
}

// A report of `code` from `machine` at `second` of 18 Dec 2026 UTC: one line
// made by NginxLine, its fixed-width fields written over for each.
std::string ReportLine(int machine, int code, int second) {
    static const std::string model =
        NginxLine(ReportQuery({{"uid", std::string(32, 'U')}, {"result", "R"}}),
                  "Browser1.0 ReVudovizazo/1.0.0.2", "18/Dec/2026:HH:MM:SS +0000");
    static const std::size_t uidAt = model.find(std::string(32, 'U'));
    static const std::size_t codeAt = model.find("result=R") + 7;
    static const std::size_t timeAt = model.find("HH:MM:SS");
    std::string line = model;
    line.replace(uidAt, 32, Uid(machine));
    line[codeAt] = static_cast<char>('0' + code);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                  second % 60);
    line.replace(timeAt, 8, time);
    return line;
}

struct BigLog {
    std::string text;
    std::size_t firstReportsEnd = 0;  // where the reports end, before the repeats
    int repeats = 0;                  // lines that are copies of earlier ones
};

// The reports, with two overlong lines across the reader's 1 MiB reads, CRLF
// and blank lines, then copies of earlier lines (one with CRLF where the
// first had LF), the last without its line end.
BigLog MakeBigLog() {
    BigLog log;
    std::vector<std::string> copies;
    int line = 0;
    for (int round = 0; round < 7; ++round) {
        for (int m = 0; m < kMachines; ++m, ++line) {
            const std::string report = ReportLine(m, kRunCodes[round], line / 10);
            const std::size_t before = log.text.size();
            log.text += report + (line % 7 == 0 ? "\r\n" : "\n");
            if (line % 5000 == 1) {
                copies.push_back(report + "\r\n");
            }
            for (std::size_t mib : {std::size_t{1} << 20, std::size_t{2} << 20}) {
                if (before < mib - 30000 && log.text.size() >= mib - 30000) {
                    log.text += std::string(70000, mib == (1u << 20) ? 'x' : 'y') + "\n";
                }
            }
            if (line % 50000 == 3) {
                log.text += "\n\r\n";
            }
        }
    }
    log.firstReportsEnd = log.text.size();
    for (const std::string& copy : copies) {
        log.text += copy;
    }
    log.text += copies.front().substr(0, copies.front().size() - 2);
    log.repeats = static_cast<int>(copies.size()) + 1;
    return log;
}

// The totals of runs and players that every complete ingest of the log gives.
void ExpectTheFieldOfTheBigLog(const std::string& db) {
    const auto run = RunStats({"summary", db});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string all = std::to_string(kMachines);
    for (const char* name :
         {"players", "runs", "completed_runs", "installer_runs", "failed_runs_code_6",
          "runs_code_7", "runs_code_4", "reports_code_0"}) {
        EXPECT_EQ(Value(run.out, name), all) << name;
    }
    EXPECT_EQ(Value(run.out, "reports"), std::to_string(kReports));
    EXPECT_EQ(Query(db, "SELECT count(*) FROM runs WHERE reports != 7 OR codes != 0x3d9")[0][0],
              "0");
    EXPECT_EQ(Query(db, "SELECT count(DISTINCT run) FROM reports")[0][0], all);
    EXPECT_EQ(Query(db,
                    "SELECT count(*) FROM players p JOIN runs r ON r.id = p.run "
                    "WHERE r.uid != p.uid")[0][0],
              "0");
}

TEST(StatsBatches, EveryLineCountsOnceAcrossChunksReadsAndBatches) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    const BigLog log = MakeBigLog();
    WriteFile(sandbox.Path("stat.log"), log.text);
    const int lines = kReports + kOverlong + log.repeats;

    std::string out = Ingest(db, sandbox.Path("stat.log"));
    EXPECT_EQ(Value(out, "lines"), std::to_string(lines));
    EXPECT_EQ(Value(out, "reports"), std::to_string(kReports));
    EXPECT_EQ(Value(out, "duplicates"), std::to_string(log.repeats));
    EXPECT_EQ(Value(out, "skipped"), std::to_string(kOverlong));
    EXPECT_NE(out.find("skipped: line too long: 2\n"), std::string::npos) << out;
    ExpectTheFieldOfTheBigLog(db);

    out = Ingest(db, sandbox.Path("stat.log"));  // every line again, the overlong ones too
    EXPECT_EQ(Value(out, "duplicates"), std::to_string(lines));
    EXPECT_EQ(Value(out, "reports"), "0");
    ExpectTheFieldOfTheBigLog(db);
}

// Lines committed in the store, -1 while it cannot be read.
long long CommittedLines(const std::string& db) {
    if (!std::filesystem::exists(db)) {
        return -1;
    }
    sqlite3* handle = nullptr;
    long long lines = -1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, "SELECT value FROM totals WHERE name='lines'", -1, &stmt,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        lines = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return lines;
}

// Whether another connection holds the store's write lock: a transaction is
// open in it and has written.
bool WriterBusy(const std::string& db) {
    sqlite3* handle = nullptr;
    bool busy = false;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        busy = sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
        sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(handle);
    return busy;
}

// The processor time a process has used, in clock ticks (-1 when gone).
long long CpuTicks(qint64 pid) {
    const std::string stat = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    // After the name: state and 10 more fields, then the user and system times.
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) {
        fields >> skip;
    }
    long long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

TEST(StatsBatches, AProcessKilledMidBatchLeavesAStoreTheNextIngestCompletes) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    const BigLog log = MakeBigLog();
    WriteFile(sandbox.Path("stat.log"), log.text);

    // The first batch commits once past its 200,000th line; most of the
    // lines after it are taken into the next one, open when the process is
    // killed.
    QProcess ingest;
    ingest.start(testing_support::BuildBinary("reza_stats"),
                 {QStringLiteral("ingest"), QString::fromStdString(db), QStringLiteral("-")});
    ASSERT_TRUE(ingest.waitForStarted(10000));
    ingest.write(log.text.data(), static_cast<qint64>(log.firstReportsEnd * 9 / 10));
    while (ingest.bytesToWrite() > 0 && ingest.state() == QProcess::Running) {
        ingest.waitForBytesWritten(1000);
    }
    ASSERT_TRUE(testing_support::WaitFor(
        [&] { return CommittedLines(db) >= 200000 && WriterBusy(db); }, std::chrono::minutes(3)));
    // Then until it has done all it can with what it was given (it waits for
    // more), so that the open batch holds every chunk but the last.
    long long ticks = -1;
    int still = 0;
    testing_support::WaitFor(
        [&] {
            const long long now = CpuTicks(ingest.processId());
            still = now == ticks ? still + 1 : 0;
            ticks = now;
            return still >= 10;  // 200 ms without a clock tick
        },
        std::chrono::minutes(1));
    ingest.kill();
    ASSERT_TRUE(ingest.waitForFinished(10000));
    ASSERT_EQ(ingest.exitStatus(), QProcess::CrashExit);
    // The journal of the open batch is rolled back by the next connection
    // that writes.
    ASSERT_EQ(RunStats({"summary", db}).exitCode, 0);

    // Whole: every table from the same committed lines (a batch of at least
    // 200,000 lines, not the lines read after it).
    const std::string committed = Query(db, "SELECT value FROM totals WHERE name='lines'")[0][0];
    EXPECT_LT(std::stoll(committed), kReports);
    const auto counts = Query(
        db,
        "SELECT (SELECT value FROM totals WHERE name='reports'), (SELECT count(*) FROM reports), "
        "(SELECT sum(reports) FROM runs), (SELECT sum(reports) FROM hourly), "
        "(SELECT value FROM totals WHERE name='lines') - "
        "(SELECT value FROM totals WHERE name='duplicates'), (SELECT sum(length(keys)) / 8 FROM "
        "seen)");
    ASSERT_EQ(counts.size(), 1u);
    for (std::size_t c = 1; c < 4; ++c) {
        EXPECT_EQ(counts[0][c], counts[0][0]) << "column " << c;
    }
    EXPECT_EQ(counts[0][5], counts[0][4]);  // a key for each line but the duplicates

    // The log again: what was committed is recognised, the rest is added.
    const std::string out = Ingest(db, sandbox.Path("stat.log"));
    EXPECT_EQ(Value(out, "duplicates"), std::to_string(std::stoll(committed) + log.repeats));
    ExpectTheFieldOfTheBigLog(db);
}

// The key the first layout kept for a line: the first 8 bytes of its SHA-256.
long long LineKey(const std::string& line) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(line), QCryptographicHash::Sha256);
    long long key = 0;
    std::memcpy(&key, digest.constData(), sizeof key);
    return key;
}

TEST(StatsStore, AStoreOfTheFirstLayoutIsMigratedAndKeepsItsLinesAndRuns) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    const std::string start = ReportLine(1, 7, 100);
    const std::string complete = ReportLine(1, 0, 200);
    // What version 1 wrote for the start report (the reports table aside).
    const std::string v1 =
        "CREATE TABLE reports(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, client TEXT NOT "
        "NULL, version TEXT NOT NULL, run INTEGER NOT NULL, userip TEXT NOT NULL, uid TEXT NOT "
        "NULL, url TEXT NOT NULL, caller TEXT NOT NULL, type INTEGER NOT NULL, result INTEGER NOT "
        "NULL, totaldownloadbytes INTEGER NOT NULL, totaluploadbytes INTEGER NOT NULL, progress "
        "INTEGER NOT NULL, downloadbytes INTEGER NOT NULL, uploadbytes INTEGER NOT NULL, "
        "downloadspeed INTEGER NOT NULL, uploadspeed INTEGER NOT NULL, downloadtime INTEGER NOT "
        "NULL, p2pdownloadbytes INTEGER NOT NULL, p2spdownloadbytes INTEGER NOT NULL, "
        "utpdownloadbytes INTEGER NOT NULL, processName TEXT NOT NULL);"
        "CREATE TABLE seen(line INTEGER PRIMARY KEY);"
        "CREATE TABLE runs(id INTEGER PRIMARY KEY, uid TEXT NOT NULL, version TEXT NOT NULL, "
        "first_time INTEGER NOT NULL, last_time INTEGER NOT NULL, codes INTEGER NOT NULL, "
        "reports INTEGER NOT NULL, completions INTEGER NOT NULL, complete_bytes INTEGER NOT NULL, "
        "complete_time INTEGER NOT NULL, p2p INTEGER NOT NULL, p2sp INTEGER NOT NULL, utp "
        "INTEGER NOT NULL);"
        "CREATE INDEX runs_by_uid ON runs(uid, id);"
        "CREATE TABLE players(uid TEXT PRIMARY KEY, first_version TEXT NOT NULL, version TEXT NOT "
        "NULL, first_time INTEGER NOT NULL, last_time INTEGER NOT NULL, runs INTEGER NOT NULL, "
        "updates INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE hourly(hour INTEGER NOT NULL, result INTEGER NOT NULL, reports INTEGER NOT "
        "NULL, PRIMARY KEY(hour, result)) WITHOUT ROWID;"
        "CREATE TABLE skipped(reason TEXT PRIMARY KEY, lines INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE totals(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
        "INSERT INTO reports VALUES(1, 1797552100, '127.0.0.1', '1.0.0.2', 1, '127.0.0.2', '" +
        Uid(1) +
        "', 'Game\\data1.bin', 'REZA_3.6.1', 5, 7, 4000, 600, 100, 3500, 500, 70, 8, 12, 1000, "
        "2000, 500, 'ReVudovizazo');"
        "INSERT INTO seen VALUES(" +
        std::to_string(LineKey(start)) +
        ");"
        "INSERT INTO runs VALUES(1, '" +
        Uid(1) +
        "', '1.0.0.2', 1797552100, 1797552100, 128, 1, 0, 0, 0, 1000, 2000, 500);"
        "INSERT INTO players VALUES('" +
        Uid(1) +
        "', '1.0.0.2', '1.0.0.2', 1797552100, 1797552100, 1, 0);"
        "INSERT INTO hourly VALUES(499320, 7, 1);"
        "INSERT INTO totals VALUES('lines', 1), ('reports', 1), ('duplicates', 0), "
        "('skipped', 0);"
        "PRAGMA user_version=1;";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, v1.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(handle);

    WriteFile(sandbox.Path("stat.log"), start + "\n" + complete + "\n");
    const std::string out = Ingest(db, sandbox.Path("stat.log"));
    EXPECT_EQ(Value(out, "duplicates"), "1");
    EXPECT_EQ(Value(out, "reports"), "1");
    EXPECT_EQ(Query(db, "PRAGMA user_version")[0][0], "2");
    EXPECT_EQ(Query(db, "SELECT id, reports, completions, codes FROM runs"),
              (std::vector<std::vector<std::string>>{{"1", "2", "1", "129"}}));
    EXPECT_EQ(Query(db, "SELECT run, runs FROM players"),
              (std::vector<std::vector<std::string>>{{"1", "1"}}));
    EXPECT_EQ(Query(db, "SELECT count(*) FROM sqlite_schema WHERE name='runs_by_uid'")[0][0], "0");
    EXPECT_EQ(Value(Ingest(db, sandbox.Path("stat.log")), "duplicates"), "2");
}

}  // namespace
