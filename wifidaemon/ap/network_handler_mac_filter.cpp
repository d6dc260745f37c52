// MAC-filter profiles, the global block list and broadcast-storm prevention:
// per-station rate limits in the ebtables broute table whose excess is
// reported over netlink and ends with the station blocked.
#include <syslog.h>

#include <algorithm>
#include <cctype>

#include "ap/network_handler.hpp"
#include "kest/src_path.hpp"
#include "misc/log_handler.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/exec.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::RadioFrequency;

namespace {

constexpr int kMinBroadcast = 50;
constexpr int kMaxBroadcast = 1000;
constexpr const char* kInterfaceChain = "WIFI_INTERFACE_CHAIN";
constexpr const char* kDenyChain = "WIFI_BROADCAST_DENY";
constexpr const char* kNetlinkText = "wireless.deny.ether.host";
constexpr const char* kIptablesOwner = "kestwifidaemon";
constexpr const char* kNotifyFormat =
    "/usr/kest/bin/kestpvxnotify @administrators pvxnotify:system_event "
    "router_wireless:mac_filter_block_broadcast_mac %s";

// "xx:xx:xx:xx:xx:xx" in hexadecimal: the only text that may reach a
// command line as a station address.
bool IsMACText(const std::string& text)
{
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

// Every mac_filter of the networks (smart-connect and per-radio settings).
template <typename Visit>
void ForEachFilter(std::vector<NetworkSetting>& networks, Visit visit)
{
    for (auto& network : networks) {
        visit(network.feature_setting_sc.mac_filter);
        for (auto& setting : network.feature_settings) {
            visit(setting.mac_filter);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Validation and lookup

void NetworkHandler::Validate(const MACFilterGlobal& global) const
{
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
    if (action != 0 && action != 1) {
        throw InvalidArgument("mac filter profile's action is invalid. %d", action);
    }
}

void NetworkHandler::Validate(const std::vector<MACFilterProfile>& profiles) const
{
    for (const auto& profile : profiles) {
        Validate(profile);
    }
}

MACFilterGlobal NetworkHandler::GetMACFilterGlobal() const
{
    return miscSetting_.mac_filter_global;
}

std::vector<MACFilterProfile> NetworkHandler::GetMACFilterProfiles() const
{
    return miscSetting_.mac_filter_profiles;
}

MACFilterProfile NetworkHandler::GetMACFilterProfile(int profileId) const
{
    for (const auto& profile : miscSetting_.mac_filter_profiles) {
        if (profile.id == profileId) {
            return profile;
        }
    }
    throw RuntimeError("MAC filter profile %d is not eixsted.", profileId);
}

bool NetworkHandler::IsExistedMACFilterProfile(int profileId) const
{
    const auto& profiles = miscSetting_.mac_filter_profiles;
    return std::any_of(profiles.begin(), profiles.end(),
                       [profileId](const MACFilterProfile& p) { return p.id == profileId; });
}

// ---------------------------------------------------------------------------
// Profiles

int NetworkHandler::CreateMACFilterProfile(const MACFilterProfile& profile, bool applyToAll)
{
    const int id = CreateMACFilterProfile(MACFilterProfile(profile));
    if (applyToAll) {
        const std::vector<NetworkSetting> old = networks_;
        ApplyMACFilterToAll(id);
        UpdateNetworks(old);
    }
    return id;
}

int NetworkHandler::CreateMACFilterProfile(MACFilterProfile profile)
{
    Validate(profile);
    auto& profiles = miscSetting_.mac_filter_profiles;
    // Profiles are kept in ascending id order: the first position that does
    // not hold its own index is the smallest free id.
    std::size_t position = 0;
    while (position < profiles.size() && profiles[position].id == static_cast<int>(position)) {
        ++position;
    }
    profile.id = static_cast<int>(position);
    const std::string name = profile.name;
    profiles.insert(profiles.begin() + static_cast<std::ptrdiff_t>(position), std::move(profile));
    SaveToFile();
    LogHandler::MACFilterSettingCreated(name);
    return static_cast<int>(position);
}

void NetworkHandler::ApplyMACFilterToAll(int profileId)
{
    const MACFilterProfile profile = GetMACFilterProfile(profileId);
    ForEachFilter(networks_, [profileId](MACFilter& filter) { filter.profile_id = profileId; });
    SaveToFile();
    LogHandler::MACFilterAppiedToAllNetwork(profile.name);
}

void NetworkHandler::ModifyMACFilterProfile(const MACFilterProfile& profile)
{
    UpdateMACFilterProfile(profile);
}

void NetworkHandler::UpdateMACFilterProfile(MACFilterProfile profile)
{
    Validate(profile);
    auto& profiles = miscSetting_.mac_filter_profiles;
    const auto it = std::find_if(profiles.begin(), profiles.end(),
                                 [&profile](const MACFilterProfile& p) { return p.id == profile.id; });
    if (it == profiles.end()) {
        throw InvalidArgument("MAC filter profile %d is not existed.", profile.id);
    }
    const MACFilterProfile old = *it;
    *it = profile;
    SaveToFile();
    if (old.name != profile.name) {
        LogHandler::MACFilterSettingNameChanged(old.name, profile.name);
    } else {
        LogHandler::MACFilterSettingModified(profile.name);
    }
    const std::vector<NetworkSetting> networks = networks_;
    for (const auto& network : networks) {
        bool uses = network.feature_setting_sc.mac_filter.profile_id == profile.id;
        for (const auto& setting : network.feature_settings) {
            uses = uses || setting.mac_filter.profile_id == profile.id;
        }
        if (uses) {
            UpdateNetwork(network, network);
        }
    }
}

void NetworkHandler::DeleteMACFilterProfiles(const std::set<int>& profileIds)
{
    DeleteMACFilterProfilesFromNetwork(profileIds);
}

void NetworkHandler::DeleteMACFilterProfilesFromNetwork(const std::set<int>& profileIds)
{
    // All or nothing: an unknown id refuses the whole call before anything
    // is detached or removed.
    for (const int id : profileIds) {
        if (!IsExistedMACFilterProfile(id)) {
            throw InvalidArgument("MAC filter profile %d is not existed.", id);
        }
    }
    const std::vector<NetworkSetting> old = networks_;
    auto& profiles = miscSetting_.mac_filter_profiles;
    std::vector<std::string> names;
    for (const int id : profileIds) {
        ForEachFilter(networks_, [id](MACFilter& filter) {
            if (filter.profile_id == id) {
                filter.profile_id = -1;
            }
        });
        const auto it =
            std::find_if(profiles.begin(), profiles.end(), [id](const MACFilterProfile& p) { return p.id == id; });
        names.push_back(it->name);
        profiles.erase(it);
    }
    SaveToFile();
    for (const auto& name : names) {
        LogHandler::MACFilterSettingDeleted(name);
    }
    UpdateNetworks(old);
}

// ---------------------------------------------------------------------------
// Global list

void NetworkHandler::SetMACFilterGlobal(const MACFilterGlobal& global)
{
    Validate(global);
    MACFilterGlobal& stored = miscSetting_.mac_filter_global;
    const bool limitChanged = global.maximum_broadcast != stored.maximum_broadcast;
    stored.devices = global.devices;
    stored.enable_prevent_broadcast = global.enable_prevent_broadcast;
    stored.maximum_broadcast = global.maximum_broadcast;
    SaveToFile();
    LogHandler::MACFilterGlobalModified();
    UpdateNetworks(networks_);
    UpdateBroadcast(limitChanged);
}

// ---------------------------------------------------------------------------
// Broadcast-storm prevention

void NetworkHandler::HandleBroadcastDeviceRule(const std::string& action, const std::string& mac, int limit) const
{
    if (action != "-A" && action != "-D") {
        throw InvalidArgument("invalid broadcast rule action, length: %zu", action.size());
    }
    if (!IsMACText(mac)) {
        throw InvalidArgument("invalid mac address, length: %zu", mac.size());
    }
    const auto [status, output] = Util::Exec(Util::StringFormat(
        "%s -t broute %s %s -s %s ! --limit %d/s --limit-burst %d -j netlink --netlink-wireless %s", kEbtables,
        action.c_str(), kDenyChain, mac.c_str(), limit, limit, kNetlinkText));
    if (status != 0 && action != "-D") {
        syslog(LOG_ERR, "%s:%d Failed to handle broadcast device rule, action: %s, mac: %s, error: %s", KEST_SRC,
               __LINE__, action.c_str(), mac.c_str(), output.c_str());
    }
}

void NetworkHandler::OnDeviceAssociate(const Util::MACAddress& mac)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        HandleBroadcastDeviceRule("-A", mac.ToString(), global.maximum_broadcast);
    }
}

void NetworkHandler::OnDeviceDeassociate(const Util::MACAddress& mac)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        HandleBroadcastDeviceRule("-D", mac.ToString(), global.maximum_broadcast);
    }
}

void NetworkHandler::ApplyBroadcastRules()
{
    const auto run = [](const std::string& piece) {
        const auto [status, output] = Util::Exec(Util::StringFormat("%s -t broute %s", kEbtables, piece.c_str()));
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Failed to apply broadcast rules, error: %s", KEST_SRC, __LINE__, output.c_str());
        }
    };
    run(Util::StringFormat("-N %s", kInterfaceChain));
    run(Util::StringFormat("-N %s", kDenyChain));
    run(Util::StringFormat("-A %s -j %s", "BROUTING", kInterfaceChain));
    run(Util::StringFormat("-A %s -d Broadcast -i %s -j %s", kInterfaceChain, "wlan+", kDenyChain));
    // Stations that associated before the rules existed; a driver that
    // cannot list them leaves them to their next association.
    const int limit = miscSetting_.mac_filter_global.maximum_broadcast;
    std::vector<DeviceInfo> devices;
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { devices = GetDeviceInfos(); });
    for (const auto& device : devices) {
        HandleBroadcastDeviceRule("-A", device.mac_address.ToString(), limit);
    }
}

