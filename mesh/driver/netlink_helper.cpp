/*
 * Turns events from a NetlinkReceiver into calls of callbacks that the owner sets. The constructor
 * registers five handlers with the receiver. Each handler parses its raw payload and, for events
 * that pass its checks, copies the matching callback out of its slot under slotMutex_ and runs it
 * outside the lock through RunCallback. Wireless events are walked record by record, and custom
 * text records are matched against kCustomPrefixes to choose the callback and the data bytes it
 * receives. Address events are parsed as netlink messages and passed on only for link scope, while
 * bridge events are filtered by interface name.
 */
#include "kestmesh/driver/netlink_helper.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Driver {

namespace {

// Wireless event commands whose records carry text; both are handled alike.
constexpr std::uint16_t kIwEvCustom = 0x8C02;
constexpr std::uint16_t kIwEvAssocReqIe = 0x8C07;
constexpr std::size_t kEventHeaderSize = 4;  // len, cmd
constexpr std::size_t kEventTextOffset = 8;  // len, cmd, length, flags
constexpr std::size_t kAddrAttributesOffset = 24;  // nlmsghdr + ifaddrmsg
// ifa_scope is the fourth byte of ifaddrmsg (family, prefix length, flags, scope), so after the
// 16-byte nlmsghdr it sits at 16 + 3 = 19.
constexpr std::size_t kScopeOffset = 19;

// Reads two possibly unaligned bytes in host byte order.
std::uint16_t ReadU16(const char* at)
{
    std::uint16_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

enum class CustomKind { WPS, ScanLegacy, Scan, WPSProbe, BhWPSSeen, BestAPScanResult };

struct CustomPrefix {
    const char* prefix;
    // Number of bytes matched, equal to the prefix's length; the decimal data length starts right
    // after them.
    std::size_t compared;
    CustomKind kind;
    // Printed on standard output for a bad data length; "%s" variants get the
    // prefix, then the length.
    const char* invalidFormat;
    bool formatTakesPrefix;
};

// First match wins; the prefixes of the two scan events differ at byte 15.
constexpr CustomPrefix kCustomPrefixes[] = {
    {"Manage.keststartwps ", 20, CustomKind::WPS, "Invalid Manage.keststartwps event length %d", false},
    {"Manage.kestmeshscan ", 20, CustomKind::ScanLegacy, "Invalid Manage.kestmeshscan event length %d", false},
    {"Manage.kestmeshnewscan ", 23, CustomKind::Scan, "Invalid Manage.kestmeshnewscan event length %d", false},
    {"Manage.prob_req_wps ", 20, CustomKind::WPSProbe, "Invalid %s event length %d", true},
    {"Manage.bh_wps_seen ", 19, CustomKind::BhWPSSeen, "Invalid %s event length %d", true},
    {"Manage.kestscantable ", 21, CustomKind::BestAPScanResult, "Invalid %s event length %d", true},
};

// Runs a callback so that an exception of the daemon's code is logged on the
// receive thread instead of ending it.
template <typename Fn>
void RunCallback(const char* event, Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Callback of %s failed: %s", KEST_SRC, __LINE__, event, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Callback of %s failed with an unknown exception", KEST_SRC, __LINE__, event);
    }
}

}  // namespace

// The handlers capture this, and the destructor calls NetlinkReceiver::StopLoop before the slots
// are destroyed.
NetlinkHelper::NetlinkHelper()
{
    AddWirelessEventHandler();
    AddBridgeChangeEventHandler();
    AddNewIPv6AddrEventHandler();
    AddNewLinkEventHandler();
    AddNewNeighEventHandler();
}

NetlinkHelper::~NetlinkHelper()
{
    NetlinkReceiver::StopLoop();
}

bool NetlinkHelper::StartLoop()
{
    return NetlinkReceiver::StartLoop() == 0;
}

bool NetlinkHelper::StopLoop()
{
    return NetlinkReceiver::StopLoop() == 0;
}

int NetlinkHelper::AddWirelessEventHandler()
{
    return RegisterWirelessHandler(Handler(std::make_shared<Handler::Function>(
        [this](Payload payload) { HandleWirelessEvent(std::move(payload)); })));
}

int NetlinkHelper::AddBridgeChangeEventHandler()
{
    return RegisterBridgeChangeHandler(Handler(std::make_shared<Handler::Function>(
        [this](Payload payload) { HandleBridgeChangeEvent(std::move(payload)); })));
}

