// The network handler's account of access points that a change could not
// bring up or could not give its MAC list: a stored value hostapd cannot
// take, a refused add, a list or BSS text that cannot be written. Each one
// is logged where it fails and the walk goes on to the next, so one failing
// access point does not keep the others down; the change itself stays
// stored, and the caller is told which networks and bands are not on the
// air as stored instead of being told that all went well.
#include <algorithm>
#include <string>

#include "ap/network_handler.hpp"
#include "utils/enum_names.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

void NetworkHandler::RecordAccessPointFailure(int networkId, Util::RadioFrequency band,
                                              const std::string& reason) const
{
    // One entry per access point: the first reason is usually the cause of
    // the later ones (a list that cannot be written, then cannot be loaded).
    const bool known = std::any_of(accessPointFailures_.begin(), accessPointFailures_.end(),
                                   [&](const AccessPointFailure& f) { return f.network_id == networkId && f.band == band; });
    if (!known) {
        accessPointFailures_.push_back({networkId, band, reason});
    }
}

void NetworkHandler::ForgetAccessPointFailure(int networkId, Util::RadioFrequency band) const
{
    accessPointFailures_.erase(std::remove_if(accessPointFailures_.begin(), accessPointFailures_.end(),
                                              [&](const AccessPointFailure& f) {
                                                  return f.network_id == networkId && f.band == band;
                                              }),
                               accessPointFailures_.end());
}

bool NetworkHandler::IsMeantToBeOnAir(int networkId, Util::RadioFrequency band) const
{
    return hardwareWifiEnabled_ && activatedNetworks_.count(networkId) != 0 && !IsFakeRadioFrequency(band) &&
           !scheduleHelper_.IsDisabledBySchedule(networkId, band);
}

void NetworkHandler::ForgetAccessPointFailures() const
{
    accessPointFailures_.clear();
}

void NetworkHandler::ThrowIfAccessPointsFailed() const
{
    if (accessPointFailures_.empty()) {
        return;
    }
    std::string which;
    for (const AccessPointFailure& f : accessPointFailures_) {
        const std::string_view band = Util::EnumName(f.band);
        which += which.empty() ? "" : "; ";
        which += "network " + std::to_string(f.network_id) + " on band " +
                 (band.empty() ? std::to_string(static_cast<int>(f.band)) : std::string(band)) + " (" + f.reason +
                 ")";
    }
    accessPointFailures_.clear();
    throw AccessPointsNotStarted("The change is saved, but these access points could not be started: %s", which.c_str());
}

}  // namespace KEST::Wifi::Daemon
