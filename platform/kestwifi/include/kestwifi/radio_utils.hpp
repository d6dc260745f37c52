#pragma once

#include <string>

#include "kestwifi/wifi_enum_fwd.hpp"

namespace KEST::Wifi::Util {

class RadioUtils {
public:
    // The radio's display name, the same on every call; it is used in event
    // texts and in RADIUS realm and site names, so it holds no blank:
    //   SmartConnect "SmartConnect", Band2_4GHz "2.4GHz", Band5GHz "5GHz",
    //   Band5GHz_1 "5GHz-1", Band5GHz_2 "5GHz-2". Any other value throws HelperError.
    static std::string GetStrRadioName(RadioFrequency band);

    // The widest channel width the radio supports, asked from the driver
    // ("cfg80211tool <ifname> get_max_chwidth"): 0 BandWidth20MHz,
    // 1 BandWidth20_40MHz, 2 BandWidth20_40_80MHz, 3 BandWidth20_40_80_160MHz,
    // 4 BandWidth80_80MHz; another answer throws HelperError.
    static ChannelWidth GetMaxChannelWidth(const std::string& ifname);

    // SignalLevelToPercent of the interface's signal level in
    // /proc/net/wireless; 0 when the file or the interface's line is missing
    // (no link, so no signal).
    static int GetSignalPercent(const std::string& ifname);
    // dBm to percent: -100 or below 0, -50 or above 100, linear between
    // (2 × (dBm + 100)).
    static int SignalLevelToPercent(int dBm);

    // Modes of a 5 GHz radio (IEEE802_11AC, IEEE802_11A_N_AC,
    // IEEE802_11AC_AX, IEEE802_11A_N_AC_AX).
    static bool Is5G(WirelessMode mode);
    // Modes with 802.11ax (IEEE802_11N_AXG, IEEE802_11B_G_N_AXG,
    // IEEE802_11AC_AX, IEEE802_11A_N_AC_AX).
    static bool IsAX(WirelessMode mode);
};

}  // namespace KEST::Wifi::Util
