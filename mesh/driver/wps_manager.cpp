/*
 * Runs WPS push-button, cancel and remote-station starts on hostapd and wpa_supplicant interfaces
 * through one process-wide manager. Each operation takes the manager's mutex, finds or makes the
 * cached helper for the interface and sends one command. Any non-negative command result becomes
 * 0. Helpers enter the cache only once their daemon answers, so a daemon that is not yet up is
 * retried on the next call.
 */
#include "kestmesh/driver/wps_manager.hpp"

#include <syslog.h>

#include <string>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Driver {

WPSManager* WPSManager::GetInstance()
{
    // Never destroyed: helpers may still be in use while the process ends.
    static WPSManager* const instance = new WPSManager();
    return instance;
}

WPSManager::WPSManager() { pthread_mutex_init(&mutex_, nullptr); }

WPSManager::~WPSManager() { pthread_mutex_destroy(&mutex_); }

// Runs fn with the mutex held and returns its result. A failed lock returns -1 without running fn,
// and an exception from fn unlocks the mutex before it propagates.
template <typename Fn>
int WPSManager::Locked(Fn&& fn)
{
    if (pthread_mutex_lock(&mutex_) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to lock mutex", KEST_SRC, __LINE__);
        return -1;
    }
    int result = -1;
    try {
        result = fn();
    } catch (...) {
        pthread_mutex_unlock(&mutex_);
        throw;
    }
    pthread_mutex_unlock(&mutex_);
    return result;
}

// Call only with the mutex held. A helper that is not ready is dropped, so nothing is cached for a
// daemon that is down and the next call checks again. A cached helper is returned without a new
// check. Its pointer stays valid because the map owns the helper and no entry is removed here.
HostapHelper* WPSManager::FindHostapHelper(const std::string& vap)
{
    if (const auto found = hostap_helpers_.find(vap); found != hostap_helpers_.end()) return found->second.get();
    auto helper = std::make_unique<HostapHelper>(vap);
    if (!helper->IsHostapdReady()) return nullptr;
    return hostap_helpers_.emplace(vap, std::move(helper)).first->second.get();
}

WPAHelper* WPSManager::FindWPAHelper(const std::string& ifname)
{
    if (const auto found = wpa_helpers_.find(ifname); found != wpa_helpers_.end()) return found->second.get();
    auto helper = std::make_unique<WPAHelper>(ifname);
    if (!helper->IsWPASupplicantReady()) return nullptr;
    return wpa_helpers_.emplace(ifname, std::move(helper)).first->second.get();
}

int WPSManager::StartOnHostap(const std::string& vap)
{
    return Locked([&] {
        HostapHelper* helper = FindHostapHelper(vap);
        // The cast makes every return of the lambda an int, so its deduced return type agrees with
        // result.
        if (helper == nullptr) return static_cast<int>(HOSTAP_ERR_NOT_READY);
        std::string answer;
        const int result = helper->SendCommand("wps_pbc", {}, answer, false);
        return result < 0 ? result : 0;
    });
}

int WPSManager::StopOnHostap(const std::string& vap)
{
    return Locked([&] {
        HostapHelper* helper = FindHostapHelper(vap);
        if (helper == nullptr) return static_cast<int>(HOSTAP_ERR_NOT_READY);
        std::string answer;
        const int result = helper->SendCommand("wps_cancel", {}, answer, false);
        return result < 0 ? result : 0;
    });
}

int WPSManager::StartOnWPA(const std::string& ifname)
{
    return Locked([&] {
        WPAHelper* helper = FindWPAHelper(ifname);
        if (helper == nullptr) {
            syslog(LOG_ERR, "%s:%d wpa_supplicant is not ready", KEST_SRC, __LINE__);
            return static_cast<int>(WPA_ERR_NOT_READY);
        }
        std::string answer;
        const int result = helper->SendCommand("wps_pbc", {}, answer, false);
        if (result < 0) {
            syslog(LOG_ERR, "%s:%d Failed to start wps on %s", KEST_SRC, __LINE__, ifname.c_str());
            return result;
        }
        return 0;
    });
}

int WPSManager::StopOnWPA(const std::string& ifname)
{
    return Locked([&] {
        WPAHelper* helper = FindWPAHelper(ifname);
        if (helper == nullptr) return static_cast<int>(WPA_ERR_NOT_READY);
        std::string answer;
        const int result = helper->SendCommand("wps_cancel", {}, answer, false);
        return result < 0 ? result : 0;
    });
}

int WPSManager::StartOnRemoteSTA(const std::string& ifname, const ether_addr& address)
{
    // The address text needs no shared state, so it is made before the lock is taken.
    std::string text;
    Mac::MacToStr(address, text);
    return Locked([&] {
        WPAHelper* helper = FindWPAHelper(ifname);
        if (helper == nullptr) return static_cast<int>(WPA_ERR_NOT_READY);
        const std::string word = "kestwpsaddr=" + text;
        std::string answer;
        const int result = helper->SendCommand("keststartwps", {word}, answer, false);
        if (result < 0) return result;
        syslog(LOG_DEBUG, "%s:%d Started remote WPS on vap %s, %s", KEST_SRC, __LINE__, ifname.c_str(), word.c_str());
        return 0;
    });
}

}  // namespace KEST::MESH::SDK::Driver
