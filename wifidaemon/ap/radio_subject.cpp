/*
 * Owns the radio list, one RadioSetting per band. It is loaded from radio.json or built from
 * defaults, saved back after every change, and pushed to the driver through cfg80211 and wifitool
 * helpers. Subscribed runs the first setup; Notify compares country, backhaul swap and mesh state
 * with cached copies and runs the matching handler. Observers get the settings pointer at
 * Subscribe and are later told which bands need their access points restarted. Driver steps run
 * inside KEST_PROTECTED, so a failing step is logged and the next step still runs.
 */
#include "ap/radio_subject.hpp"

#include <syslog.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "global/channel_helper.hpp"
#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/hostapd_command_helper.hpp"
#include "kestwifi/json_util.hpp"
#include "kestwifi/radio_utils.hpp"
#include "kestwifi/wifi_utils.hpp"
#include "kestwifi/wifitool_helper.hpp"
#include "kestsdk/usb_env.h"
#include "misc/log_handler.hpp"
#include "misc/traffic_helper.hpp"
#include "utils/catch_log_continue.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::ChannelWidth;
using Util::RadioFrequency;
using Util::SupportedModel;
using Util::TransmitPower;
using Util::WirelessMode;
using Channels = ChannelHelperTemplate<false>;
using FilteredChannels = ChannelHelperTemplate<true>;

namespace {

// Seconds of uptime at the last EnableDriverStats that reached the driver;
// 0: never. Touched only under the Wi-Fi manager's mutex.
int gDriverStatsStamp = 0;

// Compared with the value read back from Cfg80211Helper::GetDFSDomain.
constexpr int kDFSDomainFCC = 1;
constexpr int kDFSDomainETSI = 2;
// Single channels added to, or tested against, the ACS block lists and channel checks.
constexpr int kChannel116 = 116;
constexpr int kChannel149 = 149;
constexpr int kChannel165 = 165;

}  // namespace

// Runs a driver-facing step under the catch-log-continue rule.
#define KEST_PROTECTED(step) Util::CatchLogContinue(KEST_SRC, __LINE__, [&] { step; })

// ---------------------------------------------------------------------------
// Start and global changes

void RadioSubject::Subscribed(const std::shared_ptr<GlobalData>& globalData)
{
    // These cached values are what Notify compares against later.
    ptrGlobalData_ = globalData;
    countryCode_ = globalData->GetCountryCodeSetting().country_code;
    isMeshNetwork_ = globalData->IsMeshNetwork();
    isBackhaulSwapped_ = globalData->IsBackhaulSwapped();

    // The loaded or default list is written straight back before any driver step. Block lists are
    // flushed before the country is set and rebuilt afterwards. ACS is forced only when a restore
    // marker was found.
    const bool restored = LoadFromFile();
    SaveToFile();
    UpdateTrafficHelper();

    KEST_PROTECTED(FlushACSBlockChannelList());
    KEST_PROTECTED(SetCountry());
    KEST_PROTECTED(ApplyRadioParams());
    KEST_PROTECTED(UpdateTXPower());
    KEST_PROTECTED(SetACSBlockChannelList());
    if (restored) {
        KEST_PROTECTED(TriggerACS());
    }
}

// The cache is updated before each handler runs, because the handlers read the cached fields:
// SetCountry reads countryCode_, and the swap and mesh paths read isBackhaulSwapped_ and
// isMeshNetwork_.
void RadioSubject::Notify(const std::shared_ptr<GlobalData>& globalData)
{
    const CountryCode country = globalData->GetCountryCodeSetting().country_code;
    if (country != countryCode_) {
        countryCode_ = country;
        HandleCountryCodeChanged();
    }
    const bool swapped = globalData->IsBackhaulSwapped();
    if (swapped != isBackhaulSwapped_) {
        isBackhaulSwapped_ = swapped;
        HandleBackhaulSwapChanged();
    }
    const bool mesh = globalData->IsMeshNetwork();
    if (mesh != isMeshNetwork_) {
        isMeshNetwork_ = mesh;
        HandleMeshNetworkChanged();
    }
}

