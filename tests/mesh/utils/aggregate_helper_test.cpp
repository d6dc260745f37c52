/*
 * Tests AggregateHelper, which runs a shared function on a worker thread after a countdown started
 * by DelayCall, passes the function's result to a callback, and folds requests that arrive during
 * the countdown into that one call. Time flows through a time seam. In fixture tests,
 * AcceleratedTimeSeam runs kit time ten times faster than real time. In tick tests, TickSeam makes
 * every worker sleep wait for a tick handed out by the test, so countdowns are counted in whole
 * ticks. Recorder captures function calls and callback results under its mutex.
 * ScriptedStartHelper overrides StartWorker to inject thread-start results and checks how the
 * helper recovers from them.
 */
#include "kestmesh/utils/aggregate_helper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::AggregateHelper;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Time;
using KEST::MESH::SDK::Utils;
using kest::test::WaitUntil;

namespace {

// One kit second lasts 100 ms of real time in these tests.
constexpr unsigned kSpeedup = 10;

// Reads time through Time::MakeTimestamp, so the installed seam decides the value, and returns it
// as seconds with the nanoseconds as a fraction.
double Now()
{
    timespec ts{};
    Time::MakeTimestamp(ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Records the calls of the function and the callback.
struct Recorder {
    std::mutex mutex;
    std::vector<double> calls;     // kit time of each function call
    std::vector<int> results;      // values handed to the callback
    // Atomic because the test sets it while the worker may be reading it inside the function.
    std::atomic<int> result{0};

    // The lambda captures this, so the Recorder must outlive every helper holding this function;
    // each test declares it before the helper for that reason.
    AggregateHelper::Function MakeFunction()
    {
        return std::make_shared<std::function<int()>>([this] {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(Now());
            return result.load();
        });
    }
    AggregateHelper::Callback MakeCallback()
    {
        return std::make_shared<std::function<void(int)>>([this](int r) {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(r);
        });
    }
    size_t CallCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
    size_t ResultCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size();
    }
};

class AggregateHelperTest : public ::testing::Test {
protected:
    // Installed for the whole life of each fixture test, so a DelayCall(1) there ends after about
    // 100 ms of real time.
    ScopedTimeSeam seam_{std::make_shared<AcceleratedTimeSeam>(kSpeedup)};
};

// Lets no further call happen for `seconds` kit seconds.
void Idle(unsigned seconds)
{
    // Sleeps through the seam, so the argument is in kit seconds: 3 means about 300 ms here.
    Time::SleepSeconds(seconds);
}

}  // namespace

namespace {

// A clock whose sleeps end only when the test hands out a tick, so tests can
// count the worker's one-second ticks exactly.
class TickSeam : public KEST::MESH::SDK::TimeSeam {
public:
    // Only sleeping is controlled; the monotonic clock is the real one.
    int GetMonotonic(timespec& now) override { return clock_gettime(CLOCK_MONOTONIC, &now); }
    // The requested length is ignored, so each sleep, one second or more, costs exactly one tick.
    // The first notify tells waiters a sleeper arrived; the second tells Tick the tick was taken.
    int Sleep(const timespec&) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sleeping_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return granted_ > consumed_; });
        ++consumed_;
        --sleeping_;
        changed_.notify_all();
        return 0;
    }
    // Ends the sleep in progress and waits until the worker has either gone
    // back to sleep or finished (`done`).
    template <typename Done>
    bool Tick(Done done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++granted_;
        changed_.notify_all();
        // Done means the worker took the tick (consumed_ caught up with granted_) and then either
        // slept again or, if done() says so, finished. It returns false after 5 real seconds with
        // neither.
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return consumed_ == granted_ && (sleeping_ == 1 || done()); });
    }
    // Lets a test know the worker has entered its countdown before it starts counting ticks.
    bool WaitSleeping()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sleeping_ == 1; });
    }
    // Hands out n ticks without waiting for a worker to take them.
    void Grant(int n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        granted_ += n;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // The total number of ticks handed out; Sleep returns only while this exceeds consumed_.
    int granted_ = 0;
    int consumed_ = 0;
    // The number of threads currently inside Sleep; Tick and WaitSleeping expect a single worker.
    int sleeping_ = 0;
};

