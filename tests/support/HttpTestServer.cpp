#include "tests/support/HttpTestServer.h"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace testing_support {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Upper bound on a request head; a longer head makes the read fail, and the connection closes
// without an answer.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr std::size_t kNormalChunk = 64 * 1024;

// What one response consists of: a head, then body bytes taken from a file
// region followed by `tail`, of which at most `limit` bytes are sent.
struct Plan {
    std::string head;
    std::string filePath;
    std::uint64_t offset = 0;
    // The file region; a length of 0 means no file is opened for the body.
    std::uint64_t length = 0;
    std::string tail;
    // Caps the body bytes actually written, file region and tail together; UINT64_MAX means no
    // cap.
    std::uint64_t limit = UINT64_MAX;
    // Bytes per write; a slow fault lowers it.
    std::size_t chunk = kNormalChunk;
    // The wait after each body write.
    std::chrono::milliseconds delay{0};
    bool close = false;
    // Frames each write as a chunk and ends the body with a last chunk.
    bool chunked = false;
    std::optional<std::string> replaceWith;  // the file's new contents, once sent
};

// Only the headers this server acts on are kept; range and ifRange hold the raw header values,
// empty when absent.
struct Request {
    std::string method;
    std::string target;
    std::string path;
    std::string range;
    std::string ifRange;
    bool keepAlive = true;
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r");
    std::size_t e = s.find_last_not_of(" \t\r");
    // A string of only blanks and carriage returns becomes empty.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// getline leaves the '\r' of each CRLF on the line, and Trim removes it.
std::optional<Request> ParseRequest(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    Request r;
    std::string version;
    std::istringstream first(line);
    if (!(first >> r.method >> r.target >> version)) {
        return std::nullopt;
    }
    // HTTP/1.1 keeps the connection open by default and any other version closes it, unless a
    // Connection header says otherwise.
    r.keepAlive = Trim(version) == "HTTP/1.1";
    while (std::getline(in, line)) {
        std::size_t colon = line.find(':');
        // Lines without a colon, such as the empty line that ends the head, are skipped.
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = Lower(Trim(line.substr(0, colon)));
        std::string value = Trim(line.substr(colon + 1));
        if (name == "range") {
            r.range = value;
        } else if (name == "if-range") {
            r.ifRange = value;
        } else if (name == "connection") {
            // Any Connection value other than close, compared without case, keeps the connection
            // open.
            r.keepAlive = Lower(value) != "close";
        }
    }
    // The path drops the query but stays percent-encoded; it is decoded only when the file is
    // looked up.
    r.path = r.target.substr(0, r.target.find('?'));
    return r;
}

// A single "bytes=a-b", "bytes=a-" or "bytes=-n" range of a body of `size` bytes.
// nullopt: no usable range (served whole); first > second: unsatisfiable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseRange(const std::string& value,
                                                                  std::uint64_t size) {
    // Several ranges or another unit are not served as ranges, so the whole body goes out.
    if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) {
        return std::nullopt;
    }
    std::string range = value.substr(6);
    std::size_t dash = range.find('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    std::string a = Trim(range.substr(0, dash));
    std::string b = Trim(range.substr(dash + 1));
    try {
        if (a.empty()) {
            // Suffix range: for a size of 1000, "bytes=-100" gives 900 to 999, and "bytes=-5000"
            // gives the whole 0 to 999.
            std::uint64_t n = std::stoull(b);
            return std::make_pair(size - std::min<std::uint64_t>(n, size),
                                  size == 0 ? 0 : size - 1);
        }
        std::uint64_t first = std::stoull(a);
        // An open end runs to the last byte and a larger end is clamped: "bytes=900-5000" on 1000
        // bytes gives 900 to 999.
        std::uint64_t last =
            b.empty() ? size - 1 : std::min<std::uint64_t>(std::stoull(b), size - 1);
        if (first >= size) {
            // A start at or past the end is marked unsatisfiable by a first of 1 and a last of 0.
            // "bytes=500-100" also comes back with first above last, and Answer treats it the same
            // way.
            return std::make_pair(std::uint64_t{1}, std::uint64_t{0});
        }
        return std::make_pair(first, last);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 503:
            return "Service Unavailable";
        default:
            // Codes without a case, such as the 400 and 405 that this file also sends, get this
            // generic word.
            return "Status";
    }
}

