/*
 * Parses a torrent at most once per object. LoadFromFile reads the whole file under the
 * kMaxTorrentFileBytes cap and hands the bytes to LoadFromMemory, which sets info_ only when the
 * library accepts them, so any second load is refused. Release counts references down and deletes
 * the object at zero. Name converts the torrent's name to UTF-16 on first use.
 */
#include "engine/Torrent.h"

#include "engine/FileIo.h"
#include "engine/WideText.h"

namespace reza {

bool Torrent::LoadFromFile(const std::u16string& path, std::int32_t option) {
    if (info_)
        return false;
    std::optional<std::string> bytes =
        ReadWholeFile(ToUtf8(path), kMaxTorrentFileBytes, /*allowEmpty=*/false);
    if (!bytes)
        return false;
    return LoadFromMemory(bytes->data(), bytes->size(), option);
}

bool Torrent::LoadFromMemory(const char* bytes, std::size_t length, std::int32_t) {
    if (info_ || bytes == nullptr || length == 0 || length > kMaxTorrentFileBytes)
        return false;
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(
        lt::span<const char>(bytes, static_cast<std::ptrdiff_t>(length)), ec, lt::from_span);
    if (ec || !info->is_valid())
        return false;
    info_ = std::move(info);
    return true;
}

void Torrent::Release() {
    if (--references_ == 0)
        delete this;
}

// Before a torrent is loaded it returns the empty name without caching it, so a call after loading
// still converts.
const std::u16string& Torrent::Name() {
    if (!nameCached_ && info_) {
        name_ = FromUtf8(info_->name());
        nameCached_ = true;
    }
    return name_;
}

}  // namespace reza
