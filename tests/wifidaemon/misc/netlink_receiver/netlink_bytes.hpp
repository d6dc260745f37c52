#pragma once
// Builders of the kernel's rtnetlink link messages and of the Wireless
// Extensions events inside them, byte for byte as the kernel lays them out
// (host byte order, lengths including their headers, 4-byte alignment).
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kest::test::netlink {

using Bytes = std::vector<std::uint8_t>;
using Octets = std::array<std::uint8_t, 6>;

constexpr std::uint16_t kNewLink = 16;
constexpr std::uint16_t kDelLink = 17;
constexpr std::uint16_t kNewAddr = 20;
constexpr std::uint16_t kWireless = 11;
constexpr std::uint16_t kIfName = 3;

inline void Put16(Bytes& out, std::uint16_t v)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 2);
}

inline void Put32(Bytes& out, std::uint32_t v)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

inline void Pad4(Bytes& out)
{
    while (out.size() % 4 != 0) out.push_back(0);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// IWEVCUSTOM: length 8 + data, the data length and the flags (sub-type).
inline Bytes Custom(std::uint16_t flags, const Bytes& data)
{
    Bytes out;
    Put16(out, static_cast<std::uint16_t>(8 + data.size()));
    Put16(out, 0x8C02);
    Put16(out, static_cast<std::uint16_t>(data.size()));
    Put16(out, flags);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes Custom(std::uint16_t flags, const std::string& text)
{
    return Custom(flags, Bytes(text.begin(), text.end()));
}

// `mac` at `offset` of a zero-filled custom data block of `size` bytes.
inline Bytes MACData(const Octets& mac, std::size_t offset, std::size_t size)
{
    Bytes data(size, 0);
    std::memcpy(data.data() + offset, mac.data(), 6);
    return data;
}

// IWEVEXPIRED: a struct sockaddr (family, then the address in sa_data).
inline Bytes Expired(const Octets& mac, std::uint16_t length = 20)
{
    Bytes out;
    Put16(out, length);
    Put16(out, 0x8C04);
    Put16(out, 1);  // ARPHRD_ETHER
    out.insert(out.end(), mac.begin(), mac.end());
    out.resize(length);
    return out;
}

// The block event's data: the tag, a blank, the decimal length padded to
// offset 40, then the MAC text.
inline std::string BlockText(const std::string& number, const std::string& mac)
{
    std::string text = "wireless.deny.ether.host ";
    text += number;
    text.resize(40, ' ');
    return text + mac;
}

// The DFS event's data: the tag (with its blank), the length padded to
// offset 30, then the interface name.
inline std::string DFSText(const std::string& number, const std::string& ifname)
{
    std::string text = "dfs.channel.unavailable ";
    text += number;
    text.resize(30, ' ');
    return text + ifname;
}

inline Bytes Attribute(std::uint16_t type, const Bytes& payload)
{
    Bytes out;
    Put16(out, static_cast<std::uint16_t>(4 + payload.size()));
    Put16(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    Pad4(out);
    return out;
}

inline Bytes Wireless(std::initializer_list<Bytes> events)
{
    return Attribute(kWireless, Concat(events));
}

// A link message: netlink header, ifinfomsg, the attributes (each already
// padded). nlmsg_pid is 0 as in the kernel's notifications.
inline Bytes Link(std::uint16_t type, std::uint32_t index, std::initializer_list<Bytes> attributes)
{
    const Bytes body = Concat(attributes);
    Bytes out;
    Put32(out, static_cast<std::uint32_t>(32 + body.size()));
    Put16(out, type);
    Put16(out, 0);  // flags
    Put32(out, 0);  // seq
    Put32(out, 0);  // pid
    out.push_back(0);   // ifi_family
    out.push_back(0);   // pad
    Put16(out, 1);      // ifi_type
    Put32(out, index);  // ifi_index
    Put32(out, 0x1043); // ifi_flags
    Put32(out, 0);      // ifi_change
    out.insert(out.end(), body.begin(), body.end());
    Pad4(out);
    return out;
}

inline Bytes NewLink(std::uint32_t index, std::initializer_list<Bytes> events)
{
    return Link(kNewLink, index, {Wireless(events)});
}

}  // namespace kest::test::netlink
