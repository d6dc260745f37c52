#pragma once
// One interface that hyd manages, and its hyd interface group.

#include <cstdint>
#include <string>

#include "kestmesh/utils/interface.hpp"

namespace KEST::MESH::SDK::Driver {

// hyd's interface group, handed to hyd as a decimal number. The rebuild from
// the bridge puts station uplinks in group 0 and everything else in group 1;
// 2 is the value of a record nobody has classified yet.
enum HY_IF_GRP : std::int32_t {
    HY_IF_GRP_0 = 0,
    HY_IF_GRP_1 = 1,
    HY_IF_GRP_UNSET = 2,
};

// The type of a record nobody has classified yet: no interface kind, so a
// list holding it cannot be written.
inline constexpr IF_TYPE kHyIfTypeUnset = static_cast<IF_TYPE>(3);

struct HyIf {
    std::string ifname;      // key of the helper's maps
    std::string radio_name;  // "wifi0" or "wifi1" for a Wi-Fi interface, else empty
    IF_TYPE type = kHyIfTypeUnset;
    HY_IF_GRP group = HY_IF_GRP_UNSET;
    bool bcast = false;  // hyd broadcast setting: "enable" or "disable"
    bool relay = false;  // "r" or "n" in the interface group; false puts it in NoRelayGroupList

    // The radio does not take part: two records of one interface are the
    // same hyd setting whichever radio was looked up for them.
    bool operator==(const HyIf& other) const
    {
        return ifname == other.ifname && type == other.type && group == other.group && bcast == other.bcast &&
               relay == other.relay;
    }
    bool operator!=(const HyIf& other) const { return !(*this == other); }
};

}  // namespace KEST::MESH::SDK::Driver
