#pragma once
// Observer of the radio subject: the network, station and backhaul handlers.

#include <memory>
#include <set>
#include <vector>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {
struct RadioSetting;
}

namespace KEST::Wifi::Daemon {

class GlobalData;

// Observers are owned by the Wi-Fi manager and never deleted through this
// interface, hence no virtual destructor.
class RadioObserver {
public:
    // Once, right after the observer was added: the shared radio list (the
    // same vector object for the observer's whole life; changes are made in
    // place) and the global data. The observer keeps both pointers.
    virtual void Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                            const std::shared_ptr<GlobalData>& globalData) = 0;
    // The radio list changed; `bands` holds the bands whose access points
    // must be restarted (possibly none).
    virtual void Notify(const std::set<Util::RadioFrequency>& bands) = 0;
    // The unit entered (true) or left (false) a mesh network; the radio list
    // has already been rewritten.
    virtual void NotifyMeshChanged(bool isMeshNetwork) = 0;
    // The backhaul band swap flag changed to `isBackhaulSwapped`.
    virtual void NotifyBackhaulSwapChanged(bool isBackhaulSwapped) = 0;

protected:
    ~RadioObserver() = default;
};

}  // namespace KEST::Wifi::Daemon
