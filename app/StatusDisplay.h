#pragma once
// The periodic status step of the main window (timer 1, every 2 s, while a
// task exists): polls the current task, writes the status line and the
// progress bar, runs the one-time disk-space test, marks files complete or
// failed and hands over to the package worker or to the completion.
// GUI-free: the window's side is the host.
#include <chrono>
#include <cstdint>
#include <string>

#include "app/DownloadInformation.h"
#include "app/MainWindowState.h"

namespace app {

class StatusDisplayHost {
public:
    virtual ~StatusDisplayHost() = default;
    virtual void SetStatusText(const std::u16string& text) = 0;
    // Bar position and its "%d%%" text, repainted at once.
    virtual void ShowProgress(int position) = 0;
    virtual void ReleaseCurrentTask() = 0;
    virtual void Pause(std::chrono::milliseconds duration) = 0;
    // Bytes available to the user on the volume of `directory`.
    virtual std::uint64_t FreeSpace(const std::u16string& directory) = 0;
    // After a disk-space failure: start off, browse on.
    virtual void OfferOtherDirectory() = 0;
    // After a failed file: start and browse on, so that a new start (which
    // resumes from what is on disk) or another directory can follow.
    virtual void OfferRetry() = 0;
    virtual void PowerOff() = 0;
    // The result dialog, modal.
    virtual void ShowResult() = 0;
    // Whether the system may sleep: held while a task downloads.
    virtual void HoldSleep(bool hold) = 0;
    virtual ui::CalendarTime Now() = 0;
};

// One tick, by the download state.
void UpdateStatus(MainWindowState& state, TaskQueries& queries, StatusDisplayHost& host);

// The status line while downloading: "速度：%s/s,  大小：%s/%s,  百分比：%s,  剩余时间：%s".
std::u16string DownloadingStatusText(float progress, std::uint32_t speed, std::uint64_t total,
                                     std::int64_t downloaded);
// "文件校验...进度 %-.2f%%..."
std::u16string CheckingStatusText(float progress);
// "空间不足, 请选择大于 %s 空间" with the package size.
std::u16string DiskSpaceStatusText(std::int64_t packageSize);

// Texts of the status line.
inline constexpr const char16_t* kTextFailed = u"失败...";
inline constexpr const char16_t* kTextPreparing = u"准备...";
inline constexpr const char16_t* kTextQueued = u"已填加";
inline constexpr const char16_t* kTextMetadata = u"请求下载种子";
inline constexpr const char16_t* kTextPaused = u"暂停";
inline constexpr const char16_t* kTextComplete = u"完成...";
inline constexpr const char16_t* kTextAllocating = u"空间计算";

}  // namespace app
