/*
 * Turns a package file table into the result dialog's text and picks which completed file the
 * install button opens. DownloadResultText builds one block per listed entry from the product
 * title, the state word from FileStateText and the path from SavePathOf. FindInstaller scans the
 * completed entries by extension first, and only then through the caller's executable test. Both
 * clamp the table's counts to its eight entries, so SavePathOf never gets an index past them.
 */
#include "package/DownloadResult.h"

#include <algorithm>
#include <array>

namespace package {

namespace {

constexpr std::size_t kLineCapacity = 1023;  // characters per file, terminator aside
constexpr int kTableEntries = 8;

bool HasInstallerExtension(const std::u16string& path) {
    // With no "/", find_last_of gives npos and npos + 1 wraps to 0, so the whole path is the name;
    // "a/b/setup.exe" gives "setup.exe".
    const std::u16string name = path.substr(path.find_last_of(u'/') + 1);
    const std::size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string::npos) {
        return false;
    }
    // The extension keeps its dot and is compared exactly: "x.tar.sh" matches through ".sh", while
    // "Setup.EXE" does not.
    const std::u16string extension = name.substr(dot);
    static constexpr std::array<std::u16string_view, 3> kExtensions = {u".exe", u".sh",
                                                                       u".AppImage"};
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

}  // namespace

std::u16string FileStateText(std::int32_t state) {
    switch (state) {
        case config::kFileDownloaded:
            return u"下载成功";
        case config::kFileFailed:
            return u"下载失败";
        case config::kFileNotStarted:
            return u"未开始";
        default:
            return {};
    }
}

std::u16string SavePathOf(const config::PackageFileTable& files, int index) {
    const config::WidePath& path = files.savePath[static_cast<std::size_t>(index)];
    // A path without a terminator is taken whole, all the array's characters.
    return std::u16string(path.data(), std::find(path.begin(), path.end(), u'\0') - path.begin());
}

std::u16string DownloadResultText(const config::PackageFileTable& files,
                                  const std::u16string& productTitle) {
    std::u16string text;
    const int count = static_cast<int>(std::min<std::uint32_t>(files.fileCount, kTableEntries));
    for (int i = 0; i < count; ++i) {
        std::u16string line = productTitle + u"安装包" +
                              FileStateText(files.fileState[static_cast<std::size_t>(i)]) +
                              u"\r\n保存路径:" + SavePathOf(files, i) + u"\r\n";
        // A long path can lose the block's closing "\r\n" in this cut, so the next block then
        // follows on the same line.
        text += line.substr(0, kLineCapacity);
    }
    return text;
}

std::optional<int> FindInstaller(const config::PackageFileTable& files,
                                 const std::function<bool(const std::u16string&)>& isExecutable) {
    const int count =
        static_cast<int>(std::min<std::uint32_t>(files.completedCount, kTableEntries));
    // The name decides first: file systems such as FAT, exFAT and NTFS mark
    // every file executable, and a data file must not be opened as the
    // installer there. The executable bit counts only when no name matches.
    for (int i = 0; i < count; ++i) {
        if (HasInstallerExtension(SavePathOf(files, i))) {
            return i;
        }
    }
    // An empty function means the executable test is skipped entirely.
    if (!isExecutable) {
        return std::nullopt;
    }
    for (int i = 0; i < count; ++i) {
        const std::u16string path = SavePathOf(files, i);
        // Empty paths are skipped before the test is ever called.
        if (!path.empty() && isExecutable(path)) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace package
