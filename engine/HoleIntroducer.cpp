/*
 * Joins an introducer to a libtorrent session through a session plugin, which creates one torrent
 * plugin per torrent. The session plugin's tick drives KeepAlive and its UDP hook feeds Receive.
 * Each torrent plugin reports failed uTP connects to RequestIntroduction and removes its torrent
 * when it is destroyed. The UDP hook and the connect-failure hook exist only with
 * DOWNLOADER_PATCHED_LIBTORRENT. Servers come from other threads through PostAddServer, which
 * queues AddServer on the network thread. lock_ guards servers, budgets, requests and introduced
 * peers; torrentsLock_ guards the torrent map, and when both are held torrentsLock_ is taken
 * first.
 */
#include "engine/HoleIntroducer.h"

#include <libtorrent/info_hash.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "engine/BTKernel.h"
#include "engine/HoleDatagram.h"
#include "engine/HoleScope.h"

namespace reza {

namespace {

// The longest ServersAfterPending waits for the network thread before it returns the list as it
// stands.
constexpr auto kQueryTimeout = std::chrono::seconds(5);
// Introductions accepted per second: from one server, and for one torrent.
// A real introduction follows a failed connection attempt of our own, a few
// a second at most.
constexpr double kServerIntroductionsPerSecond = 6;
constexpr double kTorrentIntroductionsPerSecond = 4;
// How long, and for how many peers, a request of ours is remembered: the
// servers answer within a round trip.
constexpr auto kRequestRemembered = std::chrono::seconds(30);
constexpr std::size_t kRequestsKept = 4096;

// Refills `budget` for the time passed; true when a token is left to take.
bool HasToken(IntroductionBudget& budget, double perSecond,
              std::chrono::steady_clock::time_point now) {
    // A bucket never used before starts full. Refill is capped at perSecond, so a burst can never
    // exceed perSecond introductions.
    if (budget.tokens < 0) {
        budget.tokens = perSecond;
    } else {
        const std::chrono::duration<double> passed = now - budget.last;
        // Example: perSecond 4, 0.5 tokens left and 0.25 s passed gives 0.5 + 1 = 1.5, so a token
        // is available. The caller, not this function, subtracts it.
        budget.tokens = std::min(perSecond, budget.tokens + passed.count() * perSecond);
    }
    budget.last = now;
    return budget.tokens >= 1;
}

// Every callback runs on the library's network thread.
class IntroducerTorrent final : public lt::torrent_plugin {
public:
    // Holds the introducer weakly, so a torrent plugin that outlives it simply does nothing.
    IntroducerTorrent(std::weak_ptr<udp_hole_introducer> introducer, lt::sha1_hash infoHash)
        : introducer_(std::move(introducer)), infoHash_(infoHash) {}
    ~IntroducerTorrent() override {
        // RemoveTorrent drops the entry only when the stored handle is no longer valid.
        if (auto introducer = introducer_.lock())
            introducer->RemoveTorrent(infoHash_);
    }
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    void on_utp_connect_failed(const lt::tcp::endpoint& peer) override {
        if (auto introducer = introducer_.lock())
            introducer->RequestIntroduction(infoHash_, peer);
    }
#endif

private:
    std::weak_ptr<udp_hole_introducer> introducer_;
    lt::sha1_hash infoHash_;
};

class IntroducerSession final : public lt::plugin {
public:
    explicit IntroducerSession(std::shared_ptr<udp_hole_introducer> introducer)
        : introducer_(std::move(introducer)) {}

    lt::feature_flags_t implemented_features() override {
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
        return tick_feature | udp_packet_feature;
#else
        return tick_feature;
#endif
    }
    void added(const lt::session_handle& session) override {
        introducer_->Attach(session);
    }
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& handle,
                                                    lt::client_data_t) override {
        // The same 20 bytes that datagrams carry, so Receive's lookup by a datagram's hash finds
        // this handle.
        const lt::sha1_hash hash = IntroducerInfoHash(handle.info_hashes());
        introducer_->AddTorrent(hash, handle);
        return std::make_shared<IntroducerTorrent>(introducer_, hash);
    }
    void on_tick() override {
        introducer_->KeepAlive();
    }
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // Returning true means the introducer consumed the datagram; false leaves it to the library.
    bool on_udp_packet(const lt::udp::endpoint& from, lt::span<const char> buf) override {
        return introducer_->Receive(from, buf);
    }
#endif

private:
    std::shared_ptr<udp_hole_introducer> introducer_;
};

void Send(lt::session_handle& session, const lt::udp::endpoint& to, std::vector<char> bytes) {
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // Send errors are ignored: the next keep-alive comes a second later.
    session.send_udp_datagram(to, std::move(bytes));
#else
    (void)session, (void)to, (void)bytes;
#endif
}

}  // namespace

std::shared_ptr<lt::plugin> udp_hole_introducer::Plugin() {
    return std::make_shared<IntroducerSession>(shared_from_this());
}

