// reza_stats ingest as a process, one log line per case: what it stores for
// each report (every code, the 18 fields, percent-encoded and raw paths, the
// agent's version) and the reason it counts for each line it skips.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/stats/StatsCli.h"
#include "tests/support/TestSandbox.h"

namespace {

using stats_testing::NginxLine;
using stats_testing::Query;
using stats_testing::ReportQuery;
using stats_testing::RunStats;
using stats_testing::Value;

// These are epoch seconds. TimeZoneOffset expects 10:35:44 +0800 to give this same value, so the
// stored time is UTC.
constexpr const char* kTime = "1797561344";  // 18/Dec/2026:02:35:44 +0000

// One parameter of the suite: a single log line and what ingest must do with it. The name also
// becomes the gtest case name; the generated code cases leave it empty.
struct LineCase {
    const char* name;
    std::string line;
    std::string skippedAs;                      // "" when the line is a report
    // Only the listed columns are compared, so a case asserts just the fields it varies.
    std::map<std::string, std::string> stored;  // column -> value of the stored report
};

// Replaces the first occurrence only. `from` must be present, since npos from find would make
// replace throw std::out_of_range.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// This is the baseline report, with every default field and NginxLine's default agent and time.
// Many cases below are this line with one substring changed or cut off.
const std::string kGood = NginxLine(ReportQuery());

// Accepted reports come first, then lines that must be skipped, each paired with the exact reason
// text that ingest writes into the skipped table.
std::vector<LineCase> Cases() {
    std::vector<LineCase> cases = {
        {"AllEighteenFields",
         kGood,
         "",
         {{"time", kTime},
          {"client", "127.0.0.1"},
          {"version", "1.0.0.1"},
          {"userip", "127.0.0.2"},
          {"uid", "84FFD3F1327729431DF22D866272E5C4"},
          {"url", "Game\\data1.bin"},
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
          {"processName", "ReVudovizazo"}}},
        {"PercentEncodedPath",
         NginxLine(ReportQuery({{"url", "Game%5Cdata%201%26b%23.bin"}})),
         "",
         {{"url", "Game\\data 1&b#.bin"}}},
        {"RawAmpersandInPath",
         NginxLine(ReportQuery({{"url", "a&b=c.bin"}})),
         "",
         {{"url", "a&b=c.bin"}}},
        {"RawLatin1Path",
         NginxLine(ReportQuery({{"url", "caf\xE9.bin"}})),
         "",
         {{"url", "caf\xC3\xA9.bin"}}},
        {"PercentEncodedLatin1Path",
         NginxLine(ReportQuery({{"url", "caf%E9.bin"}})),
         "",
         {{"url", "caf\xC3\xA9.bin"}}},
        {"Utf8Path",
         NginxLine(ReportQuery({{"url", "%E6%B8%B8%E6%88%8F.bin"}})),
         "",
         {{"url", "\xE6\xB8\xB8\xE6\x88\x8F.bin"}}},
        {"RawQuoteAndBackslash",
         NginxLine(ReportQuery({{"url", "a\"b\\c"}})),
         "",
         {{"url", "a\"b\\c"}}},
        {"MarkupInPathIsStoredAsText",
         NginxLine(ReportQuery({{"url", "%3Cscript%3Ealert(1)%3C/script%3E"}})),
         "",
         {{"url", "<script>alert(1)</script>"}}},
        {"LonePercentStays", NginxLine(ReportQuery({{"url", "100%"}})), "", {{"url", "100%"}}},
        {"EmptyAddressAndPath",
         NginxLine(ReportQuery({{"userip", ""}, {"url", ""}})),
         "",
         {{"userip", ""}, {"url", ""}}},
        {"SignedFieldsNegative",
         NginxLine(ReportQuery({{"progress", "-5"}, {"downloadtime", "-3"}})),
         "",
         {{"progress", "-5"}, {"downloadtime", "-3"}}},
        {"LargestCounter",
         NginxLine(ReportQuery({{"totaldownloadbytes", "9223372036854775807"}})),
         "",
         {{"totaldownloadbytes", "9223372036854775807"}}},
        {"TimeZoneOffset",
         NginxLine(ReportQuery(), "Browser1.0 ReVudovizazo/1.0.0.1", "18/Dec/2026:10:35:44 +0800"),
         "",
         {{"time", kTime}}},
        {"AgentWithoutVersion", NginxLine(ReportQuery(), "Browser1.0"), "", {{"version", ""}}},
        {"AgentWithMarkupAfterVersion",
         NginxLine(ReportQuery(), "Browser1.0 ReVudovizazo/1.0<script>"),
         "",
         {{"version", ""}}},
        {"AgentOfAnotherProgram",
         NginxLine(ReportQuery(), "curl/7.88.1 ReVudovizazo/9.9"),
         "",
         {{"version", ""}}},
        {"OlderHttpVersion", Replace(kGood, " HTTP/1.1\"", " HTTP/1.0\""), "", {{"result", "0"}}},
        {"ProcessNameWithAmpersand",
         NginxLine(ReportQuery({{"processName", "x&evil=1"}})),
         "",
         {{"processName", "x&evil=1"}}},

        {"UnknownCode5", NginxLine(ReportQuery({{"result", "5"}})), "unknown report code", {}},
        {"UnknownCodeNegative",
         NginxLine(ReportQuery({{"result", "-1"}})),
         "unknown report code",
         {}},
        {"UnknownCode10", NginxLine(ReportQuery({{"result", "10"}})), "unknown report code", {}},
        {"ResultText", NginxLine(ReportQuery({{"result", "seven"}})), "bad result", {}},
        {"LowerCaseUid",
         NginxLine(ReportQuery({{"uid", "84ffd3f1327729431df22d866272e5c4"}})),
         "bad uid",
         {}},
        {"ShortUid",
         NginxLine(ReportQuery({{"uid", "84FFD3F1327729431DF22D866272E5C"}})),
         "bad uid",
         {}},
        {"AddressOutOfRange", NginxLine(ReportQuery({{"userip", "999.1.1.1"}})), "bad userip", {}},
        {"AddressFiveParts", NginxLine(ReportQuery({{"userip", "1.2.3.4.5"}})), "bad userip", {}},
        {"AddressMarkup", NginxLine(ReportQuery({{"userip", "%3Cscript%3E"}})), "bad userip", {}},
        {"LeadingZero",
         NginxLine(ReportQuery({{"totaldownloadbytes", "007"}})),
         "bad totaldownloadbytes",
         {}},
        {"PlusSign", NginxLine(ReportQuery({{"downloadbytes", "+5"}})), "bad downloadbytes", {}},
        {"Exponent", NginxLine(ReportQuery({{"uploadbytes", "1e3"}})), "bad uploadbytes", {}},
        {"CounterOverflow",
         NginxLine(ReportQuery({{"p2pdownloadbytes", "9223372036854775808"}})),
         "bad p2pdownloadbytes",
         {}},
        {"NegativeSpeed", NginxLine(ReportQuery({{"uploadspeed", "-1"}})), "bad uploadspeed", {}},
        {"EmptyCounter",
         NginxLine(ReportQuery({{"utpdownloadbytes", ""}})),
         "bad utpdownloadbytes",
         {}},
        {"ProgressOutOfRange", NginxLine(ReportQuery({{"progress", "5000"}})), "bad progress", {}},
        {"TypeText", NginxLine(ReportQuery({{"type", "abc"}})), "bad type", {}},
        {"EmptyCaller", NginxLine(ReportQuery({{"caller", ""}})), "bad caller", {}},
        {"ControlInPath", NginxLine(ReportQuery({{"url", "a%0Ab"}})), "bad url", {}},
        {"PathTooLong", NginxLine(ReportQuery({{"url", std::string(261, 'a')}})), "bad url", {}},
        {"NulInProcessName",
         NginxLine(ReportQuery({{"processName", "a%00b"}})),
         "bad processName",
         {}},
        {"FieldsOutOfOrder",
         Replace(kGood, "userip=127.0.0.2&uid=84FFD3F1327729431DF22D866272E5C4",
                 "uid=84FFD3F1327729431DF22D866272E5C4&userip=127.0.0.2"),
         "fields missing or out of order",
         {}},
        {"LastFieldMissing",
         Replace(kGood, "&processName=ReVudovizazo", ""),
         "fields missing or out of order",
         {}},
        {"OnlyACode", NginxLine("result=7"), "fields missing or out of order", {}},
        {"TruncatedLine", kGood.substr(0, 150), "not a log line", {}},
        {"TruncatedInTheTime", kGood.substr(0, 25), "not a log line", {}},
        {"NotAGet", Replace(kGood, "\"GET ", "\"POST "), "not a report request", {}},
        {"AnotherPath", Replace(kGood, "GET /stat?", "GET /files/x?"), "not a report request", {}},
        {"BadMonth", Replace(kGood, "/Dec/", "/Foo/"), "bad time", {}},
        {"BadHour", Replace(kGood, ":02:35:44", ":25:35:44"), "bad time", {}},
        {"StrayBackslash", Replace(kGood, "Game%5Cdata1", "Game\\qdata1"), "not a log line", {}},
        {"NotALogAtAll", "\x01\x02\xFF\xFE hello", "not a log line", {}},
        {"ScriptAsALine", "<script>alert(1)</script>", "not a log line", {}},
        {"NoAgent", kGood.substr(0, kGood.rfind(" \"")), "not a log line", {}},
        {"HugeLine", std::string(70000, 'x'), "line too long", {}},
    };
    // The rejected cases show that 5, -1 and 10 are refused, and AllEighteenFields covers 0. These
    // eight cases check that every other code from 1 to 9 is stored as given.
    for (const char* code : {"1", "2", "3", "4", "6", "7", "8", "9"}) {
        // An empty name makes PrintTo and CaseName fall back to the code, so result 7 appears as
        // Code7.
        cases.push_back({"", NginxLine(ReportQuery({{"result", code}})), "", {{"result", code}}});
    }
    return cases;
}

// gtest finds this overload through argument-dependent lookup when it prints a failing parameter.
// The line is cut to 200 characters so HugeLine's 70,000 bytes don't flood the output.
// PrintToString escapes the unprintable bytes of cases such as NotALogAtAll.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << (*c.name ? c.name : "a code") << ": " << testing::PrintToString(c.line.substr(0, 200));
}

