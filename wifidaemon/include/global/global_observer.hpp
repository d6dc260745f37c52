#pragma once

#include <memory>

namespace KEST::Wifi::Daemon {

class GlobalData;

// Observer of the global state. Observers are owned by the Wi-Fi manager and
// never deleted through this interface, hence no virtual destructor.
class GlobalObserver {
public:
    // Called once when the observer is subscribed.
    virtual void Subscribed(const std::shared_ptr<GlobalData>& globalData) = 0;
    // Called after a subscribed part of the state changed.
    virtual void Notify(const std::shared_ptr<GlobalData>& globalData) = 0;

protected:
    ~GlobalObserver() = default;
};

}  // namespace KEST::Wifi::Daemon
