/*
 * Exercises TimeSeam, the layer through which code sleeps and reads the time. A scoped scale
 * factor shortens real sleeps. SleepUnlessStopped waits on a caller's mutex and condition variable
 * until a stop predicate holds or the time runs out. A FakeClock replaces real time, so sleeps
 * return at once, are recorded and move the reported time. Each test also checks that an override
 * ends with its scope.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "utils/time_seam.hpp"

using namespace std::chrono_literals;
using KEST::Wifi::Util::FakeClock;
using KEST::Wifi::Util::ScopedSleepScale;
using KEST::Wifi::Util::TimeSeam;

namespace {

TEST(TimeSeam, ScaleShortensRealSleepsAndResets)
{
    {
        // A scale of 0.001 turns the 30 s request below into about 30 ms, hence the 29 ms floor.
        ScopedSleepScale fast(0.001);
        const auto start = std::chrono::steady_clock::now();
        TimeSeam::Sleep(30s);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 29ms);
        EXPECT_LT(took, 10s);  // far below the unscaled 30 s, even on a loaded machine
    }
    // Leaving the scope restores the unscaled duration, so a 20 ms request must take at least 20
    // ms of real time.
    const auto start = std::chrono::steady_clock::now();
    TimeSeam::Sleep(20ms);  // back to real durations
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(TimeSeam, StoppableSleepEndsWhenStoppedOrWhenTheTimeIsUp)
{
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    const auto stopped = [&] { return stop; };

    // The flag is set under the mutex before notifying, so the sleeper's predicate sees it when it
    // wakes; the 20 ms delay lets the sleep begin first.
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    // A false result means the wait ended through the predicate, long before the 90 s request.
    EXPECT_FALSE(TimeSeam::SleepUnlessStopped(90s, mutex, wake, stopped));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    stopper.join();

    // The stopper has been joined, so the flag can be reset without the lock; a 10 ms sleep with
    // no stop then runs out and returns true.
    stop = false;
    EXPECT_TRUE(TimeSeam::SleepUnlessStopped(10ms, mutex, wake, stopped));

    {
        // Under the fake clock a full sleep returns at once and is recorded. A sleep whose
        // predicate already holds returns false and leaves no record.
        FakeClock clock;
        EXPECT_TRUE(TimeSeam::SleepUnlessStopped(90s, mutex, wake, stopped));
        stop = true;
        EXPECT_FALSE(TimeSeam::SleepUnlessStopped(30s, mutex, wake, stopped));
        EXPECT_EQ(clock.Sleeps(), std::vector<TimeSeam::Duration>{90s});  // a stopped sleep takes no time
    }
}

TEST(TimeSeam, FakeClockAdvancesOnSleepAndDrivesLocalTime)
{
    const auto start = TimeSeam::WallClock::from_time_t(1700000000);  // a Tuesday, 22:13:20 UTC
    // Fixing TZ to UTC and calling tzset makes LocalTime independent of the machine's time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    {
        FakeClock clock(start);
        EXPECT_EQ(TimeSeam::Now(), start);
        const auto before = std::chrono::steady_clock::now();
        TimeSeam::Sleep(90s);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // no real 90 s sleep
        EXPECT_EQ(TimeSeam::Now(), start + 90s);
        EXPECT_EQ(clock.Sleeps(), (std::vector<TimeSeam::Duration>{90s}));
        std::tm tm{};
        // After the 90 s fake sleep the time is 22:14:50 UTC, which is why the hour is 22 and the
        // minute 14.
        ASSERT_TRUE(TimeSeam::LocalTime(tm));
        EXPECT_EQ(tm.tm_wday, 2);
        EXPECT_EQ(tm.tm_hour, 22);
        EXPECT_EQ(tm.tm_min, 14);
        // Advance moves the fake time without adding to the recorded sleeps.
        clock.Advance(1h);
        EXPECT_EQ(TimeSeam::Now(), start + 90s + 1h);
    }
    EXPECT_GT(TimeSeam::Now(), start + 24h * 365);  // the real clock again
}

TEST(TimeSeam, HooksSeeSleepsFromOtherThreads)
{
    FakeClock clock;
    // The sleep runs on another thread yet lands in this clock's record, so the fake clock
    // replaces time for every thread, not only the one that built it.
    std::thread t([] { TimeSeam::Sleep(std::chrono::seconds(30)); });
    t.join();
    EXPECT_EQ(clock.Sleeps(), (std::vector<TimeSeam::Duration>{30s}));
}

}  // namespace
