/*
 * Turns one HostapdConfig into the text of a hostapd configuration file. Build clears the shared
 * stream_ and then runs the section writers in a fixed order: interface, common, radio, security,
 * fast transition, WPS, MAC filter and misc. Each writer appends its entries through
 * GenerateConfigEntry, so the result is these sections joined in that order. The writers also read
 * the driver's capability files, interface MAC addresses and device info, and the MAC filter
 * writer creates its list file as a side effect. A combination that cannot be served throws
 * InvalidArgument, RuntimeError or std::out_of_range, and Build then returns no text.
 */
#include "ap/hostapd_config_builder.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "ap/mac_filter_config_helper.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/mac_address.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

using Field = HostapdConfigField;
using Value = HostapdConfigFieldDefaultValue;
using Util::ChannelWidth;
using Util::PMFMode;
using Util::SecurityMode;
using Util::WirelessMode;

// Made once, at the first BSS that needs it; every BSS of this process starts
// from it, so a station sees the same device on every band. Made on demand
// and from 16 bytes of the system's random source, not at library load by
// seeding a whole Mersenne twister (hundreds of getrandom calls at start).
const boost::uuids::uuid& WpsUuid() {
    // A function-local static, so it is initialised once on the first call, with thread-safe
    // initialisation guaranteed by the language; every later call returns the same value.
    static const boost::uuids::uuid uuid = boost::uuids::random_generator()();
    return uuid;
}

constexpr std::string_view kCtrlInterfacePath = "/var/run/hostapd";
constexpr std::string_view kDriverName = "nl80211";
// These are printf formats filled with the interface name; for an interface named wlan0 the HT
// file is /sys/class/net/wlan0/cfg80211_htcaps.
constexpr const char* kHTCapsPath = "/sys/class/net/%s/cfg80211_htcaps";
constexpr const char* kVHTCapsPath = "/sys/class/net/%s/cfg80211_vhtcaps";

std::string Number(std::int64_t v) { return std::to_string(v); }
std::string Unsigned(std::uint64_t v) { return std::to_string(v); }
// Maps a bool to the enable or disable value, so a feature switch is always written, never left
// out.
std::string_view Flag(bool b) { return b ? Value::kEnable : Value::kDisable; }
// Writes an enum's underlying integer as decimal text. It is used for pmf_mode, so the numeric
// values of the PMFMode enumerators are what lands in the ieee80211w line.
std::string Enum(auto e) { return std::to_string(static_cast<int>(e)); }

