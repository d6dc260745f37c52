/*
 * Reads, adds and removes interface addresses through libnl's NETLINK_ROUTE interface. A read
 * opens a socket, takes one snapshot of the kernel's address table into a cache, and walks it once
 * for each requested family and scope with a filter object; CollectAddress turns every match into
 * a (text, prefix length) pair. A change builds an rtnl_addr from "address/prefix" text and sends
 * an add or delete request; an add can then poll fresh snapshots until the address shows up
 * without kNotReadyFlags. The by-name overloads resolve the interface index first, and the
 * link-local helpers fix family, scope and flags. Public calls return 0 on success and -1 after a
 * log line.
 */
#include "kestmesh/utils/address.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/socket.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kest/src_path.hpp"
#include "kestmesh/utils/time.hpp"

namespace KEST::MESH::SDK {

// These are the defaults when a caller passes family 0 or RT_SCOPE_NOWHERE. Scopes are queried in
// this order, so universe addresses are listed before site, link and host ones.
const std::vector<unsigned short> Address::supportFamily{AF_INET, AF_INET6};
const std::vector<rt_scope_t> Address::supportScope{RT_SCOPE_UNIVERSE, RT_SCOPE_SITE, RT_SCOPE_LINK,
                                                    RT_SCOPE_HOST};

namespace {

constexpr int kAddressTextSize = 46;  // INET6_ADDRSTRLEN
// This is the pause between two snapshots while waiting for a newly added address to become ready.
constexpr unsigned int kReadyPollMs = 100;

// A connected NETLINK_ROUTE socket, freed on scope exit.
struct NetlinkSocket {
    nl_sock* sock = nullptr;
    // The socket is freed even when nl_connect failed, so a caller that gets -1 from Open has
    // nothing to clean up.
    ~NetlinkSocket() {
        if (sock != nullptr) nl_socket_free(sock);
    }
    // 0, or -1 after a log line.
    int Open() {
        sock = nl_socket_alloc();
        if (sock == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to allocate netlink socket.", KEST_SRC, __LINE__);
            return -1;
        }
        const int err = nl_connect(sock, NETLINK_ROUTE);
        if (err < 0) {
            syslog(LOG_ERR, "%s:%d Failed to connect to netlink [%d]", KEST_SRC, __LINE__, err);
            return -1;
        }
        return 0;
    }
};

// Owns one address cache. Reset frees it and nulls the pointer, so the destructor cannot free the
// same cache twice.
struct CacheGuard {
    nl_cache* cache = nullptr;
    ~CacheGuard() { Reset(); }
    void Reset() {
        if (cache != nullptr) nl_cache_free(cache);
        cache = nullptr;
    }
};

// Passed through libnl's void* argument, so the callback knows where to append and which interface
// to name in its logs.
struct QueryContext {
    Address::AddressList* out;
    unsigned int ifindex;
};

// nl_cache_foreach_filter calls this for each cached address that matches the filter. An entry
// that cannot be converted is skipped with a log line and never stops the walk.
void CollectAddress(nl_object* object, void* arg) {
    auto* context = static_cast<QueryContext*>(arg);
    auto* addr = reinterpret_cast<rtnl_addr*>(object);
    nl_addr* local = rtnl_addr_get_local(addr);
    if (local == nullptr) {
        syslog(LOG_ERR, "%s:%d Ignoring NULL local address", KEST_SRC, __LINE__);
        return;
    }
    const int family = nl_addr_get_family(local);
    // A negative family is rejected before the cast, so it cannot wrap into an accepted value.
    if (family < 0 || !Address::SupportFamily(static_cast<unsigned short>(family))) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(context->ifindex, name) != nullptr) {
            syslog(LOG_DEBUG, "%s:%d Ignoring unsupport address family address [%llu] on interface [%s]", KEST_SRC,
                   __LINE__, static_cast<unsigned long long>(family), name);
        } else {
            syslog(LOG_ERR, "%s:%d Ignoring unsupport address family [%llu] on unknown interface with index [%u]",
                   KEST_SRC, __LINE__, static_cast<unsigned long long>(family), context->ifindex);
        }
        return;
    }
    char text[kAddressTextSize] = {};
    if (inet_ntop(family, nl_addr_get_binary_addr(local), text, sizeof(text)) == nullptr) {
        syslog(LOG_ERR, "%s:%d inet_ntop failed [%d]", KEST_SRC, __LINE__, errno);
        return;
    }
    context->out->emplace_back(text, static_cast<int>(nl_addr_get_prefixlen(local)));
}

