/*
 * Keeps the network, misc and WPS settings in memory next to a copy of what was last stored, and
 * brings access points up and down through cfg80211 settings and hostapd interfaces. Subscribed
 * must run first: it hands over the shared radio list and global data that most methods read,
 * loads and rewrites the files, and starts the hook script and schedule work. A change follows the
 * same steps: validate, replace in memory, then SaveToFile, which restores the stored copy if a
 * write fails. After the save come the event log and UpdateNetwork, which touches only networks in
 * activatedNetworks_. An access point that does not start is recorded per network and band, and
 * the others still come up.
 */
#include "ap/network_handler.hpp"

// The network handler's core: start-up, the network files, queries,
// activation of the access points and the changes of networks (create,
// rename, modify, delete) with their event log. The other features of
// the class live beside this file, one per network_handler_<feature>.cpp.

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "ap/hostapd_config_builder.hpp"
#include "ap/mac_filter_config_helper.hpp"
#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "misc/device_helper.hpp"
#include "misc/lbd_handler.hpp"
#include "misc/log_handler.hpp"
#include "network_handler_internal.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/enum_names.hpp"
#include "utils/exec.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::ChannelWidth;
using Util::NetworkType;
using Util::RadioFrequency;
using Util::ScheduleMode;
using Util::HostapdCommandHelper;
using namespace NetworkHandlerDetail;

namespace {

constexpr const char* kHostapdActionJob = "hostapd_cli";
constexpr const char* kHostapdActionScript = "/usr/kest/etc/wifi/qca_hostapd_hook.sh";

// Either switch turns isolation on. BuildHostapdText, EnableAccessPoint and UpdateCfg80211 all use
// this one rule, so hostapd and the driver see the same value.
bool IsolationOf(const FeatureSetting& setting)
{
    return setting.enable_client_isolation || setting.advanced_option.enable_ap_isolation;
}

// Ties references to the advanced fields, so two options compare member by member with one tuple
// comparison. A field not listed here never triggers NetworkModified.
auto AdvancedTie(const AdvancedOption& a)
{
    return std::tie(a.pmf_mode, a.enable_a_mpdu, a.enable_u_apsd, a.enable_mu_mimo, a.enable_802_11r,
                    a.enable_multicast_trans, a.enable_regional_compat, a.enable_ap_isolation, a.enable_ofdma,
                    a.enable_extended_nss, a.disable_802_11v, a.pwd_key_rotation, a.dtim);
}

// Compares one old and one new setting of a network and writes the events
// of their differences. The guest network's schedule events are written at
// most once per network change, however many bands changed.
class SettingLog {
public:
    // Holds references, so the handler and the new network must outlive the log object;
    // SetNetworkLog keeps it local.
    SettingLog(const NetworkHandler& handler, const NetworkSetting& network) : handler_(handler), network_(network) {}

    // newlyUsed means b was not the setting in force before, so only b being enabled is logged and
    // a is not compared for the enable state. For schedules and password rotation, a flipped
    // enable flag takes precedence, and the detailed fields are compared only when the flag is
    // unchanged.
    void Compare(const FeatureSetting& a, const FeatureSetting& b, bool newlyUsed)
    {
        const std::string& name = network_.name;
        if (newlyUsed) {
            if (b.enable) {
                LogHandler::NetworkEnabled(name, b);
            }
        } else if (a.enable != b.enable) {
            b.enable ? LogHandler::NetworkEnabled(name, b) : LogHandler::NetworkDisabled(name, b);
        }

        const Schedule& sa = a.schedule;
        const Schedule& sb = b.schedule;
        const bool guest = network_.type == NetworkType::Guest;
        if (sa.enable != sb.enable) {
            if (!guest) {
                sb.enable ? LogHandler::ScheduleEnabled(name, b) : LogHandler::ScheduleDisabled(name, b);
            } else if (!guestScheduleLogged_) {
                sb.enable ? LogHandler::GuestScheduleEnabled(name) : LogHandler::GuestScheduleDisabled(name);
                guestScheduleLogged_ = true;
            }
        } else if (sa.mode != sb.mode || sa.scheduler != sb.scheduler || sa.valid_for_hours != sb.valid_for_hours ||
                   sa.reset_valid_for != sb.reset_valid_for) {
            if (!guest) {
                LogHandler::ScheduleModified(name, b);
            } else if (!guestScheduleLogged_) {
                LogHandler::GuestScheduleModified(name);
                guestScheduleLogged_ = true;
            }
        }

        const PasswordRotation& ra = a.password_rotation;
        const PasswordRotation& rb = b.password_rotation;
        if (ra.enable != rb.enable) {
            rb.enable ? LogHandler::PwdRotateEnabled(name, b) : LogHandler::PwdRotateDisabled(name, b);
        } else if (ra.mode != rb.mode || ra.strength != rb.strength || ra.specified_date != rb.specified_date ||
                   ra.regular_rotate_day != rb.regular_rotate_day ||
                   ra.enable_notification != rb.enable_notification || ra.notify_mails != rb.notify_mails) {
            LogHandler::PwdRotateModified(name, b);
        }

        // Logs only when the profile id changed and the new profile exists; switching to a profile
        // that does not exist logs nothing.
        if (a.mac_filter.profile_id != b.mac_filter.profile_id &&
            handler_.IsExistedMACFilterProfile(b.mac_filter.profile_id)) {
            LogHandler::MACFilterAppiedToNetwork(handler_.GetMACFilterProfile(b.mac_filter.profile_id).name, name, b);
        }

        // Any change among these fields gives one NetworkModified event, however many of them
        // differ.
        if (a.ssid != b.ssid || a.display_ssid != b.display_ssid ||
            a.max_client_connection != b.max_client_connection ||
            a.enable_client_isolation != b.enable_client_isolation || a.security.mode != b.security.mode ||
            a.security.password != b.security.password || a.security.ip != b.security.ip ||
            a.security.port != b.security.port || AdvancedTie(a.advanced_option) != AdvancedTie(b.advanced_option)) {
            LogHandler::NetworkModified(name, b);
        }
    }

private:
    const NetworkHandler& handler_;
    const NetworkSetting& network_;
    bool guestScheduleLogged_ = false;
};

}  // namespace

