#pragma once
// Every message the application logs, with its fixed source name and line
// number. All are written at ERROR severity.

namespace diag {

enum class LogId {
    kCreateDirectoryFailed,
    kCreateDirectoryException,
    kBannerRun,
    kBannerBinRun,
    kEngineStartFailed,
    kFileCountError,
    kCurUrlFormatError,
    kTorrentUrlFormatError,
    kInfoDownloadFailed,
    kDiskSpaceLow,
    kDownloaderNull,
    kTorrentUrlNoSlash,
    kArchiveDownloadFailed,
    kExtractTorrentFailed,  // "%s" is the archive path
    kDownloaderInitializeFailed,
    kThreadParamFailed,
    kVersionNoSemicolon,
    kVersionNoEquals,
    kVersionNoItem,
    kNeedSelfUpdate,
    kSideFileStarting,
    kCreateProcessFailed,
    kCopyFileFailed,
    kMoveFileFailed,
    kWriteFileFailed,
    kUpdateFinished,
    kEngineStartupFailed,
    kDirectoryRefused,       // "%s" is the refused path and why
    kTorrentNamesOtherFile,  // "%s" is the torrent and both names
    kReleaseRefused,         // "%s" is the file and why
    kSelfUpdateReadOnly,     // "%s" is the program's directory
    kDownloadRefused,        // "%s" is the URL and why
    kArchiveRefused,         // "%s" is the archive and why
    kFileFailed,             // "%s" is the file and the engine's reason
    kOpenFailed,             // "%s" is what was opened and why it failed
};

struct LogMessageInfo {
    LogId id;
    const char* source;
    int line;
    const char* text;
};

// The entry for `id`.
const LogMessageInfo& LogMessageFor(LogId id);

}  // namespace diag
