#pragma once
// Link state of one Ethernet port.
#include <cstdint>

namespace kest::net {

class EthPort {
public:
    struct LINK_INFO {
        std::int32_t speed = 0;  // negotiated speed in Mbit/s; 0 while the link is down
        // The daemon's link byte, carried as sent (0 is down); a byte, not a
        // bool, so values other than 0 and 1 survive the round trip.
        std::uint8_t link_up = 0;
    };
};

}  // namespace kest::net
