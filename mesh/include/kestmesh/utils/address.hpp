#pragma once
// KEST::MESH::SDK::Address: reads, adds and removes the IP addresses of a
// network interface through rtnetlink (libnl), and builds the IPv6 link-local
// address of a MAC address. Addresses travel as (text, prefix length) pairs;
// the text is inet_ntop's form, without a zone.
//
// int results: 0 on success, -1 on failure after a log line. Nothing throws.
// Every call opens its own netlink socket and cache; calls may run in any
// thread at once.

#include <linux/rtnetlink.h>

#include <string>
#include <utility>
#include <vector>

#include "kestmesh/mac.hpp"
#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK {

class Address {
public:
    using AddressPair = std::pair<std::string, int>;
    using AddressList = std::vector<AddressPair>;

    Address() = delete;

    // AF_INET, AF_INET6, in this order.
    static const std::vector<unsigned short> supportFamily;
    // Universe, site, link, host, in this order. RT_SCOPE_NOWHERE (255) stands
    // for all of them in the single-value query.
    static const std::vector<rt_scope_t> supportScope;

    // Kernel address flags (IFA_F_*) the kit uses.
    static constexpr unsigned char kFlagNoDad = 0x02;
    static constexpr unsigned char kFlagDadFailed = 0x08;
    static constexpr unsigned char kFlagTentative = 0x40;
    // An address is ready when none of these is set.
    static constexpr unsigned char kNotReadyFlags = kFlagTentative | kFlagDadFailed;
    // How long ModifyInterfaceIP waits for an added address to become ready.
    static constexpr unsigned int kReadyWaitSeconds = 5;

    static bool SupportFamily(unsigned short family);

    // The modified EUI-64 link-local address (fe80::/64) of the MAC.
    static int GenIpv6LinkLocalAddressFromMAC(const Mac& mac, kest::net::utils::IPAddress& out);

    // The interface's addresses of every listed family, and within each family
    // of every listed scope, in list order; only addresses with every flag of
    // setFlags set and every flag of clearFlags clear. The output is cleared
    // first; on a failed query it keeps what earlier combinations found.
    static int GetInterfaceIP(unsigned int ifindex, AddressList& out, const std::vector<unsigned short>& families,
                              const std::vector<rt_scope_t>& scopes, unsigned char setFlags,
                              unsigned char clearFlags);
    // family 0: every supported family; scope RT_SCOPE_NOWHERE: every supported scope.
    static int GetInterfaceIP(unsigned int ifindex, AddressList& out, unsigned short family, rt_scope_t scope,
                              unsigned char setFlags, unsigned char clearFlags);
    // By name; a name that names no interface leaves the output untouched.
    static int GetInterfaceIP(const std::string& ifname, AddressList& out, unsigned short family, rt_scope_t scope,
                              unsigned char setFlags, unsigned char clearFlags);

    // The ready IPv6 link-local addresses.
    static int GetInterfaceIPv6LinkLocal(const std::string& ifname, AddressList& out);
    // The first ready IPv6 link-local address; with none, ("", 0) and -1.
    static int GetInterfaceIPv6LinkLocal(const std::string& ifname, AddressPair& out);

    // action RTM_NEWADDR or RTM_DELADDR. With wait, an added address must show
    // up ready (same text as inet_ntop gives, same prefix length) within
    // kReadyWaitSeconds, or -1.
    static int ModifyInterfaceIP(unsigned int ifindex, const AddressPair& address, int action, int nlFlags,
                                 bool wait, unsigned int addressFlags);
    static int AddInterfaceIP(unsigned int ifindex, const AddressPair& address, bool wait, bool replace,
                              unsigned int addressFlags);
    static int AddInterfaceIP(const std::string& ifname, const AddressPair& address, bool wait, bool replace,
                              unsigned int addressFlags);
    // Added at once (no duplicate-address detection), replacing an existing one.
    static int AddInterfaceIPv6LinkLocal(const std::string& ifname, const AddressPair& address);
    static int DelInterfaceIP(unsigned int ifindex, const AddressPair& address);
    static int DelInterfaceIP(const std::string& ifname, const AddressPair& address);
    static int DelInterfaceIPv6LinkLocal(const std::string& ifname, const AddressPair& address);
};

}  // namespace KEST::MESH::SDK