NetworkHandler::NetworkHandler(bool hardwareWifiEnabled) : hardwareWifiEnabled_(hardwareWifiEnabled) {}

// The delayed schedule update holds a callback that captures this, so it is stopped before the
// members go away.
NetworkHandler::~NetworkHandler()
{
    scheduleHelper_.StopDelayedUpdate();
}

void NetworkHandler::SetSerializer(Serializer serializer)
{
    serializer_ = std::move(serializer);
}

void NetworkHandler::Subscribed(const std::shared_ptr<std::vector<RadioSetting>>& radios,
                                const std::shared_ptr<GlobalData>& globalData)
{
    ptrRadioSettings_ = radios;
    ptrGlobalData_ = globalData;
    LoadFromFile();
    SaveToFile();
    UpdateOtherContext();
    StartHostapActionScript();
    // A ValidFor period whose start was lost is cancelled here; store that,
    // or every later start would meet it again.
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_)) {
        SaveToFile();
    }
    scheduleHelper_.DelayUpdateKestSchedule([this] { RunDelayedScheduleUpdate(); });
    UpdateBroadcast(true);
}

// Each of the three files falls back on its own: a load or parse error logs the path and replaces
// only that part with its default. The misc file is read first because the network file's name
// comes from its context.
void NetworkHandler::LoadFromFile()
{
    const auto fallBack = [](const std::string& path, const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, path.c_str(), e.what());
    };
    try {
        miscSetting_ = RestoreUtils::LoadFile<MiscSetting>(kMiscFile);
        // The context names a file of its own: one that is not a plain word
        // could point outside the folder. Only the context falls back; the
        // MAC filters stored beside it are kept.
        if (!IsValidContext(miscSetting_.context)) {
            syslog(LOG_ERR, "%s:%d Stored context name is not a plain word (length %zu), use context [%s].",
                   KEST_SRC, __LINE__, miscSetting_.context.size(), kDefaultContext);
            miscSetting_.context = kDefaultContext;
        }
    } catch (const std::exception& e) {
        fallBack(kMiscFile, e);
        miscSetting_ = GenerateDefaultMisc();
    }
    const std::string networkFile = GetNetworkFilePath(miscSetting_.context);
    try {
        // What the user stored is kept as it is: a value that cannot be
        // served keeps only its own access point down (see EnableNetwork).
        networks_ = GenerateRestoreNetworks(RestoreUtils::LoadFile<std::vector<NetworkSetting>>(networkFile));
    } catch (const std::exception& e) {
        fallBack(networkFile, e);
        networks_ = GenerateDefaultNetworks();
    }
    try {
        wpsSetting_ = GenerateRestoreWPS(RestoreUtils::LoadFile<WPSSetting>(kWPSFile));
    } catch (const std::exception& e) {
        fallBack(kWPSFile, e);
        wpsSetting_ = GenerateDefaultWPS();
    }
    // The loaded state, defaults included, becomes the rollback point for the next SaveToFile.
    RememberStored();
}

// Callers change memory first and then call this. On any write failure, memory is put back to the
// last stored state, the files are rewritten from it, and the first exception is rethrown.
// RememberStored runs only after a full success.
void NetworkHandler::SaveToFile()
{
    try {
        WriteFiles();
    } catch (...) {
        miscSetting_ = storedMisc_;
        networks_ = storedNetworks_;
        wpsSetting_ = storedWPS_;
        // Files written before the failure go back to the stored state too;
        // when that fails as well, the change stays reported as failed.
        try {
            WriteFiles();
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "%s:%d Failed to write back the stored settings: %s", KEST_SRC, __LINE__, e.what());
        }
        throw;
    }
    RememberStored();
}

void NetworkHandler::RememberStored()
{
    storedMisc_ = miscSetting_;
    storedNetworks_ = networks_;
    storedWPS_ = wpsSetting_;
}

// Writes misc, then the network file, then WPS. The network path is built from the context being
// written, so a context change stores the networks under the new name.
void NetworkHandler::WriteFiles() const
{
    Util::JsonUtil::SaveJsonToFile(kMiscFile, JsonSerializer::Serialize(miscSetting_));
    Json::Value networks(Json::arrayValue);
    for (const auto& network : networks_) {
        networks.append(JsonSerializer::Serialize(network));
    }
    Util::JsonUtil::SaveJsonToFile(GetNetworkFilePath(miscSetting_.context), networks);
    Util::JsonUtil::SaveJsonToFile(kWPSFile, JsonSerializer::Serialize(wpsSetting_));
}

std::string NetworkHandler::GetNetworkFilePath(const std::string& context) const
{
    // The network file name with "." and the context appended.
    return Util::StringFormat("%s.%s", kNetworkFile, context.c_str());
}

std::vector<NetworkSetting> NetworkHandler::GetNetworks() const
{
    return networks_;
}

