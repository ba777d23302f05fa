// Benchmark helper for the download engine.
//   engine_fetch make-torrent CONTENT TRACKER_URL OUT.torrent [WEB_SEED_URL]
//       (1 MiB pieces; prints the info-hash)
//   engine_fetch fetch TORRENT DIRECTORY [options]
//   engine_fetch recheck TORRENT DIRECTORY [options]
//   engine_fetch seed TORRENT DIRECTORY [options]      (until SIGTERM)
// Options: --disk-io posix|mmap (default: the engine's), --transport
// both|utp|tcp (default both), --trace (each second on standard error:
// peers, queues, uTP counters), --trace-connections (every connection's
// events on standard error as they happen, wall-clock stamped, for merging
// both ends' traces), --set NAME=VALUE (a session setting, for
// trying a value), --compressed (the task offers compressed transfer, as
// the program's package tasks do), --protocol-id ID (the deployment's
// private handshake identifier), --private (the task speaks it),
// --listen ADDRESS and --listen-range FIRST LAST (where the engine listens;
// default 127.0.0.1, the engine's range), --hole-server ADDRESS:PORT (an
// introducer server, as the program adds its profile's), --report URL (the
// program's statistics reports, URL followed by the query: code 0 when the
// task completes, 2 when it is left unfinished, 4 when it stops seeding),
// --seed-after (seed on after completion until SIGTERM), --leave-at PERCENT
// (stop at that progress, as a player who quits), --peers (at the end, one
// line for each connection that moved payload and the introductions),
// --no-web-seed (the task leaves the torrent's web seeds alone), --status
// FILE (the task's status file, as the program gives its tasks one; "fetch"
// then prints the seconds its release took, the file written).
// "seed" prints at the end its processor seconds, the payload it served
// (the requested blocks, before any compression) and the payload bytes that
// went on the wire.
// "fetch" downloads until the task is complete and prints one line of
// phases: seconds to the first payload byte and to completion (both from the
// task's creation), the rate from 5 % to 95 % done, processor seconds, peak
// resident memory and the transports that carried payload, then one line of
// payload bytes received, received more than once and failed. "recheck" checks
// a complete payload from scratch and prints its time and rate.
#include <signal.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BTKernel.h"
#include "engine/Downloader.h"
#include "engine/HoleIntroducer.h"
#include "engine/REZA.h"
#include "report/StatisticsReport.h"
#include "tools/bench/EngineTrace.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::optional<bool> mmap;
    std::string transport = "both";
    bool trace = false;
    bool traceConnections = false;
    std::vector<std::pair<std::string, int>> settings;  // --set NAME=VALUE
    std::string protocolId;                             // --protocol-id
    std::string listen = "127.0.0.1";                   // --listen
    std::uint16_t portFirst = 0, portLast = 0;          // --listen-range
    std::string holeServer;                             // --hole-server
    std::string reportUrl;                              // --report
    bool seedAfter = false;                             // --seed-after
    double leaveAt = 0;                                 // --leave-at
    bool peers = false;                                 // --peers
    bool noWebSeed = false;                             // --no-web-seed
    std::string status;                                 // --status
};

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

