/*
 * Reads the 1.2.5 layout's per-radio key=value files, the WPS file and the hostapd MAC-filter
 * files into the current records. ReadFeatureSetting fills one network's settings from one radio
 * file through GetNetworkValue, which picks the guest variant of each key. MigrateWifiSettings
 * then replaces the guest network's rotation with ReadGuestPasswordRotation's. The MAC-filter
 * readers walk the files through the kestcore section list and hash, each held by a unique_ptr
 * with the library's free function. ReadMACFilterProfiles names profiles with the same constants
 * that FindMACFilterProfileId later matches against each network's policy, so the two must stay in
 * step.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config_updater.hpp"
#include "kestcore/section.h"
#include "kestcore/sz_hash.h"
#include "kestcore/sz_list.h"
#include "kestwifi/helper_error.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "updater_log.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Updater {

using Util::RadioFrequency;

namespace {

// Used both for the section-name list and for each section's key hash.
constexpr int kListCapacity = 8192;

bool IsYes(const std::string& value)
{
    // An exact, case-sensitive match: "Yes", "1" and an empty value all count as false.
    return value == "yes";
}

// These deleters let each unique_ptr free its list or hash on every early return below.
struct ListFree {
    void operator()(PKLIBCSZLIST list) const { KLIBCSzListFree(list); }
};
struct HashFree {
    void operator()(PKLIBCSZHASH hash) const { KLIBCSzHashFree(hash); }
};
using ListPtr = std::unique_ptr<KLIBCSZLIST, ListFree>;
using HashPtr = std::unique_ptr<KLIBCSZHASH, HashFree>;

// Section values come back as written; the old MAC-filter lists quote some
// of them ("desc"), so one pair of surrounding double quotes is dropped.
std::string HashValue(PKLIBCSZHASH hash, const char* key)
{
    const char* value = KLIBCSzHashGetValue(hash, key);
    std::string text = value == nullptr ? std::string() : std::string(value);
    // For example, "\"Office PC\"" becomes "Office PC". A lone quote stays, because it is shorter
    // than two characters, and quotes inside the value are kept.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

// The rotation a network starts with when its file has none: regular, medium,
// every weekday.
PasswordRotation DefaultRotation()
{
    PasswordRotation rotation;
    rotation.enable = false;
    rotation.mode = Util::PasswordRotationMode::RegularRotate;
    rotation.strength = Util::PasswordRotationStrength::Medium;
    // Same "YYYY-MM-DD HH:MM" shape that FormatRotationDate produces, and days 0 through 6.
    rotation.specified_date = "2021-01-01 00:00";
    rotation.regular_rotate_day = "0,1,2,3,4,5,6";
    rotation.enable_notification = false;
    return rotation;
}

constexpr const char* kPrimaryDeny = "Primary Network - Deny";
constexpr const char* kGuestDeny = "Guest Network - Deny";
constexpr const char* kPrimaryAllow = "Primary Network - Allow";
constexpr const char* kGuestAllow = "Guest Network - Allow";

}  // namespace

std::string ConfigUpdater::GetNetworkValue(const std::string& path, bool isGuest, const std::string& key) const
{
    // For the guest network, "ssid" is read as "guest_ssid", but "pmf_mode" is read under its own
    // name.
    if (isGuest && key != "pmf_mode") {
        return GetFileValue(path, "guest_" + key);
    }
    return GetFileValue(path, key);
}

FeatureSetting ConfigUpdater::ReadFeatureSetting(const std::string& path, RadioFrequency band, int32_t profileId,
                                                 bool isGuest) const
{
    const auto value = [&](const char* key) { return GetNetworkValue(path, isGuest, key); };

    FeatureSetting setting;
    // The security mode first: it decides which key holds the secret.
    setting.security.mode = ToSecurityMode(value("security"));
    setting.enable = IsYes(value("enabled"));
    setting.radio_frequency = band;
    setting.ssid = DecodeBase64(value("ssid"));
    setting.display_ssid = IsYes(value("display_ssid"));
    // 256 applies when max_num_client is absent or unreadable as a number; key_rotation and dtim
    // below fall back to 3600 and 4 the same way.
    setting.max_client_connection = ToInt(value("max_num_client"), 256);
    // Only the guest network can get isolation, and only when the file says exactly "no". A
    // missing key leaves isolation off.
    setting.enable_client_isolation = isGuest && value("allow_access_guest") == "no";
    setting.security.password = DecryptString(value(GetPasswordKey(setting.security.mode).c_str()));
    setting.security.ip = value("auth_server_ip");
    setting.security.port = ToInt(value("auth_server_Port"), 0);
    setting.schedule.enable = IsYes(value("schedule_enabled"));
    setting.schedule.mode = Util::ScheduleMode::Customized;
    setting.schedule.scheduler = value("schedule");
    setting.schedule.valid_for_hours = 0;
    setting.schedule.reset_valid_for = false;
    setting.mac_filter.profile_id = profileId;
    // The guest network's rotation is replaced afterwards by ReadGuestPasswordRotation.
    setting.password_rotation = DefaultRotation();

    AdvancedOption& advanced = setting.advanced_option;
    advanced.pmf_mode = ToPMFMode(value("pmf_mode"));
    advanced.enable_a_mpdu = IsYes(value("ampdu"));
    advanced.enable_u_apsd = IsYes(value("uapsd_enable"));
    advanced.enable_mu_mimo = IsYes(value("ap_mumimo"));
    advanced.enable_802_11r = IsYes(value("ap_enable_11r"));
    advanced.enable_multicast_trans = IsYes(value("ap_mcast_translating"));
    advanced.enable_regional_compat = IsYes(value("country_abbrev_override_enable"));
    advanced.enable_ap_isolation = IsYes(value("ap_isolation"));
    // On for every network, whatever the file says.
    advanced.enable_ofdma = true;
    advanced.enable_extended_nss = IsYes(value("enable_ext_nss"));
    advanced.disable_802_11v = IsYes(value("sc_disable_legacy_steering"));
    advanced.pwd_key_rotation = ToInt(value("key_rotation"), 3600);
    advanced.dtim = ToInt(value("dtim"), 4);
    return setting;
}

std::string ConfigUpdater::GetGuestRotationValue(const std::string& path, const std::string& suffix) const
{
    // Builds the full key itself, e.g. suffix "date" gives "guest_pwd_rotate_date", without
    // GetNetworkValue's "guest_" prefixing.
    return GetFileValue(path, "guest_pwd_rotate_" + suffix);
}

PasswordRotation ConfigUpdater::ReadGuestPasswordRotation(const std::string& path) const
{
    const auto value = [&](const char* suffix) { return GetGuestRotationValue(path, suffix); };
    PasswordRotation rotation;
    rotation.enable = IsYes(value("enable"));
    rotation.mode = ToPasswordRotationMode(value("date_type"));
    rotation.strength = ToPasswordRotationStrength(value("strength"));
    rotation.specified_date = FormatRotationDate(value("date"), value("hour"), value("minute"));
    rotation.regular_rotate_day = value("week_day");
    rotation.enable_notification = IsYes(value("notify_enable"));
    // A missing mail list gives an empty vector, since SplitString returns nothing for empty text.
    rotation.notify_mails = SplitString(value("mail_list"), ",");
    return rotation;
}

std::string ConfigUpdater::FormatRotationDate(const std::string& date, const std::string& hour,
                                              const std::string& minute) const
{
    int32_t year = 2021;
    int32_t month = 1;
    int32_t day = 1;
    const std::vector<std::string> pieces = SplitString(date, "/");
    // Only a date of exactly three "/"-separated parts replaces 2021-01-01. For example,
    // "2023/7/4" with hour "9" and minute "5" gives "2023-07-04 09:05". Pieces that are not
    // numbers become 0.
    if (pieces.size() == 3) {
        year = ToInt(pieces[0], 0);
        month = ToInt(pieces[1], 0);
        day = ToInt(pieces[2], 0);
    }
    return Util::StringFormat("%.4d-%.2d-%.2d %.2d:%.2d", year, month, day, ToInt(hour, 0), ToInt(minute, 0));
}

std::vector<std::string> ConfigUpdater::SplitString(const std::string& text, const std::string& delimiters) const
{
    std::vector<std::string> pieces;
    // Empty text yields no pieces rather than one empty piece. Inside the text, "a,,b" yields "a",
    // "", "b", and a trailing delimiter adds a trailing empty piece.
    if (text.empty()) {
        return pieces;
    }
    try {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = text.find_first_of(delimiters, start);
            if (end == std::string::npos) {
                pieces.push_back(text.substr(start));
                break;
            }
            pieces.push_back(text.substr(start, end - start));
            // Each character of `delimiters` splits on its own; the string is treated as a set,
            // not a sequence.
            start = end + 1;
        }
    } catch (const std::exception&) {
        UPDATER_LOG(LOG_ERR, "Failed to split string: %s", text.c_str());
        pieces.clear();
    }
    return pieces;
}

std::pair<bool, std::string> ConfigUpdater::ReadWPSAPPin() const
{
    const bool enable = IsYes(GetFileValue(Paths::kWpsFile, "is_wps_ap_pin_enabled"));
    // The PIN falls back to the WifiUtils default; the switch is read independently of it.
    return {enable, GetFileValue(Paths::kWpsFile, "wps_ap_pin", Util::WifiUtils::GetDefaultWPS_AP_PIN())};
}

MACFilterGlobal ConfigUpdater::ReadMACFilterGlobal() const
{
    MACFilterGlobal global;
    try {
        global.enable_prevent_broadcast = IsYes(GetFileValue(Paths::kMacFilterSetting, "broadcast_detect_enabled"));
        // std::stoi throws on an empty or non-numeric threshold. Any failure in either read sets
        // both fields to off and 100.
        global.maximum_broadcast = std::stoi(GetFileValue(Paths::kMacFilterSetting, "broadcast_threshold"));
    } catch (...) {
        global = MACFilterGlobal{};
        global.enable_prevent_broadcast = false;
        global.maximum_broadcast = 100;
    }
    return global;
}

std::vector<MACFilterDevice> ConfigUpdater::ReadMACFilterDevices(const std::string& path) const
{
    std::vector<MACFilterDevice> devices;
    ListPtr sections(KLIBCSzListAlloc(kListCapacity));
    if (!sections) {
        UPDATER_LOG(LOG_ERR, "Failed to allocate memory");
        return devices;
    }
    PKLIBCSZLIST list = sections.get();
    const int count = KLIBCFileEnumSection(path.c_str(), &list);
    // The enumeration may hand back a different list pointer. The unique_ptr then adopts the
    // returned list, so that list is the one freed.
    if (list != sections.get()) {
        sections.release();
        sections.reset(list);
    }
    // A negative count means enumeration failed; the result is an empty list.
    if (count < 0) {
        UPDATER_LOG(LOG_ERR, "Failed to enum section from %s", path.c_str());
        return devices;
    }
    for (int i = 0; i < count; ++i) {
        const char* name = KLIBCSzListGet(sections.get(), i);
        if (name == nullptr) {
            continue;
        }
        // A fresh hash per section: a device never takes a key it lacks
        // from the section before it.
        HashPtr hash(KLIBCSzHashAlloc(kListCapacity));
        if (!hash) {
            UPDATER_LOG(LOG_ERR, "Failed to allocate memory");
            // A failed allocation stops the walk and returns the devices gathered so far.
            return devices;
        }
        // Sections that cannot be read, or that have no keys, are skipped.
        if (KLIBCFileGetSection(path.c_str(), name, hash.get()) <= 0) {
            continue;
        }
        // Disabled entries are dropped, not carried over as disabled devices.
        if (!IsYes(HashValue(hash.get(), "enable"))) {
            continue;
        }
        MACFilterDevice device;
        device.name = HashValue(hash.get(), "desc");
        try {
            device.mac_address = Util::MACAddress(HashValue(hash.get(), "mac"));
        } catch (const Util::HelperError&) {
            // One unreadable entry must not cost the rest of the list.
            UPDATER_LOG(LOG_ERR, "Skip device [%s] of %s: invalid MAC address", name, path.c_str());
            continue;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

std::vector<MACFilterProfile> ConfigUpdater::ReadMACFilterProfiles() const
{
    // Guest profiles are made unless the guest policy is exactly "disabled"; any other value, an
    // empty one included, creates them.
    const bool wantGuest = GetFileValue(Paths::kMacFilterGuestInfo, "policy") != "disabled";
    std::vector<MACFilterProfile> profiles;
    // Ids run from 0 in creation order. With both lists and guest profiles this gives Primary Deny
    // 0, Guest Deny 1, Primary Allow 2 and Guest Allow 3. Without guest profiles it gives 0 and 1.
    int32_t nextId = 0;
    const auto addProfiles = [&](const char* path, const char* primaryName, const char* guestName,
                                 MACFilterAction action) {
        if (!IsPresent(path)) {
            return;
        }
        std::vector<MACFilterDevice> devices = ReadMACFilterDevices(path);
        // A file with no enabled, valid device yields no profile at all.
        if (devices.empty()) {
            return;
        }
        // The primary profile copies the devices, so the guest profile can then take them by move.
        profiles.push_back(MACFilterProfile{nextId++, primaryName, action, devices});
        if (wantGuest) {
            profiles.push_back(MACFilterProfile{nextId++, guestName, action, std::move(devices)});
        }
    };
    addProfiles(Paths::kMacFilterDeny, kPrimaryDeny, kGuestDeny, MACFilterAction::Deny);
    addProfiles(Paths::kMacFilterAllow, kPrimaryAllow, kGuestAllow, MACFilterAction::Allow);
    return profiles;
}

int32_t ConfigUpdater::FindMACFilterProfileId(const std::vector<MACFilterProfile>& profiles, bool isGuest) const
{
    // The primary network reads mf.info and the guest network reads mf_guest.info.
    const std::string policy = GetFileValue(isGuest ? Paths::kMacFilterGuestInfo : Paths::kMacFilterInfo, "policy");
    const char* wanted = nullptr;
    if (policy == "deny") {
        wanted = isGuest ? kGuestDeny : kPrimaryDeny;
    } else if (policy == "allow") {
        wanted = isGuest ? kGuestAllow : kPrimaryAllow;
    } else {
        // Any other policy, such as "disabled" or an empty value, means the network uses no
        // profile (-1).
        return -1;
    }
    for (const auto& profile : profiles) {
        if (profile.name == wanted) {
            return profile.id;
        }
    }
    // Also -1 when the policy names a profile that was never created, e.g. "deny" with
    // mf_deny.conf absent or empty.
    return -1;
}

}  // namespace KEST::Wifi::Updater
