#include "update/ProgramFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace update {

namespace {

constexpr mode_t kPermissionBits = 0777;

// Keeps errno of the failure across clean-up calls.
class ErrnoGuard {
public:
    ErrnoGuard() : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }

private:
    int saved_;
};

}  // namespace

bool RemoveIfPresent(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool CopyProgramFile(const std::string& from, const std::string& to) {
    // Fails on an existing target; the copy gets the source's permission bits.
    std::error_code ec;
    if (std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec)) {
        return true;
    }
    if (ec != std::errc::file_exists) {
        ::unlink(to.c_str());  // a partial copy
    }
    errno = ec.value();
    return false;
}

bool KeepBackup(const std::string& executable, const std::string& backup) {
    if (::link(executable.c_str(), backup.c_str()) == 0) {
        return true;
    }
    if (errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP || errno == EMLINK) {
        return CopyProgramFile(executable, backup);
    }
    return false;
}

bool CreateEmptyFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    return ::close(fd) == 0;
}

bool InstallProgram(const std::string& staged, const std::string& executable) {
    mode_t mode = 0755;
    struct stat st {};
    if (::stat(executable.c_str(), &st) == 0) {
        mode = (st.st_mode & kPermissionBits) | S_IRUSR | S_IXUSR;
    }
    int fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The rename must never expose a program whose bytes are not yet on disk.
    bool ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    {
        ErrnoGuard keep;
        ::close(fd);
    }
    return ok && std::rename(staged.c_str(), executable.c_str()) == 0;
}

}  // namespace update
