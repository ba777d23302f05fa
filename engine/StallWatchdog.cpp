#include "engine/StallWatchdog.h"

#include <libtorrent/aux_/socket_type.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/torrent.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "engine/PeerLog.h"

namespace reza {

namespace {

using Clock = std::chrono::steady_clock;

// Runs on the library's network thread once a second; only non-blocking
// calls here.
class StallTorrent final : public lt::torrent_plugin {
public:
    explicit StallTorrent(std::weak_ptr<lt::torrent> torrent) : torrent_(std::move(torrent)) {}

    void tick() override {
        const std::shared_ptr<lt::torrent> t = torrent_.lock();
        if (!t)
            return;
        const Clock::time_point now = Clock::now();
        const std::int64_t total = t->statistics().total_payload_download();
        const bool downloading =
            !t->is_paused() && !t->is_finished() && t->state() == lt::torrent_status::downloading;
        if (!downloading || total != lastTotal_) {
            lastTotal_ = total;
            lastProgress_ = now;
            return;
        }
        if (now - lastProgress_ < std::chrono::seconds(kStallSeconds))
            return;
        // Looked at again only after another stall's length.
        lastProgress_ = now;

        // The connected peers that have pieces the task wants: the ones that
        // should have sent something. Collected first, since each close
        // changes the torrent's list of connections.
        std::vector<std::shared_ptr<lt::peer_connection>> stalled;
        for (lt::peer_connection* p : *t) {
            if (p->type() == lt::connection_type::bittorrent && !p->is_connecting() &&
                !p->is_disconnecting() && !p->in_handshake() && p->is_interesting())
                stalled.push_back(p->self());
        }
        if (stalled.empty())
            return;
        std::string line = "stalled: no payload for " + std::to_string(kStallSeconds) + " s from " +
                           std::to_string(stalled.size()) +
                           (stalled.size() == 1 ? " peer" : " peers") +
                           " with wanted pieces, reconnecting:";
        for (const auto& p : stalled) {
            line += " " + p->remote().address().to_string() + ":" +
                    std::to_string(p->remote().port()) +
                    (lt::aux::is_utp(p->get_socket()) ? " (uTP)" : " (TCP)");
            // Dialled again at the next connect round, not after the
            // reconnect wait: the stall says nothing against the peer.
            p->reconnect_soon();
            p->disconnect(lt::errors::timed_out_inactivity, lt::operation_t::bittorrent,
                          lt::peer_connection_interface::normal);
        }
        PeerLogNote(line);
    }

private:
    std::weak_ptr<lt::torrent> torrent_;
    std::int64_t lastTotal_ = -1;
    Clock::time_point lastProgress_ = Clock::now();
};

class StallSession final : public lt::plugin {
public:
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& handle,
                                                    lt::client_data_t) override {
        return std::make_shared<StallTorrent>(handle.native_handle());
    }
};

}  // namespace

std::shared_ptr<lt::plugin> MakeStallWatchdog() {
    return std::make_shared<StallSession>();
}

}  // namespace reza
