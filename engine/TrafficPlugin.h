#pragma once
// Counts received payload per connection kind (web/HTTP seed, uTP, other)
// into REZA_Traffic, once a second per connection and when it closes.
#include <libtorrent/extensions.hpp>

#include <memory>

namespace reza {

std::shared_ptr<lt::plugin> MakeTrafficPlugin();

// The counter a connection's payload goes to.
enum class ConnectionKind { kWebSeed, kUtp, kOther };

}  // namespace reza