// Returns a copy of the network; an id not in networks_ throws RangeOutOfBound.
NetworkSetting NetworkHandler::GetNetwork(int networkId) const
{
    for (const auto& network : networks_) {
        if (network.id == networkId) {
            return network;
        }
    }
    throw RangeOutOfBound("network is not found, ID: %d", networkId);
}

bool NetworkHandler::IsNetworkExisted(int networkId) const
{
    return std::any_of(networks_.begin(), networks_.end(),
                       [networkId](const NetworkSetting& n) { return n.id == networkId; });
}

bool NetworkHandler::IsDefaultNetwork(int networkId) const
{
    // Primary and guest networks can be neither deleted nor renamed through this handler.
    return networkId == kPrimaryNetworkID || networkId == kGuestNetworkID;
}

std::vector<NetworkSetting> NetworkHandler::GetSystemDefaultNetworks() const
{
    std::vector<NetworkSetting> result;
    std::copy_if(networks_.begin(), networks_.end(), std::back_inserter(result),
                 [](const NetworkSetting& n) { return n.type != NetworkType::Custom; });
    return result;
}

// With smart connect on, every band lists the smart connect SSID under the band of its own entry.
// Example: smart connect "Home" over 2.4 and 5 GHz puts "Home" under both bands. A source that is
// off, or held off by the schedule for the source's band, adds nothing.
std::map<RadioFrequency, std::vector<std::string>> NetworkHandler::GetSSIDMap() const
{
    std::map<RadioFrequency, std::vector<std::string>> result;
    for (const auto& network : networks_) {
        for (const auto& setting : network.feature_settings) {
            const FeatureSetting& source = network.enable_smart_connect ? network.feature_setting_sc : setting;
            if (!source.enable || scheduleHelper_.IsDisabledBySchedule(network.id, source.radio_frequency)) {
                continue;
            }
            result[setting.radio_frequency].push_back(source.ssid);
        }
    }
    return result;
}

std::vector<DeviceInfo> NetworkHandler::GetDeviceInfos() const
{
    std::vector<int> ids;
    for (const auto& network : networks_) {
        ids.push_back(network.id);
    }
    // Unless the device is tri-band, one 5 GHz half is left out: 5GHz_1 when the backhaul is
    // swapped, otherwise 5GHz_2.
    const bool triBand = ptrGlobalData_->IsTriBand();
    const bool swapped = ptrGlobalData_->IsBackhaulSwapped();
    std::vector<RadioFrequency> bands;
    for (const auto& radio : *ptrRadioSettings_) {
        const RadioFrequency band = radio.radio_frequency;
        if (!triBand && ((band == RadioFrequency::Band5GHz_1 && swapped) ||
                         (band == RadioFrequency::Band5GHz_2 && !swapped))) {
            continue;  // that half carries the mesh backhaul
        }
        bands.push_back(band);
    }
    return DeviceHelper(std::move(ids), std::move(bands)).GetOnlineDevices();
}

// Covers only existing networks: each id maps to the fronthaul names of all radios.
std::map<int, std::set<std::string>> NetworkHandler::GetNetworkInterfaces() const
{
    std::map<int, std::set<std::string>> result;
    for (const auto& network : networks_) {
        auto& names = result[network.id];
        for (const auto& radio : *ptrRadioSettings_) {
            names.insert(InterfaceHelper::GetFronthaul(radio.radio_frequency, network.id));
        }
    }
    return result;
}

// Covers every id from 0 to kMaxNetworks-1, whether a network exists for it or not, so interfaces
// of deleted networks are included.
std::map<int, std::set<std::string>> NetworkHandler::GetAllNetworkInterfaces() const
{
    std::map<int, std::set<std::string>> result;
    for (int id = 0; id < kMaxNetworks; ++id) {
        auto& names = result[id];
        for (const auto& radio : *ptrRadioSettings_) {
            names.insert(InterfaceHelper::GetFronthaul(radio.radio_frequency, id));
        }
    }
    return result;
}

// emplace keeps the first band if two radios ever yield the same interface name.
std::map<std::string, RadioFrequency> NetworkHandler::GetNetworkInterfaceRadioMap() const
{
    std::map<std::string, RadioFrequency> result;
    for (const auto& radio : *ptrRadioSettings_) {
        for (int id = 0; id < kMaxNetworks; ++id) {
            result.emplace(InterfaceHelper::GetFronthaul(radio.radio_frequency, id), radio.radio_frequency);
        }
    }
    return result;
}

// A smart connect network is judged only by its smart connect setting, and its per-band settings
// are ignored. The result is true when networks_ is empty.
bool NetworkHandler::IsAllNetworkAPDisabled() const
{
    for (const auto& network : networks_) {
        if (network.enable_smart_connect) {
            if (network.feature_setting_sc.enable &&
                !scheduleHelper_.IsDisabledBySchedule(network.id, RadioFrequency::SmartConnect)) {
                return false;
            }
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (setting.enable && !scheduleHelper_.IsDisabledBySchedule(network.id, setting.radio_frequency)) {
                return false;
            }
        }
    }
    return true;
}

// GetNetwork and ValidateBridge throw before anything is recorded. The input is stored before the
// enable because EnableAccessPoint reads the bridge from activatedNetworks_. Disable then enable
// means activating an already active network restarts it.
void NetworkHandler::ActivateNetwork(const NetworkActivateInput& input)
{
    const NetworkSetting network = GetNetwork(input.id);
    ValidateBridge(input.bridge);
    activatedNetworks_[input.id] = input;
    DisableNetwork(network);
    EnableNetwork(network);
}

