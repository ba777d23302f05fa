/*
 * Builds the information file's source from deployment settings and drives two worker entry points
 * over a verified release. VersionCheckThread compares the downloader version the release
 * announces with the built-in one. A newer version hands the release text to the self-update;
 * otherwise it fills a package table for the host. InformationThread and ParseDownloaderInfo skip
 * the comparison and only fill the table, and FillPackageTable attaches each package URL's hash
 * from the signed release list.
 */
#include "update/VersionCheck.h"

#include "config/SettingText.h"
#include "diag/common.h"
#include "platform/TextCodec.h"
#include "update/InfoFile.h"
#include "update/SelfUpdate.h"
#include "update/VersionCompare.h"

#include "ProgramVersion.h"

namespace update {

InfoFileSource DeploymentInfoSource() {
    char url[512];
    config::LookupSetting("General", "configureFileDownloadUrl", url, sizeof url, "",
                          config::LoadSettingText());
    InfoFileSource source;
    source.url = url;
    source.releaseKey = ReleaseKeySetting();
    // kReleaseFloor is the lowest sequence this build accepts, even on an account that has
    // recorded none.
    source.minimumSequence = kReleaseFloor;
    return source;
}

std::string InfoFileLocalPath(const std::string& url) {
    return ReleaseFetchDirectory() + UrlFileName(url);
}

void FillPackageTable(const VerifiedRelease& release, config::PackageFileTable& table) {
    for (diag::LogId id : ParsePackageLists(UsableInfoText(release.infoText), table)) {
        diag::LogMessage(id);
    }
    table.signedRelease = true;
    // Each slot's hash is cleared first, so a URL the list does not name by its file name keeps an
    // empty hash.
    for (std::size_t i = 0; i < table.torrentUrl.size(); ++i) {
        table.archiveSha256[i].clear();
        // The view ends at the first zero in the slot's character array.
        std::u16string_view url(table.torrentUrl[i].data());
        auto listed = release.list.sha256.find(UrlFileName(platform::WideToAnsi(url)));
        if (listed != release.list.sha256.end()) {
            table.archiveSha256[i] = listed->second;
        }
    }
}

int VersionCheckThread(VersionCheckHost* host, const InfoFileSource& source) {
    if (host == nullptr) {
        diag::LogMessage(diag::LogId::kThreadParamFailed);
        return 0;
    }
    VerifiedRelease release;
    if (FetchVerifiedRelease(source, &release) != ReleaseCheck::kValid) {
        // The start controls stay disabled for the rest of the run.
        host->SetStatusText(u"更新检查失败!");
        return 0;
    }
    const std::string_view text = UsableInfoText(release.infoText);
    const InfoItem version = FindDownloaderVersion(text);
    for (diag::LogId id : VersionItemMessages(version)) {
        diag::LogMessage(id);
    }
    // Only a found version strictly above the built-in one starts the update; an equal, older or
    // missing version falls through to the package table.
    if (version.status == ItemStatus::kFound &&
        CompareVersionText(platform::AnsiToWide(version.value), kBuiltInVersion) > 0) {
        // StartSelfUpdate ends this process once the side file starts; when it fails it returns,
        // and this thread ends without calling PrepareDownload.
        StartSelfUpdate([host](const std::u16string& t) { host->SetStatusText(t); },
                        std::string(text), CurrentSelfUpdateSystem());
        return 0;
    }
    config::PackageFileTable table;
    FillPackageTable(release, table);
    host->PrepareDownload(std::move(table));
    return 0;
}

int InformationThread(VersionCheckHost* host, const InfoFileSource& source) {
    if (host == nullptr) {
        diag::LogMessage(diag::LogId::kThreadParamFailed);
        return 0;
    }
    config::PackageFileTable table;
    if (!ParseDownloaderInfo(source, table)) {
        // The host is told std::nullopt rather than getting no call, so it learns the release was
        // not usable.
        host->PrepareDownload(std::nullopt);
        return 0;
    }
    host->PrepareDownload(std::move(table));
    return 0;
}

bool ParseDownloaderInfo(const InfoFileSource& source, config::PackageFileTable& table) {
    VerifiedRelease release;
    if (FetchVerifiedRelease(source, &release) != ReleaseCheck::kValid) {
        // Refusals were already logged inside FetchVerifiedRelease; this adds one message for
        // every outcome other than kValid, fetch failures included.
        diag::LogMessage(diag::LogId::kInfoDownloadFailed);
        return false;
    }
    FillPackageTable(release, table);
    return true;
}

}  // namespace update