// Ticks until `called` holds; the number of ticks given, or -1 after 10.
template <typename Called>
int TickUntil(TickSeam& ticks, Called called)
{
    // Checks before every tick, so a call already made returns 0. A Tick that times out gives -1,
    // as does a call still missing after 10 ticks.
    for (int given = 0; given < 10; ++given) {
        if (called()) {
            return given;
        }
        if (!ticks.Tick(called)) {
            return -1;
        }
    }
    return called() ? 10 : -1;
}

}  // namespace

// Requests at ticks 0, 1 and 2 each restart the two-tick countdown instead of adding a call. So
// nothing runs by tick 3, and the single call comes at tick 4, two ticks after the last request.
TEST(AggregateHelperTickTest, BurstOfRequestsGivesOneCallTwoTicksAfterTheLast)
{
    auto ticks = std::make_shared<TickSeam>();
    ScopedTimeSeam seam(ticks);
    Recorder rec;
    rec.result = 7;
    AggregateHelper helper(rec.MakeFunction(), rec.MakeCallback());
    const auto called = [&] { return rec.ResultCount() > 0; };

    // Three requests of 2 s, one tick apart.
    ASSERT_EQ(helper.DelayCall(2), 0);
    ASSERT_TRUE(ticks->WaitSleeping());
    ASSERT_TRUE(ticks->Tick(called));
    ASSERT_EQ(helper.DelayCall(2), 0);
    ASSERT_TRUE(ticks->Tick(called));
    ASSERT_EQ(helper.DelayCall(2), 0);
    ASSERT_TRUE(ticks->Tick(called));
    EXPECT_EQ(rec.CallCount(), 0u);
    // The second tick after the last request runs it, once.
    ASSERT_TRUE(WaitUntil([&] {
        ticks->Tick(called);
        return called();
    }));
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.results, std::vector<int>{7});
}

TEST(AggregateHelperTickTest, RequestCountsDownWholeTicks)
{
    // seconds requested -> ticks until the call
    for (const auto& [seconds, expectedTicks] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {3, 3}}) {
        SCOPED_TRACE(seconds);
        auto ticks = std::make_shared<TickSeam>();
        ScopedTimeSeam seam(ticks);
        Recorder rec;
        AggregateHelper helper(rec.MakeFunction(), rec.MakeCallback());
        const auto called = [&] { return rec.ResultCount() > 0; };
        ASSERT_EQ(helper.DelayCall(seconds), 0);
        ASSERT_TRUE(ticks->WaitSleeping());
        int given = 0;
        // The cap of 10 keeps a helper that never calls from looping forever.
        while (!called() && given < 10) {
            ASSERT_TRUE(ticks->Tick(called));
            ++given;
        }
        EXPECT_EQ(given, expectedTicks);
        EXPECT_EQ(rec.CallCount(), 1u);
    }
}

// With no callback, a nonzero result (3 here) is logged as a failure of the function. The worker
// still returns, and the next request starts a new call.
TEST_F(AggregateHelperTest, FailedFunctionWithoutCallbackIsLoggedAndHelperStaysUsable)
{
    kest::test::SyslogCapture log;
    Recorder rec;
    rec.result = 3;
    AggregateHelper helper(rec.MakeFunction(), nullptr);
    ASSERT_EQ(helper.DelayCall(1), 0);
    ASSERT_TRUE(log.WaitFor("utils/aggregate_helper:"));
    ASSERT_TRUE(log.WaitFor("Failed to execute function."));
    ASSERT_TRUE(log.WaitFor("Thread loop task failed"));
    EXPECT_EQ(rec.CallCount(), 1u);
    // The worker ended normally: a new request is served.
    ASSERT_EQ(helper.DelayCall(1), 0);
    EXPECT_TRUE(WaitUntil([&] { return rec.CallCount() == 2; }));
}

