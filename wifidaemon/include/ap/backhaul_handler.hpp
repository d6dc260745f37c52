#pragma once
// The mesh backhaul of the unit: a hidden backhaul access point (one hostapd
// BSS per backhaul band) and a backhaul station (one wpa_supplicant per
// backhaul band) that carry the traffic between mesh nodes, kept in
// backhaul.json and backhaul_sta.json. The backhaul bands follow the radio
// count and the backhaul band swap; the bands stored in the files are never
// used.
//
// The manager's calls come under its mutex. The one other thread is the
// monitor, which every 30 s looks at the backhaul station's links and
// restarts the supplicant of a band whose link stayed down for three
// cycles. The monitor reads the station setting and the hardware switch
// state only under stationMutex_, which every writer of those two takes; it
// is stopped and joined when the handler is destroyed.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ap/radio_observer.hpp"
#include "records/backhaul_setting.hpp"
#include "records/radio_setting.hpp"
#include "records/status.hpp"
#include "records/mesh_info.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

class GlobalData;

class BackhaulHandler : public RadioObserver {
public:
    static constexpr const char* kBackhaulFile = "/usr/kest/etc/wifi/backhaul.json";
    static constexpr const char* kBackhaulSTAFile = "/usr/kest/etc/wifi/backhaul_sta.json";
    static constexpr std::size_t kSSIDLength = 24;
    static constexpr std::size_t kPasswordLength = 16;
    // Addresses the backhaul station scans from while it is not a station
    // of the mesh yet.
    static constexpr const char* kScanSpoofOUI = "12:4b:9e";
    static constexpr const char* kMeshScanVariable = "kest_mesh_scan";
    static constexpr int kMonitorPeriodSeconds = 30;
    // Cycles a link may stay down (and not idle) before its supplicant is
    // restarted.
    static constexpr std::uint32_t kMonitorFailedCycles = 3;

    explicit BackhaulHandler(bool hardwareWifiEnabled);
    BackhaulHandler(const BackhaulHandler&) = delete;
    BackhaulHandler& operator=(const BackhaulHandler&) = delete;
    // Stops and joins the monitor.
    ~BackhaulHandler();

    // RadioObserver.
    void Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                    const std::shared_ptr<GlobalData>& globalData) override;
    void Notify(const std::set<Util::RadioFrequency>& bands) override;
    void NotifyMeshChanged(bool isMeshNetwork) override;
    void NotifyBackhaulSwapChanged(bool isBackhaulSwapped) override;

    // Files, defaults and validation.
    void LoadFromFile();
    void SaveToFile() const;
    std::set<Util::RadioFrequency> GenerateRadios() const;
    BackhaulSetting GenerateDefaultBackhaul() const;
    BackhaulSTASetting GenerateDefaultBackhaulSTA() const;
    std::string GenerateBackhaulSSID() const;
    std::string GenerateBackhaulPassword() const;
    void Validate(const BackhaulInput& input) const;
    void Validate(const BackhaulSTAInput& input) const;

    // Manager operations.
    void ModifyBackhaul(const BackhaulInput& input, bool scan);
    void ModifyBackhaulSTA(const BackhaulSTAInput& input);
    BackhaulSetting GetBackhaul() const;
    BackhaulSTASetting GetBackhaulSTA() const;
    RadioSetting GetRadio(Util::RadioFrequency band) const;
    void ForceDisableBackhaul(bool allFronthaulDisabled);
    void StartBackhaul();
    void EnableScan(Util::ScanType type);
    void RestartAP(bool restart);
    void UpdateHWButton(bool enabled);

    // The backhaul access point and station.
    void EnableBackhaul(const BackhaulSetting& setting) const;
    void DisableBackhaul(const BackhaulSetting& setting) const;
    void SwitchBackhaul(const BackhaulSetting& setting) const;
    void EnableBackhaulSTA(const BackhaulSTASetting& setting) const;
    void DisableBackhaulSTA(const BackhaulSTASetting& setting) const;
    void UpdateBackhaulSTAChannelList(const BackhaulSTASetting& setting) const;
    void StartScan(const BackhaulSTASetting& setting, bool bestAP);
    void EnableScanSpoofingMACAddress(const BackhaulSTASetting& setting) const;
    void SwapBackhaul(BackhaulSetting oldSetting, BackhaulSetting newSetting) const;
    void SwapBackhaulSTA(BackhaulSTASetting oldSetting, BackhaulSTASetting newSetting) const;

    // Queries.
    Util::RadioFrequency GetRemoteRadioFrequency(int frequencyMHz) const;
    std::map<Util::RadioFrequency, std::string> GetBackhaulInterfaces() const;
    std::map<Util::RadioFrequency, std::string> GetBackhaulSTAInterfaces() const;
    std::vector<BackhaulSTAStatus> GetBackhaulSTAStatuses() const;
    // Fills state, BSSID and remote band from wpa_supplicant's "status" reply.
    void ReadStationStatus(const std::string& reply, BackhaulSTAStatus& status) const;

    // The monitor loop; returns when the handler is being destroyed.
    void MonitorTask() const;

private:
    BackhaulSTASetting StationSnapshot() const;
    void SetStation(BackhaulSTASetting setting);
    std::vector<BackhaulSTAStatus> StatusesOf(const BackhaulSTASetting& station) const;
    // The monitor's restart of one band's backhaul station, if the station
    // still runs on that band.
    void RestartStuckStation(Util::RadioFrequency band) const;
    void AddStationInterface(const BackhaulSTASetting& setting, Util::RadioFrequency band) const;

    bool hardwareWifiEnabled_ = true;
    bool forceDisabled_ = false;
    bool scanning_ = false;
    std::shared_ptr<std::vector<RadioSetting>> ptrRadioSettings_;
    std::shared_ptr<GlobalData> ptrGlobalData_;
    CountryCodeSetting countryCode_{};
    BackhaulSetting backhaulSetting_;
    BackhaulSTASetting backhaulSTASetting_;

    // Guards backhaulSTASetting_ and hardwareWifiEnabled_ against the
    // monitor, and makes the monitor's cycle (status and restart) and the
    // adding and removing of station supplicants take turns.
    mutable std::mutex stationMutex_;
    mutable std::mutex monitorMutex_;
    mutable std::condition_variable monitorWake_;
    bool monitorStopped_ = false;
    std::thread monitor_;
};

}  // namespace KEST::Wifi::Daemon
