// Who releases a task the package worker makes around the user's exit: the
// window (as usual), the exit, or, once the exit stopped waiting, the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "package/TaskCreationGate.h"

namespace {

using package::TaskCreationGate;
using Owner = TaskCreationGate::Owner;
using namespace std::chrono_literals;

int taskA = 0;
// Any non-null address serves as a handle here; the tests only compare it and never pass it to the
// engine.
REZA_TaskHandle const kTask = &taskA;

// Normal order: Enter, then Leave with the task hands it to the window. Adopt succeeds, so the
// later Close finds nothing to release.
TEST(TaskCreationGate, OpenHandsTheTaskToTheWindowAndTheExitFindsNothingLeft) {
    TaskCreationGate gate;
    ASSERT_TRUE(gate.Enter());
    EXPECT_EQ(gate.Leave(kTask), Owner::kWindow);
    EXPECT_TRUE(gate.Adopt(kTask));
    EXPECT_EQ(gate.Close(0ms), nullptr);
    EXPECT_TRUE(gate.closed());
}

// Once closed, Enter returns false, so the worker must not create a task at all.
TEST(TaskCreationGate, ClosedBeforeCreationNoTaskIsMade) {
    TaskCreationGate gate;
    EXPECT_EQ(gate.Close(0ms), nullptr);
    EXPECT_FALSE(gate.Enter());
}

// Leave chose the window, but Close came before Adopt. The exit takes the task, and the late Adopt
// returns false so that it is not released twice.
TEST(TaskCreationGate, TaskNotYetAdoptedGoesToTheExit) {
    TaskCreationGate gate;
    ASSERT_TRUE(gate.Enter());
    ASSERT_EQ(gate.Leave(kTask), Owner::kWindow);
    EXPECT_EQ(gate.Close(0ms), kTask);
    EXPECT_FALSE(gate.Adopt(kTask)) << "the window's hand-over, run late, must not take it back";
}

// The 200 ms check shows Close blocked while creation is under way. Leave then names the exit, and
// Close returns the task.
TEST(TaskCreationGate, ExitWaitsForACreationUnderWay) {
    TaskCreationGate gate;
    ASSERT_TRUE(gate.Enter());
    auto closing = std::async(std::launch::async, [&gate] { return gate.Close(20s); });
    ASSERT_EQ(closing.wait_for(200ms), std::future_status::timeout) << "the exit did not wait";
    EXPECT_EQ(gate.Leave(kTask), Owner::kExit);
    EXPECT_EQ(closing.get(), kTask);
}

// Close gives up after 10 ms with nothing. The Leave that comes later names the worker, which must
// release the task itself.
TEST(TaskCreationGate, CreationOutlastingTheExitsWaitIsReleasedByTheWorker) {
    TaskCreationGate gate;
    ASSERT_TRUE(gate.Enter());
    EXPECT_EQ(gate.Close(10ms), nullptr);
    EXPECT_EQ(gate.Leave(kTask), Owner::kWorker);
}

}  // namespace
