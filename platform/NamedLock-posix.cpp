/*
 * Implements the named lock as an exclusive non-blocking flock on a file in RuntimeDirectory,
 * whose descriptor stays open after success.
 */
#include "platform/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

namespace platform {

std::string NamedLockPath(const std::string& name) {
    std::string file = name;
    // Slashes become underscores, so "a/b" and "a_b" share the file a_b.lock.
    for (char& c : file) {
        if (c == '/') {
            c = '_';
        }
    }
    return RuntimeDirectory() + "/" + file + ".lock";
}

NamedLockResult CreateNamedLock(const std::string& name) {
    int fd = open(NamedLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return NamedLockResult::kFailed;
    }
    int rc;
    // Retried while a signal interrupts the call.
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // Held on purpose until the process ends; the system drops it then.
        return NamedLockResult::kCreated;
    }
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? NamedLockResult::kAlreadyExists : NamedLockResult::kFailed;
}

}  // namespace platform
