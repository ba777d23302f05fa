#pragma once
// A task's connected peers as the library reports them.
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <vector>

#include "engine/REZA.h"

namespace reza {

class Downloader;

class PeerInfo {
public:
    explicit PeerInfo(lt::peer_info info) : info_(std::move(info)) {}
    const lt::peer_info& info() const { return info_; }
    // 0 standard connection, 1 web or HTTP seed, 2 uTP.
    std::int32_t Type() const;
    void Fill(REZA_PeerInfoEntry& entry) const;

private:
    lt::peer_info info_;
};

class PeerInfoList {
public:
    explicit PeerInfoList(Downloader* owner) : owner_(owner) {}
    // Reads the connected peers again; true when the set of addresses changed.
    bool Refresh(const lt::torrent_handle& torrent);
    const std::vector<PeerInfo>& peers() const { return peers_; }
    Downloader* owner() const { return owner_; }

private:
    Downloader* owner_;
    std::vector<PeerInfo> peers_;
};

}  // namespace reza