// Every band goes back to channel 0 and high power, with a width no greater than the band's
// default by ChannelWidth order. The old block list is flushed first, all bands are reported to
// observers, and ACS runs last.
void RadioSubject::HandleCountryCodeChanged()
{
    std::vector<RadioSetting> radios = *ptrRadioSettings_;
    KEST_PROTECTED(FlushACSBlockChannelList());
    KEST_PROTECTED(SetCountry());

    std::set<RadioFrequency> bands;
    for (RadioSetting& radio : radios) {
        radio.channel = 0;
        radio.channel2 = 0;
        radio.transmit_power = TransmitPower::High;
        radio.channel_width = std::min(radio.channel_width, GenerateChannelWidth(radio.radio_frequency));
        bands.insert(radio.radio_frequency);
    }
    *ptrRadioSettings_ = radios;
    SaveToFile();

    KEST_PROTECTED(ApplyRadioParams());
    KEST_PROTECTED(SetACSBlockChannelList());
    NotifyObservers(bands);
    KEST_PROTECTED(TriggerACS());
}

void RadioSubject::HandleBackhaulSwapChanged()
{
    KEST_PROTECTED(FlushACSBlockChannelList());
    KEST_PROTECTED(SetACSBlockChannelList());
    NotifyBackhaulSwapChanged(isBackhaulSwapped_);
    KEST_PROTECTED(TriggerACS());
}

// Rebuilds the list for the new mesh state. While mesh is on, channels are reset on 5 GHz bands
// when the live channels clash with the mesh layout, or when the band uses 80+80 MHz; an 80+80 MHz
// width also drops to the default. Power goes to high on every band. ACS runs only if some channel
// was reset.
void RadioSubject::HandleMeshNetworkChanged()
{
    // Read before the list changes, from the channels the radios are on now.
    const bool adjust = IsWifiAdjustNeededToMeshNetwork();
    std::vector<RadioSetting> radios = GenerateRadiosForMesh(*ptrRadioSettings_);

    bool channelReset = false;
    for (RadioSetting& radio : radios) {
        radio.transmit_power = TransmitPower::High;
        if (radio.radio_frequency == RadioFrequency::Band2_4GHz || !isMeshNetwork_) {
            continue;
        }
        if (adjust || radio.channel_width == ChannelWidth::BandWidth80_80MHz) {
            radio.channel = 0;
            radio.channel2 = 0;
            if (radio.channel_width == ChannelWidth::BandWidth80_80MHz) {
                radio.channel_width = GenerateChannelWidth(radio.radio_frequency);
            }
            channelReset = true;
        }
    }
    *ptrRadioSettings_ = radios;
    SaveToFile();

    KEST_PROTECTED(FlushACSBlockChannelList());
    KEST_PROTECTED(SetACSBlockChannelList());
    NotifyMeshChanged(isMeshNetwork_);
    if (channelReset) {
        KEST_PROTECTED(TriggerACS());
    }
    UpdateTrafficHelper();
}

// ---------------------------------------------------------------------------
// Observers

void RadioSubject::Subscribe(RadioObserver& observer)
{
    // Stored as a raw pointer, so the observer must outlive this subject.
    observers_.push_back(&observer);
    observer.Subscribed(ptrRadioSettings_, ptrGlobalData_);
}

// A WifiException from one observer is logged and the rest are still notified. Other exception
// types propagate. The two notifiers below follow the same rule.
void RadioSubject::NotifyObservers(const std::set<RadioFrequency>& bands)
{
    for (RadioObserver* observer : observers_) {
        try {
            observer->Notify(bands);
        } catch (const WifiException& e) {
            syslog(LOG_ERR, "%s:%d Radio observer notify failed: %s", KEST_SRC, __LINE__, e.what());
        }
    }
}

void RadioSubject::NotifyMeshChanged(bool isMeshNetwork)
{
    for (RadioObserver* observer : observers_) {
        try {
            observer->NotifyMeshChanged(isMeshNetwork);
        } catch (const WifiException& e) {
            syslog(LOG_ERR, "%s:%d Radio observer notify failed: %s", KEST_SRC, __LINE__, e.what());
        }
    }
}

void RadioSubject::NotifyBackhaulSwapChanged(bool isBackhaulSwapped)
{
    for (RadioObserver* observer : observers_) {
        try {
            observer->NotifyBackhaulSwapChanged(isBackhaulSwapped);
        } catch (const WifiException& e) {
            syslog(LOG_ERR, "%s:%d Radio observer notify failed: %s", KEST_SRC, __LINE__, e.what());
        }
    }
}

// ---------------------------------------------------------------------------
// Changes of the radio list

