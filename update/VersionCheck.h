#pragma once
// The readers of the downloader information file: the version check on its
// worker thread, which also reads the package table from the same verified
// bytes and hands it to the window, and the information worker of a start
// after a failed update, which reads only the table.
#include <optional>
#include <string>

#include "config/PackageFileTable.h"
#include "update/HttpDownload.h"
#include "update/SignedRelease.h"

namespace update {

// What the readers need of the main window. Called from the worker thread;
// each call returns only after the window has carried it out.
class VersionCheckHost {
public:
    virtual ~VersionCheckHost() = default;
    virtual void SetStatusText(const std::u16string& text) = 0;
    // Shows the package size and has the window handle the information-file
    // step (message 1027) with the package table read from the verified
    // release, or nothing when it could not be had; returns when the window
    // has answered.
    virtual void PrepareDownload(std::optional<config::PackageFileTable> information) = 0;
};

// The deployment's own source: the setting configureFileDownloadUrl, its
// release key, the release the build shipped with, ten attempts 3 s apart.
InfoFileSource DeploymentInfoSource();

// The local copy of the information file: the product's private work
// directory followed by the URL's last path component (without a query).
std::string InfoFileLocalPath(const std::string& url);

// Thread procedure of the version check: fetches and verifies the release
// once (a failed fetch or a refused release shows "更新检查失败!"),
// compares its "DownLoaderVersion" with the built-in version and either
// takes the update branch (StartSelfUpdate, with the current self-update
// system) or reads the package table from the same bytes and calls
// PrepareDownload with it. A missing or malformed version item is logged and
// counts as not newer. Returns 0.
int VersionCheckThread(VersionCheckHost* host, const InfoFileSource& source);

// Thread procedure after a failed update: the version is not checked; the
// table is read (ParseDownloaderInfo) and handed to PrepareDownload. Returns 0.
int InformationThread(VersionCheckHost* host, const InfoFileSource& source);

// The count and URL lists and the archives' listed hashes of a verified
// release into `table`, logging each format error.
void FillPackageTable(const VerifiedRelease& release, config::PackageFileTable& table);

// Fetches and verifies the release and fills `table` from it. False, with
// "Download Failed!" logged, when the fetch fails or the release is refused.
bool ParseDownloaderInfo(const InfoFileSource& source, config::PackageFileTable& table);

}  // namespace update
