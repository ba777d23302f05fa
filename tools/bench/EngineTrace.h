#pragma once
// Benchmark instrumentation for the download engine: what one task does each
// second (per peer: transport, rates, queues, round trip) and the session's
// uTP counters, for finding where a transfer loses its rate; optionally every
// connection's life (connects, handshakes, duplicate resolution, closes) as
// it happens, stamped with the wall clock so that two processes' traces can
// be merged.
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdio>
#include <memory>

namespace bench {

class EngineTrace {
public:
    // Adds a session plugin that keeps the latest counters; with
    // `connections` it also prints connection events to `out` at once.
    explicit EngineTrace(lt::session& session, bool connections = false, std::FILE* out = stderr);
    ~EngineTrace();
    // One block of lines for the second that just passed.
    void Print(const lt::torrent_handle& torrent, double seconds, std::FILE* out);

private:
    struct State;
    std::shared_ptr<State> state_;
    lt::session& session_;
};

// Seconds of processor time this process used so far.
double CpuSeconds();
// Peak resident memory of this process in KiB.
long PeakRssKib();

}  // namespace bench
