#pragma once
// One response with every field set, and its field stream object by object in
// ascending field number, as a writer must emit it.
#include <arpa/inet.h>

#include <vector>

#include "kestmesh/scan_wired/packet.hpp"
#include "wire_bytes.hpp"

namespace kest::test::wired {

inline KEST::MESH::SDK::ScanWired::ResponsePacket SampleResponse()
{
    const ether_addr mac = {{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
    in6_addr ip{};
    inet_pton(AF_INET6, "fe80::1", &ip);
    return KEST::MESH::SDK::ScanWired::ResponsePacket("KestOS", "0123456789abcdef", "SN123", "", 0x01020304, 7, mac,
                                                      ip, 443, 0x0000000100000002ull);
}

// Field 0 .. 8 and 10, each in the shortest EXT form for its body length.
inline std::vector<Bytes> SampleResponseObjects()
{
    return {
        Hex("D8 00 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"),  // unique, 16 bytes
        Hex("C7 05 01 53 4E 31 32 33"),                                 // serial
        Hex("C7 06 02 4B 65 73 74 4F 53"),                              // os_name
        Hex("D6 03 01 02 03 04"),                                       // os_build_num
        Hex("D4 04 07"),                                                // os_update_num
        Hex("C7 00 05"),                                                // os_version, empty
        Hex("C7 06 06 0A 1B 2C 3D 4E 5F"),                              // mac_address
        Hex("D8 07 FE 80 00 00 00 00 00 00 00 00 00 00 00 00 00 01"),   // ipv6_address
        Hex("D5 08 01 BB"),                                             // access_port
        Hex("D7 0A 00 00 00 01 00 00 00 02"),                           // uptime
    };
}

inline Bytes Join(const std::vector<Bytes>& objects)
{
    Bytes out;
    for (const auto& o : objects) out.insert(out.end(), o.begin(), o.end());
    return out;
}

}  // namespace kest::test::wired
