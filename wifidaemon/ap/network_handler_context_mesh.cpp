/*
 * Reacts to the unit entering or leaving a mesh and takes a full set of settings from the mesh
 * controller. It switches between named contexts that each keep their own network file, and turns
 * leftover restore files into context files. Mesh changes reshape each network's per-band settings
 * to the 5 GHz radios in use, restart multicast translation and pass WPS and schedule updates on.
 * UpdateWithMesh and SetContext check input, change memory, save, and only then take down, update
 * or bring up access points tracked in activatedNetworks_.
 */
#include "ap/network_handler.hpp"

// Mesh changes, the controller's settings, topology contexts and the
// restore files of other contexts, for the network handler.

#include <syslog.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "network_handler_internal.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::RadioFrequency;
using Util::ScheduleMode;
using namespace NetworkHandlerDetail;

namespace {

// Folder scanned by UpdateOtherContext for restore files.
constexpr const char* kWifiFolder = "/usr/kest/etc/wifi/";
constexpr const char* kRestoreSuffix = ".restore";

// Serializes the networks in order into a JSON array, the form written to a context's network
// file.
Json::Value ToJson(const std::vector<NetworkSetting>& networks)
{
    Json::Value array(Json::arrayValue);
    for (const auto& network : networks) {
        array.append(JsonSerializer::Serialize(network));
    }
    return array;
}

}  // namespace

std::string NetworkHandler::GetContext() const
{
    return miscSetting_.context;
}

bool NetworkHandler::IsMeshNetwork() const
{
    return ptrGlobalData_->IsMeshNetwork();
}

void NetworkHandler::NotifyMeshChanged(bool isMeshNetwork)
{
    // Entering a mesh stops every lbd and clears the AP PIN; leaving starts them and restores the
    // PIN.
    if (isMeshNetwork) {
        LbdStopAll();
        ClearNetworkAP_PIN();
    } else {
        LbdStartAll();
        UpdateNetworkAP_PIN();
    }
    // Multicast translation depends on the mesh state: switch it off and on
    // again so the driver takes the new state.
    for (const auto& network : networks_) {
        for (const auto& setting : network.feature_settings) {
            // A smart-connect network takes the option from its shared setting, but the interface
            // is still the band's own fronthaul.
            const FeatureSetting& source = network.enable_smart_connect ? network.feature_setting_sc : setting;
            if (!source.advanced_option.enable_multicast_trans) {
                continue;
            }
            Util::Cfg80211Helper helper(InterfaceHelper::GetFronthaul(setting.radio_frequency, network.id));
            helper.SetMulticastTranslation(false, isMeshNetwork);
            helper.Apply();
            helper.SetMulticastTranslation(true, isMeshNetwork);
            helper.Apply();
        }
    }
    UpdateNetworksForMesh(isMeshNetwork);
    UpdateWPSForMesh(isMeshNetwork);
    scheduleHelper_.UpdateMeshChanged(ptrGlobalData_);
}

void NetworkHandler::NotifyBackhaulSwapChanged(bool)
{
    // Only a dual-band unit in a mesh restarts its activated networks.
    if (ptrGlobalData_->IsTriBand() || !ptrGlobalData_->IsMeshNetwork()) {
        return;
    }
    RestartActivatedNetworks();
}

