#pragma once
// Builds netlink messages byte by byte, as the kernel lays them out, for the
// message types and attributes the kernel of a test machine cannot produce.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kest::test::nl {

using Bytes = std::vector<char>;

inline void Pad4(Bytes& bytes)
{
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}

// One netlink message: header, a fixed family header of `fixed` zero bytes
// (or the given bytes), then attributes.
class Message {
public:
    Message(std::uint16_t type, std::size_t fixed) : bytes_(sizeof(nlmsghdr) + fixed, 0)
    {
        nlmsghdr header{};
        header.nlmsg_type = type;
        std::memcpy(bytes_.data(), &header, sizeof(header));
    }
    Message& Fixed(std::size_t offset, const void* data, std::size_t length)
    {
        std::memcpy(bytes_.data() + sizeof(nlmsghdr) + offset, data, length);
        return *this;
    }
    Message& Attr(std::uint16_t type, const void* data, std::size_t length)
    {
        Pad4(bytes_);
        rtattr attribute{};
        attribute.rta_type = type;
        attribute.rta_len = static_cast<unsigned short>(sizeof(rtattr) + length);
        const char* raw = reinterpret_cast<const char*>(&attribute);
        bytes_.insert(bytes_.end(), raw, raw + sizeof(attribute));
        const char* payload = static_cast<const char*>(data);
        bytes_.insert(bytes_.end(), payload, payload + length);
        return *this;
    }
    Message& Attr(std::uint16_t type, const std::string& text) { return Attr(type, text.data(), text.size()); }
    Message& AttrU32(std::uint16_t type, std::uint32_t value) { return Attr(type, &value, sizeof(value)); }
    // The message with nlmsg_len set to its size (or the given length).
    Bytes Build(std::uint32_t length = 0) const
    {
        Bytes out = bytes_;
        const std::uint32_t size = length != 0 ? length : static_cast<std::uint32_t>(out.size());
        std::memcpy(out.data(), &size, sizeof(size));
        return out;
    }

private:
    Bytes bytes_;
};

// Messages back to back, each padded to 4 bytes, as in one datagram.
inline Bytes Datagram(const std::vector<Bytes>& messages)
{
    Bytes out;
    for (const Bytes& message : messages) {
        Pad4(out);
        out.insert(out.end(), message.begin(), message.end());
    }
    return out;
}

inline Bytes NewLink(const std::vector<std::pair<std::uint16_t, std::string>>& attributes,
                     std::uint16_t type = RTM_NEWLINK)
{
    Message message(type, sizeof(ifinfomsg));
    for (const auto& [attributeType, data] : attributes) message.Attr(attributeType, data);
    return message.Build();
}

}  // namespace kest::test::nl