void RadioSubject::Validate(const std::vector<RadioSetting>& radios) const
{
    // Rejects, in this order, a band absent from the current list, a list of another length, and a
    // band given twice. Example: current {2.4, 5} and new {2.4, 2.4} pass the first two checks and
    // fail on the duplicate.
    const auto& current = *ptrRadioSettings_;
    for (const RadioSetting& radio : radios) {
        const bool found = std::any_of(current.begin(), current.end(), [&radio](const RadioSetting& r) {
            return r.radio_frequency == radio.radio_frequency;
        });
        if (!found) {
            throw RangeOutOfBound("radio is not found, freq: %d", radio.radio_frequency);
        }
    }
    if (radios.size() != current.size()) {
        throw RuntimeError("radio size is invalid. size: %zd", radios.size());
    }
    // Two entries of one band would leave another band without settings.
    std::set<RadioFrequency> bands;
    for (const RadioSetting& radio : radios) {
        if (!bands.insert(radio.radio_frequency).second) {
            throw InvalidArgument("radio frequency is duplicated, freq: %d", radio.radio_frequency);
        }
    }
}

void RadioSubject::Update(const std::vector<RadioSetting>& radios)
{
    Validate(radios);
    const std::vector<RadioSetting> old = *ptrRadioSettings_;
    *ptrRadioSettings_ = radios;
    try {
        SaveToFile();
    } catch (...) {
        // Not stored, not applied: a retry sees the change again.
        *ptrRadioSettings_ = old;
        throw;
    }
    UpdateTrafficHelper();

    // Driver steps run only after a successful save, and each failure is logged on its own.
    // Observers then get only the bands whose restart fields changed.
    KEST_PROTECTED(SetUSBInterference());
    KEST_PROTECTED(UpdateTXPower());
    KEST_PROTECTED(FlushACSBlockChannelList());
    KEST_PROTECTED(SetACSBlockChannelList());
    NotifyObservers(GetRadiosNeedToRestart(old));
}

// Calls Update only when some given band differs in a stored field. Identical settings cause no
// save, no driver step and no restart. A band absent from the current list throws.
void RadioSubject::UpdateWithMesh(const std::vector<RadioSetting>& radios)
{
    if (radios.empty()) {
        return;
    }
    bool changed = false;
    for (const RadioSetting& radio : radios) {
        const auto& current = *ptrRadioSettings_;
        const auto it = std::find_if(current.begin(), current.end(), [&radio](const RadioSetting& r) {
            return r.radio_frequency == radio.radio_frequency;
        });
        if (it == current.end()) {
            throw RuntimeError("Invalid radio frequency value: %s", Util::EnumToString(radio.radio_frequency).c_str());
        }
        const RadioSetting& c = *it;
        if (c.channel != radio.channel || c.channel2 != radio.channel2 || c.channel_width != radio.channel_width ||
            c.wireless_mode != radio.wireless_mode || c.transmit_power != radio.transmit_power ||
            c.enable_auto_switch_dfs != radio.enable_auto_switch_dfs ||
            c.enable_reduce_usb_interference != radio.enable_reduce_usb_interference ||
            c.enable_auto_switch_5_9G != radio.enable_auto_switch_5_9G ||
            c.enable_5_9G_compatibility_mode != radio.enable_5_9G_compatibility_mode) {
            changed = true;
            break;
        }
    }
    if (changed) {
        Update(radios);
    }
}

// Compares entries by position, not by band. Example: old channel 36 against new channel 0 at
// index 1 adds the band of current[1].
std::set<RadioFrequency> RadioSubject::GetRadiosNeedToRestart(const std::vector<RadioSetting>& old) const
{
    const auto& current = *ptrRadioSettings_;
    if (old.size() != current.size()) {
        throw RuntimeError("radio settings size is not equal.");
    }
    std::set<RadioFrequency> bands;
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (IsNeedRestartAP(old[i], current[i])) {
            bands.insert(current[i].radio_frequency);
        }
    }
    return bands;
}

bool RadioSubject::IsNeedRestartAP(const RadioSetting& old, const RadioSetting& current)
{
    // Power and the DFS, USB and 5.9 GHz auto-switch flags are not compared, so changing only
    // those restarts nothing; Update still applies them through its driver steps.
    return old.channel != current.channel || old.channel2 != current.channel2 ||
           old.channel_width != current.channel_width || old.wireless_mode != current.wireless_mode ||
           old.enable_5_9G_compatibility_mode != current.enable_5_9G_compatibility_mode;
}

// ---------------------------------------------------------------------------
// radio.json and defaults

