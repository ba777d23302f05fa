// The test server's own behaviour, seen through a raw socket so that nothing
// of an HTTP client hides what was really sent.

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/HttpTestServer.h"
#include "tests/support/TestSandbox.h"

namespace {

using testing_support::HttpFault;
using testing_support::HttpTestServer;

// Sends one request with "Connection: close" and returns everything received.
std::string Exchange(std::uint16_t port, const std::string& path, const std::string& range,
                     const std::string& ifRange = "") {
    namespace asio = boost::asio;
    // Each call uses its own io_context and socket, so every request travels on a fresh
    // connection.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // "Connection: close" makes the server close after its answer, so the read below ends at end
    // of stream instead of waiting on a kept-alive connection.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // An empty range or ifRange sends no header at all. The recorded request then shows an empty
    // range, which AnswersAsConfigured compares against.
    if (!range.empty()) {
        request += "Range: " + range + "\r\n";
    }
    if (!ifRange.empty()) {
        request += "If-Range: " + ifRange + "\r\n";
    }
    request += "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string response;
    boost::system::error_code ec;
    // The read runs until an error, normally eof when the server closes. The error code is
    // captured and ignored, so whatever arrived is returned, including a cut body.
    asio::read(socket, asio::dynamic_buffer(response), ec);
    return response;
}

// Returns the text before the first CRLF. Without any CRLF, find gives npos and the whole response
// comes back.
std::string StatusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string& response) {
    // Returns the body raw, after the blank line. For chunked answers it still holds the size
    // lines, hence the "14\r\n..." expectations. Without a blank line it returns an empty string.
    std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

bool HasHeader(const std::string& response, const std::string& header) {
    // Keeps the head through the last header's CRLF, so a header only matches as a whole line:
    // "Content-Length: 2" does not match "Content-Length: 20". Without a blank line, npos + 2
    // wraps to 1 and no header is found.
    std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
    return head.find("\r\n" + header + "\r\n") != std::string::npos;
}

// Each row sets a fault on /data.bin and sends a Range header. It expects an exact status line,
// one whole-line header, an exact raw body, and whether "Content-Length" is absent anywhere in the
// response.
struct ServerCase {
    const char* name;
    HttpFault fault;
    const char* range;
    const char* statusLine;
    std::string header;  // must be present ("" for none)
    std::string body;
    bool noContentLength;
};

// Lets gtest name a failing parameter by c.name instead of dumping its bytes.
void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

// The length 20 is why the table expects "/20" totals and the chunk-size "14" (20 in hex).
const std::string kData = "0123456789abcdefghij";  // 20 bytes

class HttpTestServerCases : public ::testing::TestWithParam<ServerCase> {};

// Every case uses a fresh sandbox and server and sends exactly one request. The test checks that
// only that request was recorded, with its Range as sent.
TEST_P(HttpTestServerCases, AnswersAsConfigured) {
    const ServerCase& c = GetParam();
    testing_support::TestSandbox sandbox;
    testing_support::WriteFile(sandbox.Path("data.bin"), kData);
    HttpTestServer server(sandbox.root());
    server.SetFault("/data.bin", c.fault);
    std::string response = Exchange(server.port(), "/data.bin", c.range);
    EXPECT_EQ(StatusLine(response), c.statusLine);
    if (!c.header.empty()) {
        EXPECT_TRUE(HasHeader(response, c.header)) << response;
    }
    EXPECT_EQ(response.find("Content-Length") == std::string::npos, c.noContentLength) << response;
    EXPECT_EQ(Body(response), c.body);
    // Uses ASSERT so that the [0] below is read only when a record exists.
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].range, c.range);
}

// The other fields keep their defaults, including count -1, so the fault applies to every request.
HttpFault Fault(HttpFault::Kind kind) {
    HttpFault f;
    f.kind = kind;
    return f;
}

HttpFault StatusFault(int status) {
    HttpFault f = Fault(HttpFault::kStatus);
    f.status = status;
    return f;
}

HttpFault RedirectFault() {
    HttpFault f = Fault(HttpFault::kRedirect);
    f.location = "/other.bin";
    return f;
}

// With 3-byte pieces, the 20 bytes go out in 7 pieces with about 30 ms of delay in all. The body
// that arrives equals the plain one.
HttpFault SlowFault() {
    HttpFault f = Fault(HttpFault::kSlow);
    f.chunkBytes = 3;
    f.delay = std::chrono::milliseconds(5);
    return f;
}

// Four extra bytes; the table expects them as "XXXX" after kData.
HttpFault OverrunFault() {
    HttpFault f = Fault(HttpFault::kOverrun);
    f.extraBytes = 4;
    return f;
}

// Combines chunked framing with any kind. The default kNone yields a normal answer sent in chunks.
HttpFault ChunkedFault(HttpFault::Kind kind = HttpFault::kNone) {
    HttpFault f = Fault(kind);
    f.chunked = true;
    return f;
}

