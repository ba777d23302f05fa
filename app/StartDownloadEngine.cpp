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

std::string Deployment(const char* key, const char* defaultText) {
    char buffer[1024];
    config::LookupSetting("Deployment", key, buffer, sizeof buffer, defaultText,
                          config::LoadSettingText());
    return buffer;
}

}  // namespace

bool StartDownloadEngine() {
    const std::string outside = Deployment("outsideDiscovery", "0");
    const std::string listenInterface = Deployment("listenInterface", "127.0.0.1");
    const std::string routers = Deployment("dhtRouters", "");
    const std::string nodes = Deployment("dhtNodes", "");
    const std::string protocolId = Deployment("privateProtocolId", "");
    const std::string holeServer = Deployment("holePunchServer", "");

    REZA_DeploymentOptions options;
    options.outsideDiscovery = std::atoi(outside.c_str()) != 0;
    options.listenInterface = listenInterface.c_str();
    options.dhtRouters = routers.c_str();
    options.dhtNodes = nodes.c_str();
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
        if (std::from_chars(first, last, parsed).ptr == last && parsed > 0)
            port = parsed;
    }
    if (!address.empty())
        REZA_AddHoleServer(address.c_str(), port);
    return true;
}