// Capability files of the driver end in a newline; the value is one line.
std::string ReadCapability(const char* format, const std::string& ifname) {
    std::string text = Util::GetFileContent(Util::StringFormat(format, ifname.c_str()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Uses the same two-digit lowercase encoding as ConfigLine::Hex, but over a raw byte range, so it
// can write only part of a digest or a UUID.
std::string Hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

// GLib's checksum, already in the process: the daemon needs no
// cryptography library for two digests.
std::array<unsigned char, 32> Sha256(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    // length is in and out: it carries the buffer size in and the written size out. 32 bytes is
    // the full SHA-256 output, so the whole array is filled. The checksum is freed on the only
    // path, with no throwing call between new and free.
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

// hostapd reads "sae_password" as the password followed by optional
// parameters, each introduced by one of these; a password holding one would
// be refused or read shorter.
bool SplitsAsSAEPassword(std::string_view password) {
    // A separator anywhere in the password counts. "abc|id=1" is reported as splitting, while
    // "abc|x" is not.
    for (const std::string_view separator : {"|mac=", "|vlanid=", "|pk=", "|id="}) {
        if (password.find(separator) != std::string_view::npos) return true;
    }
    return false;
}

// hostapd refuses a WPS device or model name or a serial number longer than
// 32 bytes, and with it the whole BSS. A longer name is cut to the whole characters (UTF-8)
// that fit in 32 bytes: a cut inside a character would leave a broken byte
// sequence for the stations to show.
constexpr std::size_t kWPSNameMax = 32;

// Returns the text unchanged when it fits. Otherwise text[max] is the first byte left out. If it
// is a continuation byte (10xxxxxx), the cut would split a character, so end moves back to that
// character's lead byte. Example with max 32: a 3-byte character at bytes 30..32 makes bytes 32
// and 31 continuations, end stops at 30, and 30 bytes are kept.
std::string CutToCharacters(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    // Back up over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// hostapd's limits on "wpa_passphrase".
bool IsPassphraseLength(std::size_t n) { return n >= 8 && n <= 63; }

bool IsMode(WirelessMode m, std::initializer_list<WirelessMode> modes) {
    return std::find(modes.begin(), modes.end(), m) != modes.end();
}

// WEP and the WPA-only modes cannot run with HT/VHT-only stations.
bool AllowsHTOnly(SecurityMode s) {
    return s != SecurityMode::WEP && s != SecurityMode::PersonalWPA && s != SecurityMode::EnterpriseWPA;
}

// Picks, from the table for the width, the centre channel nearest the primary channel. Channel 0
// (automatic), or a width with no table (20 MHz, 40 MHz alone, 80+80), gives "0". Example: channel
// 44 at 20/40/80 MHz is 2 from 42 and 14 from 58, so the result is "42". Channel 100 at 20/40 MHz
// is 2 from 102 and 10 from 110, so the result is "102".
std::string CentreChannel(std::int32_t channel, ChannelWidth width) {
    static constexpr std::array<int, 14> k40 = {38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159, 167, 175};
    static constexpr std::array<int, 7> k80 = {42, 58, 106, 122, 138, 155, 171};
    static constexpr std::array<int, 3> k160 = {50, 114, 163};
    const int* begin = nullptr;
    const int* end = nullptr;
    switch (width) {
        case ChannelWidth::BandWidth20_40MHz: begin = k40.data(); end = begin + k40.size(); break;
        case ChannelWidth::BandWidth20_40_80MHz: begin = k80.data(); end = begin + k80.size(); break;
        case ChannelWidth::BandWidth20_40_80_160MHz: begin = k160.data(); end = begin + k160.size(); break;
        default: break;
    }
    if (channel == 0 || begin == nullptr) return "0";
    const int* best = begin;
    for (const int* it = begin; it != end; ++it) {
        // Strictly nearer only: the lower entry wins a tie.
        if (std::abs(*it - channel) < std::abs(*best - channel)) best = it;
    }
    return Number(*best);
}

// A channel listed in kLowerChannelList gets [HT40+] and any other non-zero channel gets [HT40-].
// Channel 0 gets neither direction, but [SHORT-GI-40] is appended in every case.
std::string HT40Flags(std::int32_t channel) {
    std::string flags;
    const auto& lower = Value::kLowerChannelList;
    if (std::find(lower.begin(), lower.end(), channel) != lower.end()) {
        flags += "[HT40+]";
    } else if (channel != 0) {
        flags += "[HT40-]";
    }
    return flags + "[SHORT-GI-40]";
}

}  // namespace

// stream_ is mutable state written by a const method. str and clear reset both the text and any
// error flags, so a second Build on the same builder starts empty. The order of the calls below is
// the order of the sections in the file.
std::string HostapdConfigBuilder::Build() const {
    stream_.str(std::string());
    stream_.clear();
    BuildInterface();
    BuildCommon();
    BuildRadio();
    BuildSecurity();
    Build11R();
    BuildWPS();
    BuildMACFilter();
    BuildMisc();
    return stream_.str();
}

void HostapdConfigBuilder::BuildInterface() const {
    GenerateConfigEntry(Field::kCtrlInterface, kCtrlInterfacePath);
    GenerateConfigEntry(Field::kDriver, kDriverName);
    GenerateConfigEntry(Field::kInterface, config.ifname);
    if (!config.bridge.empty()) GenerateConfigEntry(Field::kBridge, config.bridge);
}

void HostapdConfigBuilder::BuildCommon() const {
    GenerateConfigEntry(Field::kSSID, config.ssid);
    GenerateConfigEntry(Field::kIgnoreBroadcastSSID, Flag(config.hide_ssid));
    // A value of 0 writes no line, so hostapd keeps its own setting. dtim_period below follows the
    // same rule, while group_rekey is written even when it is 0.
    if (config.max_num_sta != 0) GenerateConfigEntry(Field::kMaxNumSTA, Unsigned(config.max_num_sta));
    GenerateConfigEntry(Field::kAPIsolate, Flag(config.ap_isolate));
    if (config.dtim_period != 0) GenerateConfigEntry(Field::kDTIMPeriod, Unsigned(config.dtim_period));
    GenerateConfigEntry(Field::kWMMEnabled, Value::kEnable);
    GenerateConfigEntry(Field::kWPAGroupRekey, Unsigned(config.group_rekey));
    GenerateConfigEntry(Field::kSendProbeResponse, Value::kDisable);
}

void HostapdConfigBuilder::BuildRadio() const {
    const WirelessMode mode = config.wireless_mode;
    const bool is5G = Util::RadioUtils::Is5G(mode);
    const bool isAX = Util::RadioUtils::IsAX(mode);
    // ax and ac come from explicit mode lists, while isAX only chooses the HE or VHT field names
    // below. Every mode in the ax list also enables the 802.11ac line, and the 802.11n line is
    // written for every mode.
    const bool ax = IsMode(mode, {WirelessMode::IEEE802_11N_AXG, WirelessMode::IEEE802_11B_G_N_AXG,
                                  WirelessMode::IEEE802_11AC_AX, WirelessMode::IEEE802_11A_N_AC_AX});
    const bool ac = ax || IsMode(mode, {WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC});

    if (ax) GenerateConfigEntry(Field::kIEEE802_11AX, Value::kEnable);
    if (ac) GenerateConfigEntry(Field::kIEEE802_11AC, Value::kEnable);
    GenerateConfigEntry(Field::kIEEE802_11N, Value::kEnable);
    GenerateConfigEntry(Field::kHWMode, is5G ? Value::kHWModeA : Value::kHWModeG);
    GenerateConfigEntry(Field::kChannel, Number(config.channel));

    const ChannelWidth width = config.channel_width;
    // On 5 GHz, 80+80 writes neither a centre index nor an operating width. Only the four widths
    // in the switch are accepted there, and any other width, such as BandWidth40MHz, throws.
    // Example: channel 36 at 20/40/80 MHz in a VHT mode writes centre index 42 and operating width
    // "1".
    if (is5G && width != ChannelWidth::BandWidth80_80MHz) {
        GenerateConfigEntry(isAX ? Field::kHEOperCentrFreqSeq0Idx : Field::kVHTOperCentrFreqSeq0Idx,
                            CentreChannel(config.channel, width));
        std::string_view operWidth;
        switch (width) {
            case ChannelWidth::BandWidth20MHz:
            case ChannelWidth::BandWidth20_40MHz: operWidth = "0"; break;
            case ChannelWidth::BandWidth20_40_80MHz: operWidth = "1"; break;
            case ChannelWidth::BandWidth20_40_80_160MHz: operWidth = "2"; break;
            default:
                throw RuntimeError("No need to provide operation channel width for %d", static_cast<int>(width));
        }
        GenerateConfigEntry(isAX ? Field::kHEOperChWidth : Field::kVHTOperChWidth, operWidth);
    }

    // The driver's capability string is the base, and the width appends flags after it. 20 MHz
    // adds [HT20] only on 2.4 GHz, plus [SHORT-GI-20]. The 40 MHz widths add both HT40 directions
    // on a 5 GHz automatic channel, then HT40Flags. 80 and 160 MHz add HT40Flags for the primary
    // channel. 80+80 adds nothing.
    std::string ht = ReadCapability(kHTCapsPath, config.ifname);
    switch (width) {
        case ChannelWidth::BandWidth20MHz:
            if (!is5G) ht += "[HT20]";
            ht += "[SHORT-GI-20]";
            break;
        case ChannelWidth::BandWidth40MHz:
        case ChannelWidth::BandWidth20_40MHz:
            if (is5G && config.channel == 0) ht += "[HT40+][HT40-]";
            ht += HT40Flags(config.channel);
            break;
        case ChannelWidth::BandWidth20_40_80MHz:
        case ChannelWidth::BandWidth20_40_80_160MHz:
            ht += HT40Flags(config.channel);
            break;
        default:
            break;
    }
    GenerateConfigEntry(Field::kHTCapab, ht);
    // The VHT capability file is written unchanged for every mode and band.
    GenerateConfigEntry(Field::kVHTCapab, ReadCapability(kVHTCapsPath, config.ifname));

    // require_vht is written only for the pure AC modes and require_ht only for the pure N modes,
    // and neither when the security mode is WEP or a WPA-only mode. Modes outside these lists
    // write neither line.
    const bool htOnlyOK = AllowsHTOnly(config.security_mode);
    if (htOnlyOK && IsMode(mode, {WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11AC_AX}))
        GenerateConfigEntry(Field::kRequireVHT, Value::kEnable);
    if (htOnlyOK && IsMode(mode, {WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11N_AXG}))
        GenerateConfigEntry(Field::kRequireHT, Value::kEnable);
}

void HostapdConfigBuilder::BuildSecurity() const {
    GenerateConfigEntry(Field::kAuthAlgs, Value::kAuthAlgsOpen);

    const auto psk = [this] {
        // 64 characters are taken as the raw PSK. Any other length, whatever it is, goes out as
        // wpa_passphrase.
        if (config.password.size() == 64) {
            GenerateConfigEntry(Field::kWPA_PSK, config.password);
        } else {
            GenerateConfigEntry(Field::kWPAPassphrase, config.password);
        }
    };
    const auto keyMgmt = [this] { GenerateConfigEntry(Field::kWPAKeyMgmt, GenerateKeyMgmt(*this)); };
    const auto pmf = [this] { GenerateConfigEntry(Field::kIEEE802_11W, Enum(config.pmf_mode)); };
    // The TKIP and CCMP pairwise values separated by a blank, for the mixed WPA/WPA2 modes.
    const std::string tkipCcmp = std::string(Value::kWPAPairwiseTKIP) + " " + std::string(Value::kWPAPairwiseCCMP);

    switch (config.security_mode) {
        case SecurityMode::Disabled:
            break;
        case SecurityMode::OWE:
            // OWE writes no password at all, and PMF is required whatever pmf_mode says.
            GenerateConfigEntry(Field::kOWE_PTKWorkaround, Value::kEnable);
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA2);
            keyMgmt();
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseCCMP);
            GenerateConfigEntry(Field::kIEEE802_11W, Value::kIEEE802_11WRequired);
            break;
        case SecurityMode::WEP: {
            GenerateConfigEntry(Field::kWEPDefaultKey, Value::kDisable);
            const auto n = config.password.size();
            // 5 or 13 characters are an ASCII key and are written in double quotes. 10 or 26
            // characters are written bare as a hex key. Any other length writes no key line.
            if (n == 5 || n == 13) {
                GenerateConfigEntry(Field::kWEPKey0, "\"" + config.password + "\"");
            } else if (n == 10 || n == 26) {
                GenerateConfigEntry(Field::kWEPKey0, config.password);
            }
            break;
        }
        case SecurityMode::PersonalWPA:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA);
            keyMgmt();
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseTKIP);
            psk();
            break;
        case SecurityMode::PersonalWPA2:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA2);
            keyMgmt();
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseCCMP);
            pmf();
            psk();
            break;
        case SecurityMode::PersonalWPA3:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA2);
            keyMgmt();
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseCCMP);
            // Without an SAE password hostapd runs SAE on the passphrase, which
            // it reads whole: the way to carry a password it would split.
            if (!SplitsAsSAEPassword(config.password)) {
                GenerateConfigEntry(Field::kSAEPassword, config.password);
            } else if (IsPassphraseLength(config.password.size())) {
                GenerateConfigEntry(Field::kWPAPassphrase, config.password);
            } else {
                throw InvalidArgument("Value of [%s] must not contain |mac=, |vlanid=, |pk= or |id=",
                                      std::string(Field::kSAEPassword).c_str());
            }
            // WPA3 personal writes PMF as required, ignoring pmf_mode.
            GenerateConfigEntry(Field::kIEEE802_11W, Value::kIEEE802_11WRequired);
            break;
        case SecurityMode::PersonalWPAMixed:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA_WPA2);
            keyMgmt();
            GenerateConfigEntry(Field::kWPAPairwise, tkipCcmp);
            psk();
            break;
        case SecurityMode::PersonalWPA2_3Mixed:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA2);
            keyMgmt();
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseCCMP);
            // A 64-character password is the PSK itself, as in the other
            // personal modes: hostapd refuses it as a passphrase.
            psk();
            // SAE falls back to the passphrase above, which hostapd reads whole.
            if (!SplitsAsSAEPassword(config.password)) GenerateConfigEntry(Field::kSAEPassword, config.password);
            // A Disabled mode throws here, before pmf() writes anything. Optional adds
            // sae_require_mfp, so SAE stations must use PMF while PSK stations may skip it.
            if (config.pmf_mode == PMFMode::Disabled) throw RuntimeError("PMF should not be disabled for this mode");
            if (config.pmf_mode == PMFMode::Optional) GenerateConfigEntry(Field::kSAERequireMFP, Value::kEnable);
            pmf();
            break;
        case SecurityMode::EnterpriseWPA:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA);
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseTKIP);
            // The static helper takes the builder, so it writes into the same stream_ through the
            // same config.
            BuildEnterprise(*this);
            break;
        case SecurityMode::EnterpriseWPA2:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA2);
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseCCMP);
            pmf();
            BuildEnterprise(*this);
            break;
        case SecurityMode::EnterpriseWPA3:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA2);
            GenerateConfigEntry(Field::kWPAPairwise, Value::kWPAPairwiseGCMP256);
            GenerateConfigEntry(Field::kGroupMGMTCipher, Value::kGroupMGMTCipherBIP_GMAC_256);
            GenerateConfigEntry(Field::kIEEE802_11W, Value::kIEEE802_11WRequired);
            BuildEnterprise(*this);
            break;
        case SecurityMode::EnterpriseWPAMixed:
            GenerateConfigEntry(Field::kWPA, Value::kWPA_WPA_WPA2);
            GenerateConfigEntry(Field::kWPAPairwise, tkipCcmp);
            BuildEnterprise(*this);
            break;
        default:
            throw RuntimeError("Doesn't support security mode %d", static_cast<int>(config.security_mode));
    }
}

