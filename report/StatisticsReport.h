#pragma once
// The usage report: at fixed points of a run one HTTP GET to the statistics
// endpoint (the setting statisticsUrl followed by a query string of 18
// fields) tells what happened. Only the answer's status is looked at; nothing
// is retried or stored, and no caller acts on the outcome.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/REZA.h"

namespace zalt::downloader::detial {

// One task's counters, taken fresh for each report.
struct transfers {
    std::uint64_t totalDownloadBytes = 0;
    std::uint64_t totalUploadBytes = 0;
    std::uint64_t downloadSpeed = 0;  // bytes per second
    std::uint64_t uploadSpeed = 0;    // bytes per second
    float progress = 0.0f;            // percent
};

}  // namespace zalt::downloader::detial

namespace report {

// Every value of one report, in the query's order.
struct ReportFields {
    std::string userIp;
    std::string uid;
    std::string url;  // file 0 of the task, relative to the save directory
    std::int32_t result = 0;
    std::shared_ptr<zalt::downloader::detial::transfers> snapshot;
    std::uint64_t downloadBytes = 0;  // since the baseline
    std::uint64_t uploadBytes = 0;    // since the baseline
    std::int64_t downloadTime = 0;    // seconds since the first report with a task
    std::uint64_t p2pBytes = 0;
    std::uint64_t p2spBytes = 0;
    std::uint64_t utpBytes = 0;
    std::string processName;
};

// "userip=...&uid=...&...&processName=...". Numbers are plain decimal; a value
// that would break the URL (blank, control character, non-ASCII, '&', '#',
// '%', '+', ...) is percent-encoded, every other character stays as it is.
std::string BuildReportQuery(const ReportFields& fields);

// The task's part of report `result`: snapshot, path, counts since the
// baseline, download time (the first report with a task starts the clock)
// and the engine's per-connection counters. Runs on the caller's thread, so
// the task is read before its owner goes on (and perhaps releases it).
ReportFields GatherTaskFields(std::int32_t result, REZA_TaskHandle task);
// The host's part: its address, the machine identifier, the program's name.
void GatherHostFields(ReportFields& fields);

// One GET for `url`; true when the endpoint answered 200. Only http and
// https URLs are tried. The body is never read. Gives up after
// kReportConnectTimeout without a connection and kReportTimeout in all.
bool HttpGetStatusOk(const char* url);
inline constexpr std::chrono::milliseconds kReportConnectTimeout{2000};
inline constexpr std::chrono::milliseconds kReportTimeout{5000};

// Builds and sends report `result` for `task` (or null) on this thread: the
// statisticsUrl setting followed by the query. True for status 200.
bool SendStatisticsReport(std::int32_t result, REZA_TaskHandle task);

// The program's way to report: the task's part is taken now, the rest is
// gathered and sent by one sender thread in the order posted, so no window
// waits for the endpoint. Any thread.
void PostStatisticsReport(std::int32_t result, REZA_TaskHandle task);
// Waits (at most `limit`) until every posted report has been sent or has
// given up; for a process that ends without running its static destructors.
// Otherwise the reports still queued at the end get kReportExitWait.
void FlushStatisticsReports(std::chrono::milliseconds limit);
inline constexpr std::chrono::milliseconds kReportExitWait{3000};

}  // namespace report
