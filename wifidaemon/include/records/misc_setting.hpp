#pragma once
// The MAC-filter settings of one network context (misc.json).
#include <string>
#include <vector>

#include "records/mac_filter.hpp"

namespace KEST::Wifi::Daemon {

struct MiscSetting {
    std::string context;  // suffix of network.json.<context>
    MACFilterGlobal mac_filter_global;
    std::vector<MACFilterProfile> mac_filter_profiles;
};

}  // namespace KEST::Wifi::Daemon
