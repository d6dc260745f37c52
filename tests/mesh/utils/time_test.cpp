/*
 * Tests the Time helpers by installing time seams through ScopedTimeSeam. A ManualTimeSeam gives
 * exact clock readings and advances, an AcceleratedTimeSeam shortens sleeps and waits by a factor,
 * and FailingClock reports a clock error. IsTimeoutEx is checked against a table of start, timeout
 * and now values. The tests also check the -1 returns and the logged messages for a future start,
 * out-of-range nanoseconds and clock failure. The tests end by checking that ScopedTimeSeam puts
 * back the previous seam and that installing null still leaves a seam in place.
 */
#include "kestmesh/utils/time.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::ManualTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Time;
using KEST::MESH::SDK::TimeSeam;

namespace {

timespec Ts(time_t s, long ns)
{
    timespec t{};
    t.tv_sec = s;
    t.tv_nsec = ns;
    return t;
}

// Waits up to 500 ms for the text to reach the captured syslog.
bool Logged(kest::test::SyslogCapture& log, const std::string& text)
{
    return log.WaitFor(text, std::chrono::milliseconds(500));
}

// A seam whose clock always fails with EIO; its Sleep returns 0 at once.
class FailingClock : public TimeSeam {
public:
    int GetMonotonic(timespec&) override
    {
        errno = EIO;
        return -1;
    }
    int Sleep(const timespec&) override { return 0; }
};

}  // namespace

TEST(MeshTimeTest, IsTimeoutExComparesElapsedWithTimeout)
{
    struct Case {
        timespec start, timeout, now;
        bool timedOut;
    };
    // Each case times out when now minus start is at least the timeout. For example, 100.200 to
    // 100.500 is 300 ns elapsed against a 300 ns timeout, so it counts as timed out, while 100.499
    // gives 299 ns and does not.
    const std::vector<Case> cases = {
        // Same second: nanoseconds decide.
        {Ts(100, 200), Ts(0, 300), Ts(100, 499), false},
        {Ts(100, 200), Ts(0, 300), Ts(100, 500), true},
        // Borrow across a second boundary: elapsed 0.6 s.
        {Ts(100, 900000000), Ts(0, 600000000), Ts(101, 499999999), false},
        {Ts(100, 900000000), Ts(0, 600000000), Ts(101, 500000000), true},
        // Carry: elapsed exactly 2.1 s.
        {Ts(100, 100000000), Ts(2, 100000000), Ts(102, 200000000), true},
        {Ts(100, 100000000), Ts(2, 100000000), Ts(102, 199999999), false},
        // Seconds decide when they differ.
        {Ts(100, 0), Ts(5, 999999999), Ts(106, 0), true},
        {Ts(100, 0), Ts(5, 0), Ts(104, 999999999), false},
        // A zero timeout has always passed.
        {Ts(100, 5), Ts(0, 0), Ts(100, 5), true},
    };
    auto clock = std::make_shared<ManualTimeSeam>();
    ScopedTimeSeam seam(clock);
    for (const Case& c : cases) {
        clock->Set(c.now);
        // The flag is preset to the opposite answer so the test can see that IsTimeoutEx wrote it.
        bool flag = !c.timedOut;
        EXPECT_EQ(Time::IsTimeoutEx(c.start, c.timeout, flag), 0);
        EXPECT_EQ(flag, c.timedOut) << "start " << c.start.tv_sec << "." << c.start.tv_nsec << " now "
                                    << c.now.tv_sec << "." << c.now.tv_nsec;
    }
}

