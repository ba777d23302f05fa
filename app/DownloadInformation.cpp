/*
 * Fills the records' fixed-size UTF-16 text fields from the package file table and from a task's
 * engine figures. ResetDownloadInformation writes every record's starting texts, and
 * RefreshDownloadingRecord rewrites the running file's record on each refresh. RecordFinishedFile
 * writes the final figures when a file completes. The last two read through TaskQueries, so the
 * engine calls behind EngineTaskQueries can be replaced. Elapsed times are measured from each
 * record's startTime, which these functions read but never set.
 */
#include "app/DownloadInformation.h"

#include <algorithm>

namespace app {
namespace {

// At most N-1 characters are copied and a terminator is always written, so with N=20 a
// 25-character source keeps 19.
template <std::size_t N>
void Copy(char16_t (&to)[N], const char16_t* from) {
    std::size_t i = 0;
    for (; i + 1 < N && from[i] != u'\0'; ++i) {
        to[i] = from[i];
    }
    to[i] = u'\0';
}

class EngineQueries : public TaskQueries {
public:
    std::int32_t State(REZA_TaskHandle task) override { return REZA_Downloader_GetState(task); }
    float Progress(REZA_TaskHandle task) override { return REZA_Downloader_GetProgress(task); }
    std::uint32_t Speed(REZA_TaskHandle task) override {
        return REZA_Downloader_GetDownloadSpeed(task);
    }
    std::uint64_t TotalSize(REZA_TaskHandle task) override {
        return REZA_Downloader_GetTotalFileSize(task);
    }
    std::int64_t Downloaded(REZA_TaskHandle task) override {
        return REZA_Downloader_GetDownloadedBytes(task);
    }
    std::string ErrorText(REZA_TaskHandle task) override {
        char text[512];
        // Any result other than REZA_OK gives an empty string, which reads as the engine not
        // saying.
        if (REZA_Downloader_GetErrorText(task, text, sizeof text) != REZA_OK) {
            return {};
        }
        return text;
    }
};

std::uint32_t WholeSeconds(const ui::CalendarTime& now, const ui::CalendarTime& start) {
    // Truncates toward zero, e.g. 2999 ms gives 2 seconds.
    return static_cast<std::uint32_t>(ui::ElapsedMilliseconds(now, start) / 1000);
}

}  // namespace

TaskQueries& EngineTaskQueries() {
    // Created on the first call and shared by every caller afterwards.
    static EngineQueries queries;
    return queries;
}

void ResetDownloadInformation(DownloadInformation& info, const config::PackageFileTable& files) {
    // The count keeps the full fileCount, but only the first eight records are rewritten. With 10
    // files the count is 10 and records 0 to 7 are reset. Records past fileCount keep their old
    // texts.
    info.count = static_cast<std::int32_t>(files.fileCount);
    std::size_t n = std::min<std::size_t>(files.fileCount, info.records.size());
    for (std::size_t i = 0; i < n; ++i) {
        DownloadRecord& r = info.records[i];
        Copy(r.url, files.curUrl[i].data());
        Copy(r.status, u"NULL");
        Copy(r.fileSize, u"0");
        Copy(r.downloaded, u"0");
        Copy(r.elapsed, u"00:00:00");
        Copy(r.averageSpeed, u"0KB");
    }
}

void RefreshDownloadingRecord(DownloadRecord& record, REZA_TaskHandle task, TaskQueries& queries,
                              const ui::CalendarTime& now) {
    Copy(record.status, u"Downloading");
    ui::FormatDuration(WholeSeconds(now, record.startTime), record.elapsed);
    ui::FormatByteSize(static_cast<std::int64_t>(queries.TotalSize(task)), record.fileSize);
    ui::FormatByteSize(queries.Downloaded(task), record.downloaded);
    ui::FormatByteSize(queries.Speed(task), record.averageSpeed);
}

void RecordFinishedFile(DownloadInformation& info, std::uint32_t index, REZA_TaskHandle task,
                        TaskQueries& queries, const ui::CalendarTime& now) {
    // Both limits matter: with a count of 10, index 9 passes the count check but fails against the
    // eight records.
    if (task == nullptr || info.count < 0 || index >= static_cast<std::uint32_t>(info.count) ||
        index >= info.records.size()) {
        return;
    }
    DownloadRecord& r = info.records[index];
    auto total = static_cast<std::int64_t>(queries.TotalSize(task));
    Copy(r.status, u"Finished");
    ui::FormatByteSize(total, r.fileSize);
    ui::FormatByteSize(total, r.downloaded);
    std::uint64_t elapsed = ui::ElapsedMilliseconds(now, r.startTime);
    ui::FormatDuration(static_cast<std::uint32_t>(elapsed / 1000), r.elapsed);
    // Under one millisecond counts as one, so the average stays finite.
    std::uint64_t ms = std::max<std::uint64_t>(elapsed, 1);
    // Bytes per second over the whole run, e.g. 5,000,000 bytes in 2,500 ms gives 2,000,000.
    ui::FormatByteSize(static_cast<std::int64_t>(static_cast<std::uint64_t>(total) * 1000 / ms),
                       r.averageSpeed);
}

}  // namespace app
