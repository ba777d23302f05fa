// The transfer of one attempt over libcurl. The response's status and length
// are examined when the body begins (or when the response ends without one);
// only then is the temporary file created, opened and positioned.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Paths.h"
#include "update/HttpDownload.h"

namespace update {

namespace {

// Bytes received, written and reported at a time: one buffer of curl's, as
// large as the curl tool's own, so that the fetch keeps pace with it while
// memory stays flat in the file's size.
constexpr std::size_t kChunk = 100 * 1024;
constexpr long kMaxRedirects = 10;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"; TOTAL "*" (unknown) gives -1.
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t total = -1;
};

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    if (value.rfind("bytes ", 0) != 0) {
        return std::nullopt;
    }
    std::size_t slash = value.find('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    ContentRange r;
    std::string span = value.substr(6, slash - 6);
    std::string total = value.substr(slash + 1);
    char* end = nullptr;
    if (span != "*") {
        r.first = std::strtoll(span.c_str(), &end, 10);
        if (end == span.c_str() || *end != '-' || r.first < 0) {
            return std::nullopt;
        }
    }
    if (total != "*") {
        r.total = std::strtoll(total.c_str(), &end, 10);
        if (end == total.c_str() || r.total < 0) {
            return std::nullopt;
        }
    }
    return r;
}

std::uint32_t CurlFailure(CURLcode code, CURL* curl) {
    long osError = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError);
    switch (code) {
        case CURLE_PARTIAL_FILE:
            return HTTPDL_SHORT_READ;
        case CURLE_OPERATION_TIMEDOUT:
            return ETIMEDOUT;
        case CURLE_OUT_OF_MEMORY:
            return ENOMEM;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return EINVAL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return EHOSTUNREACH;
        case CURLE_TOO_MANY_REDIRECTS:
            return ELOOP;
        case CURLE_COULDNT_CONNECT:
            return osError > 0 ? static_cast<std::uint32_t>(osError) : ECONNREFUSED;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return osError > 0 ? static_cast<std::uint32_t>(osError) : ECONNRESET;
        default:
            return osError > 0 ? static_cast<std::uint32_t>(osError) : EIO;
    }
}

class Transfer {
public:
    Transfer(CURL* curl, std::string& temporaryPath, const DownloadProgressCallback& progress,
             std::int64_t maxBytes)
        : curl_(curl), temporaryPath_(temporaryPath), progress_(progress), maxBytes_(maxBytes) {}
    ~Transfer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Length of the temporary file before the request: the resume point to ask for.
    std::int64_t ResumePoint() {
        struct stat st {};
        if (temporaryPath_.empty() || ::stat(temporaryPath_.c_str(), &st) != 0) {
            return 0;
        }
        askedRange_ = st.st_size > 0;
        return st.st_size;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            t->contentRange_.clear();  // a new response (after a redirect)
        } else if (line.size() > 14 && strncasecmp(line.c_str(), "Content-Range:", 14) == 0) {
            std::string value = line.substr(14);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r\n") + 1);
            t->contentRange_ = value;
        }
        return size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t bytes = size * count;
        if (!t->begun_ && !t->Begin()) {
            return 0;  // stop: the result is decided
        }
        return t->Consume(data, bytes) ? bytes : 0;
    }

    // After curl has finished: the result of the attempt.
    std::uint32_t Finish(CURLcode code) {
        if (stopped_) {
            return result_;
        }
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (!begun_) {
            if (code != CURLE_OK) {
                // A failed response's status counts even when its body was cut off.
                return status >= 400 && status != 416 ? static_cast<std::uint32_t>(status)
                                                      : CurlFailure(code, curl_);
            }
            if (!Begin()) {
                return result_;
            }
        }
        if (code != CURLE_OK) {
            return CurlFailure(code, curl_);
        }
        return received_ == total_ ? 0 : HTTPDL_SHORT_READ;
    }

