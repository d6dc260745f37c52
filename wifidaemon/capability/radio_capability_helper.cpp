/*
 * Builds one RadioCapability per physical band from global flags, the filtered channel list, the
 * radio's cfg80211 DFS domain and its sysfs hwcaps text. ConvertSettings later uses that stored
 * list to bend requested radio settings to what each band supports. Add must run for every band
 * first, because ConvertSettings looks up each setting's band in capabilities_ and throws when the
 * band is absent. ptrGlobalData_ must already be set, since several steps read it.
 */
#include <syslog.h>

#include <algorithm>
#include <iterator>

#include "capability/capability_helper.hpp"
#include "global/channel_helper.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/file_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::ChannelWidth;
using Util::RadioFrequency;
using Util::WirelessMode;
using Disabled = RadioCapability::DisabledOption;

namespace {

// A DFS domain of 2 is the European (ETSI) regulatory domain.
constexpr int kDFSDomainETSI = 2;

}  // namespace

void RadioCapabilityHelper::Add(RadioFrequency rf)
{
    // SmartConnect gets no radio entry, so a SmartConnect setting later fails the lookup in
    // ConvertSettings.
    if (rf == RadioFrequency::SmartConnect) {
        return;
    }
    RadioCapability capability;
    capability.radio_frequency = rf;
    capability.fixed_options = GetFixedOptions(rf);
    capability.disabled_options = GetDisabledOptions(rf);
    capability.flags = GetFlags(rf);
    capability.wireless_modes = GetWirelessModes(rf);
    capability.channels = GetChannelMapping(rf);
    capabilities_.push_back(std::move(capability));
}

std::set<RadioCapability::FixedOption> RadioCapabilityHelper::GetFixedOptions(RadioFrequency) const
{
    // On a mesh network the transmit power is fixed for every band.
    if (ptrGlobalData_->IsMeshNetwork()) {
        return {RadioCapability::FixedOption::TransmitPower};
    }
    return {};
}

std::set<RadioCapability::DisabledOption> RadioCapabilityHelper::GetDisabledOptions(RadioFrequency rf) const
{
    using Filtered = ChannelHelperTemplate<true>;
    std::set<Disabled> options;
    // Results: Band2_4GHz gets only AutoSwitchDFS. Another band whose channels are all DFS gets
    // AutoSwitchDFS and ReduceUSBInterference, and a band with any non-DFS channel gets only
    // ReduceUSBInterference.
    if (Filtered::IsAllChannelDFS(rf) || rf == RadioFrequency::Band2_4GHz) {
        options.insert(Disabled::AutoSwitchDFS);
        if (rf != RadioFrequency::Band2_4GHz) {
            options.insert(Disabled::ReduceUSBInterference);
        }
    } else {
        options.insert(Disabled::ReduceUSBInterference);
    }
    // Both 5.9 GHz options are disabled when the band's filtered channels include none of the 5.9
    // GHz channels.
    if (!Filtered::HasAnyChannel(rf, Filtered::ListAll5_9GChannel())) {
        options.insert(Disabled::AutoSwitch5_9G);
        options.insert(Disabled::Compatibility5_9G);
    }
    return options;
}

std::set<RadioCapability::Flag> RadioCapabilityHelper::GetFlags(RadioFrequency rf) const
{
    Util::Cfg80211Helper helper(InterfaceHelper::GetRadio(rf));
    if (helper.GetDFSDomain() == kDFSDomainETSI) {
        return {RadioCapability::Flag::DFSDomainETSI};
    }
    return {};
}

std::set<WirelessMode> RadioCapabilityHelper::GetWirelessModes(RadioFrequency rf) const
{
    const std::string path = Util::StringFormat("/sys/class/net/%s/hwcaps", InterfaceHelper::GetRadio(rf).c_str());
    // The text must match one of four strings exactly. Each string yields its base mode plus its
    // mixed mode, the two ax strings add the two ax modes, and any other text throws.
    const std::string content = Util::GetFileContent(path);
    if (content == "802.11an/ac") {
        return {WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC};
    }
    if (content == "802.11bgn") {
        return {WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11B_G_N};
    }
    if (content == "802.11an/ac/ax") {
        return {WirelessMode::IEEE802_11AC, WirelessMode::IEEE802_11A_N_AC, WirelessMode::IEEE802_11AC_AX,
                WirelessMode::IEEE802_11A_N_AC_AX};
    }
    if (content == "802.11bgn/ax") {
        return {WirelessMode::IEEE802_11N, WirelessMode::IEEE802_11B_G_N, WirelessMode::IEEE802_11N_AXG,
                WirelessMode::IEEE802_11B_G_N_AXG};
    }
    throw LogicError("Unknown wireless mode [%s]", content.c_str());
}

