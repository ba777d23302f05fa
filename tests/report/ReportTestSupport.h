#pragma once
// What the report tests share: the query of a recorded request taken apart,
// and an endpoint that takes connections but never answers.
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace report_testing {

// The 18 keys in the order every report sends them.
const std::vector<std::string>& ReportKeys();

// "key=value" pairs of the query of a request target ("/stat?a=1&b=2"), the
// values percent-decoded, in their order.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& target);
// The decoded value of `key` ("" when absent).
std::string Field(const std::string& target, const std::string& key);

// A listening socket on 127.0.0.1 that nobody serves: connections wait in
// its backlog until the test accepts and answers them.
class SilentEndpoint {
public:
    SilentEndpoint();
    ~SilentEndpoint();
    SilentEndpoint(const SilentEndpoint&) = delete;
    SilentEndpoint& operator=(const SilentEndpoint&) = delete;

    std::string Url(const std::string& path) const;
    // Accepts the next connection and reads its request line; false when
    // none came within `timeout`.
    bool NextRequest(std::string& requestLine,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Whether the client still holds the last accepted connection open.
    bool ClientStillWaiting();
    // Answers the last accepted connection and closes it.
    void Answer(const std::string& response);

private:
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace report_testing