// A null function logs and calls neither function nor callback. After SetFunction, the next
// request works normally.
TEST_F(AggregateHelperTest, NullFunctionCallsNothingAndReturnsToIdle)
{
    kest::test::SyslogCapture log;
    Recorder rec;
    AggregateHelper helper(nullptr, rec.MakeCallback());
    ASSERT_EQ(helper.DelayCall(1), 0);
    ASSERT_TRUE(log.WaitFor("function is not callable."));
    EXPECT_EQ(rec.ResultCount(), 0u);
    ASSERT_EQ(helper.SetFunction(rec.MakeFunction()), 0);
    ASSERT_EQ(helper.DelayCall(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.ResultCount() == 1; }));
    EXPECT_EQ(rec.CallCount(), 1u);
}

// Function and callback are swapped while the worker counts down. The pointers held when the
// countdown ends are the ones used, so only the second recorder sees the call, two ticks after the
// request.
TEST(AggregateHelperTickTest, PointersStoredWhenTheCountdownEndsAreUsed)
{
    auto ticks = std::make_shared<TickSeam>();
    ScopedTimeSeam seam(ticks);
    Recorder first, second;
    AggregateHelper helper(first.MakeFunction(), first.MakeCallback());
    ASSERT_EQ(helper.DelayCall(2), 0);
    ASSERT_TRUE(ticks->WaitSleeping());
    ASSERT_EQ(helper.SetFunction(second.MakeFunction()), 0);
    ASSERT_EQ(helper.SetCallback(second.MakeCallback()), 0);
    EXPECT_EQ(TickUntil(*ticks, [&] { return first.ResultCount() + second.ResultCount() > 0; }), 2);
    EXPECT_EQ(second.ResultCount(), 1u);
    EXPECT_EQ(second.CallCount(), 1u);
    EXPECT_EQ(first.CallCount(), 0u);
    EXPECT_EQ(first.ResultCount(), 0u);
}