// hostapd splits the value at blanks, so the trailing blanks are harmless;
// they are kept because the text is compared byte for byte elsewhere.
std::string HostapdConfigBuilder::GenerateKeyMgmt(const HostapdConfigBuilder& builder) {
    // Builds the wpa_key_mgmt value from the mode, the PMF setting and 802.11r. SHA256 variants
    // appear only with required PMF, and only for PersonalWPA2, PersonalWPA2_3Mixed and
    // EnterpriseWPA2. Example: PersonalWPA2_3Mixed with required PMF and 802.11r gives
    // "WPA-PSK-SHA256 FT-PSK SAE FT-SAE ". PersonalWPA2 with optional PMF and no 802.11r gives
    // "WPA-PSK" followed by two blanks. Disabled and WEP give an empty value.
    const HostapdConfig& c = builder.config;
    const bool ft = c.enable_802_11r;
    const bool required = c.pmf_mode == PMFMode::Required;
    const auto pskPart = [&] {
        const bool sha256 = required && (c.security_mode == SecurityMode::PersonalWPA2 ||
                                         c.security_mode == SecurityMode::PersonalWPA2_3Mixed);
        return std::string(sha256 ? "WPA-PSK-SHA256" : "WPA-PSK") + " " + (ft ? "FT-PSK " : " ");
    };
    const std::string saePart = std::string("SAE ") + (ft ? "FT-SAE " : " ");
    switch (c.security_mode) {
        case SecurityMode::OWE:
            return "OWE";
        case SecurityMode::PersonalWPA:
        case SecurityMode::PersonalWPA2:
        case SecurityMode::PersonalWPAMixed:
            return pskPart();
        case SecurityMode::PersonalWPA2_3Mixed:
            return pskPart() + saePart;
        case SecurityMode::PersonalWPA3:
            return saePart;
        case SecurityMode::EnterpriseWPA:
        case SecurityMode::EnterpriseWPA2:
        case SecurityMode::EnterpriseWPAMixed: {
            const bool sha256 = required && c.security_mode == SecurityMode::EnterpriseWPA2;
            return std::string(sha256 ? "WPA-EAP-SHA256" : "WPA-EAP") + " " + (ft ? "FT-EAP " : " ");
        }
        case SecurityMode::EnterpriseWPA3:
            return std::string("WPA-EAP-SUITE-B-192 ") + (ft ? "FT-EAP-SHA384 " : " ");
        default:
            return "";
    }
}

