#pragma once
// Process-wide values of the engine that live outside the kernel: the
// deployment options, the result callback and the protocol identifier.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/REZA.h"

namespace reza {

struct DeploymentOptions {
    bool outsideDiscovery = false;
    std::string listenInterface = "0.0.0.0";
    std::string dhtRouters;
    std::string dhtNodes;
    std::string workDirectory;
    bool memoryMappedDiskIo = false;
};

DeploymentOptions CurrentOptions();
void StoreOptions(const REZA_DeploymentOptions& options);

REZA_ResultCallback ResultCallback();
void StoreResultCallback(REZA_ResultCallback callback);

// The 19 bytes a private task sends as its handshake protocol string.
using ProtocolIdentifier = std::array<char, 19>;
constexpr ProtocolIdentifier kStandardProtocol = {'B', 'i', 't', 'T', 'o', 'r', 'r', 'e', 'n', 't',
                                                  ' ', 'p', 'r', 'o', 't', 'o', 'c', 'o', 'l'};
ProtocolIdentifier PrivateProtocolIdentifier();
// Copies at most 19 characters of `id` and zero-fills the rest.
void StorePrivateProtocolIdentifier(const char* id);

// Splits "host:port,host:port" into pairs; malformed entries are skipped.
std::vector<std::pair<std::string, int>> ParseEndpointList(const std::string& text);

}  // namespace reza
