// The headers nearly every libtorrent source parses: configuration, Boost.Asio's
// sockets and contexts, and the standard library's containers. Precompiled
// once for the library (third_party/libtorrent/CMakeLists.txt).
// The order is the library's own: its warnings are off around Boost.
// clang-format off
#include "libtorrent/config.hpp"
#include "libtorrent/aux_/disable_warnings_push.hpp"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include "libtorrent/aux_/disable_warnings_pop.hpp"
#include "libtorrent/address.hpp"
#include "libtorrent/error_code.hpp"
#include "libtorrent/socket.hpp"
#include "libtorrent/time.hpp"
// clang-format on

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
