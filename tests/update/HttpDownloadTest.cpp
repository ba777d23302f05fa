// The HTTP file fetch against our own misbehaving server and against nginx,
// both on 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/HttpTestServer.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TestSandbox.h"
#include "update/HttpDownload.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpFault;
using testing_support::HttpTestServer;
using testing_support::LogRecorder;
using update::HttpRetryPolicy;
using update::PartialFile;

constexpr std::size_t kSize = 100000;
const HttpRetryPolicy kQuick{3, std::chrono::milliseconds(0)};

std::string MakePayload(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
}

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_.ApplyToThisProcess();  // the temporary directory is the sandbox's
        fs::create_directories(www());
        testing_support::WriteFile(www() + "/payload.bin", payload_);
        server_ = std::make_unique<HttpTestServer>(www());
    }

    std::string www() const { return sandbox_.Path("www"); }
    std::string destination() const { return sandbox_.Path("home/payload.bin"); }
    std::string url() const { return server_->Url("/payload.bin"); }

    // Files the fetch left in the temporary directory.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox_.Path("tmp"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // A partial file of an earlier attempt, begun from a response whose
    // validator was `validator` (empty: none).
    PartialFile MakeTemporaryFile(const std::string& contents,
                                  const std::string& validator = "") const {
        std::string path = sandbox_.Path("tmp/httpPARTIAL.tmp");
        testing_support::WriteFile(path, contents);
        return PartialFile{path, validator, -1};
    }

    std::vector<std::string> Ranges() const {
        std::vector<std::string> ranges;
        for (const auto& r : server_->Requests()) {
            ranges.push_back(r.range);
        }
        return ranges;
    }

    std::vector<std::string> IfRanges() const {
        std::vector<std::string> values;
        for (const auto& r : server_->Requests()) {
            values.push_back(r.ifRange);
        }
        return values;
    }

    // The refusals logged for `fetchUrl`, each without its "URL: " prefix.
    static std::vector<std::string> Refusals(const LogRecorder& log, const std::string& fetchUrl) {
        const std::string prefix = "Download refused: " + fetchUrl + ": ";
        std::vector<std::string> found;
        for (const std::string& r : log.records()) {
            const std::size_t at = r.find(prefix);
            if (at != std::string::npos && r.rfind("HttpDownload:40 ", 0) == 0) {
                found.push_back(r.substr(at + prefix.size()));
            }
        }
        return found;
    }

    testing_support::TestSandbox sandbox_;
    std::string payload_ = MakePayload(kSize);
    std::unique_ptr<HttpTestServer> server_;
};

HttpFault Fault(HttpFault::Kind kind, int count = -1) {
    HttpFault f;
    f.kind = kind;
    f.count = count;
    return f;
}

HttpFault Status(int status, int count = -1) {
    HttpFault f = Fault(HttpFault::kStatus, count);
    f.status = status;
    return f;
}

HttpFault Raw(const std::string& raw) {
    HttpFault f = Fault(HttpFault::kRaw);
    f.raw = raw;
    return f;
}

HttpFault Chunked(HttpFault::Kind kind = HttpFault::kNone, int count = -1) {
    HttpFault f = Fault(kind, count);
    f.chunked = true;
    return f;
}

HttpFault Slow() {
    HttpFault f = Fault(HttpFault::kSlow);
    f.chunkBytes = 8192;
    f.delay = std::chrono::milliseconds(5);
    return f;
}

struct FetchCase {
    const char* name;
    std::vector<HttpFault> faults;  // queued on "/payload.bin", in order
    std::uint32_t result;
    // The Range headers of the requests, in order; nullopt: not checked.
    std::optional<std::vector<std::string>> ranges;
};

