// Power-off only ever reaches a recorder here: the one a test installs, the
// one the environment names for a program run as a process, or the fake
// logind on a private bus, which only writes the request down. The sandbox
// points the system bus at nothing otherwise, so logind stays out of reach.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/PowerOff.h"
#include "tests/platform/PrivateBus.h"
#include "tests/support/TestSandbox.h"

namespace {

class PowerOffTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox_.ApplyToThisProcess(); }
    void TearDown() override {
        platform::SetPowerOffHandler({});
        qunsetenv("DOWNLOADER_POWEROFF_RECORD");
    }
    testing_support::TestSandbox sandbox_;
};

TEST_F(PowerOffTest, InstalledRecorderReceivesEachCall) {
    int calls = 0;
    platform::SetPowerOffHandler([&calls]() { ++calls; });
    platform::PowerOffComputer();
    platform::PowerOffComputer();
    EXPECT_EQ(calls, 2);
}

TEST_F(PowerOffTest, EnvironmentRecorderWritesOneLinePerCall) {
    const std::string record = sandbox_.Path("poweroff.txt");
    qputenv("DOWNLOADER_POWEROFF_RECORD", QByteArray::fromStdString(record));
    platform::PowerOffComputer();
    EXPECT_EQ(testing_support::ReadFile(record), "PowerOff\n");
}

TEST_F(PowerOffTest, InstalledRecorderComesBeforeTheEnvironment) {
    const std::string record = sandbox_.Path("poweroff.txt");
    qputenv("DOWNLOADER_POWEROFF_RECORD", QByteArray::fromStdString(record));
    int calls = 0;
    platform::SetPowerOffHandler([&calls]() { ++calls; });
    platform::PowerOffComputer();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(testing_support::ReadFile(record), "");
}

// Without a recorder the request goes to logind, and only after it has
// answered a plain "yes": "challenge" would ask for a password nobody is
// there to give.
struct LogindAnswerCase {
    const char* name;
    const char* canPowerOff;
    const char* log;  // what the fake logind was asked
};
void PrintTo(const LogindAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerOffAnswerTest : public PowerOffTest,
                           public ::testing::WithParamInterface<LogindAnswerCase> {};

TEST_P(PowerOffAnswerTest, PowersOffOnlyWhenLogindSaysYes) {
    testing_support::PrivateBus bus(sandbox_.root());
    ASSERT_TRUE(bus.running());
    const std::string log = sandbox_.Path("logind.log");
    ASSERT_TRUE(bus.StartFakeLogind(log, GetParam().canPowerOff));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    platform::PowerOffComputer();
    EXPECT_EQ(testing_support::ReadFile(log), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PowerOffAnswerTest,
    ::testing::Values(LogindAnswerCase{"Yes", "yes",
                                       "ready\nCanPowerOff\nPowerOff not interactive\n"},
                      LogindAnswerCase{"Challenge", "challenge", "ready\nCanPowerOff\n"},
                      LogindAnswerCase{"No", "no", "ready\nCanPowerOff\n"},
                      LogindAnswerCase{"NotAvailable", "na", "ready\nCanPowerOff\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
