#pragma once
// A downloading task that has connected peers with pieces it wants, and has
// received no payload for 30 s, closes those connections and dials the same
// peers again at once, and says so in the peer log. Whatever the cause (a
// peer that stopped sending without closing, a connection the library's
// own time-outs keep alive), the task does not sit still.
#include <libtorrent/extensions.hpp>

#include <memory>

namespace reza {

constexpr int kStallSeconds = 30;

std::shared_ptr<lt::plugin> MakeStallWatchdog();

}  // namespace reza
