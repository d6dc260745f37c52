#pragma once
// Archive form of the Wi-Fi records that cross D-Bus: one serialization
// function per record, used for writing and reading alike. Each hands the
// record's fields to the archive in declaration order and does nothing else:
// the D-Bus clients read and write exactly these bytes, so the field lists
// here are a wire format. Do not reorder, skip or transform fields.
//
// GlobalData and MiscSetting have no archive form; their parts do.

#include <boost/archive/archive_exception.hpp>

#include <cstdint>

#include "kestwifi/mac_address.hpp"
#include "records/records.hpp"

namespace KEST::Wifi::Util {

// A 4-byte octet count (always 6 when written), then the octets in the order
// the address holds them. Reading takes at most 6: a larger count fails with
// the archive's array-size error; a smaller one fills only the first octets
// and leaves the others as they were.
template <class Archive>
void serialize(Archive& ar, MACAddress& mac, const unsigned int /*version*/) {
    auto& octets = mac.GetOctets();
    if constexpr (Archive::is_loading::value) {
        std::uint32_t count = 0;
        ar & count;
        if (count > octets.size()) {
            throw boost::archive::archive_exception(boost::archive::archive_exception::array_size_too_short);
        }
        for (std::uint32_t i = 0; i < count; ++i) ar & octets[i];
    } else {
        std::uint32_t count = static_cast<std::uint32_t>(octets.size());
        ar & count;
        for (auto& octet : octets) ar & octet;
    }
}

template <class Archive>
void serialize(Archive& ar, Channel& v, const unsigned int) {
    ar & v.channel & v.frequency & v.channel_widths & v.channel2_options;
}

}  // namespace KEST::Wifi::Util

