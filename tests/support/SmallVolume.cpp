/*
 * Mounts a size-limited tmpfs for full-disk tests. It first moves the whole process, once, into a
 * private mount namespace, so the mount stays invisible to other processes. Fill then writes a
 * file that takes all but a given amount of space, and Free deletes it. The namespace result is
 * computed once and shared by every later caller.
 */
#include "tests/support/SmallVolume.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace testing_support {

namespace {

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Each thread has one entry in /proc/self/task. If the listing fails the count stays 0 and the
// answer is false.
bool SingleThreaded() {
    std::error_code ec;
    int threads = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++threads;
    }
    return threads == 1;
}

std::string EnterNamespace() {
    // Threads made before would go on writing to the volumes outside.
    if (!SingleThreaded())
        return "the process already runs several threads";
    // Needs CAP_SYS_ADMIN; otherwise errno explains why.
    if (::unshare(CLONE_NEWNS) != 0)
        return ErrnoText("unshare(CLONE_NEWNS)");
    // Without this a shared root would carry the test's mounts back out.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return ErrnoText("making / private");
    return {};
}

const std::string& NamespaceError() {
    // A function-local static, so EnterNamespace runs only on the first call and every later call
    // returns its answer.
    static const std::string error = EnterNamespace();
    return error;
}

}  // namespace

bool EnterPrivateMountNamespace() {
    return NamespaceError().empty();
}

std::string PrivateMountNamespaceError() {
    return NamespaceError();
}

SmallVolume::SmallVolume(std::string directory, std::uint64_t bytes)
    : directory_(std::move(directory)) {
    if (!EnterPrivateMountNamespace()) {
        error_ = "no private mount namespace (" + PrivateMountNamespaceError() + ")";
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // The tmpfs is nosuid and nodev, holds at most `bytes` bytes and has its root at mode 0700. If
    // the directory could not be created the mount fails and is reported here.
    if (::mount("tmpfs", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error_ = ErrnoText("mounting a tmpfs");
        return;
    }
    mounted_ = true;
}

SmallVolume::~SmallVolume() {
    // MNT_DETACH unmounts even while files on the volume are still open.
    if (mounted_)
        ::umount2(directory_.c_str(), MNT_DETACH);
}

std::uint64_t SmallVolume::FreeBytes() const {
    struct statvfs st {};
    if (::statvfs(directory_.c_str(), &st) != 0)
        return 0;
    // Free bytes are f_bavail blocks of f_frsize bytes each; 0 when statvfs fails.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool SmallVolume::Fill(const std::string& name, std::uint64_t leave) {
    const std::uint64_t available = FreeBytes();
    if (available < leave)
        return false;
    std::ofstream out(directory_ + "/" + name, std::ios::binary | std::ios::trunc);
    const std::vector<char> chunk(64 * 1024, '\x5A');
    // Example: 1048576 bytes free with leave 4096 gives 1044480 to write, as 15 full 65536-byte
    // chunks and one of 61440. The loop also stops once a write fails.
    for (std::uint64_t left = available - leave; left > 0 && out;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.flush();
    return static_cast<bool>(out);
}

// Errors are ignored, so freeing a missing file is harmless.
void SmallVolume::Free(const std::string& name) {
    std::error_code ec;
    std::filesystem::remove(directory_ + "/" + name, ec);
}

}  // namespace testing_support
