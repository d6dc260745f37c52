/*
 * Declares the status records, each beside a Describe overload that gives the record-field
 * machinery the record's name, its forms (kFormJson and/or kFormArchive) and one Row per member.
 * JsonSerializer walks these descriptions, so the rows decide what each form holds. A record
 * without kFormJson has no JSON form, Row<kNotArchived> keeps a member out of the archive, and
 * Row<kJsonUnsigned> changes how one JSON number is written. Rows list members in declaration
 * order, so a change to a struct needs the matching change to its rows.
 */
#pragma once
// What the daemon reports: radio, station, backhaul-station, scan, device,
// WPS and schedule status. Members in archive order; records with a JSON form
// name their members after the JSON keys.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kestwifi/mac_address.hpp"
#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct RadioStatusSimple {
    Util::RadioFrequency radio_frequency{};
    // A MACAddress here, while BackhaulSTAStatus and ScanResult keep their bssid as std::string,
    // so the same key can have a different form in different records.
    Util::MACAddress bssid;
    // A std::vector, so JsonSerializer writes it inline as an array inside the record's object.
    std::vector<std::string> network_ssids;
    int32_t channel{};
    int32_t channel_utilization{};
};

// Keep the rows in member order, since the members are in archive order; the keys are the JSON
// keys.
constexpr auto Describe(RecordTag<RadioStatusSimple>) {
    using R = RadioStatusSimple;
    return RecordFields("radio status simple", kFormJson | kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("bssid", &R::bssid),
                        Row("network_ssids", &R::network_ssids),
                        Row("channel", &R::channel),
                        Row("channel_utilization", &R::channel_utilization));
}

