/*
 * Describes a Wi-Fi network as a NetworkSetting holding one FeatureSetting per radio plus a
 * smart-connect entry. Each FeatureSetting nests security, schedule, MAC-filter, password-rotation
 * and advanced-option records. Every Describe lists its record's members as rows that the JSON
 * codec and the D-Bus archive both walk in order, and DescriptionOf rejects at compile time any
 * record with a member that has no row. Two rows carry flags: reset_valid_for is archived but
 * never stored, and enable_extended_nss reads as true when a file lacks it. The three input
 * records at the end have only an archive form and carry D-Bus method arguments.
 */
#pragma once
// A Wi-Fi network of the daemon and the records nested in it.
//
// Plain value types: no constructors of their own, no invariants, no equality.
// Members are declared in the order of the D-Bus archive and are named after
// their JSON keys; do not reorder them.
#include <cstdint>
#include <string>
#include <vector>

#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct Security {
    Util::SecurityMode mode{};
    std::string password;
    std::string ip;  // RADIUS server (enterprise modes)
    int32_t port{};  // RADIUS port (enterprise modes)
};

// Every member crosses both forms whatever the mode: password, ip and port are archived and stored
// even when the mode does not use them.
constexpr auto Describe(RecordTag<Security>) {
    using R = Security;
    return RecordFields("security", kFormJson | kFormArchive,
                        Row("mode", &R::mode),
                        Row("password", &R::password),
                        Row("ip", &R::ip),
                        Row("port", &R::port));
}

struct Schedule {
    bool enable{};
    Util::ScheduleMode mode{};
    std::string scheduler;  // 168 characters, one per hour of the week
    int32_t valid_for_hours{};
    // Request from a D-Bus client to start the ValidFor period now. Never in JSON.
    bool reset_valid_for{};
};

// Because kNotInJson only drops a row from JSON, reset_valid_for is still archived fifth. A D-Bus
// client therefore sends five members here while a file holds four keys.
constexpr auto Describe(RecordTag<Schedule>) {
    using R = Schedule;
    return RecordFields("schedule", kFormJson | kFormArchive,
                        Row("enable", &R::enable),
                        Row("mode", &R::mode),
                        Row("scheduler", &R::scheduler),
                        Row("valid_for_hours", &R::valid_for_hours),
                        // A one-shot request of a D-Bus client: crosses the bus, never stored.
                        Row<kNotInJson>("reset_valid_for", &R::reset_valid_for));
}

struct MACFilter {
    int32_t profile_id{};  // -1: no profile
};

// A one-member record, yet still its own object under mac_filter in FeatureSetting's rows, and a
// single integer in the archive.
constexpr auto Describe(RecordTag<MACFilter>) {
    using R = MACFilter;
    return RecordFields("mac filter", kFormJson | kFormArchive,
                        Row("profile_id", &R::profile_id));
}

struct PasswordRotation {
    bool enable{};
    Util::PasswordRotationMode mode{};
    Util::PasswordRotationStrength strength{};
    std::string specified_date;      // "2021-01-01 00:00"
    std::string regular_rotate_day;  // comma-separated day numbers 0..6
    bool enable_notification{};
    // Archived as a sequence of strings in list order. An empty list is allowed by the record
    // itself.
    std::vector<std::string> notify_mails;
};

constexpr auto Describe(RecordTag<PasswordRotation>) {
    using R = PasswordRotation;
    return RecordFields("password rotation", kFormJson | kFormArchive,
                        Row("enable", &R::enable),
                        Row("mode", &R::mode),
                        Row("strength", &R::strength),
                        Row("specified_date", &R::specified_date),
                        Row("regular_rotate_day", &R::regular_rotate_day),
                        Row("enable_notification", &R::enable_notification),
                        Row("notify_mails", &R::notify_mails));
}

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

// Thirteen rows, one per member. The kMissingIsTrue flag only affects reading JSON: the archive
// sends enable_extended_nss like any other bool.
constexpr auto Describe(RecordTag<AdvancedOption>) {
    using R = AdvancedOption;
    return RecordFields("advanced option", kFormJson | kFormArchive,
                        Row("pmf_mode", &R::pmf_mode),
                        Row("enable_a_mpdu", &R::enable_a_mpdu),
                        Row("enable_u_apsd", &R::enable_u_apsd),
                        Row("enable_mu_mimo", &R::enable_mu_mimo),
                        Row("enable_802_11r", &R::enable_802_11r),
                        Row("enable_multicast_trans", &R::enable_multicast_trans),
                        Row("enable_regional_compat", &R::enable_regional_compat),
                        Row("enable_ap_isolation", &R::enable_ap_isolation),
                        Row("enable_ofdma", &R::enable_ofdma),
                        // Files written before this key existed: extended NSS stays on.
                        Row<kMissingIsTrue>("enable_extended_nss", &R::enable_extended_nss),
                        Row("disable_802_11v", &R::disable_802_11v),
                        Row("pwd_key_rotation", &R::pwd_key_rotation),
                        Row("dtim", &R::dtim));
}

