// The sleep inhibitor without any system bus, on a bus where logind is
// missing, and against a fake logind on a private bus that hands out a real
// lock descriptor and notices when it is given back.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/SleepInhibitor.h"
#include "tests/platform/PrivateBus.h"
#include "tests/support/GuiTestEnvironment.h"
#include "tests/support/TestSandbox.h"

using testing_support::ReadFile;
using testing_support::WaitFor;

namespace {

// The who and why passed to logind. The non-ASCII reason shows in the log exactly as sent.
const QString kWho = QStringLiteral("NURADownloader");
const QString kWhy = QStringLiteral("下载游戏安装包");

class SleepInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox_.ApplyToThisProcess(); }
    // Points the system bus address of this process at the private bus.
    void UseBus(const testing_support::PrivateBus& bus) {
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(bus.address()));
    }
    testing_support::TestSandbox sandbox_;
};

TEST_F(SleepInhibitorTest, WithoutSystemBusNothingIsHeldAndNothingFails) {
    platform::SleepInhibitor inhibitor;
    // Without a bus, Acquire returns false instead of failing hard, Release on an unheld inhibitor
    // is allowed, and a retry gives the same result.
    EXPECT_FALSE(inhibitor.Acquire(kWho, kWhy));
    EXPECT_FALSE(inhibitor.held());
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Acquire(kWho, kWhy)) << "a second try fails the same way";
}

// The bus runs, but nobody owns logind's name and its configuration starts nothing on demand, so
// no lock is granted.
TEST_F(SleepInhibitorTest, BusWithoutLogindGivesNoLock) {
    testing_support::PrivateBus bus(sandbox_.root());
    ASSERT_TRUE(bus.running());
    UseBus(bus);
    platform::SleepInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Acquire(kWho, kWhy));
    EXPECT_FALSE(inhibitor.held());
}

TEST_F(SleepInhibitorTest, LockIsHeldUntilReleasedAndTakenOnce) {
    testing_support::PrivateBus bus(sandbox_.root());
    ASSERT_TRUE(bus.running());
    const std::string log = sandbox_.Path("logind.log");
    // The default "na" answer does not matter here, because only Inhibit is used.
    ASSERT_TRUE(bus.StartFakeLogind(log));
    UseBus(bus);

    platform::SleepInhibitor inhibitor;
    ASSERT_TRUE(inhibitor.Acquire(kWho, kWhy));
    EXPECT_TRUE(inhibitor.held());
    // A second Acquire while the lock is held returns true without a second Inhibit call, as the
    // single Inhibit line in the log shows.
    EXPECT_TRUE(inhibitor.Acquire(kWho, kWhy)) << "already held: no second lock";
    EXPECT_EQ(ReadFile(log), "ready\nInhibit sleep|NURADownloader|下载游戏安装包|block\n");

    inhibitor.Release();
    EXPECT_FALSE(inhibitor.held());
    // The fake logind notices the returned descriptor on its own schedule, so the log is polled
    // rather than read once.
    EXPECT_TRUE(WaitFor([&log] { return ReadFile(log).find("released\n") != std::string::npos; }));
}

TEST_F(SleepInhibitorTest, EndOfTheObjectGivesTheLockBack) {
    testing_support::PrivateBus bus(sandbox_.root());
    ASSERT_TRUE(bus.running());
    const std::string log = sandbox_.Path("logind.log");
    ASSERT_TRUE(bus.StartFakeLogind(log));
    UseBus(bus);
    {
        // The end of the scope alone must give the lock back, with no Release call.
        platform::SleepInhibitor inhibitor;
        ASSERT_TRUE(inhibitor.Acquire(kWho, kWhy));
    }
    EXPECT_TRUE(WaitFor([&log] { return ReadFile(log).find("released\n") != std::string::npos; }));
}

}  // namespace
