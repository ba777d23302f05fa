// The main window's engine start: the deployment values it reads, and the
// real start with the built-in local profile.
#include <gtest/gtest.h>
#include <libtorrent/session.hpp>

#include "app/StartDownloadEngine.h"
#include "config/SettingText.h"
#include "config/StartupSettings.h"
#include "engine/BTKernel.h"
#include "engine/EngineOptions.h"
#include "engine/HoleIntroducer.h"
#include "tests/engine/PortBlocker.h"
#include "tests/support/TestSandbox.h"

namespace {

class StartDownloadEngineTest : public ::testing::Test {
protected:
    // Each test gets a fresh sandbox applied to the whole process, with the engine's log directory
    // placed inside it.
    void SetUp() override {
        sandbox_.ApplyToThisProcess();
        config::SetLogDirectory(sandbox_.Path("tmp/NURADownloader"));
    }
    testing_support::TestSandbox sandbox_;
};

TEST_F(StartDownloadEngineTest, ListensOnTheApplicationRangeOfTheLocalProfile) {
    ASSERT_TRUE(StartDownloadEngine());
    lt::session& s = reza::BTKernel::Get(false)->session();
    EXPECT_GE(s.listen_port(), 9005);
    EXPECT_LE(s.listen_port(), 9015);
    const lt::settings_pack settings = s.get_settings();
    EXPECT_EQ(settings.get_str(lt::settings_pack::listen_interfaces).rfind("127.0.0.1:", 0), 0u);
    EXPECT_FALSE(settings.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(settings.get_bool(lt::settings_pack::enable_upnp));

    EXPECT_EQ(reza::ResultCallback(), &app::OnEngineResult);
    const reza::ProtocolIdentifier id = reza::PrivateProtocolIdentifier();
    EXPECT_EQ(std::string(id.data(), id.size()), std::string("skyvault@20240618\0\0", 19));
    const std::vector<reza::HoleServer> servers = {{0x7F000001u, 8080}};
    EXPECT_EQ(reza::HoleServers(), servers);
}

TEST_F(StartDownloadEngineTest, AllElevenPortsTakenFails) {
    // With every port of the range held, the start fails and must leave the hole-punch server list
    // empty.
    engine_testing::PortBlocker blocker(9005, 9015);
    ASSERT_TRUE(blocker.ok()) << "another process holds a port of 9005-9015";
    EXPECT_FALSE(StartDownloadEngine());
    EXPECT_TRUE(reza::HoleServers().empty()) << "no introducer after a failed start";
}

// One settings text and the values ReadEngineDeployment should produce from it; a null text stands
// for no settings at all.
struct DeploymentCase {
    const char* name;
    const char* text;
    bool outsideDiscovery;
    const char* listenInterface;
    const char* protocolId;
    const char* holeServer;
};
void PrintTo(const DeploymentCase& c, std::ostream* os) {
    *os << c.name;
}

class DeploymentTest : public ::testing::TestWithParam<DeploymentCase> {};

TEST_P(DeploymentTest, MissingKeysTakeTheEnginesOrdinaryBehaviour) {
    const DeploymentCase& c = GetParam();
    const app::EngineDeployment d = app::ReadEngineDeployment(c.text);
    EXPECT_EQ(d.outsideDiscovery, c.outsideDiscovery);
    EXPECT_EQ(d.listenInterface, c.listenInterface);
    EXPECT_EQ(d.privateProtocolId, c.protocolId);
    EXPECT_EQ(d.holePunchServer, c.holeServer);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DeploymentTest,
    ::testing::Values(DeploymentCase{"NoText", nullptr, true, "0.0.0.0", "", ""},
                      DeploymentCase{"NoDeploymentSection", "[General]\nProductName=X\n", true,
                                     "0.0.0.0", "", ""},
                      DeploymentCase{"EmptyInterfaceOutsideOff",
                                     "[Deployment]\nlistenInterface=\noutsideDiscovery=0\n", false,
                                     "0.0.0.0", "", ""},
                      DeploymentCase{"AnotherAddress", "[Deployment]\nlistenInterface=::1\n", true,
                                     "::1", "", ""},
                      DeploymentCase{"LocalProfile", config::LoadSettingText(), false, "127.0.0.1",
                                     "skyvault@20240618", "127.0.0.1:8080"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
