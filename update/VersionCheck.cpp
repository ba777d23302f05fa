#include "update/VersionCheck.h"

#include "diag/common.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "update/InfoFile.h"
#include "update/SelfUpdate.h"
#include "update/VersionCompare.h"

namespace update {

std::string InfoFileLocalPath(const std::string& url) {
    std::string path = url.substr(0, url.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    return platform::TempDirectory() + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

int VersionCheckThread(VersionCheckHost* host, const InfoFileSource& source) {
    if (host == nullptr) {
        diag::LogMessage(diag::LogId::kThreadParamFailed);
        return 0;
    }
    const std::string localPath = InfoFileLocalPath(source.url);
    if (HttpDownloadFile(source.url, localPath, {}, source.retry, kInfoFileLimits) != 0) {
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
    if (HttpDownloadFile(source.url, localPath, {}, source.retry, kInfoFileLimits) != 0) {
        diag::LogMessage(diag::LogId::kInfoDownloadFailed);
        return false;
    }
    for (diag::LogId id : ParsePackageLists(ReadInfoText(localPath), table)) {
        diag::LogMessage(id);
    }
    return true;
}

}  // namespace update
