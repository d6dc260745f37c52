// The bounds-checked walk of the kernel's link messages and the wireless
// event stream they carry. Kept apart from the receiver's socket and thread
// so that it can be driven with any bytes (tests, fuzzing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc/netlink_receiver.hpp"

namespace KEST::Wifi::Daemon {

using KEST::Wifi::Util::MACAddress;

namespace {

// Sizes and codes of the kernel's wire formats. They are spelled out rather
// than taken from the kernel's structures so that every read below is a
// byte offset checked against a byte count, whatever the structures' padding.
constexpr std::size_t kNetlinkHeaderSize = 16;
constexpr std::size_t kLinkMessageSize = 32;  // netlink header + ifinfomsg
constexpr std::size_t kAttributeHeaderSize = 4;
constexpr std::uint16_t kNewLink = 16;        // RTM_NEWLINK
constexpr std::uint16_t kDelLink = 17;        // RTM_DELLINK
constexpr std::uint16_t kWirelessAttribute = 11;  // IFLA_WIRELESS

constexpr std::size_t kEventHeaderSize = 4;
constexpr std::size_t kCustomHeaderSize = 8;  // event header, data length, flags
constexpr std::size_t kExpiredSize = 12;      // event header, family, 6 octets
constexpr std::uint16_t kCustomEvent = 0x8C02;   // IWEVCUSTOM
constexpr std::uint16_t kExpiredEvent = 0x8C04;  // IWEVEXPIRED

// Custom events the driver tells apart by their flags field.
constexpr std::uint16_t kAssociateAtEight = 24;
constexpr std::uint16_t kAssociateAtZero = 30;
constexpr std::uint16_t kDeassociateAtEight = 20;
constexpr std::uint16_t kPreCACCompleted = 52;

// The two text events: a fixed 24-byte tag, a decimal length, then the text.
constexpr char kBlockTag[] = "wireless.deny.ether.host";
constexpr std::size_t kBlockNumberOffset = 25;
constexpr long kBlockTextOffset = 40;
constexpr char kDFSTag[] = "dfs.channel.unavailable ";
constexpr std::size_t kDFSNumberOffset = 24;
constexpr long kDFSTextOffset = 30;
constexpr std::size_t kTagSize = 24;
static_assert(sizeof kBlockTag - 1 == kTagSize && sizeof kDFSTag - 1 == kTagSize);

std::uint16_t Read16(const std::uint8_t* p)
{
    std::uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::uint32_t Read32(const std::uint8_t* p)
{
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::size_t Align4(std::size_t length)
{
    return (length + 3) & ~static_cast<std::size_t>(3);
}

using Event = NetlinkReceiver::Event;

void EmitMAC(Event::Kind kind, unsigned int index, const std::uint8_t* octets, const NetlinkReceiver::EventSink& sink)
{
    Event event;
    event.kind = kind;
    event.index = index;
    event.mac = MACAddress(octets);
    sink(event);
}

// The data of one IWEVCUSTOM event, `size` bytes at `data`.
void ParseCustom(unsigned int index, const std::uint8_t* data, std::size_t size, std::uint16_t flags,
                 const NetlinkReceiver::EventSink& sink)
{
    // The text events are read as C strings: a copy ending in a NUL keeps
    // strtol inside the data.
    const auto matchesTag = [&](const char* tag) {
        return size >= kTagSize && std::memcmp(data, tag, kTagSize) == 0;
    };
    if (matchesTag(kBlockTag) || matchesTag(kDFSTag)) {
        const bool isBlock = matchesTag(kBlockTag);
        const std::size_t numberOffset = isBlock ? kBlockNumberOffset : kDFSNumberOffset;
        const long textOffset = isBlock ? kBlockTextOffset : kDFSTextOffset;
        if (size < numberOffset) {
            return;  // too short to hold the number it announces
        }
        const std::string text(reinterpret_cast<const char*>(data), size);
        const long n = std::strtol(text.c_str() + numberOffset, nullptr, 10);
        Event event;
        event.index = index;
        if (n < 0 || n > static_cast<long>(size) - textOffset) {
            event.kind = isBlock ? Event::Kind::InvalidBlock : Event::Kind::InvalidDFS;
            event.length = n;
        } else {
            event.kind = isBlock ? Event::Kind::Block : Event::Kind::DFSChannelUnavailable;
            event.text = text.substr(static_cast<std::size_t>(textOffset), static_cast<std::size_t>(n));
        }
        sink(event);
        return;
    }
    switch (flags) {
    case kAssociateAtEight:
        if (size >= 8 + 6) {
            EmitMAC(Event::Kind::Associate, index, data + 8, sink);
        }
        break;
    case kAssociateAtZero:
        if (size >= 6) {
            EmitMAC(Event::Kind::Associate, index, data, sink);
        }
        break;
    case kDeassociateAtEight:
        if (size >= 8 + 6) {
            EmitMAC(Event::Kind::Deassociate, index, data + 8, sink);
        }
        break;
    case kPreCACCompleted: {
        Event event;
        event.kind = Event::Kind::PreCACCompleted;
        event.index = index;
        sink(event);
        break;
    }
    default:
        break;
    }
}

// The Wireless Extensions event stream of one IFLA_WIRELESS attribute.
void ParseWireless(unsigned int index, const std::uint8_t* payload, std::size_t size,
                   const NetlinkReceiver::EventSink& sink)
{
    std::size_t offset = 0;
    while (size - offset >= kEventHeaderSize) {
        const std::uint8_t* event = payload + offset;
        const std::size_t remaining = size - offset;
        const std::uint16_t length = Read16(event);
        const std::uint16_t command = Read16(event + 2);
        if (length <= kEventHeaderSize) {
            break;
        }
        if (command == kCustomEvent) {
            if (remaining < kCustomHeaderSize) {
                break;
            }
            const std::uint16_t dataLength = Read16(event + 4);
            const std::uint16_t flags = Read16(event + 6);
            if (dataLength > remaining - kCustomHeaderSize) {
                break;
            }
            ParseCustom(index, event + kCustomHeaderSize, dataLength, flags, sink);
        } else if (command == kExpiredEvent) {
            // An event too short for the address it should carry is skipped.
            if (length >= kExpiredSize && remaining >= kExpiredSize) {
                EmitMAC(Event::Kind::Deassociate, index, event + 6, sink);
            }
        }
        if (length >= remaining) {
            break;
        }
        offset += length;
    }
}

// One RTM_NEWLINK / RTM_DELLINK message of `size` bytes.
void ParseLinkMessage(const std::uint8_t* message, std::size_t size, const NetlinkReceiver::IndexFilter& watched,
                      const NetlinkReceiver::EventSink& sink)
{
    if (size < kLinkMessageSize) {
        return;
    }
    // ifi_index is a signed int in the kernel's structure; the watched set
    // holds the same bits as unsigned values.
    const unsigned int index = Read32(message + 20);
    if (!watched(index)) {
        return;
    }
    const std::uint8_t* attributes = message + kLinkMessageSize;
    const std::size_t attributesSize = size - kLinkMessageSize;
    std::size_t offset = 0;
    while (attributesSize - offset >= kAttributeHeaderSize) {
        const std::uint8_t* attribute = attributes + offset;
        const std::size_t remaining = attributesSize - offset;
        const std::uint16_t length = Read16(attribute);
        const std::uint16_t type = Read16(attribute + 2);
        if (length < kAttributeHeaderSize || length > remaining) {
            break;
        }
        if (type == kWirelessAttribute) {
            ParseWireless(index, attribute + kAttributeHeaderSize, length - kAttributeHeaderSize, sink);
        }
        const std::size_t step = Align4(length);
        if (step >= remaining) {
            break;
        }
        offset += step;
    }
}

}  // namespace

void NetlinkReceiver::ParseDatagram(const void* data, std::size_t length, const IndexFilter& watched,
                                    const EventSink& sink)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t offset = 0;
    while (length - offset >= kNetlinkHeaderSize) {
        const std::uint8_t* message = bytes + offset;
        const std::size_t remaining = length - offset;
        const std::uint32_t messageLength = Read32(message);
        if (messageLength < kNetlinkHeaderSize || messageLength > remaining) {
            break;
        }
        const std::uint16_t type = Read16(message + 4);
        if (type == kNewLink || type == kDelLink) {
            ParseLinkMessage(message, messageLength, watched, sink);
        }
        const std::size_t step = Align4(messageLength);
        if (step >= remaining) {
            break;
        }
        offset += step;
    }
}

}  // namespace KEST::Wifi::Daemon
