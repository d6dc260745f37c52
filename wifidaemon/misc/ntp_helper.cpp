#include "misc/ntp_helper.hpp"

#include <syslog.h>

#include <chrono>
#include <exception>
#include <thread>

#include "kest/src_path.hpp"
#include "kestsdk/ntpd_status.h"
#include "utils/time_seam.hpp"

namespace KEST::Wifi::Daemon {

std::shared_ptr<NTPHelper> NTPHelper::GetInstance()
{
    static std::shared_ptr<NTPHelper> instance(new NTPHelper());
    return instance;
}

bool NTPHelper::IsNTPSynchronized() const
{
    KESTNTPD_STATUS status{};
    if (KESTNtpdStatusGet(&status) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get ntpd status.", KEST_SRC, __LINE__);
        return false;
    }
    return KESTIsNtpdStatusSync(status) > 0;
}

bool NTPHelper::IsSynchronized() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (isSynchronized_) {
        return true;
    }
    isSynchronized_ = IsNTPSynchronized();
    return isSynchronized_;
}

void NTPHelper::PollingUtilSynchronized(const Callback& callback) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    syslog(LOG_DEBUG, "%s:%d Start polling ntp util synchronized.", KEST_SRC, __LINE__);
    // The detached thread holds the instance itself, so the instance cannot be
    // destroyed at exit under a thread that still polls or runs the callback.
    std::shared_ptr<const NTPHelper> self = GetInstance();
    std::thread([self, callback] { self->SynchronizeTask(callback); }).detach();
}

void NTPHelper::SynchronizeTask(const Callback& callback) const
{
    try {
        for (;;) {
            const bool synchronized = IsNTPSynchronized();
            {
                // The flag never goes back to false: IsSynchronized may have
                // seen the clock synchronised while this thread was asleep.
                std::lock_guard<std::mutex> lock(mutex_);
                isSynchronized_ = isSynchronized_ || synchronized;
            }
            if (synchronized) {
                break;
            }
            Util::TimeSeam::Sleep(std::chrono::seconds(kPollSeconds));
        }
        syslog(LOG_INFO, "%s:%d Success to check ntp synchronize", KEST_SRC, __LINE__);
        if (callback) {
            callback();
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to check ntp synchronized, error: %s.", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to check ntp synchronized, unknown error.", KEST_SRC, __LINE__);
    }
}

}  // namespace KEST::Wifi::Daemon
