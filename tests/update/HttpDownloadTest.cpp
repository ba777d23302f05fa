// The HTTP file fetch against our own misbehaving server and against nginx,
// both on 127.0.0.1.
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
#include "tests/support/NginxServer.h"
#include "tests/support/TestSandbox.h"
#include "update/HttpDownload.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpFault;
using testing_support::HttpTestServer;
using update::HttpRetryPolicy;

constexpr std::size_t kSize = 100000;
const HttpRetryPolicy kQuick{3, std::chrono::milliseconds(0)};

std::string MakePayload(std::size_t size) {
    std::mt19937 random(7);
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

    std::string MakeTemporaryFile(const std::string& contents) const {
        std::string path = sandbox_.Path("tmp/httpPARTIAL.tmp");
        testing_support::WriteFile(path, contents);
        return path;
    }

    std::vector<std::string> Ranges() const {
        std::vector<std::string> ranges;
        for (const auto& r : server_->Requests()) {
            ranges.push_back(r.range);
        }
        return ranges;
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
        FetchCase{"NoContentLength", {Fault(HttpFault::kNoContentLength)}, 9527, {{"", "", ""}}},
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
// length: nothing is written and it is not asked for again.
TEST_F(HttpDownloadTest, ResourceBeyondTheCapIsRefusedOnce) {
    update::HttpLimits limits;
    limits.maxBytes = kSize - 1;
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick, limits),
              update::HTTPDL_TOO_LARGE);
    EXPECT_FALSE(fs::exists(destination()));
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_EQ(server_->Requests().size(), 1u);

    limits.maxBytes = kSize;
    EXPECT_EQ(update::HttpDownloadFile(url(), destination(), {}, kQuick, limits), 0u);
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
// being read, whether the server answers the range with 416 or ignores it.
TEST_F(HttpDownloadTest, CompleteTemporaryFileIsMovedWithoutReading) {
    for (HttpFault::Kind kind : {HttpFault::kNone, HttpFault::kIgnoreRange}) {
        SCOPED_TRACE(kind);
        server_->SetFault("/payload.bin", Fault(kind));
        std::string temporary = MakeTemporaryFile(payload_);
        std::vector<double> calls;
        auto progress = [&](double f) { calls.push_back(f); };
        EXPECT_EQ(update::HttpDownloadAttempt(url(), destination(), temporary, progress, 10), 0u);
        EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(calls, std::vector<double>{1.0});
        EXPECT_EQ(Ranges().back(), "bytes=" + std::to_string(kSize) + "-");
    }
}

TEST_F(HttpDownloadTest, TemporaryFileLongerThanResourceFails) {
    std::string temporary = MakeTemporaryFile(payload_ + "tail");
    EXPECT_EQ(update::HttpDownloadAttempt(url(), destination(), temporary, {}, 10), 9531u);
    EXPECT_FALSE(fs::exists(destination()));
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
    std::string temporary;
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
// an already complete temporary file.
TEST_F(HttpDownloadTest, NginxPlainAndResumed) {
    testing_support::NginxServer nginx(www(), sandbox_.Path("nginx"));
    ASSERT_TRUE(nginx.running()) << testing_support::ReadFile(sandbox_.Path("nginx/error.log"));
    const std::string nginxUrl = nginx.Url("/payload.bin");
    EXPECT_EQ(update::HttpDownloadFile(nginxUrl, destination(), {}, kQuick), 0u);
    EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);

    for (std::size_t present : {kSize / 3, kSize}) {
        SCOPED_TRACE(present);
        fs::remove(destination());
        std::string temporary = MakeTemporaryFile(payload_.substr(0, present));
        EXPECT_EQ(update::HttpDownloadAttempt(nginxUrl, destination(), temporary, {}, 10), 0u);
        EXPECT_TRUE(testing_support::ReadFile(destination()) == payload_);
    }
    EXPECT_TRUE(TemporaryFiles().empty());
}

}  // namespace
