#pragma once
// The package's files as the downloader information file lists them, with
// each file's save path and state. A member of the main window; the
// information-file step fills it, the package worker and the status display
// read and update it.
#include <array>
#include <cstdint>
#include <string>

namespace config {

constexpr int kMaxPackageFiles = 7;  // entries used; the arrays hold one more
constexpr int kPathCapacity = 260;   // wide characters, terminator included

using WidePath = std::array<char16_t, kPathCapacity>;

enum PackageFileState : std::int32_t {
    kFileDownloaded = 0,
    kFileFailed = 1,
    kFileNotStarted = 4,
};

struct PackageFileTable {
    std::array<WidePath, 8> curUrl{};
    std::array<WidePath, 8> backupUrl{};
    std::array<WidePath, 8> torrentUrl{};
    std::uint32_t fileCount = 1;
    std::uint32_t completedCount = 0;
    std::array<WidePath, 8> savePath{};
    std::array<std::int32_t, 8> fileState{kFileNotStarted, kFileNotStarted, kFileNotStarted,
                                          kFileNotStarted, kFileNotStarted, kFileNotStarted,
                                          kFileNotStarted, kFileNotStarted};
    std::uint32_t startedCount = 0;
    // A signed release: each file's archive must have the SHA-256 (hex) its
    // verified release list names; an empty entry is a file the list omits.
    bool signedRelease = false;
    std::array<std::string, 8> archiveSha256{};
};

}  // namespace config
