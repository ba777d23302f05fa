// reza_stats as a process over whole logs: a line ingested twice counts once,
// reports fold into runs and players across separate ingests, the summary's
// totals, the page's figures (read without a browser) and the command's
// refusals.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>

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

// Two 32-character uids standing for two machines; every report from one of them belongs to the
// same player in the store.
constexpr const char* kMachineA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kMachineB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

// A report of `code` from `uid` at minute `minute` of 18 Dec 2026 02:00 UTC,
// sent by version `version`, with the connection-kind counters given.
std::string Report(const char* uid, int code, int minute, const std::string& version, long p2p = 0,
                   long webSeed = 0, long utp = 0, long bytes = 0, long seconds = 0) {
    // Minutes past 59 carry into the hour: minute 64 gives "18/Dec/2026:03:04:00 +0000", and
    // minute 0 gives 02:00:00.
    char time[64];
    std::snprintf(time, sizeof time, "18/Dec/2026:%02d:%02d:00 +0000", 2 + minute / 60,
                  minute % 60);
    // The version travels only in the user agent, after the slash, where the store reads it back;
    // the counters use the query keys the program sends.
    return NginxLine(ReportQuery({{"uid", uid},
                                  {"result", std::to_string(code)},
                                  {"downloadbytes", std::to_string(bytes)},
                                  {"downloadtime", std::to_string(seconds)},
                                  {"p2pdownloadbytes", std::to_string(p2p)},
                                  {"p2spdownloadbytes", std::to_string(webSeed)},
                                  {"utpdownloadbytes", std::to_string(utp)}}),
                     "Browser1.0 ReVudovizazo/" + version, time) +
           "\n";
}

// Records a failure on a nonzero exit but still returns what was printed, so the caller's
// comparisons run and show the output.
std::string Summary(const std::string& db) {
    const auto run = RunStats({"summary", db});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

TEST(StatsStore, ALineSeenBeforeIsADuplicateNeverCountedTwice) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    const std::string first =
        Report(kMachineA, 7, 0, "1.0.0.2") + Report(kMachineA, 8, 1, "1.0.0.2");
    const std::string again = Report(kMachineA, 0, 9, "1.0.0.2");
    WriteFile(sandbox.Path("a.log"), first + again + again);  // one line twice in one log
    WriteFile(sandbox.Path("b.log"), first + Report(kMachineA, 9, 10, "1.0.0.2"));

    // a.log holds four lines with codes 7, 8, 0 and the same 0 line again; the repeat is the one
    // duplicate, so three reports are stored.
    std::string out = Ingest(db, sandbox.Path("a.log"));
    EXPECT_EQ(Value(out, "reports"), "3");
    EXPECT_EQ(Value(out, "duplicates"), "1");
    // All four lines are already known, so nothing is added and each one counts as a duplicate.
    out = Ingest(db, sandbox.Path("a.log"));  // the same log again
    EXPECT_EQ(Value(out, "reports"), "0");
    EXPECT_EQ(Value(out, "duplicates"), "4");
    // b.log repeats the 7 and 8 lines and adds a report of code 9 at minute 10, its only new line.
    out = Ingest(db, sandbox.Path("b.log"));  // a log overlapping the first
    EXPECT_EQ(Value(out, "reports"), "1");
    EXPECT_EQ(Value(out, "duplicates"), "2");

    // 3 + 0 + 1 = 4 reports, all from one uid and one version, forming a single run.
    const std::string summary = Summary(db);
    EXPECT_EQ(Value(summary, "reports"), "4");
    EXPECT_EQ(Value(summary, "runs"), "1");
    EXPECT_EQ(Value(summary, "reports_code_0"), "1");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM reports")[0][0], "4");
    // The run's own report count agrees with the table, so a duplicate is added to neither.
    EXPECT_EQ(Query(db, "SELECT reports FROM runs")[0][0], "4");
}

