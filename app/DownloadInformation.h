#pragma once
// The per-file download information records the information dialog lists:
// URL, status, sizes, elapsed time and average speed of each package file.
#include <array>
#include <cstdint>
#include <string>

#include "config/PackageFileTable.h"
#include "engine/REZA.h"
#include "ui/SizeFormat.h"

namespace app {

struct DownloadRecord {
    char16_t url[261]{};
    char16_t status[20]{};
    char16_t fileSize[20]{};
    char16_t downloaded[20]{};
    char16_t elapsed[20]{};
    char16_t averageSpeed[20]{};  // bytes per second; the list adds "/S"
    ui::CalendarTime startTime;
};

struct DownloadInformation {
    std::int32_t count = 0;
    std::array<DownloadRecord, 8> records{};
};

// What the records read from the current task.
class TaskQueries {
public:
    virtual ~TaskQueries() = default;
    virtual std::int32_t State(REZA_TaskHandle task) = 0;
    virtual float Progress(REZA_TaskHandle task) = 0;
    virtual std::uint32_t Speed(REZA_TaskHandle task) = 0;
    virtual std::uint64_t TotalSize(REZA_TaskHandle task) = 0;
    virtual std::int64_t Downloaded(REZA_TaskHandle task) = 0;
    // Why a failed task failed (the file and the system's reason); empty
    // when the engine does not say.
    virtual std::string ErrorText(REZA_TaskHandle) { return {}; }
};
// The engine's answers.
TaskQueries& EngineTaskQueries();

// The count set to `fileCount`; records 1 to fileCount back to "NULL", "0",
// "0", "00:00:00", "0KB" with the file's main URL.
void ResetDownloadInformation(DownloadInformation& info, const config::PackageFileTable& files);

// The running file's record: "Downloading" and its current figures.
void RefreshDownloadingRecord(DownloadRecord& record, REZA_TaskHandle task, TaskQueries& queries,
                              const ui::CalendarTime& now);

// A completed file's record: "Finished", size and downloaded both the total,
// the elapsed time and the average speed over it. Nothing for a null task
// or an index not below the count. A completion within the same millisecond
// counts as one millisecond.
void RecordFinishedFile(DownloadInformation& info, std::uint32_t index, REZA_TaskHandle task,
                        TaskQueries& queries, const ui::CalendarTime& now);

}  // namespace app
