#pragma once
// What the daemon reports: radio, station, backhaul-station, scan, device,
// WPS and schedule status. Members in archive order; records with a JSON form
// name their members after the JSON keys.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestwifi/mac_address.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct RadioStatusSimple {
    Util::RadioFrequency radio_frequency{};
    Util::MACAddress bssid;
    std::vector<std::string> network_ssids;
    int32_t channel{};
    int32_t channel_utilization{};
};

// The five fields of RadioStatusSimple, then the traffic rates.
struct RadioStatus {
    Util::RadioFrequency radio_frequency{};
    Util::MACAddress bssid;
    std::vector<std::string> network_ssids;
    int32_t channel{};
    int32_t channel_utilization{};
    double frame_rate_tx{};
    double frame_rate_rx{};
    double rate_tx{};
    double rate_rx{};
};

// No JSON form.
struct RadioIfStatus {
    Util::RadioFrequency radio_frequency{};
    std::string radio_interface;
    std::vector<std::string> ap_interfaces;
};

struct StationStatus {
    bool is_connected{};
    bool is_dbdc_looped{};
    uint16_t signal_quality{};  // percent
    Util::Encryption encryption{};
    Util::RadioFrequency radio_frequency{};
};

// wpa_state is in the JSON form only, never in the archive.
struct BackhaulSTAStatus {
    Util::RadioFrequency radio_frequency{};
    Util::RadioFrequency remote_radio_frequency{};
    bool is_connected{};
    std::string bssid;
    uint16_t signal_quality{};  // percent
    std::string wpa_state;
};

struct ScanResult {
    uint16_t signal_quality{};  // percent
    int32_t channel{};
    std::string essid;
    std::string bssid;
    Util::Encryption encryption{};
    Util::SecurityMode security_mode{};
};

struct DeviceInfo {
    int32_t network_id{};
    Util::RadioFrequency radio_frequency{};
    Util::MACAddress mac_address;
    std::string interface_name;
    uint32_t associate_up_time{};
    uint64_t tx_bytes{};
    uint64_t rx_bytes{};
    uint32_t maximum_rate{};
    uint32_t current_rate{};
    uint16_t signal_quality{};  // percent
};

// No JSON form; one per network and band.
struct WPSStatus {
    int32_t network_id{};
    Util::RadioFrequency radio_frequency{};
    int32_t status{};
    bool enable{};
    std::string ssid;
};

// No JSON form; reported as a map from network id to a list of these.
struct ScheduleStatus {
    Util::RadioFrequency radio_frequency{};
    bool disabled_by_schedule{};  // off now by a Customized schedule
    int32_t remaining_minutes{};  // of a running ValidFor period; 0 for Customized
};

// No JSON form.
struct RadioConversionInfo {
    bool is_backhaul_swapped{};
    std::map<Util::RadioFrequency, Util::RadioFrequency> radio_map;
};

}  // namespace KEST::Wifi
