// The process-wide operations: start-up, DHT, introducer servers, limits.
#include <arpa/inet.h>

#include <ctime>
#include <random>
#include <string>

#ifdef DOWNLOADER_PATCHED_LIBTORRENT
#include <libtorrent/private_protocol.hpp>
#endif

#include "engine/BTKernel.h"
#include "engine/EngineOptions.h"
#include "engine/OperationGuard.h"
#include "engine/REZA.h"
#include "engine/SessionSettings.h"

using reza::BTKernel;

namespace {

struct ListenRange {
    std::uint16_t first;
    std::uint16_t last;
};

// The caller's range is used when last is nonzero, first is no greater than last, and first is
// below 32765. Otherwise a random 11-port range is picked.
ListenRange ChooseListenRange(const REZA_StartupParams& p) {
    if (p.listenPortLast != 0 && p.listenPortFirst <= p.listenPortLast &&
        p.listenPortFirst < 32765) {
        return {p.listenPortFirst, p.listenPortLast};
    }
    std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    const unsigned r = std::uniform_int_distribution<unsigned>(0, 32767)(random);
    // r lies in 0..32767, so r % 31642 gives 0..31641 and first falls in 1025..32666. For example,
    // r = 100 gives ports 1125..1135.
    const auto first = static_cast<std::uint16_t>(r % 31642 + 1025);
    return {first, static_cast<std::uint16_t>(first + 10)};
}

std::string ListenInterfaces(const std::string& address, std::uint16_t port) {
    // Any colon marks IPv6, which gets brackets: "::1" with port 6881 becomes "[::1]:6881".
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Rebuilds "host:port,..." from parsed pairs, so entries ParseEndpointList skipped never reach the
// session.
std::string JoinEndpoints(const std::vector<std::pair<std::string, int>>& endpoints) {
    std::string out;
    for (const auto& [host, port] : endpoints) {
        if (!out.empty())
            out += ',';
        out += host + ":" + std::to_string(port);
    }
    return out;
}

void SetRateLimit(int setting, std::int32_t bytesPerSecond) {
    BTKernel* k = BTKernel::Get();
    if (k == nullptr)
        return;
    k->ChangeSettings([&](lt::settings_pack& pack) {
        // Zero or a negative value is stored as 0, which libtorrent treats as unlimited.
        pack.set_int(setting, bytesPerSecond > 0 ? bytesPerSecond : 0);
    });
}

}  // namespace

void REZA_SetDeploymentOptions(const REZA_DeploymentOptions& options) {
    reza::GuardedVoid("REZA_SetDeploymentOptions", 0, [&] { reza::StoreOptions(options); });
}

// This is the one entry point here not wrapped in Guarded.
void REZA_SetResultCallback(REZA_ResultCallback callback) {
    reza::StoreResultCallback(callback);
}

bool REZA_Startup(REZA_StartupParams params) {
    return reza::Guarded("REZA_Startup", 144, false, [&] {
        BTKernel* k = BTKernel::Get();
        if (k == nullptr)
            return false;
        const reza::DeploymentOptions options = reza::CurrentOptions();
        const ListenRange range = ChooseListenRange(params);

        // The library binds one port and moves up on "address in use", which
        // makes the range; reopening makes a repeated call listen again.
        k->ChangeSettings([&](lt::settings_pack& pack) {
            pack.set_str(lt::settings_pack::listen_interfaces,
                         ListenInterfaces(options.listenInterface, range.first));
            // The setting counts the extra ports tried after the first, so a range of 1125..1135
            // allows 10 retries.
            pack.set_int(lt::settings_pack::max_retry_port_bind, range.last - range.first);
            if (options.outsideDiscovery)
                pack.set_bool(lt::settings_pack::enable_natpmp, true);
        });
        k->session().reopen_network_sockets({});
        const std::uint16_t port = k->session().listen_port();
        // A bound port outside the chosen range counts as not listening.
        const bool listening =
            k->session().is_listening() && port >= range.first && port <= range.last;

        // Port mapping, LSD and DHT start only once listening. The server profile and the protocol
        // identifier are applied either way.
        if (listening) {
            if (options.outsideDiscovery && (params.startPortMapping || params.startLsd)) {
                k->ChangeSettings([&](lt::settings_pack& pack) {
                    if (params.startPortMapping) {
                        pack.set_bool(lt::settings_pack::enable_upnp, true);
                        pack.set_bool(lt::settings_pack::enable_natpmp, true);
                    }
                    if (params.startLsd)
                        pack.set_bool(lt::settings_pack::enable_lsd, true);
                });
            }
            if (params.startDht)
                REZA_DHT_Start(0);
        }
        if (params.serverProfile) {
            k->ChangeSettings([](lt::settings_pack& pack) {
                reza::ApplySettingTable(pack, reza::ServerProfileTable());
            });
        }
        reza::StorePrivateProtocolIdentifier(params.privateProtocolId);
#ifdef DOWNLOADER_PATCHED_LIBTORRENT
        const reza::ProtocolIdentifier id = reza::PrivateProtocolIdentifier();
        // The library gets the stored, zero-filled 19-byte form, not the caller's string.
        lt::set_private_protocol_id(lt::string_view(id.data(), id.size()));
#endif
        return listening;
    });
}

std::int32_t REZA_DHT_Start(std::int32_t /*port*/) {
    return reza::Guarded("REZA_DHT_Start", 1195, std::int32_t{0}, [&]() -> std::int32_t {
        BTKernel* k = BTKernel::Get();
        if (k == nullptr)
            return 0;
        // A repeated call returns at once without touching the settings.
        if (k->dhtStarted.load())
            return k->dhtStarted.load();
        const reza::DeploymentOptions options = reza::CurrentOptions();
        // The saved state was handed to the session when it was created.
        if (options.outsideDiscovery) {
            // Without outsideDiscovery, the DHT is not enabled here, yet dhtStarted is still set,
            // so later calls also return 1.
            const std::string routers = JoinEndpoints(reza::ParseEndpointList(options.dhtRouters));
            k->ChangeSettings([&](lt::settings_pack& pack) {
                pack.set_str(lt::settings_pack::dht_bootstrap_nodes, routers);
                pack.set_bool(lt::settings_pack::enable_dht, true);
            });
            for (const auto& node : reza::ParseEndpointList(options.dhtNodes))
                k->session().add_dht_node(node);
        }
        k->dhtStarted = 1;
        return 1;
    });
}

bool REZA_AddHoleServer(const char* address, std::int32_t port) {
    return reza::Guarded("REZA_AddHoleServer", 1030, false, [&] {
        BTKernel* k = BTKernel::Get();
        in_addr parsed{};
        // An address that is not dotted IPv4 text adds nothing.
        if (k != nullptr && address != nullptr && ::inet_pton(AF_INET, address, &parsed) == 1) {
            k->holeIntroducer().PostAddServer(
                {lt::address_v4(ntohl(parsed.s_addr)), static_cast<std::uint16_t>(port & 0xFFFF)});
        }
        // Returns true whether or not the text parsed or the server was new; AddServer's own
        // result never comes back here.
        return true;
    });
}

// A zero or negative limit removes the limit (see SetRateLimit).
void REZA_SetUploadSpeedLimit(std::int32_t bytesPerSecond) {
    reza::GuardedVoid("REZA_SetUploadSpeedLimit", 1046,
                      [&] { SetRateLimit(lt::settings_pack::upload_rate_limit, bytesPerSecond); });
}

void REZA_SetDownloadSpeedLimit(std::int32_t bytesPerSecond) {
    reza::GuardedVoid("REZA_SetDownloadSpeedLimit", 1054, [&] {
        SetRateLimit(lt::settings_pack::download_rate_limit, bytesPerSecond);
    });
}
