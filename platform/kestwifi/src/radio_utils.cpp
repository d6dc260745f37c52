/*
 * Maps radio bands, driver width codes, wireless modes and signal levels to the names, enums and
 * percentages the Wi-Fi code uses. Unknown bands and width codes throw HelperError. Signal lookups
 * fall back to 0 when the interface or its fields are not found.
 */
#include "kestwifi/radio_utils.hpp"

#include <fstream>
#include <sstream>

#include "internal.hpp"
#include "kestwifi/cfg80211_helper.hpp"
#include "kestwifi/helper_error.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Util {

std::string RadioUtils::GetStrRadioName(RadioFrequency band)
{
    switch (band) {
    case RadioFrequency::SmartConnect:
        return "SmartConnect";
    case RadioFrequency::Band2_4GHz:
        return "2.4GHz";
    case RadioFrequency::Band5GHz:
        return "5GHz";
    case RadioFrequency::Band5GHz_1:
        return "5GHz-1";
    case RadioFrequency::Band5GHz_2:
        return "5GHz-2";
    default:
        throw HelperError("no radio name for band " + std::to_string(static_cast<int>(band)));
    }
}

ChannelWidth RadioUtils::GetMaxChannelWidth(const std::string& ifname)
{
    // Query returns a numeric code; 0 through 4 map in order from 20 MHz up to 80+80 MHz, and any
    // other value throws.
    switch (Cfg80211Helper::Query(ifname, "get_max_chwidth")) {
    case 0:
        return ChannelWidth::BandWidth20MHz;
    case 1:
        return ChannelWidth::BandWidth20_40MHz;
    case 2:
        return ChannelWidth::BandWidth20_40_80MHz;
    case 3:
        return ChannelWidth::BandWidth20_40_80_160MHz;
    case 4:
        return ChannelWidth::BandWidth80_80MHz;
    default:
        throw HelperError("unknown maximum channel width of " + ifname);
    }
}

int RadioUtils::GetSignalPercent(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    // Lines after the two headers: "<ifname>: <status> <link>. <level>. <noise>. ..."
    std::ifstream in("/proc/net/wireless");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // Lines are indented, so the name starts at the first non-space. Header lines fail the
        // name match and are skipped.
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.substr(start, colon - start) != ifname) {
            continue;
        }
        std::istringstream fields(line.substr(colon + 1));
        std::string status;
        double link = 0;
        double level = 0;
        // A line that cannot be parsed yields 0 instead of an error. Example: "wlan0: 0000 70.
        // -70. -256" reads level -70, which maps to 60 percent.
        if (!(fields >> status >> link)) {
            return 0;
        }
        fields.ignore(1, '.');
        if (!(fields >> level)) {
            return 0;
        }
        // The level is truncated toward zero, so -70.9 counts as -70.
        return SignalLevelToPercent(static_cast<int>(level));
    }
    return 0;
}

int RadioUtils::SignalLevelToPercent(int dBm)
{
    // Linear between -100 dBm (0%) and -50 dBm (100%), two percent per dBm: -75 dBm gives 2 * 25 =
    // 50. Values outside that range are clamped.
    if (dBm <= -100) {
        return 0;
    }
    if (dBm >= -50) {
        return 100;
    }
    return 2 * (dBm + 100);
}

bool RadioUtils::Is5G(WirelessMode mode)
{
    // Only these four modes count as 5 GHz; every other mode returns false.
    switch (mode) {
    case WirelessMode::IEEE802_11AC:
    case WirelessMode::IEEE802_11A_N_AC:
    case WirelessMode::IEEE802_11AC_AX:
    case WirelessMode::IEEE802_11A_N_AC_AX:
        return true;
    default:
        return false;
    }
}

bool RadioUtils::IsAX(WirelessMode mode)
{
    // Only these four modes count as AX; every other mode returns false.
    switch (mode) {
    case WirelessMode::IEEE802_11N_AXG:
    case WirelessMode::IEEE802_11B_G_N_AXG:
    case WirelessMode::IEEE802_11AC_AX:
    case WirelessMode::IEEE802_11A_N_AC_AX:
        return true;
    default:
        return false;
    }
}

}  // namespace KEST::Wifi::Util
