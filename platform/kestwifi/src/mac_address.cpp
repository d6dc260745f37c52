/*
 * Parses, formats and compares six-octet MAC addresses and their leading OUI octets. Text is
 * accepted only as colon-separated two-digit hex groups in either case, and is always printed back
 * in lower case. The OUI helpers overwrite or compare the leading octets. The helper reads an
 * interface's address from sysfs after validating the interface name.
 */
#include "kestwifi/mac_address.hpp"

#include <cstdio>
#include <cstring>

#include "internal.hpp"
#include "kestwifi/file_utils.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses `count` colon-separated two-digit groups; false on any other text.
bool ParseGroups(const std::string& text, std::uint8_t* out, std::size_t count)
{
    // Each group takes two digits plus a separator except the last, so six groups need exactly 17
    // characters, e.g. "aa:bb:cc:dd:ee:ff". Any leading or trailing text, including a newline,
    // fails.
    if (text.size() != count * 3 - 1) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int hi = HexValue(text[i * 3]);
        const int lo = HexValue(text[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i + 1 < count && text[i * 3 + 2] != ':')) {
            return false;
        }
        // Example: "A7" gives 10 * 16 + 7 = 167.
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

MACAddress::MACAddress(const std::string& text)
{
    if (!ParseGroups(text, octets_.data(), octets_.size())) {
        throw HelperError("invalid MAC address text [" + text + "]");
    }
}

MACAddress::MACAddress(const std::uint8_t* bytes)
{
    // bytes must point at no fewer than octets_.size() readable octets.
    std::memcpy(octets_.data(), bytes, octets_.size());
}

std::string MACAddress::ToString() const
{
    // Holds 17 characters plus the NUL.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", octets_[0], octets_[1], octets_[2], octets_[3],
                  octets_[4], octets_[5]);
    return buf;
}

MACAddress::OUI MACAddress::ParseOUI(const std::string& text)
{
    OUI oui{};
    if (!ParseGroups(text, oui.data(), oui.size())) {
        throw HelperError("invalid OUI text [" + text + "]");
    }
    return oui;
}

MACAddress MACAddress::ConvertOUI(const OUI& oui) const
{
    MACAddress copy(*this);
    // Only the first oui.size() octets are replaced; the rest of the address is kept.
    std::memcpy(copy.octets_.data(), oui.data(), oui.size());
    return copy;
}

MACAddress MACAddress::ConvertOUI(const std::string& ouiText) const
{
    return ConvertOUI(ParseOUI(ouiText));
}

bool MACAddress::IsOUIEqual(const OUI& oui) const
{
    return std::memcmp(octets_.data(), oui.data(), oui.size()) == 0;
}

bool MACAddress::IsOUIEqual(const std::string& ouiText) const
{
    return IsOUIEqual(ParseOUI(ouiText));
}

MACAddress MACAddressHelper::GetInterfaceMACAddress(const std::string& ifname)
{
    Internal::CheckInterfaceName(ifname);
    std::string text;
    try {
        text = GetFileContent("/sys/class/net/" + ifname + "/address");
    } catch (const HelperError&) {
        throw HelperError("cannot read the MAC address of interface " + ifname);
    }
    return MACAddress(text);
}

}  // namespace KEST::Wifi::Util
