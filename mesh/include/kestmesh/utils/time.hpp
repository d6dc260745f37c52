#pragma once
// Timeouts on monotonic timestamps, and the mesh kit's one clock-and-sleep
// seam: every clock read and every wait of the kit goes through Time, so tests
// can make time run faster or stand still.

#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace KEST::MESH::SDK {

// Where the kit's time comes from. The real one reads CLOCK_MONOTONIC and
// sleeps with clock_nanosleep.
class TimeSeam {
public:
    virtual ~TimeSeam();
    // 0, or -1 with errno set.
    virtual int GetMonotonic(timespec& now) = 0;
    // Sleeps for the whole duration (a cancellation point); 0, or -1 with errno.
    virtual int Sleep(const timespec& duration) = 0;
    // How long, in real time, a bounded wait for an outside event (a select()
    // timeout) of `duration` on this clock lasts. The default is the duration
    // itself; a faster clock shortens it.
    virtual timespec RealWait(const timespec& duration);
};

class Time {
public:
    // CLOCK_MONOTONIC (through the seam) into ts; 0, or -1 after a log line.
    static int MakeTimestamp(timespec& ts);
    // timedOut = whether timeout has passed since start. 0, or -1 (logged) for
    // a nanosecond field above 999,999,999 or a failed clock read (timedOut
    // untouched) and for a start in the future (timedOut false).
    static int IsTimeoutEx(timespec start, timespec timeout, bool& timedOut);
    // IsTimeoutEx with {seconds, 0}; any failure answers false.
    static bool IsTimeout(timespec start, unsigned int seconds);
    // IsTimeoutEx with milliseconds split into seconds and nanoseconds.
    static bool IsTimeoutMS(timespec start, unsigned int milliseconds);

    // Sleeps through the seam; 0, or -1 with errno (EINVAL for a bad duration).
    static int Sleep(const timespec& duration);
    static int SleepSeconds(unsigned int seconds);
    static int SleepMilliseconds(unsigned int milliseconds);
    // The real-time length of a wait for an outside event of `seconds` on the
    // seam's clock, as a select() timeout.
    static timeval WaitTimeout(unsigned int seconds);

    // Installs a seam (null: the real clock) and returns the previous one.
    static std::shared_ptr<TimeSeam> SetSeam(std::shared_ptr<TimeSeam> seam);
    // The seam in use (never null).
    static std::shared_ptr<TimeSeam> GetSeam();
};

// The real clock: CLOCK_MONOTONIC and clock_nanosleep (resumed after a signal).
class RealTimeSeam : public TimeSeam {
public:
    int GetMonotonic(timespec& now) override;
    int Sleep(const timespec& duration) override;
};

// Time runs `factor` times faster than real time: the clock advances factor
// seconds per real second (starting from the real clock at construction), and
// a sleep lasts 1/factor of its duration. For tests of code that waits.
class AcceleratedTimeSeam : public TimeSeam {
public:
    explicit AcceleratedTimeSeam(unsigned int factor);
    int GetMonotonic(timespec& now) override;
    int Sleep(const timespec& duration) override;
    timespec RealWait(const timespec& duration) override;

private:
    unsigned int factor_;
    std::int64_t originNs_ = 0;
};

// A clock that moves only when told: Advance moves it, and a sleep moves it by
// the slept duration and returns at once. For single-threaded tests.
class ManualTimeSeam : public TimeSeam {
public:
    explicit ManualTimeSeam(timespec start = {1000, 0});
    int GetMonotonic(timespec& now) override;
    int Sleep(const timespec& duration) override;
    void Advance(const timespec& by);
    void Set(const timespec& now);

private:
    std::mutex mutex_;
    std::int64_t nowNs_;
};

// Installs a seam for the lifetime of the object and puts back the previous one.
class ScopedTimeSeam {
public:
    explicit ScopedTimeSeam(std::shared_ptr<TimeSeam> seam);
    ~ScopedTimeSeam();
    ScopedTimeSeam(const ScopedTimeSeam&) = delete;
    ScopedTimeSeam& operator=(const ScopedTimeSeam&) = delete;

private:
    std::shared_ptr<TimeSeam> previous_;
};

}  // namespace KEST::MESH::SDK