// `contentLength` < 0: no Content-Length header.
std::string Head(int status, const std::vector<std::string>& headers, std::int64_t contentLength,
                 bool close) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    h += "Server: test-server\r\n";
    for (const std::string& header : headers) {
        h += header + "\r\n";
    }
    if (contentLength >= 0) {
        h += "Content-Length: " + std::to_string(contentLength) + "\r\n";
    }
    // Every head ends with an explicit Connection header that matches whether the server will
    // close after the body.
    h += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    return h;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWhole(const std::filesystem::path& file) {
    // The file is read into memory whole; it is nullopt when the file cannot be opened.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::int64_t ModificationTime(const std::filesystem::path& file) {
    struct stat st {};
    // A failed stat gives 0, which HttpDate renders as the epoch.
    return ::stat(file.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

// The file's contents become `contents` in one step (a new file renamed over
// it), modified 10 s after the old one.
void Replace(const std::string& path, const std::string& contents) {
    // The old time is read before the rename so the new file can be dated 10 s later.
    // Last-Modified has one-second resolution, so a replacement within the same second would
    // otherwise keep the old date, and an If-Range by date would still match.
    const std::int64_t before = ModificationTime(path);
    // The new contents go to a sibling file first so that a reader never sees a half-written file;
    // the rename then swaps it in.
    const std::string fresh = path + ".replacing";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    const timespec later{static_cast<time_t>(before + 10), 0};
    // Access and modification time are both set to the later time.
    const std::array<timespec, 2> times{later, later};
    ::utimensat(AT_FDCWD, fresh.c_str(), times.data(), 0);
    std::filesystem::rename(fresh, path);
}

// A short text body with no file behind it; it goes out as the plan's tail.
Plan TextResponse(int status, const std::string& text, bool close) {
    Plan p;
    p.head =
        Head(status, {"Content-Type: text/plain"}, static_cast<std::int64_t>(text.size()), close);
    p.tail = text;
    p.close = close;
    return p;
}

}  // namespace

// Decodes %XX only when two hex digits follow; a lone or malformed '%' is kept, and '+' stays '+'.
// For example, "a%20b" gives "a b", and "100%" stays "100%".
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() &&
            std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Shared by the test thread and the Asio thread: the mutex guards faults and requests, and the
// other fields are set before the thread starts.
struct HttpTestServer::State {
    std::string root;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    // Keyed by the request path as sent; the front fault of each queue applies to the next request
    // for that path.
    std::map<std::string, std::deque<HttpFault>> faults;
    std::vector<HttpRequestRecord> requests;

    void Accept();
    Plan Answer(const Request& request);
};

namespace {

// One Connection exists per accepted socket. Each pending handler holds a shared_ptr to it, so it
// lives while a read, write or wait is outstanding and is destroyed once none is left. Requests on
// one connection are served strictly one after another.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, HttpTestServer::State& state)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), state_(state) {}

    void ReadRequest() {
        auto self = shared_from_this();
        // Only the head is read; request bodies are never read, which fits GET and HEAD.
        asio::async_read_until(
            socket_, in_, "\r\n\r\n",
            [self](boost::system::error_code ec, std::size_t n) { self->OnRequest(ec, n); });
    }

private:
    void OnRequest(boost::system::error_code ec, std::size_t n) {
        if (ec) {
            Close();
            return;
        }
        // in_ may already hold bytes past the head, such as a pipelined next request; consuming
        // only n keeps them for the next read.
        std::string text(asio::buffers_begin(in_.data()), asio::buffers_begin(in_.data()) + n);
        in_.consume(n);
        std::optional<Request> request = ParseRequest(text);
        if (!request) {
            plan_ = TextResponse(400, "bad request\n", true);
        } else {
            plan_ = state_.Answer(*request);
            // The client's wish to close overrides a plan that would keep the connection open.
            if (!request->keepAlive) {
                plan_.close = true;
            }
        }
        // The file is opened only when the body draws from it, and is positioned at the range's
        // start.
        if (plan_.length > 0) {
            file_.open(plan_.filePath, std::ios::binary);
            file_.seekg(static_cast<std::streamoff>(plan_.offset));
        }
        fileSent_ = 0;
        tailSent_ = 0;
        bodySent_ = 0;
        // The per-answer counters start from zero because one Connection serves many requests.
        replacePending_ = plan_.replaceWith.has_value();
        auto self = shared_from_this();
        // The head goes first; the body follows only if the head was written.
        asio::async_write(socket_, asio::buffer(plan_.head),
                          [self](boost::system::error_code ec2, std::size_t) {
                              ec2 ? self->Close() : self->SendBody();
                          });
    }

    void SendBody() {
        // Each write carries at most one chunk and never goes past limit. With a length of 4096
        // and a limit of 2048, the first write carries 2048 bytes, and the next call finds no room
        // and ends the body.
        std::uint64_t room = std::min<std::uint64_t>(plan_.chunk, plan_.limit - bodySent_);
        chunk_.clear();
        // The body draws on the file region first, then on the tail.
        if (fileSent_ < plan_.length && room > 0) {
            std::size_t want = static_cast<std::size_t>(std::min(room, plan_.length - fileSent_));
            chunk_.resize(want);
            file_.read(chunk_.data(), static_cast<std::streamsize>(want));
            chunk_.resize(static_cast<std::size_t>(file_.gcount()));
            if (chunk_.empty()) {
                Close();  // the file shrank under us
                return;
            }
            fileSent_ += chunk_.size();
        } else if (tailSent_ < plan_.tail.size() && room > 0) {
            std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(room, plan_.tail.size() - tailSent_));
            chunk_.assign(plan_.tail.begin() + static_cast<std::ptrdiff_t>(tailSent_),
                          plan_.tail.begin() + static_cast<std::ptrdiff_t>(tailSent_ + want));
            tailSent_ += want;
        }
        // An empty chunk means either the file region and tail are done or limit left no room.
        // Only the first case gets the last chunk, so a cut chunked body stays unfinished for the
        // client.
        if (chunk_.empty()) {
            // A chunked body ends with its last chunk, unless it was cut.
            if (plan_.chunked && !lastChunkSent_ && bodySent_ == plan_.length + plan_.tail.size()) {
                lastChunkSent_ = true;
                static const std::string kLastChunk = "0\r\n\r\n";
                chunk_.assign(kLastChunk.begin(), kLastChunk.end());
                Write();
                return;
            }
            Finish();
            return;
        }
        bodySent_ += chunk_.size();
        if (plan_.chunked) {
            std::ostringstream size;
            // Chunk framing: 4096 bytes become "1000\r\n", then the data, then "\r\n".
            size << std::hex << chunk_.size() << "\r\n";
            const std::string prefix = size.str();
            chunk_.insert(chunk_.begin(), prefix.begin(), prefix.end());
            chunk_.push_back('\r');
            chunk_.push_back('\n');
        }
        Write();
    }

    void Write() {
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(chunk_),
                          [self](boost::system::error_code ec, std::size_t) {
                              if (ec) {
                                  self->Close();
                              } else if (self->plan_.delay.count() > 0) {
                                  self->timer_.expires_after(self->plan_.delay);
                                  self->timer_.async_wait(
                                      [self](boost::system::error_code) { self->SendBody(); });
                              } else {
                                  self->SendBody();
                              }
                          });
    }

    void Finish() {
        // Clearing the stream's state lets the next request on this connection open a file again
        // after a read hit end of file.
        file_.close();
        file_.clear();
        lastChunkSent_ = false;
        ReplaceFile();
        if (plan_.close) {
            Close();
        } else {
            ReadRequest();
        }
    }

    // The replacement a fault asked for, once its answer has ended.
    void ReplaceFile() {
        // The flag makes the replacement happen once, whether the answer ended normally or the
        // connection was closed.
        if (replacePending_) {
            replacePending_ = false;
            Replace(plan_.filePath, *plan_.replaceWith);
        }
    }

    void Close() {
        ReplaceFile();
        boost::system::error_code ignored;
        // Errors are ignored because the peer may already be gone.
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    HttpTestServer::State& state_;
    asio::streambuf in_{kMaxRequestHead};
    Plan plan_;
    std::ifstream file_;
    std::vector<char> chunk_;
    std::uint64_t fileSent_ = 0;
    std::uint64_t tailSent_ = 0;
    std::uint64_t bodySent_ = 0;
    bool lastChunkSent_ = false;
    bool replacePending_ = false;
};

}  // namespace