namespace KEST::Wifi {

template <class Archive>
void serialize(Archive& ar, Security& v, const unsigned int) {
    ar & v.mode & v.password & v.ip & v.port;
}

template <class Archive>
void serialize(Archive& ar, Schedule& v, const unsigned int) {
    ar & v.enable & v.mode & v.scheduler & v.valid_for_hours & v.reset_valid_for;
}

template <class Archive>
void serialize(Archive& ar, MACFilter& v, const unsigned int) {
    ar & v.profile_id;
}

template <class Archive>
void serialize(Archive& ar, PasswordRotation& v, const unsigned int) {
    ar & v.enable & v.mode & v.strength & v.specified_date & v.regular_rotate_day & v.enable_notification &
        v.notify_mails;
}

template <class Archive>
void serialize(Archive& ar, AdvancedOption& v, const unsigned int) {
    ar & v.pmf_mode;
    ar & v.enable_a_mpdu & v.enable_u_apsd & v.enable_mu_mimo & v.enable_802_11r & v.enable_multicast_trans &
        v.enable_regional_compat & v.enable_ap_isolation & v.enable_ofdma & v.enable_extended_nss &
        v.disable_802_11v;
    ar & v.pwd_key_rotation & v.dtim;
}

template <class Archive>
void serialize(Archive& ar, FeatureSetting& v, const unsigned int) {
    ar & v.enable & v.radio_frequency & v.ssid & v.display_ssid & v.max_client_connection &
        v.enable_client_isolation & v.security & v.schedule & v.mac_filter & v.password_rotation &
        v.advanced_option;
}

template <class Archive>
void serialize(Archive& ar, NetworkSetting& v, const unsigned int) {
    ar & v.id & v.name & v.type & v.enable_smart_connect & v.feature_setting_sc & v.feature_settings;
}

template <class Archive>
void serialize(Archive& ar, NetworkCreateInput& v, const unsigned int) {
    ar & v.name & v.ssid & v.password;
}

template <class Archive>
void serialize(Archive& ar, NetworkActivateInput& v, const unsigned int) {
    ar & v.id & v.bridge;
}

template <class Archive>
void serialize(Archive& ar, RotatePwdInput& v, const unsigned int) {
    ar & v.id & v.radio_frequency;
}

template <class Archive>
void serialize(Archive& ar, RadioSetting& v, const unsigned int) {
    ar & v.radio_frequency & v.channel & v.channel2 & v.channel_width & v.wireless_mode & v.transmit_power;
    ar & v.enable_auto_switch_dfs & v.enable_reduce_usb_interference & v.enable_auto_switch_5_9G &
        v.enable_5_9G_compatibility_mode;
}

template <class Archive>
void serialize(Archive& ar, StationSetting& v, const unsigned int) {
    ar & v.enable & v.essid & v.user & v.password & v.bssid & v.security_mode & v.radio_frequency;
}

template <class Archive>
void serialize(Archive& ar, BackhaulSetting& v, const unsigned int) {
    ar & v.enable & v.ssid & v.password & v.radio_frequencies;
}

template <class Archive>
void serialize(Archive& ar, BackhaulSTASetting& v, const unsigned int) {
    ar & v.enable & v.ssid & v.password & v.radio_frequencies;
}

template <class Archive>
void serialize(Archive& ar, BackhaulInput& v, const unsigned int) {
    ar & v.enable & v.ssid & v.password;
}

template <class Archive>
void serialize(Archive& ar, BackhaulSTAInput& v, const unsigned int) {
    ar & v.enable & v.ssid & v.password;
}

template <class Archive>
void serialize(Archive& ar, WPSInfo& v, const unsigned int) {
    ar & v.network_id & v.radio_frequency;
}

template <class Archive>
void serialize(Archive& ar, WPS_AP_PINInfo& v, const unsigned int) {
    ar & v.enable & v.pin;
}

// The two nested records are class values of their own here (with their own
// preambles), unlike the flat JSON form.
template <class Archive>
void serialize(Archive& ar, WPSSetting& v, const unsigned int) {
    ar & v.wps_enable & v.main_network & v.ap_pin;
}

template <class Archive>
void serialize(Archive& ar, WPS_ERConfigInput& v, const unsigned int) {
    ar & v.ifname & v.ssid & v.key & v.auth;
}

template <class Archive>
void serialize(Archive& ar, MACFilterDevice& v, const unsigned int) {
    ar & v.name & v.mac_address;
}

template <class Archive>
void serialize(Archive& ar, MACFilterProfile& v, const unsigned int) {
    ar & v.id & v.name & v.action & v.devices;
}

template <class Archive>
void serialize(Archive& ar, MACFilterGlobal& v, const unsigned int) {
    ar & v.devices & v.enable_prevent_broadcast & v.maximum_broadcast;
}

template <class Archive>
void serialize(Archive& ar, MeshInfo& v, const unsigned int) {
    ar & v.connected_models & v.is_role_repeater;
}

// 16 bits in memory, 4 bytes on the wire; reading keeps the low 16 bits.
template <class Archive>
void serialize(Archive& ar, CountryCodeSetting& v, const unsigned int) {
    ar & v.country_code;
}

template <class Archive>
void serialize(Archive& ar, RadioStatusSimple& v, const unsigned int) {
    ar & v.radio_frequency & v.bssid & v.network_ssids & v.channel & v.channel_utilization;
}

template <class Archive>
void serialize(Archive& ar, RadioStatus& v, const unsigned int) {
    ar & v.radio_frequency & v.bssid & v.network_ssids & v.channel & v.channel_utilization;
    ar & v.frame_rate_tx & v.frame_rate_rx & v.rate_tx & v.rate_rx;
}

template <class Archive>
void serialize(Archive& ar, RadioIfStatus& v, const unsigned int) {
    ar & v.radio_frequency & v.radio_interface & v.ap_interfaces;
}

template <class Archive>
void serialize(Archive& ar, StationStatus& v, const unsigned int) {
    ar & v.is_connected & v.is_dbdc_looped & v.signal_quality & v.encryption & v.radio_frequency;
}

// wpa_state has no archive form: the record ends after signal_quality.
template <class Archive>
void serialize(Archive& ar, BackhaulSTAStatus& v, const unsigned int) {
    ar & v.radio_frequency & v.remote_radio_frequency & v.is_connected & v.bssid & v.signal_quality;
}

template <class Archive>
void serialize(Archive& ar, ScanResult& v, const unsigned int) {
    ar & v.signal_quality & v.channel & v.essid & v.bssid & v.encryption & v.security_mode;
}

template <class Archive>
void serialize(Archive& ar, DeviceInfo& v, const unsigned int) {
    ar & v.network_id & v.radio_frequency & v.mac_address & v.interface_name & v.associate_up_time & v.tx_bytes &
        v.rx_bytes & v.maximum_rate & v.current_rate & v.signal_quality;
}

template <class Archive>
void serialize(Archive& ar, WPSStatus& v, const unsigned int) {
    ar & v.network_id & v.radio_frequency & v.status & v.enable & v.ssid;
}

template <class Archive>
void serialize(Archive& ar, ScheduleStatus& v, const unsigned int) {
    ar & v.radio_frequency & v.disabled_by_schedule & v.remaining_minutes;
}

template <class Archive>
void serialize(Archive& ar, RadioConversionInfo& v, const unsigned int) {
    ar & v.is_backhaul_swapped & v.radio_map;
}

template <class Archive>
void serialize(Archive& ar, CountryCodeCapability& v, const unsigned int) {
    ar & v.is_immutable & v.countries;
}

template <class Archive>
void serialize(Archive& ar, GlobalCapability& v, const unsigned int) {
    ar & v.is_mesh_network & v.is_tri_band & v.is_tri_band_combination;
}

template <class Archive>
void serialize(Archive& ar, NetworkCapability& v, const unsigned int) {
    ar & v.radio_frequency & v.fixed_options & v.disabled_options & v.security_modes;
}

template <class Archive>
void serialize(Archive& ar, RadioCapability& v, const unsigned int) {
    ar & v.radio_frequency & v.fixed_options & v.disabled_options & v.flags & v.wireless_modes & v.channels;
}

}  // namespace KEST::Wifi
