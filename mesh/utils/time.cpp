/*
 * Routes Time's clock reads and sleeps through one process-wide TimeSeam held in a mutex-guarded
 * slot, so tests can swap the real monotonic clock for a sped-up or hand-driven one. The Time
 * functions fetch the current seam on each call. RealTimeSeam uses CLOCK_MONOTONIC,
 * AcceleratedTimeSeam multiplies elapsed real time and divides sleeps by a factor, and
 * ManualTimeSeam moves only when advanced, set or slept on. ScopedTimeSeam installs a seam and
 * later puts the previous one back. The timeout checks compare the seam's current time with a
 * start stamp taken from the same seam.
 */
#include "kestmesh/utils/time.hpp"

#include <pthread.h>
#include <syslog.h>

#include <cerrno>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

bool ValidDuration(const timespec& ts)
{
    // A duration must be non-negative, with nanoseconds below one second; each Sleep rejects
    // anything else with EINVAL.
    return ts.tv_sec >= 0 && ts.tv_nsec >= 0 && ts.tv_nsec < kNsPerSecond;
}

std::int64_t ToNs(const timespec& ts)
{
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

timespec FromNs(std::int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return ts;
}

struct SeamSlot {
    std::mutex mutex;
    // The slot starts with the real clock, so Time works before any seam is set.
    std::shared_ptr<TimeSeam> seam = std::make_shared<RealTimeSeam>();
};

SeamSlot& Slot()
{
    // Never destroyed: detached threads may still sleep while the process exits.
    static SeamSlot* slot = new SeamSlot;
    return *slot;
}

}  // namespace

TimeSeam::~TimeSeam() = default;

timespec TimeSeam::RealWait(const timespec& duration)
{
    return duration;
}

int RealTimeSeam::GetMonotonic(timespec& now)
{
    return clock_gettime(CLOCK_MONOTONIC, &now);
}

int RealTimeSeam::Sleep(const timespec& duration)
{
    if (!ValidDuration(duration)) {
        errno = EINVAL;
        return -1;
    }
    timespec left = duration;
    for (;;) {
        // clock_nanosleep returns its error instead of setting errno, and writes the time still to
        // sleep back into left, so an interrupted sleep resumes with only the remainder.
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left);
        if (rc == 0) {
            return 0;
        }
        if (rc != EINTR) {
            errno = rc;
            return -1;
        }
    }
}

// A factor of 0 is treated as 1; the real clock at construction becomes the origin that real and
// scaled time share.
AcceleratedTimeSeam::AcceleratedTimeSeam(unsigned int factor) : factor_(factor == 0 ? 1 : factor)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    originNs_ = ToNs(now);
}

int AcceleratedTimeSeam::GetMonotonic(timespec& now)
{
    timespec real{};
    if (clock_gettime(CLOCK_MONOTONIC, &real) != 0) {
        return -1;
    }
    const std::int64_t elapsed = ToNs(real) - originNs_;
    // Example: at factor 10, 2 s of real time since construction reads as the origin plus 20 s.
    now = FromNs(originNs_ + elapsed * static_cast<std::int64_t>(factor_));
    return 0;
}

int AcceleratedTimeSeam::Sleep(const timespec& duration)
{
    if (!ValidDuration(duration)) {
        errno = EINVAL;
        return -1;
    }
    RealTimeSeam real;
    // The real sleep is the request divided by the factor: 30 s at factor 10 sleeps 3 s.
    return real.Sleep(FromNs(ToNs(duration) / static_cast<std::int64_t>(factor_)));
}

timespec AcceleratedTimeSeam::RealWait(const timespec& duration)
{
    if (!ValidDuration(duration)) {
        return duration;
    }
    return FromNs(ToNs(duration) / static_cast<std::int64_t>(factor_));
}

ManualTimeSeam::ManualTimeSeam(timespec start) : nowNs_(ToNs(start)) {}

int ManualTimeSeam::GetMonotonic(timespec& now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    now = FromNs(nowNs_);
    return 0;
}

int ManualTimeSeam::Sleep(const timespec& duration)
{
    if (!ValidDuration(duration)) {
        errno = EINVAL;
        return -1;
    }
    // The clock jumps forward by the duration instead of waiting, so a sleeping thread moves time
    // for every reader of this seam.
    Advance(duration);
    // Still a cancellation point, like a real sleep.
    pthread_testcancel();
    return 0;
}

void ManualTimeSeam::Advance(const timespec& by)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nowNs_ += ToNs(by);
}

void ManualTimeSeam::Set(const timespec& now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    nowNs_ = ToNs(now);
}