private:
    bool Stop(std::uint32_t result) {
        stopped_ = true;
        result_ = result;
        return false;
    }

    // Status, length, temporary file and resume point; false when the attempt
    // ends here (the result is then set).
    bool Begin() {
        begun_ = true;
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        std::optional<ContentRange> range = ParseContentRange(contentRange_);
        if (status == 416 && askedRange_ && range && range->total >= 0) {
            // The range started at or after the end: the temporary file may
            // already be complete (or longer than the resource).
            total_ = range->total;
            bodyOffset_ = total_;
        } else if (status >= 400) {
            return Stop(static_cast<std::uint32_t>(status));
        } else if (status == 206) {
            if (!range || range->first < 0) {
                return Stop(HTTPDL_NO_LENGTH);
            }
            total_ = range->total;
            bodyOffset_ = range->first;
        } else {
            curl_off_t length = -1;
            curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            total_ = length;
            bodyOffset_ = 0;
        }
        if (total_ <= 0) {
            return Stop(HTTPDL_NO_LENGTH);
        }
        if (maxBytes_ > 0 && total_ > maxBytes_) {
            return Stop(HTTPDL_TOO_LARGE);
        }
        if (temporaryPath_.empty()) {
            std::string pattern = platform::TempDirectory() + "httpXXXXXX.tmp";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            int fd = mkstemps(name.data(), 4);
            if (fd < 0) {
                return Stop(ErrnoResult());
            }
            ::close(fd);
            temporaryPath_ = name.data();
        }
        fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            return Stop(ErrnoResult());
        }
        struct stat st {};
        received_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
        if (received_ > total_) {
            return Stop(HTTPDL_PARTIAL_TOO_LONG);
        }
        if (received_ == total_) {
            return Stop(0);  // complete already: nothing to read
        }
        if (status == 416) {
            return Stop(416);
        }
        if (received_ > 0 && ::lseek(fd_, 0, SEEK_END) < 0) {
            return Stop(ErrnoResult());
        }
        // The body must cover the resume point. A server that ignored the range
        // (200 with the whole body) or answered from an earlier offset is read
        // past up to the resume point instead of being appended.
        if (bodyOffset_ > received_) {
            return Stop(ESPIPE);
        }
        skip_ = received_ - bodyOffset_;
        return true;
    }

    bool Consume(const char* data, size_t bytes) {
        std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(skip_, bytes));
        skip_ -= static_cast<std::int64_t>(skipped);
        data += skipped;
        bytes -= skipped;
        while (bytes > 0) {
            std::size_t piece = std::min(bytes, kChunk);
            if (received_ + static_cast<std::int64_t>(piece) > total_) {
                return Stop(HTTPDL_OVERRUN);
            }
            const char* p = data;
            std::size_t left = piece;
            while (left > 0) {
                ssize_t n = ::write(fd_, p, left);
                if (n < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return Stop(ErrnoResult());
                }
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            received_ += static_cast<std::int64_t>(piece);
            data += piece;
            bytes -= piece;
            if (received_ == total_) {
                return Stop(0);  // no progress call for the last chunk
            }
            if (progress_) {
                progress_(static_cast<double>(received_) / static_cast<double>(total_));
            }
        }
        return true;
    }

    CURL* curl_;
    std::string& temporaryPath_;
    const DownloadProgressCallback& progress_;
    std::int64_t maxBytes_;
    std::string contentRange_;
    int fd_ = -1;
    bool askedRange_ = false;
    bool begun_ = false;
    bool stopped_ = false;
    std::uint32_t result_ = 0;
    std::int64_t total_ = 0;
    std::int64_t bodyOffset_ = 0;
    std::int64_t received_ = 0;
    std::int64_t skip_ = 0;
};

}  // namespace

std::uint32_t HttpTransferToFile(const std::string& url, std::string& temporaryPath,
                                 const DownloadProgressCallback& progress, int timeoutSeconds,
                                 const HttpLimits& limits) {
    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return HTTPDL_NO_BUFFER;
    }
    Transfer transfer(curl.get(), temporaryPath, progress, limits.maxBytes);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "HTTPDOWNLOAD");
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // direct access, never a proxy from the environment
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // the raw bytes
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
    // Time-outs: connecting, and no byte at all for the whole period while receiving.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeoutSeconds));
    if (limits.totalTime.count() > 0) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.totalTime.count()));
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    std::string range;
    if (std::int64_t existing = transfer.ResumePoint(); existing > 0) {
        range = std::to_string(existing) + "-";
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    }
    CURLcode code = curl_easy_perform(c);
    return transfer.Finish(code);
}

}  // namespace update
