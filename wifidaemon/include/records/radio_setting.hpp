#pragma once
// One radio's setting (radio.json). Members in archive order, named after
// their JSON keys.
#include <cstdint>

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

}  // namespace KEST::Wifi
