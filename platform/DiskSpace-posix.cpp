#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <mutex>

namespace platform {

namespace {

std::mutex g_probeMutex;
FreeSpaceProbe g_probe;

std::uint64_t QueryVolume(const std::string& directory) {
    // Walk up to the nearest part of the path that exists: a save directory
    // is created only when its first file is written.
    std::filesystem::path path = std::filesystem::path(directory).lexically_normal();
    if (!path.empty() && !path.has_filename()) {
        path = path.parent_path();  // "a/b/" names "a/b"
    }
    while (!path.empty()) {
        struct statvfs volume {};
        if (statvfs(path.c_str(), &volume) == 0) {
            return static_cast<std::uint64_t>(volume.f_bavail) *
                   static_cast<std::uint64_t>(volume.f_frsize);
        }
        std::filesystem::path parent = path.parent_path();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    return 0;
}

}  // namespace

std::uint64_t FreeBytesAvailable(const std::string& directory) {
    FreeSpaceProbe probe;
    {
        std::lock_guard lock(g_probeMutex);
        probe = g_probe;
    }
    return probe ? probe(directory) : QueryVolume(directory);
}

void SetFreeSpaceProbe(FreeSpaceProbe probe) {
    std::lock_guard lock(g_probeMutex);
    g_probe = std::move(probe);
}

}  // namespace platform
