#pragma once
// Starts the download engine once, at the main window's initialisation.
#include <cstdint>
#include <string>

#include "engine/REZA.h"

// Registers the result hook, listens on ports 9005 to 9015 with the
// deployment's interface and protocol identifier, and adds the hole-punching
// server. False (and the start-up failure logged) when no port of the range
// could be bound.
bool StartDownloadEngine();

namespace app {

// The engine's values of a deployment (section "Deployment" of the setting
// text). A missing key gives the engine its ordinary behaviour: listening on
// all interfaces, outside discovery on, no private identifier, no introducer.
// Only a profile that names them (the local one) narrows them.
struct EngineDeployment {
    bool outsideDiscovery = true;
    std::string listenInterface = "0.0.0.0";
    std::string dhtRouters;
    std::string dhtNodes;
    std::string privateProtocolId;
    std::string holePunchServer;  // "address" or "address:port"
};
EngineDeployment ReadEngineDeployment(const char* settingText);

// Where the engine reports a task's result: code 0 the first time a task is
// seen complete, code 1 the first time one is seen in error. The statistics
// report fills this hook (it sends the report with the same code and task).
bool OnEngineResult(std::int32_t code, REZA_TaskHandle task);

}  // namespace app
