// Release maker: turns payload files into a release directory (information
// file, one zipped torrent per file, web-seed copies, tracker whitelist) that
// publisher/publish.sh serves and seeds on 127.0.0.1.
//
//   reza_release --out DIR [--host-url URL] [--info-path PATH] [--tracker URL]
//                [--web-seed-base URL] [--piece-size KiB] [--version TEXT]
//                [--downloader-url URL] [--replace] PAYLOAD...
//
// Defaults match the local deployment profile: host http://127.0.0.1:18931,
// information file /downloader/DownloaderInfo.txt, tracker
// http://127.0.0.1:18969/announce, web seeds HOST/files/NAME, 256 KiB pieces,
// this build's own version. Prints one "NAME SIZE INFOHASH" line per file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "publisher/release/ReleaseMaker.h"

namespace {

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --out DIR [--host-url URL] [--info-path PATH] [--tracker URL]\n"
                 "          [--web-seed-base URL] [--piece-size KiB] [--version TEXT]\n"
                 "          [--downloader-url URL] [--replace] PAYLOAD...\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    publisher::ReleaseOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() { return std::string(argv[++i]); };
        if (arg == "--replace") {
            options.replace = true;
        } else if (arg == "--out" && hasValue) {
            options.outputDirectory = value();
        } else if (arg == "--host-url" && hasValue) {
            options.hostUrl = value();
        } else if (arg == "--info-path" && hasValue) {
            options.infoPath = value();
        } else if (arg == "--tracker" && hasValue) {
            options.trackerUrl = value();
        } else if (arg == "--web-seed-base" && hasValue) {
            options.webSeedBase = value();
        } else if (arg == "--piece-size" && hasValue) {
            options.pieceSize = std::atoi(argv[++i]) * 1024;
        } else if (arg == "--version" && hasValue) {
            options.downloaderVersion = value();
        } else if (arg == "--downloader-url" && hasValue) {
            options.downloaderUrl = value();
        } else if (arg.rfind("--", 0) == 0) {
            return Usage(argv[0]);
        } else {
            options.payloads.push_back(arg);
        }
    }
    if (options.outputDirectory.empty() || options.payloads.empty())
        return Usage(argv[0]);

    std::vector<publisher::ReleaseFile> files;
    const std::string error = publisher::MakeRelease(options, &files);
    if (!error.empty()) {
        std::fprintf(stderr, "reza_release: %s\n", error.c_str());
        return 1;
    }
    for (const publisher::ReleaseFile& f : files)
        std::printf("%s %lld %s\n", f.name.c_str(), static_cast<long long>(f.size),
                    f.infoHash.c_str());
    return 0;
}