int NetlinkHelper::AddNewIPv6AddrEventHandler()
{
    return RegisterIPv6NewAddrHandler(Handler(std::make_shared<Handler::Function>(
        [this](Payload payload) { HandleNewIPv6AddrEvent(std::move(payload)); })));
}

int NetlinkHelper::AddNewLinkEventHandler()
{
    return RegisterNewLinkHandler(Handler(std::make_shared<Handler::Function>(
        [this](Payload payload) { HandleNewLinkEvent(std::move(payload)); })));
}

int NetlinkHelper::AddNewNeighEventHandler()
{
    return RegisterNewNeighHandler(Handler(std::make_shared<Handler::Function>(
        [this](Payload payload) { HandleNewNeighEvent(std::move(payload)); })));
}

template <typename F>
void NetlinkHelper::Set(Slot<F>& slot, std::shared_ptr<F> callback)
{
    // Nothing callable means no callback: the owner wants the events to stop.
    if (callback && !*callback) {
        callback.reset();
    }
    std::lock_guard<std::mutex> lock(slotMutex_);
    slot.swap(callback);
    // The previous function is released after the lock, when the parameter
    // goes; a delivery that already copied it keeps it alive until it returns.
}

// previous is declared before the lock, so it is destroyed after the lock is released and the old
// callback is freed outside slotMutex_.
template <typename F>
void NetlinkHelper::Unset(Slot<F>& slot)
{
    Slot<F> previous;
    std::lock_guard<std::mutex> lock(slotMutex_);
    slot.swap(previous);
}

// Returns a copy of the pointer, so the caller runs the callback without holding slotMutex_, and a
// concurrent Set or Unset cannot free it mid-call.
template <typename F>
NetlinkHelper::Slot<F> NetlinkHelper::Get(const Slot<F>& slot)
{
    std::lock_guard<std::mutex> lock(slotMutex_);
    return slot;
}

// A null pointer or an empty function clears the slot, just as the matching Unset does.
void NetlinkHelper::SetWPSCallback(std::shared_ptr<DataCallback> callback)
{
    Set(wps_, std::move(callback));
}
void NetlinkHelper::SetScanLegacyCallback(std::shared_ptr<DataCallback> callback)
{
    Set(scanLegacy_, std::move(callback));
}
void NetlinkHelper::SetScanCallback(std::shared_ptr<DataCallback> callback)
{
    Set(scan_, std::move(callback));
}
void NetlinkHelper::SetWPSProbeCallback(std::shared_ptr<SignalCallback> callback)
{
    Set(wpsProbe_, std::move(callback));
}
void NetlinkHelper::SetBhWPSSeenCallback(std::shared_ptr<DataCallback> callback)
{
    Set(bhWpsSeen_, std::move(callback));
}
void NetlinkHelper::SetBridgeChangeCallback(std::shared_ptr<SignalCallback> callback)
{
    Set(bridgeChange_, std::move(callback));
}
void NetlinkHelper::SetBestAPScanResultCallback(std::shared_ptr<DataCallback> callback)
{
    Set(bestApScanResult_, std::move(callback));
}
void NetlinkHelper::SetNewLinkLocalIPv6AddrCallback(std::shared_ptr<IPv6AddrCallback> callback)
{
    Set(newLinkLocalIPv6Addr_, std::move(callback));
}
void NetlinkHelper::SetNewLinkEventCallback(std::shared_ptr<DataCallback> callback)
{
    Set(newLinkEvent_, std::move(callback));
}
void NetlinkHelper::SetNewNeighEventCallback(std::shared_ptr<DataCallback> callback)
{
    Set(newNeighEvent_, std::move(callback));
}

void NetlinkHelper::UnsetWPSCallback() { Unset(wps_); }
void NetlinkHelper::UnsetScanLegacyCallback() { Unset(scanLegacy_); }
void NetlinkHelper::UnsetScanCallback() { Unset(scan_); }
void NetlinkHelper::UnsetWPSProbeCallback() { Unset(wpsProbe_); }
void NetlinkHelper::UnsetBhWPSSeenCallback() { Unset(bhWpsSeen_); }
void NetlinkHelper::UnsetBridgeChangeCallback() { Unset(bridgeChange_); }
void NetlinkHelper::UnsetBestAPScanResultCallback() { Unset(bestApScanResult_); }
void NetlinkHelper::UnsetNewLinkLocalIPv6AddrCallback() { Unset(newLinkLocalIPv6Addr_); }
void NetlinkHelper::UnsetNewLinkEventCallback() { Unset(newLinkEvent_); }
void NetlinkHelper::UnsetNewNeighEventCallback() { Unset(newNeighEvent_); }