void HostapdConfigBuilder::BuildEnterprise(const HostapdConfigBuilder& builder) {
    // Writes key management followed by the RADIUS client settings. The built-in EAP server is off
    // and 802.1X is on, so stations authenticate against radius_addr and radius_port using
    // radius_secret.
    const HostapdConfig& c = builder.config;
    builder.GenerateConfigEntry(Field::kWPAKeyMgmt, GenerateKeyMgmt(builder));
    builder.GenerateConfigEntry(Field::kEAPServer, Value::kDisable);
    builder.GenerateConfigEntry(Field::kIEEE802_1X, Value::kEnable);
    builder.GenerateConfigEntry(Field::kAuthServerAddr, c.radius_addr);
    builder.GenerateConfigEntry(Field::kAuthServerPort, Unsigned(c.radius_port));
    builder.GenerateConfigEntry(Field::kAuthServerSharedSecret, c.radius_secret);
}

void HostapdConfigBuilder::Build11R() const {
    // The check compares the enum's integer values, so it admits exactly the SecurityMode
    // enumerators declared from PersonalWPA through EnterpriseWPAMixed, in declaration order. Any
    // other mode, or 802.11r switched off, writes no fast-transition lines.
    const int mode = static_cast<int>(config.security_mode);
    if (!config.enable_802_11r || mode < static_cast<int>(SecurityMode::PersonalWPA) ||
        mode > static_cast<int>(SecurityMode::EnterpriseWPAMixed)) {
        return;
    }
    // Strips the colons from the interface MAC, so 00:11:22:33:44:55 becomes 001122334455. That
    // value serves as both the NAS identifier and the R1 key holder.
    std::string nodeId = Util::MACAddressHelper::GetInterfaceMACAddress(config.ifname).ToString();
    nodeId.erase(std::remove(nodeId.begin(), nodeId.end(), ':'), nodeId.end());

    if (config.ssid.empty() || config.password.empty()) {
        throw std::out_of_range("802.11r needs a non-empty SSID and password");
    }
    // The key is SHA-256 of the SSID followed by the password, written as 64 hex characters. Every
    // node with the same SSID and password derives the same key, which the wildcard R0KH and R1KH
    // entries below rely on.
    const auto keyDigest = Sha256(config.ssid + config.password);
    const std::string key = Hex(keyDigest.data(), keyDigest.size());

    // The mobility domain goes out in every beacon: derive it from the SSID
    // alone, so every node of the network agrees on it and it tells nothing
    // about the password.
    const auto ssidDigest = Sha256(config.ssid);
    // The first two digest bytes give the four hex characters of the mobility domain.
    const std::string mobilityDomain = Hex(ssidDigest.data(), 2);

    GenerateConfigEntry(Field::kFT_NASIdentifier, nodeId);
    GenerateConfigEntry(Field::kFT_R1KeyHolder, nodeId);
    GenerateConfigEntry(Field::kFTMobilityDomain, mobilityDomain);
    GenerateConfigEntry(Field::kFT_R0KH, "ff:ff:ff:ff:ff:ff * " + key);
    GenerateConfigEntry(Field::kFT_R1KH, "00:00:00:00:00:00 00:00:00:00:00:00 " + key);
    GenerateConfigEntry(Field::kFT_RKHPullTimeout, Value::kFT_RKHPullTimeout);
    GenerateConfigEntry(Field::kFT_PMK_R1Push, Value::kEnable);
    GenerateConfigEntry(Field::kFT_PSKGenerateLocal, Value::kDisable);
    GenerateConfigEntry(Field::kFT_FTOverDs, Value::kDisable);
}

