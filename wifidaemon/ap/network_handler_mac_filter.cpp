#include "ap/network_handler.hpp"

// MAC-filter profiles and the global block list of the network handler,
// and the MAC lists and client isolation they give the access points.

#include <syslog.h>

#include <algorithm>
#include <functional>

#include "ap/mac_filter_config_helper.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "misc/log_handler.hpp"
#include "network_handler_internal.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/enum_names.hpp"
#include "utils/exec.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::HostapdCommandHelper;
using namespace NetworkHandlerDetail;

namespace {

constexpr const char* kEbtablesModule = "ebtable_filter.ko";

// More jumps to the isolation chain than this are not ours to clean up.
constexpr int kMaxJumpRemovals = 16;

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

std::vector<Util::MACAddress> NetworkHandler::ToMACAddresses(const std::vector<MACFilterDevice>& devices) const
{
    std::vector<Util::MACAddress> result;
    result.reserve(devices.size());
    for (const auto& device : devices) {
        result.push_back(device.mac_address);
    }
    return result;
}

MACFilterProfile NetworkHandler::GenMACFilterWithGlobal(int profileId) const
{
    const auto& profiles = miscSetting_.mac_filter_profiles;
    const auto& global = miscSetting_.mac_filter_global.devices;
    const auto it =
        std::find_if(profiles.begin(), profiles.end(), [profileId](const MACFilterProfile& p) { return p.id == profileId; });
    if (it == profiles.end()) {
        // No profile: the global block list is denied everywhere.
        MACFilterProfile merged;
        merged.id = -1;
        merged.action = MACFilterAction::Deny;
        merged.devices = global;
        return merged;
    }
    MACFilterProfile merged = *it;
    if (merged.action == MACFilterAction::Deny) {
        merged.devices.insert(merged.devices.end(), global.begin(), global.end());
    } else if (merged.action == MACFilterAction::Allow) {
        for (const auto& blocked : global) {
            const auto found = std::find_if(merged.devices.begin(), merged.devices.end(), [&](const MACFilterDevice& d) {
                return d.mac_address == blocked.mac_address;
            });
            if (found != merged.devices.end()) {
                merged.devices.erase(found);
            }
        }
    }
    return merged;
}

void NetworkHandler::ReloadMACFilter(const FeatureSetting& setting, int networkId) const
{
    const Util::RadioFrequency band = setting.radio_frequency;
    if (scheduleHelper_.IsDisabledBySchedule(networkId, band)) {
        return;  // the access point is off
    }
    // A list that does not reach a running access point is logged and the
    // walk goes on to the next one; the caller hears of it at the end. For
    // an access point that does not run (its network is not activated) the
    // failure is only logged: its start writes the list anew.
    const bool onAir = IsMeantToBeOnAir(networkId, band);
    const auto attempt = [&](const std::function<void()>& step) {
        std::string reason;
        const bool done = Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
            try {
                step();
            } catch (const std::exception& e) {
                reason = e.what();
                throw;
            }
        });
        if (!done && onAir) {
            RecordAccessPointFailure(networkId, band, reason);
        }
        return done;
    };
    MACFilterConfigHelper list;
    const MACFilterProfile merged = GenMACFilterWithGlobal(setting.mac_filter.profile_id);
    list.accept = merged.action == MACFilterAction::Allow;
    list.ifname = InterfaceHelper::GetFronthaul(band, networkId);
    list.mac_list = ToMACAddresses(merged.devices);
    if (!attempt([&] { list.Generate(); })) {
        return;  // hostapd would only load the old list again
    }
    const std::string problem = ServeProblem(setting);
    if (onAir && !problem.empty()) {
        // Not on the air at all: a stored value hostapd cannot take.
        RecordAccessPointFailure(networkId, band, "not served: " + problem);
        return;
    }
    attempt([&] { Util::HostapdCommandHelper::ReloadMACFilter(list.ifname, list.accept); });
}

void NetworkHandler::ReloadClientIsolation(const NetworkSetting& network) const
{
    if (network.id != kGuestNetworkID) {
        return;
    }
    const auto run = [](const std::string& command) { return Util::Exec(command).first; };
    // Every jump from FORWARD to the chain, however many earlier runs left.
    const auto removeJumps = [&] {
        for (int i = 0; i < kMaxJumpRemovals; ++i) {
            if (run(Util::StringFormat("%s -t filter -D FORWARD -j %s", kEbtables, kIsolationChain)) != 0) {
                return;
            }
        }
        syslog(LOG_WARNING, "%s:%d Too many jumps to %s, some are left.", KEST_SRC, __LINE__, kIsolationChain);
    };
    if (network.feature_setting_sc.enable_client_isolation) {
        const std::string bridge = activatedNetworks_.at(network.id).bridge;
        ValidateBridge(bridge);
        run(Util::StringFormat("%s --insmod %s %s", kIptablesTool, kIptablesOwner, kEbtablesModule));
        run(Util::StringFormat("%s -t filter -N %s", kEbtables, kIsolationChain));
        // Start from an empty chain and a single jump, so that running again,
        // or on another bridge, leaves exactly one rule of each.
        run(Util::StringFormat("%s -t filter -F %s", kEbtables, kIsolationChain));
        removeJumps();
        run(Util::StringFormat("%s -t filter -A FORWARD -j %s", kEbtables, kIsolationChain));
        run(Util::StringFormat("%s -t filter -A %s --logical-in %s -j DROP", kEbtables, kIsolationChain,
                               Util::ShellQuote(bridge).c_str()));
    } else {
        run(Util::StringFormat("%s -t filter -F %s", kEbtables, kIsolationChain));
        removeJumps();
        run(Util::StringFormat("%s -t filter -X %s", kEbtables, kIsolationChain));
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

}  // namespace KEST::Wifi::Daemon
