#pragma once
// What each band can do, for the user interface: the network and radio
// capability lists (one record per band) and the global capability.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "global/global_data.hpp"
#include "global/global_observer.hpp"
#include "records/capability.hpp"
#include "records/radio_setting.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

// A list of capability records, one per band, rebuilt from scratch on
// subscription and on every notification. Owned by the Wi-Fi manager by
// value, never deleted through a base pointer.
template <typename Capability>
class CapabilityHelper : public GlobalObserver {
public:
    void Subscribed(const std::shared_ptr<GlobalData>& globalData) override
    {
        ptrGlobalData_ = globalData;
        Update();
    }

    void Notify(const std::shared_ptr<GlobalData>&) override { Update(); }

    virtual std::vector<Capability> Get() const { return capabilities_; }

    virtual void Clear() { capabilities_.clear(); }

    // SmartConnect, 2.4 GHz, then the 5 GHz radio or its two halves.
    virtual void Update()
    {
        Clear();
        Add(Util::RadioFrequency::SmartConnect);
        Add(Util::RadioFrequency::Band2_4GHz);
        if (!ptrGlobalData_->IsTriBandCombination()) {
            Add(Util::RadioFrequency::Band5GHz);
        } else {
            Add(Util::RadioFrequency::Band5GHz_1);
            Add(Util::RadioFrequency::Band5GHz_2);
        }
    }

    virtual void Add(Util::RadioFrequency rf) = 0;

protected:
    ~CapabilityHelper() = default;

    std::vector<Capability> capabilities_;
    std::shared_ptr<GlobalData> ptrGlobalData_;
};

class NetworkCapabilityHelper final : public CapabilityHelper<NetworkCapability> {
public:
    void Add(Util::RadioFrequency rf) override;

    std::set<NetworkCapability::FixedOption> GetFixedOptions(Util::RadioFrequency rf) const;
    std::set<NetworkCapability::DisabledOption> GetDisabledOptions(Util::RadioFrequency rf) const;
    std::set<Util::SecurityMode> GetSecurityModes(Util::RadioFrequency rf) const;
};

class RadioCapabilityHelper final : public CapabilityHelper<RadioCapability> {
public:
    // Does nothing for SmartConnect, which is no radio.
    void Add(Util::RadioFrequency rf) override;

    std::set<RadioCapability::FixedOption> GetFixedOptions(Util::RadioFrequency rf) const;
    std::set<RadioCapability::DisabledOption> GetDisabledOptions(Util::RadioFrequency rf) const;
    std::set<RadioCapability::Flag> GetFlags(Util::RadioFrequency rf) const;
    // From the radio's hardware capability text in /sys.
    std::set<Util::WirelessMode> GetWirelessModes(Util::RadioFrequency rf) const;
    // Channels of the band per width, in the driver's order.
    std::map<Util::ChannelWidth, std::vector<Util::Channel>> GetChannelMapping(Util::RadioFrequency rf) const;

    // The counterpart without 802.11ax when supported, else the greatest
    // supported mode. Throws RuntimeError for an empty set.
    Util::WirelessMode Downgrade(Util::WirelessMode mode, const std::set<Util::WirelessMode>& supported) const;
    // Adapts radio settings to what the radios can do (mode, channel, width).
    std::vector<RadioSetting> ConvertSettings(std::vector<RadioSetting> settings) const;
};

class GlobalCapabilityHelper final : public GlobalObserver {
public:
    void Subscribed(const std::shared_ptr<GlobalData>& globalData) override;
    void Notify(const std::shared_ptr<GlobalData>& globalData) override;
    // Computed from the global data at the time of the call.
    virtual GlobalCapability Get() const;

private:
    std::shared_ptr<GlobalData> ptrGlobalData_;
};

}  // namespace KEST::Wifi::Daemon
