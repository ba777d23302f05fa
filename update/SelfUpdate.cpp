#include "update/SelfUpdate.h"

#include <mutex>

#include "config/SettingText.h"
#include "diag/common.h"
#include "platform/CodeSignature.h"
#include "platform/FileProbe.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ProcessExit.h"
#include "platform/TextCodec.h"
#include "update/EmbeddedVersion.h"
#include "update/InfoFile.h"
#include "update/ProgramFiles.h"
#include "update/VersionCheck.h"
#include "update/VersionCompare.h"

namespace update {

namespace {

constexpr std::size_t kPathLimit = 259;
constexpr const char* kUpdateFailedArgument = "updateFailed;start";

std::mutex& SystemMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<SelfUpdateSystem>& ReplacedSystem() {
    static std::optional<SelfUpdateSystem> system;
    return system;
}

std::string PublisherKeySetting() {
    char key[128];
    config::LookupSetting("Deployment", "updatePublicKey", key, sizeof key, "",
                          config::LoadSettingText());
    return key;
}

// Whether `path` fits the program's path length, in characters. A longer
// one is never cut: the cut path names another file, at exactly the limit
// the program itself.
bool FitsPathLimit(const std::string& path) {
    return platform::AnsiToWide(path).size() <= kPathLimit;
}

std::string FileName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the verified program at `path` carries a version above our own. The
// signature vouches for the program, not for its age: an older program the
// publisher once signed would otherwise take our place again.
bool IsNewerProgram(const std::string& path) {
    const std::optional<std::u16string> version = EmbeddedVersion(path);
    if (version && CompareVersionText(*version, kBuiltInVersion) > 0) {
        return true;
    }
    diag::LogMessage(diag::LogId::kReleaseRefused,
                     FileName(path) + ": version " +
                         (version ? platform::WideToAnsi(*version) : std::string("unknown")) +
                         " is not newer than " +
                         platform::WideToAnsi(std::u16string(kBuiltInVersion)));
    return false;
}

// What the release names for `url`: the program's hash and size, when the
// verified release's "DownLoaderUrl" is still `url` and its list names a
// program of that file name. An older program the publisher once signed
// is then never taken in place of the one announced.
std::optional<ReleaseProgram> ReleasedProgram(const std::string& url,
                                              const SelfUpdateSystem& system) {
    if (url.empty()) {
        return std::nullopt;  // nothing was announced
    }
    VerifiedRelease release;
    if (FetchVerifiedRelease(system.release, &release) != ReleaseCheck::kValid) {
        return std::nullopt;
    }
    const InfoItem named = FindDownloaderUrl(UsableInfoText(release.infoText));
    const std::optional<ReleaseProgram>& program = release.list.program;
    if (named.status != ItemStatus::kFound || named.value != url || !program ||
        program->name != UrlFileName(url)) {
        diag::LogMessage(diag::LogId::kReleaseRefused,
                         UrlFileName(url) + ": not the program the release names");
        return std::nullopt;
    }
    return program;
}

// Fetches the new program into the staged file and its signature beside it in
// the temporary directory, and checks both against the release. Anything
// short of the listed bytes with a valid signature by the trusted key counts
// as a failed fetch.
bool FetchVerifiedProgram(const std::string& url, const SelfUpdatePaths& paths,
                          const SelfUpdateSystem& system) {
    const std::optional<ReleaseProgram> program = ReleasedProgram(url, system);
    if (!program) {
        return false;
    }
    HttpLimits limits = kProgramLimits;
    if (program->size > static_cast<std::uint64_t>(limits.maxBytes)) {
        return false;
    }
    limits.maxBytes = static_cast<std::int64_t>(program->size);
    if (HttpDownloadFile(url, paths.staged, {}, system.retry, limits) != 0) {
        return false;
    }
    if (platform::FileSha256Hex(paths.staged) != program->sha256) {
        diag::LogMessage(diag::LogId::kReleaseRefused,
                         FileName(paths.staged) + ": not the program its release list names");
        return false;
    }
    const std::string signature = ReleaseFetchDirectory() + FileName(paths.staged) + ".sig";
    if (HttpDownloadFile(SiblingUrl(url, ".sig"), signature, {}, system.retry, kSignatureLimits) !=
        0) {
        return false;
    }
    platform::SignatureCheck check =
        platform::VerifyFileSignature(paths.staged, signature, system.publicKey);
    RemoveIfPresent(signature);
    return check == platform::SignatureCheck::kValid && IsNewerProgram(paths.staged);
}

}  // namespace

SelfUpdateSystem RunningProgramSystem() {
    SelfUpdateSystem system;
    system.executablePath = platform::ModuleFilePath();
    system.publicKey = PublisherKeySetting();
    system.release = DeploymentInfoSource();
    system.startProcess = &platform::StartProcess;
    system.endProcess = []() { platform::EndProcess(0); };
    return system;
}

SelfUpdateSystem CurrentSelfUpdateSystem() {
    std::lock_guard lock(SystemMutex());
    return ReplacedSystem() ? *ReplacedSystem() : RunningProgramSystem();
}

void ReplaceSelfUpdateSystem(std::optional<SelfUpdateSystem> system) {
    std::lock_guard lock(SystemMutex());
    ReplacedSystem() = std::move(system);
}

std::optional<SelfUpdatePaths> PathsFromSideFile(const std::string& sideFilePath) {
    if (!FitsPathLimit(sideFilePath)) {
        return std::nullopt;
    }
    // Drive, directory and name without the last extension.
    std::string executable = sideFilePath;
    std::size_t slash = executable.rfind('/');
    std::size_t dot = executable.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        executable.erase(dot);
    }
    SelfUpdatePaths paths{executable, executable + ".bak", executable + ".new"};
    if (!FitsPathLimit(paths.backup) || !FitsPathLimit(paths.staged)) {
        return std::nullopt;
    }
    return paths;
}

