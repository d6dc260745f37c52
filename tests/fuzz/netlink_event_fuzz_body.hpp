#pragma once
// Fuzz body for the walk of rtnetlink datagrams and the wireless event
// stream inside them, which the Wi-Fi daemon reads from the kernel on behalf
// of the Wi-Fi driver. The input is one datagram. A crash, a read outside it
// (the sanitizers), an exception, or an event that the bytes cannot account
// for is a finding.
// Shared by the libFuzzer target and the replay test of the normal build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "misc/netlink_receiver.hpp"

namespace kest::fuzz::netlink_event {

using KEST::Wifi::Daemon::NetlinkReceiver;

inline void Run(const std::uint8_t* data, std::size_t size)
{
    std::size_t events = 0;
    NetlinkReceiver::ParseDatagram(
        data, size, [](unsigned int) { return true; },
        [&](const NetlinkReceiver::Event& event) {
            using Kind = NetlinkReceiver::Event::Kind;
            ++events;
            // The texts are cut out of the datagram.
            if (event.text.size() > size) std::abort();
            const bool hasText = event.kind == Kind::Block || event.kind == Kind::DFSChannelUnavailable;
            if (!hasText && !event.text.empty()) std::abort();
        });
    // Every event is at least an event header of its own.
    if (events > size / 4) std::abort();

    // Nothing of an unwatched interface comes out.
    NetlinkReceiver::ParseDatagram(
        data, size, [](unsigned int) { return false; },
        [](const NetlinkReceiver::Event&) { std::abort(); });
}

}  // namespace kest::fuzz::netlink_event
