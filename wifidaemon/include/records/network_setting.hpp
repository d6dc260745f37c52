#pragma once
// A Wi-Fi network of the daemon and the records nested in it.
//
// Plain value types: no constructors of their own, no invariants, no equality.
// Members are declared in the order of the D-Bus archive and are named after
// their JSON keys; do not reorder them.
#include <cstdint>
#include <string>
#include <vector>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct Security {
    Util::SecurityMode mode{};
    std::string password;
    std::string ip;  // RADIUS server (enterprise modes)
    int32_t port{};  // RADIUS port (enterprise modes)
};

struct Schedule {
    bool enable{};
    Util::ScheduleMode mode{};
    std::string scheduler;  // 168 characters, one per hour of the week
    int32_t valid_for_hours{};
    // Request from a D-Bus client to start the ValidFor period now. Never in JSON.
    bool reset_valid_for{};
};

struct MACFilter {
    int32_t profile_id{};  // -1: no profile
};

struct PasswordRotation {
    bool enable{};
    Util::PasswordRotationMode mode{};
    Util::PasswordRotationStrength strength{};
    std::string specified_date;      // "2021-01-01 00:00"
    std::string regular_rotate_day;  // comma-separated day numbers 0..6
    bool enable_notification{};
    std::vector<std::string> notify_mails;
};

struct AdvancedOption {
    Util::PMFMode pmf_mode{};
    bool enable_a_mpdu{};
    bool enable_u_apsd{};
    bool enable_mu_mimo{};
    bool enable_802_11r{};
    bool enable_multicast_trans{};
    bool enable_regional_compat{};
    bool enable_ap_isolation{};
    bool enable_ofdma{};
    bool enable_extended_nss{};
    bool disable_802_11v{};  // inverted sense: true switches 802.11v off
    int32_t pwd_key_rotation{};
    int32_t dtim{};
};

// The network on one radio, or on all radios for the smart-connect entry.
struct FeatureSetting {
    bool enable{};
    Util::RadioFrequency radio_frequency{};
    std::string ssid;
    bool display_ssid{};
    int32_t max_client_connection{};
    bool enable_client_isolation{};
    Security security;
    Schedule schedule;
    MACFilter mac_filter;
    PasswordRotation password_rotation;
    AdvancedOption advanced_option;
};

struct NetworkSetting {
    int32_t id{};
    std::string name;
    Util::NetworkType type{};
    bool enable_smart_connect{};
    FeatureSetting feature_setting_sc;
    std::vector<FeatureSetting> feature_settings;
};

// Arguments of single network D-Bus methods (no JSON form).
struct NetworkCreateInput {
    std::string name;
    std::string ssid;
    std::string password;
};

struct NetworkActivateInput {
    int32_t id{};
    std::string bridge;
};

struct RotatePwdInput {
    int32_t id{};
    Util::RadioFrequency radio_frequency{};
};

}  // namespace KEST::Wifi
