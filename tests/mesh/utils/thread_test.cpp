/*
 * Tests Utils::CreatePThread and Utils::WaitPThreadJoin by starting threads that run GatedThread
 * against a shared Gate of atomic flags. The test sets release to let a thread finish, then polls
 * started or finished to see how far it got. Failure cases read the captured syslog for the
 * expected message. The detached case checks the thread's detach state and stack size before
 * releasing it.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "kestmesh/utils/utils.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Utils;

namespace {

// Flags shared between a test and its thread: the thread sets started, spins until the test sets
// release, then sets finished.
struct Gate {
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

// Returns its own argument so a join can check that the result came back unchanged.
void* GatedThread(void* arg)
{
    auto* gate = static_cast<Gate*>(arg);
    gate->started = true;
    while (!gate->release) {
        usleep(1000);
    }
    gate->finished = true;
    return arg;
}

// Polls up to 3000 times at 1 ms, about 3 s in all, and returns quietly on timeout; callers check
// the flag afterwards.
void WaitFor(const std::atomic<bool>& flag)
{
    for (int i = 0; i < 3000 && !flag; ++i) {
        usleep(1000);
    }
}

bool HasMessage(kest::test::SyslogCapture& log, const std::string& text)
{
    if (!log.WaitFor(text)) {
        return false;
    }
    return true;
}

// Returns the thread's PTHREAD_CREATE_* detach state, or -1 when its attributes cannot be read.
int DetachState(pthread_t thread)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(thread, &attr) != 0) {
        return -1;
    }
    int state = -1;
    pthread_attr_getdetachstate(&attr, &state);
    pthread_attr_destroy(&attr);
    return state;
}

}  // namespace

TEST(CreatePThreadTest, BadArgumentsStartNothing)
{
    kest::test::SyslogCapture log;
    Gate gate;
    pthread_t thread;
    EXPECT_EQ(Utils::CreatePThread(nullptr, GatedThread, &gate, false, Utils::kWorkerStackSize), -1);
    EXPECT_TRUE(HasMessage(log, "utils/utils_thread:"));
    EXPECT_TRUE(HasMessage(log, "thread must not be NULL"));
    EXPECT_EQ(Utils::CreatePThread(&thread, nullptr, &gate, false, Utils::kWorkerStackSize), -1);
    EXPECT_TRUE(HasMessage(log, "start_routine must not be NULL"));
    // A 1024-byte stack is below the minimum pthreads accepts, so setting the attribute fails
    // before any thread is created.
    EXPECT_EQ(Utils::CreatePThread(&thread, GatedThread, &gate, false, 1024), -1);
    EXPECT_TRUE(HasMessage(log, "Failed to set stack size 1024 for thread attr"));
    // Gives any thread that was started by mistake 20 ms to set started before the check below.
    usleep(20000);
    EXPECT_FALSE(gate.started);
}

TEST(CreatePThreadTest, JoinableThreadRunsAndJoins)
{
    Gate gate;
    gate.release = true;
    pthread_t thread;
    ASSERT_EQ(Utils::CreatePThread(&thread, GatedThread, &gate, false, Utils::kLoopStackSize), 0);
    void* result = nullptr;
    EXPECT_EQ(Utils::WaitPThreadJoin(&thread, &result), 0);
    EXPECT_EQ(result, &gate);
    EXPECT_TRUE(gate.finished);
}

TEST(CreatePThreadTest, DetachedThreadIsDetachedWithItsStackSize)
{
    Gate gate;
    pthread_t thread;
    ASSERT_EQ(Utils::CreatePThread(&thread, GatedThread, &gate, true, Utils::kPingStackSize * 4), 0);
    WaitFor(gate.started);
    ASSERT_TRUE(gate.started);
    // pthread_getattr_np is a GNU extension that reports the live thread's attributes, including
    // its detach state and stack size.
    EXPECT_EQ(DetachState(thread), PTHREAD_CREATE_DETACHED);
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(thread, &attr), 0);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    // Checked with GE because the system may round the requested stack size up.
    EXPECT_GE(size, Utils::kPingStackSize * 4);
    // The Gate is a local of this test, so the detached thread is released and waited for before
    // it goes out of scope.
    gate.release = true;
    WaitFor(gate.finished);
    EXPECT_TRUE(gate.finished);
}

TEST(CreatePThreadTest, FailedDetachIsReportedButTheThreadRuns)
{
    kest::test::SyslogCapture log;
    Gate gate;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Already detached by its attributes, so the second detach is refused.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // This overload takes caller-owned attributes and signals a refused detach with its own return
    // code, even though the thread is already running.
    EXPECT_EQ(Utils::CreatePThread(&thread, &attr, GatedThread, &gate, true), Utils::kThreadRunningNotDetached);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(HasMessage(log, "Failed to detach thread"));
    WaitFor(gate.started);
    EXPECT_TRUE(gate.started);
    gate.release = true;
    WaitFor(gate.finished);
    EXPECT_TRUE(gate.finished);
}

TEST(WaitPThreadJoinTest, FailuresAreLogged)
{
    kest::test::SyslogCapture log;
    EXPECT_EQ(Utils::WaitPThreadJoin(nullptr, nullptr), -1);
    EXPECT_TRUE(HasMessage(log, "thread must not be NULL"));
    // A thread joining itself is refused by pthread_join.
    pthread_t self = pthread_self();
    EXPECT_EQ(Utils::WaitPThreadJoin(&self, nullptr), -1);  // EDEADLK
    EXPECT_TRUE(HasMessage(log, "Failed to join pthread [35]"));
}