bool RadioSubject::LoadFromFile()
{
    // A file named like radio.json with a .restore suffix marks a restore, and only selected
    // fields of the loaded list are then kept. Channels missing from the filtered channel list are
    // reset to 0. Any exception on this path falls back to defaults and reports no restore.
    const bool restored = std::filesystem::exists(std::string(kRadioJsonPath) + ".restore");
    try {
        const auto loaded = RestoreUtils::LoadFile<std::vector<RadioSetting>>(kRadioJsonPath);
        ptrRadioSettings_ = std::make_shared<std::vector<RadioSetting>>(restored ? GenerateRestore(loaded) : loaded);
        UpdateUnsupportedChannel();
        return restored;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Generate default config: %s, error: %s.", KEST_SRC, __LINE__, kRadioJsonPath,
               e.what());
    }
    ptrRadioSettings_ = std::make_shared<std::vector<RadioSetting>>(GenerateDefault());
    return false;
}

void RadioSubject::SaveToFile() const
{
    // One JSON array, with one serialized entry per band in stored order.
    Json::Value document(Json::arrayValue);
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        document.append(JsonSerializer::Serialize(radio));
    }
    Util::JsonUtil::SaveJsonToFile(kRadioJsonPath, document);
}

// 2.4 GHz comes first. A tri-band combination then gets both 5 GHz halves; any other device gets
// the single 5 GHz band.
std::vector<RadioSetting> RadioSubject::GenerateDefault() const
{
    std::vector<RadioSetting> radios;
    radios.push_back(GenerateRadio(RadioFrequency::Band2_4GHz));
    if (ptrGlobalData_->IsTriBandCombination()) {
        radios.push_back(GenerateRadio(RadioFrequency::Band5GHz_1));
        radios.push_back(GenerateRadio(RadioFrequency::Band5GHz_2));
    } else {
        radios.push_back(GenerateRadio(RadioFrequency::Band5GHz));
    }
    return radios;
}

RadioSetting RadioSubject::GenerateRadio(RadioFrequency rf) const
{
    // Channel 0, high power, and the model's mode and width. DFS and 5.9 GHz auto switching are
    // off; USB interference reduction and 5.9 GHz compatibility are on.
    RadioSetting radio;
    radio.radio_frequency = rf;
    radio.channel = 0;
    radio.channel2 = 0;
    radio.channel_width = GenerateChannelWidth(rf);
    radio.wireless_mode = GenerateWirelessMode(rf);
    radio.transmit_power = TransmitPower::High;
    radio.enable_auto_switch_dfs = false;
    radio.enable_reduce_usb_interference = true;
    radio.enable_auto_switch_5_9G = false;
    radio.enable_5_9G_compatibility_mode = true;
    return radio;
}

WirelessMode RadioSubject::GenerateWirelessMode(RadioFrequency rf) const
{
    const bool ax = ptrGlobalData_->IsModelAX();
    if (rf == RadioFrequency::Band2_4GHz) {
        return ax ? WirelessMode::IEEE802_11B_G_N_AXG : WirelessMode::IEEE802_11B_G_N;
    }
    return ax ? WirelessMode::IEEE802_11A_N_AC_AX : WirelessMode::IEEE802_11A_N_AC;
}

ChannelWidth RadioSubject::GenerateChannelWidth(RadioFrequency rf) const
{
    // Starts from the driver's maximum width for the band's radio. The first two listed models cap
    // 5 GHz at 80 MHz and give 2.4 GHz the maximum. The third drops a 160 MHz maximum to 80 MHz
    // only when the band has no 5.9 GHz channel but has channel 149.
    const ChannelWidth max = Util::RadioUtils::GetMaxChannelWidth(InterfaceHelper::GetRadio(rf));
    switch (ptrGlobalData_->GetDefaultModel()) {
    case SupportedModel::HX1410BN:
    case SupportedModel::HX7840:
        if (rf == RadioFrequency::Band2_4GHz) {
            return max;
        }
        return std::min(max, ChannelWidth::BandWidth20_40_80MHz);
    case SupportedModel::HX5730BQ:
        if (max == ChannelWidth::BandWidth20_40_80_160MHz &&
            !FilteredChannels::HasAnyChannel(rf, FilteredChannels::ListAll5_9GChannel()) &&
            FilteredChannels::HasAnyChannel(rf, {kChannel149})) {
            return ChannelWidth::BandWidth20_40_80MHz;
        }
        return max;
    default:
        return max;
    }
}