TEST(MeshTimeTest, StartInTheFutureAnswersFalseAndLogs)
{
    kest::test::SyslogCapture log;
    auto clock = std::make_shared<ManualTimeSeam>(Ts(100, 500));
    ScopedTimeSeam seam(clock);
    for (const timespec start : {Ts(100, 501), Ts(101, 0)}) {
        bool flag = true;
        // A start after the current reading returns -1 and clears the flag, and both wrapper forms
        // answer false.
        EXPECT_EQ(Time::IsTimeoutEx(start, Ts(0, 0), flag), -1);
        EXPECT_FALSE(flag);
        EXPECT_FALSE(Time::IsTimeout(start, 0));
        EXPECT_FALSE(Time::IsTimeoutMS(start, 0));
    }
    EXPECT_TRUE(Logged(log, "utils/time:"));
    // The whole capture is scanned, because Logged above only waited for the module prefix.
    bool found = false;
    for (const auto& m : log.Messages()) {
        found |= m.find("start timestamp greater than current timestamp") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST(MeshTimeTest, InvalidNanosecondsLeaveTheFlagAlone)
{
    kest::test::SyslogCapture log;
    ScopedTimeSeam seam(std::make_shared<ManualTimeSeam>(Ts(200, 0)));
    for (bool preset : {true, false}) {
        bool flag = preset;
        // Nanoseconds must be below 1e9 in both the start and the timeout; a rejected value
        // returns -1 and keeps the caller's flag.
        EXPECT_EQ(Time::IsTimeoutEx(Ts(100, 1000000000), Ts(1, 0), flag), -1);
        EXPECT_EQ(flag, preset);
        EXPECT_EQ(Time::IsTimeoutEx(Ts(100, 0), Ts(1, 1000000000), flag), -1);
        EXPECT_EQ(flag, preset);
        EXPECT_EQ(Time::IsTimeoutEx(Ts(100, -1), Ts(1, 0), flag), -1);  // read as unsigned
        EXPECT_EQ(flag, preset);
    }
    EXPECT_TRUE(Logged(log, "Invalid timespec provided"));
}

TEST(MeshTimeTest, MillisecondTimeoutSplitsIntoSecondsAndNanoseconds)
{
    auto clock = std::make_shared<ManualTimeSeam>(Ts(50, 0));
    ScopedTimeSeam seam(clock);
    timespec start{};
    ASSERT_EQ(Time::MakeTimestamp(start), 0);
    EXPECT_TRUE(Time::IsTimeoutMS(start, 0));
    // Elapsed is now 1.499999999 s: short of 1500 ms, past 1 s and short of 2 s. The single
    // nanosecond added below reaches exactly 1500 ms.
    clock->Advance(Ts(1, 499999999));
    EXPECT_FALSE(Time::IsTimeoutMS(start, 1500));
    EXPECT_TRUE(Time::IsTimeout(start, 1));
    EXPECT_FALSE(Time::IsTimeout(start, 2));
    clock->Advance(Ts(0, 1));
    EXPECT_TRUE(Time::IsTimeoutMS(start, 1500));
}

TEST(MeshTimeTest, ClockFailureIsReported)
{
    kest::test::SyslogCapture log;
    ScopedTimeSeam seam(std::make_shared<FailingClock>());
    timespec ts = Ts(7, 7);
    EXPECT_EQ(Time::MakeTimestamp(ts), -1);
    // The bracketed number is the errno FailingClock set.
    EXPECT_TRUE(Logged(log, "Failed to make timestamp [5]"));
    bool flag = true;
    EXPECT_EQ(Time::IsTimeoutEx(Ts(0, 0), Ts(0, 0), flag), -1);
    // Unlike a future start, a failed clock read leaves the flag as the caller set it.
    EXPECT_TRUE(flag);
    EXPECT_TRUE(Logged(log, "Fail to get current timestamp [5]"));
    EXPECT_FALSE(Time::IsTimeout(Ts(0, 0), 0));
}

TEST(MeshTimeTest, RealClockIsMonotonicAndSleepsWholeDurations)
{
    timespec a{}, b{};
    ASSERT_EQ(Time::MakeTimestamp(a), 0);
    ASSERT_EQ(Time::SleepMilliseconds(20), 0);
    ASSERT_EQ(Time::MakeTimestamp(b), 0);
    EXPECT_TRUE(Time::IsTimeoutMS(a, 20));
    // Only about 20 ms passed, so a 10-second timeout has not expired.
    EXPECT_FALSE(Time::IsTimeout(a, 10));
    errno = 0;
    // A tv_nsec of 1e9 is out of range, so Sleep returns -1 with errno EINVAL; a negative tv_sec
    // is refused as well.
    EXPECT_EQ(Time::Sleep(Ts(0, 1000000000)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Time::Sleep(Ts(-1, 0)), -1);
}

TEST(MeshTimeTest, AcceleratedSeamShortensSleepsAndSpeedsTheClock)
{
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(50));
    const auto realStart = std::chrono::steady_clock::now();
    timespec start{};
    ASSERT_EQ(Time::MakeTimestamp(start), 0);
    ASSERT_EQ(Time::SleepSeconds(5), 0);  // 100 ms of real time
    EXPECT_TRUE(Time::IsTimeout(start, 5));
    // Two seconds of real time is a loose bound over the expected 100 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
}

TEST(MeshTimeTest, WaitsForOutsideEventsFollowTheSeam)
{
    // The real clock keeps the full timeout; a faster one divides it.
    const timeval real = Time::WaitTimeout(6);
    EXPECT_EQ(real.tv_sec, 6);
    EXPECT_EQ(real.tv_usec, 0);
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(30));
    const timeval fast = Time::WaitTimeout(6);
    EXPECT_EQ(fast.tv_sec, 0);
    // 6 s divided by 30 is 0.2 s, given as 200000 microseconds.
    EXPECT_EQ(fast.tv_usec, 200000);
}

TEST(MeshTimeTest, ManualSeamSleepAdvancesTheClock)
{
    auto clock = std::make_shared<ManualTimeSeam>(Ts(10, 0));
    ScopedTimeSeam seam(clock);
    timespec start{};
    ASSERT_EQ(Time::MakeTimestamp(start), 0);
    // On a manual seam, sleeping moves the clock forward by exactly the duration, so 30 s has
    // elapsed and 31 s has not.
    ASSERT_EQ(Time::SleepSeconds(30), 0);
    EXPECT_TRUE(Time::IsTimeout(start, 30));
    EXPECT_FALSE(Time::IsTimeout(start, 31));
}

TEST(MeshTimeTest, ScopedSeamPutsBackThePreviousOne)
{
    const auto before = Time::GetSeam();
    {
        ScopedTimeSeam seam(std::make_shared<ManualTimeSeam>());
        EXPECT_NE(Time::GetSeam(), before);
    }
    EXPECT_EQ(Time::GetSeam(), before);
    // Installing null means the real clock.
    auto previous = Time::SetSeam(nullptr);
    // SetSeam hands back the seam it replaced, and GetSeam still returns a seam after null is
    // installed.
    EXPECT_NE(Time::GetSeam(), nullptr);
    Time::SetSeam(previous);
}
