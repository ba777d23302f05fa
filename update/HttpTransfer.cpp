// The transfer of one attempt over libcurl. The response's status, length and
// validator are examined when the body begins (or when the response ends
// without one); only then is the temporary file created, opened and
// positioned, or emptied when the response begins the file anew.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diag/common.h"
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

// The value of header `line` when it is the header `name` (with its colon),
// without the surrounding blanks and line end.
std::optional<std::string> HeaderValue(const std::string& line, const char* name) {
    const std::size_t length = std::strlen(name);
    if (line.size() < length || strncasecmp(line.c_str(), name, length) != 0) {
        return std::nullopt;
    }
    std::string value = line.substr(length);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    return value;
}

// A validator the next request may carry in If-Range: printable ASCII of a
// sane length, and for an entity tag a strong one (a weak tag never matches
// in If-Range).
bool UsableValidator(const std::string& value) {
    if (value.empty() || value.size() > 512 || value.rfind("W/", 0) == 0) {
        return false;
    }
    return std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool IsEntityTag(const std::string& validator) {
    return !validator.empty() && validator.front() == '"';
}

// A server's text as it may appear in a log line: printable, and short.
std::string ForLog(const std::string& text) {
    std::string out = text.substr(0, 100);
    for (char& c : out) {
        if (c < 0x20 || c >= 0x7f) {
            c = '?';
        }
    }
    return out;
}

class Transfer {
public:
    Transfer(CURL* curl, const std::string& url, PartialFile& partial,
             const DownloadProgressCallback& progress, std::int64_t maxBytes)
        : curl_(curl), url_(url), partial_(partial), progress_(progress), maxBytes_(maxBytes) {}
    ~Transfer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // The resume point to ask for: the temporary file's length when there is
    // a validator to ask with, otherwise 0 (the resource from its start).
    std::int64_t ResumePoint() {
        const std::int64_t existing = ExistingLength();
        askedRange_ = existing > 0 && UsableValidator(partial_.validator);
        resumeFrom_ = askedRange_ ? existing : 0;
        return resumeFrom_;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string line(data, size * count);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new response (after a redirect or an interim one).
            t->contentRange_.clear();
            t->etag_.clear();
            t->lastModified_.clear();
        } else if (auto range = HeaderValue(line, "Content-Range:")) {
            t->contentRange_ = *range;
        } else if (auto etag = HeaderValue(line, "ETag:")) {
            t->etag_ = *etag;
        } else if (auto modified = HeaderValue(line, "Last-Modified:")) {
            t->lastModified_ = *modified;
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
        if (total_ < 0) {
            // No length: the body is whole where the server ended it.
            if (received_ == 0) {
                Refuse(HTTPDL_NO_LENGTH, "an empty body");
                return result_;
            }
            return 0;
        }
        return received_ == total_ ? 0 : HTTPDL_SHORT_READ;
    }

private:
    bool Stop(std::uint32_t result) {
        stopped_ = true;
        result_ = result;
        return false;
    }

    // Ends the attempt with `result` and logs why.
    bool Refuse(std::uint32_t result, const std::string& why) {
        diag::LogMessage(diag::LogId::kDownloadRefused, url_ + ": " + why);
        return Stop(result);
    }

    // Refuses, and empties the partial file, which no longer fits what the
    // server has: the next attempt starts from zero.
    bool Drop(std::uint32_t result, const std::string& why) {
        if (!partial_.path.empty()) {
            ::truncate(partial_.path.c_str(), 0);
        }
        partial_.validator.clear();
        partial_.total = -1;
        return Refuse(result, why + "; the partial file is dropped");
    }

    std::int64_t ExistingLength() const {
        struct stat st {};
        if (partial_.path.empty() || ::stat(partial_.path.c_str(), &st) != 0) {
            return 0;
        }
        return st.st_size;
    }

    std::string ResponseValidator() const {
        if (IsEntityTag(etag_) && UsableValidator(etag_)) {
            return etag_;
        }
        return UsableValidator(lastModified_) ? lastModified_ : std::string();
    }

    // Why the response to a resumed request describes another version of the
    // resource than the partial file; nothing when it may be the same one.
    std::optional<std::string> OtherVersion() const {
        if (partial_.total >= 0 && total_ != partial_.total) {
            return "its length changed from " + std::to_string(partial_.total) + " to " +
                   std::to_string(total_) + " bytes";
        }
        const std::string& given = IsEntityTag(partial_.validator) ? etag_ : lastModified_;
        if (!given.empty() && given != partial_.validator) {
            return std::string(IsEntityTag(partial_.validator) ? "its ETag" : "its Last-Modified") +
                   " changed from " + ForLog(partial_.validator) + " to " + ForLog(given);
        }
        return std::nullopt;
    }

    std::string Resuming() const {
        return "resuming from byte " + std::to_string(resumeFrom_) + ", ";
    }

    bool TooLarge() {
        return Refuse(HTTPDL_TOO_LARGE, std::to_string(total_) +
                                            " bytes announced, more than the cap of " +
                                            std::to_string(maxBytes_));
    }

    // Status, length, temporary file and resume point; false when the attempt
    // ends here (the result is then set).
    bool Begin() {
        begun_ = true;
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400 && !(status == 416 && askedRange_)) {
            return Stop(static_cast<std::uint32_t>(status));
        }
        if (status == 416) {
            return BeginUnsatisfiable();
        }
        if (status == 206) {
            return BeginPartial();
        }
        return BeginWhole(status);
    }

    // 416 to a resumed request: the resume point is at or after the end, so
    // the temporary file may be complete already.
    bool BeginUnsatisfiable() {
        std::optional<ContentRange> range = ParseContentRange(contentRange_);
        if (!range || range->total < 0) {
            return Drop(416, Resuming() + "the server answered 416 without the resource's length");
        }
        total_ = range->total;
        if (auto why = OtherVersion()) {
            return Drop(HTTPDL_RANGE_MISMATCH, Resuming() + *why);
        }
        if (maxBytes_ > 0 && total_ > maxBytes_) {
            return TooLarge();
        }
        if (resumeFrom_ > total_) {
            return Drop(HTTPDL_PARTIAL_TOO_LONG,
                        Resuming() + "the resource has " + std::to_string(total_) + " bytes only");
        }
        if (resumeFrom_ < total_) {
            return Drop(416, Resuming() + "the server refused the range of a resource of " +
                                 std::to_string(total_) + " bytes");
        }
        return Stop(0);  // complete already: nothing to read
    }

    // 206: a part of the resource, which must continue the partial file.
    bool BeginPartial() {
        std::optional<ContentRange> range = ParseContentRange(contentRange_);
        if (!range || range->first < 0 || range->total <= 0) {
            return Refuse(HTTPDL_NO_LENGTH,
                          "a partial response (206) without the resource's "
                          "length: Content-Range \"" +
                              ForLog(contentRange_) + "\"");
        }
        total_ = range->total;
        if (!askedRange_) {
            // Not asked for: it begins the file, from byte 0 or not at all.
            if (range->first != 0) {
                return Refuse(ESPIPE, "a partial response (206) from byte " +
                                          std::to_string(range->first) + " to a whole request");
            }
            if (maxBytes_ > 0 && total_ > maxBytes_) {
                return TooLarge();
            }
            return OpenFresh();
        }
        if (auto why = OtherVersion()) {
            return Drop(HTTPDL_RANGE_MISMATCH, Resuming() + *why);
        }
        if (maxBytes_ > 0 && total_ > maxBytes_) {
            return TooLarge();
        }
        if (resumeFrom_ > total_) {
            return Drop(HTTPDL_PARTIAL_TOO_LONG,
                        Resuming() + "the resource has " + std::to_string(total_) + " bytes only");
        }
        if (resumeFrom_ == total_) {
            return Stop(0);  // complete already: nothing to read
        }
        // The body must cover the resume point; one that starts earlier is
        // read past up to it.
        if (range->first > resumeFrom_) {
            return Drop(ESPIPE, Resuming() + "the server answered from byte " +
                                    std::to_string(range->first));
        }
        if (!OpenFile(false)) {
            return false;
        }
        received_ = resumeFrom_;
        skip_ = resumeFrom_ - range->first;
        return true;
    }

    // 200 (or another status with the whole resource): the file from byte 0,
    // whatever the temporary file held. To a resumed request it means the
    // resource changed since the file was begun, or the server ignores ranges.
    bool BeginWhole(long status) {
        curl_off_t length = -1;
        curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total_ = length >= 0 ? static_cast<std::int64_t>(length) : -1;
        if (total_ == 0) {
            return Refuse(HTTPDL_NO_LENGTH, "an empty body (Content-Length: 0)");
        }
        if (maxBytes_ > 0 && total_ > maxBytes_) {
            return TooLarge();
        }
        if (askedRange_) {
            diag::LogMessage(diag::LogId::kDownloadRefused,
                             url_ + ": " + Resuming() + "the whole resource came back (status " +
                                 std::to_string(status) +
                                 "): it changed, or the server ignores ranges; fetching it again "
                                 "from byte 0");
        }
        return OpenFresh();
    }

    // The temporary file emptied for this response, which begins it.
    bool OpenFresh() {
        if (!OpenFile(true)) {
            return false;
        }
        received_ = 0;
        skip_ = 0;
        partial_.validator = ResponseValidator();
        partial_.total = total_;
        return true;
    }

    bool OpenFile(bool empty) {
        if (partial_.path.empty()) {
            std::string pattern = platform::TempDirectory() + "httpXXXXXX.tmp";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            int fd = mkstemps(name.data(), 4);
            if (fd < 0) {
                return Stop(ErrnoResult());
            }
            ::close(fd);
            partial_.path = name.data();
        }
        fd_ = ::open(partial_.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (empty ? O_TRUNC : 0),
                     0644);
        if (fd_ < 0) {
            return Stop(ErrnoResult());
        }
        if (!empty) {
            const off_t end = ::lseek(fd_, 0, SEEK_END);
            if (end < 0) {
                return Stop(ErrnoResult());
            }
            if (end != resumeFrom_) {
                return Stop(ESPIPE);  // the file changed under the attempt
            }
        }
        return true;
    }

    bool Consume(const char* data, size_t bytes) {
        std::size_t skipped = static_cast<std::size_t>(std::min<std::int64_t>(skip_, bytes));
        skip_ -= static_cast<std::int64_t>(skipped);
        data += skipped;
        bytes -= skipped;
        while (bytes > 0) {
            std::size_t piece = std::min(bytes, kChunk);
            const std::int64_t after = received_ + static_cast<std::int64_t>(piece);
            if (total_ >= 0 && after > total_) {
                return Refuse(HTTPDL_OVERRUN,
                              "more body than the " + std::to_string(total_) + " bytes announced");
            }
            if (total_ < 0 && maxBytes_ > 0 && after > maxBytes_) {
                return Refuse(HTTPDL_TOO_LARGE, "more than the cap of " +
                                                    std::to_string(maxBytes_) +
                                                    " bytes arrived without a Content-Length");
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
            received_ = after;
            data += piece;
            bytes -= piece;
            if (received_ == total_) {
                return Stop(0);  // no progress call for the last chunk
            }
            if (progress_ && total_ > 0) {
                progress_(static_cast<double>(received_) / static_cast<double>(total_));
            }
        }
        return true;
    }

    CURL* curl_;
    const std::string& url_;
    PartialFile& partial_;
    const DownloadProgressCallback& progress_;
    std::int64_t maxBytes_;
    std::string contentRange_;
    std::string etag_;
    std::string lastModified_;
    int fd_ = -1;
    bool askedRange_ = false;
    std::int64_t resumeFrom_ = 0;
    bool begun_ = false;
    bool stopped_ = false;
    std::uint32_t result_ = 0;
    std::int64_t total_ = -1;  // -1: unknown (no Content-Length)
    std::int64_t received_ = 0;
    std::int64_t skip_ = 0;
};

}  // namespace

std::uint32_t HttpTransferToFile(const std::string& url, PartialFile& partial,
                                 const DownloadProgressCallback& progress, int timeoutSeconds,
                                 const HttpLimits& limits) {
    InitCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        return HTTPDL_NO_BUFFER;
    }
    Transfer transfer(curl.get(), url, partial, progress, limits.maxBytes);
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
    // A resumed request: its range, valid only while the resource is the one
    // the partial file was begun from (otherwise the server sends it whole).
    std::string range;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    if (std::int64_t existing = transfer.ResumePoint(); existing > 0) {
        range = std::to_string(existing) + "-";
        curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
        const std::string ifRange = "If-Range: " + partial.validator;
        headers.reset(curl_slist_append(nullptr, ifRange.c_str()));
        if (!headers) {
            return HTTPDL_NO_BUFFER;
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    }
    CURLcode code = curl_easy_perform(c);
    return transfer.Finish(code);
}

}  // namespace update
