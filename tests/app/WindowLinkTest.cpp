// A worker's blocking call into the window: it runs on the window's thread,
// and a window that ends first is never touched.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "app/WindowLink.h"
#include "tests/support/TestSandbox.h"

namespace {

using testing_support::WaitFor;

class WindowLinkTest : public ::testing::Test {
protected:
    int argc_ = 1;
    char name_[16] = "window_link";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
};

TEST_F(WindowLinkTest, WorkRunsOnTheWindowThreadWhileTheWorkerWaits) {
    auto window = std::make_unique<QObject>();
    auto link = std::make_shared<app::WindowLink>(window.get());
    std::thread::id ranOn;
    std::atomic<int> result{-1};
    std::thread worker(
        [&]() { result = link->Call([&]() { ranOn = std::this_thread::get_id(); }) ? 1 : 0; });
    ASSERT_TRUE(WaitFor([&]() { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The window ends while the worker's call waits in its queue: the worker is
// released with false and the work never runs.
TEST_F(WindowLinkTest, WindowEndingBeforeTheCallRanReleasesTheWorker) {
    auto window = std::make_unique<QObject>();
    auto link = std::make_shared<app::WindowLink>(window.get());
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&]() { result = link->Call([&]() { ran = true; }) ? 1 : 0; });
    // No event is processed on this thread, so the call cannot run. Give the
    // worker a moment to queue it; should it come later, it is refused at
    // once, with the same outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link->Detach();
    window.reset();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(link->Call([&]() { ran = true; }));  // afterwards: refused at once
    EXPECT_FALSE(ran.load());
}

}  // namespace