void NetworkHandler::DeactivateNetwork(int networkId)
{
    // An unknown or inactive id returns quietly.
    if (!IsNetworkExisted(networkId) || activatedNetworks_.count(networkId) == 0) {
        return;
    }
    DisableNetwork(GetNetwork(networkId));
    activatedNetworks_.erase(networkId);
}

bool NetworkHandler::IsActivatedNetwork(int networkId) const
{
    if (!IsNetworkExisted(networkId)) {
        throw InvalidArgument("Network %d is not existed.", networkId);
    }
    return activatedNetworks_.count(networkId) != 0;
}

std::set<int> NetworkHandler::GetActivatedNetworkIDs() const
{
    std::set<int> ids;
    for (const auto& entry : activatedNetworks_) {
        ids.insert(entry.first);
    }
    return ids;
}

// On a dual-band mesh, one 5 GHz half is not served as fronthaul: 5GHz_1 when the backhaul is
// swapped, otherwise 5GHz_2. Both enable and disable skip it.
bool NetworkHandler::IsFakeRadioFrequency(RadioFrequency band) const
{
    if (ptrGlobalData_->IsTriBand() || !ptrGlobalData_->IsMeshNetwork()) {
        return false;
    }
    return ptrGlobalData_->IsBackhaulSwapped() ? band == RadioFrequency::Band5GHz_1
                                               : band == RadioFrequency::Band5GHz_2;
}

RadioSetting NetworkHandler::GetRadio(RadioFrequency band) const
{
    for (const auto& radio : *ptrRadioSettings_) {
        if (radio.radio_frequency == band) {
            return radio;
        }
    }
    throw RuntimeError("Failed to get radio with %d", static_cast<int>(band));
}

// Three cases return quietly with nothing recorded: the hardware switch is off, the band is fake,
// or the schedule holds the band. A negative id or a ServeProblem text records a failure and
// returns. Only an exception from EnableAccessPoint propagates, and only after being recorded.
void NetworkHandler::EnableNetwork(const FeatureSetting& setting, int networkId) const
{
    const RadioFrequency band = setting.radio_frequency;
    if (!hardwareWifiEnabled_ || IsFakeRadioFrequency(band) || scheduleHelper_.IsDisabledBySchedule(networkId, band)) {
        return;
    }
    const std::string problem = networkId < 0 ? std::string("network id names no interface") : ServeProblem(setting);
    if (!problem.empty()) {
        // The stored value stays as the user left it; only this access point
        // stays down, and the other networks and bands still come up. The
        // caller hears of it like of any other access point that did not
        // start.
        syslog(LOG_ERR, "%s:%d Network %d on band %s is not served: %s.", KEST_SRC, __LINE__, networkId,
               Util::EnumToString(band).c_str(), problem.c_str());
        RecordAccessPointFailure(networkId, band, "not served: " + problem);
        return;
    }
    // A driver knob that fails still ends the walk, as before; the access
    // point is recorded so that the failure is never hidden behind an
    // operation that goes on to answer success (a radio change, whose
    // observer failures are only logged).
    try {
        EnableAccessPoint(setting, networkId);
    } catch (const std::exception& e) {
        RecordAccessPointFailure(networkId, band, e.what());
        throw;
    }
}

void NetworkHandler::EnableAccessPoint(const FeatureSetting& setting, int networkId) const
{
    const RadioFrequency band = setting.radio_frequency;
    const RadioSetting radio = GetRadio(band);
    // at() throws std::out_of_range unless the network was activated first, which ActivateNetwork
    // guarantees for its own call.
    const std::string bridge = activatedNetworks_.at(networkId).bridge;
    const std::string ifname = InterfaceHelper::GetFronthaul(band, networkId);

    // 160 MHz on ETSI weather-radar channels needs the pre-CAC first; until
    // then the access point starts at 80 MHz.
    ChannelWidth width = radio.channel_width;
    if (width == ChannelWidth::BandWidth20_40_80_160MHz) {
        Util::Cfg80211Helper radioHelper(InterfaceHelper::GetRadio(band));
        if (radioHelper.GetDFSDomain() == 2 &&
            (radio.channel == 0 || !ChannelHelperTemplate<false>::IsChannelWeatherRadar(radio.channel)) &&
            !radioHelper.IsWeatherRadar160Ready()) {
            width = ChannelWidth::BandWidth20_40_80MHz;
        }
    }

    const AdvancedOption& a = setting.advanced_option;
    Util::Cfg80211Helper helper(ifname);
    // The driver settings are collected on the helper and sent by the single Apply below. The
    // possibly lowered width is what both the mode and the hostapd text use.
    helper.SetMode(radio.wireless_mode, width)
        .SetCentreFrequency2(width, radio.channel2)
        .SetA_MPDU(a.enable_a_mpdu)
        .SetU_APSD(a.enable_u_apsd)
        .SetMU_MIMO(a.enable_mu_mimo)
        .SetRegionalCompatibility(a.enable_regional_compat)
        .SetMulticastTranslation(a.enable_multicast_trans, IsMeshNetwork())
        .SetAPIsolation(IsolationOf(setting));
    if (band == RadioFrequency::Band2_4GHz) {
        // On 2.4 GHz, coexistence is on only for 20/40 MHz. The HE and 5.9 GHz settings apply only
        // on other bands of AX models, and 5.9 GHz compatibility never on 5GHz_2.
        helper.SetCoexistence(width == ChannelWidth::BandWidth20_40MHz);
    } else {
        if (ptrGlobalData_->IsModelAX()) {
            helper.SetHE_DL_OFDMA(a.enable_ofdma).SetHE_UL_OFDMA(a.enable_ofdma);
            if (band != RadioFrequency::Band5GHz_2) {
                helper.Set5_9GCompatibilityMode(radio.enable_5_9G_compatibility_mode);
            }
        }
        if (ptrGlobalData_->IsSupportExtendedNSS()) {
            helper.SetExtNSSSup(a.enable_extended_nss);
        }
    }
    helper.Apply();

    // Logged and left behind so that the other access points still come up;
    // the operation's caller is told at its end (ThrowIfAccessPointsFailed).
    std::string reason;
    // added tells whether the lambda ran without throwing. The inner catch only copies the message
    // into reason before rethrowing, so the recorded failure carries the hostapd error.
    const bool added = Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        try {
            Util::HostapdCommandHelper::AddInterface(
                ifname, BuildHostapdText(setting, networkId, radio, width, ifname, bridge));
        } catch (const std::exception& e) {
            reason = e.what();
            throw;
        }
    });
    // A successful start clears any earlier failure recorded for this network and band.
    if (added) {
        ForgetAccessPointFailure(networkId, band);
    } else {
        RecordAccessPointFailure(networkId, band, reason);
    }
}

