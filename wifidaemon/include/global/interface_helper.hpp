#pragma once

// Names of every network interface the Wi-Fi daemon works with, and the
// mapping between bands and the numbers in those names. All members are
// static; Initialize hands over the one global data object at start-up.

#include "utils/wifi_enums.hpp"

#include <map>
#include <memory>
#include <string>

namespace KEST::Wifi::Daemon {

class GlobalData;

class InterfaceHelper {
public:
    using RadioIndexTable =
        std::map<KEST::Wifi::Util::RadioFrequency, std::map<KEST::Wifi::Util::SupportedModel, int>>;

    static void Initialize(const std::shared_ptr<GlobalData>& globalData);

    static int GetRadioIndex(KEST::Wifi::Util::RadioFrequency rf);
    static std::string GetRadio(KEST::Wifi::Util::RadioFrequency rf);
    static int GetVAPIndex(KEST::Wifi::Util::RadioFrequency rf);
    static std::string GetFronthaul(KEST::Wifi::Util::RadioFrequency rf, int networkId);
    static std::string GetBackhaul(KEST::Wifi::Util::RadioFrequency rf);
    static std::string GetStation(KEST::Wifi::Util::RadioFrequency rf);
    static KEST::Wifi::Util::RadioFrequency GetVAPRadioFrequency(int vapIndex);
    static KEST::Wifi::Util::RadioFrequency GetRadioFrequency(const std::string& ifname);
    static KEST::Wifi::Util::RadioFrequency GetRadioRadioFrequency(int radioIndex);

    static const RadioIndexTable kRadioIndexTable;

private:
    static const GlobalData& Data();

    static std::shared_ptr<GlobalData> ptrGlobalData_;
};

}  // namespace KEST::Wifi::Daemon
