#pragma once
// The two readers of the downloader information file: the version check on
// its worker thread, and the package table reader of the main window.
#include <string>

#include "config/PackageFileTable.h"
#include "update/HttpDownload.h"

namespace update {

// What the version check needs of the main window. Called from the worker
// thread; each call returns only after the window has carried it out.
class VersionCheckHost {
public:
    virtual ~VersionCheckHost() = default;
    virtual void SetStatusText(const std::u16string& text) = 0;
    // Shows the package size and has the window handle the information-file
    // step (message 1027); returns when the window has answered.
    virtual void PrepareDownload() = 0;
};

// Where the information file comes from (ANSI URL) and how it is fetched.
struct InfoFileSource {
    std::string url;
    HttpRetryPolicy retry;
    // The deployment's release key (base64 Ed25519): when set, nothing of the
    // file is used unless it and its release list are signed with it.
    std::string releaseKey;
};

// The local copy both readers fetch to: the temporary directory followed by
// the URL's last path component (without a query).
std::string InfoFileLocalPath(const std::string& url);

// Thread procedure of the version check: fetches the information file,
// checks its signature when the source names a release key (a refused file
// shows "更新检查失败!" as a failed fetch does), compares its signed
// "DownLoaderVersion" with the built-in version and either takes
// the update branch (StartSelfUpdate, with the current self-update system) or
// calls PrepareDownload. A missing or malformed version
// item is logged and counts as not newer. Returns 0.
int VersionCheckThread(VersionCheckHost* host, const InfoFileSource& source);

// Fetches the information file again and fills the count and URL lists of
// `table` (and, for a signed release, the archives' hashes), logging each
// format error. False when the fetch fails or the release is refused.
bool ParseDownloaderInfo(const InfoFileSource& source, config::PackageFileTable& table);

}  // namespace update