int MakeTorrent(const std::string& content, const std::string& tracker, const std::string& out,
                const char* webSeed) {
    lt::file_storage fs;
    lt::add_files(fs, content);
    lt::create_torrent ct(fs, 1024 * 1024, lt::create_torrent::v1_only);
    ct.add_tracker(tracker);
    if (webSeed != nullptr)
        ct.add_url_seed(webSeed);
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

bool StartEngine(const Options& o) {
    REZA_DeploymentOptions options;
    options.listenInterface = o.listen.c_str();
    if (o.mmap)
        options.memoryMappedDiskIo = *o.mmap;
    REZA_SetDeploymentOptions(options);
    REZA_StartupParams params;
    if (!o.protocolId.empty())
        params.privateProtocolId = o.protocolId.c_str();
    params.listenPortFirst = o.portFirst;
    params.listenPortLast = o.portLast;
    if (!REZA_Startup(params))
        return false;
    if (const std::size_t colon = o.holeServer.rfind(':'); colon != std::string::npos) {
        REZA_AddHoleServer(o.holeServer.substr(0, colon).c_str(),
                           std::atoi(o.holeServer.c_str() + colon + 1));
    }
    reza::BTKernel::Get()->ChangeSettings([&](lt::settings_pack& p) {
        for (const auto& [name, value] : o.settings) {
            const int index = lt::setting_by_name(name);
            if ((index & lt::settings_pack::type_mask) == lt::settings_pack::bool_type_base)
                p.set_bool(index, value != 0);
            else if (index >= 0)
                p.set_int(index, value);
        }
    });
    if (o.transport != "both") {
        const bool utp = o.transport == "utp";
        reza::BTKernel::Get()->ChangeSettings([&](lt::settings_pack& p) {
            p.set_bool(lt::settings_pack::enable_outgoing_tcp, !utp);
            p.set_bool(lt::settings_pack::enable_incoming_tcp, !utp);
            p.set_bool(lt::settings_pack::enable_outgoing_utp, utp);
            p.set_bool(lt::settings_pack::enable_incoming_utp, utp);
        });
    }
    return true;
}

bool g_compressed = false;  // --compressed
bool g_private = false;     // --private

REZA_TaskHandle AddTask(const std::string& torrent, const std::string& dir, bool seedMode,
                        const std::string& status = {}) {
    const std::u16string t(torrent.begin(), torrent.end());
    const std::u16string d(dir.begin(), dir.end());
    const std::u16string s(status.begin(), status.end());
    return REZA_Downloader_Initialize(t.c_str(), d.c_str(), status.empty() ? nullptr : s.c_str(), 1,
                                      0, seedMode ? 1 : 0, 0, nullptr, g_private ? 1 : 0,
                                      g_compressed ? 1 : 0);
}

lt::torrent_handle HandleOf(REZA_TaskHandle task) {
    return reza::BTKernel::Get()->Find(task)->torrent();
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Releases the task and prints how long that took (its status file, when
// it has one, is written by then).
void ReleaseTimed(REZA_TaskHandle task) {
    const auto start = Clock::now();
    REZA_Downloader_Release(task, 0);
    std::printf("release %.3f\n", Since(start));
    std::fflush(stdout);
}

// One report as the program sends it, to `url` followed by the query.
void Report(const std::string& url, std::int32_t code, REZA_TaskHandle task) {
    if (url.empty())
        return;
    report::ReportFields fields = report::GatherTaskFields(code, task);
    report::GatherHostFields(fields);
    report::HttpGetStatusOk((url + report::BuildReportQuery(fields)).c_str());
}

std::string EndpointText(std::uint32_t address, std::uint16_t port) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF) + ":" +
           std::to_string(port);
}

// The payload each connection moved, kept after it closes.
class PeerLedger {
public:
    void Update(const lt::torrent_handle& handle) {
        std::vector<lt::peer_info> peers;
        handle.get_peer_info(peers);
        for (const lt::peer_info& p : peers) {
            const char* kind = p.connection_type != lt::peer_info::standard_bittorrent ? "web"
                               : (p.flags & lt::peer_info::utp_socket)                 ? "utp"
                                                                                       : "tcp";
            std::string key = kind;
            key += ' ';
            key += p.connection_type != lt::peer_info::standard_bittorrent
                       ? "web"
                       : EndpointText(p.ip.address().is_v4() ? p.ip.address().to_v4().to_uint() : 0,
                                      p.ip.port());
            Row& row = rows_[key];
            row.down = std::max<std::int64_t>(row.down, p.total_download);
            row.up = std::max<std::int64_t>(row.up, p.total_upload);
            row.incoming = !(p.flags & lt::peer_info::local_connection);
        }
    }
    std::set<std::string> Transports() const {
        std::set<std::string> out;
        for (const auto& [key, row] : rows_) {
            if (row.down > 0)
                out.insert(key.substr(0, key.find(' ')));
        }
        return out;
    }
    void Print(std::FILE* out) const {
        std::set<std::string> introduced;
        for (const auto& [address, port] : reza::HoleIntroducedPeers())
            introduced.insert(EndpointText(address, port));
        for (const auto& [key, row] : rows_) {
            if (row.down == 0 && row.up == 0)
                continue;
            const std::string endpoint = key.substr(key.find(' ') + 1);
            std::fprintf(out, "peer %s %s down %lld up %lld %s introduced %d\n", endpoint.c_str(),
                         key.substr(0, key.find(' ')).c_str(), static_cast<long long>(row.down),
                         static_cast<long long>(row.up), row.incoming ? "in" : "out",
                         introduced.count(endpoint) ? 1 : 0);
        }
        std::fprintf(out, "introductions %zu dropped %llu\n", introduced.size(),
                     static_cast<unsigned long long>(reza::HoleIntroductionsDropped()));
    }

private:
    struct Row {
        std::int64_t down = 0, up = 0;
        bool incoming = false;
    };
    std::map<std::string, Row> rows_;
};

int Fetch(const std::string& torrent, const std::string& dir, const Options& o) {
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    if (!StartEngine(o))
        return 1;
    // Before the task: its first connections come at once.
    std::optional<bench::EngineTrace> trace;
    if (o.trace || o.traceConnections)
        trace.emplace(reza::BTKernel::Get()->session(), o.traceConnections);
    const auto start = Clock::now();
    REZA_TaskHandle task = AddTask(torrent, dir, false, o.status);
    if (task == nullptr)
        return 1;
    const lt::torrent_handle handle = HandleOf(task);
    if (o.noWebSeed) {
        for (const std::string& url : handle.url_seeds())
            handle.remove_url_seed(url);
    }
    const auto deadline = start + std::chrono::minutes(10);
    const std::int64_t size = static_cast<std::int64_t>(REZA_Downloader_GetTotalFileSize(task));
    double firstByte = -1, at5 = -1, at95 = -1;
    PeerLedger ledger;
    auto nextTrace = start + std::chrono::seconds(1);
    auto nextPeers = start;
    for (int polls = 0;; ++polls) {
        const lt::torrent_status st = handle.status();
        const double now = Since(start);
        if (firstByte < 0 && st.total_payload_download > 0)
            firstByte = now;
        if (at5 < 0 && st.total_done >= size / 20)
            at5 = now;
        if (at95 < 0 && st.total_done >= size * 19 / 20)
            at95 = now;
        if (Clock::now() >= nextPeers) {
            // Often: two seeds part at once, and their last counts with them.
            nextPeers += std::chrono::milliseconds(50);
            ledger.Update(handle);
        }
        if (o.trace && Clock::now() >= nextTrace) {
            nextTrace += std::chrono::seconds(1);
            trace->Print(handle, now, stderr);
        }
        const int state = REZA_Downloader_GetState(task);
        if (state == REZA_STATE_FINISHED || state == REZA_STATE_SEEDING)
            break;
        const bool leaving = o.leaveAt > 0 && st.progress * 100 >= o.leaveAt;
        if (state == REZA_STATE_ERROR || Clock::now() > deadline || g_stop || leaving) {
            ledger.Update(handle);
            if (o.peers)
                ledger.Print(stdout);
            std::printf("left %.3f progress %.1f\n", Since(start), st.progress * 100);
            Report(o.reportUrl, 2, task);
            if (leaving)
                ReleaseTimed(task);
            return leaving ? 0 : 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall = Since(start);
    ledger.Update(handle);
    std::string seen;
    for (const std::string& t : ledger.Transports())
        seen += (seen.empty() ? "" : "+") + t;
    const double rate = at95 > at5 ? size * 0.9 / 1048576.0 / (at95 - at5) : 0.0;
    std::printf("first_byte %.3f rate_5_95 %.1f wall %.3f cpu %.2f peak_rss %ld transport %s\n",
                firstByte, rate, wall, bench::CpuSeconds(), bench::PeakRssKib(),
                seen.empty() ? "-" : seen.c_str());
    // Bytes received more than once (requests that timed out and went to
    // another peer as well, end game) and bytes of pieces that failed.
    const lt::torrent_status done = handle.status();
    std::printf("payload %lld redundant %lld failed %lld\n",
                static_cast<long long>(done.total_payload_download),
                static_cast<long long>(done.total_redundant_bytes),
                static_cast<long long>(done.total_failed_bytes));
    std::fflush(stdout);
    Report(o.reportUrl, 0, task);
    if (o.seedAfter) {
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ledger.Update(handle);
        }
        Report(o.reportUrl, 4, task);
    }
    if (o.peers)
        ledger.Print(stdout);
    ReleaseTimed(task);
    return 0;
}

int Recheck(const std::string& torrent, const std::string& dir, const Options& o) {
    if (!StartEngine(o))
        return 1;
    const double cpuBefore = bench::CpuSeconds();
    const auto start = Clock::now();
    REZA_TaskHandle task = AddTask(torrent, dir, false);
    if (task == nullptr)
        return 1;
    const std::int64_t size = static_cast<std::int64_t>(REZA_Downloader_GetTotalFileSize(task));
    for (;;) {
        const int state = REZA_Downloader_GetState(task);
        if (state == REZA_STATE_FINISHED || state == REZA_STATE_SEEDING)
            break;
        if (state == REZA_STATE_ERROR || Since(start) > 600)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall = Since(start);
    std::printf("recheck %.3f rate %.1f cpu %.2f peak_rss %ld\n", wall, size / 1048576.0 / wall,
                bench::CpuSeconds() - cpuBefore, bench::PeakRssKib());
    REZA_Downloader_Release(task, 0);
    return 0;
}

// The blocks this session served, as requested (before any compression),
// counted as each piece message goes out on the network thread.
struct ServedCounter : lt::plugin {
    std::atomic<std::int64_t> bytes{0};

    struct Peer : lt::peer_plugin {
        explicit Peer(ServedCounter& c) : counter(c) {}
        void sent_piece(const lt::peer_request& r) override { counter.bytes += r.length; }
        ServedCounter& counter;
    };
    struct Torrent : lt::torrent_plugin {
        explicit Torrent(ServedCounter& c) : counter(c) {}
        std::shared_ptr<lt::peer_plugin> new_connection(
            const lt::peer_connection_handle&) override {
            return std::make_shared<Peer>(counter);
        }
        ServedCounter& counter;
    };
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&,
                                                    lt::client_data_t) override {
        return std::make_shared<Torrent>(*this);
    }
};

int Seed(const std::string& torrent, const std::string& dir, const Options& o) {
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    if (!StartEngine(o))
        return 1;
    const auto served = std::make_shared<ServedCounter>();
    reza::BTKernel::Get()->session().add_extension(served);
    std::optional<bench::EngineTrace> trace;
    if (o.trace || o.traceConnections)
        trace.emplace(reza::BTKernel::Get()->session(), o.traceConnections);
    REZA_TaskHandle task = AddTask(torrent, dir, true);
    if (task == nullptr)
        return 1;
    const lt::torrent_handle handle = HandleOf(task);
    const auto start = Clock::now();
    auto nextAnnounce = start;
    PeerLedger ledger;
    std::printf("listening\n");
    std::fflush(stdout);
    while (!g_stop) {
        if (Clock::now() >= nextAnnounce) {
            nextAnnounce += std::chrono::seconds(1);
            handle.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
            if (o.trace)
                trace->Print(handle, Since(start), stderr);
            ledger.Update(handle);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ledger.Update(handle);
    if (o.peers)
        ledger.Print(stdout);
    std::printf("cpu %.2f served %lld uploaded %lld\n", bench::CpuSeconds(),
                static_cast<long long>(served->bytes.load()),
                static_cast<long long>(handle.status().total_payload_upload));
    REZA_Downloader_Release(task, 0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "make-torrent") == 0)
        return MakeTorrent(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : nullptr);
    Options o;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--disk-io") == 0 && i + 1 < argc)
            o.mmap = std::strcmp(argv[++i], "mmap") == 0;
        else if (std::strcmp(argv[i], "--transport") == 0 && i + 1 < argc)
            o.transport = argv[++i];
        else if (std::strcmp(argv[i], "--compressed") == 0)
            g_compressed = true;
        else if (std::strcmp(argv[i], "--private") == 0)
            g_private = true;
        else if (std::strcmp(argv[i], "--protocol-id") == 0 && i + 1 < argc)
            o.protocolId = argv[++i];
        else if (std::strcmp(argv[i], "--trace") == 0)
            o.trace = true;
        else if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc)
            o.listen = argv[++i];
        else if (std::strcmp(argv[i], "--listen-range") == 0 && i + 2 < argc) {
            o.portFirst = static_cast<std::uint16_t>(std::atoi(argv[++i]));
            o.portLast = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--hole-server") == 0 && i + 1 < argc)
            o.holeServer = argv[++i];
        else if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc)
            o.reportUrl = argv[++i];
        else if (std::strcmp(argv[i], "--seed-after") == 0)
            o.seedAfter = true;
        else if (std::strcmp(argv[i], "--leave-at") == 0 && i + 1 < argc)
            o.leaveAt = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--peers") == 0)
            o.peers = true;
        else if (std::strcmp(argv[i], "--no-web-seed") == 0)
            o.noWebSeed = true;
        else if (std::strcmp(argv[i], "--status") == 0 && i + 1 < argc)
            o.status = argv[++i];
        else if (std::strcmp(argv[i], "--trace-connections") == 0)
            o.traceConnections = true;
        else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
            const std::string item = argv[++i];
            const std::size_t eq = item.find('=');
            if (eq != std::string::npos)
                o.settings.emplace_back(item.substr(0, eq), std::atoi(item.c_str() + eq + 1));
        }
    }
    if (argc >= 4 && std::strcmp(argv[1], "fetch") == 0)
        return Fetch(argv[2], argv[3], o);
    if (argc >= 4 && std::strcmp(argv[1], "recheck") == 0)
        return Recheck(argv[2], argv[3], o);
    if (argc >= 4 && std::strcmp(argv[1], "seed") == 0)
        return Seed(argv[2], argv[3], o);
    std::fprintf(
        stderr,
        "usage: %s make-torrent CONTENT TRACKER_URL OUT [WEB_SEED] | fetch|recheck|seed TORRENT "
        "DIRECTORY [--disk-io posix|mmap] [--transport both|utp|tcp] [--trace] "
        "[--trace-connections] "
        "[--compressed] "
        "[--protocol-id ID] [--private] [--listen ADDRESS] [--listen-range FIRST LAST] "
        "[--hole-server ADDRESS:PORT] [--report URL] [--seed-after] [--leave-at PERCENT] "
        "[--peers] [--no-web-seed] [--status FILE]\n",
        argv[0]);
    return 2;
}