// The five fields of RadioStatusSimple, then the traffic rates.
struct RadioStatus {
    // The five shared fields are repeated rather than held as a RadioStatusSimple member. A nested
    // record would be archived as a class value with its own preamble, as WPSSetting's records
    // are, so repeating them keeps both forms flat.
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

// The first five rows use the same keys as RadioStatusSimple's, so the shared part of the two JSON
// objects reads alike.
constexpr auto Describe(RecordTag<RadioStatus>) {
    using R = RadioStatus;
    return RecordFields("radio status", kFormJson | kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("bssid", &R::bssid),
                        Row("network_ssids", &R::network_ssids),
                        Row("channel", &R::channel),
                        Row("channel_utilization", &R::channel_utilization),
                        Row("frame_rate_tx", &R::frame_rate_tx),
                        Row("frame_rate_rx", &R::frame_rate_rx),
                        Row("rate_tx", &R::rate_tx),
                        Row("rate_rx", &R::rate_rx));
}

// No JSON form.
struct RadioIfStatus {
    Util::RadioFrequency radio_frequency{};
    std::string radio_interface;
    // One entry per access-point interface on this radio; an empty vector is a valid value.
    std::vector<std::string> ap_interfaces;
};

constexpr auto Describe(RecordTag<RadioIfStatus>) {
    using R = RadioIfStatus;
    // Only kFormArchive is given, so this description offers no JSON form.
    return RecordFields("radio interface status", kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("radio_interface", &R::radio_interface),
                        Row("ap_interfaces", &R::ap_interfaces));
}

struct StationStatus {
    bool is_connected{};
    bool is_dbdc_looped{};
    uint16_t signal_quality{};  // percent
    Util::Encryption encryption{};
    Util::RadioFrequency radio_frequency{};
};

constexpr auto Describe(RecordTag<StationStatus>) {
    using R = StationStatus;
    return RecordFields("station status", kFormJson | kFormArchive,
                        Row("is_connected", &R::is_connected),
                        Row("is_dbdc_looped", &R::is_dbdc_looped),
                        Row("signal_quality", &R::signal_quality),
                        Row("encryption", &R::encryption),
                        Row("radio_frequency", &R::radio_frequency));
}

// wpa_state is in the JSON form only, never in the archive.
struct BackhaulSTAStatus {
    Util::RadioFrequency radio_frequency{};
    Util::RadioFrequency remote_radio_frequency{};
    bool is_connected{};
    // Held as a plain string, unlike the MACAddress bssid of the radio records.
    std::string bssid;
    uint16_t signal_quality{};  // percent
    // Stays an empty string unless the JSON form sets it, since no archive row carries it.
    std::string wpa_state;
};

constexpr auto Describe(RecordTag<BackhaulSTAStatus>) {
    using R = BackhaulSTAStatus;
    return RecordFields("backhaul sta status", kFormJson | kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("remote_radio_frequency", &R::remote_radio_frequency),
                        Row("is_connected", &R::is_connected),
                        Row("bssid", &R::bssid),
                        Row("signal_quality", &R::signal_quality),
                        // The archive form ends after signal_quality.
                        Row<kNotArchived>("wpa_state", &R::wpa_state));
}

struct ScanResult {
    uint16_t signal_quality{};  // percent
    int32_t channel{};
    std::string essid;
    // A plain string, like BackhaulSTAStatus's bssid.
    std::string bssid;
    Util::Encryption encryption{};
    Util::SecurityMode security_mode{};
};

constexpr auto Describe(RecordTag<ScanResult>) {
    using R = ScanResult;
    return RecordFields("scan result", kFormJson | kFormArchive,
                        Row("signal_quality", &R::signal_quality),
                        Row("channel", &R::channel),
                        Row("essid", &R::essid),
                        Row("bssid", &R::bssid),
                        Row("encryption", &R::encryption),
                        Row("security_mode", &R::security_mode));
}

struct DeviceInfo {
    int32_t network_id{};
    Util::RadioFrequency radio_frequency{};
    Util::MACAddress mac_address;
    std::string interface_name;
    uint32_t associate_up_time{};
    // Byte counters are 64-bit, so they do not wrap where the 32-bit rate and time fields would.
    uint64_t tx_bytes{};
    uint64_t rx_bytes{};
    uint32_t maximum_rate{};
    uint32_t current_rate{};
    uint16_t signal_quality{};  // percent
};

constexpr auto Describe(RecordTag<DeviceInfo>) {
    using R = DeviceInfo;
    return RecordFields("device info", kFormJson | kFormArchive,
                        Row("network_id", &R::network_id),
                        Row("radio_frequency", &R::radio_frequency),
                        Row("mac_address", &R::mac_address),
                        Row("interface_name", &R::interface_name),
                        Row("associate_up_time", &R::associate_up_time),
                        Row("tx_bytes", &R::tx_bytes),
                        Row("rx_bytes", &R::rx_bytes),
                        Row("maximum_rate", &R::maximum_rate),
                        Row("current_rate", &R::current_rate),
                        // Unsigned like the other numbers of this record; the
                        // status records write their signal quality signed.
                        Row<kJsonUnsigned>("signal_quality", &R::signal_quality));
}

// No JSON form; one per network and band.
struct WPSStatus {
    int32_t network_id{};
    Util::RadioFrequency radio_frequency{};
    int32_t status{};
    bool enable{};
    std::string ssid;
};

// network_id together with radio_frequency tells the entries of one network apart.
constexpr auto Describe(RecordTag<WPSStatus>) {
    using R = WPSStatus;
    return RecordFields("wps status", kFormArchive,
                        Row("network_id", &R::network_id),
                        Row("radio_frequency", &R::radio_frequency),
                        Row("status", &R::status),
                        Row("enable", &R::enable),
                        Row("ssid", &R::ssid));
}

// No JSON form; reported as a map from network id to a list of these.
struct ScheduleStatus {
    Util::RadioFrequency radio_frequency{};
    bool disabled_by_schedule{};  // off now by a Customized schedule
    int32_t remaining_minutes{};  // of a running ValidFor period; 0 for Customized
};

// remaining_minutes is signed and written as it stands; the row adds no range check.
constexpr auto Describe(RecordTag<ScheduleStatus>) {
    using R = ScheduleStatus;
    return RecordFields("schedule status", kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("disabled_by_schedule", &R::disabled_by_schedule),
                        Row("remaining_minutes", &R::remaining_minutes));
}

// No JSON form.
struct RadioConversionInfo {
    bool is_backhaul_swapped{};
    // A std::map, so each band is a key at most once and entries come in ascending enum value
    // order.
    std::map<Util::RadioFrequency, Util::RadioFrequency> radio_map;
};

constexpr auto Describe(RecordTag<RadioConversionInfo>) {
    using R = RadioConversionInfo;
    return RecordFields("radio conversion info", kFormArchive,
                        Row("is_backhaul_swapped", &R::is_backhaul_swapped),
                        Row("radio_map", &R::radio_map));
}

}  // namespace KEST::Wifi