// Appends the interface's addresses of one family and scope found in cache.
int QueryAddress(nl_cache* cache, unsigned int ifindex, unsigned short family, rt_scope_t scope,
                 unsigned char setFlags, unsigned char clearFlags, Address::AddressList& out) {
    // Rejects a null cache, interface index 0 and any family outside supportFamily before
    // allocating anything.
    if (cache == nullptr) {
        syslog(LOG_ERR, "%s:%d NULL cache as argument", KEST_SRC, __LINE__);
        return -1;
    }
    if (ifindex == 0) {
        syslog(LOG_ERR, "%s:%d Invalid interface index [%d]", KEST_SRC, __LINE__, static_cast<int>(ifindex));
        return -1;
    }
    if (!Address::SupportFamily(family)) {
        syslog(LOG_ERR, "%s:%d Unimplemented family [%llu]", KEST_SRC, __LINE__,
               static_cast<unsigned long long>(family));
        return -1;
    }
    rtnl_addr* filter = rtnl_addr_alloc();
    if (filter == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate rtnetlink address.", KEST_SRC, __LINE__);
        return -1;
    }
    // The walk matches only addresses whose fields equal the filter's: this interface, family and
    // scope, with setFlags present and clearFlags absent. Flag arguments left at 0 are not checked
    // at all.
    rtnl_addr_set_ifindex(filter, static_cast<int>(ifindex));
    rtnl_addr_set_family(filter, family);
    rtnl_addr_set_scope(filter, scope);
    if (setFlags != 0) rtnl_addr_set_flags(filter, setFlags);
    if (clearFlags != 0) rtnl_addr_unset_flags(filter, clearFlags);
    QueryContext context{&out, ifindex};
    nl_cache_foreach_filter(cache, OBJ_CAST(filter), CollectAddress, &context);
    // The filter reference is dropped after the walk. The result is 0 even when nothing matched,
    // so callers judge emptiness from the list.
    rtnl_addr_put(filter);
    return 0;
}

// if_nametoindex with the by-name forms' log line; 0 when unknown.
unsigned int IndexOf(const std::string& ifname) {
    // if_nametoindex returns 0 for an unknown name and sets errno, which the log line reports.
    const unsigned int ifindex = if_nametoindex(ifname.c_str());
    if (ifindex == 0) {
        syslog(LOG_ERR, "%s:%d Failed to get ifindex of [%s]: [%d]", KEST_SRC, __LINE__, ifname.c_str(), errno);
    }
    return ifindex;
}

