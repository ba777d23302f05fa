// The name a torrent file gives its download, read without creating a task:
// the package worker checks it against the file the information file lists
// before any byte is written under that name.
#include <algorithm>

#include "engine/OperationGuard.h"
#include "engine/REZA.h"
#include "engine/Torrent.h"

namespace {

std::int32_t TorrentName(const char16_t* torrentPath, char16_t* buffer,
                         std::uint32_t* bufferLength) {
    if (torrentPath == nullptr || buffer == nullptr || bufferLength == nullptr)
        return REZA_E_INVALIDARG;
    auto* torrent = new reza::Torrent();
    struct ReleaseAtEnd {
        reza::Torrent* t;
        ~ReleaseAtEnd() { t->Release(); }
    } releaseAtEnd{torrent};
    if (!torrent->LoadFromFile(torrentPath, 0))
        return REZA_E_FAIL;
    const std::u16string& name = torrent->Name();
    const auto needed = static_cast<std::uint32_t>(name.size() + 1);
    if (name.size() >= *bufferLength) {
        *bufferLength = needed;
        return REZA_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    *bufferLength = needed;
    return REZA_OK;
}

}  // namespace

std::int32_t REZA_GetTorrentName(const char16_t* torrentPath, char16_t* buffer,
                                 std::uint32_t* bufferLength) {
    return reza::Guarded("REZA_GetTorrentName", 2140, std::int32_t{REZA_E_FAIL},
                         [&] { return TorrentName(torrentPath, buffer, bufferLength); });
}