// Tri-band units keep their settings. Entering a mesh splits a 5 GHz setting into 5G_1 and 5G_2: a
// pure dual-band unit copies it to both. Otherwise one band keeps the setting and the other gets
// defaults; when swapped, 5G_2 keeps it and 5G_1 is new. Leaving keeps only the entry the setting
// was kept on, relabelled 5 GHz. 2.4 GHz passes unchanged; any other band, such as 5 GHz outside a
// mesh, is logged and left out.
void NetworkHandler::UpdateNetworksForMesh(bool isMeshNetwork)
{
    if (ptrGlobalData_->IsTriBand()) {
        return;
    }
    const bool swapped = ptrGlobalData_->IsBackhaulSwapped();
    const bool pureDualBand = ptrGlobalData_->IsPureDualBandCombination();
    std::vector<NetworkSetting> networks = networks_;
    for (auto& network : networks) {
        std::vector<FeatureSetting> rebuilt;
        for (const auto& s : network.feature_settings) {
            const RadioFrequency band = s.radio_frequency;
            if (band == RadioFrequency::Band2_4GHz) {
                rebuilt.push_back(s);
            } else if (isMeshNetwork && band == RadioFrequency::Band5GHz) {
                if (pureDualBand) {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_1));
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_2));
                } else if (swapped) {
                    rebuilt.push_back(GenerateFeature(RadioFrequency::Band5GHz_1, network.type));
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_2));
                } else {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz_1));
                    rebuilt.push_back(GenerateFeature(RadioFrequency::Band5GHz_2, network.type));
                }
            } else if (!isMeshNetwork && band == RadioFrequency::Band5GHz_1) {
                if (!swapped) {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz));
                }
            } else if (!isMeshNetwork && band == RadioFrequency::Band5GHz_2) {
                if (swapped) {
                    rebuilt.push_back(WithBand(s, RadioFrequency::Band5GHz));
                }
            } else {
                syslog(LOG_ERR, "%s:%d invalid radio frequency: %d, should be fixed.", KEST_SRC, __LINE__,
                       static_cast<int>(band));
            }
        }
        network.feature_settings = std::move(rebuilt);
    }
    networks_ = networks;
    try {
        SaveToFile();
    } catch (...) {
        // The radios have been reshaped already: the networks must follow
        // them in memory even when the file could not be written. The file
        // is fitted to the radios again when it is next loaded.
        networks_ = std::move(networks);
        throw;
    }
}

// Nothing is stored until all four inputs pass validation.
void NetworkHandler::UpdateWithMesh(const std::vector<NetworkSetting>& networks, const WPSSetting& wps,
                                    const MACFilterGlobal& global, const std::vector<MACFilterProfile>& profiles)
{
    // The controller's settings are checked like a user's before anything
    // of them is stored or reaches a configuration file.
    Validate(global);
    Validate(profiles);
    Validate(networks);
    Validate(wps);

    // Snapshots taken before the overwrite: the old WPS switch, the old networks for diffing, and
    // the old limit that tells UpdateBroadcast whether to rebuild.
    const bool wpsEnabled = wpsSetting_.wps_enable;
    const std::vector<NetworkSetting> old = networks_;
    const int maximumBroadcast = miscSetting_.mac_filter_global.maximum_broadcast;

    // Only these three global fields come from the controller; the rest of mac_filter_global is
    // kept.
    miscSetting_.mac_filter_global.devices = global.devices;
    miscSetting_.mac_filter_global.enable_prevent_broadcast = global.enable_prevent_broadcast;
    miscSetting_.mac_filter_global.maximum_broadcast = global.maximum_broadcast;
    miscSetting_.mac_filter_profiles = profiles;
    networks_ = networks;
    wpsSetting_ = wps;
    UpdateMainWPS();
    SaveToFile();

    // Networks the controller dropped are taken down if they were activated.
    for (const auto& o : old) {
        const bool kept = std::any_of(networks_.begin(), networks_.end(),
                                      [&o](const NetworkSetting& n) { return n.id == o.id; });
        if (kept) {
            continue;
        }
        if (activatedNetworks_.erase(o.id) != 0) {
            DisableNetwork(o);
        }
    }
    // With the WPS switch unchanged, each network is updated from its old setting, and a new id
    // already in activatedNetworks_ is brought up. A change of the switch restarts every activated
    // network instead. The loop runs over a copy, so changes to networks_ made by the calls cannot
    // disturb it.
    if (wpsEnabled == wpsSetting_.wps_enable) {
        const std::vector<NetworkSetting> current = networks_;
        for (const auto& n : current) {
            const auto o = std::find_if(old.begin(), old.end(), [&n](const NetworkSetting& x) { return x.id == n.id; });
            if (o != old.end()) {
                UpdateNetwork(*o, n);
            } else if (activatedNetworks_.count(n.id) != 0) {
                EnableNetwork(n);
            }
        }
    } else {
        RestartActivatedNetworks();
    }
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_, ScheduleMode::Customized)) {
        ToggleNetworksBySchedule(networks_);
    }
    scheduleHelper_.UpdateScheduleTask(networks_);
    scheduleHelper_.UpdatePwdRotationTask(networks_);
    // Rebuilds the broadcast rules only when the limit changed.
    UpdateBroadcast(maximumBroadcast != miscSetting_.mac_filter_global.maximum_broadcast);
}

