/*
 * Reads a regular file whole under a size cap, replaces a file by writing a temporary beside it
 * and renaming it with the data and the directory synced, flushes a file's data to storage, and
 * appends text through stdio. Each function opens and closes its own descriptor or stream, so they
 * share no state and need no order of calls.
 */
#include "engine/FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace reza {

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes,
                                         bool allowEmpty) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // The checks run on the opened descriptor, so they apply to the file actually read. Anything
    // but a regular file is refused, and the size sets the buffer length: a 10-byte file with
    // maxBytes 8 yields nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > maxBytes ||
        (!allowEmpty && st.st_size == 0)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // Either -1 or 0 before the buffer is full ends the read with nothing, never a partial
        // string.
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    const std::filesystem::path target(path);
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    // mkstemp replaces the six X's in place with a unique suffix, so the temporary file sits in
    // the same directory as path and the rename stays within one directory.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after a failed write or fsync, and it is called before `ok` is tested, so
    // short-circuiting never skips it.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename is only durable once the directory entry is.
    const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Returning false here leaves the new file already renamed into place.
    if (dirFd < 0)
        return false;
    ok = ::fsync(dirFd) == 0;
    ::close(dirFd);
    return ok;
}

bool SyncFileData(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as success, because nothing written there is waiting to be synced.
    if (fd < 0)
        return errno == ENOENT;
    const bool ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

bool AppendToFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace reza
