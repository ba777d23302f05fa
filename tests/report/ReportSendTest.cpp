// The report's query string and its GET against real endpoints on
// 127.0.0.1: the recording test server, and a socket that never answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <filesystem>
#include <regex>

#include "config/StartupSettings.h"
#include "platform/HostAddress.h"
#include "report/StatisticsReport.h"
#include "tests/report/ReportTestSupport.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TestSandbox.h"

namespace {

using report_testing::Field;
using report_testing::QueryPairs;
using report_testing::ReportKeys;
using testing_support::HttpFault;
using testing_support::HttpTestServer;

// --- the query string ---------------------------------------------------------

TEST(BuildReportQuery, AllEighteenFieldsInOrderWithNothingBetweenThem) {
    // Each field gets a distinct value so the expected string pins its position; caller and type
    // are never set here yet are sent as REZA_3.6.1 and 5.
    report::ReportFields f;
    f.userIp = "127.0.0.1";
    f.uid = "84FFD3F1327729431DF22D866272E5C4";
    f.url = "Game/data1.bin";
    // A negative result is sent with its sign.
    f.result = -1;
    // The snapshot supplies the totals (5000, 600), the speeds (70, 8) and the progress, where
    // 99.9 is sent as 99, truncated rather than rounded; downloadbytes 4000 comes from the field,
    // not the snapshot.
    f.snapshot = std::make_shared<zalt::downloader::detial::transfers>(
        zalt::downloader::detial::transfers{5000, 600, 70, 8, 99.9f});
    f.downloadBytes = 4000;
    f.uploadBytes = 500;
    f.downloadTime = 12;
    f.p2pBytes = 1;
    f.p2spBytes = 2;
    f.utpBytes = 3;
    f.processName = "ReVudovizazo";
    EXPECT_EQ(report::BuildReportQuery(f),
              "userip=127.0.0.1&uid=84FFD3F1327729431DF22D866272E5C4&url=Game/data1.bin"
              "&caller=REZA_3.6.1&type=5&result=-1&totaldownloadbytes=5000&totaluploadbytes=600"
              "&progress=99&downloadbytes=4000&uploadbytes=500&downloadspeed=70&uploadspeed=8"
              "&downloadtime=12&p2pdownloadbytes=1&p2spdownloadbytes=2&utpdownloadbytes=3"
              "&processName=ReVudovizazo");
}

TEST(BuildReportQuery, ANullTaskSendsZerosAndAnEmptyPathButTheHostFacts) {
    // With no task every counter stays zero and url stays empty; GatherHostFields then fills in
    // the address, uid and process name.
    report::ReportFields f = report::GatherTaskFields(7, nullptr);
    report::GatherHostFields(f);
    // The query is prefixed with a path because the helpers split at the first '?', as in a
    // recorded target.
    const std::string target = "/stat?" + report::BuildReportQuery(f);
    std::vector<std::string> keys;
    for (const auto& [key, value] : QueryPairs(target)) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, ReportKeys());
    EXPECT_EQ(Field(target, "userip"), platform::HostIpv4Address());
    // The uid must be exactly 32 upper-case hexadecimal digits.
    EXPECT_TRUE(std::regex_match(Field(target, "uid"), std::regex("[0-9A-F]{32}")));
    EXPECT_EQ(Field(target, "url"), "");
    EXPECT_EQ(Field(target, "caller"), "REZA_3.6.1");
    EXPECT_EQ(Field(target, "type"), "5");
    EXPECT_EQ(Field(target, "result"), "7");
    for (const char* zero : {"totaldownloadbytes", "totaluploadbytes", "progress", "downloadbytes",
                             "uploadbytes", "downloadspeed", "uploadspeed", "downloadtime",
                             "p2pdownloadbytes", "p2spdownloadbytes", "utpdownloadbytes"}) {
        EXPECT_EQ(Field(target, zero), "0") << zero;
    }
    // processName is the running executable's name, here the test binary.
    EXPECT_EQ(Field(target, "processName"), "report_tests");
}

// One row of the encoding table: the path given, and how it must appear between &url= and
// &caller=.
struct EncodeCase {
    const char* name;
    std::string value;
    std::string sent;
};

// Prints only the case name, so gtest output never shows the raw control or Latin-1 bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportValueEncodingTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ReportValueEncodingTest, OnlyWhatWouldBreakTheUrlIsEncoded) {
    report::ReportFields f;
    f.url = GetParam().value;
    const std::string query = report::BuildReportQuery(f);
    // The value is cut out from just after "&url=" (5 characters) to the next key, caller, which
    // follows it in the fixed order.
    const std::size_t from = query.find("&url=") + 5;
    EXPECT_EQ(query.substr(from, query.find("&caller=") - from), GetParam().sent);
    // Decoding the sent form must give back the original bytes.
    EXPECT_EQ(Field("/?" + query, "url"), GetParam().value) << "decodes back";
}

