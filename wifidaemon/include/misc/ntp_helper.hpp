#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace KEST::Wifi::Daemon {

// Whether ntpd has set the system clock, and a wait for it.
//
// One instance per process (GetInstance). The synchronised flag only goes
// from false to true: once seen, IsSynchronized answers true without asking
// ntpd again. PollingUtilSynchronized starts a detached thread that asks
// ntpd at once and then every 30 s (through the daemon's time seam) until the
// clock is synchronised, then runs the callback on that thread.
class NTPHelper {
public:
    using Callback = std::function<void()>;

    // Poll period of the wait.
    static constexpr int kPollSeconds = 30;

    static std::shared_ptr<NTPHelper> GetInstance();

    // Asks the system library (KESTNtpdStatusGet, KESTIsNtpdStatusSync);
    // a failed status read is logged and answers false.
    bool IsNTPSynchronized() const;
    // The cached flag when set, else IsNTPSynchronized (cached).
    bool IsSynchronized() const;
    // Starts the detached polling thread and returns at once; a thread that
    // cannot be created throws std::system_error.
    void PollingUtilSynchronized(const Callback& callback) const;
    // The body of the polling thread.
    void SynchronizeTask(const Callback& callback) const;

    NTPHelper(const NTPHelper&) = delete;
    NTPHelper& operator=(const NTPHelper&) = delete;

private:
    NTPHelper() = default;

    mutable std::mutex mutex_;
    mutable bool isSynchronized_ = false;
};

}  // namespace KEST::Wifi::Daemon
