#pragma once
// Running reza_stats as a process and reading the store it writes, as the
// publisher and the release-day lab do.
#include <string>
#include <vector>

namespace stats_testing {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Outcome RunStats(const std::vector<std::string>& arguments);

// `reza_stats ingest DB LOG`, expected to succeed; its output.
std::string Ingest(const std::string& db, const std::string& log);

// Every row of `sql` on the store at `db`, each column as text ("" for NULL).
std::vector<std::vector<std::string>> Query(const std::string& db, const std::string& sql);

// The value of `name` in reza_stats's "name value" lines, "" when absent.
std::string Value(const std::string& text, const std::string& name);

// One log line as nginx writes it with its default format for the query
// `query`, sent with `agent`: '"', '\' and bytes outside 0x20..0x7E as \xHH.
std::string NginxLine(const std::string& query,
                      const std::string& agent = "Browser1.0 ReVudovizazo/1.0.0.1",
                      const std::string& time = "18/Dec/2026:02:35:44 +0000");

// A whole report query with the program's field order; `changes` replaces
// values by key ("url" -> "a%20b").
std::string ReportQuery(const std::vector<std::pair<std::string, std::string>>& changes = {});

}  // namespace stats_testing
