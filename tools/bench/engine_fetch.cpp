// Benchmark helper for the download engine.
//   engine_fetch make-torrent CONTENT TRACKER_URL OUT.torrent   (1 MiB pieces;
//       prints the info-hash)
//   engine_fetch fetch TORRENT DIRECTORY
// "fetch" downloads with the engine on loopback until the task is complete
// and prints the seconds it took (from the task's creation) and the peak of
// its anonymous memory in KiB: the payload is memory-mapped, so the process's
// peak resident size also counts the file's cached pages.
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "engine/REZA.h"

namespace {

int MakeTorrent(const std::string& content, const std::string& tracker, const std::string& out) {
    lt::file_storage fs;
    lt::add_files(fs, content);
    lt::create_torrent ct(fs, 1024 * 1024, lt::create_torrent::v1_only);
    ct.add_tracker(tracker);
    lt::set_piece_hashes(ct, std::filesystem::path(content).parent_path().string());
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    std::ofstream file(out, std::ios::binary);
    file << bytes;
    // The tracker's whitelist wants the info-hash.
    const lt::torrent_info info(bytes, lt::from_span);
    std::printf("%s\n", lt::aux::to_hex(info.info_hashes().v1).c_str());
    return file ? 0 : 1;
}

// Resident anonymous memory in KiB (0 when unknown).
long RssAnonKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    }
    return 0;
}

int Fetch(const std::string& torrent, const std::string& dir) {
    REZA_DeploymentOptions options;
    options.listenInterface = "127.0.0.1";
    REZA_SetDeploymentOptions(options);
    REZA_StartupParams params;
    if (!REZA_Startup(params))
        return 1;
    const std::u16string t(torrent.begin(), torrent.end());
    const std::u16string d(dir.begin(), dir.end());
    const auto start = std::chrono::steady_clock::now();
    REZA_TaskHandle task =
        REZA_Downloader_Initialize(t.c_str(), d.c_str(), nullptr, 1, 0, 0, 0, nullptr, 1, 1);
    if (task == nullptr)
        return 1;
    const auto deadline = start + std::chrono::minutes(10);
    long peakAnon = 0;
    for (;;) {
        peakAnon = std::max(peakAnon, RssAnonKib());
        const int state = REZA_Downloader_GetState(task);
        if (state == REZA_STATE_FINISHED || state == REZA_STATE_SEEDING)
            break;
        if (state == REZA_STATE_ERROR || std::chrono::steady_clock::now() > deadline)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f %ld\n", took.count(), peakAnon);
    REZA_Downloader_Release(task, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "make-torrent") == 0)
        return MakeTorrent(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "fetch") == 0)
        return Fetch(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s make-torrent CONTENT TRACKER_URL OUT | fetch TORRENT DIRECTORY\n",
                 argv[0]);
    return 2;
}
