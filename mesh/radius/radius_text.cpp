/*
 * Decides which strings may be written into RADIUS configuration text, and quotes values.
 */
#include "kestmesh/radius/radius_text.hpp"

#include "kestnet/ip_address.hpp"

namespace KEST::MESH::SDK::Radius::Text {

namespace {

// Accepts only a non-empty string of at most max characters, each an ASCII letter, a digit or a
// character in extra.
bool IsOneOf(const std::string& text, std::size_t max, const std::string& extra)
{
    if (text.empty() || text.size() > max) return false;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && extra.find(c) == std::string::npos) return false;
    }
    return true;
}

}  // namespace

bool IsSafeName(const std::string& name)
{
    // With no '/', no leading dot and no "..", a name cannot leave the directory it is joined to:
    // "a..b" is refused, while "a.b" is accepted.
    return IsOneOf(name, 128, "._:-") && name.front() != '.' && name.find("..") == std::string::npos;
}

bool IsSafeValue(const std::string& value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // An empty value passes. A single quote is allowed because Quote escapes it, but a
        // backslash could escape the closing quote.
        if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
    }
    return true;
}

bool IsSafeInterfaceName(const std::string& name)
{
    return IsOneOf(name, 15, "._-") && name != "." && name != "..";
}

bool IsAddress(const std::string& text)
{
    const std::size_t zone = text.find('%');
    // A zone after '%' must be an interface name, as in "fe80::1%eth0".
    if (zone != std::string::npos && !IsSafeInterfaceName(text.substr(zone + 1))) return false;
    return kest::net::utils::IPAddress::CheckIPType(text) != 0;
}

std::string Quote(const std::string& value)
{
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

}  // namespace KEST::MESH::SDK::Radius::Text
