// Fetches one URL into a file with the program's HTTP fetch, one attempt, and
// prints the result and the throughput. Used by http_fetch_bench.sh.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "update/HttpDownload.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL DESTINATION\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::uint32_t result =
        update::HttpDownloadFile(argv[1], argv[2], {}, {1, std::chrono::milliseconds(0)});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    auto size = std::filesystem::file_size(argv[2], ec);
    std::printf("result %u, %.3f s, %.1f MiB/s\n", result, seconds,
                ec ? 0.0 : static_cast<double>(size) / (1 << 20) / seconds);
    return result == 0 ? 0 : 1;
}
