/*
 * Tests Mutex and RunWithLock. RunWithLock disables thread cancellation, locks, runs a body,
 * unlocks, then restores the previous cancellation state, so a cancelled thread cannot stop inside
 * the body or die holding the mutex. FakeLock takes Mutex's place to record the order of calls and
 * to make any step fail. Results are bools, and failing steps are logged under a "utils/mutex:"
 * location.
 */
#include "kestmesh/utils/mutex.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/syslog_capture.hpp"

#if defined(__SANITIZE_ADDRESS__)
// A thread ended by cancellation unwinds without AddressSanitizer's stack
// bookkeeping, and its check of the alternate signal stack at thread exit then
// reports a false stack-buffer-underflow. Keep that stack off in this program.
extern "C" const char* __asan_default_options()
{
    return "use_sigaltstack=0";
}
#endif

using KEST::MESH::SDK::Mutex;
using KEST::MESH::SDK::RunWithLock;

namespace {

// A lock whose operations can be made to fail; records the order of calls.
struct FakeLock {
    // Each flag makes the matching step report failure while the call is still recorded.
    bool failCancel = false;
    bool failRestore = false;
    bool failLock = false;
    bool failUnlock = false;
    std::vector<std::string> calls;

    // A call with an old-state pointer counts as the disabling step and reports ENABLE as the
    // previous state. A call without one is the restore, recorded as "restore?" if the state
    // passed is not ENABLE, so the list also shows whether the first call's state was passed back.
    bool SetCancelState(int state, int* old)
    {
        if (old != nullptr) {
            *old = PTHREAD_CANCEL_ENABLE;
            calls.push_back("disable");
            return !failCancel;
        }
        calls.push_back(state == PTHREAD_CANCEL_ENABLE ? "restore" : "restore?");
        return !failRestore;
    }
    bool Lock()
    {
        calls.push_back("lock");
        return !failLock;
    }
    bool Unlock()
    {
        calls.push_back("unlock");
        return !failUnlock;
    }
};

// Reads the cancel state by setting ENABLE and getting the old value, then puts that value back.
int CurrentCancelState()
{
    int state = -1;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
    pthread_setcancelstate(state, nullptr);
    return state;
}

struct TestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

// The kit keeps mutexes in static storage; they must need no start-up code.
constinit Mutex gStaticMutex;

TEST(MeshMutexTest, StaticMutexLocksAndUnlocks)
{
    EXPECT_TRUE(gStaticMutex.Lock());
    EXPECT_TRUE(gStaticMutex.Unlock());
    int old = -1;
    EXPECT_TRUE(gStaticMutex.SetCancelState(PTHREAD_CANCEL_DISABLE, &old));
    EXPECT_EQ(old, PTHREAD_CANCEL_ENABLE);
    EXPECT_TRUE(gStaticMutex.SetCancelState(old, nullptr));
}

TEST(MeshMutexTest, InvalidCancelStateIsReportedAndLogged)
{
    kest::test::SyslogCapture log;
    Mutex mutex;
    // 77 is not a cancel state, so pthread_setcancelstate refuses it with EINVAL, which is logged
    // as [22] after the value.
    EXPECT_FALSE(mutex.SetCancelState(77, nullptr));
    EXPECT_TRUE(log.WaitFor("utils/mutex:"));
    bool found = false;
    for (const auto& m : log.Messages()) {
        found |= m.find("Fail to set pthread cancel to [77]: [22]") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST(RunWithLockTest, RunsBodyWithCancelDisabledAndRestoresState)
{
    // Runs once with each starting state, which shows the restore puts back the original value
    // rather than a fixed one.
    for (int initial : {PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DISABLE}) {
        pthread_setcancelstate(initial, nullptr);
        Mutex mutex;
        int seen = -1;
        int value = -1;  // the caller's failure value
        EXPECT_TRUE(RunWithLock(mutex, [&] {
            seen = CurrentCancelState();
            value = 42;
        }));
        EXPECT_EQ(seen, PTHREAD_CANCEL_DISABLE);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(CurrentCancelState(), initial);
        // Unlocked again.
        EXPECT_TRUE(mutex.Lock());
        EXPECT_TRUE(mutex.Unlock());
    }
    // Leaves the test thread with cancellation enabled for the tests that follow.
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}

TEST(RunWithLockTest, ExceptionLeavesUnchangedAfterUnlockAndRestore)
{
    Mutex mutex;
    try {
        // The body's exception leaves RunWithLock as it was thrown, after the lock is released and
        // the cancel state restored.
        RunWithLock(mutex, [&] { throw TestError("body failed"); });
        FAIL() << "nothing thrown";
    } catch (const TestError& e) {
        EXPECT_STREQ(e.what(), "body failed");
    }
    EXPECT_EQ(CurrentCancelState(), PTHREAD_CANCEL_ENABLE);
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());

    // Order: unlock, then restore, on both paths.
    FakeLock fake;
    // An exception of any type passes through, not only std exceptions.
    EXPECT_THROW(RunWithLock(fake, [] { throw 5; }), int);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"disable", "lock", "unlock", "restore"}));
}

