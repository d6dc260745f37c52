#pragma once
// The process-wide entry point for WPS push-button runs: on access-point
// interfaces through hostapd, on station interfaces through wpa_supplicant,
// and a request through a station interface that the remote access point
// start WPS for an address ("keststartwps"). One helper per interface is made
// on first successful use and kept for the life of the process.
//
// Results: 0; HOSTAP_ERR_NOT_READY (-101) when no hostapd helper can be had
// for the VAP; WPA_ERR_NOT_READY (-201) when no wpa_supplicant helper can be
// had; otherwise the negative result of the helper's SendCommand.

#include <net/ethernet.h>
#include <pthread.h>

#include <map>
#include <memory>
#include <string>

#include "kestmesh/driver/hostap_helper.hpp"
#include "kestmesh/driver/wpa_helper.hpp"

namespace KEST::MESH::SDK::Driver {

class WPSManager {
public:
    // The one manager of the process, made by the first call (thread-safe).
    static WPSManager* GetInstance();

    WPSManager();
    ~WPSManager();
    WPSManager(const WPSManager&) = delete;
    WPSManager& operator=(const WPSManager&) = delete;

    int StartOnHostap(const std::string& vap);
    int StopOnHostap(const std::string& vap);
    int StartOnWPA(const std::string& ifname);
    int StopOnWPA(const std::string& ifname);
    int StartOnRemoteSTA(const std::string& ifname, const ether_addr& address);

    // The stored helper, or a new one stored when its daemon answers; null
    // otherwise (nothing stored). Called with the manager's mutex held.
    HostapHelper* FindHostapHelper(const std::string& vap);
    WPAHelper* FindWPAHelper(const std::string& ifname);

private:
    template <typename Fn>
    int Locked(Fn&& fn);

    pthread_mutex_t mutex_;
    std::map<std::string, std::unique_ptr<HostapHelper>> hostap_helpers_;
    std::map<std::string, std::unique_ptr<WPAHelper>> wpa_helpers_;
};

}  // namespace KEST::MESH::SDK::Driver
