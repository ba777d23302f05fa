#pragma once
// The host's own IPv4 address, as the statistics report names it.
#include <string>

namespace platform {

// The local host name (at most 127 characters) resolved to its first IPv4
// address in dotted decimal; empty when the name cannot be read or resolved.
std::string HostIpv4Address();

// The first IPv4 address of `hostName` in dotted decimal; empty when it does
// not resolve.
std::string Ipv4AddressOf(const char* hostName);

}  // namespace platform