// Whether the address shows up ready within the wait; the socket is connected.
bool WaitAddressReady(nl_sock* sock, rtnl_addr* addr, const Address::AddressPair& address) {
    nl_addr* local = rtnl_addr_get_local(addr);
    if (local == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid rtnl_addr provided", KEST_SRC, __LINE__);
        return false;
    }
    // The family comes from the parsed address, so only addresses of that family are searched.
    const auto family = static_cast<unsigned short>(nl_addr_get_family(local));
    timespec start{};
    if (Time::MakeTimestamp(start) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get timestamp", KEST_SRC, __LINE__);
        return false;
    }
    Address::AddressList found;
    // Each round allocates a fresh cache, because a cache is a snapshot and does not follow later
    // kernel changes. Rounds repeat every kReadyPollMs until Address::kReadyWaitSeconds have
    // passed since start.
    while (!Time::IsTimeout(start, Address::kReadyWaitSeconds)) {
        CacheGuard cache;
        const int err = rtnl_addr_alloc_cache(sock, &cache.cache);
        if (err < 0) {
            // On failure the pointer is nulled so the guard frees nothing. The round still sleeps
            // and then retries.
            cache.cache = nullptr;
            syslog(LOG_INFO, "%s:%d Fail to allocate netlink cache. [%d]", KEST_SRC, __LINE__, err);
        } else {
            for (rt_scope_t scope : Address::supportScope) {
                if (QueryAddress(cache.cache, static_cast<unsigned int>(rtnl_addr_get_ifindex(addr)), family, scope,
                                 0, Address::kNotReadyFlags, found) != 0) {
                    syslog(LOG_INFO, "%s:%d Fail to query cache", KEST_SRC, __LINE__);
                }
                // found gathers every scope queried so far in this round. The match compares both
                // the text and the prefix, so address.first must be in inet_ntop's own form (for
                // IPv6, lower case and compressed) or it never matches.
                if (std::find(found.begin(), found.end(), address) != found.end()) return true;
            }
        }
        cache.Reset();
        Time::SleepMilliseconds(kReadyPollMs);
        // found is emptied so that each round judges only its own snapshot.
        found.clear();
    }
    return false;
}

}  // namespace

// Linear search over the supported family list.
bool Address::SupportFamily(unsigned short family) {
    return std::find(supportFamily.begin(), supportFamily.end(), family) != supportFamily.end();
}