TEST(StatsStore, ReportsFoldIntoRunsAndPlayersAcrossIngests) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    // Machine A: the old version starts and its update check fails; the new
    // version starts, downloads, completes, launches the installer, exits.
    // Machine B: starts, errs, exits unfinished; its run spans two logs.
    WriteFile(sandbox.Path("1.log"),
              Report(kMachineA, 7, 0, "1.0.0.1") + Report(kMachineA, 6, 1, "1.0.0.1") +
                  Report(kMachineA, 7, 2, "1.0.0.2") + Report(kMachineA, 8, 3, "1.0.0.2") +
                  Report(kMachineB, 7, 3, "1.0.0.2") + Report(kMachineB, 8, 4, "1.0.0.2"));
    // A's code 3 at minute 4 continues the run begun in 1.log, and minute 64 puts its completion
    // at 03:04. B's codes 3, 1 and 2 continue its run from 1.log, so runs must join across
    // separate ingests.
    WriteFile(sandbox.Path("2.log"),
              Report(kMachineA, 3, 4, "1.0.0.2") +
                  Report(kMachineA, 0, 64, "1.0.0.2", 600, 300, 100, 2000000, 100) +
                  Report(kMachineA, 9, 65, "1.0.0.2", 600, 300, 100, 2000000, 100) +
                  Report(kMachineA, 4, 66, "1.0.0.2", 700, 300, 100, 2000000, 300) +
                  Report(kMachineB, 3, 5, "1.0.0.2") +
                  Report(kMachineB, 1, 6, "1.0.0.2", 10, 20, 0) +
                  Report(kMachineB, 2, 7, "1.0.0.2", 10, 20, 0));
    Ingest(db, sandbox.Path("1.log"));
    Ingest(db, sandbox.Path("2.log"));

    const std::string s = Summary(db);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"reports", "13"},
        {"players", "2"},
        {"runs", "3"},
        {"self_updates", "1"},
        {"updated_players", "1"},
        {"completed_runs", "1"},
        {"installer_runs", "1"},
        {"failed_runs_code_1", "1"},
        {"failed_runs_code_6", "1"},
        {"failed_runs_code_2", "1"},
        {"runs_code_7", "3"},
        {"runs_code_8", "2"},
        {"reports_code_7", "3"},
        {"offload_p2p_bytes", "710"},
        {"offload_webseed_bytes", "320"},
        {"offload_utp_bytes", "100"},
        {"offload_peer_share", "0.7168"},
        {"players_version_1.0.0.2", "2"},
    };
    // The failure message carries the name and the whole summary, so one mismatch shows every
    // figure.
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(Value(s, name), value) << name << "\n" << s;
    }
    // Machine A's second run: seven reports, the completion's speed figures.
    const auto runs = Query(db,
                            "SELECT version, reports, completions, complete_bytes, "
                            "complete_time FROM runs WHERE uid='" +
                                std::string(kMachineA) + "' ORDER BY id");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"1.0.0.1", "2", "0", "0", "0"}));
    // Six reports: 7 and 8 from 1.log, then 3, 0, 9 and 4 from 2.log. The completion figures come
    // from the code 0 report (2000000 bytes, 100 s), not from the later code 4 report's 300 s.
    EXPECT_EQ(runs[1], (std::vector<std::string>{"1.0.0.2", "6", "1", "2000000", "100"}));
    // Each stored report carries its run, and the 13 reports fall into exactly 3 runs.
    EXPECT_EQ(Query(db, "SELECT count(DISTINCT run) FROM reports")[0][0], "3");
}

