/*
 * Routes sleeps and wall-clock reads through one process-wide state so tests can replace them. An
 * installed sleep hook stands in for real sleeping, a now hook stands in for the system clock, and
 * real sleeps are multiplied by a non-negative scale. Each entry point copies the hook and scale
 * under the state's mutex and calls them only after releasing it, so a hook may call the setters
 * itself. FakeClock installs both hooks over a shared time point, and the sleeps it receives
 * advance that time point.
 */
#include "utils/time_seam.hpp"

#include <thread>

namespace KEST::Wifi::Util {

namespace {

struct SeamState {
    std::mutex mutex;
    TimeSeam::SleepHook sleepHook;
    TimeSeam::NowHook nowHook;
    double scale = 1.0;
};

SeamState& State()
{
    static SeamState* state = new SeamState;  // never destroyed: detached threads may sleep at exit
    return *state;
}

}  // namespace

void TimeSeam::Sleep(Duration d)
{
    SleepHook hook;
    double scale = 1.0;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        hook = State().sleepHook;
        scale = State().scale;
    }
    // A hook gets the unscaled duration and fully replaces the sleep, even for zero or negative
    // durations.
    if (hook) {
        hook(d);
        return;
    }
    if (d <= Duration::zero()) {
        return;
    }
    // sleep_for resumes after EINTR until the whole duration has passed.
    std::this_thread::sleep_for(std::chrono::duration_cast<Duration>(d * scale));
}

// Returns true only when the whole duration passed with stopped() still false. Notifying wake ends
// the wait early, and stopped() is always checked with the caller's mutex held.
bool TimeSeam::SleepUnlessStopped(Duration d, std::mutex& mutex, std::condition_variable& wake,
                                  const std::function<bool()>& stopped)
{
    SleepHook hook;
    double scale = 1.0;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        hook = State().sleepHook;
        scale = State().scale;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (stopped()) {
        return false;
    }
    if (hook) {
        // The caller's mutex is free while the hook runs, so other threads can set the stop
        // condition in the meantime.
        lock.unlock();
        hook(d);
        lock.lock();
        return !stopped();
    }
    const auto scaled = std::chrono::duration_cast<Duration>(d * scale);
    // With a predicate, wait_for returns the predicate's final value, so this is true only on a
    // timeout with stopped() still false.
    return !wake.wait_for(lock, scaled, stopped);
}

TimeSeam::WallClock::time_point TimeSeam::Now()
{
    NowHook hook;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        hook = State().nowHook;
    }
    return hook ? hook() : WallClock::now();
}

bool TimeSeam::LocalTime(std::tm& out)
{
    const std::time_t t = WallClock::to_time_t(Now());
    return localtime_r(&t, &out) != nullptr;
}

void TimeSeam::SetSleepHook(SleepHook hook)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sleepHook = std::move(hook);
}

void TimeSeam::SetNowHook(NowHook hook)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().nowHook = std::move(hook);
}

void TimeSeam::SetSleepScale(double scale)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().scale = scale < 0 ? 0 : scale;
}

void TimeSeam::Reset()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sleepHook = nullptr;
    State().nowHook = nullptr;
    State().scale = 1.0;
}

// The hooks hold their own shared_ptr to Inner, so a hook copied out by a sleeping thread stays
// valid after this object is destroyed. A later FakeClock replaces these hooks.
FakeClock::FakeClock(TimeSeam::WallClock::time_point start) : inner_(std::make_shared<Inner>())
{
    inner_->now = start;
    std::shared_ptr<Inner> inner = inner_;
    TimeSeam::SetNowHook([inner] {
        std::lock_guard<std::mutex> lock(inner->mutex);
        return inner->now;
    });
    TimeSeam::SetSleepHook([inner](TimeSeam::Duration d) {
        std::lock_guard<std::mutex> lock(inner->mutex);
        // Every duration is recorded, but only positive ones move the clock.
        inner->sleeps.push_back(d);
        if (d > TimeSeam::Duration::zero()) {
            inner->now += std::chrono::duration_cast<TimeSeam::WallClock::duration>(d);
        }
    });
}

FakeClock::~FakeClock()
{
    TimeSeam::SetSleepHook(nullptr);
    TimeSeam::SetNowHook(nullptr);
}

TimeSeam::WallClock::time_point FakeClock::Now() const
{
    std::lock_guard<std::mutex> lock(inner_->mutex);
    return inner_->now;
}

void FakeClock::Advance(TimeSeam::Duration d)
{
    std::lock_guard<std::mutex> lock(inner_->mutex);
    inner_->now += std::chrono::duration_cast<TimeSeam::WallClock::duration>(d);
}

void FakeClock::Set(TimeSeam::WallClock::time_point t)
{
    std::lock_guard<std::mutex> lock(inner_->mutex);
    inner_->now = t;
}

std::vector<TimeSeam::Duration> FakeClock::Sleeps() const
{
    std::lock_guard<std::mutex> lock(inner_->mutex);
    return inner_->sleeps;
}

}  // namespace KEST::Wifi::Util