void udp_hole_introducer::PostAddServer(const lt::udp::endpoint& server) {
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // shared_from_this keeps the introducer alive until the posted call runs. Without the patch,
    // AddServer runs directly on the caller's thread.
    session_.post_to_network_thread(
        [self = shared_from_this(), server] { self->AddServer(server); });
#else
    AddServer(server);
#endif
}

std::vector<lt::udp::endpoint> udp_hole_introducer::ServersAfterPending() {
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // Queued behind every server posted before, so they are all in.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ready = done->get_future();
    // Network-thread tasks run in the order posted, so once this empty task fulfils the promise,
    // every earlier posted AddServer has run. After 5 seconds the list is returned as it stands.
    session_.post_to_network_thread([done] { done->set_value(); });
    ready.wait_for(kQueryTimeout);
#endif
    std::lock_guard lock(lock_);
    return servers_;
}

bool udp_hole_introducer::AddServer(const lt::udp::endpoint& server) {
    // An unspecified address or port 0 cannot be sent to, so it is refused before the lock is
    // taken.
    if (server.address().is_unspecified() || server.port() == 0)
        return false;
    std::lock_guard lock(lock_);
    if (std::find(servers_.begin(), servers_.end(), server) != servers_.end())
        return false;
    servers_.push_back(server);
    // The keep-alive runs on the session's one-second tick from now on.
    active_ = true;
    return true;
}

void udp_hole_introducer::KeepAlive() {
    // active_ is atomic, so until the first server is added the tick returns without taking lock_.
    if (!active_.load())
        return;
    std::lock_guard lock(lock_);
    for (const lt::udp::endpoint& server : servers_)
        Send(session_, server, {kHoleKeepAlive});
}

void udp_hole_introducer::RequestIntroduction(const lt::sha1_hash& infoHash,
                                              const lt::tcp::endpoint& peer) {
    // Requests name IPv4 peers only.
    if (!active_.load() || !peer.address().is_v4())
        return;
    HoleDatagram request;
    request.type = kHoleRequest;
    request.family = kHoleFamilyIPv4;
    // The address goes in host order, and EncodeHoleDatagram writes it big-endian.
    request.address = peer.address().to_v4().to_uint();
    request.port = peer.port();
    std::memcpy(request.infoHash.data(), infoHash.data(), request.infoHash.size());
    const HoleDatagramBytes bytes = EncodeHoleDatagram(request);
    std::lock_guard lock(lock_);
    const auto now = std::chrono::steady_clock::now();
    // When the map is full, entries older than 30 seconds go first. If it is still full, the entry
    // with the smallest key (by hash, then endpoint) goes, not the oldest, so the map never
    // exceeds 4096 entries.
    if (requested_.size() >= kRequestsKept) {
        std::erase_if(requested_,
                      [&](const auto& asked) { return now - asked.second >= kRequestRemembered; });
        if (requested_.size() >= kRequestsKept)
            requested_.erase(requested_.begin());
    }
    // Asking again for the same torrent and peer only refreshes the time.
    requested_[{infoHash, peer}] = now;
    // Each server gets its own copy of the same 39 bytes.
    for (const lt::udp::endpoint& server : servers_)
        Send(session_, server, std::vector<char>(bytes.begin(), bytes.end()));
}

bool udp_hole_introducer::Listed(const lt::udp::endpoint& from) const {
    return std::find(servers_.begin(), servers_.end(), from) != servers_.end();
}

bool udp_hole_introducer::Receive(const lt::udp::endpoint& from, lt::span<const char> datagram) {
    // Cheap checks first: every uTP and DHT datagram passes through here.
    if (!active_.load() || datagram.size() != kHoleDatagramSize ||
        !IsHoleDatagram(datagram.data(), datagram.size())) {
        return false;
    }
    std::optional<HoleDatagram> introduction;
    {
        std::lock_guard lock(lock_);
        // The datagram is copied into receiveBuffer_ under lock_ and decoded from that copy.
        std::copy(datagram.begin(), datagram.end(), receiveBuffer_.begin());
        received_ = datagram.size();
        introduction = DecodeHoleDatagram(receiveBuffer_.data(), received_);
        // Requests, other families and senders that are not listed are not consumed.
        if (!introduction || introduction->type != kHoleIntroduction ||
            introduction->family != kHoleFamilyIPv4 || !Listed(from)) {
            return false;
        }
    }
    lt::sha1_hash infoHash;
    std::memcpy(infoHash.data(), introduction->infoHash.data(), introduction->infoHash.size());
    // lock_ is released before FindTorrent takes torrentsLock_. RemoveTorrent takes torrentsLock_
    // and then lock_, so holding lock_ here would take them in the opposite order.
    const lt::torrent_handle torrent = FindTorrent(infoHash);
    // An introduction for a torrent this session does not have is dropped.
    if (!torrent.is_valid())
        return true;
    const lt::tcp::endpoint peer(lt::address_v4(introduction->address), introduction->port);
    bool answersUs = false;
    {
        std::lock_guard lock(lock_);
        // An IPv6 sender, a peer nearer than the server, or a spent budget drops the introduction.
        // It is counted in dropped_ and still reported as consumed.
        if (!from.address().is_v4() ||
            !IntroductionInScope(from.address().to_v4().to_uint(), introduction->address) ||
            !TakeBudget(from, infoHash)) {
            ++dropped_;
            return true;
        }
        // This is true only for a pair asked for within the last 30 seconds. The entry is removed,
        // so a second introduction of the same peer waits for room.
        answersUs = TakeRequested(infoHash, peer);
        // Only the latest 1024 peers are kept; the oldest is removed first.
        if (introduced_.size() >= kIntroducedKept)
            introduced_.erase(introduced_.begin());
        introduced_.push_back(peer);
    }
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
    // The server introduces both sides: the one that asked connects at once;
    // the other, or anyone forging the server's address, waits for room.
    torrent.holepunch_connect(peer, /*above_limit=*/answersUs);
#else
    (void)answersUs;
#endif
    return true;
}

