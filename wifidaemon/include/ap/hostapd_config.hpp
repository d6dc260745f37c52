/*
 * Declares the settings of one hostapd access point (one BSS) together with the key names and
 * fixed values written for it. HostapdConfig is a plain value that the caller fills before the
 * build, and every field starts at a fixed default. HostapdConfigField and
 * HostapdConfigFieldDefaultValue are constant tables of string views, so each key and literal
 * appears once and is referenced by name. In kLowerChannelList, 36 is listed and pairs with 40
 * above it, while 40 is not listed and pairs with 36 below.
 */
#pragma once
// Settings of one access point (one BSS) and the hostapd key names and fixed
// values the builder writes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestwifi/mac_address.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

// Holds one BSS as a value: copying it copies the MAC list and every secret string.
struct HostapdConfig {
    // The virtual destructor lets a derived configuration be deleted through this type. Declaring
    // it suppresses the implicit copy and move, so each is defaulted again explicitly.
    HostapdConfig() = default;
    HostapdConfig(const HostapdConfig&) = default;
    HostapdConfig(HostapdConfig&&) = default;
    HostapdConfig& operator=(const HostapdConfig&) = default;
    HostapdConfig& operator=(HostapdConfig&&) = default;
    virtual ~HostapdConfig() = default;

    std::string ifname;
    std::string bridge;  // empty: not put into a bridge
    std::string ssid;
    // The user sets the radio and security fields before Build; they start
    // at value 0 so that a field a caller leaves alone never reads garbage.
    Util::WirelessMode wireless_mode = Util::WirelessMode::IEEE802_11N;
    std::int32_t channel = 0;  // 0: automatic channel selection
    Util::ChannelWidth channel_width = Util::ChannelWidth::BandWidth20MHz;
    std::uint32_t dtim_period = 0;          // 0: line left out
    std::uint32_t max_num_sta = 0;          // 0: line left out
    bool enable_802_11r = false;
    bool hide_ssid = false;
    // In hostapd, ap_isolate stops clients of the same BSS from reaching each other directly.
    bool ap_isolate = false;
    Util::SecurityMode security_mode = Util::SecurityMode::Disabled;
    std::uint32_t group_rekey = 0;
    Util::PMFMode pmf_mode = Util::PMFMode::Disabled;
    std::string password;  // passphrase, hex PSK, WEP key or SAE password
    std::string radius_addr;
    std::string radius_secret;
    std::uint32_t radius_port = 0;
    bool enable_wps = false;
    bool enable_ap_pin = false;
    std::string ap_pin;
    std::string model_number;
    bool enable_mac_filter = false;
    bool mac_filter_accept = false;  // true: allow list, false: deny list
    // Holds the allow or deny list itself, as mac_filter_accept selects.
    std::vector<Util::MACAddress> mac_list;
};

