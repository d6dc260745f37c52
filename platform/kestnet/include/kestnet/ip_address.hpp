#pragma once
// IP address value of the network library: the address is kept as text; the
// static tests work on any text.
#include <string>

namespace kest::net::utils {

class IPAddress {
public:
    IPAddress() = default;
    IPAddress(const std::string& text);  // NOLINT: implicit by design
    IPAddress& operator=(const std::string& text);

    std::string ToString() const { return text_; }
    const char* ToCString() const { return text_.c_str(); }
    // True for the default value (no address text).
    bool IsEmpty() const { return text_.empty(); }
    bool operator==(const IPAddress& other) const { return text_ == other.text_; }
    bool operator<(const IPAddress& other) const { return text_ < other.text_; }

    // 1 for an IPv4 text, 2 for an IPv6 text (a "%zone" suffix is allowed),
    // 0 for anything else.
    static int CheckIPType(const std::string& text);
    // fe80::/10; a "%zone" suffix is allowed. False for a text that is no IPv6 address.
    static bool IsIPv6LinkLocal(const std::string& text);
    // ff00::/8.
    static bool IsIPv6Multicast(const std::string& text);
    // For an IPv6 link-local text without a zone: the text followed by "%" and
    // the interface name. Any other text (zoned already, global, IPv4, not an
    // address) is returned unchanged, and so is every text when the interface
    // name is empty.
    static std::string AppendIPv6LinkLocalIndex(const std::string& text, const std::string& ifname);
    // The canonical (RFC 5952, inet_ntop) text of an IPv6 address, zone kept;
    // any other text unchanged.
    static std::string NormalizeIPv6(const std::string& text);

private:
    std::string text_;
};

}  // namespace kest::net::utils
