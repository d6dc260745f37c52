#pragma once
// Link state of one Ethernet port.
#include <cstdint>

namespace kest::net {

class EthPort {
public:
    struct LINK_INFO {
        std::int32_t speed = 0;  // negotiated speed in Mbit/s; 0 while the link is down
        bool link_up = false;
    };
};

}  // namespace kest::net
