// The main window's engine start with the built-in local profile.
#include <gtest/gtest.h>
#include <libtorrent/session.hpp>

#include "app/StartDownloadEngine.h"
#include "config/StartupSettings.h"
#include "engine/BTKernel.h"
#include "engine/EngineOptions.h"
#include "tests/engine/PortBlocker.h"
#include "tests/support/TestSandbox.h"

namespace {

class StartDownloadEngineTest : public ::testing::Test {
protected:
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
    engine_testing::PortBlocker blocker(9005, 9015);
    ASSERT_TRUE(blocker.ok()) << "another process holds a port of 9005-9015";
    EXPECT_FALSE(StartDownloadEngine());
    EXPECT_TRUE(reza::HoleServers().empty()) << "no introducer after a failed start";
}

}  // namespace
