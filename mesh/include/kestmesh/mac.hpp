#pragma once
// The mesh kit's MAC address value, with the rules by which the system derives
// the addresses of its own interfaces from a base address: the vendor's two
// OUIs and their guest, backhaul and backhaul-station variants, address
// arithmetic and random locally administered prefixes.

#include <net/ethernet.h>

#include <map>
#include <string>
#include <vector>

#include "kestnet/ip_address.hpp"
#include "kestnet/mac_address.hpp"

namespace KEST::MESH::SDK {

// Length of the colon text of a MAC address.
inline constexpr unsigned char MAC_ADDR_LENGTH = 17;

class Mac : public kest::net::utils::MacAddress {
public:
    // OUI texts of the backhaul variants of the vendor OUIs.
    static const std::vector<std::string> KestBackhaulOUIList;
    // Vendor OUI to its guest (first octet + 0x02), backhaul (+ 0x16) and
    // backhaul-station (+ 0x12) variant.
    static const std::map<std::string, std::string> ConvertToKestGuestOUIMapping;
    static const std::map<std::string, std::string> ConvertToKestBackhaulOUIMapping;
    static const std::map<std::string, std::string> ConvertToKestBackhaulSTAOUIMapping;

    Mac();  // 00:00:00:00:00:00
    Mac(const Mac& other) = default;
    Mac(const std::string& text);  // NOLINT: implicit like its base; check IsFormalized
    Mac(const ether_addr& addr);   // NOLINT
    Mac& operator=(const Mac& other) = default;

    // Results: 0 on success, -1 on failure; an output is written only on
    // success unless said otherwise.
    static int MacToStr(const unsigned char* octets, std::string& out);
    static int MacToStr(ether_addr addr, std::string& out);
    // Exactly 17 characters scanning as six hexadecimal fields.
    static int StrToMac(const std::string& text, unsigned char* octets);
    static int StrToMac(const std::string& text, ether_addr& addr);

    static int ExtractOUI(const Mac& mac, std::string& out);    // "00:4b:9e"
    static int ExcludeOUI(const Mac& mac, std::string& out);    // "01:02:03"
    static int ExcludeColon(const Mac& mac, std::string& out);  // "004b9e010203"

    bool IsKestBackhaulPrefix() const;

    static int ConvertPrefixByMapping(const Mac& mac, const std::map<std::string, std::string>& mapping, Mac& out);
    static int ConvertToKestGuestPrefix(const Mac& mac, Mac& out);
    static int ConvertToKestBackhaulPrefix(const Mac& mac, Mac& out);
    static int ConvertToKestBackhaulSTAPrefix(const Mac& mac, Mac& out);

    // mac + operand as one 48-bit number. On a result outside 0 .. 2^48-1 the
    // output holds the rejected (not formalized) value and -1 is returned.
    static int CalculateMac(const Mac& mac, int operand, Mac& out);

    // Random colon-separated hexadecimal text of `length` characters (at most
    // MAC_ADDR_LENGTH). When it holds the first octet, that octet is a
    // locally administered unicast one: bit 1 set, bit 0 (group) clear.
    static int GenRandomLocalPrefixMac(unsigned char length, std::string& out);
    // The address with its OUI replaced by a random locally administered one.
    static int ConvertToRandomOUIPrefix(const Mac& mac, Mac& out);

    // 02 followed by bytes 9, 10, 13, 14, 15 of an IPv6 link-local address.
    static int GetFromIPv6LinkLocalAddress(const kest::net::utils::IPAddress& address, Mac& out);

    // Throws Exception::RuntimeException when the address is not formalized.
    ether_addr ToEtherAddr() const;
};

}  // namespace KEST::MESH::SDK