// hostapd configuration keys; the builder writes keys only through these.
struct HostapdConfigField {
    // Each value must match hostapd's key spelling exactly, because hostapd reads the file by key.
    static constexpr std::string_view kCtrlInterface = "ctrl_interface";
    static constexpr std::string_view kDriver = "driver";
    static constexpr std::string_view kInterface = "interface";
    static constexpr std::string_view kBridge = "bridge";
    static constexpr std::string_view kSSID = "ssid";
    static constexpr std::string_view kIgnoreBroadcastSSID = "ignore_broadcast_ssid";
    static constexpr std::string_view kMaxNumSTA = "max_num_sta";
    static constexpr std::string_view kAPIsolate = "ap_isolate";
    static constexpr std::string_view kDTIMPeriod = "dtim_period";
    static constexpr std::string_view kWMMEnabled = "wmm_enabled";
    static constexpr std::string_view kWPAGroupRekey = "wpa_group_rekey";
    static constexpr std::string_view kSendProbeResponse = "send_probe_response";
    static constexpr std::string_view kIEEE802_11AX = "ieee80211ax";
    static constexpr std::string_view kIEEE802_11AC = "ieee80211ac";
    static constexpr std::string_view kIEEE802_11N = "ieee80211n";
    static constexpr std::string_view kHWMode = "hw_mode";
    static constexpr std::string_view kChannel = "channel";
    // These keys take the channel number at the centre of the wide channel; for example, 42 for 80
    // MHz over channels 36 to 48.
    static constexpr std::string_view kHEOperCentrFreqSeq0Idx = "he_oper_centr_freq_seg0_idx";
    static constexpr std::string_view kVHTOperCentrFreqSeq0Idx = "vht_oper_centr_freq_seg0_idx";
    // hostapd reads 0 as 20 or 40 MHz, 1 as 80 MHz, 2 as 160 MHz and 3 as 80+80 MHz.
    static constexpr std::string_view kHEOperChWidth = "he_oper_chwidth";
    static constexpr std::string_view kVHTOperChWidth = "vht_oper_chwidth";
    static constexpr std::string_view kHTCapab = "ht_capab";
    static constexpr std::string_view kVHTCapab = "vht_capab";
    static constexpr std::string_view kRequireHT = "require_ht";
    static constexpr std::string_view kRequireVHT = "require_vht";
    // auth_algs is a bitmask: 1 is open system, 2 is shared key, and 3 is both.
    static constexpr std::string_view kAuthAlgs = "auth_algs";
    static constexpr std::string_view kWEPDefaultKey = "wep_default_key";
    static constexpr std::string_view kWEPKey0 = "wep_key0";
    static constexpr std::string_view kWPA = "wpa";
    static constexpr std::string_view kWPAKeyMgmt = "wpa_key_mgmt";
    static constexpr std::string_view kWPAPairwise = "wpa_pairwise";
    // wpa_psk takes 64 hex digits, while wpa_passphrase takes 8 to 63 characters from which
    // hostapd derives the key.
    static constexpr std::string_view kWPA_PSK = "wpa_psk";
    static constexpr std::string_view kWPAPassphrase = "wpa_passphrase";
    static constexpr std::string_view kSAEPassword = "sae_password";
    static constexpr std::string_view kSAERequireMFP = "sae_require_mfp";
    static constexpr std::string_view kIEEE802_11W = "ieee80211w";
    static constexpr std::string_view kGroupMGMTCipher = "group_mgmt_cipher";
    static constexpr std::string_view kOWE_PTKWorkaround = "owe_ptk_workaround";
    static constexpr std::string_view kEAPServer = "eap_server";
    static constexpr std::string_view kIEEE802_1X = "ieee8021x";
    static constexpr std::string_view kAuthServerAddr = "auth_server_addr";
    static constexpr std::string_view kAuthServerPort = "auth_server_port";
    static constexpr std::string_view kAuthServerSharedSecret = "auth_server_shared_secret";
    static constexpr std::string_view kFT_NASIdentifier = "nas_identifier";
    static constexpr std::string_view kFT_R1KeyHolder = "r1_key_holder";
    static constexpr std::string_view kFTMobilityDomain = "mobility_domain";
    static constexpr std::string_view kFT_R0KH = "r0kh";
    static constexpr std::string_view kFT_R1KH = "r1kh";
    static constexpr std::string_view kFT_RKHPullTimeout = "rkh_pull_timeout";
    static constexpr std::string_view kFT_PMK_R1Push = "pmk_r1_push";
    static constexpr std::string_view kFT_PSKGenerateLocal = "ft_psk_generate_local";
    static constexpr std::string_view kFT_FTOverDs = "ft_over_ds";
    static constexpr std::string_view kWPSIndependent = "wps_independent";
    static constexpr std::string_view kWPSState = "wps_state";
    static constexpr std::string_view kAPSetupLocked = "ap_setup_locked";
    static constexpr std::string_view kWPS_RFBands = "wps_rf_bands";
    static constexpr std::string_view kConfigMethods = "config_methods";
    static constexpr std::string_view kDeviceType = "device_type";
    static constexpr std::string_view kManufacturer = "manufacturer";
    static constexpr std::string_view kModelName = "model_name";
    static constexpr std::string_view kModelNumber = "model_number";
    static constexpr std::string_view kSerialNumber = "serial_number";
    static constexpr std::string_view kUPNPIface = "upnp_iface";
    static constexpr std::string_view kDeviceName = "device_name";
    static constexpr std::string_view kFriendlyName = "friendly_name";
    static constexpr std::string_view kUUID = "uuid";
    static constexpr std::string_view kAP_PIN = "ap_pin";
    // hostapd's macaddr_acl 0 accepts a station unless it is denied, and 1 denies it unless it is
    // accepted.
    static constexpr std::string_view kMACAddrACL = "macaddr_acl";
    static constexpr std::string_view kAcceptMACFile = "accept_mac_file";
    static constexpr std::string_view kDenyMACFile = "deny_mac_file";
    static constexpr std::string_view kDisassocLowAck = "disassoc_low_ack";
};

// Fixed values the builder writes.
struct HostapdConfigFieldDefaultValue {
    // hostapd reads "1" as on and "0" as off.
    static constexpr std::string_view kEnable = "1";
    static constexpr std::string_view kDisable = "0";
    // hw_mode "a" selects 5 GHz and "g" selects 2.4 GHz.
    static constexpr std::string_view kHWModeA = "a";
    static constexpr std::string_view kHWModeG = "g";
    static constexpr std::string_view kAuthAlgsOpen = "1";
    // wpa is a bitmask: 1 is WPA and 2 is WPA2 (RSN), so 3 allows both.
    static constexpr std::string_view kWPA_WPA = "1";
    static constexpr std::string_view kWPA_WPA2 = "2";
    static constexpr std::string_view kWPA_WPA_WPA2 = "3";
    // wpa_pairwise takes a space-separated list of these cipher names.
    static constexpr std::string_view kWPAPairwiseTKIP = "TKIP";
    static constexpr std::string_view kWPAPairwiseCCMP = "CCMP";
    static constexpr std::string_view kWPAPairwiseGCMP256 = "GCMP-256";
    static constexpr std::string_view kGroupMGMTCipherBIP_GMAC_256 = "BIP-GMAC-256";
    // ieee80211w 2 makes management frame protection mandatory; 1 would make it optional.
    static constexpr std::string_view kIEEE802_11WRequired = "2";
    // In hostapd, wps_state 2 marks the access point as already configured.
    static constexpr std::string_view kWPSState = "2";
    static constexpr std::string_view kDeviceType = "6-0050F204-1";
    static constexpr std::string_view kManufacturer = "Kestrova Inc.";
    // Lists the WPS configuration methods, space-separated within one value.
    static constexpr std::string_view kConfigMethods =
        "label display virtual_display virtual_push_button physical_push_button keypad";
    static constexpr std::string_view kFT_RKHPullTimeout = "10000";
    // Primary channels whose 40 MHz partner lies above them.
    static constexpr std::array<std::int32_t, 21> kLowerChannelList = {
        1, 2, 3, 4, 5, 6, 7, 36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173};
};

}  // namespace KEST::Wifi::Daemon