void PrintTo(const FetchCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpFetchCases : public HttpDownloadTest, public ::testing::WithParamInterface<FetchCase> {};

// Three attempts without pauses; afterwards either the whole file is at the
// destination or nothing is, and no temporary file is left behind.
TEST_P(HttpFetchCases, EndsWithWholeFileOrNothing) {
    const FetchCase& c = GetParam();
    for (const HttpFault& f : c.faults) {
        server_->AddFault("/payload.bin", f);
    }
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick), c.result);
    if (c.result == 0) {
        EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
    } else {
        EXPECT_FALSE(fs::exists(destination()));
    }
    EXPECT_TRUE(TemporaryFiles().empty());
    if (c.ranges) {
        EXPECT_EQ(Ranges(), *c.ranges);
    }
}

const std::string kHalf = "bytes=" + std::to_string(kSize / 2) + "-";
const std::string kThreeQuarters = "bytes=" + std::to_string(kSize * 3 / 4) + "-";

INSTANTIATE_TEST_SUITE_P(
    Server, HttpFetchCases,
    ::testing::Values(
        FetchCase{"Plain", {}, 0, {{""}}},
        FetchCase{"NotFoundEveryAttempt", {Status(404)}, 404, {{"", "", ""}}},
        FetchCase{"UnavailableEveryAttempt", {Status(503)}, 503, {{"", "", ""}}},
        FetchCase{"TooManyRequestsOnce", {Status(429, 1)}, 0, {{"", ""}}},
        // Without a length the body ends where the server ends it: by closing
        // the connection, or with the last chunk.
        FetchCase{"NoContentLength", {Fault(HttpFault::kNoContentLength)}, 0, {{""}}},
        FetchCase{"Chunked", {Chunked()}, 0, {{""}}},
        FetchCase{
            "ZeroContentLength", {Fault(HttpFault::kZeroContentLength)}, 9527, {{"", "", ""}}},
        FetchCase{"CutOnceResumes", {Fault(HttpFault::kCutHalfway, 1)}, 0, {{"", kHalf}}},
        FetchCase{"CutEveryAttempt",
                  {Fault(HttpFault::kCutHalfway)},
                  9528,
                  {{"", kHalf, kThreeQuarters}}},
        // Bytes after the announced length belong to no response: dropped.
        FetchCase{"MoreBytesThanAnnounced", {Fault(HttpFault::kOverrun)}, 0, {{""}}},
        FetchCase{"CutThenRangeIgnored",
                  {Fault(HttpFault::kCutHalfway, 1), Fault(HttpFault::kIgnoreRange)},
                  0,
                  {{"", kHalf}}},
        FetchCase{"CutThenRangeFromStart",
                  {Fault(HttpFault::kCutHalfway, 1), Fault(HttpFault::kMisplacedRange)},
                  0,
                  {{"", kHalf}}},
        FetchCase{"CutThenNotFound",
                  {Fault(HttpFault::kCutHalfway, 1), Status(404)},
                  404,
                  {{"", kHalf, kHalf}}},
        FetchCase{"Slow", {Slow()}, 0, {{""}}},
        FetchCase{"RangeTotalSmallerThanBody",
                  {Raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/5\r\n"
                       "Content-Length: 10\r\n\r\n0123456789")},
                  9529,
                  std::nullopt},
        FetchCase{"RangeOfUnknownTotal",
                  {Raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/*\r\n"
                       "Content-Length: 10\r\n\r\n0123456789")},
                  9527,
                  std::nullopt}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

// A resource longer than the caller's cap is refused from its announced
// length: nothing is written, it is not asked for again, and the log says why.
TEST_F(HttpDownloadTest, ResourceBeyondTheCapIsRefusedOnce) {
    update::HttpLimits limits;
    limits.maxBytes = kSize - 1;
    LogRecorder log;
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick, limits),
              update::HTTPDL_TOO_LARGE);
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(Refusals(log, url()),
              std::vector<std::string>{"100000 bytes announced, more than the cap of 99999"});

    limits.maxBytes = kSize;
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick, limits), 0u);
}

// A body without a length (chunked, or ended by closing the connection) of
// the size an information file or a torrent archive has: accepted up to the
// fetch's cap, counted while it arrives; one byte more is refused at once,
// logged, never asked for again, and leaves nothing behind.
struct NoLengthCase {
    const char* name;
    std::size_t size;
    update::HttpLimits limits;
    std::vector<HttpFault> faults;  // queued on "/payload.bin", in order
    std::uint32_t result;
    std::vector<std::string> refusals;  // logged, without "URL: "
    std::vector<std::string> ranges;
};

void PrintTo(const NoLengthCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpNoLengthCases : public HttpDownloadTest,
                          public ::testing::WithParamInterface<NoLengthCase> {};

TEST_P(HttpNoLengthCases, AcceptedUpToTheCap) {
    const NoLengthCase& c = GetParam();
    const std::string body = MakePayload(c.size, 11);
    testing_support::WriteFile(www() + "/payload.bin", body);
    for (const HttpFault& f : c.faults) {
        server_->AddFault("/payload.bin", f);
    }
    LogRecorder log;
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick, c.limits), c.result);
    if (c.result == 0) {
        EXPECT_TRUE(testing_support::ReadFile(destination()) == body);
    } else {
        EXPECT_FALSE(fs::exists(destination()));
    }
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(Refusals(log, url()), c.refusals);
    EXPECT_EQ(Ranges(), c.ranges);
}

constexpr std::size_t kInfoCap = static_cast<std::size_t>(update::kInfoFileLimits.maxBytes);
constexpr std::size_t kArchiveCap = static_cast<std::size_t>(update::kArchiveLimits.maxBytes);
const std::string kInfoCapPassed =
    "more than the cap of " + std::to_string(kInfoCap) + " bytes arrived without a Content-Length";
const std::string kArchiveCapPassed = "more than the cap of " + std::to_string(kArchiveCap) +
                                      " bytes arrived without a Content-Length";

INSTANTIATE_TEST_SUITE_P(
    Server, HttpNoLengthCases,
    ::testing::Values(
        NoLengthCase{"ChunkedInformationFile",
                     300 * 1024,
                     update::kInfoFileLimits,
                     {Chunked()},
                     0,
                     {},
                     {""}},
        NoLengthCase{"ChunkedInformationFileAtTheCap",
                     kInfoCap,
                     update::kInfoFileLimits,
                     {Chunked()},
                     0,
                     {},
                     {""}},
        NoLengthCase{"ChunkedInformationFilePastTheCap",
                     kInfoCap + 1,
                     update::kInfoFileLimits,
                     {Chunked()},
                     update::HTTPDL_TOO_LARGE,
                     {kInfoCapPassed},
                     {""}},
        NoLengthCase{"ClosedInformationFile",
                     300 * 1024,
                     update::kInfoFileLimits,
                     {Fault(HttpFault::kNoContentLength)},
                     0,
                     {},
                     {""}},
        NoLengthCase{"ClosedInformationFilePastTheCap",
                     kInfoCap + 1,
                     update::kInfoFileLimits,
                     {Fault(HttpFault::kNoContentLength)},
                     update::HTTPDL_TOO_LARGE,
                     {kInfoCapPassed},
                     {""}},
        NoLengthCase{
            "ChunkedArchive", 3 * 1024 * 1024, update::kArchiveLimits, {Chunked()}, 0, {}, {""}},
        NoLengthCase{"ChunkedArchivePastTheCap",
                     kArchiveCap + 1,
                     update::kArchiveLimits,
                     {Chunked()},
                     update::HTTPDL_TOO_LARGE,
                     {kArchiveCapPassed},
                     {""}},
        // Cut before its last chunk: the next attempt continues it.
        NoLengthCase{"ChunkedCutOnceResumes",
                     kSize,
                     update::kInfoFileLimits,
                     {Chunked(HttpFault::kCutHalfway, 1), Chunked()},
                     0,
                     {},
                     {"", kHalf}},
        // An empty body is never a file the program fetches.
        NoLengthCase{"ChunkedEmpty",
                     0,
                     update::kInfoFileLimits,
                     {Chunked()},
                     update::HTTPDL_NO_LENGTH,
                     {"an empty body", "an empty body", "an empty body"},
                     {"", "", ""}}),
    [](const ::testing::TestParamInfo<NoLengthCase>& info) {
        return std::string(info.param.name);
    });

// A file replaced on the server between two attempts (the first cut half-way)
// ends as exactly the new file, never as the old one's first half joined to
// the new one's rest: the resumed request carries the first response's
// validator in If-Range, a whole answer starts the file again from zero, and
// a partial answer of another version drops the partial file.
struct ReplacedCase {
    const char* name;
    std::vector<HttpFault> faults;  // the first one cuts and replaces
    std::vector<std::string> ranges;
    std::vector<std::string> ifRanges;  // "ETAG", "DATE": the first file's
    std::vector<std::string> refusals;  // logged, without "URL: "
    bool sameLength = false;            // the new file as long as the old one
};

void PrintTo(const ReplacedCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpReplacedFileCases : public HttpDownloadTest,
                              public ::testing::WithParamInterface<ReplacedCase> {};

TEST_P(HttpReplacedFileCases, EndsWithExactlyTheNewFile) {
    const ReplacedCase& c = GetParam();
    const std::string fresh = MakePayload(c.sameLength ? kSize : kSize + 1234, 99);
    struct stat st {};
    ASSERT_EQ(::stat((www() + "/payload.bin").c_str(), &st), 0);
    const std::string oldDate = HttpTestServer::HttpDate(st.st_mtime);
    for (HttpFault f : c.faults) {
        if (f.replaceWith) {
            f.replaceWith = fresh;
        }
        server_->AddFault("/payload.bin", f);
    }
    LogRecorder log;
    ASSERT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == fresh);
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(Ranges(), c.ranges);
    std::vector<std::string> ifRanges;
    for (const std::string& v : c.ifRanges) {
        ifRanges.push_back(v == "ETAG"   ? HttpTestServer::ETag(payload_)
                           : v == "DATE" ? oldDate
                                         : v);
    }
    EXPECT_EQ(IfRanges(), ifRanges);
    EXPECT_EQ(Refusals(log, url()), c.refusals);
}

HttpFault CutAndReplaced(HttpFault f = Fault(HttpFault::kCutHalfway)) {
    f.kind = HttpFault::kCutHalfway;
    f.count = 1;
    f.replaceWith = "";  // the new file, filled in by the test
    return f;
}

HttpFault Validators(HttpFault f, bool etag, bool lastModified) {
    f.sendETag = etag;
    f.sendLastModified = lastModified;
    return f;
}

HttpFault IgnoringIfRange(HttpFault f = Fault(HttpFault::kNone)) {
    f.ignoreIfRange = true;
    return f;
}

const std::string kChanged =
    "resuming from byte 50000, the whole resource came back (status 200): it changed, or the "
    "server ignores ranges; fetching it again from byte 0";

INSTANTIATE_TEST_SUITE_P(
    Server, HttpReplacedFileCases,
    ::testing::Values(
        ReplacedCase{"ETag", {CutAndReplaced()}, {"", kHalf}, {"", "ETAG"}, {kChanged}},
        ReplacedCase{
            "ETagSameLength", {CutAndReplaced()}, {"", kHalf}, {"", "ETAG"}, {kChanged}, true},
        ReplacedCase{"LastModifiedOnly",
                     {CutAndReplaced(Validators(Fault(HttpFault::kNone), false, true)),
                      Validators(Fault(HttpFault::kNone), false, true)},
                     {"", kHalf},
                     {"", "DATE"},
                     {kChanged}},
        // Nothing to ask If-Range with: no resume at all.
        ReplacedCase{"NoValidator",
                     {CutAndReplaced(Validators(Fault(HttpFault::kNone), false, false)),
                      Validators(Fault(HttpFault::kNone), false, false)},
                     {"", ""},
                     {"", ""},
                     {}},
        ReplacedCase{"Chunked",
                     {CutAndReplaced(Chunked()), Chunked()},
                     {"", kHalf},
                     {"", "ETAG"},
                     {kChanged}},
        // A broken server answers the range of the new file: its ETag tells.
        ReplacedCase{
            "ServerIgnoresIfRange",
            {CutAndReplaced(), IgnoringIfRange(Fault(HttpFault::kNone, 1))},
            {"", kHalf, ""},
            {"", "ETAG", ""},
            {"resuming from byte 50000, its ETag changed from " +
             HttpTestServer::ETag(MakePayload(kSize)) + " to " +
             HttpTestServer::ETag(MakePayload(kSize, 99)) + "; the partial file is dropped"},
            true},
        // ... or, without validators in the partial answer, its length.
        ReplacedCase{"ServerIgnoresIfRangeWithoutValidators",
                     {CutAndReplaced(),
                      IgnoringIfRange(Validators(Fault(HttpFault::kNone, 1), false, false))},
                     {"", kHalf, ""},
                     {"", "ETAG", ""},
                     {"resuming from byte 50000, its length changed from 100000 to 101234 "
                      "bytes; the partial file is dropped"}}),
    [](const ::testing::TestParamInfo<ReplacedCase>& info) {
        return std::string(info.param.name);
    });

// The same file on both attempts resumes where the first stopped, asking
// with the first answer's ETag; a server that then sends the whole file
// anyway has it written from zero.
TEST_F(HttpDownloadTest, UnchangedFileResumesWithIfRange) {
    for (HttpFault::Kind second : {HttpFault::kNone, HttpFault::kIgnoreRange}) {
        SCOPED_TRACE(second);
        server_ = std::make_unique<HttpTestServer>(www());
        server_->AddFault("/payload.bin", Fault(HttpFault::kCutHalfway, 1));
        server_->AddFault("/payload.bin", Fault(second));
        LogRecorder log;
        ASSERT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick), 0u);
        EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
        EXPECT_EQ(Ranges(), (std::vector<std::string>{"", kHalf}));
        EXPECT_EQ(IfRanges(), (std::vector<std::string>{"", HttpTestServer::ETag(payload_)}));
        EXPECT_EQ(Refusals(log, url()), second == HttpFault::kNone
                                            ? std::vector<std::string>{}
                                            : std::vector<std::string>{kChanged});
    }
}

// A server that trickles (never silent long enough for the per-attempt
// time-out) is cut when the whole fetch's time is up, and no retry follows.
TEST_F(HttpDownloadTest, TricklingServerEndsAtTheTotalTimeBound) {
    HttpFault trickle = Fault(HttpFault::kSlow);
    trickle.chunkBytes = 100;
    trickle.delay = std::chrono::milliseconds(100);  // 100 s for the whole payload
    server_->SetFault("/payload.bin", trickle);
    update::HttpLimits limits;
    limits.totalTime = std::chrono::milliseconds(1500);
    const update::HttpRetryPolicy retry{10, std::chrono::milliseconds(200)};
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, retry, limits),
              static_cast<std::uint32_t>(ETIMEDOUT));
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(HttpDownloadTest, FollowsRedirects) {
    HttpFault redirect = Fault(HttpFault::kRedirect);
    redirect.location = "/payload.bin";
    server_->SetFault("/moved.bin", redirect);
    EXPECT_EQ(update::HttpDownloadFile(server_->Url("/moved.bin"), destination(), {}, kQuick), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
    EXPECT_EQ(server_->RequestCount("/payload.bin"), 1u);
}

// A complete temporary file from an earlier attempt is moved without any body
// being read when the server answers its range with 416 for the same version.
TEST_F(HttpDownloadTest, CompleteTemporaryFileIsMovedWithoutReading) {
    PartialFile temporary = MakeTemporaryFile(payload_, HttpTestServer::ETag(payload_));
    std::vector<double> calls;
    auto progress = [&](double f) { calls.push_back(f); };
    EXPECT_EQ(update::HttpDownloadAttempt(url(), destination(), temporary, progress, 10), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
    EXPECT_FALSE(fs::exists(temporary.path));
    EXPECT_EQ(calls, std::vector<double>{1.0});
    EXPECT_EQ(Ranges().back(), "bytes=" + std::to_string(kSize) + "-");
    EXPECT_EQ(IfRanges().back(), HttpTestServer::ETag(payload_));
}

// A complete temporary file is never trusted beyond what the server says: a
// whole answer (the range ignored, or no validator to ask with) is written
// again from zero, and a file of another version is replaced by the new one.
TEST_F(HttpDownloadTest, TemporaryFileIsRewrittenFromAWholeAnswer) {
    const std::string other = MakePayload(kSize, 5);
    struct Case {
        const char* name;
        HttpFault fault;
        std::string contents;
        std::string validator;
        std::string range;
    };
    const std::string all = "bytes=" + std::to_string(kSize) + "-";
    for (const Case& c : {Case{"range ignored", Fault(HttpFault::kIgnoreRange), payload_,
                               HttpTestServer::ETag(payload_), all},
                          Case{"no validator", Fault(HttpFault::kNone), payload_, "", ""},
                          Case{"another version", Fault(HttpFault::kNone), other,
                               HttpTestServer::ETag(other), all}}) {
        SCOPED_TRACE(c.name);
        server_->SetFault("/payload.bin", c.fault);
        PartialFile temporary = MakeTemporaryFile(c.contents, c.validator);
        EXPECT_EQ(update::HttpDownloadAttempt(url(), destination(), temporary, {}, 10), 0u);
        EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
        EXPECT_EQ(Ranges().back(), c.range);
        EXPECT_EQ(temporary.validator, HttpTestServer::ETag(payload_));
        EXPECT_EQ(temporary.total, static_cast<std::int64_t>(kSize));
    }
}

// A temporary file longer than the resource cannot belong to it: refused,
// logged and emptied, so that the next attempt starts from zero.
TEST_F(HttpDownloadTest, TemporaryFileLongerThanResourceFails) {
    PartialFile temporary = MakeTemporaryFile(payload_ + "tail", HttpTestServer::ETag(payload_));
    LogRecorder log;
    EXPECT_EQ(update::HttpDownloadAttempt(url(), destination(), temporary, {}, 10), 9531u);
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_EQ(fs::file_size(temporary.path), 0u);
    EXPECT_EQ(temporary.validator, "");
    EXPECT_EQ(Refusals(log, url()),
              std::vector<std::string>{"resuming from byte 100004, the resource has 100000 bytes "
                                       "only; the partial file is dropped"});
    EXPECT_EQ(update::HttpDownloadAttempt(url(), destination(), temporary, {}, 10), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
    EXPECT_EQ(Ranges().back(), "");
}

TEST_F(HttpDownloadTest, ReadOnlyDestinationIsReplaced) {
    testing_support::WriteFile(destination(), "old contents");
    fs::permissions(destination(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
}

// Every attempt fails at the move; the later ones find the temporary file
// complete and read nothing. The last deletes it.
TEST_F(HttpDownloadTest, DestinationThatCannotBeReplaced) {
    fs::create_directories(destination() + "/occupied");
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick),
              static_cast<std::uint32_t>(EISDIR));
    EXPECT_TRUE(TemporaryFiles().empty());
    const std::string complete = "bytes=" + std::to_string(kSize) + "-";
    EXPECT_EQ(Ranges(), (std::vector<std::string>{"", complete, complete}));
}

TEST_F(HttpDownloadTest, RefusedTemporaryFileGivesSystemError) {
    setenv("TMPDIR", sandbox_.Path("missing").c_str(), 1);
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, {1, std::chrono::milliseconds(0)}),
              static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(HttpDownloadTest, ConnectionFailuresGiveSystemErrors) {
    PartialFile temporary;
    std::string closedPort =
        "http://127.0.0.1:" + std::to_string(testing_support::PickFreePort()) + "/payload.bin";
    EXPECT_EQ(update::HttpTransferToFile(closedPort, temporary, {}, 10),
              static_cast<std::uint32_t>(ECONNREFUSED));

    HttpFault stall = Fault(HttpFault::kSlow);
    stall.chunkBytes = 1;
    stall.delay = std::chrono::seconds(30);
    server_->SetFault("/payload.bin", stall);
    EXPECT_EQ(update::HttpTransferToFile(url(), temporary, {}, 1),
              static_cast<std::uint32_t>(ETIMEDOUT));
}

// The read loop reports growing fractions below 1; exactly one 1.0 follows
// the move, also across a resumed attempt.
TEST_F(HttpDownloadTest, ProgressCallbackContract) {
    // The resumed half comes in small pieces, so the read loop reports several times.
    server_->SetFault("/payload.bin", Fault(HttpFault::kCutHalfway, 1));
    server_->AddFault("/payload.bin", Slow());
    std::vector<double> calls;
    auto progress = [&](double f) { calls.push_back(f); };
    ASSERT_EQ(update::HttpDownloadFile(url(), destination(), progress, kQuick), 0u);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.back(), 1.0);
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        EXPECT_GT(calls[i], 0.0);
        EXPECT_LT(calls[i], 1.0);
        if (i > 0) {
            EXPECT_GT(calls[i], calls[i - 1]);
        }
    }
}

// The plain path against a real web server: a fresh fetch, a resumed one and
// an already complete temporary file, asked for with nginx's ETag or
// Last-Modified; and a file replaced since the partial one was begun, which
// nginx answers whole.
TEST_F(HttpDownloadTest, NginxPlainAndResumed) {
    testing_support::NginxServer nginx(www(), sandbox_.Path("nginx"));
    ASSERT_TRUE(nginx.running()) << testing_support::ReadFile(sandbox_.Path("nginx/error.log"));
    const std::string nginxUrl = nginx.Url("/payload.bin");
    PartialFile first;
    EXPECT_EQ(update::HttpDownloadAttempt(nginxUrl, destination(), first, {}, 10), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
    const std::string etag = first.validator;
    ASSERT_EQ(etag.front(), '"');
    struct stat st {};
    ASSERT_EQ(::stat((www() + "/payload.bin").c_str(), &st), 0);
    const std::string date = HttpTestServer::HttpDate(st.st_mtime);

    for (const std::string& validator : {etag, date}) {
        for (std::size_t present : {kSize / 3, kSize}) {
            SCOPED_TRACE(validator + " " + std::to_string(present));
            fs::remove(destination());
            PartialFile temporary = MakeTemporaryFile(payload_.substr(0, present), validator);
            LogRecorder log;
            EXPECT_EQ(update::HttpDownloadAttempt(nginxUrl, destination(), temporary, {}, 10), 0u);
            EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
            EXPECT_TRUE(Refusals(log, nginxUrl).empty());
        }
    }

    // Replaced (another length and time): the old validators no longer match.
    const std::string fresh = MakePayload(kSize + 10, 3);
    testing_support::WriteFile(www() + "/payload.bin", fresh);
    const timespec later{st.st_mtime + 10, 0};
    const timespec times[2] = {later, later};
    ASSERT_EQ(::utimensat(AT_FDCWD, (www() + "/payload.bin").c_str(), times, 0), 0);
    for (const std::string& validator : {etag, date}) {
        SCOPED_TRACE(validator);
        PartialFile temporary = MakeTemporaryFile(payload_.substr(0, kSize / 2), validator);
        temporary.total = kSize;
        LogRecorder log;
        EXPECT_EQ(update::HttpDownloadAttempt(nginxUrl, destination(), temporary, {}, 10), 0u);
        EXPECT_TRUE(testing_support::ReadFile(destination()) == fresh);
        EXPECT_EQ(Refusals(log, nginxUrl), std::vector<std::string>{kChanged});
    }
    EXPECT_TRUE(TemporaryFiles().empty());
}

}  // namespace