TEST(RunWithLockTest, FailuresOfTheLockSteps)
{
    struct Case {
        const char* name;
        bool failCancel, failLock, failUnlock, failRestore;
        bool result;
        bool bodyRuns;
        std::vector<std::string> calls;
        const char* logText;
    };
    // A failed disable stops everything, and a failed lock still restores the state and returns
    // false without running the body. Unlock and restore failures after the body are only logged,
    // and the result stays true.
    const std::vector<Case> cases = {
        {"cancel", true, false, false, false, false, false, {"disable"}, "Fail to disable pthread cancel"},
        {"lock", false, true, false, false, false, false, {"disable", "lock", "restore"}, "Fail to lock mutex"},
        {"lock+restore", false, true, false, true, false, false, {"disable", "lock", "restore"},
         "Fail to restore original pthread cancel state"},
        {"unlock", false, false, true, false, true, true, {"disable", "lock", "unlock", "restore"},
         "Fail to unlock mutex"},
        {"restore", false, false, false, true, true, true, {"disable", "lock", "unlock", "restore"},
         "Fail to restore original pthread cancel state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kest::test::SyslogCapture log;
        FakeLock fake;
        fake.failCancel = c.failCancel;
        fake.failLock = c.failLock;
        fake.failUnlock = c.failUnlock;
        fake.failRestore = c.failRestore;
        bool ran = false;
        EXPECT_EQ(RunWithLock(fake, [&] { ran = true; }), c.result);
        EXPECT_EQ(ran, c.bodyRuns);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_TRUE(log.WaitFor(std::string("kestmesh/utils/mutex:")));
        bool found = false;
        for (const auto& m : log.Messages()) {
            found |= m.find(c.logText) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.logText;
    }
}

namespace {

// A worker that is cancelled while inside the guarded body.
struct CancelProbe {
    Mutex mutex;
    std::atomic<bool> entered{false};
    std::atomic<bool> cancelSent{false};
    std::atomic<bool> bodyFinished{false};
    std::atomic<bool> caught{false};
    std::atomic<bool> pastCancelPoint{false};
    bool throwInBody = false;
};

// Signals entry, then waits in the body until the cancel request is sent. usleep is a cancellation
// point, but with cancellation disabled the request stays pending.
void* CancelWorker(void* arg)
{
    auto* probe = static_cast<CancelProbe*>(arg);
    try {
        RunWithLock(probe->mutex, [&] {
            probe->entered = true;
            while (!probe->cancelSent) {
                usleep(1000);  // a cancellation point: must not act here
            }
            for (int i = 0; i < 20; ++i) {
                usleep(1000);
            }
            probe->bodyFinished = true;
            if (probe->throwInBody) {
                throw TestError("late failure");
            }
        });
    } catch (const TestError&) {
        probe->caught = true;
    }
    // The pending cancellation acts here at the latest, so pastCancelPoint stays false.
    pthread_testcancel();
    probe->pastCancelPoint = true;
    return nullptr;
}

}  // namespace

TEST(RunWithLockTest, CancellationWaitsForTheGuardedBody)
{
    for (bool throwInBody : {false, true}) {
        SCOPED_TRACE(throwInBody ? "body throws" : "body returns");
        CancelProbe probe;
        probe.throwInBody = throwInBody;
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, CancelWorker, &probe), 0);
        while (!probe.entered) {
            usleep(1000);
        }
        // The cancel is sent before cancelSent is set, so the body's remaining sleeps all happen
        // with the request pending.
        ASSERT_EQ(pthread_cancel(thread), 0);
        probe.cancelSent = true;
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        // PTHREAD_CANCELED shows the thread ended by cancellation only after the body had finished
        // and, when the body threw, after its exception was caught.
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_TRUE(probe.bodyFinished);
        EXPECT_EQ(probe.caught.load(), throwInBody);
        EXPECT_FALSE(probe.pastCancelPoint);
        // The cancelled thread did not die holding the mutex.
        EXPECT_TRUE(probe.mutex.Lock());
        EXPECT_TRUE(probe.mutex.Unlock());
    }
}
