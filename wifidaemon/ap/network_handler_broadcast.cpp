/*
 * Station MACs get one rate rule each when they associate and lose it when they leave.
 * UpdateBroadcast builds or tears down the chains holding these rules according to the prevention
 * switch and the per-second limit. ApplyBroadcastRules and ClearBroadcastRules run ebtables
 * commands in the broute table, logging failures without stopping. broadcastRulesApplied_ records
 * whether the chains are in place, so they are not built twice or cleared when absent.
 * OnDeviceBlock ends the path: it stores the station as a blocked MAC-filter device, notifies
 * administrators, reloads every MAC filter and drops the station's rate rule.
 */
#include "ap/network_handler.hpp"

// Broadcast-storm prevention: per-station rate limits in the ebtables
// broute table whose excess is reported over netlink and ends with the
// station blocked.

#include <syslog.h>

#include <algorithm>

#include "kest/src_path.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "misc/log_handler.hpp"
#include "network_handler_internal.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/exec.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using namespace NetworkHandlerDetail;

namespace {

// Jumped to from BROUTING; it sends broadcast frames arriving on any wlan interface into the deny
// chain.
constexpr const char* kInterfaceChain = "WIFI_INTERFACE_CHAIN";
// Holds one rate rule per associated station.
constexpr const char* kDenyChain = "WIFI_BROADCAST_DENY";
// Text the netlink target attaches to each frame over the limit.
constexpr const char* kNetlinkText = "wireless.deny.ether.host";

// The MAC is put in at %s by StringFormat; the caller checks it first.
constexpr const char* kNotifyFormat =
    "/usr/kest/bin/kestpvxnotify @administrators pvxnotify:system_event "
    "router_wireless:mac_filter_block_broadcast_mac %s";

}  // namespace

// Action is -A to add or -D to delete, and both it and the MAC are checked before they become part
// of the shell command. With limit 100 the rule reads a negated --limit 100/s --limit-burst 100. A
// station's broadcasts up to that rate pass, and each frame beyond it goes to the netlink target.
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
    // A failed delete is not logged, since the station's rule may already be gone, for example
    // after ClearBroadcastRules flushed the chain.
    if (status != 0 && action != "-D") {
        syslog(LOG_ERR, "%s:%d Failed to handle broadcast device rule, action: %s, mac: %s, error: %s", KEST_SRC,
               __LINE__, action.c_str(), mac.c_str(), output.c_str());
    }
}

// Nothing is added while prevention is off; ApplyBroadcastRules covers stations already associated
// when it is switched on.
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
    // Errors, such as a chain that already exists, are logged and the next step still runs.
    const auto run = [](const std::string& piece) {
        const auto [status, output] = Util::Exec(Util::StringFormat("%s -t broute %s", kEbtables, piece.c_str()));
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Failed to apply broadcast rules, error: %s", KEST_SRC, __LINE__, output.c_str());
        }
    };
    run(Util::StringFormat("-N %s", kInterfaceChain));
    run(Util::StringFormat("-N %s", kDenyChain));
    // Each call appends another jump; UpdateBroadcast calls this only when broadcastRulesApplied_
    // is false or after clearing the rules first.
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
    // The jump from BROUTING is removed first and both chains are flushed before -X, because
    // ebtables refuses to delete a chain that is still referenced or not empty.
    run(Util::StringFormat("-D %s -j %s", "BROUTING", kInterfaceChain));
    run(Util::StringFormat("-F %s", kDenyChain));
    run(Util::StringFormat("-F %s", kInterfaceChain));
    run(Util::StringFormat("-X %s", kDenyChain));
    run(Util::StringFormat("-X %s", kInterfaceChain));
}

// limitChanged forces a rebuild so every station rule carries the new limit; otherwise rules
// already applied are left as they are. Turning prevention off clears the chains only if they were
// applied.
void NetworkHandler::UpdateBroadcast(bool limitChanged)
{
    const MACFilterGlobal& global = miscSetting_.mac_filter_global;
    if (global.enable_prevent_broadcast) {
        if (!limitChanged && broadcastRulesApplied_) {
            return;
        }
        // Loads the broute, netlink and limit modules that the rules use before any rule is built.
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

// Returns true only when the station is added now; a station already in the device list returns
// false after the filters are reloaded.
bool NetworkHandler::OnDeviceBlock(const Util::MACAddress& mac)
{
    auto& devices = miscSetting_.mac_filter_global.devices;
    const bool known = std::any_of(devices.begin(), devices.end(),
                                   [&mac](const MACFilterDevice& d) { return d.mac_address == mac; });
    if (known) {
        // Stored already, but its deny lists may have failed then: write and
        // load them again, so the answer says whether they hold it now.
        ReloadAllMACFilters();
        return false;
    }
    // The device is saved before the notify and the reload; the rate rule is removed last, as the
    // station is now held by the deny lists instead.
    devices.push_back(MACFilterDevice{kBlockedByStormName, mac});
    SaveToFile();
    const std::string text = mac.ToString();
    SendBroadcastStormNotify(text);
    ReloadAllMACFilters();
    HandleBroadcastDeviceRule("-D", text, miscSetting_.mac_filter_global.maximum_broadcast);
    return true;
}

// Smart-connect networks that are off are skipped. A smart-connect network that is on is reloaded
// once per band, with its shared setting relabelled to that band; other networks reload only their
// enabled bands.
void NetworkHandler::ReloadAllMACFilters() const
{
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
}

void NetworkHandler::SendBroadcastStormNotify(const std::string& mac) const
{
    LogHandler::BlockByBroadcastStorm(mac);
    // Checked because the MAC becomes part of a shell command.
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