void HttpTestServer::State::Accept() {
    // Each accepted connection re-arms the accept, so the loop keeps taking clients until an error
    // ends it.
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
            return;  // the acceptor was closed
        }
        std::make_shared<Connection>(std::move(socket), *this)->ReadRequest();
        Accept();
    });
}

Plan HttpTestServer::State::Answer(const Request& request) {
    HttpFault fault;
    {
        // The request is recorded before its method is checked, so refused requests also appear in
        // Requests().
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(
            {request.method, request.path, request.range, request.target, request.ifRange});
        auto it = faults.find(request.path);
        if (it != faults.end() && !it->second.empty()) {
            HttpFault& current = it->second.front();
            fault = current;
            // A positive count is used up one request at a time, and the fault leaves the queue
            // when it reaches zero. A count of 0 or less keeps the fault at the front for good.
            if (current.count > 0 && --current.count == 0) {
                it->second.pop_front();
            }
        }
    }
    const bool head = request.method == "HEAD";
    // Any method other than GET or HEAD gets 405, and the connection closes.
    if (request.method != "GET" && !head) {
        return TextResponse(405, "method not allowed\n", true);
    }
    // These three faults answer without touching the file. A raw head is sent as given and then
    // the connection closes; the redirect keeps the connection open with an empty body.
    switch (fault.kind) {
        case HttpFault::kStatus:
            return TextResponse(fault.status, "status " + std::to_string(fault.status) + "\n",
                                true);
        case HttpFault::kRedirect: {
            Plan p;
            p.head = Head(302, {"Location: " + fault.location}, 0, false);
            return p;
        }
        case HttpFault::kRaw: {
            Plan p;
            p.head = fault.raw;
            p.close = true;
            return p;
        }
        default:
            break;
    }

    std::string relative = PercentDecode(request.path);
    // The decoded path loses its leading slash and is joined under the root.
    std::filesystem::path file = std::filesystem::path(root) / relative.substr(1);
    std::error_code ec;
    // A path that does not start with '/' or has a ".." segment gets 404, as does anything that is
    // not a regular file.
    bool escapes = relative.empty() || relative[0] != '/' ||
                   relative.find("/../") != std::string::npos ||
                   (relative.size() >= 3 && relative.compare(relative.size() - 3, 3, "/..") == 0);
    if (escapes || !std::filesystem::is_regular_file(file, ec)) {
        return TextResponse(404, "not found\n", false);
    }
    // The whole file is read to learn its size and compute its ETag; the body is later streamed
    // from the file again.
    const std::optional<std::string> contents = ReadWhole(file);
    if (!contents) {
        return TextResponse(404, "not found\n", false);
    }
    const std::uint64_t size = contents->size();
    const std::string etag = HttpTestServer::ETag(*contents);
    const std::string lastModified = HttpTestServer::HttpDate(ModificationTime(file));

    Plan p;
    p.filePath = file.string();
    p.length = size;
    // The replacement applies after any answer about this file, the 416 answer included.
    p.replaceWith = fault.replaceWith;
    int status = 200;
    std::vector<std::string> headers = {"Content-Type: application/octet-stream",
                                        "Accept-Ranges: bytes"};
    if (fault.sendETag) {
        headers.push_back("ETag: " + etag);
    }
    if (fault.sendLastModified) {
        headers.push_back("Last-Modified: " + lastModified);
    }
    auto range = request.range.empty() ? std::nullopt : ParseRange(request.range, size);
    // A range is for the version If-Range names only; another gets the whole file.
    const bool sameVersion = request.ifRange.empty() || request.ifRange == etag ||
                             request.ifRange == lastModified || fault.ignoreIfRange;
    // If-Range counts only on an exact text match with the ETag or the Last-Modified date;
    // otherwise the range is dropped and the full file goes out with 200. ignoreIfRange makes any
    // If-Range match, and kIgnoreRange always serves the whole file.
    if (range && sameVersion && fault.kind != HttpFault::kIgnoreRange) {
        if (range->first > range->second) {
            Plan unsatisfiable;
            headers.push_back("Content-Range: bytes */" + std::to_string(size));
            unsatisfiable.head = Head(416, headers, 0, false);
            unsatisfiable.replaceWith = fault.replaceWith;
            unsatisfiable.filePath = file.string();
            return unsatisfiable;
        }
        status = 206;
        p.offset = range->first;
        // A range of 100 to 199 gives an offset of 100 and a length of 100.
        p.length = range->second - range->first + 1;
        std::uint64_t shownFirst = range->first;
        std::uint64_t shownLast = range->second;
        // The header still names the requested range, but the bytes come from the start: for 100
        // to 199, bytes 0 to 99 go out labelled 100-199.
        if (fault.kind == HttpFault::kWrongRangeBytes) {
            p.offset = 0;
        } else if (fault.kind == HttpFault::kMisplacedRange) {
            p.offset = 0;
            p.length = size;
            shownFirst = 0;
            shownLast = size - 1;
        }
        headers.push_back("Content-Range: bytes " + std::to_string(shownFirst) + "-" +
                          std::to_string(shownLast) + "/" + std::to_string(size));
    }
    std::int64_t contentLength = static_cast<std::int64_t>(p.length);
    switch (fault.kind) {
        case HttpFault::kNoContentLength:
            // With no length, the body ends only when the connection closes.
            contentLength = -1;
            p.close = true;
            break;
        case HttpFault::kZeroContentLength:
            // An empty body is announced and sent, whatever the file holds.
            contentLength = 0;
            p.length = 0;
            p.close = true;
            break;
        case HttpFault::kCutHalfway:
            // Content-Length keeps the full length while only half the bytes go out before the
            // close: 4096 are announced and 2048 sent.
            p.limit = p.length / 2;
            p.close = true;
            break;
        case HttpFault::kOverrun:
            // extraBytes bytes of 'X' follow the announced body; closing after them keeps them
            // from being read as the next answer.
            p.tail.assign(fault.extraBytes, 'X');
            p.close = true;
            break;
        case HttpFault::kSlow:
            // At least one byte per chunk, so SendBody always makes progress.
            p.chunk = std::max<std::size_t>(1, fault.chunkBytes);
            p.delay = fault.delay;
            break;
        default:
            break;
    }
    // Chunked encoding replaces Content-Length; a HEAD answer gets neither.
    if (fault.chunked && !head) {
        headers.push_back("Transfer-Encoding: chunked");
        contentLength = -1;
        p.chunked = true;
    }
    // The head is built last so that the status, Content-Length and Connection reflect every
    // change above.
    p.head = Head(status, headers, contentLength, p.close);
    if (head) {
        // HEAD gets the head a GET would get, Content-Length included, but no body bytes.
        p.length = 0;
        p.tail.clear();
    }
    return p;
}

