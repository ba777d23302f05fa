/*
 * Instruments a libtorrent session for benchmarks. A session plugin, State, sees every alert. A
 * session_stats_alert stores the chosen counters in `latest` under the mutex. When connection
 * tracing is on, connect and peer-log alerts are filtered and printed at once with a wall-clock
 * stamp. Print requests fresh stats, writes the torrent's status and one line per peer, then
 * prints each counter's change since the previous Print. Because the stats request is answered
 * later by an alert, the counters Print shows come from the last alert already received, not from
 * this call.
 */
#include "tools/bench/EngineTrace.h"

#include <sys/resource.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_stats.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/HoleIntroducer.h"

namespace bench {

namespace {

// State's constructor looks these names up once, and their order sets the columns of `indices`,
// `latest`, `previous` and the printed counters line, so all four change together when this list
// is reordered.
constexpr std::array kCounters = {
    "utp.utp_packets_in",           "utp.utp_packets_out",       "utp.utp_payload_pkts_in",
    "utp.utp_payload_pkts_out",     "utp.utp_packet_loss",       "utp.utp_timeout",
    "utp.utp_fast_retransmit",      "utp.utp_packet_resend",     "utp.utp_samples_above_target",
    "utp.utp_samples_below_target", "utp.utp_redundant_pkts_in", "net.on_udp_counter",
    "net.on_read_counter",          "net.on_write_counter",      "disk.num_jobs",
};

// The peer log's events that tell a connection's life; the per-block ones
// (requests, pieces, haves) would drown them.
constexpr std::array kConnectionEvents = {
    "CONSTRUCT",
    "ASYNC_CONNECT",
    "TCP_RACE",
    "TCP_RACE_COMPLETE",
    "ON_CONNECTED",
    "CONNECTION FAILED",
    "CONNECT_FAILED",
    "HANDSHAKE",
    "EXTENDED_HANDSHAKE",
    "DUPLICATE PEER",
    "DUPLICATE_PEER_RESOLUTION",
    "HOLEPUNCH_MODE",
    "CONNECTION CLOSED",
    "CLOSE_REASON",
    "PEER_ERROR",
    "ERROR",
    "SHORT_LIVED_DISCONNECT",
    "ATTACH",
    "NO_HANDSHAKE",
    "BANNING_PEER",
    // Who waits for whom once connected: few per connection.
    "BITFIELD",
    "HAVE_ALL",
    "HAVE_NONE",
    "INTERESTED",
    "NOT_INTERESTED",
    "CHOKE",
    "UNCHOKE",
};

// A linear strcmp over the list; an event type missing from it returns false and is dropped.
bool IsConnectionEvent(const char* event) {
    for (const char* e : kConnectionEvents) {
        if (std::strcmp(e, event) == 0)
            return true;
    }
    return false;
}

// Wall-clock seconds with microseconds: comparable between processes.
double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// `indices` holds one metric index per counter name and may hold a negative index for an unknown
// name. The mutex guards `latest` and `previous`, which on_alert and Print share.
struct EngineTrace::State : lt::plugin {
    std::mutex mutex;
    std::vector<std::int64_t> latest;
    std::vector<std::int64_t> previous;
    std::vector<int> indices;
    bool connections = false;
    std::FILE* out = stderr;