// Letters, digits, '-', '_', '.', '/' and parentheses pass unchanged, while space, &, #, %, +,
// control bytes, bytes above 0x7F and backslash become %XX in upper-case hex; an unencoded & would
// have added a second result field.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportValueEncodingTest,
    ::testing::Values(EncodeCase{"PlainPath", "Game/data-1_(a).bin", "Game/data-1_(a).bin"},
                      EncodeCase{"Blank", "my game.bin", "my%20game.bin"},
                      EncodeCase{"Ampersand", "a&result=9", "a%26result=9"},
                      EncodeCase{"Hash", "a#b", "a%23b"}, EncodeCase{"Percent", "100%", "100%25"},
                      EncodeCase{"Plus", "a+b", "a%2Bb"},
                      EncodeCase{"ControlCharacter", "a\tb\x01", "a%09b%01"},
                      EncodeCase{"Latin1Byte", "caf\xE9.bin", "caf%E9.bin"},
                      EncodeCase{"Backslash", "dir\\file", "dir%5Cfile"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostAddress, AHostNameThatDoesNotResolveGivesNothing) {
    // A label longer than 63 characters cannot even be asked for: nothing
    // leaves the machine.
    const std::string name = std::string(64, 'a') + ".invalid";
    EXPECT_EQ(platform::Ipv4AddressOf(name.c_str()), "");
    // An empty name gives nothing as well, while localhost resolves to the loopback address.
    EXPECT_EQ(platform::Ipv4AddressOf(""), "");
    EXPECT_EQ(platform::Ipv4AddressOf("localhost"), "127.0.0.1");
}

// --- the GET -------------------------------------------------------------------

class ReportEndpointTest : public ::testing::Test {
protected:
    // Each test gets its own sandbox and a server that answers /stat with 200.
    void SetUp() override {
        std::filesystem::create_directories(sandbox_.Path("www"));
        testing_support::WriteFile(sandbox_.Path("www/stat"), "ok\n");
        server_ = std::make_unique<HttpTestServer>(sandbox_.Path("www"));
    }
    // The statistics URL is process-wide, so it is cleared for the next test.
    void TearDown() override { config::SetStatisticsUrl(""); }

    testing_support::TestSandbox sandbox_;
    std::unique_ptr<HttpTestServer> server_;
};

// Builds a fault that makes the server answer with the given status.
HttpFault StatusFault(int status) {
    HttpFault fault;
    fault.kind = HttpFault::kStatus;
    fault.status = status;
    return fault;
}

// Builds a fault that sends these exact bytes as the whole response.
HttpFault RawFault(std::string raw) {
    HttpFault fault;
    fault.kind = HttpFault::kRaw;
    fault.raw = std::move(raw);
    return fault;
}

struct StatusCase {
    const char* name;
    HttpFault fault;
    bool ok;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpGetStatusOkTest : public ReportEndpointTest,
                            public ::testing::WithParamInterface<StatusCase> {};

// Whatever the answer, the first request must have been a GET for exactly the given target.
TEST_P(HttpGetStatusOkTest, OnlyAFinalTwoHundredCounts) {
    server_->SetFault("/stat", GetParam().fault);
    EXPECT_EQ(report::HttpGetStatusOk(server_->Url("/stat?result=7").c_str()), GetParam().ok);
    ASSERT_GE(server_->RequestCount("/stat"), 1u);
    EXPECT_EQ(server_->Requests().front().method, "GET");
    EXPECT_EQ(server_->Requests().front().target, "/stat?result=7");
}

// Only 200 is true, so 204 fails even though it is a success code; a stalled 200 still counts
// because the status line decides.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpGetStatusOkTest,
    ::testing::Values(
        StatusCase{"Ok", {}, true},
        StatusCase{"NoContent", RawFault("HTTP/1.1 204 No Content\r\n\r\n"), false},
        StatusCase{"NotFound", StatusFault(404), false},
        StatusCase{"ServerError", StatusFault(500), false},
        // The answer's head arrives, its body never ends: 200 is enough.
        StatusCase{"OkWithAStalledBody",
                   RawFault("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The redirect is followed, the page it points to is requested exactly once, and that page's 200
// decides.
TEST_F(ReportEndpointTest, ARedirectIsFollowedToItsFinalStatus) {
    testing_support::WriteFile(sandbox_.Path("www/moved"), "ok\n");
    HttpFault redirect;
    redirect.kind = HttpFault::kRedirect;
    redirect.location = "/moved";
    server_->SetFault("/stat", redirect);
    EXPECT_TRUE(report::HttpGetStatusOk(server_->Url("/stat?x=1").c_str()));
    EXPECT_EQ(server_->RequestCount("/moved"), 1u);
}

TEST(HttpGetStatusOk, AnEndpointThatIsDownFails) {
    std::string url;
    {
        // The server is destroyed when this block ends, so the URL names a port where it no longer
        // listens.
        testing_support::TestSandbox sandbox;
        HttpTestServer gone(sandbox.root());
        url = gone.Url("/stat?result=7");
    }
    EXPECT_FALSE(report::HttpGetStatusOk(url.c_str()));
}

TEST(HttpGetStatusOk, AnEndpointThatNeverAnswersIsGivenUp) {
    report_testing::SilentEndpoint silent;
    // The endpoint accepts but never answers, so the call must end by itself with false.
    EXPECT_FALSE(report::HttpGetStatusOk(silent.Url("/stat?result=7").c_str()));
    std::string line;
    ASSERT_TRUE(silent.NextRequest(line));
    EXPECT_EQ(line, "GET /stat?result=7 HTTP/1.1");
    // False here means the client closed its end instead of still waiting for an answer.
    EXPECT_FALSE(silent.ClientStillWaiting());
}

// Empty, null, a bare query and a file URL are each refused without a request.
TEST(HttpGetStatusOk, AUrlWithoutAWebSchemeIsNotTried) {
    EXPECT_FALSE(report::HttpGetStatusOk(""));
    EXPECT_FALSE(report::HttpGetStatusOk(nullptr));
    EXPECT_FALSE(report::HttpGetStatusOk("userip=1.2.3.4&uid=X"));
    EXPECT_FALSE(report::HttpGetStatusOk("file:///etc/hostname"));
}

// Both reports form exactly one query appended to the base URL, starting with userip and carrying
// all 18 keys, and the uid stays the same between them.
TEST_F(ReportEndpointTest, EachReportIsTheBaseUrlAndExactlyOneQuery) {
    config::SetStatisticsUrl(server_->Url("/stat?"));
    EXPECT_TRUE(report::SendStatisticsReport(7, nullptr));
    EXPECT_TRUE(report::SendStatisticsReport(-2, nullptr));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, "/stat");
        EXPECT_EQ(std::count(r.target.begin(), r.target.end(), '?'), 1);
        EXPECT_EQ(r.target.rfind("/stat?userip=", 0), 0u) << r.target;
        EXPECT_EQ(QueryPairs(r.target).size(), ReportKeys().size());
    }
    EXPECT_EQ(Field(requests[0].target, "result"), "7");
    EXPECT_EQ(Field(requests[1].target, "result"), "-2");
    EXPECT_EQ(Field(requests[0].target, "uid"), Field(requests[1].target, "uid"));
}

// A 404 makes the blocking send return false.
TEST_F(ReportEndpointTest, AFailingAnswerMakesTheReportFalse) {
    config::SetStatisticsUrl(server_->Url("/stat?"));
    server_->SetFault("/stat", StatusFault(404));
    EXPECT_FALSE(report::SendStatisticsReport(8, nullptr));
    EXPECT_EQ(server_->RequestCount("/stat"), 1u) << "sent once, never retried";
}

// With no statistics URL, neither the blocking send nor the posted report reaches the server, even
// after a flush.
TEST_F(ReportEndpointTest, AMissingStatisticsUrlSendsNothing) {
    config::SetStatisticsUrl("");
    EXPECT_FALSE(report::SendStatisticsReport(7, nullptr));
    report::PostStatisticsReport(8, nullptr);
    report::FlushStatisticsReports(std::chrono::seconds(20));
    EXPECT_TRUE(server_->Requests().empty());
}

// A separate program posts one report with code 4 and exits; the report must still arrive, named
// after that program.
TEST_F(ReportEndpointTest, AReportPostedAsTheProgramEndsStillGoesOut) {
    QProcess probe;
    probe.setProcessEnvironment(sandbox_.Environment());
    probe.start(testing_support::BuildBinary("report_exit_probe"),
                {QString::fromStdString(server_->Url("/stat?")), QStringLiteral("4")});
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitCode(), 0);
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Field(requests[0].target, "result"), "4");
    EXPECT_EQ(Field(requests[0].target, "processName"), "report_exit_probe");
}

TEST(PostStatisticsReport, ReportsGoOutInOrderWithoutWaitingForTheEndpoint) {
    report_testing::SilentEndpoint silent;
    config::SetStatisticsUrl(silent.Url("/stat?"));
    // Both posts return at once although the endpoint never answers, and their reports go out one
    // at a time, in posting order.
    report::PostStatisticsReport(7, nullptr);
    report::PostStatisticsReport(8, nullptr);
    // Clearing the URL after posting does not stop reports already posted.
    config::SetStatisticsUrl("");
    // Both calls returned while the endpoint has not answered anything.
    std::string line;
    ASSERT_TRUE(silent.NextRequest(line));
    // substr(4) drops "GET ", so the rest parses as a target; the trailing " HTTP/1.1" lands in
    // the last value, not in result.
    EXPECT_EQ(Field(line.substr(4), "result"), "7");
    EXPECT_TRUE(silent.ClientStillWaiting());
    // Never answered: the first gives up, then the second goes out.
    ASSERT_TRUE(silent.NextRequest(line));
    EXPECT_EQ(Field(line.substr(4), "result"), "8");
    // Answering the second request lets the flush below end without waiting on it.
    silent.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    report::FlushStatisticsReports(std::chrono::seconds(20));
}

}  // namespace
