#pragma once
// The mesh backhaul access point (backhaul.json) and station
// (backhaul_sta.json), and the arguments of their modify methods.
#include <set>
#include <string>

#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct BackhaulSetting {
    bool enable{};
    std::string ssid;
    std::string password;
    std::set<Util::RadioFrequency> radio_frequencies;
};

struct BackhaulSTASetting {
    bool enable{};
    std::string ssid;
    std::string password;
    std::set<Util::RadioFrequency> radio_frequencies;
};

struct BackhaulInput {
    bool enable{};
    std::string ssid;
    std::string password;
};

struct BackhaulSTAInput {
    bool enable{};
    std::string ssid;
    std::string password;
};

}  // namespace KEST::Wifi