std::vector<RadioSetting> RadioSubject::GenerateRestore(const std::vector<RadioSetting>& restored) const
{
    // Starts from fresh defaults and copies only the auto-switch, USB and compatibility flags,
    // plus power outside a mesh network. Channels, widths and modes stay at their defaults. A
    // missing band is looked up again under RestoreUtils::GetSubstitute for the swap state; if it
    // is still missing, it keeps its defaults.
    std::vector<RadioSetting> radios = GenerateDefault();
    const auto byBand = [&restored](RadioFrequency band) {
        return std::find_if(restored.begin(), restored.end(),
                            [band](const RadioSetting& r) { return r.radio_frequency == band; });
    };
    for (RadioSetting& radio : radios) {
        auto found = byBand(radio.radio_frequency);
        if (found == restored.end()) {
            found = byBand(RestoreUtils::GetSubstitute(radio.radio_frequency, ptrGlobalData_->IsBackhaulSwapped()));
        }
        if (found == restored.end()) {
            syslog(LOG_WARNING, "%s:%d radio frequency [%d] is not in restore files, so use default value.", KEST_SRC,
                   __LINE__, static_cast<int>(radio.radio_frequency));
            continue;
        }
        radio.enable_auto_switch_dfs = found->enable_auto_switch_dfs;
        radio.enable_reduce_usb_interference = found->enable_reduce_usb_interference;
        radio.enable_auto_switch_5_9G = found->enable_auto_switch_5_9G;
        radio.enable_5_9G_compatibility_mode = found->enable_5_9G_compatibility_mode;
        if (!ptrGlobalData_->IsMeshNetwork()) {
            radio.transmit_power = found->transmit_power;
        }
    }
    return radios;
}

// On a dual-band device, mesh on splits the single 5 GHz entry into two halves with identical
// settings. Example: mesh off and not swapped turns [2.4, 5_1, 5_2] into [2.4, 5 copied from 5_1].
// Tri-band lists pass through unchanged. An entry that matches no case is logged and dropped.
std::vector<RadioSetting> RadioSubject::GenerateRadiosForMesh(const std::vector<RadioSetting>& radios) const
{
    if (ptrGlobalData_->IsTriBand()) {
        return radios;
    }
    std::vector<RadioSetting> result;
    for (const RadioSetting& radio : radios) {
        const RadioFrequency rf = radio.radio_frequency;
        if (rf == RadioFrequency::Band2_4GHz) {
            result.push_back(radio);
        } else if (isMeshNetwork_ && rf == RadioFrequency::Band5GHz) {
            RadioSetting first = radio;
            first.radio_frequency = RadioFrequency::Band5GHz_1;
            result.push_back(first);
            RadioSetting second = radio;
            second.radio_frequency = RadioFrequency::Band5GHz_2;
            result.push_back(second);
        } else if (!isMeshNetwork_ && (rf == RadioFrequency::Band5GHz_1 || rf == RadioFrequency::Band5GHz_2)) {
            // The half that carried the backhaul goes away with the mesh.
            const RadioFrequency kept = isBackhaulSwapped_ ? RadioFrequency::Band5GHz_2 : RadioFrequency::Band5GHz_1;
            if (rf == kept) {
                RadioSetting single = radio;
                single.radio_frequency = RadioFrequency::Band5GHz;
                result.push_back(single);
            }
        } else {
            syslog(LOG_ERR, "%s:%d invalid radio frequency: %d, should be fixed.", KEST_SRC, __LINE__,
                   static_cast<int>(rf));
        }
    }
    return result;
}

void RadioSubject::UpdateUnsupportedChannel()
{
    for (RadioSetting& radio : *ptrRadioSettings_) {
        const auto channels = FilteredChannels::ListChannel(radio.radio_frequency);
        const bool listed = std::any_of(channels.begin(), channels.end(),
                                        [&radio](const Util::Channel& c) { return c.channel == radio.channel; });
        // channel2 is reset together with the channel it belongs to.
        if (!listed) {
            radio.channel = 0;
            radio.channel2 = 0;
        }
    }
}

void RadioSubject::UpdateTrafficHelper()
{
    std::vector<RadioFrequency> bands;
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        bands.push_back(radio.radio_frequency);
    }
    // Built in stored band order; GetRadioStatuses relies on the rates coming back in that order.
    ptrTrafficHelper_ = std::make_shared<TrafficHelper>(bands);
}

// ---------------------------------------------------------------------------
// Driver-facing steps

bool RadioSubject::IsRadioFrequencySkipped(RadioFrequency rf) const
{
    // Only a dual-band mesh skips a band: Band5GHz_2 normally, or Band5GHz_1 when swapped. Mesh
    // state is read from global data, not from the cached flag.
    if (!ptrGlobalData_->IsMeshNetwork() || ptrGlobalData_->IsTriBand()) {
        return false;
    }
    return (rf == RadioFrequency::Band5GHz_1 && isBackhaulSwapped_) ||
           (rf == RadioFrequency::Band5GHz_2 && !isBackhaulSwapped_);
}