// Installs the seam for this object's lifetime and keeps the one it replaced; nested scopes must
// end in reverse order, or an older seam is restored over a newer one.
ScopedTimeSeam::ScopedTimeSeam(std::shared_ptr<TimeSeam> seam) : previous_(Time::SetSeam(std::move(seam))) {}

ScopedTimeSeam::~ScopedTimeSeam()
{
    Time::SetSeam(std::move(previous_));
}

std::shared_ptr<TimeSeam> Time::SetSeam(std::shared_ptr<TimeSeam> seam)
{
    // A null seam means the real clock, so the slot never holds null.
    if (!seam) {
        seam = std::make_shared<RealTimeSeam>();
    }
    SeamSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.seam.swap(seam);
    return seam;
}

std::shared_ptr<TimeSeam> Time::GetSeam()
{
    SeamSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // A copy of the shared pointer is returned, so a seam replaced in the meantime stays alive
    // until its callers are done with it.
    return slot.seam;
}

int Time::Sleep(const timespec& duration)
{
    return GetSeam()->Sleep(duration);
}

int Time::SleepSeconds(unsigned int seconds)
{
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(seconds);
    return Sleep(duration);
}

int Time::SleepMilliseconds(unsigned int milliseconds)
{
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(milliseconds / 1000);
    // Example: 2500 ms becomes {2, 500000000}.
    duration.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return Sleep(duration);
}

timeval Time::WaitTimeout(unsigned int seconds)
{
    timespec duration{};
    duration.tv_sec = static_cast<time_t>(seconds);
    // The seam turns the wait into real time: at factor 4, 10 s becomes 2.5 s, returned as {2,
    // 500000}.
    const timespec real = GetSeam()->RealWait(duration);
    timeval timeout{};
    timeout.tv_sec = real.tv_sec;
    timeout.tv_usec = static_cast<suseconds_t>(real.tv_nsec / 1000);
    return timeout;
}

int Time::MakeTimestamp(timespec& ts)
{
    if (GetSeam()->GetMonotonic(ts) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to make timestamp [%d]", KEST_SRC, __LINE__, errno);
        return -1;
    }
    return 0;
}

int Time::IsTimeoutEx(timespec start, timespec timeout, bool& timedOut)
{
    // The cast to unsigned turns negative nanoseconds into values above the limit, so one
    // comparison rejects both ends of the range.
    if (static_cast<unsigned long>(start.tv_nsec) > 999999999UL ||
        static_cast<unsigned long>(timeout.tv_nsec) > 999999999UL) {
        syslog(LOG_ERR, "%s:%d Invalid timespec provided", KEST_SRC, __LINE__);
        return -1;
    }

    timespec now{};
    if (GetSeam()->GetMonotonic(now) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get current timestamp [%d]", KEST_SRC, __LINE__, errno);
        return -1;
    }

    timespec elapsed{};
    if (start.tv_sec == now.tv_sec && now.tv_nsec >= start.tv_nsec) {
        elapsed.tv_sec = 0;
        elapsed.tv_nsec = now.tv_nsec - start.tv_nsec;
    } else if (start.tv_sec < now.tv_sec) {
        // A second is borrowed and returned through carry. Example: start {5, 900000000} and now
        // {7, 100000000} give sum 200000000, carry 0 and 1.2 s elapsed; now {7, 950000000} gives
        // carry 1 and 2.05 s.
        const long sum = now.tv_nsec + 1000000000L - start.tv_nsec;
        const long carry = sum / 1000000000L;
        elapsed.tv_sec = now.tv_sec - start.tv_sec - 1 + carry;
        elapsed.tv_nsec = sum % 1000000000L;
    } else {
        syslog(LOG_ERR, "%s:%d start timestamp greater than current timestamp", KEST_SRC, __LINE__);
        timedOut = false;
        return -1;
    }

    if (elapsed.tv_sec == timeout.tv_sec) {
        timedOut = elapsed.tv_nsec >= timeout.tv_nsec;
    } else {
        timedOut = elapsed.tv_sec > timeout.tv_sec;
    }
    return 0;
}

bool Time::IsTimeout(timespec start, unsigned int seconds)
{
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds);
    bool timedOut = false;
    // An error leaves timedOut false, so a failed check reads as not timed out.
    IsTimeoutEx(start, timeout, timedOut);
    return timedOut;
}

bool Time::IsTimeoutMS(timespec start, unsigned int milliseconds)
{
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    bool timedOut = false;
    IsTimeoutEx(start, timeout, timedOut);
    return timedOut;
}

}  // namespace KEST::MESH::SDK
