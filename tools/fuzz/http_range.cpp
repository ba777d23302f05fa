// One fetch attempt against a server on loopback that answers every request
// with the input's bytes: status line, headers (Content-Length,
// Content-Range, ETag, Last-Modified, chunked bodies, redirects) and body as
// they come, resuming a partial file (begun from a response whose ETag was
// "fuzz") or not, capped or not. "@PORT@" in the input stands for the
// server's port.
// Run it in a network namespace of its own (run.sh does): a redirect may name
// any host.
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "ScratchDirectory.h"
#include "update/HttpDownload.h"

namespace {

class LoopbackServer {
public:
    LoopbackServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(listen_ >= 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        FUZZ_CHECK(::listen(listen_, 16) == 0);
        socklen_t length = sizeof address;
        FUZZ_CHECK(::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    int port() const { return port_; }
    void Answer(std::string response) {
        std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }

private:
    // Every connection gets the whole answer, then the end of the stream;
    // the request is read to its end afterwards, so that closing never
    // resets the connection under an answer not yet read.
    void Serve() {
        for (;;) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string response;
            {
                std::lock_guard lock(mutex_);
                response = response_;
            }
            std::size_t sent = 0;
            while (sent < response.size()) {
                const ssize_t n =
                    ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += std::size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            char drain[4096];
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 10000) > 0 && ::read(fd, drain, sizeof drain) > 0) {
            }
            ::close(fd);
        }
    }

    int listen_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string response_;
};

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LoopbackServer server;
    FuzzedDataProvider in(data, size);
    const std::size_t partial = in.ConsumeIntegralInRange<std::size_t>(0, 64);
    const std::int64_t cap = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::int64_t>(1, 256);
    std::string response = in.ConsumeRemainingBytesAsString();
    const std::string port = std::to_string(server.port());
    for (std::size_t at = response.find("@PORT@"); at != std::string::npos;
         at = response.find("@PORT@", at + port.size()))
        response.replace(at, 6, port);
    server.Answer(response);

    const std::string root = ScratchDirectory();
    const std::string destination = root + "/fetched";
    update::PartialFile temporary;
    if (partial > 0) {
        temporary.path = root + "/partial.tmp";
        temporary.validator = "\"fuzz\"";
        std::ofstream(temporary.path, std::ios::binary | std::ios::trunc)
            << std::string(partial, 'p');
    }
    int finalCalls = 0;
    bool progressAfterFinal = false;
    const update::DownloadProgressCallback progress = [&](double fraction) {
        FUZZ_CHECK(fraction > 0.0 && fraction <= 1.0);
        progressAfterFinal = progressAfterFinal || finalCalls > 0;
        finalCalls += fraction == 1.0 ? 1 : 0;
    };
    const std::string url = "http://127.0.0.1:" + port + "/file";
    const std::uint32_t result = update::HttpDownloadAttempt(url, destination, temporary, progress,
                                                             10, update::HttpLimits{cap, {}});

    FUZZ_CHECK(!progressAfterFinal);
    if (result == update::HTTPDL_OK) {
        FUZZ_CHECK(finalCalls == 1);
        const std::int64_t fetched = FileSize(destination);
        FUZZ_CHECK(fetched > 0);
        FUZZ_CHECK(cap == 0 || fetched <= cap);
    } else {
        FUZZ_CHECK(finalCalls == 0);
        FUZZ_CHECK(FileSize(destination) == -1);
        // A refused attempt never grows a file beyond the cap.
        const std::int64_t kept = temporary.path.empty() ? -1 : FileSize(temporary.path);
        FUZZ_CHECK(cap == 0 || kept <= std::max<std::int64_t>(cap, std::int64_t(partial)));
        // A partial answer of another version leaves nothing to continue.
        if (result == update::HTTPDL_RANGE_MISMATCH)
            FUZZ_CHECK(kept == 0 && temporary.validator.empty());
    }
    ::unlink(destination.c_str());
    if (!temporary.path.empty())
        ::unlink(temporary.path.c_str());
    return 0;
}