void RadioSubject::SetCountry() const
{
    // For each radio, the country is set with 5.9 GHz enabled, and a fresh helper reads the DFS
    // domain. The country abbreviation becomes US or DE for the two known domains, and the country
    // itself otherwise. Outside the US, a band listing 5.9 GHz channels then gets 5.9 GHz disabled
    // and the country set again.
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        const std::string ifname = InterfaceHelper::GetRadio(radio.radio_frequency);
        Util::Cfg80211Helper helper(ifname);
        helper.SetEnable5_9G(true);
        helper.Apply();
        helper.SetCountry(countryCode_);
        helper.Apply();

        const int domain = Util::Cfg80211Helper(ifname).GetDFSDomain();
        helper.SetCountryAbbr(domain == kDFSDomainFCC    ? CountryCode::US
                              : domain == kDFSDomainETSI ? CountryCode::DE
                                                         : countryCode_);
        helper.Apply();

        if (countryCode_ != CountryCode::US &&
            Channels::HasAnyChannel(radio.radio_frequency, Channels::ListAll5_9GChannel())) {
            helper.SetEnable5_9G(false);
            helper.Apply();
            helper.SetCountry(countryCode_);
            helper.Apply();
        }
    }
}

void RadioSubject::ApplyRadioParams() const
{
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        Util::Cfg80211Helper helper(InterfaceHelper::GetRadio(radio.radio_frequency));
        helper.SetPreCACEnable(true);
        if (countryCode_ == CountryCode::JP) {
            // Channel 144 is enabled only for JP and is never turned off here.
            helper.SetCH144(true);
        }
        helper.Apply();
    }
}

void RadioSubject::TriggerACS() const
{
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        Util::Cfg80211Helper helper(InterfaceHelper::GetBackhaul(radio.radio_frequency));
        // Channel 0 on each band's backhaul interface is how ACS is requested.
        helper.SetChannel(0);
        helper.Apply();
    }
}

int RadioSubject::ToPercentage(TransmitPower power)
{
    // Example: Medium gives 60. An unknown value is logged and treated as High, 100.
    switch (power) {
    case TransmitPower::Low:
        return 20;
    case TransmitPower::Medium:
        return 60;
    case TransmitPower::High:
        return 100;
    default:
        syslog(LOG_WARNING, "%s:%d Invalid value of TransmitPower: %d, use high power", KEST_SRC, __LINE__,
               static_cast<int>(power));
        return 100;
    }
}

void RadioSubject::UpdateTXPower() const
{
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        // Set through the radio and its network-0 fronthaul, as a percentage narrowed to 16 bits.
        Channels::SetTXPower(InterfaceHelper::GetRadio(radio.radio_frequency),
                             InterfaceHelper::GetFronthaul(radio.radio_frequency, 0),
                             static_cast<std::uint16_t>(ToPercentage(radio.transmit_power)));
    }
}

void RadioSubject::SetUSBInterference() const
{
    const auto& radios = *ptrRadioSettings_;
    const auto radio = std::find_if(radios.begin(), radios.end(), [](const RadioSetting& r) {
        return r.radio_frequency == RadioFrequency::Band2_4GHz;
    });
    // Throws before reading or writing the environment when no 2.4 GHz entry exists.
    if (radio == radios.end()) {
        throw RuntimeError("Failed to set usb interference, 2.4G not found.");
    }
    // Reducing the interference with 2.4 GHz means turning USB 3 off. The
    // system library answers 0 while the reduction is in force (USB 3 off);
    // the flag is written only when that differs from the radio's setting.
    const int value = KESTUSBGetUSB3DisableUbootEnv();
    if (value < 0) {
        throw RuntimeError("Failed to call KESTUSBGetUSB3DisableUbootEnv");
    }
    const bool enable = radio->enable_reduce_usb_interference;
    // Example: value 0 with enable true means the reduction is already in force, so nothing is
    // written or logged.
    if ((value == 0) == enable) {
        return;
    }
    if (KESTUSBSetUSB3DisableUbootEnv(enable ? 1 : 0) < 0) {
        if (enable) {
            LogHandler::USBInterEnabledError();
        } else {
            LogHandler::USBInterDisabledError();
        }
        throw RuntimeError("Failed to call KESTUSBSetUSB3DisableUbootEnv");
    }
    if (enable) {
        LogHandler::USBInterEnabled();
    } else {
        LogHandler::USBInterDisabled();
    }
}

