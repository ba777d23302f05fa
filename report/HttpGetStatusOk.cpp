// The report's GET: one request, the final status examined, the body never
// read.
#include <curl/curl.h>
#include <strings.h>

#include <mutex>
#include <string>

#include "ProgramVersion.h"
#include "report/StatisticsReport.h"

namespace report {

namespace {

// The agent text the reports always had, followed by the program's version:
// the endpoint's log then tells which versions are out in the field without
// a field more in the query.
std::string AgentText() {
    return "Browser1.0 ReVudovizazo/" +
           std::string(kDownloaderVersion.begin(), kDownloaderVersion.end());
}
constexpr long kMaxRedirects = 10;

struct Exchange {
    CURL* curl = nullptr;
    bool location = false;  // the current header block names a new location
    long status = 0;
};

// At the end of each header block: a redirect that curl follows goes on;
// any other final status is kept and the transfer stops before the body.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    auto* exchange = static_cast<Exchange*>(user);
    if (length >= 5 && strncasecmp(data, "HTTP/", 5) == 0) {
        exchange->location = false;
    } else if (length >= 9 && strncasecmp(data, "Location:", 9) == 0) {
        exchange->location = true;
    }
    if (length > 2 || (length > 0 && data[0] != '\r' && data[0] != '\n')) {
        return length;
    }
    long code = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || (code >= 300 && code < 400 && exchange->location)) {
        return length;
    }
    exchange->status = code;
    return 0;
}

size_t OnBody(char*, size_t, size_t, void*) {
    return 0;  // never reached: the transfer ends with the headers
}

bool IsWebUrl(const char* url) {
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

}  // namespace

bool HttpGetStatusOk(const char* url) {
    // A URL without a scheme would be guessed at by curl (its first word
    // taken for a host name); it fails here instead.
    if (url == nullptr || !IsWebUrl(url)) {
        return false;
    }
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    Exchange exchange;
    exchange.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    static const std::string agent = AgentText();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // direct, as the program's other fetches
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(kReportConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kReportTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return exchange.status == 200;
}

}  // namespace report
