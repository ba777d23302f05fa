#pragma once
// Benchmark instrumentation for the download engine: what one task does each
// second (per peer: transport, rates, queues, round trip) and the session's
// uTP counters, for finding where a transfer loses its rate.
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <cstdio>
#include <memory>

namespace bench {

class EngineTrace {
public:
    // Adds a session plugin that keeps the latest counters.
    explicit EngineTrace(lt::session& session);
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
