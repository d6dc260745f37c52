#pragma once
// The unit's uplink stations: on each radio the unit may join another access
// point as a Wi-Fi client (one wpa_supplicant per station interface) and put
// that link into the uplink bridge. One StationSetting per radio, in radio
// order, kept in station.json. Nothing is brought up until the uplink
// network is activated on a bridge, and nothing while the hardware switch is
// off.
//
// No lock and no thread of its own: every call comes from the Wi-Fi manager
// under its mutex (or from the radio subject inside such a call).

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ap/radio_observer.hpp"
#include "ap/wpa_config_builder.hpp"
#include "records/radio_setting.hpp"
#include "records/station_setting.hpp"
#include "records/status.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData;

class StationHandler : public RadioObserver {
public:
    static constexpr const char* kStationFile = "/usr/kest/etc/wifi/station.json";
    // Time the access points get to answer a scan before the table is read.
    static constexpr int kScanWaitSeconds = 15;
    // Backhaul access points of other mesh nodes: never offered as uplinks.
    static constexpr const char* kBackhaulBSSIDPrefix = "16:4b:9e";

    explicit StationHandler(bool hardwareWifiEnabled);

    // RadioObserver.
    void Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                    const std::shared_ptr<GlobalData>& globalData) override;
    void Notify(const std::set<Util::RadioFrequency>& bands) override;
    void NotifyMeshChanged(bool isMeshNetwork) override;
    void NotifyBackhaulSwapChanged(bool isBackhaulSwapped) override;

    // Files, defaults and validation.
    void LoadFromFile();
    void SaveToFile() const;
    std::vector<StationSetting> GenerateDefaultStations() const;
    StationSetting GenerateDefaultStation(Util::RadioFrequency band) const;
    std::vector<StationSetting> UpdateByRadios(const std::vector<StationSetting>& stations) const;
    void Validate(const StationSetting& setting) const;

    // Changes of the stations.
    void UpdateStation(const StationSetting& setting);
    void UpdateStations(const std::vector<StationSetting>& previous) const;
    void UpdateStation(const StationSetting& oldSetting, const StationSetting& newSetting) const;
    void EnableStation(const StationSetting& setting) const;
    void DisableStation(const StationSetting& setting) const;

    // The uplink network and the manager's restarts.
    void Activate(const std::string& bridge);
    void Deactivate();
    void RestartAP(bool restart) const;
    void UpdateHWButton(bool enabled);

    // Queries. The manager reads the list and the bridge directly.
    std::vector<StationStatus> GetStationStatuses() const;
    std::map<Util::RadioFrequency, std::string> GetStationInterfaces() const;
    const std::vector<StationSetting>& GetStations() const { return stations_; }
    const std::string& GetBridge() const { return bridge_; }

    // Scans on one band through its station interface (adding a bare one for
    // the scan when the band's uplink is not up), and the scan table parser.
    std::vector<ScanResult> GetScanResults(Util::RadioFrequency band) const;
    std::vector<ScanResult> ParseScanResults(const std::string& table) const;

private:
    // The wpa_supplicant text of a station is built from these values.
    static WPAConfigBuilder BuilderOf(const StationSetting& setting);

    void RestartEnabledStations() const;

    bool hardwareWifiEnabled_ = true;
    std::shared_ptr<std::vector<RadioSetting>> ptrRadioSettings_;
    std::shared_ptr<GlobalData> ptrGlobalData_;
    std::string bridge_;
    std::vector<StationSetting> stations_;
};

}  // namespace KEST::Wifi::Daemon
