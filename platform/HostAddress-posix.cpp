/*
 * Resolves host names to IPv4 text with getaddrinfo restricted to AF_INET, taking only the first
 * result; HostIpv4Address feeds it the local host name.
 */
#include "platform/HostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {

std::string HostIpv4Address() {
    char name[128] = {};
    // One byte of the zeroed buffer is kept back so the name stays terminated when gethostname
    // truncates it.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return Ipv4AddressOf(name);
}

std::string Ipv4AddressOf(const char* hostName) {
    if (hostName == nullptr || *hostName == '\0') {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(hostName, nullptr, &hints, &result) != 0 || result == nullptr) {
        return {};
    }
    std::string text;
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted) != nullptr) {
        text = dotted;
    }
    ::freeaddrinfo(result);
    return text;
}

}  // namespace platform