std::map<ChannelWidth, std::vector<Util::Channel>> RadioCapabilityHelper::GetChannelMapping(RadioFrequency rf) const
{
    std::map<ChannelWidth, std::vector<Util::Channel>> mapping;
    // A channel is filed under each width it lists, so one channel can appear in several vectors.
    for (const Util::Channel& channel : ChannelHelperTemplate<true>::ListChannel(rf)) {
        for (ChannelWidth width : channel.channel_widths) {
            mapping[width].push_back(channel);
        }
    }
    return mapping;
}

WirelessMode RadioCapabilityHelper::Downgrade(WirelessMode mode, const std::set<WirelessMode>& supported) const
{
    // Each ax mode maps to its non-ax counterpart, for example IEEE802_11A_N_AC_AX to
    // IEEE802_11A_N_AC; any other mode keeps Error.
    WirelessMode mapped = WirelessMode::Error;
    switch (mode) {
    case WirelessMode::IEEE802_11B_G_N_AXG:
        mapped = WirelessMode::IEEE802_11B_G_N;
        break;
    case WirelessMode::IEEE802_11N_AXG:
        mapped = WirelessMode::IEEE802_11N;
        break;
    case WirelessMode::IEEE802_11A_N_AC_AX:
        mapped = WirelessMode::IEEE802_11A_N_AC;
        break;
    case WirelessMode::IEEE802_11AC_AX:
        mapped = WirelessMode::IEEE802_11AC;
        break;
    default:
        break;
    }
    if (supported.count(mapped) != 0) {
        return mapped;
    }
    // When the mapped mode is not supported, the greatest mode in the ordered set is returned
    // instead.
    if (!supported.empty()) {
        return *supported.rbegin();
    }
    throw RuntimeError("Supported WirelessMode's size can't be zero.");
}

// Takes the settings by value and returns the adjusted copy; only the wireless mode, channel and
// channel width are ever changed.
std::vector<RadioSetting> RadioCapabilityHelper::ConvertSettings(std::vector<RadioSetting> settings) const
{
    for (RadioSetting& setting : settings) {
        const auto capability =
            std::find_if(capabilities_.begin(), capabilities_.end(), [&setting](const RadioCapability& c) {
                return c.radio_frequency == setting.radio_frequency;
            });
        if (capability == capabilities_.end()) {
            throw RuntimeError("Invalid radio frequency: %d", setting.radio_frequency);
        }

        // An unsupported mode is replaced by Downgrade's choice, which throws when the band has no
        // modes.
        if (capability->wireless_modes.count(setting.wireless_mode) == 0) {
            setting.wireless_mode = Downgrade(setting.wireless_mode, capability->wireless_modes);
        }

        if (setting.channel != 0) {
            std::vector<ChannelWidth> widths;  // ascending: the map is ordered
            for (const auto& [width, channels] : capability->channels) {
                const bool listed = std::any_of(channels.begin(), channels.end(), [&setting](const Util::Channel& c) {
                    return c.channel == setting.channel;
                });
                if (listed) {
                    widths.push_back(width);
                }
            }
            // Trace: a channel listed under no width falls back to 0 and keeps its width. A
            // channel listed under two widths but requested at a third takes the width ordered
            // last.
            if (widths.empty()) {
                syslog(LOG_ERR, "%s:%d There is no supported channel width.", KEST_SRC, __LINE__);
                setting.channel = 0;
            } else if (std::find(widths.begin(), widths.end(), setting.channel_width) == widths.end()) {
                setting.channel_width = widths.back();
            }
        } else {
            // With no fixed channel the width only has to exist for the band; otherwise the widest
            // mapped width is chosen, and an empty mapping throws.
            if (capability->channels.count(setting.channel_width) == 0) {
                if (capability->channels.empty()) {
                    throw RuntimeError("Channel Mapping's size can't be zero.");
                }
                setting.channel_width = capability->channels.rbegin()->first;
            }
        }

        // When 160 MHz is turned off globally, any width ordered above BandWidth20_40_80MHz is
        // capped to it, and this cap applies after the choices above.
        if (ptrGlobalData_->IsDisable160() && setting.channel_width > ChannelWidth::BandWidth20_40_80MHz) {
            setting.channel_width = ChannelWidth::BandWidth20_40_80MHz;
        }
    }
    return settings;
}

}  // namespace KEST::Wifi::Daemon