// Copies the feature, radio and WPS settings into a HostapdConfig, using the width
// EnableAccessPoint settled on rather than the radio's own. The AP PIN goes only to the WPS main
// network, on the WPS band or on every band when that band is SmartConnect, and never on a mesh.
// The MAC filter is always on, and the profile's action chooses accept or deny.
std::string NetworkHandler::BuildHostapdText(const FeatureSetting& setting, int networkId, const RadioSetting& radio,
                                             ChannelWidth width, const std::string& ifname,
                                             const std::string& bridge) const
{
    HostapdConfigBuilder builder;
    HostapdConfig& c = builder.config;
    const AdvancedOption& a = setting.advanced_option;
    c.ifname = ifname;
    c.bridge = bridge;
    c.ssid = setting.ssid;
    c.wireless_mode = radio.wireless_mode;
    c.channel = radio.channel;
    c.channel_width = width;
    c.dtim_period = static_cast<std::uint32_t>(a.dtim);
    c.max_num_sta = static_cast<std::uint32_t>(setting.max_client_connection);
    c.enable_802_11r = a.enable_802_11r;
    c.hide_ssid = !setting.display_ssid;
    c.ap_isolate = IsolationOf(setting);
    c.security_mode = setting.security.mode;
    c.group_rekey = static_cast<std::uint32_t>(a.pwd_key_rotation);
    c.pmf_mode = a.pmf_mode;
    c.password = setting.security.password;
    c.radius_addr = setting.security.ip;
    c.radius_secret = setting.security.password;
    c.radius_port = static_cast<std::uint32_t>(setting.security.port);
    c.enable_wps = wpsSetting_.wps_enable;
    const RadioFrequency wpsBand = wpsSetting_.main_network.radio_frequency;
    if (wpsSetting_.main_network.network_id == networkId &&
        (wpsBand == RadioFrequency::SmartConnect || wpsBand == setting.radio_frequency) && !IsMeshNetwork()) {
        c.enable_ap_pin = wpsSetting_.ap_pin.enable;
        c.ap_pin = wpsSetting_.ap_pin.pin;
    }
    c.model_number = Util::EnumToString(ptrGlobalData_->GetDefaultModel());
    c.enable_mac_filter = true;
    const MACFilterProfile profile = GenMACFilterWithGlobal(setting.mac_filter.profile_id);
    c.mac_filter_accept = profile.action == MACFilterAction::Allow;
    c.mac_list = ToMACAddresses(profile.devices);
    return builder.Build();
}

void NetworkHandler::EnableNetwork(const NetworkSetting& network) const
{
    // Smart connect with its setting off starts nothing. Otherwise each band starts from the smart
    // connect setting tagged with that band, or from its own setting when that is enabled.
    // Isolation reload and load balancing failures are logged, not thrown.
    if (network.enable_smart_connect && !network.feature_setting_sc.enable) {
        return;
    }
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { ReloadClientIsolation(network); });
    for (const auto& setting : network.feature_settings) {
        if (network.enable_smart_connect) {
            EnableNetwork(WithBand(network.feature_setting_sc, setting.radio_frequency), network.id);
        } else if (setting.enable) {
            EnableNetwork(setting, network.id);
        }
    }
    // Load balancing starts only for smart connect off mesh, and only when the smart connect
    // setting itself could be served.
    if (network.enable_smart_connect && !IsMeshNetwork() && ServeProblem(network.feature_setting_sc).empty()) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
            LbdHandler().Enable(network.id, network.feature_setting_sc, *ptrRadioSettings_);
        });
    }
}

void NetworkHandler::DisableNetwork(RadioFrequency band, int networkId) const
{
    // Removal errors are logged and swallowed, so taking down an interface that is not up does not
    // stop the walk.
    if (IsFakeRadioFrequency(band)) {
        return;
    }
    // Taken down on purpose: whatever kept it from starting earlier in this
    // operation no longer matters, the next start is what counts.
    ForgetAccessPointFailure(networkId, band);
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
        Util::HostapdCommandHelper::RemoveInterface(InterfaceHelper::GetFronthaul(band, networkId));
    });
}

void NetworkHandler::DisableNetwork(const NetworkSetting& network) const
{
    // Load balancing is stopped first, and only when smart connect was in force and enabled.
    if (network.enable_smart_connect && network.feature_setting_sc.enable) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { LbdHandler().Disable(network.id); });
    }
    for (const auto& setting : network.feature_settings) {
        DisableNetwork(setting.radio_frequency, network.id);
    }
}