void NetworkHandler::ClearBroadcastRules()
{
    const auto run = [](const std::string& piece) {
        const auto [status, output] = Util::Exec(Util::StringFormat("%s -t broute %s", kEbtables, piece.c_str()));
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Failed to clear broadcast rules, error: %s", KEST_SRC, __LINE__, output.c_str());
        }
    };
    run(Util::StringFormat("-D %s -j %s", "BROUTING", kInterfaceChain));
    run(Util::StringFormat("-F %s", kDenyChain));
    run(Util::StringFormat("-F %s", kInterfaceChain));
    run(Util::StringFormat("-X %s", kDenyChain));
    run(Util::StringFormat("-X %s", kInterfaceChain));
}

void NetworkHandler::UpdateBroadcast(bool limitChanged)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        if (!limitChanged && broadcastRulesApplied_) {
            return;
        }
        Util::Exec(Util::StringFormat("%s --insmod %s %s %s %s", kIptablesTool, kIptablesOwner, "ebtable_broute.ko",
                                      "ebt_netlink.ko", "ebt_limit.ko"));
        if (limitChanged) {
            ClearBroadcastRules();
        }
        ApplyBroadcastRules();
        broadcastRulesApplied_ = true;
    } else if (broadcastRulesApplied_) {
        ClearBroadcastRules();
        broadcastRulesApplied_ = false;
    }
}

