#pragma once
// Capability records offered to the user interface (no JSON form) and the
// channel record of the channel helpers. Members in archive order.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {
namespace Util {

// One channel a radio may use.
struct Channel {
    int32_t channel{};
    int32_t frequency{};  // centre frequency in MHz
    std::set<ChannelWidth> channel_widths;
    std::set<int> channel2_options;  // centres usable as the second 80 MHz segment
};

constexpr auto Describe(RecordTag<Channel>) {
    using R = Channel;
    return RecordFields("channel", kFormArchive,
                        Row("channel", &R::channel),
                        Row("frequency", &R::frequency),
                        Row("channel_widths", &R::channel_widths),
                        Row("channel2_options", &R::channel2_options));
}

}  // namespace Util

// The option and flag enumerations below have no name table; they are
// identified by their numbers, which are fixed.
struct NetworkCapability {
    enum class FixedOption : int32_t {};  // never reported
    enum class DisabledOption : int32_t {
        Option0 = 0,  // reported for every band but SmartConnect
        Option1 = 1,  // reported for Band2_4GHz
        Option2 = 2,  // reported without 802.11ax, or for Band2_4GHz
        Option3 = 3,  // reported for Band2_4GHz, or without extended NSS
    };

    Util::RadioFrequency radio_frequency{};
    std::set<FixedOption> fixed_options;
    std::set<DisabledOption> disabled_options;
    std::set<Util::SecurityMode> security_modes;
};

constexpr auto Describe(RecordTag<NetworkCapability>) {
    using R = NetworkCapability;
    return RecordFields("network capability", kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("fixed_options", &R::fixed_options),
                        Row("disabled_options", &R::disabled_options),
                        Row("security_modes", &R::security_modes));
}

struct RadioCapability {
    enum class FixedOption : int32_t {
        TransmitPower = 0,  // fixed in a mesh
    };
    // Each value names the RadioSetting switch the radio cannot offer.
    enum class DisabledOption : int32_t {
        AutoSwitchDFS = 0,
        ReduceUSBInterference = 1,
        AutoSwitch5_9G = 2,
        Compatibility5_9G = 3,
    };
    enum class Flag : int32_t {
        DFSDomainETSI = 0,  // the driver reports DFS domain 2
    };

    Util::RadioFrequency radio_frequency{};
    std::set<FixedOption> fixed_options;
    std::set<DisabledOption> disabled_options;
    std::set<Flag> flags;
    std::set<Util::WirelessMode> wireless_modes;
    std::map<Util::ChannelWidth, std::vector<Util::Channel>> channels;
};

constexpr auto Describe(RecordTag<RadioCapability>) {
    using R = RadioCapability;
    return RecordFields("radio capability", kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("fixed_options", &R::fixed_options),
                        Row("disabled_options", &R::disabled_options),
                        Row("flags", &R::flags),
                        Row("wireless_modes", &R::wireless_modes),
                        Row("channels", &R::channels));
}

struct GlobalCapability {
    bool is_mesh_network{};
    bool is_tri_band{};
    bool is_tri_band_combination{};
};

constexpr auto Describe(RecordTag<GlobalCapability>) {
    using R = GlobalCapability;
    return RecordFields("global capability", kFormArchive,
                        Row("is_mesh_network", &R::is_mesh_network),
                        Row("is_tri_band", &R::is_tri_band),
                        Row("is_tri_band_combination", &R::is_tri_band_combination));
}

struct CountryCodeCapability {
    bool is_immutable{};  // fixed by the country lock
    std::map<CountryCode, std::string> countries;  // selectable, with display names
};

constexpr auto Describe(RecordTag<CountryCodeCapability>) {
    using R = CountryCodeCapability;
    return RecordFields("country code capability", kFormArchive,
                        Row("is_immutable", &R::is_immutable),
                        Row("countries", &R::countries));
}

}  // namespace KEST::Wifi
