/*
 * Classifies and rewrites address texts with inet_pton and inet_ntop. The stored text itself is
 * never checked or normalized, so any string can be held and compared.
 */
#include "kestnet/ip_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace kest::net::utils {

namespace {

// Parses an IPv6 text with an optional "%zone"; false when it is none.
bool ParseIPv6(const std::string& text, in6_addr& addr, std::string& zone) {
    // Everything after the first '%' is the zone, and "fe80::1%", whose zone is empty, is
    // rejected.
    const auto pct = text.find('%');
    const std::string bare = text.substr(0, pct);
    zone = pct == std::string::npos ? std::string() : text.substr(pct + 1);
    if (pct != std::string::npos && zone.empty()) return false;
    return inet_pton(AF_INET6, bare.c_str(), &addr) == 1;
}

}  // namespace

IPAddress::IPAddress(const std::string& text) : text_(text) {}

IPAddress& IPAddress::operator=(const std::string& text) {
    text_ = text;
    return *this;
}

int IPAddress::CheckIPType(const std::string& text) {
    in_addr v4{};
    // IPv4 is tried first. inet_pton for AF_INET takes only dotted-quad text, so "1.2.3" falls
    // through to the IPv6 test and gets 0.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return 1;
    in6_addr v6{};
    std::string zone;
    if (ParseIPv6(text, v6, zone)) return 2;
    return 0;
}

bool IPAddress::IsIPv6LinkLocal(const std::string& text) {
    in6_addr addr{};
    std::string zone;
    if (!ParseIPv6(text, addr, zone)) return false;
    // Checks the top ten bits 1111111010: fe80 and febf match (0x80 and 0xbf masked give 0x80),
    // while fec0 does not.
    return addr.s6_addr[0] == 0xfe && (addr.s6_addr[1] & 0xc0) == 0x80;
}

bool IPAddress::IsIPv6Multicast(const std::string& text) {
    in6_addr addr{};
    std::string zone;
    if (!ParseIPv6(text, addr, zone)) return false;
    return addr.s6_addr[0] == 0xff;
}

std::string IPAddress::AppendIPv6LinkLocalIndex(const std::string& text, const std::string& ifname) {
    if (ifname.empty() || text.find('%') != std::string::npos || !IsIPv6LinkLocal(text)) return text;
    return text + "%" + ifname;
}

std::string IPAddress::NormalizeIPv6(const std::string& text) {
    in6_addr addr{};
    std::string zone;
    if (!ParseIPv6(text, addr, zone)) return text;
    char buf[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &addr, buf, sizeof(buf)) == nullptr) return text;
    std::string out(buf);
    // For example, "FE80:0:0::1%br0" becomes "fe80::1%br0", and the zone text is kept as given.
    if (!zone.empty()) out += "%" + zone;
    return out;
}

}  // namespace kest::net::utils