// The first call spins until release is set, keeping the worker inside the call.
TEST_F(AggregateHelperTest, RequestDuringTheCallWaitsAndLeadsToOneMoreCall)
{
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    auto function = std::make_shared<std::function<int()>>([&] {
        if (++calls == 1) {
            inside = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return 0;
    });
    AggregateHelper helper(function, nullptr);
    ASSERT_EQ(helper.DelayCall(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));

    std::atomic<bool> returned{false};
    std::atomic<bool> releasedBeforeReturn{false};
    std::thread requester([&] {
        EXPECT_EQ(helper.DelayCall(1), 0);
        releasedBeforeReturn = release.load();
        returned = true;
    });
    // After 100 ms the requester's DelayCall must still be blocked, because it cannot return while
    // the running call has not finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);
    release = true;
    requester.join();
    EXPECT_TRUE(releasedBeforeReturn);
    // The blocked request leads to exactly one more call, and three idle kit seconds show no third
    // call follows.
    ASSERT_TRUE(WaitUntil([&] { return calls == 2; }));
    Idle(3);
    EXPECT_EQ(calls, 2);
}

// Exceptions of the work stay in the worker: logged, reported as a failure,
// and the helper goes on.
TEST_F(AggregateHelperTest, ExceptionsStayInsideTheWorker)
{
    struct Case {
        const char* name;
        AggregateHelper::Function function;
        bool callbackThrows;
        const char* logText;
    };
    // An empty std::function throws bad_function_call and is logged as an exception, unlike the
    // null pointer test above, which logs that the function is not callable.
    const std::vector<Case> cases = {
        {"function throws",
         std::make_shared<std::function<int()>>([]() -> int { throw std::runtime_error("boom in function"); }),
         false, "Exception in delayed function: boom in function"},
        {"function throws a non-standard value",
         std::make_shared<std::function<int()>>([]() -> int { throw 42; }), false,
         "Unknown exception in delayed function"},
        {"empty function object", std::make_shared<std::function<int()>>(), false,
         "Exception in delayed function: bad_function_call"},
        {"callback throws", std::make_shared<std::function<int()>>([] { return 0; }), true,
         "Exception in delayed callback: boom in callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kest::test::SyslogCapture log;
        std::atomic<int> seen{-100};
        std::atomic<int> callbacks{0};
        const bool callbackThrows = c.callbackThrows;
        auto callback = std::make_shared<std::function<void(int)>>([&, callbackThrows](int r) {
            seen = r;
            ++callbacks;
            if (callbackThrows) {
                throw std::runtime_error("boom in callback");
            }
        });
        AggregateHelper helper(c.function, callback);
        ASSERT_EQ(helper.DelayCall(0), 0);
        ASSERT_TRUE(log.WaitFor(c.logText));
        ASSERT_TRUE(WaitUntil([&] { return callbacks == 1; }));
        // When the function throws, the callback still runs and receives -1. When only the
        // callback throws, it received the function's 0 first.
        EXPECT_EQ(seen, c.callbackThrows ? 0 : -1);
        // Still usable.
        ASSERT_EQ(helper.SetCallback(nullptr), 0);
        std::atomic<bool> again{false};
        ASSERT_EQ(helper.SetFunction(std::make_shared<std::function<int()>>([&] {
                      again = true;
                      return 0;
                  })),
                  0);
        ASSERT_EQ(helper.DelayCall(0), 0);
        EXPECT_TRUE(WaitUntil([&] { return again.load(); }));
    }
}

TEST(AggregateHelperTickTest, DestroyingDuringCountdownDropsTheRequest)
{
    auto ticks = std::make_shared<TickSeam>();
    ScopedTimeSeam seam(ticks);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
        // The function keeps `guard` alive; it is released with the helper.
        auto guard = std::shared_ptr<void>(nullptr, [released](void*) { *released = true; });
        AggregateHelper helper(std::make_shared<std::function<int()>>([calls, guard] {
                                   ++*calls;
                                   return 0;
                               }),
                               nullptr);
        // After this reset, the helper's copy of the function holds the only reference to guard.
        guard.reset();
        ASSERT_EQ(helper.DelayCall(5), 0);
        ASSERT_TRUE(ticks->WaitSleeping());
        // The done predicate is always false, so Tick returns only once the worker is asleep
        // again, with four of its five seconds left.
        ASSERT_TRUE(ticks->Tick([] { return false; }));  // one second of five gone
    }
    // The function and its captured guard are gone once the helper is destroyed.
    EXPECT_TRUE(*released);
    // Far more ticks than the countdown had left: the worker must not call.
    ticks->Grant(10);
    EXPECT_FALSE(WaitUntil([&] { return *calls > 0; }, std::chrono::milliseconds(300)));
}

TEST_F(AggregateHelperTest, DestroyingDuringTheCallWaitsForIt)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto helper = std::make_unique<AggregateHelper>(std::make_shared<std::function<int()>>([&] {
                                                        inside = true;
                                                        while (!release) {
                                                            std::this_thread::sleep_for(
                                                                std::chrono::milliseconds(1));
                                                        }
                                                        return 0;
                                                    }),
                                                    std::make_shared<std::function<void(int)>>([&](int) {
                                                        std::this_thread::sleep_for(
                                                            std::chrono::milliseconds(20));
                                                        finished = true;
                                                    }));
    ASSERT_EQ(helper->DelayCall(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finishedBeforeDestroyed{false};
    // The helper is destroyed on another thread because destruction blocks until the running call
    // and its callback end.
    std::thread destroyer([&] {
        helper.reset();
        finishedBeforeDestroyed = finished.load();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(destroyed);
    release = true;
    destroyer.join();
    // The callback's 20 ms sleep finished before reset returned, so destruction waits for the
    // callback too, not just the function.
    EXPECT_TRUE(finishedBeforeDestroyed);
}

namespace {

// Starts real workers but reports results chosen by the test.
class ScriptedStartHelper : public AggregateHelper {
public:
    using AggregateHelper::AggregateHelper;
    // Runs before AggregateHelper's destructor, so the joinable workers are joined before the base
    // object goes away.
    ~ScriptedStartHelper() override
    {
        for (pthread_t t : joinable) {
            pthread_join(t, nullptr);
        }
    }

    // Start n uses script[n]: 0 starts a real detached worker, kThreadRunningNotDetached starts a
    // joinable one, and any other value is returned without starting a thread.
    std::vector<int> script;  // results of the next starts; 0 = normal start
    std::atomic<int> starts{0};
    std::vector<pthread_t> joinable;

protected:
    int StartWorker(pthread_t* thread, void* (*start)(void*), void* arg) override
    {
        // Counts every start attempt, including those scripted to fail.
        const int n = starts++;
        const int scripted = n < static_cast<int>(script.size()) ? script[n] : 0;
        if (scripted == Utils::kThreadRunningNotDetached) {
            // The thread runs, left joinable as if its detach had failed.
            const int rc = Utils::CreatePThread(thread, start, arg, false, Utils::kWorkerStackSize);
            if (rc != 0) {
                return rc;
            }
            joinable.push_back(*thread);
            return Utils::kThreadRunningNotDetached;
        }
        if (scripted != 0) {
            return scripted;
        }
        return AggregateHelper::StartWorker(thread, start, arg);
    }
};

}  // namespace

// The first worker's start reports kThreadRunningNotDetached, yet the helper treats it as running.
// The later requests start no thread (starts stays 1), and the request after the first tick
// restarts its three-tick countdown, giving one call.
TEST(AggregateHelperTickTest, WorkerWhoseDetachFailedCountsAsRunning)
{
    auto ticks = std::make_shared<TickSeam>();
    ScopedTimeSeam seam(ticks);
    Recorder rec;
    {
        ScriptedStartHelper helper(rec.MakeFunction(), rec.MakeCallback());
        helper.script = {Utils::kThreadRunningNotDetached};
        const auto called = [&] { return rec.ResultCount() > 0; };
        // Every request comes while the first worker still counts down.
        ASSERT_EQ(helper.DelayCall(3), 0);
        ASSERT_EQ(helper.DelayCall(3), 0);
        ASSERT_TRUE(ticks->WaitSleeping());
        ASSERT_TRUE(ticks->Tick(called));
        ASSERT_EQ(helper.DelayCall(3), 0);
        EXPECT_EQ(TickUntil(*ticks, called), 3);
        EXPECT_EQ(helper.starts, 1);
        EXPECT_EQ(rec.CallCount(), 1u);
    }
}

TEST_F(AggregateHelperTest, FailedThreadStartIsReportedAndRetriedByTheNextRequest)
{
    kest::test::SyslogCapture log;
    Recorder rec;
    ScriptedStartHelper helper(rec.MakeFunction(), rec.MakeCallback());
    // The EAGAIN start is logged as a thread-creation failure, and both failed starts make
    // DelayCall return -1. The third request gets a real worker, so three start attempts yield one
    // call.
    helper.script = {EAGAIN, -1};
    EXPECT_EQ(helper.DelayCall(1), -1);
    EXPECT_TRUE(log.WaitFor("Failed to create thread"));
    EXPECT_EQ(helper.DelayCall(1), -1);
    EXPECT_EQ(helper.DelayCall(1), 0);
    ASSERT_TRUE(WaitUntil([&] { return rec.ResultCount() == 1; }));
    EXPECT_EQ(helper.starts, 3);
}

TEST(AggregateHelperLoopTest, NullArgumentIsLogged)
{
    kest::test::SyslogCapture log;
    // A null argument makes the loop return nullptr at once and log the reason.
    EXPECT_EQ(AggregateHelper::LoopTask(nullptr), nullptr);
    EXPECT_TRUE(log.WaitFor("Failed to start loop. Null argument"));
}
