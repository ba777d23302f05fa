/*
 * Runs the reza_stats binary and checks what it leaves behind. RunStats starts it through QProcess
 * and collects its exit code and both output streams. Ingest wraps RunStats for the ingest command
 * and expects it to succeed. Value picks one number out of the "name value" lines that reza_stats
 * prints, and Query reads the SQLite store directly. ReportQuery and NginxLine build the input: a
 * report query with the program's field order and default values, wrapped in an access-log line.
 * Failures are recorded through gtest's ADD_FAILURE or EXPECT rather than thrown, so a caller
 * keeps going with empty results.
 */
#include "tests/stats/StatsCli.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QProcess>

#include "tests/support/TestSandbox.h"

namespace stats_testing {

// Waits up to 10 s for the start and 300 s for the end. On either timeout it records a failure,
// kills the process and returns an Outcome still holding exitCode -1 and empty output.
Outcome RunStats(const std::vector<std::string>& arguments) {
    QStringList args;
    for (const std::string& a : arguments) {
        args << QString::fromStdString(a);
    }
    QProcess process;
    process.start(testing_support::BuildBinary("reza_stats"), args);
    Outcome outcome;
    if (!process.waitForStarted(10000) || !process.waitForFinished(300000)) {
        ADD_FAILURE() << "reza_stats did not run to its end";
        process.kill();
        process.waitForFinished();
        return outcome;
    }
    // Qt's exitCode is only meaningful after a normal exit, so a crash or kill is mapped to -1,
    // the same value a timeout leaves. Both streams are read only once the process has ended.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = process.readAllStandardError().toStdString();
    return outcome;
}

// A non-zero exit records a failure with reza_stats's stderr but still returns stdout, so the
// caller's own checks run on whatever was printed.
std::string Ingest(const std::string& db, const std::string& log) {
    const Outcome run = RunStats({"ingest", db, log});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

std::vector<std::vector<std::string>> Query(const std::string& db, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* handle = nullptr;
    // The store is opened read-only so that a check cannot change what it inspects.
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db;
        // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed on
        // this path too.
        sqlite3_close(handle);
        return rows;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle);
    } else {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                // SQL NULL comes back as a null pointer and becomes "". Copying by
                // sqlite3_column_bytes keeps any embedded NUL bytes that a C-string copy would cut
                // off.
                row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, c)) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(handle);
    return rows;
}

std::string Value(const std::string& text, const std::string& name) {
    // The key's leading newline stops a name from matching inside a longer one. Prefixing the text
    // with a newline lets the first line match too. For example, "lines" in "reports 3\nlines 5"
    // finds "\nlines " and yields "5". A last line without a newline runs to the end of the text,
    // because find returns npos and substr clips.
    const std::string key = "\n" + name + " ";
    const std::string all = "\n" + text;
    const std::size_t at = all.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + key.size();
    return all.substr(start, all.find('\n', start) - start);
}

// Only the query and the agent are escaped; the time goes in as given. For example, a '"' becomes
// \x22 and a byte 0xE9 becomes \xE9, so a raw quote or a high byte still yields one well-formed
// line.
std::string NginxLine(const std::string& query, const std::string& agent, const std::string& time) {
    auto escape = [](const std::string& raw) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (char ch : raw) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\' || c < 0x20 || c > 0x7E) {
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
        return out;
    };
    // The client address, the request method and path, the protocol, status 200, size 0 and
    // referer "-" are fixed; only the query, agent and time vary.
    return "127.0.0.1 - - [" + time + "] \"GET /stat?" + escape(query) +
           " HTTP/1.1\" 200 0 \"-\" \"" + escape(agent) + "\"";
}

// Each default is overwritten by the last change with the same key. A change whose key is not
// among the 18 defaults is ignored. Values are inserted unencoded, so a test can feed a raw '&',
// quote or high byte.
std::string ReportQuery(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"userip", "127.0.0.2"},
        {"uid", "84FFD3F1327729431DF22D866272E5C4"},
        {"url", "Game%5Cdata1.bin"},
        {"caller", "REZA_3.6.1"},
        {"type", "5"},
        {"result", "0"},
        {"totaldownloadbytes", "4000"},
        {"totaluploadbytes", "600"},
        {"progress", "100"},
        {"downloadbytes", "3500"},
        {"uploadbytes", "500"},
        {"downloadspeed", "70"},
        {"uploadspeed", "8"},
        {"downloadtime", "12"},
        {"p2pdownloadbytes", "1000"},
        {"p2spdownloadbytes", "2000"},
        {"utpdownloadbytes", "500"},
        {"processName", "ReVudovizazo"}};
    std::string q;
    for (auto& [key, value] : fields) {
        for (const auto& [changedKey, changed] : changes) {
            if (changedKey == key) {
                value = changed;
            }
        }
        q += (q.empty() ? "" : "&") + key + "=" + value;
    }
    return q;
}

}  // namespace stats_testing