HttpTestServer::HttpTestServer(std::string rootDirectory, std::uint16_t port)
    : state_(std::make_shared<State>()) {
    state_->root = std::move(rootDirectory);
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // The accept is armed before the thread starts, so io.run has work and does not return at
    // once.
    state_->Accept();
    // A raw pointer is enough here because the destructor joins the thread before state_ is
    // released.
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

HttpTestServer::~HttpTestServer() {
    // Stopping the loop abandons pending handlers; join then waits for run to return.
    state_->io.stop();
    state_->thread.join();
}

std::string HttpTestServer::ETag(const std::string& contents) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : contents) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    std::ostringstream text;
    // std::hex stays in effect, so the size is written in hex too: 4096 bytes end in "-1000\"".
    text << '"' << std::hex << hash << '-' << contents.size() << '"';
    return text.str();
}

// Formats a time as an HTTP date, for example 0 as "Thu, 01 Jan 1970 00:00:00 GMT"; If-Range is
// compared against exactly this text.
std::string HttpTestServer::HttpDate(std::int64_t time) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

std::uint16_t HttpTestServer::port() const {
    // The port is read from the bound socket, so the port the system chose is reported too.
    return state_->acceptor.local_endpoint().port();
}

std::string HttpTestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void HttpTestServer::SetFault(const std::string& path, HttpFault fault) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Drops any faults already queued for the path and leaves only this one.
    state_->faults[path] = {std::move(fault)};
}

void HttpTestServer::AddFault(const std::string& path, HttpFault fault) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // An appended fault takes effect after the faults before it are used up.
    state_->faults[path].push_back(std::move(fault));
}

void HttpTestServer::ClearFaults() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults.clear();
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The copy is taken under the lock, so the caller can read it while the server keeps
    // recording.
    return state_->requests;
}

std::size_t HttpTestServer::RequestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Counts recorded requests whose path equals the given text, query removed and not
    // percent-decoded.
    return static_cast<std::size_t>(
        std::count_if(state_->requests.begin(), state_->requests.end(),
                      [&](const HttpRequestRecord& r) { return r.path == path; }));
}

}  // namespace testing_support
