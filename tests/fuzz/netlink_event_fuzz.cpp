// libFuzzer entry for the rtnetlink datagram and wireless event walk.
#include "netlink_event_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kest::fuzz::netlink_event::Run(data, size);
    return 0;
}
