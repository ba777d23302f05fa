#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. It serves the files below one
// directory (GET and HEAD; a single "Range: bytes=a-b" / "bytes=a-" range is
// answered with 206, an unsatisfiable one with 416) and, per path, misbehaves
// on purpose. Each file's answer carries a strong ETag (a hash of its
// contents) and its Last-Modified; a range whose If-Range matches neither is
// ignored (200 with the whole file). It binds port 0 (a free port) and runs
// on its own thread until destroyed. Well-formed responses keep the
// connection alive; faulty ones close it.
//
//   testing_support::HttpTestServer server(dir);
//   server.SetFault("/a.bin", {.kind = HttpFault::kCutHalfway, .count = 1});
//   std::string url = server.Url("/a.bin");   // "http://127.0.0.1:<port>/a.bin"
//   ... fetch ...
//   server.Requests();                        // what arrived, with Range headers
//   HttpTestServer::ETag(bytes);              // the ETag a file of these bytes gets
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct HttpFault {
    enum Kind {
        kNone,
        kStatus,             // `status` with a short text body (404, 429, 503, ...)
        kRedirect,           // 302 to `location`: a path on this server or a full URL
        kNoContentLength,    // 200, the whole body, no Content-Length; ends by closing
        kZeroContentLength,  // 200 with "Content-Length: 0" and no body
        kCutHalfway,         // headers as usual, half of the body, then the connection closes
        kOverrun,            // headers as usual, the body, then `extraBytes` bytes more
        kIgnoreRange,        // 200 with the whole body, even when a range was asked
        kWrongRangeBytes,    // 206 with the asked range's headers but bytes from offset 0
        kMisplacedRange,     // 206 whose Content-Range starts at 0, whatever was asked
        kSlow,               // the normal answer, body in `chunkBytes` pieces `delay` apart
        kRaw,                // `raw` is sent as the whole response, then the connection closes
    };
    Kind kind = kNone;
    int status = 503;
    std::string location;
    std::size_t extraBytes = 100;
    std::size_t chunkBytes = 1024;
    std::chrono::milliseconds delay{20};
    std::string raw;
    // The body as chunks (Transfer-Encoding: chunked, one per piece sent: 64 KiB,
    // or `chunkBytes` with kSlow) instead of after a Content-Length; with
    // kCutHalfway the last chunk never comes.
    bool chunked = false;
    // Which validators the answer carries (If-Range is judged all the same).
    bool sendETag = true;
    bool sendLastModified = true;
    // A broken server: a range is answered even when If-Range does not match.
    bool ignoreIfRange = false;
    // Once this answer has been sent (or cut), the file's contents become
    // these bytes: a file replaced between two requests. Its modification
    // time moves 10 s on, so that Last-Modified changes too.
    std::optional<std::string> replaceWith;
    // How many requests for the path get the fault before the next queued
    // fault (or the normal answer) takes over; -1: all of them.
    int count = -1;
};

struct HttpRequestRecord {
    std::string method;
    std::string path;     // as requested, without the query
    std::string range;    // the Range header's value, empty when none
    std::string target;   // the request line's target, query included
    std::string ifRange;  // the If-Range header's value, empty when none
};

// "%XX" sequences of a request target turned back into their bytes.
std::string PercentDecode(const std::string& text);

class HttpTestServer {
public:
    // Serves the files below `rootDirectory` on `port` (0: a free port).
    explicit HttpTestServer(std::string rootDirectory, std::uint16_t port = 0);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
    std::string Url(const std::string& path) const;

    // Makes requests for `path` (e.g. "/a.bin") misbehave; replaces earlier faults.
    void SetFault(const std::string& path, HttpFault fault);
    // Queues `fault` for `path` behind the faults already set, e.g. a cut
    // connection (count 1) followed by a server that ignores ranges.
    void AddFault(const std::string& path, HttpFault fault);
    void ClearFaults();

    // The ETag of a file holding `contents`, and the Last-Modified of one
    // modified at `time` (seconds since 1970).
    static std::string ETag(const std::string& contents);
    static std::string HttpDate(std::int64_t time);

    // Every request received so far, in order of arrival.
    std::vector<HttpRequestRecord> Requests() const;
    std::size_t RequestCount(const std::string& path) const;

    struct State;  // shared with the connections

private:
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