// The server sends this text verbatim and closes, which ends Exchange's read.
HttpFault RawFault() {
    HttpFault f = Fault(HttpFault::kRaw);
    f.raw = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HttpTestServerCases,
    ::testing::Values(
        ServerCase{"Plain", {}, "", "HTTP/1.1 200 OK", "Content-Length: 20", kData, false},
        ServerCase{"OpenRange",
                   {},
                   "bytes=15-",
                   "HTTP/1.1 206 Partial Content",
                   "Content-Range: bytes 15-19/20",
                   "fghij",
                   false},
        ServerCase{"ClosedRange",
                   {},
                   "bytes=2-4",
                   "HTTP/1.1 206 Partial Content",
                   "Content-Range: bytes 2-4/20",
                   "234",
                   false},
        ServerCase{"RangeAtEnd",
                   {},
                   "bytes=20-",
                   "HTTP/1.1 416 Range Not Satisfiable",
                   "Content-Range: bytes */20",
                   "",
                   false},
        ServerCase{"NotFound", StatusFault(404), "", "HTTP/1.1 404 Not Found", "", "status 404\n",
                   false},
        ServerCase{"TooMany", StatusFault(429), "", "HTTP/1.1 429 Too Many Requests", "",
                   "status 429\n", false},
        ServerCase{"Unavailable", StatusFault(503), "", "HTTP/1.1 503 Service Unavailable", "",
                   "status 503\n", false},
        ServerCase{"Redirect", RedirectFault(), "", "HTTP/1.1 302 Found", "Location: /other.bin",
                   "", false},
        ServerCase{"NoLength", Fault(HttpFault::kNoContentLength), "", "HTTP/1.1 200 OK", "", kData,
                   true},
        ServerCase{"ZeroLength", Fault(HttpFault::kZeroContentLength), "", "HTTP/1.1 200 OK",
                   "Content-Length: 0", "", false},
        ServerCase{"Cut", Fault(HttpFault::kCutHalfway), "", "HTTP/1.1 200 OK",
                   "Content-Length: 20", kData.substr(0, 10), false},
        ServerCase{"CutRange", Fault(HttpFault::kCutHalfway), "bytes=10-",
                   "HTTP/1.1 206 Partial Content", "Content-Length: 10", "abcde", false},
        ServerCase{"Overrun", OverrunFault(), "", "HTTP/1.1 200 OK", "Content-Length: 20",
                   kData + "XXXX", false},
        ServerCase{"IgnoreRange", Fault(HttpFault::kIgnoreRange), "bytes=10-", "HTTP/1.1 200 OK",
                   "Content-Length: 20", kData, false},
        ServerCase{"WrongBytes", Fault(HttpFault::kWrongRangeBytes), "bytes=10-",
                   "HTTP/1.1 206 Partial Content", "Content-Range: bytes 10-19/20",
                   kData.substr(0, 10), false},
        ServerCase{"MisplacedRange", Fault(HttpFault::kMisplacedRange), "bytes=10-",
                   "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-19/20", kData, false},
        ServerCase{"Slow", SlowFault(), "", "HTTP/1.1 200 OK", "Content-Length: 20", kData, false},
        ServerCase{"Raw", RawFault(), "", "HTTP/1.1 200 OK", "Content-Length: 3", "abc", false},
        ServerCase{"Chunked", ChunkedFault(), "", "HTTP/1.1 200 OK", "Transfer-Encoding: chunked",
                   "14\r\n" + kData + "\r\n0\r\n\r\n", true},
        ServerCase{"ChunkedRange", ChunkedFault(), "bytes=15-", "HTTP/1.1 206 Partial Content",
                   "Content-Range: bytes 15-19/20", "5\r\nfghij\r\n0\r\n\r\n", true},
        // Cut: the last chunk never comes.
        ServerCase{"ChunkedCut", ChunkedFault(HttpFault::kCutHalfway), "", "HTTP/1.1 200 OK",
                   "Transfer-Encoding: chunked", "a\r\n0123456789\r\n", true},
        ServerCase{"Validators",
                   {},
                   "",
                   "HTTP/1.1 200 OK",
                   "ETag: " + HttpTestServer::ETag(kData),
                   kData,
                   false}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

// SetFault then AddFault queues three answers: 503 once, then 429 twice, then the normal answer.
TEST(HttpTestServer, FaultCountRunsOutAndMissingFilesAre404) {
    testing_support::TestSandbox sandbox;
    testing_support::WriteFile(sandbox.Path("data.bin"), kData);
    HttpTestServer server(sandbox.root());
    HttpFault once = StatusFault(503);
    once.count = 1;
    server.SetFault("/data.bin", once);
    HttpFault twice = StatusFault(429);
    twice.count = 2;
    server.AddFault("/data.bin", twice);
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/data.bin", "")),
              "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/data.bin", "")),
              "HTTP/1.1 429 Too Many Requests");
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/data.bin", "")),
              "HTTP/1.1 429 Too Many Requests");
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/data.bin", "")), "HTTP/1.1 200 OK");
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/missing.bin", "")), "HTTP/1.1 404 Not Found");
    // A target that climbs above the root is refused with 404 rather than served from outside the
    // sandbox.
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/../etc/passwd", "")), "HTTP/1.1 404 Not Found");
    // Counts the four /data.bin requests, faulted ones included; requests for other paths are not
    // counted.
    EXPECT_EQ(server.RequestCount("/data.bin"), 4u);
    EXPECT_EQ(server.Url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

// A range is answered only for the version If-Range names (its ETag or its
// Last-Modified); otherwise, or after the file was replaced, the whole file
// comes. A fault can leave the validators out, or ignore If-Range.
TEST(HttpTestServer, IfRangeAndReplacedFiles) {
    testing_support::TestSandbox sandbox;
    testing_support::WriteFile(sandbox.Path("data.bin"), kData);
    // The file's mtime gives the Last-Modified the server will send, turned into text by HttpDate.
    struct stat st {};
    ASSERT_EQ(::stat(sandbox.Path("data.bin").c_str(), &st), 0);
    const std::string etag = HttpTestServer::ETag(kData);
    const std::string date = HttpTestServer::HttpDate(st.st_mtime);
    HttpTestServer server(sandbox.root());

    // A matching ETag in If-Range keeps the range, and the answer also carries the date computed
    // above.
    std::string response = Exchange(server.port(), "/data.bin", "bytes=15-", etag);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(HasHeader(response, "Last-Modified: " + date)) << response;
    EXPECT_EQ(StatusLine(Exchange(server.port(), "/data.bin", "bytes=15-", date)),
              "HTTP/1.1 206 Partial Content");
    // A validator that matches neither gives the whole file. The record keeps the If-Range value
    // exactly as sent.
    EXPECT_EQ(Body(Exchange(server.port(), "/data.bin", "bytes=15-", "\"other\"")), kData);
    EXPECT_EQ(server.Requests().back().ifRange, "\"other\"");

    // With kind kNone and count 1, this is a normal answer without validators, whose range is
    // honoured despite the foreign If-Range.
    HttpFault bare;
    bare.sendETag = false;
    bare.sendLastModified = false;
    bare.ignoreIfRange = true;
    bare.count = 1;
    server.SetFault("/data.bin", bare);
    response = Exchange(server.port(), "/data.bin", "bytes=15-", "\"other\"");
    EXPECT_EQ(Body(response), "fghij");
    // Searches the whole response, so neither validator may appear anywhere.
    EXPECT_EQ(response.find("ETag"), std::string::npos);
    EXPECT_EQ(response.find("Last-Modified"), std::string::npos);

    // The cut answer still carries the first 10 old bytes. Afterwards the file holds "new
    // contents" and its mtime is 10 s later.
    HttpFault replace;
    replace.kind = HttpFault::kCutHalfway;
    replace.replaceWith = "new contents";
    replace.count = 1;
    server.SetFault("/data.bin", replace);
    EXPECT_EQ(Body(Exchange(server.port(), "/data.bin", "")), kData.substr(0, 10));
    EXPECT_EQ(testing_support::ReadFile(sandbox.Path("data.bin")), "new contents");
    // The old ETag no longer matches, so bytes=4- is ignored. The answer is a 200 with the new
    // file and the new file's validators.
    response = Exchange(server.port(), "/data.bin", "bytes=4-", etag);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(response), "new contents");
    EXPECT_TRUE(HasHeader(response, "ETag: " + HttpTestServer::ETag("new contents")));
    EXPECT_TRUE(
        HasHeader(response, "Last-Modified: " + HttpTestServer::HttpDate(st.st_mtime + 10)));
}

// Both requests are pipelined on one connection. If the server closed after the first, the second
// answer would be missing.
TEST(HttpTestServer, KeepsWellFormedConnectionsAlive) {
    namespace asio = boost::asio;
    testing_support::TestSandbox sandbox;
    testing_support::WriteFile(sandbox.Path("data.bin"), kData);
    HttpTestServer server(sandbox.root());
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    // Two pipelined requests; the second asks to close, so reading ends.
    std::string requests =
        "GET /data.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1\r\n\r\n"
        "GET /data.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=18-\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(requests));
    std::string response;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(response), ec);
    // The first answer's 2-byte body "01" is directly followed by the second status line on the
    // same connection.
    EXPECT_NE(response.find("\r\n\r\n01HTTP/1.1 206"), std::string::npos) << response;
    // The last response starts at the final "HTTP/1.1". There bytes=18- of 20 gives "ij".
    EXPECT_EQ(Body(response.substr(response.rfind("HTTP/1.1"))), "ij");
}

}  // namespace
