#include "engine/TrafficPlugin.h"

#include <libtorrent/peer_connection.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "engine/REZA.h"

namespace reza {

namespace {

// Runs on the library's network thread; only non-blocking calls here.
class TrafficPeer final : public lt::peer_plugin {
public:
    explicit TrafficPeer(lt::peer_connection_handle pc) : pc_(std::move(pc)) {}

    void tick() override { Flush(); }
    void on_disconnect(const lt::error_code&) override { Flush(); }

private:
    void Flush() {
        // A connection dropped while it is being attached (duplicate, wrong
        // protocol) has no torrent yet: the library cannot describe it, and
        // it carried no payload.
        if (!pc_.associated_torrent().is_valid())
            return;
        lt::peer_info info;
        pc_.get_peer_info(info);
        if (!kindKnown_) {
            if (pc_.type() != lt::connection_type::bittorrent) {
                kind_ = ConnectionKind::kWebSeed;
            } else if (info.flags & lt::peer_info::utp_socket) {
                kind_ = ConnectionKind::kUtp;
            } else {
                kind_ = ConnectionKind::kOther;
            }
            kindKnown_ = true;
        }
        // total_download includes the running second, so the delta since the
        // last flush is exactly what arrived meanwhile.
        const std::int64_t total = info.total_download;
        if (!started_) {
            // A new connection to a source this torrent met before starts
            // with that source's earlier total, which the earlier connection
            // counted already. The per-second counts are not inherited and
            // roll over only after a tick, so before the first flush they
            // hold all this connection received.
            if (const auto connection = pc_.native_handle())
                counted_ = total - connection->statistics().last_payload_downloaded();
            started_ = true;
        }
        const std::int64_t delta = total - counted_;
        if (delta <= 0)
            return;
        counted_ = total;
        switch (kind_) {
            case ConnectionKind::kWebSeed:
                REZA_Traffic.p2sp += static_cast<std::uint64_t>(delta);
                break;
            case ConnectionKind::kUtp:
                REZA_Traffic.utp += static_cast<std::uint64_t>(delta);
                break;
            case ConnectionKind::kOther:
                REZA_Traffic.p2p += static_cast<std::uint64_t>(delta);
                break;
        }
    }

    lt::peer_connection_handle pc_;
    std::int64_t counted_ = 0;
    bool started_ = false;
    ConnectionKind kind_ = ConnectionKind::kOther;
    bool kindKnown_ = false;
};

class TrafficTorrent final : public lt::torrent_plugin {
public:
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& pc) override {
        return std::make_shared<TrafficPeer>(pc);
    }
};

class TrafficSession final : public lt::plugin {
public:
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&,
                                                    lt::client_data_t) override {
        return std::make_shared<TrafficTorrent>();
    }
};

}  // namespace

std::shared_ptr<lt::plugin> MakeTrafficPlugin() {
    return std::make_shared<TrafficSession>();
}

}  // namespace reza