void StartSelfUpdate(const StatusSink& status, const std::string& infoText,
                     const SelfUpdateSystem& system) {
    diag::LogMessage(diag::LogId::kNeedSelfUpdate);
    status(u"非最新版本，需要更新...!");

    const std::string& executable = system.executablePath;
    const std::string sideFile = executable + ".bin";
    // Every file the update touches is named from the side file; when one of
    // them does not fit, the side file cannot be made and nothing is touched.
    if (!FitsPathLimit(executable) || !PathsFromSideFile(sideFile)) {
        status(u"更新检查失败!");
        diag::LogMessage(diag::LogId::kCopyFileFailed);
        return;
    }
    // A program installed system-wide (a read-only place, owned by its
    // package) is updated by the package, never by itself.
    const std::size_t slash = executable.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : executable.substr(0, slash + 1);
    if (!platform::IsWritableDirectory(directory)) {
        status(u"新版本请通过系统的软件包更新");
        diag::LogMessage(diag::LogId::kSelfUpdateReadOnly, directory);
        return;
    }
    // A side file of an earlier update is replaced by a fresh copy.
    RemoveIfPresent(sideFile);
    if (!CopyProgramFile(executable, sideFile)) {
        status(u"更新检查失败!");
        diag::LogMessage(diag::LogId::kCopyFileFailed);
        return;
    }

    // A missing "DownLoaderUrl" gives an empty URL: every fetch of stage 2
    // then fails and the old program comes back.
    const InfoItem url = FindDownloaderUrl(UsableInfoText(infoText));
    const std::u16string wideUrl =
        url.status == ItemStatus::kFound ? platform::AnsiToWide(url.value) : std::u16string();
    const std::string commandLine = "bin_start;" + platform::WideToAnsi(wideUrl);

    diag::LogMessage(diag::LogId::kSideFileStarting);
    if (!system.startProcess(sideFile, {commandLine})) {
        status(u"更新检查失败!");
        diag::LogMessage(diag::LogId::kCreateProcessFailed);
        return;
    }
    system.endProcess();
}

int SelfUpdateThread(const StatusSink& status, const std::u16string& updateUrl,
                     const SelfUpdateSystem& system) {
    if (!status) {
        return 0;
    }
    status(u"正在下载最新版本...");
    const std::optional<SelfUpdatePaths> derived = PathsFromSideFile(system.executablePath);
    if (!derived) {
        // Names that do not fit would be cut into other files' names: the
        // program is left where it is, as when it cannot be moved aside.
        status(u"更新下载失败...");
        diag::LogMessage(diag::LogId::kMoveFileFailed);
        return 0;
    }
    const SelfUpdatePaths& paths = *derived;

    // The previous update's backup and an unfinished staged file go first.
    RemoveIfPresent(paths.backup);
    RemoveIfPresent(paths.staged);
    if (!KeepBackup(paths.executable, paths.backup)) {
        status(u"更新下载失败...");
        diag::LogMessage(diag::LogId::kMoveFileFailed);
        return 0;
    }
    if (!CreateEmptyFile(paths.staged)) {
        // The program never left its place; the backup stays as a copy of it.
        status(u"更新下载失败...");
        return 0;
    }

    const bool updated = FetchVerifiedProgram(platform::WideToAnsi(updateUrl), paths, system) &&
                         InstallProgram(paths.staged, paths.executable);
    std::vector<std::string> arguments;
    if (!updated) {
        status(u"更新下载失败...");
        // Unverified bytes are never kept where they could be started.
        RemoveIfPresent(paths.staged);
        diag::LogMessage(diag::LogId::kWriteFileFailed);
        arguments.push_back(kUpdateFailedArgument);
    } else {
        status(u"更新成功...");
    }
    diag::LogMessage(diag::LogId::kUpdateFinished);
    system.startProcess(paths.executable, arguments);
    system.endProcess();
    return 0;
}

}  // namespace update
