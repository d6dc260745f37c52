#pragma once
// The unit's radios: one RadioSetting per band, kept in radio.json, applied
// to the QCA driver (country, pre-CAC, channel 144, transmit power, USB 3
// interference reduction, automatic-channel-selection block lists, channel
// selection), and announced to the radio observers. Also answers the radio
// status queries.
//
// No lock of its own: every entry point runs under the Wi-Fi manager's mutex.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ap/radio_observer.hpp"
#include "global/global_observer.hpp"
#include "records/radio_setting.hpp"
#include "records/status.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData;
class TrafficHelper;

class RadioSubject : public GlobalObserver {
public:
    static constexpr const char* kRadioJsonPath = "/usr/kest/etc/wifi/radio.json";
    // Driver statistics are switched on at most once per this many seconds of uptime.
    static constexpr int kDriverStatsPeriod = 300;

    using SSIDMap = std::map<Util::RadioFrequency, std::vector<std::string>>;

    // GlobalObserver: start-up (load, save, apply) and global changes
    // (country code, backhaul swap, mesh membership).
    void Subscribed(const std::shared_ptr<GlobalData>& globalData) override;
    void Notify(const std::shared_ptr<GlobalData>& globalData) override;

    // Adds an observer and hands it the shared radio list at once.
    void Subscribe(RadioObserver& observer);

    // Replaces every radio's settings (D-Bus ModifyRadios).
    void Update(const std::vector<RadioSetting>& radios);
    // Update, but only when some radio differs from the current one.
    void UpdateWithMesh(const std::vector<RadioSetting>& radios);

    std::vector<RadioStatus> GetRadioStatuses(const SSIDMap& ssids);
    std::vector<RadioStatusSimple> GetRadioStatusesSimple(const SSIDMap& ssids);
    std::vector<RadioIfStatus> GetRadioIfStatuses(const std::set<int>& networkIds);
    std::map<std::string, Util::RadioFrequency> GetInterfaceRadioMap() const;
    bool IsWifiAdjustNeededToMeshNetwork() const;
    void EnableDriverStats();

    // A copy of the radio list.
    std::vector<RadioSetting> GetRadioSettings() const;

    static int ToPercentage(Util::TransmitPower power);

    // Tests only: forget when driver statistics were last switched on.
    static void ResetDriverStatsStampForTesting();

private:
    bool LoadFromFile();
    void SaveToFile() const;
    std::vector<RadioSetting> GenerateDefault() const;
    std::vector<RadioSetting> GenerateRestore(const std::vector<RadioSetting>& restored) const;
    RadioSetting GenerateRadio(Util::RadioFrequency rf) const;
    Util::ChannelWidth GenerateChannelWidth(Util::RadioFrequency rf) const;
    Util::WirelessMode GenerateWirelessMode(Util::RadioFrequency rf) const;
    std::vector<RadioSetting> GenerateRadiosForMesh(const std::vector<RadioSetting>& radios) const;
    void UpdateUnsupportedChannel();
    void UpdateTrafficHelper();
    void Validate(const std::vector<RadioSetting>& radios) const;
    std::set<Util::RadioFrequency> GetRadiosNeedToRestart(const std::vector<RadioSetting>& old) const;
    static bool IsNeedRestartAP(const RadioSetting& old, const RadioSetting& current);
    bool IsRadioFrequencySkipped(Util::RadioFrequency rf) const;

    void SetCountry() const;
    void ApplyRadioParams() const;
    void UpdateTXPower() const;
    void SetUSBInterference() const;
    void TriggerACS() const;
    void SetACSBlockChannelList() const;
    void FlushACSBlockChannelList() const;

    void HandleCountryCodeChanged();
    void HandleBackhaulSwapChanged();
    void HandleMeshNetworkChanged();

    void NotifyObservers(const std::set<Util::RadioFrequency>& bands);
    void NotifyMeshChanged(bool isMeshNetwork);
    void NotifyBackhaulSwapChanged(bool isBackhaulSwapped);

    std::shared_ptr<std::vector<RadioSetting>> ptrRadioSettings_ = std::make_shared<std::vector<RadioSetting>>();
    std::shared_ptr<TrafficHelper> ptrTrafficHelper_;
    std::shared_ptr<GlobalData> ptrGlobalData_;
    CountryCode countryCode_{};
    bool isMeshNetwork_ = false;
    bool isBackhaulSwapped_ = false;
    std::vector<RadioObserver*> observers_;
};

}  // namespace KEST::Wifi::Daemon