void NetlinkHelper::HandleWirelessEvent(Payload payload)
{
    if (!payload) {
        return;
    }
    const char* data = payload->data();
    const std::size_t size = payload->size();
    std::size_t offset = 0;
    // Each record begins with a 16-bit length and a 16-bit command. offset stays below size inside
    // the loop, so size - offset cannot wrap.
    while (size - offset >= kEventHeaderSize) {
        const std::uint16_t recordLength = ReadU16(data + offset);
        const std::uint16_t command = ReadU16(data + offset + 2);
        // A record of header size or less would never move offset forward, so the walk ends.
        if (recordLength <= kEventHeaderSize) {
            return;
        }
        if (command == kIwEvCustom || command == kIwEvAssocReqIe) {
            if (size - offset < kEventTextOffset) {
                return;
            }
            // Bytes 4 and 5 hold the text length and the text starts at byte 8; e.g. a text length
            // of 30 needs at least 38 bytes left.
            const std::size_t textLength = ReadU16(data + offset + 4);
            if (size - offset - kEventTextOffset < textLength) {
                return;
            }
            // NUL-terminated so the length can be read with strtol.
            std::string text(data + offset + kEventTextOffset, textLength);
            // A custom record with a bad data length ends the walk, skipping any records after it.
            if (!HandleCustomText(text.c_str(), textLength)) {
                return;
            }
        }
        // Records with other commands are stepped over by their own length.
        offset += recordLength;
        if (offset >= size) {
            return;
        }
    }
}

// The first prefix that matches decides. The decimal after the prefix gives the data length, and
// the data occupies the text from kCustomDataOffset onward; e.g. "Manage.kestmeshscan 12" followed
// by more text is valid only when kCustomDataOffset + 12 fits in length. Text that matches no
// prefix returns true, so the walk continues.
bool NetlinkHelper::HandleCustomText(const char* text, std::size_t length)
{
    for (const CustomPrefix& prefix : kCustomPrefixes) {
        if (length < prefix.compared || std::strncmp(text, prefix.prefix, prefix.compared) != 0) {
            continue;
        }
        // strtol stops at the first non-digit or at the terminator added by HandleWirelessEvent.
        // With no digits it yields 0, and an out-of-range number yields LONG_MAX or LONG_MIN,
        // which the check below rejects.
        const long dataLength = std::strtol(text + prefix.compared, nullptr, 10);
        const bool valid = dataLength >= 0 && static_cast<std::size_t>(dataLength) <= length &&
                           kCustomDataOffset + static_cast<std::size_t>(dataLength) <= length;
        if (!valid) {
            if (prefix.formatTakesPrefix) {
                std::printf(prefix.invalidFormat, prefix.prefix, static_cast<int>(dataLength));
            } else {
                std::printf(prefix.invalidFormat, static_cast<int>(dataLength));
            }
            std::fflush(stdout);
            return false;
        }
        if (prefix.kind == CustomKind::WPS) {
            syslog(LOG_DEBUG, "%s:%d Got one kest start wps beacon", KEST_SRC, __LINE__);
        }
        const char* begin = text + kCustomDataOffset;
        const char* end = begin + dataLength;
        Slot<DataCallback> target;
        switch (prefix.kind) {
        case CustomKind::WPSProbe: {
            // The probe callback takes no data, so no bytes are copied for it.
            if (auto probe = Get(wpsProbe_)) {
                RunCallback(prefix.prefix, [&] { (*probe)(); });
            }
            return true;
        }
        case CustomKind::WPS:
            target = Get(wps_);
            break;
        case CustomKind::ScanLegacy:
            target = Get(scanLegacy_);
            break;
        case CustomKind::Scan:
            target = Get(scan_);
            break;
        case CustomKind::BhWPSSeen:
            target = Get(bhWpsSeen_);
            break;
        case CustomKind::BestAPScanResult:
            target = Get(bestApScanResult_);
            break;
        }
        if (target) {
            // The data is copied into a shared vector only when a callback exists, so the callback
            // may keep it after the payload is gone.
            auto bytes = std::make_shared<const std::vector<char>>(begin, end);
            RunCallback(prefix.prefix, [&] { (*target)(bytes); });
        }
        return true;
    }
    return true;
}

