#pragma once
// The session's hole-punching introducer: keeps the address-translation
// mappings towards the introducer servers open with a keep-alive each
// second, asks them to introduce this engine to peers it failed to reach
// over uTP, and connects at once to the peers they introduce. It works on
// the session's own UDP socket, through the library's plugin interface.
#include <libtorrent/extensions.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace reza {

// A token bucket of introductions: so many a second, as many saved up.
struct IntroductionBudget {
    double tokens = -1;  // below 0: not used yet (full)
    std::chrono::steady_clock::time_point last;
};

class udp_hole_introducer : public std::enable_shared_from_this<udp_hole_introducer> {
public:
    // The plugin that joins the introducer to a session (one per session).
    std::shared_ptr<lt::plugin> Plugin();

    // Any thread: hands `server` to the network thread, which adds it.
    void PostAddServer(const lt::udp::endpoint& server);
    // Any thread but the network thread: the servers in the order added,
    // once every earlier PostAddServer has been handled.
    std::vector<lt::udp::endpoint> ServersAfterPending();

    // Network thread. False, with no change, for an unspecified address,
    // port 0 or a server already listed; the first server starts the
    // keep-alive.
    bool AddServer(const lt::udp::endpoint& server);
    // Network thread, once a second: the keep-alive to every server.
    void KeepAlive();
    // Network thread: a uTP connection to `peer` of the torrent `infoHash` failed.
    void RequestIntroduction(const lt::sha1_hash& infoHash, const lt::tcp::endpoint& peer);
    // Network thread: true when the datagram was an introduction from a
    // listed server and has been consumed.
    bool Receive(const lt::udp::endpoint& from, lt::span<const char> datagram);

    // Network thread: the torrents an introduction may name.
    void AddTorrent(const lt::sha1_hash& infoHash, const lt::torrent_handle& handle);
    void RemoveTorrent(const lt::sha1_hash& infoHash);

    void Attach(const lt::session_handle& session) { session_ = session; }

    // Introductions dropped, since the session started: for coming too fast,
    // or for naming a peer nearer than the server (HoleScope.h).
    std::uint64_t DroppedIntroductions() const { return dropped_.load(); }
    // Any thread: the peers introduced so far and taken up (connected to at
    // once, or kept until there is room), oldest first (the latest
    // kIntroducedKept).
    std::vector<lt::tcp::endpoint> IntroducedPeers() const;
    static constexpr std::size_t kIntroducedKept = 1024;

private:
    bool Listed(const lt::udp::endpoint& from) const;  // under lock_
    // Under lock_: one token from the server's and the torrent's budget, or
    // none when either is spent.
    bool TakeBudget(const lt::udp::endpoint& from, const lt::sha1_hash& infoHash);
    // Under lock_: true, once, when we asked for `peer` of `infoHash` lately.
    bool TakeRequested(const lt::sha1_hash& infoHash, const lt::tcp::endpoint& peer);
    lt::torrent_handle FindTorrent(const lt::sha1_hash& infoHash);

    lt::session_handle session_;
    std::vector<lt::udp::endpoint> servers_;
    // Guards the server list and the receive buffer.
    mutable std::mutex lock_;
    std::array<char, 512> receiveBuffer_{};
    std::size_t received_ = 0;
    std::atomic<bool> active_{false};
    // A forged sender address that matches a listed server could otherwise
    // make the engine open uTP connections, beyond the connection limit, as
    // fast as datagrams arrive.
    std::map<lt::udp::endpoint, IntroductionBudget> serverBudgets_;
    std::map<lt::sha1_hash, IntroductionBudget> torrentBudgets_;
    std::atomic<std::uint64_t> dropped_{0};
    std::vector<lt::tcp::endpoint> introduced_;  // under lock_
    // The introductions we asked for, when: an introduction that answers
    // one may connect above the connection limit, any other waits for room.
    using Asked = std::pair<lt::sha1_hash, lt::tcp::endpoint>;
    std::map<Asked, std::chrono::steady_clock::time_point> requested_;  // under lock_

    std::mutex torrentsLock_;
    std::map<lt::sha1_hash, lt::torrent_handle> torrents_;
};

// The 20 bytes that name a torrent in the introducer's datagrams: its v1
// info-hash, or its v2 one cut to 20 bytes.
lt::sha1_hash IntroducerInfoHash(const lt::info_hash_t& hashes);

// The kernel's introducer servers as (IPv4 address in host order, port), in
// the order added (waits for servers still being added).
using HoleServer = std::pair<std::uint32_t, std::uint16_t>;
std::vector<HoleServer> HoleServers();

// Introductions the kernel's introducer dropped for coming too fast.
std::uint64_t HoleIntroductionsDropped();

// The peers the kernel's introducer was introduced to and connected to.
std::vector<HoleServer> HoleIntroducedPeers();

}  // namespace reza
