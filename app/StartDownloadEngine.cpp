/*
 * Reads the Deployment section into engine options, starts the engine on a fixed port range, then
 * adds the hole-punching server. The deployment options and the result callback are both set
 * before REZA_Startup is called. The server is added only after a successful start, and a failed
 * start is logged and returns false.
 */
#include "app/StartDownloadEngine.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/SettingText.h"
#include "config/StartupSettings.h"
#include "diag/common.h"
#include "report/StatisticsReport.h"

namespace app {

bool OnEngineResult(std::int32_t code, REZA_TaskHandle task) {
    // Called inside the engine's state query: the task is read now, the
    // report goes out on the sender thread.
    report::PostStatisticsReport(code, task);
    return true;
}

}  // namespace app

namespace {

constexpr std::uint16_t kListenPortFirst = 9005;
constexpr std::uint16_t kListenPortLast = 9015;
constexpr std::int32_t kHolePunchPort = 8080;

std::string Deployment(const char* settingText, const char* key, const std::string& defaultText) {
    char buffer[1024];
    config::LookupSetting("Deployment", key, buffer, sizeof buffer, defaultText.c_str(),
                          settingText);
    return buffer;
}

}  // namespace

namespace app {

EngineDeployment ReadEngineDeployment(const char* settingText) {
    EngineDeployment d;
    // A value that is not a number, such as "yes", reads as 0 and turns outside discovery off; the
    // default text "1" keeps it on when the key is missing.
    d.outsideDiscovery =
        std::atoi(
            Deployment(settingText, "outsideDiscovery", d.outsideDiscovery ? "1" : "0").c_str()) !=
        0;
    d.listenInterface = Deployment(settingText, "listenInterface", d.listenInterface);
    // A key that is present but empty would leave no interface, so the all-interfaces address is
    // put back.
    if (d.listenInterface.empty()) {
        d.listenInterface = "0.0.0.0";
    }
    d.dhtRouters = Deployment(settingText, "dhtRouters", d.dhtRouters);
    d.dhtNodes = Deployment(settingText, "dhtNodes", d.dhtNodes);
    d.privateProtocolId = Deployment(settingText, "privateProtocolId", d.privateProtocolId);
    d.holePunchServer = Deployment(settingText, "holePunchServer", d.holePunchServer);
    return d;
}

}  // namespace app

bool StartDownloadEngine() {
    const app::EngineDeployment d = app::ReadEngineDeployment(config::LoadSettingText());
    const std::string& protocolId = d.privateProtocolId;
    const std::string& holeServer = d.holePunchServer;

    REZA_DeploymentOptions options;
    options.outsideDiscovery = d.outsideDiscovery;
    options.listenInterface = d.listenInterface.c_str();
    options.dhtRouters = d.dhtRouters.c_str();
    options.dhtNodes = d.dhtNodes.c_str();
    options.workDirectory = config::LogDirectory().c_str();
    REZA_SetDeploymentOptions(options);

    REZA_SetResultCallback(&app::OnEngineResult);

    REZA_StartupParams params;
    params.startLsd = 1;
    params.startPortMapping = 1;
    params.startDht = 1;
    params.serverProfile = 0;
    params.listenPortFirst = kListenPortFirst;
    params.listenPortLast = kListenPortLast;
    // An empty identifier is passed as null rather than as an empty string.
    params.privateProtocolId = protocolId.empty() ? nullptr : protocolId.c_str();
    if (!REZA_Startup(params)) {
        diag::LogMessage(diag::LogId::kEngineStartupFailed);
        return false;
    }

    // "address:port"; the introducer's port is 8080 unless the setting names one.
    std::string address = holeServer;
    std::int32_t port = kHolePunchPort;
    if (const std::size_t colon = holeServer.rfind(':'); colon != std::string::npos) {
        address = holeServer.substr(0, colon);
        std::int32_t parsed = 0;
        const char* first = holeServer.data() + colon + 1;
        const char* last = holeServer.data() + holeServer.size();
        // For "host:" the range is empty, so from_chars ends at last without reading a number, and
        // parsed > 0 is what keeps 8080. "host:9000" gives port 9000, while "host:0" or "host:x"
        // keep 8080.
        if (std::from_chars(first, last, parsed).ptr == last && parsed > 0)
            port = parsed;
    }
    if (!address.empty())
        REZA_AddHoleServer(address.c_str(), port);
    return true;
}