// These are the fields that need hostapd to be restarted: a change in any of them removes and
// re-adds the interface. The other advanced options are applied live by UpdateCfg80211.
bool NetworkHandler::IsNeedRestartAP(const FeatureSetting& o, const FeatureSetting& n) const
{
    return o.enable != n.enable || o.ssid != n.ssid || o.display_ssid != n.display_ssid ||
           o.security.mode != n.security.mode || o.security.ip != n.security.ip ||
           o.security.port != n.security.port || o.security.password != n.security.password ||
           o.max_client_connection != n.max_client_connection ||
           o.advanced_option.pmf_mode != n.advanced_option.pmf_mode ||
           o.advanced_option.pwd_key_rotation != n.advanced_option.pwd_key_rotation ||
           o.advanced_option.enable_802_11r != n.advanced_option.enable_802_11r ||
           o.advanced_option.enable_regional_compat != n.advanced_option.enable_regional_compat;
}

// Only the settings that changed are sent, and all go out in one Apply. A band held off by the
// schedule is skipped.
void NetworkHandler::UpdateCfg80211(const FeatureSetting& o, const FeatureSetting& n, int networkId) const
{
    const RadioFrequency band = n.radio_frequency;
    if (scheduleHelper_.IsDisabledBySchedule(networkId, band)) {
        return;
    }
    const AdvancedOption& oa = o.advanced_option;
    const AdvancedOption& na = n.advanced_option;
    Util::Cfg80211Helper helper(InterfaceHelper::GetFronthaul(band, networkId));
    if (oa.enable_a_mpdu != na.enable_a_mpdu) helper.SetA_MPDU(na.enable_a_mpdu);
    if (oa.dtim != na.dtim) helper.SetDTIM(na.dtim);
    if (oa.enable_u_apsd != na.enable_u_apsd) helper.SetU_APSD(na.enable_u_apsd);
    if (oa.enable_mu_mimo != na.enable_mu_mimo) helper.SetMU_MIMO(na.enable_mu_mimo);
    if (oa.enable_regional_compat != na.enable_regional_compat) {
        helper.SetRegionalCompatibility(na.enable_regional_compat);
    }
    if (oa.enable_multicast_trans != na.enable_multicast_trans) {
        helper.SetMulticastTranslation(na.enable_multicast_trans, IsMeshNetwork());
    }
    if (IsolationOf(o) != IsolationOf(n)) helper.SetAPIsolation(IsolationOf(n));
    if (band != RadioFrequency::Band2_4GHz) {
        if (ptrGlobalData_->IsModelAX() && oa.enable_ofdma != na.enable_ofdma) {
            helper.SetHE_DL_OFDMA(na.enable_ofdma).SetHE_UL_OFDMA(na.enable_ofdma);
        }
        if (ptrGlobalData_->IsSupportExtendedNSS() && oa.enable_extended_nss != na.enable_extended_nss) {
            helper.SetExtNSSSup(na.enable_extended_nss);
        }
    }
    helper.Apply();
}

// o and n must be the same network with the same band count, otherwise RuntimeError is thrown. An
// inactive network is left alone. A smart connect switch restarts the whole network. Otherwise
// each band either restarts, disabling the old setting if it was on and enabling the new one if it
// is on, or gets its live settings and MAC filter reloaded.
void NetworkHandler::UpdateNetwork(const NetworkSetting& o, const NetworkSetting& n) const
{
    if (o.id != n.id) {
        throw RuntimeError("network settings order is incorrect.");
    }
    if (o.feature_settings.size() != n.feature_settings.size()) {
        throw RuntimeError("feature settings size is incorrect.");
    }
    if (activatedNetworks_.count(n.id) == 0) {
        return;
    }
    if (o.enable_smart_connect != n.enable_smart_connect) {
        DisableNetwork(o);
        EnableNetwork(n);
        return;
    }
    Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { ReloadClientIsolation(n); });
    const bool smart = n.enable_smart_connect;
    // In smart connect mode every band follows the smart connect setting, so this single
    // comparison decides the restart for all bands.
    const bool restartSc = IsNeedRestartAP(o.feature_setting_sc, n.feature_setting_sc);
    for (std::size_t i = 0; i < n.feature_settings.size(); ++i) {
        FeatureSetting oldSetting = o.feature_settings[i];
        FeatureSetting newSetting = n.feature_settings[i];
        bool restart = false;
        if (smart) {
            oldSetting = WithBand(o.feature_setting_sc, o.feature_settings[i].radio_frequency);
            newSetting = WithBand(n.feature_setting_sc, n.feature_settings[i].radio_frequency);
            restart = restartSc;
        } else {
            restart = IsNeedRestartAP(oldSetting, newSetting);
        }
        if (restart) {
            if (oldSetting.enable) {
                DisableNetwork(oldSetting.radio_frequency, o.id);
            }
            if (newSetting.enable) {
                EnableNetwork(newSetting, n.id);
            }
        } else if (newSetting.enable) {
            UpdateCfg80211(oldSetting, newSetting, n.id);
            ReloadMACFilter(newSetting, n.id);
        }
    }
    // With smart connect enabled and off mesh, an 802.11v change stops load balancing so that it
    // starts again with the new value, and it is started whenever it is not running. In every
    // other case it is stopped if it is running.
    LbdHandler lbd;
    if (n.feature_setting_sc.enable && smart && !IsMeshNetwork()) {
        if (o.feature_setting_sc.advanced_option.disable_802_11v != n.feature_setting_sc.advanced_option.disable_802_11v) {
            Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { lbd.Disable(n.id); });
        }
        if (!lbd.IsEnable(n.id)) {
            Util::CatchLogContinue(KEST_SRC, __LINE__,
                                   [&] { lbd.Enable(n.id, n.feature_setting_sc, *ptrRadioSettings_); });
        }
    } else if (lbd.IsEnable(n.id)) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { lbd.Disable(n.id); });
    }
}