void NetlinkHelper::HandleBridgeChangeEvent(Payload payload)
{
    if (!payload) {
        return;
    }
    // The payload holds just the interface name; a trailing NUL would make the comparison fail,
    // since the string keeps every byte.
    const std::string name(payload->begin(), payload->end());
    if (name != "br0" && name != "lbr0" && name != "gbr0") {
        return;
    }
    if (auto callback = Get(bridgeChange_)) {
        RunCallback("bridge change", [&] { (*callback)(); });
    }
}

void NetlinkHelper::HandleNewIPv6AddrEvent(Payload payload)
{
    // The payload is a whole netlink message: nlmsghdr, then ifaddrmsg, then attributes up to
    // nlmsg_len.
    if (!payload || payload->size() < kAddrAttributesOffset) {
        return;
    }
    const char* data = payload->data();
    nlmsghdr header{};
    std::memcpy(&header, data, sizeof(header));
    if (header.nlmsg_len < kAddrAttributesOffset || header.nlmsg_len > payload->size()) {
        return;
    }
    in6_addr address{};
    ifa_cacheinfo cacheInfo{};
    const std::size_t length = header.nlmsg_len - kAddrAttributesOffset;
    std::size_t offset = 0;
    const char* attributes = data + kAddrAttributesOffset;
    // At least 4 bytes, the size of an rtattr header, must remain for another attribute.
    while (length - offset > 3) {
        rtattr attribute{};
        std::memcpy(&attribute, attributes + offset, sizeof(attribute));
        // An attribute shorter than its header or running past the message ends the walk;
        // attributes read so far are kept.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset) {
            break;
        }
        const unsigned int dataSize = attribute.rta_len - sizeof(rtattr);
        const char* attributeData = attributes + offset + sizeof(rtattr);
        // An address or cache info too short to copy drops the whole event.
        if (attribute.rta_type == IFA_ADDRESS) {
            if (dataSize < sizeof(address)) {
                syslog(LOG_ERR, "%s:%d Receive malformed %s with size [%u] < [%zu] throught Netlink, ignored",
                       KEST_SRC, __LINE__, "IFA_ADDRESS", dataSize, sizeof(address));
                return;
            }
            std::memcpy(&address, attributeData, sizeof(address));
        } else if (attribute.rta_type == IFA_CACHEINFO) {
            if (dataSize < sizeof(cacheInfo)) {
                syslog(LOG_ERR, "%s:%d Receive malformed %s with size [%u] < [%zu] through Netlink, ignored",
                       KEST_SRC, __LINE__, "IFA_CACHEINFO", dataSize, sizeof(cacheInfo));
                return;
            }
            std::memcpy(&cacheInfo, attributeData, sizeof(cacheInfo));
        }
        // Attributes are padded to 4 bytes, e.g. rta_len 5 advances by 8 and rta_len 20 by 20. The
        // check below ends the walk once padding reaches the end, so length - offset never wraps.
        offset += (attribute.rta_len + 3u) & ~3u;
        if (offset >= length) {
            break;
        }
    }
    // Scope is checked after the walk, so a message without IFA_ADDRESS or IFA_CACHEINFO still
    // reaches the callback with those values zeroed.
    if (static_cast<unsigned char>(data[kScopeOffset]) != RT_SCOPE_LINK) {
        return;
    }
    if (auto callback = Get(newLinkLocalIPv6Addr_)) {
        ifaddrmsg message{};
        // The ifaddrmsg is copied from right after the 16-byte header.
        std::memcpy(&message, data + sizeof(nlmsghdr), sizeof(message));
        RunCallback("new link-local IPv6 address", [&] { (*callback)(message, address, cacheInfo); });
    }
}

void NetlinkHelper::HandleNewLinkEvent(Payload payload)
{
    // The payload is passed on unchanged, null included, for the callback to parse.
    if (auto callback = Get(newLinkEvent_)) {
        RunCallback("new link", [&] { (*callback)(payload); });
    }
}

void NetlinkHelper::HandleNewNeighEvent(Payload payload)
{
    // As with the new link event, the raw payload goes to the callback unparsed.
    if (auto callback = Get(newNeighEvent_)) {
        RunCallback("new neighbour", [&] { (*callback)(payload); });
    }
}

}  // namespace KEST::MESH::SDK::Driver
