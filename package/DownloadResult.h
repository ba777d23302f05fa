#pragma once
// What the result dialog shows and which completed file its install button
// opens, decided without a window.
#include <functional>
#include <optional>
#include <string>

#include "config/PackageFileTable.h"

namespace package {

// "下载成功", "下载失败", "未开始" for file states 0, 1 and 4; empty otherwise.
std::u16string FileStateText(std::int32_t state);

// One "<title>安装包<state>\r\n保存路径:<path>\r\n" block (each cut to 1023
// characters) per listed file, up to `fileCount` and at most 8.
std::u16string DownloadResultText(const config::PackageFileTable& files,
                                  const std::u16string& productTitle);

// The installer among the completed files (the first `completedCount`, at
// most 8): the first save path whose file name ends in ".exe", ".sh" or
// ".AppImage" (case matters); when no name matches, the first that
// `isExecutable` finds executable. Its index, or nothing.
std::optional<int> FindInstaller(const config::PackageFileTable& files,
                                 const std::function<bool(const std::u16string&)>& isExecutable);

// The save path of entry `index` up to its terminator.
std::u16string SavePathOf(const config::PackageFileTable& files, int index);

}  // namespace package