void NetworkHandler::UpdateNetworks(const std::vector<NetworkSetting>& previous)
{
    // previous must be index-aligned with networks_; UpdateNetwork throws when the ids at an index
    // differ.
    if (previous.size() != networks_.size()) {
        throw RuntimeError("network settings size is not equal.");
    }
    for (std::size_t i = 0; i < previous.size(); ++i) {
        UpdateNetwork(previous[i], networks_[i]);
    }
    UpdateMainWPS();
}

// For each activated network, restarts only the bands in the set. Bands are skipped when smart
// connect is on with its setting off, or, without smart connect, when their own setting is off.
void NetworkHandler::Notify(const std::set<RadioFrequency>& bands)
{
    for (const auto& network : networks_) {
        if (activatedNetworks_.count(network.id) == 0) {
            continue;
        }
        if (network.enable_smart_connect && !network.feature_setting_sc.enable) {
            continue;
        }
        for (const auto& setting : network.feature_settings) {
            if (bands.count(setting.radio_frequency) == 0) {
                continue;
            }
            if (network.enable_smart_connect) {
                DisableNetwork(setting.radio_frequency, network.id);
                EnableNetwork(WithBand(network.feature_setting_sc, setting.radio_frequency), network.id);
            } else if (setting.enable) {
                DisableNetwork(setting.radio_frequency, network.id);
                EnableNetwork(setting, network.id);
            }
        }
    }
}

void NetworkHandler::RestartActivatedNetworks() const
{
    for (const auto& entry : activatedNetworks_) {
        const NetworkSetting network = GetNetwork(entry.first);
        DisableNetwork(network);
        EnableNetwork(network);
    }
}

void NetworkHandler::RestartAP(bool restart) const
{
    if (restart) {
        RestartActivatedNetworks();
    }
}

// A repeated value does nothing. EnableNetwork reads hardwareWifiEnabled_, so the restart either
// brings the access points up or leaves them down.
void NetworkHandler::UpdateHWButton(bool enabled)
{
    if (enabled == hardwareWifiEnabled_) {
        return;
    }
    hardwareWifiEnabled_ = enabled;
    RestartActivatedNetworks();
}

// For each 160 MHz radio that has become ready in DFS domain 2, sets the full width again, only on
// the fronthaul of network 0.
void NetworkHandler::OnPreCACCompleted()
{
    for (const auto& radio : *ptrRadioSettings_) {
        if (radio.channel_width != ChannelWidth::BandWidth20_40_80_160MHz) {
            continue;
        }
        Util::Cfg80211Helper radioHelper(InterfaceHelper::GetRadio(radio.radio_frequency));
        if (radioHelper.GetDFSDomain() == 2 && radioHelper.IsWeatherRadar160Ready()) {
            Util::Cfg80211Helper helper(InterfaceHelper::GetFronthaul(radio.radio_frequency, 0));
            helper.SetMode(radio.wireless_mode, radio.channel_width);
            helper.Apply();
            syslog(LOG_INFO, "%s:%d Auto switch to 160MHz since weather radar preCACed", KEST_SRC, __LINE__);
        }
    }
}

void NetworkHandler::LbdStartAll() const
{
    const std::vector<NetworkSetting> networks = networks_;
    for (const auto& network : networks) {
        if (network.enable_smart_connect && network.feature_setting_sc.enable) {
            Util::CatchLogContinue(KEST_SRC, __LINE__, [&] {
                LbdHandler().Enable(network.id, network.feature_setting_sc, *ptrRadioSettings_);
            });
        }
    }
}

void NetworkHandler::LbdStopAll() const
{
    for (const auto& network : networks_) {
        Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { LbdHandler().Disable(network.id); });
    }
}

void NetworkHandler::StartHostapActionScript() const
{
    // Runs "/sbin/start hostapd_cli" with the hook script as ACTION and "global" as IFACE.
    Util::Exec(Util::StringFormat("/sbin/start %s ACTION=%s IFACE=%s", kHostapdActionJob, kHostapdActionScript,
                                  "global"));
}

// Refuses once networks_ holds kMaxNetworks entries. Validate throws before anything changes. If
// SaveToFile fails, it restores networks_, so the new entry disappears and no creation is logged.
// The new network is not activated here.
int NetworkHandler::CreateNetwork(const NetworkCreateInput& input)
{
    if (networks_.size() > static_cast<std::size_t>(kMaxNetworks - 1)) {
        throw LimitExceeded("activated network is up to limit");
    }
    Validate(input);
    const int id = AddNetwork(GenerateCustomNetwork(input));
    SaveToFile();
    LogHandler::NetworkCreated(input.name);
    return id;
}

// Example: ids 0, 1, 3 stop at position 2, so the new id 2 goes before 3. Ids 0, 1, 2 give id 3,
// appended at the end.
int NetworkHandler::AddNetwork(NetworkSetting network)
{
    // networks_ is kept in ascending id order, so the first position that
    // does not hold its own index is the smallest free id.
    std::size_t position = 0;
    while (position < networks_.size() && networks_[position].id == static_cast<int>(position)) {
        ++position;
    }
    network.id = static_cast<int>(position);
    networks_.insert(networks_.begin() + static_cast<std::ptrdiff_t>(position), std::move(network));
    return static_cast<int>(position);
}

