/*
 * Checks values before the network handler stores or applies them, through free helpers and the
 * Validate overloads. ServeProblem returns a message instead of throwing, so one set of checks can
 * both refuse client input and, elsewhere, keep a stored setting's access point down. The Validate
 * overloads nest: a list of networks checks each network, and each network checks its
 * smart-connect and per-radio settings. An inUse flag decides whether ServeProblem runs on a
 * setting. Each failure throws InvalidArgument at the first bad value.
 */
#include "ap/network_handler.hpp"

// Value checks of the network handler: every value a client sends
// (networks, contexts, WPS settings, MAC-filter records) is checked
// here before it is stored or applied. Messages name the field and never
// quote SSIDs or secrets.

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ap/config_line.hpp"
#include "ap/hostapd_config_builder.hpp"
#include "kest/text_check.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "network_handler_internal.hpp"
#include "utils/enum_names.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::NetworkType;
using Util::RadioFrequency;
using Util::ScheduleMode;
using Util::SecurityMode;
using Util::WifiUtils;
using namespace NetworkHandlerDetail;

namespace {

// Validate needs a scheduler of exactly this many slots on every setting, while ServeProblem needs
// it only when the schedule is on.
constexpr std::size_t kSchedulerSize = ScheduleHelper::kSlotsPerWeek;

bool IsPrintableASCII(const std::string& text)
{
    // Space (0x20) through tilde (0x7e). An empty text passes, so callers check the length first.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

bool IsHex(const std::string& text)
{
    // An empty text passes. The cast keeps negative chars away from std::isxdigit, and both letter
    // cases count.
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsValidSSID(const std::string& ssid)
{
    // 32 is counted in bytes, so a multibyte UTF-8 SSID reaches it with fewer characters.
    return !ssid.empty() && ssid.size() <= 32 && !kest::text::HasControlChar(ssid);
}

// WEP key: 5 or 13 characters, or 10 or 26 hex digits.
bool IsValidWEPKey(const std::string& key)
{
    // "abcde" (5 printable) and "0123456789" (10 hex) pass, while 10 characters with a "g" among
    // them fail.
    switch (key.size()) {
    case 5:
    case 13:
        return IsPrintableASCII(key);
    case 10:
    case 26:
        return IsHex(key);
    default:
        return false;
    }
}

bool IsValidIPAddress(const std::string& text)
{
    // 16 bytes holds both an IPv4 and an IPv6 address. Only literal addresses pass, so a host name
    // fails both calls.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// Interface names: 1 to 15 of letters, digits, "_", "-", "."; not "." or "..".
bool IsValidInterfaceName(const std::string& name)
{
    // 15 is the Linux interface name limit without its NUL. Only the exact names "." and ".." are
    // refused, so "br-lan.1" passes.
    if (name.empty() || name.size() > 15 || name == "." || name == "..") {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// hostapd's own limits for the numeric settings we write.
constexpr int kMinDTIM = 1;

constexpr int kMaxDTIM = 255;
constexpr int kMaxStations = 2007;

// The key with its "=" takes 26 characters, so the secret gets what is left of one hostapd line.
constexpr std::size_t kMaxRadiusSecret =
    ConfigLine::kHostapdLineMax - std::string_view("auth_server_shared_secret=").size();

// Used by ValidateContext, which is stricter than IsValidContext: it allows 32 characters, not 64,
// and no dots.
constexpr std::size_t kMaxContextLength = 32;
// Inclusive bounds for maximum_broadcast in Validate(MACFilterGlobal).
constexpr int kMinBroadcast = 50;
constexpr int kMaxBroadcast = 1000;

}  // namespace

namespace NetworkHandlerDetail {

bool IsValidPassphrase(const std::string& password)
{
    // A 64-character value must be all hex and is never tried as a passphrase. For example, 64
    // printable characters that contain a "z" fail.
    if (password.size() == 64) {
        return IsHex(password);
    }
    return password.size() >= 8 && password.size() <= 63 && IsPrintableASCII(password);
}

bool IsValidContext(const std::string& context)
{
    // A leading dot is refused, which rules out "." and "..". Dots elsewhere pass, so "a.b" is
    // accepted.
    if (context.empty() || context.size() > 64 || context.front() == '.') {
        return false;
    }
    return std::all_of(context.begin(), context.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

std::string ServeProblem(const FeatureSetting& setting)
{
    // The checks run in order and the first failure is returned. Messages give lengths, never the
    // text itself.
    if (!IsValidSSID(setting.ssid)) {
        return Util::StringFormat("invalid ssid, length: %zu", setting.ssid.size());
    }
    const Security& security = setting.security;
    if (security.mode == SecurityMode::Error) {
        return "invalid security mode";
    }
    if (IsPersonal(security.mode) && !IsValidPassphrase(security.password)) {
        return Util::StringFormat("invalid password, length: %zu", security.password.size());
    }
    if (security.mode == SecurityMode::WEP && !IsValidWEPKey(security.password)) {
        return Util::StringFormat("invalid WEP key, length: %zu", security.password.size());
    }
    if (IsEnterprise(security.mode)) {
        if (!IsValidIPAddress(security.ip)) {
            return "invalid RADIUS server address";
        }
        // Inclusive range of TCP/UDP ports, so 0 is refused.
        if (security.port < 1 || security.port > 65535) {
            return Util::StringFormat("invalid RADIUS server port: %d", security.port);
        }
        if (security.password.empty() || kest::text::HasControlChar(security.password)) {
            return Util::StringFormat("invalid RADIUS secret, length: %zu", security.password.size());
        }
        // hostapd reads a longer secret line as two lines and refuses it.
        if (security.password.size() > kMaxRadiusSecret) {
            return Util::StringFormat("RADIUS secret too long for hostapd, length: %zu, at most %zu",
                                      security.password.size(), kMaxRadiusSecret);
        }
    }
    const AdvancedOption& a = setting.advanced_option;
    if (a.dtim < kMinDTIM || a.dtim > kMaxDTIM) {
        return Util::StringFormat("invalid dtim: %d, should be %d to %d", a.dtim, kMinDTIM, kMaxDTIM);
    }
    // 0 is accepted, and values up to kMaxStations inclusive.
    if (setting.max_client_connection < 0 || setting.max_client_connection > kMaxStations) {
        return Util::StringFormat("invalid max client connection: %d, should be 0 to %d",
                                  setting.max_client_connection, kMaxStations);
    }
    if (a.pwd_key_rotation < 0) {
        return Util::StringFormat("invalid key rotation interval: %d", a.pwd_key_rotation);
    }
    // With the schedule on, a text of the wrong length cannot tell when the
    // access point should be on the air.
    if (setting.schedule.enable && setting.schedule.scheduler.size() != ScheduleHelper::kSlotsPerWeek) {
        return Util::StringFormat("scheduler size is not equal %zu", static_cast<std::size_t>(ScheduleHelper::kSlotsPerWeek));
    }
    // An empty string means hostapd can serve the setting.
    return {};
}

bool IsValidPIN(const std::string& pin)
{
    // A 4-digit PIN only needs digits. Every other length, including 8, goes to
    // WifiUtils::IsValidWPS_PIN.
    if (pin.size() == 4) {
        return std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    return WifiUtils::IsValidWPS_PIN(pin);
}

bool IsMACText(const std::string& text)
{
    // Six hex pairs and five colons. Positions 2, 5, 8, 11 and 14 (i % 3 == 2) must be ":", so
    // "aa:BB:cc:dd:ee:ff" passes and "aa-bb-cc-dd-ee-ff" fails.
    if (text.size() != 17) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace NetworkHandlerDetail

void NetworkHandler::Validate(const NetworkCreateInput& input) const
{
    // Only the SSID and a WPA passphrase are checked here. WEP keys and RADIUS fields go through
    // ServeProblem once the network is a full NetworkSetting.
    if (!IsValidSSID(input.ssid)) {
        throw InvalidArgument("invalid ssid, length: %zu", input.ssid.size());
    }
    if (!IsValidPassphrase(input.password)) {
        throw InvalidArgument("invalid password, length: %zu", input.password.size());
    }
}

void NetworkHandler::Validate(int networkId, const FeatureSetting& setting, bool inUse) const
{
    const Schedule& schedule = setting.schedule;
    // The schedule checks run on every setting, in use or not, and the scheduler length is
    // required even when the schedule is off.
    if (schedule.mode == ScheduleMode::Error) {
        throw InvalidArgument("schedule mode is invalid, network id: %d", networkId);
    }
    if (schedule.scheduler.size() != kSchedulerSize) {
        throw InvalidArgument("scheduler size is not equal %zu, network id: %d", kSchedulerSize, networkId);
    }
    if (schedule.valid_for_hours < 0) {
        throw InvalidArgument("valid hours is invalid, network id: %d", networkId);
    }
    // Texts that end up on a configuration line never carry a line break or
    // a NUL, whether the setting is in use or not.
    if (kest::text::HasControlChar(setting.ssid) || kest::text::HasControlChar(setting.security.password) ||
        kest::text::HasControlChar(setting.security.ip)) {
        throw InvalidArgument("control character in ssid, password or server address, network id: %d", networkId);
    }
    // A setting the network does not use (the per-radio ones under smart
    // connect, the smart-connect one without it) is kept as sent; it is
    // checked when it comes into use.
    if (!inUse) {
        return;
    }
    const std::string problem = ServeProblem(setting);
    if (!problem.empty()) {
        throw InvalidArgument("%s, network id: %d", problem.c_str(), networkId);
    }
}

void NetworkHandler::Validate(const NetworkSetting& network) const
{
    // A Primary or Guest type must carry its fixed id. Any other type than Error may use any id.
    if (network.type == NetworkType::Primary && network.id != kPrimaryNetworkID) {
        throw InvalidArgument("invalid primary network with id: %d", network.id);
    }
    if (network.type == NetworkType::Guest && network.id != kGuestNetworkID) {
        throw InvalidArgument("invalid guest network with id: %d", network.id);
    }
    if (network.type == NetworkType::Error) {
        throw InvalidArgument("invalid network type with id: %d", network.id);
    }
    // The smart-connect setting is in use only with smart connect on, and each per-radio setting
    // only with it off.
    Validate(network.id, network.feature_setting_sc, network.enable_smart_connect);
    for (const auto& setting : network.feature_settings) {
        Validate(network.id, setting, !network.enable_smart_connect);
        // Each per-radio band must be one of the radios in ptrRadioSettings_, even when that
        // setting is not in use.
        const bool known =
            std::any_of(ptrRadioSettings_->begin(), ptrRadioSettings_->end(),
                        [&setting](const RadioSetting& r) { return r.radio_frequency == setting.radio_frequency; });
        if (!known) {
            throw InvalidArgument("invalid radio frequency: %d, with id: %d",
                                  static_cast<int>(setting.radio_frequency), network.id);
        }
    }
}

void NetworkHandler::Validate(const std::vector<NetworkSetting>& networks) const
{
    // An id is also an interface slot: two networks with one id would share
    // their access points.
    std::set<int> ids;
    // Each network is fully checked before its id is recorded, so the first bad network or
    // repeated id refuses the whole list.
    for (const auto& network : networks) {
        Validate(network);
        if (!ids.insert(network.id).second) {
            throw InvalidArgument("duplicate network id: %d", network.id);
        }
    }
}

void NetworkHandler::ValidateBridge(const std::string& bridge)
{
    // ReloadClientIsolation calls this before the bridge name goes into an ebtables command.
    if (!IsValidInterfaceName(bridge)) {
        throw InvalidArgument("invalid bridge name, length: %zu", bridge.size());
    }
}

// These wrappers make the file's private checks callable through the class.
bool NetworkHandler::IsValidSSIDValue(const std::string& ssid) { return IsValidSSID(ssid); }

bool NetworkHandler::IsValidPassphraseValue(const std::string& password) { return IsValidPassphrase(password); }

bool NetworkHandler::IsValidWEPKeyValue(const std::string& key) { return IsValidWEPKey(key); }

bool NetworkHandler::HasControlCharacters(const std::string& text) { return kest::text::HasControlChar(text); }

void NetworkHandler::ValidateContext(const std::string& context)
{
    // Explicit ASCII ranges instead of std::isalnum, so the locale cannot widen the set. Dots are
    // refused, unlike in IsValidContext.
    const bool plain = !context.empty() && context.size() <= kMaxContextLength &&
                       std::all_of(context.begin(), context.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '_' || c == '-';
                       });
    if (!plain) {
        throw InvalidArgument("invalid context name, length: %zu", context.size());
    }
}

void NetworkHandler::Validate(const WPSSetting& wps) const
{
    const int id = wps.main_network.network_id;
    // Accepts -1 through kMaxNetworks - 1.
    if (id < -1 || id >= kMaxNetworks) {
        throw InvalidArgument("invalid wps network id: %d", id);
    }
    const RadioFrequency band = wps.main_network.radio_frequency;
    // A value that Util::EnumName gives no name for is refused, as well as Error.
    if (band == RadioFrequency::Error || Util::EnumName(band).empty()) {
        throw InvalidArgument("invalid wps radio frequency: %d", static_cast<int>(band));
    }
    // The PIN is written into the access points' configuration.
    if (!wps.ap_pin.pin.empty() && !IsValidPIN(wps.ap_pin.pin)) {
        // An empty PIN is accepted and skips the check.
        throw InvalidArgument("invalid wps ap pin, length: %zu", wps.ap_pin.pin.size());
    }
}

void NetworkHandler::Validate(const MACFilterGlobal& global) const
{
    // Both bounds are inclusive: 50 and 1000 pass, 49 fails.
    if (global.maximum_broadcast < kMinBroadcast || global.maximum_broadcast > kMaxBroadcast) {
        throw InvalidArgument("invalid value of maximum broadcast.");
    }
}

void NetworkHandler::Validate(const MACFilterProfile& profile) const
{
    if (profile.name.empty()) {
        throw InvalidArgument("mac filter profile's name can't be empty.");
    }
    const int action = static_cast<int>(profile.action);
    // The action is checked as a number, so a value outside both enumerators, such as 2, is
    // refused.
    if (action != 0 && action != 1) {
        throw InvalidArgument("mac filter profile's action is invalid. %d", action);
    }
}

void NetworkHandler::Validate(const std::vector<MACFilterProfile>& profiles) const
{
    // The first bad profile throws and stops the walk.
    for (const auto& profile : profiles) {
        Validate(profile);
    }
}

}  // namespace KEST::Wifi::Daemon