// Builds the link-local address in the modified EUI-64 form. For example, 00:11:22:33:44:55 flips
// bit 0x02 of the first byte and inserts ff:fe in the middle, giving fe80::211:22ff:fe33:4455.
int Address::GenIpv6LinkLocalAddressFromMAC(const Mac& mac, kest::net::utils::IPAddress& out) {
    if (!mac.IsFormalized()) {
        syslog(LOG_ERR, "%s:%d Mac address is invalid", KEST_SRC, __LINE__);
        return -1;
    }
    unsigned char m[6] = {};
    if (std::sscanf(mac.ToCString(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) !=
        6) {
        syslog(LOG_ERR, "%s:%d Mac address is invalid", KEST_SRC, __LINE__);
        return -1;
    }
    in6_addr addr{};
    // fe80:: supplies the high 64 bits; the low 8 bytes are overwritten next.
    if (inet_pton(AF_INET6, "fe80::", &addr) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to convert address [%s] to binary format.", KEST_SRC, __LINE__, "fe80::");
        return -1;
    }
    const unsigned char eui64[8] = {static_cast<unsigned char>(m[0] ^ 0x02), m[1], m[2], 0xff, 0xfe, m[3], m[4], m[5]};
    std::memcpy(&addr.s6_addr[8], eui64, sizeof(eui64));
    char text[kAddressTextSize] = {};
    if (inet_ntop(AF_INET6, &addr, text, sizeof(text)) == nullptr) {
        syslog(LOG_ERR, "%s:%d inet_ntop failed [%d]", KEST_SRC, __LINE__, errno);
        return -1;
    }
    // out is assigned only on success; every failure leaves it unchanged.
    out = std::string(text);
    return 0;
}

int Address::GetInterfaceIP(unsigned int ifindex, AddressList& out, const std::vector<unsigned short>& families,
                            const std::vector<rt_scope_t>& scopes, unsigned char setFlags, unsigned char clearFlags) {
    // out is cleared first. If a later query fails, out keeps the pairs already collected from
    // earlier families and scopes.
    out.clear();
    if (ifindex == 0) {
        syslog(LOG_ERR, "%s:%d Invalid interface index [%d]", KEST_SRC, __LINE__, static_cast<int>(ifindex));
        return -1;
    }
    // One socket and one snapshot serve every family and scope combination, so all results
    // describe the same moment.
    NetlinkSocket sock;
    if (sock.Open() != 0) return -1;
    CacheGuard cache;
    const int err = rtnl_addr_alloc_cache(sock.sock, &cache.cache);
    if (err < 0) {
        cache.cache = nullptr;
        syslog(LOG_ERR, "%s:%d Failed to allocate netlink cache. [%d]", KEST_SRC, __LINE__, err);
        return -1;
    }
    // Results are ordered by family first, then by scope within each family.
    for (unsigned short family : families) {
        for (rt_scope_t scope : scopes) {
            AddressList found;
            if (QueryAddress(cache.cache, ifindex, family, scope, setFlags, clearFlags, found) != 0) return -1;
            out.insert(out.end(), found.begin(), found.end());
        }
    }
    return 0;
}

int Address::GetInterfaceIP(unsigned int ifindex, AddressList& out, unsigned short family, rt_scope_t scope,
                            unsigned char setFlags, unsigned char clearFlags) {
    // Family 0 and scope RT_SCOPE_NOWHERE mean "all supported". For example, (0, RT_SCOPE_LINK)
    // queries both IPv4 and IPv6 link-scope addresses.
    const std::vector<unsigned short> families = family == 0 ? supportFamily : std::vector<unsigned short>{family};
    const std::vector<rt_scope_t> scopes = scope == RT_SCOPE_NOWHERE ? supportScope : std::vector<rt_scope_t>{scope};
    return GetInterfaceIP(ifindex, out, families, scopes, setFlags, clearFlags);
}

int Address::GetInterfaceIP(const std::string& ifname, AddressList& out, unsigned short family, rt_scope_t scope,
                            unsigned char setFlags, unsigned char clearFlags) {
    const unsigned int ifindex = IndexOf(ifname);
    if (ifindex == 0) return -1;
    return GetInterfaceIP(ifindex, out, family, scope, setFlags, clearFlags);
}

int Address::GetInterfaceIPv6LinkLocal(const std::string& ifname, AddressList& out) {
    // Returns only link-scope IPv6 addresses that carry none of kNotReadyFlags.
    return GetInterfaceIP(ifname, out, AF_INET6, RT_SCOPE_LINK, 0, kNotReadyFlags);
}

int Address::GetInterfaceIPv6LinkLocal(const std::string& ifname, AddressPair& out) {
    AddressList found;
    // Returns the first such address. An empty result counts as a failure and sets out to ("", 0).
    if (GetInterfaceIPv6LinkLocal(ifname, found) != 0 || found.empty()) {
        out = AddressPair("", 0);
        return -1;
    }
    out = found.front();
    return 0;
}

int Address::ModifyInterfaceIP(unsigned int ifindex, const AddressPair& address, int action, int nlFlags, bool wait,
                               unsigned int addressFlags) {
    if (ifindex == 0) {
        syslog(LOG_ERR, "%s:%d Invalid interface index [%d]", KEST_SRC, __LINE__, static_cast<int>(ifindex));
        return -1;
    }
    NetlinkSocket sock;
    if (sock.Open() != 0) return -1;
    rtnl_addr* addr = rtnl_addr_alloc();
    if (addr == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate address struct", KEST_SRC, __LINE__);
        return -1;
    }
    // The guard releases the parsed local address and the address object on every return below.
    struct AddrGuard {
        rtnl_addr* addr;
        nl_addr* local = nullptr;
        ~AddrGuard() {
            if (local != nullptr) nl_addr_put(local);
            rtnl_addr_put(addr);
        }
    } guard{addr};

    // For example, ("fe80::1", 64) becomes "fe80::1/64". AF_UNSPEC lets the parser pick the family
    // from the text.
    const std::string text = address.first + "/" + std::to_string(address.second);
    int err = nl_addr_parse(text.c_str(), AF_UNSPEC, &guard.local);
    if (err < 0) {
        // Nulled so the guard does not release a pointer that the failed parse never set.
        guard.local = nullptr;
        syslog(LOG_ERR, "%s:%d Fail to parse address [%s]: [%d]", KEST_SRC, __LINE__, text.c_str(), err);
        return -1;
    }
    rtnl_addr_set_ifindex(addr, static_cast<int>(ifindex));
    err = rtnl_addr_set_local(addr, guard.local);
    if (err < 0) {
        syslog(LOG_ERR, "%s:%d Fail to parse address [%s]: [%d]", KEST_SRC, __LINE__, text.c_str(), err);
        return -1;
    }
    rtnl_addr_set_flags(addr, addressFlags);

    switch (action) {
    case RTM_NEWADDR:
        err = rtnl_addr_add(sock.sock, addr, nlFlags);
        if (err < 0) {
            syslog(LOG_ERR, "%s:%d Failed to add address [%s]: [%d]", KEST_SRC, __LINE__, text.c_str(), err);
            return -1;
        }
        // Without wait, the add is done once the kernel accepts it. With wait, the address must
        // also appear ready within Address::kReadyWaitSeconds, checked on the same socket.
        if (!wait) return 0;
        if (WaitAddressReady(sock.sock, addr, address)) return 0;
        syslog(LOG_INFO, "%s:%d Failed to confirm address ready", KEST_SRC, __LINE__);
        return -1;
    // Deletion never waits, whatever wait says.
    case RTM_DELADDR:
        err = rtnl_addr_delete(sock.sock, addr, nlFlags);
        if (err < 0) {
            syslog(LOG_ERR, "%s:%d Failed to del address [%s]: [%d]", KEST_SRC, __LINE__, text.c_str(), err);
            return -1;
        }
        return 0;
    default:
        syslog(LOG_ERR, "%s:%d Unsupported action [%d]", KEST_SRC, __LINE__, action);
        return -1;
    }
}

int Address::AddInterfaceIP(unsigned int ifindex, const AddressPair& address, bool wait, bool replace,
                            unsigned int addressFlags) {
    // Both forms pass NLM_F_CREATE. replace adds NLM_F_REPLACE, so an entry that is already
    // present can be overwritten.
    const int nlFlags = replace ? (NLM_F_CREATE | NLM_F_REPLACE) : NLM_F_CREATE;
    return ModifyInterfaceIP(ifindex, address, RTM_NEWADDR, nlFlags, wait, addressFlags);
}

int Address::AddInterfaceIP(const std::string& ifname, const AddressPair& address, bool wait, bool replace,
                            unsigned int addressFlags) {
    const unsigned int ifindex = IndexOf(ifname);
    if (ifindex == 0) return -1;
    return AddInterfaceIP(ifindex, address, wait, replace, addressFlags);
}

int Address::AddInterfaceIPv6LinkLocal(const std::string& ifname, const AddressPair& address) {
    // A link-local add does not wait, replaces any existing entry and passes kFlagNoDad as the
    // address flags.
    return AddInterfaceIP(ifname, address, false, true, kFlagNoDad);
}

int Address::DelInterfaceIP(unsigned int ifindex, const AddressPair& address) {
    // A delete sends no netlink flags and no address flags, and never waits.
    return ModifyInterfaceIP(ifindex, address, RTM_DELADDR, 0, false, 0);
}

int Address::DelInterfaceIP(const std::string& ifname, const AddressPair& address) {
    const unsigned int ifindex = IndexOf(ifname);
    if (ifindex == 0) return -1;
    return DelInterfaceIP(ifindex, address);
}

int Address::DelInterfaceIPv6LinkLocal(const std::string& ifname, const AddressPair& address) {
    // Identical to the by-name DelInterfaceIP; nothing here is specific to link-local addresses.
    return DelInterfaceIP(ifname, address);
}

}  // namespace KEST::MESH::SDK