// Default ids are refused before anything changes, and unknown ids are skipped. A deleted WPS main
// network leaves main_network id -1. Access points come down and deletions are logged only after
// the save succeeded, so a failed save leaves everything running.
void NetworkHandler::DeleteNetworks(const std::set<int>& networkIds)
{
    for (const int id : networkIds) {
        if (IsDefaultNetwork(id)) {
            throw InvalidArgument("Can't delete default network, ID: %d", id);
        }
    }
    std::vector<NetworkSetting> removed;
    for (const int id : networkIds) {
        const auto it =
            std::find_if(networks_.begin(), networks_.end(), [id](const NetworkSetting& n) { return n.id == id; });
        if (it == networks_.end()) {
            continue;
        }
        removed.push_back(*it);
        if (wpsSetting_.main_network.network_id == id) {
            wpsSetting_.main_network.network_id = -1;
        }
        networks_.erase(it);
    }
    SaveToFile();
    for (const auto& network : removed) {
        LogHandler::NetworkDeleted(network.name);
        if (activatedNetworks_.erase(network.id) != 0) {
            DisableNetwork(network);
        }
    }
}

// Every custom network is looked up in names; one that is absent is logged and keeps its name.
// Entries in names for ids with no network are ignored, and default networks keep their names.
void NetworkHandler::ModifyNetworkNames(const std::map<int, std::string>& names)
{
    for (auto& network : networks_) {
        if (IsDefaultNetwork(network.id)) {
            continue;
        }
        const auto it = names.find(network.id);
        if (it == names.end()) {
            syslog(LOG_ERR, "%s:%d Unknown network id: %d, ignore.", KEST_SRC, __LINE__, network.id);
            continue;
        }
        if (it->second != network.name) {
            LogHandler::NetworkNameChanged(network.name, it->second);
            network.name = it->second;
        }
    }
    SaveToFile();
}

// After the settings are applied, the customized schedule may toggle networks, and then the
// schedule and password-rotation tasks are rebuilt from the new networks.
void NetworkHandler::ModifyNetworks(const std::vector<NetworkSetting>& networks)
{
    ModifyNetworksImpl(networks, true);
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_, ScheduleMode::Customized)) {
        ToggleNetworksBySchedule(networks_);
    }
    scheduleHelper_.UpdateScheduleTask(networks_);
    scheduleHelper_.UpdatePwdRotationTask(networks_);
}

// old is copied before the replace, so each new setting is compared with the one that was running.
// Nothing is logged or applied unless the save succeeded.
void NetworkHandler::ModifyNetworksImpl(const std::vector<NetworkSetting>& networks, bool writeLog)
{
    Validate(networks);
    const std::vector<NetworkSetting> old = networks_;
    ReplaceNetworks(networks);
    SaveToFile();
    for (const auto& n : networks) {
        const auto o = std::find_if(old.begin(), old.end(), [&n](const NetworkSetting& x) { return x.id == n.id; });
        if (o == old.end()) {
            throw LogicError("Can't find network settings in old network settings, but should not be happened.");
        }
        if (writeLog) {
            SetNetworkLog(*o, n);
        }
        UpdateNetwork(*o, n);
    }
}

// Works on a copy, so an unknown id throws with networks_ unchanged.
void NetworkHandler::ReplaceNetworks(const std::vector<NetworkSetting>& networks)
{
    std::vector<NetworkSetting> copy = networks_;
    for (const auto& input : networks) {
        const auto it = std::find_if(copy.begin(), copy.end(),
                                     [&input](const NetworkSetting& n) { return n.id == input.id; });
        if (it == copy.end()) {
            throw RuntimeError("network %d is not found, failed to update networks", input.id);
        }
        *it = input;
    }
    networks_ = std::move(copy);
}

// Four cases by smart connect before and after. Both on: compares the smart connect settings. Both
// off: compares band by band up to the shorter list. Turned off: logs the old smart connect
// setting as disabled and the bands as newly used. Turned on: logs each enabled old band as
// disabled and the smart connect setting as newly used.
void NetworkHandler::SetNetworkLog(const NetworkSetting& o, const NetworkSetting& n) const
{
    if (o.name != n.name) {
        LogHandler::NetworkNameChanged(o.name, n.name);
    }
    SettingLog log(*this, n);
    const auto comparePerRadio = [&](bool newlyUsed) {
        const std::size_t count = std::min(o.feature_settings.size(), n.feature_settings.size());
        for (std::size_t i = 0; i < count; ++i) {
            log.Compare(o.feature_settings[i], n.feature_settings[i], newlyUsed);
        }
    };
    if (o.enable_smart_connect && n.enable_smart_connect) {
        log.Compare(o.feature_setting_sc, n.feature_setting_sc, false);
    } else if (!o.enable_smart_connect && !n.enable_smart_connect) {
        comparePerRadio(false);
    } else if (o.enable_smart_connect) {
        if (o.feature_setting_sc.enable) {
            LogHandler::NetworkDisabled(n.name, o.feature_setting_sc);
        }
        comparePerRadio(true);
    } else {
        for (const auto& setting : o.feature_settings) {
            if (setting.enable) {
                LogHandler::NetworkDisabled(n.name, setting);
            }
        }
        log.Compare(o.feature_setting_sc, n.feature_setting_sc, true);
    }
}

}  // namespace KEST::Wifi::Daemon