void NetworkHandler::SetContext(const std::string& context)
{
    ValidateContext(context);
    if (context == miscSetting_.context) {
        return;
    }
    // The access points to take down belong to the networks of the context
    // being left; take them before the switch so a network missing from the
    // new context cannot leave the switch half done.
    std::vector<NetworkSetting> leaving;
    for (const auto& entry : activatedNetworks_) {
        const auto it = std::find_if(networks_.begin(), networks_.end(),
                                     [&entry](const NetworkSetting& n) { return n.id == entry.first; });
        if (it != networks_.end()) {
            leaving.push_back(*it);
        }
    }
    ContextSwitchNetworks(context);
    miscSetting_.context = context;
    SaveToFile();
    for (const auto& network : leaving) {
        DisableNetwork(network);
    }
    // Every access point of the old context is down, so none counts as activated; the new
    // context's networks are not brought up here.
    activatedNetworks_.clear();
}

// Networks come from the context's file fitted to the present radios, with each system default
// network replacing the entry of the same id. A default id absent from the file is not added. Any
// exception while loading leaves only the system defaults.
void NetworkHandler::ContextSwitchNetworks(const std::string& context)
{
    const std::vector<NetworkSetting> keep = GetSystemDefaultNetworks();
    try {
        std::vector<NetworkSetting> networks = GenerateRestoreNetworks(
            RestoreUtils::LoadFile<std::vector<NetworkSetting>>(GetNetworkFilePath(context)));
        for (const auto& k : keep) {
            for (auto& n : networks) {
                if (n.id == k.id) {
                    n = k;
                }
            }
        }
        networks_ = std::move(networks);
    } catch (const std::exception&) {
        syslog(LOG_ERR, "%s:%d Failed to get network of context [%s], use default.", KEST_SRC, __LINE__,
               context.c_str());
        networks_ = keep;
    }
}

// Reads the context's network file without fitting it. A file that fails to parse throws, and a
// missing one yields the ids of the system default networks.
std::set<int> NetworkHandler::GetNetworkIDs(const std::string& context) const
{
    ValidateContext(context);
    std::set<int> ids;
    const std::string path = GetNetworkFilePath(context);
    if (std::filesystem::exists(std::filesystem::status(path))) {
        const auto networks =
            JsonSerializer::Deserialize<std::vector<NetworkSetting>>(Util::JsonUtil::LoadJsonFromFile(path));
        for (const auto& network : networks) {
            ids.insert(network.id);
        }
        return ids;
    }
    for (const auto& network : GetSystemDefaultNetworks()) {
        ids.insert(network.id);
    }
    return ids;
}

void NetworkHandler::UpdateOtherContext() const
{
    // Group 1 captures the context name between kNetworkFile and the suffix. regex_match needs the
    // whole path to match, and the unescaped dot matches any one character.
    const std::regex pattern(Util::StringFormat("%s.(.*)%s", kNetworkFile, kRestoreSuffix),
                             std::regex::ECMAScript);
    // directory_iterator throws when the folder cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(kWifiFolder)) {
        const std::string path = entry.path().string();
        std::smatch match;
        if (!std::regex_match(path, match, pattern)) {
            continue;
        }
        const std::string context = match[1].str();
        try {
            // The name becomes a file name of its own: a restore file whose
            // name is not a plain word is left where it is.
            ValidateContext(context);
        } catch (const InvalidArgument& e) {
            syslog(LOG_ERR, "%s:%d Failed to restore networks with context, error: %s", KEST_SRC, __LINE__,
                   e.what());
            continue;
        }
        try {
            const std::vector<NetworkSetting> networks =
                GenerateRestoreNetworks(RestoreUtils::LoadFile<std::vector<NetworkSetting>>(path));
            // The restore file is removed only after the context file is written, so a failure
            // leaves it for the next run.
            Util::JsonUtil::SaveJsonToFile(GetNetworkFilePath(context), ToJson(networks));
            std::filesystem::remove(path);
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to restore networks with context: %s, error: %s", KEST_SRC, __LINE__,
                   context.c_str(), e.what());
        }
    }
}

}  // namespace KEST::Wifi::Daemon