void RadioSubject::SetACSBlockChannelList() const
{
    // Each list is built from scratch. 2.4 GHz always gets an empty list. 5 GHz bands collect WX
    // channels plus 116 in the ETSI domain, and 192M base channels on two models. They also block
    // 5.9 GHz channels plus 165 unless the band has them and auto switching is on, and DFS
    // channels unless allowed or all channels are DFS. Mesh adds its own channels. Skipped bands
    // get no list.
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        const RadioFrequency rf = radio.radio_frequency;
        if (IsRadioFrequencySkipped(rf)) {
            continue;
        }
        std::set<int> blocked;
        if (rf != RadioFrequency::Band2_4GHz) {
            Util::Cfg80211Helper helper(InterfaceHelper::GetRadio(rf));
            if (helper.GetDFSDomain() == kDFSDomainETSI) {
                blocked.merge(FilteredChannels::ListAllWXChannel());
                blocked.insert(kChannel116);
            }
            const SupportedModel model = ptrGlobalData_->GetDefaultModel();
            if (model == SupportedModel::HX5730BQ || model == SupportedModel::HX7840) {
                blocked.merge(FilteredChannels::ListAll192MBaseChannel());
            }
            if (!(FilteredChannels::HasAnyChannel(rf, FilteredChannels::ListAll5_9GChannel()) &&
                  radio.enable_auto_switch_5_9G)) {
                blocked.merge(FilteredChannels::ListAll5_9GChannel());
                blocked.insert(kChannel165);
            }
            if (!(FilteredChannels::HasAnyChannel(rf, FilteredChannels::ListAllDFSChannel()) &&
                  radio.enable_auto_switch_dfs)) {
                if (FilteredChannels::IsAllChannelDFS(rf)) {
                    syslog(LOG_DEBUG, "%s:%d Do not block dfs, all channel are DFS for radio freq %s", KEST_SRC,
                           __LINE__, Util::EnumToString(rf).c_str());
                } else {
                    blocked.merge(FilteredChannels::ListAllDFSChannel());
                }
            }
            if (ptrGlobalData_->IsMeshNetwork()) {
                blocked.merge(FilteredChannels::ListBlockedChannelInMeshNetwork());
                // In a dual-band mesh, each 5 GHz half blocks the other half's channels.
                if (!ptrGlobalData_->IsTriBand()) {
                    if (rf == RadioFrequency::Band5GHz_1) {
                        blocked.merge(FilteredChannels::ListAll5G_2Channel());
                    } else if (rf == RadioFrequency::Band5GHz_2) {
                        blocked.merge(FilteredChannels::ListAll5G_1Channel());
                    }
                }
            }
        }
        Util::WifitoolHelper tool(InterfaceHelper::GetFronthaul(rf, 0));
        tool.SetACSBlockChannelList(blocked);
        tool.Apply();
    }
}

void RadioSubject::FlushACSBlockChannelList() const
{
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        // Skipped bands are left as they are. Every other band's network-0 fronthaul gets an empty
        // list.
        if (IsRadioFrequencySkipped(radio.radio_frequency)) {
            continue;
        }
        Util::WifitoolHelper tool(InterfaceHelper::GetFronthaul(radio.radio_frequency, 0));
        tool.SetACSBlockChannelList(std::set<int>{});
        tool.Apply();
    }
}

// ---------------------------------------------------------------------------
// Queries

bool RadioSubject::IsWifiAdjustNeededToMeshNetwork() const
{
    // Reads the live channels of both 5 GHz halves. On a dual-band device, the fronthaul half must
    // already be on a channel in its own sub-band list. On any device, a channel in the mesh block
    // list needs an adjustment.
    const int a = Channels::GetCurrentChannel(InterfaceHelper::GetFronthaul(RadioFrequency::Band5GHz_1, 0));
    const int b = Channels::GetCurrentChannel(InterfaceHelper::GetFronthaul(RadioFrequency::Band5GHz_2, 0));
    if (!ptrGlobalData_->IsTriBand()) {
        if (isBackhaulSwapped_ && Channels::ListAll5G_2Channel().count(b) == 0) {
            return true;
        }
        if (!isBackhaulSwapped_ && Channels::ListAll5G_1Channel().count(a) == 0) {
            return true;
        }
    }
    const std::set<int> blocked = Channels::ListBlockedChannelInMeshNetwork();
    return blocked.count(a) != 0 || blocked.count(b) != 0;
}

