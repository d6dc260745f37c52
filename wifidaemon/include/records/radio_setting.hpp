/*
 * Describes one radio's setting as a flat record of channel, width, mode, transmit power and four
 * feature switches. The switches line up one to one with the values 0 to 3 of
 * RadioCapability::DisabledOption, which name the switches a radio cannot offer. The Describe rows
 * give both the JSON keys and the archive order, and DescriptionOf requires one row per member.
 */
#pragma once
// One radio's setting (radio.json). Members in archive order, named after
// their JSON keys.
#include <cstdint>

#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct RadioSetting {
    Util::RadioFrequency radio_frequency{};
    int32_t channel{};   // 0: automatic channel selection
    int32_t channel2{};  // centre of the second segment (80+80 MHz)
    Util::ChannelWidth channel_width{};
    Util::WirelessMode wireless_mode{};
    Util::TransmitPower transmit_power{};
    bool enable_auto_switch_dfs{};
    bool enable_reduce_usb_interference{};
    bool enable_auto_switch_5_9G{};
    bool enable_5_9G_compatibility_mode{};
};

// Ten rows, none flagged. Unlike enable_extended_nss, no key here has a kMissingIsTrue default.
constexpr auto Describe(RecordTag<RadioSetting>) {
    using R = RadioSetting;
    return RecordFields("radio setting", kFormJson | kFormArchive,
                        Row("radio_frequency", &R::radio_frequency),
                        Row("channel", &R::channel),
                        Row("channel2", &R::channel2),
                        Row("channel_width", &R::channel_width),
                        Row("wireless_mode", &R::wireless_mode),
                        Row("transmit_power", &R::transmit_power),
                        Row("enable_auto_switch_dfs", &R::enable_auto_switch_dfs),
                        Row("enable_reduce_usb_interference", &R::enable_reduce_usb_interference),
                        Row("enable_auto_switch_5_9G", &R::enable_auto_switch_5_9G),
                        Row("enable_5_9G_compatibility_mode", &R::enable_5_9G_compatibility_mode));
}

}  // namespace KEST::Wifi
