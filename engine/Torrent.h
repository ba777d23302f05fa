#pragma once
// A parsed torrent file, reference-counted, used while a task is created.
#include <libtorrent/torrent_info.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace reza {

class Torrent {
public:
    Torrent() = default;
    Torrent(const Torrent&) = delete;
    Torrent& operator=(const Torrent&) = delete;

    // Reads a torrent file of 1 to 52,428,800 bytes whole and parses it.
    // False when the file is missing, empty, too large, short or not a
    // torrent, or when this object already holds a torrent. `option` is unused.
    virtual bool LoadFromFile(const std::u16string& path, std::int32_t option);
    virtual bool LoadFromMemory(const char* bytes, std::size_t length, std::int32_t option);
    // Drops one reference; the last one destroys the object.
    virtual void Release();
    virtual ~Torrent() = default;

    void AddRef() { ++references_; }
    const std::shared_ptr<lt::torrent_info>& info() const { return info_; }
    // The torrent's name as wide text (converted once).
    const std::u16string& Name();

private:
    std::shared_ptr<lt::torrent_info> info_;
    std::u16string name_;
    bool nameCached_ = false;
    int references_ = 1;
};

constexpr std::size_t kMaxTorrentFileBytes = 52'428'800;

}  // namespace reza
