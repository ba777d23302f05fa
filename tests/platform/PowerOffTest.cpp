// Power-off only ever reaches a recorder here: the one a test installs, or
// the one the environment names for a program run as a process. The sandbox
// also points the system bus at nothing, so logind stays out of reach.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/PowerOff.h"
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

}  // namespace
