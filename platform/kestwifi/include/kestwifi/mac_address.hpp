#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace KEST::Wifi::Util {

// A 6-octet MAC address, octets in transmission order (octet 0 first).
//
// Text form (ToString): six two-digit lower-case hexadecimal groups joined by
// ":" ("00:11:22:aa:bb:cc"). The text constructor accepts exactly that form in
// either letter case and nothing else (no "-" separators, no single digits, no
// blanks); anything else throws HelperError. A default-constructed address is
// 00:00:00:00:00:00.
class MACAddress {
public:
    using Octets = std::array<std::uint8_t, 6>;
    using OUI = std::array<std::uint8_t, 3>;

    MACAddress() = default;
    explicit MACAddress(const std::string& text);
    explicit MACAddress(const char* text) : MACAddress(std::string(text)) {}
    explicit MACAddress(const Octets& octets) : octets_(octets) {}
    // The first 6 bytes at `bytes` (the caller guarantees 6 readable bytes).
    explicit MACAddress(const std::uint8_t* bytes);

    bool operator==(const MACAddress& other) const = default;
    bool operator<(const MACAddress& other) const { return octets_ < other.octets_; }

    std::uint8_t& operator[](std::size_t i) { return octets_.at(i); }
    const std::uint8_t& operator[](std::size_t i) const { return octets_.at(i); }

    const Octets& GetOctets() const { return octets_; }
    Octets& GetOctets() { return octets_; }

    std::string ToString() const;

    // A copy of this address whose first three octets are `oui`.
    MACAddress ConvertOUI(const OUI& oui) const;
    // The same with the OUI given as "xx:xx:xx" text; bad text throws HelperError.
    MACAddress ConvertOUI(const std::string& ouiText) const;
    bool IsOUIEqual(const OUI& oui) const;
    bool IsOUIEqual(const std::string& ouiText) const;

    // Parses "xx:xx:xx"; throws HelperError on any other text.
    static OUI ParseOUI(const std::string& text);

private:
    Octets octets_{};
};

class MACAddressHelper {
public:
    // The address of a network interface, read from
    // /sys/class/net/<ifname>/address. Throws HelperError for a bad
    // interface name or an interface that does not exist.
    static MACAddress GetInterfaceMACAddress(const std::string& ifname);
};

}  // namespace KEST::Wifi::Util