// The JSON block of a page, parsed.
QJsonObject PageData(const std::string& html) {
    // The figures sit as JSON in one script element with exactly this opening tag, and the test
    // cuts them out by text.
    const std::string open = "<script type=\"application/json\" id=\"field\">";
    const std::size_t start = html.find(open);
    const std::size_t end = html.find("</script>", start);
    EXPECT_NE(start, std::string::npos);
    // The JSON is everything between the opening tag and the first closing script tag after it.
    const std::string json = html.substr(start + open.size(), end - start - open.size());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

// Each chart is an object with parallel "labels" and "values" arrays; the value is taken at the
// index of the matching label.
int SeriesValue(const QJsonObject& data, const char* chart, const QString& label) {
    const QJsonObject series = data.value(QLatin1String(chart)).toObject();
    const QJsonArray labels = series.value(QLatin1String("labels")).toArray();
    for (int i = 0; i < labels.size(); ++i) {
        if (labels[i].toString() == label) {
            return series.value(QLatin1String("values")).toArray()[i].toInt();
        }
    }
    // A missing label fails the test and returns -1, so the caller's comparison fails too instead
    // of matching a zero.
    ADD_FAILURE() << chart << " has no " << label.toStdString();
    return -1;
}

TEST(StatsPage, ThePageCarriesTheFiguresAndTheLibraryAndFetchesNothing) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    WriteFile(
        sandbox.Path("stat.log"),
        Report(kMachineA, 7, 0, "1.0.0.2") + Report(kMachineA, 8, 1, "1.0.0.2") +
            Report(kMachineA, 0, 61, "1.0.0.2", 3L << 29, 1L << 29, 1L << 30, 3 * 1024 * 1024, 10) +
            Report(kMachineB, 7, 2, "1.0.0.1") + Report(kMachineB, 1, 3, "1.0.0.1") + "garbage\n");
    Ingest(db, sandbox.Path("stat.log"));
    const auto run = RunStats({"page", db, sandbox.Path("page.html")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string html = testing_support::ReadFile(sandbox.Path("page.html"));

    EXPECT_NE(html.find("Chart.js v3"), std::string::npos);  // the library, inside the page
    // None of these may appear anywhere in the page, the embedded library included, so opening the
    // file makes no request.
    for (const char* fetching : {" src=", " href=", "@import", "url("}) {
        EXPECT_EQ(html.find(fetching), std::string::npos) << fetching;
    }
    const QJsonObject data = PageData(html);
    EXPECT_EQ(SeriesValue(data, "versions", QStringLiteral("1.0.0.2")), 1);
    EXPECT_EQ(SeriesValue(data, "versions", QStringLiteral("1.0.0.1")), 1);
    // The funnel counts two starts, one download start, one completion and one error.
    EXPECT_EQ(SeriesValue(data, "funnel", QStringLiteral("start (code 7)")), 2);
    EXPECT_EQ(SeriesValue(data, "funnel", QStringLiteral("download start (code 8)")), 1);
    EXPECT_EQ(SeriesValue(data, "funnel", QStringLiteral("complete (code 0)")), 1);
    EXPECT_EQ(SeriesValue(data, "funnel", QStringLiteral("error (code 1)")), 1);
    EXPECT_EQ(SeriesValue(data, "failures", QStringLiteral("error (code 1)")), 1);
    // A failure kind with no runs stays in the chart with a zero.
    EXPECT_EQ(SeriesValue(data, "failures", QStringLiteral("update check failed (code 6)")), 0);
    // A doughnut draws no figures: its legend carries each part's size and share.
    const QJsonObject offload = data.value(QLatin1String("offload")).toObject();
    // Shares of the 3 GiB total, to the whole percent: 1.5 is 50 %, 1.0 is 33 % and 0.5 is 17 %.
    // Sizes are shown in GiB with two decimals.
    EXPECT_EQ(offload.value(QLatin1String("labels")).toArray(),
              QJsonArray({QStringLiteral("peers over TCP: 1.50 GiB, 50 %"),
                          QStringLiteral("peers over uTP: 1.00 GiB, 33 %"),
                          QStringLiteral("web seed: 0.50 GiB, 17 %")}));
    EXPECT_EQ(offload.value(QLatin1String("values")).toArray(), QJsonArray({1.5, 1.0, 0.5}));
    // 3 MiB in 10 s is 307.2 KiB/s, which falls in the 256 to 512 KiB/s bucket.
    EXPECT_EQ(SeriesValue(data, "speed", QStringLiteral("256 KiB/s - 512 KiB/s")), 1);
    // The "garbage" line is skipped and counted as not a log line.
    EXPECT_EQ(SeriesValue(data, "skipped", QStringLiteral("not a log line")), 1);
    const QJsonObject timeline = data.value(QLatin1String("timeline")).toObject();
    // One label per hour that has reports: minutes 0 to 3 fall at 02:00, and the completion at
    // minute 61 falls at 03:00.
    EXPECT_EQ(timeline.value(QLatin1String("labels")).toArray(),
              QJsonArray({QStringLiteral("2026-12-18 02:00"), QStringLiteral("2026-12-18 03:00")}));
}

TEST(StatsPage, AStoreWithoutReportsGivesAPageWithNoShareOfNothing) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    WriteFile(sandbox.Path("stat.log"), "garbage\n");
    Ingest(db, sandbox.Path("stat.log"));
    ASSERT_EQ(RunStats({"page", db, sandbox.Path("page.html")}).exitCode, 0);
    const QJsonObject data = PageData(testing_support::ReadFile(sandbox.Path("page.html")));
    // With a zero total, the labels carry sizes only and leave out the share.
    EXPECT_EQ(data.value(QLatin1String("offload")).toObject().value(QLatin1String("labels")),
              QJsonArray({QStringLiteral("peers over TCP: 0.00 GiB"),
                          QStringLiteral("peers over uTP: 0.00 GiB"),
                          QStringLiteral("web seed: 0.00 GiB")}));
    // Funnel entries are present with zeros even when the store has no reports.
    EXPECT_EQ(SeriesValue(data, "funnel", QStringLiteral("start (code 7)")), 0);
    EXPECT_TRUE(data.value(QLatin1String("timeline"))
                    .toObject()
                    .value(QLatin1String("labels"))
                    .toArray()
                    .isEmpty());
}

TEST(StatsPage, TextFromTheStoreCannotEndTheScriptOrBreakTheData) {
    TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    WriteFile(sandbox.Path("stat.log"), Report(kMachineA, 7, 0, "1.0.0.2"));
    Ingest(db, sandbox.Path("stat.log"));
    // A store written by something else: markup, a line separator, a quote,
    // Chinese text and a byte that is not UTF-8 where a version stands.
    const std::string hostile =
        "</script><script>alert(1)</script>\xE2\x80\xA8\"\\ \xE4\xB8\xAD\xE6\x96\x87 \xFF";
    // The version is written straight into the store with SQLite, bypassing the ingest.
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // Without WHERE, every player row gets the text; the store holds one player here.
    sqlite3_prepare_v2(handle, "UPDATE players SET version=?", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, hostile.data(), static_cast<int>(hostile.size()), SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(handle);

    ASSERT_EQ(RunStats({"page", db, sandbox.Path("page.html")}).exitCode, 0);
    const std::string html = testing_support::ReadFile(sandbox.Path("page.html"));
    // The closing tag from the data must not appear raw in the page, or the browser would end the
    // script there.
    EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
    // A raw U+2028 must not appear in the page either.
    EXPECT_EQ(html.find("\xE2\x80\xA8"), std::string::npos);
    const QJsonObject data = PageData(html);
    const QJsonArray labels =
        data.value(QLatin1String("versions")).toObject().value(QLatin1String("labels")).toArray();
    ASSERT_EQ(labels.size(), 1);
    // Parsed back, the text is unchanged except for the byte 0xFF, which becomes U+FFFD.
    EXPECT_EQ(
        labels[0].toString(),
        QString::fromUtf8("</script><script>alert(1)</script>\u2028\"\\ \u4E2D\u6587 \uFFFD"));
}

// A command line and the exit code it must give; the name becomes part of the test's name.
struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;  // "DB" is the sandbox's store, "DIR" the sandbox
    int exitCode;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class StatsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(StatsRefusal, ExitsWithItsCodeAndLeavesNoPage) {
    TestSandbox sandbox;
    // 4096 bytes of 'x' are not a SQLite database, for the cases that must refuse a file that is
    // not a store.
    WriteFile(sandbox.Path("notadb"), std::string(4096, 'x'));
    WriteFile(sandbox.Path("stat.log"), Report(kMachineA, 7, 0, "1.0.0.2"));
    // good.db is a real store, so a refusal of "page" with it comes from the arguments, not from
    // the store.
    ASSERT_EQ(RunStats({"ingest", sandbox.Path("good.db"), sandbox.Path("stat.log")}).exitCode, 0);
    std::vector<std::string> args;
    for (std::string a : GetParam().arguments) {
        // Arguments starting with "DIR/" become paths inside the sandbox; all others pass
        // unchanged.
        if (a.rfind("DIR/", 0) == 0) {
            a = sandbox.Path(a.substr(4));
        }
        args.push_back(a);
    }
    const auto run = RunStats(args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
    // After a refusal, neither the page nor a leftover page.html.tmp may exist.
    EXPECT_FALSE(std::filesystem::exists(sandbox.Path("page.html")));
    EXPECT_FALSE(std::filesystem::exists(sandbox.Path("page.html.tmp")));
}

// Usage errors (too few arguments or an unknown command) exit with 2. A missing log or store, a
// file that is not a store, or a folder that cannot take the page exits with 1.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StatsRefusal,
    testing::Values(RefusalCase{"NoArguments", {}, 2},
                    RefusalCase{"UnknownCommand", {"plot", "x"}, 2},
                    RefusalCase{"IngestWithoutLog", {"ingest", "DIR/a.db"}, 2},
                    RefusalCase{"PageWithoutFile", {"page", "DIR/good.db"}, 2},
                    RefusalCase{"MissingLog", {"ingest", "DIR/a.db", "DIR/none.log"}, 1},
                    RefusalCase{"SummaryOfNoStore", {"summary", "DIR/none.db"}, 1},
                    RefusalCase{"PageOfNoStore", {"page", "DIR/none.db", "DIR/page.html"}, 1},
                    RefusalCase{"NotAStore", {"summary", "DIR/notadb"}, 1},
                    RefusalCase{"IngestIntoNotAStore", {"ingest", "DIR/notadb", "DIR/stat.log"}, 1},
                    RefusalCase{
                        "PageIntoMissingFolder", {"page", "DIR/good.db", "DIR/no/page.html"}, 1}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
