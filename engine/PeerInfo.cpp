/*
 * Wraps the library's per-peer records. PeerInfo classifies a peer and copies it into the flat
 * REZA_PeerInfoEntry. PeerInfoList replaces its whole vector on each Refresh and reports whether
 * the set of peer endpoints changed.
 */
#include "engine/PeerInfo.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/BTKernel.h"

namespace reza {

namespace {
void CopyText(char* target, std::size_t size, const std::string& text) {
    std::memset(target, 0, size);
    // Zero-filling first and copying at most size - 1 bytes means the text always ends in a
    // terminator, and longer text is cut.
    std::memcpy(target, text.data(), std::min(text.size(), size - 1));
}
}  // namespace

std::int32_t PeerInfo::Type() const {
    if (info_.connection_type == lt::peer_info::web_seed ||
        info_.connection_type == lt::peer_info::http_seed) {
        return 1;
    }
    return (info_.flags & lt::peer_info::utp_socket) ? 2 : 0;
}

void PeerInfo::Fill(REZA_PeerInfoEntry& e) const {
    e.type = Type();
    e.downloadSpeed = info_.payload_down_speed;
    e.uploadSpeed = info_.payload_up_speed;
    e.downloadedBytes = info_.total_download;
    e.uploadedBytes = info_.total_upload;
    // The address field holds at most 62 characters.
    std::string ip = info_.ip.address().to_string();
    if (ip.size() > 62)
        ip.resize(62);
    CopyText(e.ip, sizeof e.ip, ip);
    CopyText(e.client, sizeof e.client, info_.client);
}

bool PeerInfoList::Refresh(const lt::torrent_handle& torrent) {
    std::vector<lt::peer_info> fresh;
    torrent.get_peer_info(fresh);
    std::set<lt::tcp::endpoint> before, after;
    LoopThrottle throttle;
    for (const PeerInfo& p : peers_)
        before.insert(p.info().ip);
    peers_.clear();
    for (lt::peer_info& p : fresh) {
        throttle.Step();
        after.insert(p.ip);
        peers_.emplace_back(std::move(p));
    }
    // The sets compare endpoints only, so order and duplicates don't matter, and a peer whose
    // counters changed but whose address stayed the same counts as no change.
    return before != after;
}

}  // namespace reza
