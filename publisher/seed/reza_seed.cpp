// Seeding helper: seeds one torrent, or every file of a release made by
// reza_release, with the download engine until it gets SIGTERM or SIGINT.
// Loopback only; no outside discovery.
//
//   reza_seed TORRENT DIRECTORY [--seed-mode] [--upload-limit BYTES] [--status FILE]
//                 [--reannounce SECONDS] [--protocol-id ID] [--private] [--compressed]
//                 [--listen-range FIRST LAST] [--listen ADDRESS]
//   reza_seed --release RELEASE_DIR [--seed-mode] [--upload-limit BYTES] [--reannounce SECONDS]
//                 [--protocol-id ID] [--private] [--compressed] [--listen-range FIRST LAST]
//                 [--listen ADDRESS]
//
// --listen-range gives the engine's listen range (default: a random one of
// eleven ports), --listen its address (default 127.0.0.1). At the end it
// prints "cpu SECONDS uploaded BYTES" (processor time, payload sent).
// --protocol-id sets the deployment's private handshake identifier; --private
// and --compressed create the tasks with those protocol options, as the
// program creates its package tasks.
//
// Without the payload in DIRECTORY it downloads it first. Prints "listening
// port N" once the engine listens; for one torrent then "state N" whenever the task's
// state code changes and "progress N" whenever the whole percentage done
// changes; "seeding" once every task seeds.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/REZA.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

std::u16string Wide(const std::string& s) {
    // Paths given to the helper are ASCII in tests and tools.
    return std::u16string(s.begin(), s.end());
}

struct SeedTask {
    std::string torrent;
    std::string directory;
};

// The release's files in package order, from its manifest ("NAME SIZE HASH").
std::vector<SeedTask> ReleaseTasks(const std::string& release) {
    std::vector<SeedTask> tasks;
    std::ifstream manifest(release + "/manifest");
    std::string name;
    std::string rest;
    while (manifest >> name && std::getline(manifest, rest))
        tasks.push_back({release + "/torrents/" + name + ".torrent", release + "/www/files"});
    return tasks;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s TORRENT DIRECTORY [--seed-mode] [--upload-limit BYTES]\n"
                     "       %s --release RELEASE_DIR [--seed-mode] [--upload-limit BYTES]\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::vector<SeedTask> tasks;
    if (std::strcmp(argv[1], "--release") == 0) {
        tasks = ReleaseTasks(argv[2]);
        if (tasks.empty()) {
            std::fprintf(stderr, "reza_seed: no release manifest in %s\n", argv[2]);
            return 2;
        }
    } else {
        tasks.push_back({argv[1], argv[2]});
    }
    bool seedMode = false;
    std::int32_t uploadLimit = -1;
    std::string statusFile;
    int reannounceSeconds = 0;
    std::string protocolId;
    bool privateProtocol = false;
    bool compressedTransfer = false;
    REZA_StartupParams params;  // a random eleven-port range unless given
    std::string listen = "127.0.0.1";
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed-mode") == 0) {
            seedMode = true;
        } else if (std::strcmp(argv[i], "--upload-limit") == 0 && i + 1 < argc) {
            uploadLimit = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--reannounce") == 0 && i + 1 < argc) {
            reannounceSeconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--status") == 0 && i + 1 < argc) {
            statusFile = argv[++i];
        } else if (std::strcmp(argv[i], "--protocol-id") == 0 && i + 1 < argc) {
            protocolId = argv[++i];
        } else if (std::strcmp(argv[i], "--private") == 0) {
            privateProtocol = true;
        } else if (std::strcmp(argv[i], "--compressed") == 0) {
            compressedTransfer = true;
        } else if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
            listen = argv[++i];
        } else if (std::strcmp(argv[i], "--listen-range") == 0 && i + 2 < argc) {
            params.listenPortFirst = static_cast<std::uint16_t>(std::atoi(argv[++i]));
            params.listenPortLast = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        }
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    REZA_DeploymentOptions options;
    options.outsideDiscovery = false;
    options.listenInterface = listen.c_str();
    REZA_SetDeploymentOptions(options);
    if (!protocolId.empty())
        params.privateProtocolId = protocolId.c_str();
    if (!REZA_Startup(params)) {
        std::fprintf(stderr, "reza_seed: cannot listen\n");
        return 1;
    }
    REZA_SetUploadSpeedLimit(uploadLimit);
    if (uploadLimit > 0) {
        // Tests and benchmarks run on loopback, which the library puts in its
        // unlimited local peer class: put every address in the global class.
        lt::ip_filter everyone;
        const auto global =
            1u << static_cast<std::uint32_t>(lt::session_handle::global_peer_class_id);
        everyone.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), global);
        everyone.add_rule(lt::make_address("::"),
                          lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
        reza::BTKernel::Get()->session().set_peer_class_filter(everyone);
    }
    std::printf("listening port %d\n", reza::BTKernel::Get()->session().listen_port());
    std::fflush(stdout);

    const std::u16string status = Wide(statusFile);
    std::vector<REZA_TaskHandle> handles;
    for (const SeedTask& t : tasks) {
        const std::u16string torrent = Wide(t.torrent);
        const std::u16string dir = Wide(t.directory);
        REZA_TaskHandle task = REZA_Downloader_Initialize(
            torrent.c_str(), dir.c_str(),
            statusFile.empty() || tasks.size() > 1 ? nullptr : status.c_str(), 1, 0,
            seedMode ? 1 : 0, 0, nullptr, privateProtocol ? 1 : 0, compressedTransfer ? 1 : 0);
        if (task == nullptr) {
            std::fprintf(stderr, "reza_seed: cannot add the torrent %s\n", t.torrent.c_str());
            return 1;
        }
        handles.push_back(task);
    }
    int last = -1;
    int lastPercent = -1;
    bool seeding = false;
    auto nextAnnounce = std::chrono::steady_clock::now();
    while (!g_stop) {
        // A tracker on loopback learns of peers that start later only from
        // a new announce; the engine itself waits for the tracker's interval.
        if (reannounceSeconds > 0 && std::chrono::steady_clock::now() >= nextAnnounce) {
            nextAnnounce += std::chrono::seconds(reannounceSeconds);
            for (REZA_TaskHandle task : handles) {
                if (reza::Downloader* d = reza::BTKernel::Get()->Find(task))
                    d->torrent().force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
            }
        }
        if (handles.size() == 1) {
            const int state = REZA_Downloader_GetState(handles[0]);
            if (state != last) {
                std::printf("state %d\n", state);
                std::fflush(stdout);
                last = state;
            }
            const int percent = static_cast<int>(REZA_Downloader_GetProgress(handles[0]));
            if (state == REZA_STATE_DOWNLOADING && percent != lastPercent) {
                std::printf("progress %d\n", percent);
                std::fflush(stdout);
                lastPercent = percent;
            }
        }
        bool all = true;
        for (REZA_TaskHandle task : handles) {
            const int state = REZA_Downloader_GetState(task);
            all = all && (state == REZA_STATE_FINISHED || state == REZA_STATE_SEEDING);
        }
        if (all && !seeding) {
            std::printf("seeding\n");
            std::fflush(stdout);
            seeding = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::int64_t uploaded = 0;
    for (REZA_TaskHandle task : handles) {
        REZA_DownloaderInfo info{};
        if (REZA_GetDownloaderInfo(task, &info) == REZA_OK)
            uploaded += info.totalUploaded;
        REZA_Downloader_Release(task, 0);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("cpu %.2f uploaded %lld\n", cpu, static_cast<long long>(uploaded));
    return 0;
}
