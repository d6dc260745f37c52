#pragma once

// The Wi-Fi daemon's one clock-and-sleep seam.
//
// Every wait of a second or more in the daemon (the NTP poll, the delayed
// scheduler update, the backhaul monitor, scan waits, retries) sleeps through
// TimeSeam::Sleep, and code that needs the wall clock or the local time asks
// TimeSeam::Now / TimeSeam::LocalTime. Production keeps the real durations and
// the real clock: nothing is scaled unless a test installs a hook.
//
// Tests shorten waits in one of two ways:
//   - ScopedSleepScale scale(0.001);   // 30 s becomes 30 ms, real sleeping
//   - FakeClock clock(start);          // sleeps return at once and advance
//                                      // the fake wall clock instead
// Both restore the previous behaviour when they go out of scope. Hooks are
// process-wide and may be used from any thread.

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace KEST::Wifi::Util {

class TimeSeam {
public:
    using Duration = std::chrono::nanoseconds;
    using WallClock = std::chrono::system_clock;
    using SleepHook = std::function<void(Duration)>;
    using NowHook = std::function<WallClock::time_point()>;

    // Sleeps for `d` (times the sleep scale), resuming after signals until the
    // whole time has passed; with a sleep hook installed, calls it instead.
    static void Sleep(Duration d);

    template <typename Rep, typename Period>
    static void Sleep(std::chrono::duration<Rep, Period> d)
    {
        Sleep(std::chrono::duration_cast<Duration>(d));
    }

    // Sleep that can be cut short: gives up as soon as `stopped` is true.
    // `stopped` is called with `mutex` held, first and whenever `wake` is
    // notified. Returns true when the whole time passed, false when stopped.
    // With a sleep hook installed the hook takes the time (unless already
    // stopped), as for Sleep.
    static bool SleepUnlessStopped(Duration d, std::mutex& mutex, std::condition_variable& wake,
                                   const std::function<bool()>& stopped);

    // The wall clock (or the installed clock hook).
    static WallClock::time_point Now();
    // Local calendar time of Now(); false when the C library cannot convert it.
    static bool LocalTime(std::tm& out);

    // Test hooks. An empty function removes the hook.
    static void SetSleepHook(SleepHook hook);
    static void SetNowHook(NowHook hook);
    // Multiplies every real sleep; 1.0 in production.
    static void SetSleepScale(double scale);
    // Removes all hooks and sets the scale back to 1.
    static void Reset();
};

// Real sleeps, shortened by `scale` while this object lives.
class ScopedSleepScale {
public:
    explicit ScopedSleepScale(double scale) { TimeSeam::SetSleepScale(scale); }
    ~ScopedSleepScale() { TimeSeam::SetSleepScale(1.0); }
    ScopedSleepScale(const ScopedSleepScale&) = delete;
    ScopedSleepScale& operator=(const ScopedSleepScale&) = delete;
};

// A fake wall clock: Now() returns it, and every Sleep returns at once after
// advancing it by the requested duration and recording the request.
class FakeClock {
public:
    explicit FakeClock(TimeSeam::WallClock::time_point start = TimeSeam::WallClock::time_point{});
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    TimeSeam::WallClock::time_point Now() const;
    void Advance(TimeSeam::Duration d);
    void Set(TimeSeam::WallClock::time_point t);
    // Every duration passed to Sleep so far, oldest first.
    std::vector<TimeSeam::Duration> Sleeps() const;

private:
    struct Inner {
        mutable std::mutex mutex;
        TimeSeam::WallClock::time_point now;
        std::vector<TimeSeam::Duration> sleeps;
    };
    // Shared with the installed hooks, so a thread still inside a hook when
    // the clock is destroyed does not touch freed memory.
    std::shared_ptr<Inner> inner_;
};

}  // namespace KEST::Wifi::Util
