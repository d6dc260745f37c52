#pragma once
// MAC filter records of a network context (nested in misc.json).
#include <cstdint>
#include <string>
#include <vector>

#include "kestwifi/mac_address.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi {

struct MACFilterDevice {
    std::string name;
    Util::MACAddress mac_address;
};

struct MACFilterProfile {
    int32_t id{};
    std::string name;
    MACFilterAction action{};  // Allow: only these devices; Deny: not these
    std::vector<MACFilterDevice> devices;
};

struct MACFilterGlobal {
    std::vector<MACFilterDevice> devices;
    bool enable_prevent_broadcast{};
    int32_t maximum_broadcast{};
};

}  // namespace KEST::Wifi
