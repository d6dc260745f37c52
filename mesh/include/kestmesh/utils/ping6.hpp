#pragma once
// KEST::MESH::SDK::Ping6: an ICMPv6 echo built by hand, frame and all, sent on
// one interface through a packet socket to the Ethernet broadcast address; the
// matching echo reply must come back to our own MAC. It needs no route and no
// neighbour entry.

#include <net/ethernet.h>
#include <netinet/icmp6.h>
#include <netinet/ip6.h>

#include <cstddef>
#include <string>

#include "kestmesh/mac.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK {

class Ping6 {
public:
    // Frame buffer size and the bytes of headers in front of the tag.
    static constexpr std::size_t kFrameSize = 256;
    static constexpr std::size_t kHeaderSize = 62;
    static constexpr std::size_t kMaxTagSize = kFrameSize - kHeaderSize;  // 194
    static constexpr unsigned short kIdentifier = 1000;
    // How long one attempt waits for its reply.
    static constexpr unsigned int kAttemptSeconds = 2;

    // Throws Exception::RuntimeException when the MAC is not formalized.
    Ping6(const kest::net::utils::IPAddress& source, const kest::net::utils::IPAddress& target, const Mac& mac,
          const std::string& ifname, const std::string& tag);

    // Up to count echo requests (at least one), one at a time; true as soon as
    // a matching reply arrives. Never throws; failures are logged and false.
    bool Ping(unsigned int count) const;

    std::string GetInterfaceName() const;

    // RFC 1071 Internet checksum of length bytes, words loaded in machine
    // order; stored back in the same order it is in network order.
    static unsigned short checksum(unsigned short* data, int length);
    // RFC 4443 ICMPv6 checksum over the pseudo-header of ip6, the ICMPv6
    // header (checksum field taken as zero) and the data.
    static unsigned short icmp6_checksum(ip6_hdr ip6, icmp6_hdr icmp6, unsigned char* data, int length);

private:
    kest::net::utils::IPAddress source_;
    kest::net::utils::IPAddress target_;
    ether_addr mac_;
    std::string ifname_;
    std::string tag_;
};

}  // namespace KEST::MESH::SDK