// Each parameter gets its own test instance, so each case runs in a fresh sandbox with a fresh
// store.
class IngestLine : public testing::TestWithParam<LineCase> {};

TEST_P(IngestLine, StoresTheReportOrCountsTheLineSkipped) {
    const LineCase& c = GetParam();
    testing_support::TestSandbox sandbox;
    const std::string db = sandbox.Path("stats.db");
    // Every case is written as one line with its newline. A cut-off case such as TruncatedLine is
    // therefore judged on a short complete line, not on a missing line end.
    testing_support::WriteFile(sandbox.Path("stat.log"), c.line + "\n");
    const auto run = RunStats({"ingest", db, sandbox.Path("stat.log")});
    // A skipped line is not an error: ingest must still exit 0, and every case counts exactly one
    // line read.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Value(run.out, "lines"), "1");
    if (c.skippedAs.empty()) {
        EXPECT_EQ(Value(run.out, "reports"), "1") << run.out;
        for (const auto& [column, value] : c.stored) {
            // Each column is read with its own query, and exactly one row shows the report was
            // stored once and not split or repeated.
            const auto rows = Query(db, "SELECT " + column + " FROM reports");
            ASSERT_EQ(rows.size(), 1u) << column;
            EXPECT_EQ(rows[0][0], value) << column;
        }
    } else {
        EXPECT_EQ(Value(run.out, "skipped"), "1") << run.out;
        // A skipped line must leave no row in reports and exactly one row in skipped, under the
        // expected reason with a count of 1.
        EXPECT_EQ(Query(db, "SELECT count(*) FROM reports")[0][0], "0");
        const auto skipped = Query(db, "SELECT reason, lines FROM skipped");
        ASSERT_EQ(skipped.size(), 1u);
        EXPECT_EQ(skipped[0][0], c.skippedAs);
        EXPECT_EQ(skipped[0][1], "1");
    }
}

// gtest needs a non-empty name made of letters, digits or underscores. Named cases use their
// identifier; the code cases use "Code" plus their result, for example Code3. Their result key is
// always set by the loop in Cases, so at() finds it.
std::string CaseName(const testing::TestParamInfo<LineCase>& info) {
    if (*info.param.name != '\0') {
        return info.param.name;
    }
    return "Code" + info.param.stored.at("result");
}

// ValuesIn calls Cases() once, when the suite is registered, and produces one test for each listed
// case plus the eight generated code cases.
INSTANTIATE_TEST_SUITE_P(Lines, IngestLine, testing::ValuesIn(Cases()), CaseName);

}  // namespace
