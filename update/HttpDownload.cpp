#include "update/HttpDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace update {

std::uint32_t ErrnoResult() {
    return errno != 0 ? static_cast<std::uint32_t>(errno) : EIO;
}

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// rename() cannot cross file systems; the temporary directory may lie on
// another one than the destination. Copies into a new file beside the
// destination and renames that, so the destination is never half written.
std::uint32_t CopyAcross(const std::string& from, const std::string& to) {
    std::string sibling = to + ".httpXXXXXX";
    std::vector<char> name(sibling.begin(), sibling.end());
    name.push_back('\0');
    int out = mkstemp(name.data());
    if (out < 0) {
        return ErrnoResult();
    }
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint32_t result = in < 0 ? ErrnoResult() : 0;
    std::vector<char> buffer(64 * 1024);
    while (result == 0) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n > 0 && !WriteAll(out, buffer.data(), static_cast<std::size_t>(n)))) {
            result = ErrnoResult();
        } else if (n == 0) {
            break;
        }
    }
    if (in >= 0) {
        ::close(in);
    }
    if (::close(out) != 0 && result == 0) {
        result = ErrnoResult();
    }
    if (result == 0) {
        ::chmod(name.data(), 0644);
        if (std::rename(name.data(), to.c_str()) != 0) {
            result = ErrnoResult();
        }
    }
    if (result != 0) {
        ::unlink(name.data());
        return result;
    }
    ::unlink(from.c_str());
    return 0;
}

// Replaces `destination` with the complete temporary file. rename() replaces
// an existing destination in one step, a read-only one included (only the
// directory's permissions matter), so a failed move leaves the old file.
std::uint32_t MoveOntoDestination(const std::string& temporaryPath,
                                  const std::string& destination) {
    if (std::rename(temporaryPath.c_str(), destination.c_str()) == 0) {
        return 0;
    }
    if (errno == EXDEV) {
        return CopyAcross(temporaryPath, destination);
    }
    return ErrnoResult();
}

}  // namespace

std::uint32_t HttpDownloadAttempt(const std::string& url, const std::string& destination,
                                  PartialFile& partial, const DownloadProgressCallback& progress,
                                  int timeoutSeconds, const HttpLimits& limits) {
    std::uint32_t result = HttpTransferToFile(url, partial, progress, timeoutSeconds, limits);
    if (result != 0) {
        return result;
    }
    result = MoveOntoDestination(partial.path, destination);
    if (result != 0) {
        return result;
    }
    if (progress) {
        progress(1.0);
    }
    return 0;
}

std::uint32_t HttpDownloadFile(const std::string& url, const std::string& destination,
                               const DownloadProgressCallback& progress,
                               const HttpRetryPolicy& retry, const HttpLimits& limits) {
    using Clock = std::chrono::steady_clock;
    const bool bounded = limits.totalTime.count() > 0;
    const Clock::time_point deadline = Clock::now() + limits.totalTime;
    // One temporary file per call: retries of this call resume it, other calls
    // never see it.
    PartialFile partial;
    std::uint32_t result = HTTPDL_SHORT_READ;
    for (int attempt = 0; attempt < retry.attempts; ++attempt) {
        HttpLimits attemptLimits = limits;
        if (bounded) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result = ETIMEDOUT;
                break;
            }
            attemptLimits.totalTime = left;
        }
        result = HttpDownloadAttempt(url, destination, partial, progress, kHttpTimeoutSeconds,
                                     attemptLimits);
        if (result == 0) {
            return 0;
        }
        if (result == HTTPDL_TOO_LARGE) {
            break;  // asking again cannot make it shorter
        }
        if (bounded && Clock::now() + retry.pause >= deadline) {
            break;  // no time left for another attempt
        }
        std::this_thread::sleep_for(retry.pause);
    }
    if (!partial.path.empty()) {
        ::unlink(partial.path.c_str());
    }
    return result;
}

}  // namespace update