bool NetworkHandler::OnDeviceBlock(const Util::MACAddress& mac)
{
    auto& devices = miscSetting_.mac_filter_global.devices;
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&mac](const MACFilterDevice& d) { return d.mac_address == mac; });
    if (known) {
        return false;
    }
    devices.push_back(MACFilterDevice{kBlockedByStormName, mac});
    SaveToFile();
    const std::string text = mac.ToString();
    SendBroadcastStormNotify(text);
    for (const auto& network : networks_) {
        if (network.enable_smart_connect && !network.feature_setting_sc.enable) {
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (network.enable_smart_connect) {
                FeatureSetting sc = network.feature_setting_sc;
                sc.radio_frequency = setting.radio_frequency;
                ReloadMACFilter(sc, network.id);
            } else if (setting.enable) {
                ReloadMACFilter(setting, network.id);
            }
        }
    }
    HandleBroadcastDeviceRule("-D", text, miscSetting_.mac_filter_global.maximum_broadcast);
    return true;
}

void NetworkHandler::SendBroadcastStormNotify(const std::string& mac) const
{
    LogHandler::BlockByBroadcastStorm(mac);
    if (!IsMACText(mac)) {
        throw InvalidArgument("invalid mac address, length: %zu", mac.size());
    }
    const auto [status, output] = Util::Exec(Util::StringFormat(kNotifyFormat, mac.c_str()));
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to send notify for broadcast storm block, mac: %s, error: %s", KEST_SRC,
               __LINE__, mac.c_str(), output.c_str());
    }
}

}  // namespace KEST::Wifi::Daemon