void HostapdConfigBuilder::BuildWPS() const {
    // WPS is written only when IsWPSPossible allows it for this security mode and hidden-SSID
    // setting, and enable_wps is set.
    if (!Util::WifiUtils::IsWPSPossible(config.security_mode, config.hide_ssid) || !config.enable_wps) return;

    const std::string friendlyName = Util::SDKUtils::InfoGetKeyValue("upnpfriendlyname");
    const std::string serialNumber = Util::SDKUtils::GetSerialNumber();

    // Works on a copy of the process-wide UUID. With a bridge, its last six bytes are replaced by
    // the bridge's MAC; without one, the random bytes stay.
    boost::uuids::uuid uuid = WpsUuid();
    if (!config.bridge.empty()) {
        const Util::MACAddress bridgeMAC = Util::MACAddressHelper::GetInterfaceMACAddress(config.bridge);
        for (std::size_t i = 0; i < 6; ++i) uuid.data[10 + i] = static_cast<std::uint8_t>(bridgeMAC[i]);
    }
    // Formats the 16 bytes as 8-4-4-4-12 hex digits, from groups of 4, 2, 2, 2 and 6 bytes.
    std::string uuidText = Hex(uuid.data, 4) + "-" + Hex(uuid.data + 4, 2) + "-" + Hex(uuid.data + 6, 2) + "-" +
                           Hex(uuid.data + 8, 2) + "-" + Hex(uuid.data + 10, 6);

    GenerateConfigEntry(Field::kWPSIndependent, Value::kEnable);
    GenerateConfigEntry(Field::kEAPServer, Value::kEnable);
    GenerateConfigEntry(Field::kWPSState, Value::kWPSState);
    GenerateConfigEntry(Field::kAPSetupLocked, Value::kDisable);
    GenerateConfigEntry(Field::kWPS_RFBands,
                        Util::RadioUtils::Is5G(config.wireless_mode) ? Value::kHWModeA : Value::kHWModeG);
    GenerateConfigEntry(Field::kConfigMethods, Value::kConfigMethods);
    GenerateConfigEntry(Field::kDeviceType, Value::kDeviceType);
    GenerateConfigEntry(Field::kManufacturer, Value::kManufacturer);
    // The same cut name serves as model name and device name, while friendly_name gets the uncut
    // text.
    const std::string shortName = CutToCharacters(friendlyName, kWPSNameMax);
    GenerateConfigEntry(Field::kModelName, shortName);
    GenerateConfigEntry(Field::kModelNumber, config.model_number);
    GenerateConfigEntry(Field::kSerialNumber, CutToCharacters(serialNumber, kWPSNameMax));
    // WPS UPnP runs on the bridge; without one hostapd must not try to start
    // it, or it disables the whole BSS.
    if (!config.bridge.empty()) GenerateConfigEntry(Field::kUPNPIface, config.bridge);
    GenerateConfigEntry(Field::kDeviceName, shortName);
    GenerateConfigEntry(Field::kFriendlyName, friendlyName);
    GenerateConfigEntry(Field::kUUID, uuidText);
    // The AP PIN line appears only when the caller set enable_ap_pin.
    if (config.enable_ap_pin) GenerateConfigEntry(Field::kAP_PIN, config.ap_pin);
}

void HostapdConfigBuilder::BuildMACFilter() const {
    // The list file is written first by MACFilterConfigHelper::Generate, which throws on failure,
    // and only then the lines that point hostapd at it. Accept mode writes macaddr_acl enabled
    // with the accept file; deny mode writes it disabled with the deny file.
    if (!config.enable_mac_filter) return;
    MACFilterConfigHelper helper;
    helper.accept = config.mac_filter_accept;
    helper.ifname = config.ifname;
    helper.mac_list = config.mac_list;
    const std::string path = helper.Generate();
    GenerateConfigEntry(Field::kMACAddrACL, Flag(config.mac_filter_accept));
    GenerateConfigEntry(config.mac_filter_accept ? Field::kAcceptMACFile : Field::kDenyMACFile, path);
}

void HostapdConfigBuilder::BuildMisc() const {
    GenerateConfigEntry(Field::kDisassocLowAck, Value::kDisable);
}

}  // namespace KEST::Wifi::Daemon
