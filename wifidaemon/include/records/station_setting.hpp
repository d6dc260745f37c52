#pragma once
// The station uplink on one radio (station.json). Members in archive order,
// named after their JSON keys.
#include <string>

#include "kestwifi/mac_address.hpp"
#include "records/record_fields.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct StationSetting {
    bool enable{};
    std::string essid;
    std::string user;
    std::string password;
    Util::MACAddress bssid;  // default-constructed when no access point is chosen
    Util::SecurityMode security_mode{};
    Util::RadioFrequency radio_frequency{};
};

constexpr auto Describe(RecordTag<StationSetting>) {
    using R = StationSetting;
    return RecordFields("station setting", kFormJson | kFormArchive,
                        Row("enable", &R::enable),
                        Row("essid", &R::essid),
                        Row("user", &R::user),
                        Row("password", &R::password),
                        Row("bssid", &R::bssid),
                        Row("security_mode", &R::security_mode),
                        Row("radio_frequency", &R::radio_frequency));
}

}  // namespace KEST::Wifi
