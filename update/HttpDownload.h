#pragma once
// Fetching one HTTP resource into a local file. The bytes go to a temporary
// file in the temporary directory (prefix "http") first; the destination is
// replaced only when that file is complete. Failed attempts are retried, each
// retry continuing the partial temporary file with a range request that
// carries the first response's validator in If-Range, so that a file replaced
// on the server between two attempts is fetched again from its start and its
// old and new bytes are never joined. Nothing is shown; every refusal (a cap
// passed, a response without a usable length, a range that does not fit the
// partial file) is logged as "Download refused: URL: why". Other failures
// (statuses, time-outs, connections) are left to the callers to report.
//
// Results: 0 on success, otherwise an HTTP status of 400 or more, a system
// error code (errno) or one of the codes below. They share one number space;
// callers test for 0 only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace update {

inline constexpr std::uint32_t HTTPDL_OK = 0;
// An empty body, or a partial response (206) without the resource's length.
// A 200 response without Content-Length (chunked, or ended by closing) is
// read up to the caller's cap; its end is where the server says it is.
inline constexpr std::uint32_t HTTPDL_NO_LENGTH = 9527;
inline constexpr std::uint32_t HTTPDL_SHORT_READ =
    9528;                                              // body ended before the length was reached
inline constexpr std::uint32_t HTTPDL_OVERRUN = 9529;  // more body than the length announced
inline constexpr std::uint32_t HTTPDL_PARTIAL_TOO_LONG =
    9531;  // temporary file longer than the length
inline constexpr std::uint32_t HTTPDL_NO_BUFFER =
    9532;  // the transfer's state could not be allocated
inline constexpr std::uint32_t HTTPDL_TOO_LARGE = 9533;  // longer than the caller's cap
// The partial response belongs to another version of the resource than the
// partial file (another validator or length): the partial file is emptied, so
// that the next attempt fetches the resource from its start.
inline constexpr std::uint32_t HTTPDL_RANGE_MISMATCH = 9534;

// Receives the fraction of the file present locally, in (0, 1]. The read loop
// never reports 1.0; exactly one 1.0 follows the move onto the destination.
// A body of unknown length reports nothing until that 1.0, and a fetch that
// starts again from zero reports from the start again. Runs on the calling
// thread.
using DownloadProgressCallback = std::function<void(double)>;

// How often and how far apart HttpDownloadFile tries.
struct HttpRetryPolicy {
    int attempts = 10;
    std::chrono::milliseconds pause{3000};  // after every failed attempt, the last included
};

// The time-out of one attempt (connecting, and silence while receiving).
inline constexpr int kHttpTimeoutSeconds = 60;

// Bounds of one fetch, so that a broken or hostile server can neither fill
// the disk nor hold the fetch for ever by trickling bytes. A resource longer
// than the cap is refused from its announced length, before any byte is
// written, and not asked for again; a body without a length is counted while
// it arrives and refused (and not asked for again) at the first byte past the
// cap, so the temporary file never holds more than the cap.
struct HttpLimits {
    std::int64_t maxBytes = 0;               // 0: any length
    std::chrono::milliseconds totalTime{0};  // all attempts together; 0: unbounded
};

// The caps of each kind of file the program fetches. The information file and
// a torrent archive are a few KiB in practice; the program itself a few MiB.
inline constexpr HttpLimits kInfoFileLimits{1024 * 1024, std::chrono::minutes(10)};
inline constexpr HttpLimits kArchiveLimits{8 * 1024 * 1024, std::chrono::minutes(15)};
inline constexpr HttpLimits kSignatureLimits{64 * 1024, std::chrono::minutes(10)};
inline constexpr HttpLimits kProgramLimits{512 * 1024 * 1024, std::chrono::minutes(60)};

// What a failed attempt leaves to the next one of the same fetch.
struct PartialFile {
    // The temporary file; empty: none yet (the transfer makes a new unique name).
    std::string path;
    // The If-Range value of a resumed request: the strong ETag of the response
    // that began the file, else its Last-Modified. Empty: none was given, and
    // the next attempt fetches the resource from its start instead of resuming.
    std::string validator;
    // The resource's length as that response announced it; -1: unknown.
    std::int64_t total = -1;
};

// Fetches `url` (ANSI text) into `destination`, whose directory must exist.
// Blocking: returns after the first successful attempt or after the last
// failed one, whose result it returns; the temporary file is then deleted.
// A resource beyond `limits.maxBytes` ends the fetch at once with
// HTTPDL_TOO_LARGE; once `limits.totalTime` has passed, the attempt under way
// is cut and the fetch ends with ETIMEDOUT.
std::uint32_t HttpDownloadFile(const std::string& url, const std::string& destination,
                               const DownloadProgressCallback& progress = {},
                               const HttpRetryPolicy& retry = {}, const HttpLimits& limits = {});

// One attempt: the transfer, then the complete temporary file moved onto the
// destination and the 1.0 progress call. `partial` is read and may be filled
// in; a failed attempt keeps the file for the next one (emptied when it can
// no longer be continued). Here `limits.totalTime` bounds this attempt alone.
std::uint32_t HttpDownloadAttempt(const std::string& url, const std::string& destination,
                                  PartialFile& partial, const DownloadProgressCallback& progress,
                                  int timeoutSeconds, const HttpLimits& limits = {});

// The transfer into the temporary file (created with a new unique name when
// `partial.path` is empty), continued from the file's current length when
// `partial.validator` allows it (Range and If-Range), otherwise from zero.
// A whole response (200) to a resumed request means the file changed (or the
// server ignores ranges): the temporary file is emptied and filled anew from
// that response. A partial response (206, 416) whose validator or length
// differs from the partial file's ends the attempt with
// HTTPDL_RANGE_MISMATCH and an emptied file.
std::uint32_t HttpTransferToFile(const std::string& url, PartialFile& partial,
                                 const DownloadProgressCallback& progress, int timeoutSeconds,
                                 const HttpLimits& limits = {});

// The last system error as a transfer's result (EIO when errno holds none).
std::uint32_t ErrnoResult();

}  // namespace update