bool udp_hole_introducer::TakeRequested(const lt::sha1_hash& infoHash,
                                        const lt::tcp::endpoint& peer) {
    // The match needs both the hash and the exact peer endpoint, address and port.
    auto it = requested_.find({infoHash, peer});
    if (it == requested_.end())
        return false;
    // A stale entry is removed as well, but it gives false.
    const bool recent = std::chrono::steady_clock::now() - it->second < kRequestRemembered;
    requested_.erase(it);
    return recent;
}

bool udp_hole_introducer::TakeBudget(const lt::udp::endpoint& from, const lt::sha1_hash& infoHash) {
    const auto now = std::chrono::steady_clock::now();
    // Only listed servers and known torrents get here, so both maps stay small.
    IntroductionBudget& server = serverBudgets_[from];
    IntroductionBudget& torrent = torrentBudgets_[infoHash];
    // Both buckets are refilled before either is charged, so a refusal by one costs the other
    // nothing. Example: server bucket at 3.2 and torrent bucket at 0.7 means refused, and neither
    // drops.
    const bool serverHas = HasToken(server, kServerIntroductionsPerSecond, now);
    const bool torrentHas = HasToken(torrent, kTorrentIntroductionsPerSecond, now);
    if (!serverHas || !torrentHas)
        return false;
    server.tokens -= 1;
    torrent.tokens -= 1;
    return true;
}

std::vector<lt::tcp::endpoint> udp_hole_introducer::IntroducedPeers() const {
    std::lock_guard lock(lock_);
    return introduced_;
}

void udp_hole_introducer::AddTorrent(const lt::sha1_hash& infoHash,
                                     const lt::torrent_handle& handle) {
    std::lock_guard lock(torrentsLock_);
    torrents_[infoHash] = handle;
}

void udp_hole_introducer::RemoveTorrent(const lt::sha1_hash& infoHash) {
    std::lock_guard lock(torrentsLock_);
    auto it = torrents_.find(infoHash);
    // A torrent added again under the same hash has a live handle: keep it.
    if (it != torrents_.end() && !it->second.is_valid()) {
        torrents_.erase(it);
        std::lock_guard budgets(lock_);
        torrentBudgets_.erase(infoHash);
    }
}

lt::torrent_handle udp_hole_introducer::FindTorrent(const lt::sha1_hash& infoHash) {
    std::lock_guard lock(torrentsLock_);
    auto it = torrents_.find(infoHash);
    return it == torrents_.end() ? lt::torrent_handle() : it->second;
}

lt::sha1_hash IntroducerInfoHash(const lt::info_hash_t& hashes) {
    // A torrent with both hashes is named by its v1 hash; a v2-only one is named by what get_best
    // returns.
    return hashes.has_v1() ? hashes.v1 : hashes.get_best();
}

std::vector<HoleServer> HoleServers() {
    std::vector<HoleServer> out;
    BTKernel* k = BTKernel::Get(false);
    // With no kernel, the result is an empty list.
    if (k == nullptr)
        return out;
    for (const lt::udp::endpoint& server : k->holeIntroducer().ServersAfterPending()) {
        // IPv6 servers are skipped, because HoleServer holds an IPv4 number.
        if (server.address().is_v4())
            out.emplace_back(server.address().to_v4().to_uint(), server.port());
    }
    return out;
}

std::vector<HoleServer> HoleIntroducedPeers() {
    std::vector<HoleServer> out;
    BTKernel* k = BTKernel::Get(false);
    if (k == nullptr)
        return out;
    for (const lt::tcp::endpoint& peer : k->holeIntroducer().IntroducedPeers())
        out.emplace_back(peer.address().to_v4().to_uint(), peer.port());
    return out;
}

std::uint64_t HoleIntroductionsDropped() {
    BTKernel* k = BTKernel::Get(false);
    return k == nullptr ? 0 : k->holeIntroducer().DroppedIntroductions();
}

}  // namespace reza
