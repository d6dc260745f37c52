#pragma once

// The daemon's knowledge of Wi-Fi channels: the fixed 5 GHz channel tables,
// frequency to channel conversion, the channels a radio offers (asked from
// the QCA driver each time), the rules that remove channels from that list,
// the current channel of an interface and the transmit power setting.
//
// Two instances exist: ChannelHelperTemplate<true> removes the blocked
// channels from the driver's list, ChannelHelperTemplate<false> does not.

#include "records/capability.hpp"
#include "utils/wifi_enums.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KEST::Wifi::Daemon {

class GlobalData;

template <bool WithFilter>
class ChannelHelperTemplate {
public:
    static void Initialize(const std::shared_ptr<GlobalData>& globalData);

    static bool IsChannelDFS(int channel);
    static bool IsChannelWeatherRadar(int channel);
    static int GetChannelId(int frequencyMHz);

    static std::set<int> ListAllDFSChannel();
    static std::set<int> ListAllWXChannel();
    static std::set<int> ListAll5_9GChannel();
    static std::set<int> ListAll192MBaseChannel();
    static std::set<int> ListAll5G_1Channel();
    static std::set<int> ListAll5G_2Channel();
    static std::set<int> ListBlockedChannelFor80P80();
    static std::set<int> ListBlockedChannelInMeshNetwork();
    static std::set<int> ListAllBlockedChannel(KEST::Wifi::Util::RadioFrequency rf);

    static std::vector<KEST::Wifi::Util::Channel> ListChannel(KEST::Wifi::Util::RadioFrequency rf);
    static bool HasChannel(KEST::Wifi::Util::RadioFrequency rf, int channel);
    static bool HasAnyChannel(KEST::Wifi::Util::RadioFrequency rf, std::set<int> channels);
    static bool IsAllChannelDFS(KEST::Wifi::Util::RadioFrequency rf);

    static int GetCurrentChannel(const std::string& ifname);
    static void SetTXPower(const std::string& radio, const std::string& ap, std::uint16_t percent);

    static constexpr const char* kWifiShow192MChannelsFieldName = "wifi_show_192m_channels";
    static constexpr const char* kWifiShow192MChannelsTrue = "yes";

private:
    static const GlobalData& Data();

    static std::shared_ptr<GlobalData> ptrGlobalData_;
    static bool withFilter_;
};

extern template class ChannelHelperTemplate<false>;
extern template class ChannelHelperTemplate<true>;

using ChannelHelper = ChannelHelperTemplate<false>;
using FilteredChannelHelper = ChannelHelperTemplate<true>;

}  // namespace KEST::Wifi::Daemon