void RadioSubject::EnableDriverStats()
{
    const int now = Util::GetSystemUptime();
    // Runs at most once per kDriverStatsPeriod seconds of uptime. The absolute difference also
    // throttles when uptime reads lower than the stamp. The stamp moves before the driver calls,
    // so a radio that throws is not retried until the period passes.
    if (gDriverStatsStamp != 0 && std::abs(now - gDriverStatsStamp) < kDriverStatsPeriod) {
        return;
    }
    gDriverStatsStamp = now;
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        Util::Cfg80211Helper helper(InterfaceHelper::GetRadio(radio.radio_frequency));
        // Offload stats are only switched on, never off.
        if (!helper.GetOLStats()) {
            helper.SetEnableOLStats(true);
            helper.Apply();
        }
    }
}

void RadioSubject::ResetDriverStatsStampForTesting()
{
    // Lets tests run EnableDriverStats again without waiting for the period.
    gDriverStatsStamp = 0;
}

std::vector<RadioStatus> RadioSubject::GetRadioStatuses(const SSIDMap& ssids)
{
    const std::vector<TrafficHelper::Rate> rates = ptrTrafficHelper_->GetRates();
    // Rates, simple statuses and settings are matched by index, all in stored band order. A size
    // mismatch throws instead.
    if (rates.size() != ptrRadioSettings_->size()) {
        throw RuntimeError(
            "Failed to get traffic rates from some radio frequencies with unknown error. This message should not be "
            "shown.");
    }
    const std::vector<RadioStatusSimple> simple = GetRadioStatusesSimple(ssids);
    std::vector<RadioStatus> statuses;
    for (std::size_t i = 0; i < simple.size(); ++i) {
        RadioStatus status;
        status.radio_frequency = simple[i].radio_frequency;
        status.bssid = simple[i].bssid;
        status.network_ssids = simple[i].network_ssids;
        status.channel = simple[i].channel;
        status.channel_utilization = simple[i].channel_utilization;
        status.frame_rate_tx = rates[i].frame_rate_tx;
        status.frame_rate_rx = rates[i].frame_rate_rx;
        status.rate_tx = rates[i].rate_tx;
        status.rate_rx = rates[i].rate_rx;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::vector<RadioStatusSimple> RadioSubject::GetRadioStatusesSimple(const SSIDMap& ssids)
{
    // The backhaul half of a dual-band mesh reports channel 0, not a live reading, but its BSSID
    // and SSIDs are still filled. Channel utilization is always 0 here.
    const bool dualBandMesh = ptrGlobalData_->IsMeshNetwork() && !ptrGlobalData_->IsTriBand();
    const bool swapped = ptrGlobalData_->IsBackhaulSwapped();
    std::vector<RadioStatusSimple> statuses;
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        const RadioFrequency rf = radio.radio_frequency;
        const std::string ap = InterfaceHelper::GetFronthaul(rf, 0);
        const bool skipped = dualBandMesh && ((rf == RadioFrequency::Band5GHz_1 && swapped) ||
                                              (rf == RadioFrequency::Band5GHz_2 && !swapped));
        RadioStatusSimple status;
        status.radio_frequency = rf;
        status.bssid = Util::WifiUtils::GetBSSID(ap);
        const auto entry = ssids.find(rf);
        if (entry != ssids.end()) {
            status.network_ssids = entry->second;
        }
        status.channel = skipped ? 0 : Channels::GetCurrentChannel(ap);
        status.channel_utilization = 0;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::vector<RadioIfStatus> RadioSubject::GetRadioIfStatuses(const std::set<int>& networkIds)
{
    std::vector<RadioIfStatus> statuses;
    // Per band: the radio interface, plus those fronthauls of the given network ids that hostapd
    // has added.
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        RadioIfStatus status;
        status.radio_frequency = radio.radio_frequency;
        status.radio_interface = InterfaceHelper::GetRadio(radio.radio_frequency);
        for (int id : networkIds) {
            const std::string ap = InterfaceHelper::GetFronthaul(radio.radio_frequency, id);
            if (Util::HostapdCommandHelper::IsInterfaceAdded(ap)) {
                status.ap_interfaces.push_back(ap);
            }
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

std::map<std::string, RadioFrequency> RadioSubject::GetInterfaceRadioMap() const
{
    std::map<std::string, RadioFrequency> map;
    for (const RadioSetting& radio : *ptrRadioSettings_) {
        // emplace keeps the first band if two bands share a radio interface name.
        map.emplace(InterfaceHelper::GetRadio(radio.radio_frequency), radio.radio_frequency);
    }
    return map;
}

std::vector<RadioSetting> RadioSubject::GetRadioSettings() const
{
    return *ptrRadioSettings_;
}

}  // namespace KEST::Wifi::Daemon
