/*
 * Holds one fixed entry per LogId (source name, line number and text) in an array indexed by the
 * enumerator's value, and hands entries out by that index. A compile-time check walks the table
 * and stops the build unless entry i carries the LogId whose value is i. A new message therefore
 * goes into the enum and into the table at the same position, and the array's size is raised with
 * it. Each lookup is a plain array index with no search.
 */
#include "diag/LogMessages.h"

#include <array>
#include <cstddef>

namespace diag {

namespace {

// Several entries share these source names. Each entry stores only the pointer; string literals
// have static storage, so the pointers stay valid for the whole run.
constexpr const char* kDlg = "KORUDownloadDlg";
constexpr const char* kCommon = "common";
constexpr const char* kRelease = "SignedRelease";
constexpr const char* kSelfUpdate = "SelfUpdate";
constexpr const char* kHttp = "HttpDownload";
constexpr const char* kZip = "ZipExtract";
constexpr const char* kShell = "ShellOpen";

// Ordered as LogId.
constexpr std::array<LogMessageInfo, 35> kMessages = {{
    {LogId::kCreateDirectoryFailed, kCommon, 181, "Create Directory Failed!"},
    {LogId::kCreateDirectoryException, kCommon, 189, "Create Directory throw exception."},
    {LogId::kBannerRun, kDlg, 268, "*********** ReVudovizazo.exe run **********"},
    {LogId::kBannerBinRun, kDlg, 282, "*********** ReVudovizazo.exe.bin run **********"},
    {LogId::kEngineStartFailed, kDlg, 566, "BT组件启动失败..."},
    {LogId::kFileCountError, kDlg, 639, "The count of file is error!"},
    {LogId::kCurUrlFormatError, kDlg, 654, "The format 0f CurUrl in the file is error!"},
    {LogId::kTorrentUrlFormatError, kDlg, 682, "The format 0f TorrentUrl in the file is error!"},
    {LogId::kInfoDownloadFailed, kDlg, 737, "Download Failed!"},
    {LogId::kDiskSpaceLow, kDlg, 952, "磁盘空间不足."},
    {LogId::kDownloaderNull, kDlg, 1069, "hDownloader is Null"},
    {LogId::kTorrentUrlNoSlash, kDlg, 1423, "File error, no '/'."},
    {LogId::kArchiveDownloadFailed, kDlg, 1451, "Download file fail."},
    {LogId::kExtractTorrentFailed, kDlg, 1459, "Extract torrent file(%s) fail."},
    {LogId::kDownloaderInitializeFailed, kDlg, 1537, "REZA_Downloader_Initialize fail..."},
    {LogId::kThreadParamFailed, kDlg, 2479, "Thread param be changed to main window point fail."},
    {LogId::kVersionNoSemicolon, kDlg, 2516,
     "Config file is error,have no ';' end of item for DownLoaderVersion."},
    {LogId::kVersionNoEquals, kDlg, 2521,
     "Config file is error,have no '=' after item for DownLoaderVersion."},
    {LogId::kVersionNoItem, kDlg, 2526, "Config file is error,have no item of DownLoaderVersion."},
    {LogId::kNeedSelfUpdate, kDlg, 2531, "该版本需要自更新..."},
    {LogId::kSideFileStarting, kDlg, 2578,
     "Need Update......ReVudovizazo.exe.bin will be started!"},
    {LogId::kCreateProcessFailed, kDlg, 2611, "CreateProcess failed"},
    {LogId::kCopyFileFailed, kDlg, 2622, "CopyFile failed"},
    {LogId::kMoveFileFailed, kDlg, 2700, "MoveFile failed!"},
    {LogId::kWriteFileFailed, kDlg, 2727, "WriteFile failed!"},
    {LogId::kUpdateFinished, kDlg, 2739,
     "Update download success...new ReVudovizazo.exe will be started!"},
    {LogId::kEngineStartupFailed, kDlg, 2800, "REZA_Startup() Fail"},
    {LogId::kDirectoryRefused, kCommon, 200,
     "Directory refused, a fresh private one is used instead: %s"},
    {LogId::kTorrentNamesOtherFile, kDlg, 1462,
     "Torrent names another file than the information file lists: %s"},
    {LogId::kReleaseRefused, kRelease, 60, "Release refused: %s"},
    {LogId::kSelfUpdateReadOnly, kSelfUpdate, 20,
     "Self-update skipped: the program's directory %s is not writable (a system-wide install); "
     "update it through its package."},
    {LogId::kDownloadRefused, kHttp, 40, "Download refused: %s"},
    {LogId::kArchiveRefused, kZip, 40, "Archive refused: %s"},
    {LogId::kFileFailed, kDlg, 1100, "Download failed, %s"},
    {LogId::kOpenFailed, kShell, 30, "Open failed: %s"},
}};

// Compares each entry's id, cast to its integer value, with the entry's index. For example, the
// third entry must be kBannerRun, because that enumerator's value is 2. Being constexpr, it runs
// while compiling, for the static_assert below.
constexpr bool TableInOrder() {
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        if (static_cast<std::size_t>(kMessages[i].id) != i) {
            return false;
        }
    }
    return true;
}
// An entry placed out of order stops the build here, instead of the wrong message's text and line
// being logged at run time. So does an array declared larger than its initializers: the trailing
// entries are value-initialized with id 0, which fails at any index past 0.
static_assert(TableInOrder(), "message table must follow LogId");

}  // namespace

// Indexes the array directly with the enumerator's value. The check above is what makes entry i
// the one for id i.
const LogMessageInfo& LogMessageFor(LogId id) {
    return kMessages[static_cast<std::size_t>(id)];
}

}  // namespace diag
