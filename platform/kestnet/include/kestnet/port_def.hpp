#pragma once
// Identifier of one switch port of the unit: the kind of port and its index
// among the ports of that kind.
#include <cstdint>

namespace kest::net {

enum PORT_TYPE : std::int32_t {
    PORT_TYPE_LAN = 0,
    PORT_TYPE_WAN = 1,
};

struct PORT_DEF {
    PORT_TYPE type = PORT_TYPE_LAN;
    std::uint16_t index = 0;

    // By the kind taken as an unsigned 16-bit value, then by the index.
    bool operator<(const PORT_DEF& other) const
    {
        const auto mine = static_cast<std::uint16_t>(type);
        const auto theirs = static_cast<std::uint16_t>(other.type);
        if (mine != theirs) return mine < theirs;
        return index < other.index;
    }
};

}  // namespace kest::net