    State() {
        for (const char* name : kCounters)
            indices.push_back(lt::find_metric_idx(name));
    }
    lt::feature_flags_t implemented_features() override { return alert_feature; }
    // A stats alert returns here whether or not connection tracing is on, so the counters are kept
    // in both modes.
    void on_alert(const lt::alert* a) override {
        if (auto* s = lt::alert_cast<lt::session_stats_alert>(a)) {
            std::lock_guard lock(mutex);
            latest.clear();
            for (int i : indices)
                latest.push_back(i >= 0 ? s->counters()[i] : 0);
            return;
        }
        if (!connections)
            return;
        // Only peer-log alerts are filtered by event type; any other alert leaves `p` null and
        // goes on to the category test.
        if (auto* p = lt::alert_cast<lt::peer_log_alert>(a); p && !IsConnectionEvent(p->event_type))
            return;
        // Alerts outside these two categories reach this point but are not printed.
        if (a->category() & (lt::alert_category::connect | lt::alert_category::peer_log)) {
            std::fprintf(out, "conn %.6f %s: %s\n", WallSeconds(), a->what(), a->message().c_str());
            std::fflush(out);
        }
    }
};

// Adding the mask bits with OR keeps every alert category the session already had enabled. The
// session gets a shared pointer to the state, and this object keeps one too.
EngineTrace::EngineTrace(lt::session& session, bool connections, std::FILE* out)
    : state_(std::make_shared<State>()), session_(session) {
    state_->connections = connections;
    state_->out = out;
    session_.add_extension(state_);
    if (connections) {
        lt::settings_pack pack;
        const auto mask = static_cast<std::uint32_t>(
            session_.get_settings().get_int(lt::settings_pack::alert_mask));
        pack.set_int(
            lt::settings_pack::alert_mask,
            static_cast<int>(mask | static_cast<std::uint32_t>(lt::alert_category::connect |
                                                               lt::alert_category::peer_log)));
        session_.apply_settings(std::move(pack));
    }
}

EngineTrace::~EngineTrace() = default;

void EngineTrace::Print(const lt::torrent_handle& torrent, double seconds, std::FILE* out) {
    session_.post_session_stats();
    const lt::torrent_status st = torrent.status();
    std::fprintf(out,
                 "t %.2f done %.1f MiB rate %.1f MiB/s peers %d cpu %.2f "
                 "introductions-dropped %llu\n",
                 seconds, st.total_done / 1048576.0, st.download_payload_rate / 1048576.0,
                 st.num_peers, CpuSeconds(),
                 static_cast<unsigned long long>(reza::HoleIntroductionsDropped()));
    std::vector<lt::peer_info> peers;
    torrent.get_peer_info(peers);
    for (const lt::peer_info& p : peers) {
        // Any non-BitTorrent connection type counts as "web"; otherwise the uTP socket flag
        // chooses "utp" over "tcp".
        const char* kind = p.connection_type != lt::peer_info::standard_bittorrent ? "web"
                           : (p.flags & lt::peer_info::utp_socket)                 ? "utp"
                                                                                   : "tcp";
        std::fprintf(out,
                     "  peer %s:%d %s %s down %.1f up %.1f MiB/s queue %d sendbuf %d/%d "
                     "recvbuf %d/%d dlq %d ulq %d rtt %d\n",
                     p.ip.address().to_string().c_str(), p.ip.port(), kind,
                     (p.flags & lt::peer_info::local_connection) ? "out" : "in",
                     p.down_speed / 1048576.0, p.up_speed / 1048576.0, p.queue_bytes,
                     p.used_send_buffer, p.send_buffer_size, p.used_receive_buffer,
                     p.receive_buffer_size, p.download_queue_length, p.upload_queue_length, p.rtt);
    }
    std::lock_guard lock(state_->mutex);
    // `latest` stays empty until the first stats alert arrives, so the earliest Print calls write
    // no counters line.
    if (!state_->latest.empty()) {
        std::string line = "  counters";
        for (std::size_t i = 0; i < kCounters.size(); ++i) {
            // Before any counters line has been printed, `previous` is empty and the delta is the
            // full total. For example, totals of 500 and then 800 print 500 and then 300.
            const std::int64_t before = i < state_->previous.size() ? state_->previous[i] : 0;
            line +=
                std::string(" ") + kCounters[i] + "=" + std::to_string(state_->latest[i] - before);
        }
        std::fprintf(out, "%s\n", line.c_str());
        state_->previous = state_->latest;
    }
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system time are added together. Microsecond sums may pass one second, for example
    // 700000 + 600000 gives 1.3 s, and the division keeps that correct.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace bench