// The network on one radio, or on all radios for the smart-connect entry.
struct FeatureSetting {
    bool enable{};
    // Names the radio this entry belongs to. For feature_setting_sc it is archived and stored like
    // in any other entry.
    Util::RadioFrequency radio_frequency{};
    std::string ssid;
    bool display_ssid{};
    int32_t max_client_connection{};
    bool enable_client_isolation{};
    Security security;
    Schedule schedule;
    // Refers to a MACFilterProfile by its id, not a copy of the profile.
    MACFilter mac_filter;
    PasswordRotation password_rotation;
    AdvancedOption advanced_option;
};

// The five nested records are archived in place, each through its own description. A member added
// to any of them therefore shifts the bytes of every later row here.
constexpr auto Describe(RecordTag<FeatureSetting>) {
    using R = FeatureSetting;
    return RecordFields("feature setting", kFormJson | kFormArchive,
                        Row("enable", &R::enable),
                        Row("radio_frequency", &R::radio_frequency),
                        Row("ssid", &R::ssid),
                        Row("display_ssid", &R::display_ssid),
                        Row("max_client_connection", &R::max_client_connection),
                        Row("enable_client_isolation", &R::enable_client_isolation),
                        Row("security", &R::security),
                        Row("schedule", &R::schedule),
                        Row("mac_filter", &R::mac_filter),
                        Row("password_rotation", &R::password_rotation),
                        Row("advanced_option", &R::advanced_option));
}

struct NetworkSetting {
    int32_t id{};
    std::string name;
    Util::NetworkType type{};
    bool enable_smart_connect{};
    // Always present and archived before the per-radio list, whether enable_smart_connect is on or
    // off.
    FeatureSetting feature_setting_sc;
    // One entry per radio, told apart by radio_frequency. Archived as a sequence in the order held
    // here.
    std::vector<FeatureSetting> feature_settings;
};

// Row order is id, name, type, the smart-connect switch, its entry, then the per-radio list. D-Bus
// clients depend on this order, so new rows go at the end.
constexpr auto Describe(RecordTag<NetworkSetting>) {
    using R = NetworkSetting;
    return RecordFields("network setting", kFormJson | kFormArchive,
                        Row("id", &R::id),
                        Row("name", &R::name),
                        Row("type", &R::type),
                        Row("enable_smart_connect", &R::enable_smart_connect),
                        Row("feature_setting_sc", &R::feature_setting_sc),
                        Row("feature_settings", &R::feature_settings));
}

// Arguments of single network D-Bus methods (no JSON form).
struct NetworkCreateInput {
    std::string name;
    std::string ssid;
    std::string password;
};

// With kFormArchive alone these records have no JSON form. They are read from and written to D-Bus
// through the same row walk as the stored records.
constexpr auto Describe(RecordTag<NetworkCreateInput>) {
    using R = NetworkCreateInput;
    return RecordFields("network create input", kFormArchive,
                        Row("name", &R::name),
                        Row("ssid", &R::ssid),
                        Row("password", &R::password));
}

struct NetworkActivateInput {
    // The network to activate, matching NetworkSetting::id.
    int32_t id{};
    std::string bridge;
};

constexpr auto Describe(RecordTag<NetworkActivateInput>) {
    using R = NetworkActivateInput;
    return RecordFields("network activate input", kFormArchive,
                        Row("id", &R::id),
                        Row("bridge", &R::bridge));
}

struct RotatePwdInput {
    int32_t id{};
    // Selects which per-radio entry of the network has its password rotated.
    Util::RadioFrequency radio_frequency{};
};

constexpr auto Describe(RecordTag<RotatePwdInput>) {
    using R = RotatePwdInput;
    return RecordFields("rotate password input", kFormArchive,
                        Row("id", &R::id),
                        Row("radio_frequency", &R::radio_frequency));
}

}  // namespace KEST::Wifi
