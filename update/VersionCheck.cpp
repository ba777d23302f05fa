#include "update/VersionCheck.h"

#include "diag/common.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "update/InfoFile.h"
#include "update/SelfUpdate.h"
#include "update/SignedRelease.h"
#include "update/VersionCompare.h"

namespace update {

namespace {

// Fetches the information file to its local copy and checks the release; the
// verified list goes to `list`. False when the file must not be used.
bool FetchTrustedInfo(const InfoFileSource& source, const std::string& localPath,
                      ReleaseCheck* check, ReleaseList* list) {
    if (HttpDownloadFile(source.url, localPath, {}, source.retry, kInfoFileLimits) != 0) {
        return false;
    }
    *check = CheckRelease(source.url, localPath, source.releaseKey, source.retry, list);
    return *check == ReleaseCheck::kNotSigned || *check == ReleaseCheck::kValid;
}

}  // namespace

std::string InfoFileLocalPath(const std::string& url) {
    return platform::TempDirectory() + UrlFileName(url);
}

int VersionCheckThread(VersionCheckHost* host, const InfoFileSource& source) {
    if (host == nullptr) {
        diag::LogMessage(diag::LogId::kThreadParamFailed);
        return 0;
    }
    const std::string localPath = InfoFileLocalPath(source.url);
    ReleaseCheck check = ReleaseCheck::kNotSigned;
    ReleaseList list;
    if (!FetchTrustedInfo(source, localPath, &check, &list)) {
        // The start controls stay disabled for the rest of the run.
        host->SetStatusText(u"更新检查失败!");
        return 0;
    }
    const std::string text = ReadInfoText(localPath);
    const InfoItem version = FindDownloaderVersion(text);
    for (diag::LogId id : VersionItemMessages(version)) {
        diag::LogMessage(id);
    }
    if (version.status == ItemStatus::kFound &&
        CompareVersionText(platform::AnsiToWide(version.value), kBuiltInVersion) > 0) {
        StartSelfUpdate([host](const std::u16string& t) { host->SetStatusText(t); }, text,
                        CurrentSelfUpdateSystem());
        return 0;
    }
    host->PrepareDownload();
    return 0;
}

bool ParseDownloaderInfo(const InfoFileSource& source, config::PackageFileTable& table) {
    const std::string localPath = InfoFileLocalPath(source.url);
    ReleaseCheck check = ReleaseCheck::kNotSigned;
    ReleaseList list;
    if (!FetchTrustedInfo(source, localPath, &check, &list)) {
        diag::LogMessage(diag::LogId::kInfoDownloadFailed);
        return false;
    }
    for (diag::LogId id : ParsePackageLists(ReadInfoText(localPath), table)) {
        diag::LogMessage(id);
    }
    table.signedRelease = check == ReleaseCheck::kValid;
    for (std::size_t i = 0; i < table.torrentUrl.size(); ++i) {
        table.archiveSha256[i].clear();
        if (!table.signedRelease) {
            continue;
        }
        std::u16string_view url(table.torrentUrl[i].data());
        auto listed = list.sha256.find(UrlFileName(platform::WideToAnsi(url)));
        if (listed != list.sha256.end()) {
            table.archiveSha256[i] = listed->second;
        }
    }
    return true;
}

}  // namespace update
