#include "misc/netlink_receiver.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/socket.hpp"
#include "misc/log_handler.hpp"
#include "utils/exec.hpp"
#include "utils/wifi_exception.hpp"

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

constexpr const char* kNotifyFormat =
    "/usr/kest/bin/kestpvxnotify @administrators pvxnotify:system_event "
    "router_wireless:dfs_channel_unavailable %s";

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

NetlinkReceiver::NetlinkReceiver(const MACCallback& associate, const MACCallback& deassociate,
                                 const MACCallback& block, const PreCACCallback& preCACCompleted)
    : associate_(associate), deassociate_(deassociate), block_(block), preCACCompleted_(preCACCompleted)
{
    if (!associate_ || !deassociate_ || !block_ || !preCACCompleted_) {
        throw RuntimeError("Failed to construct NetlinkReceiver with empty callback function.");
    }
}

NetlinkReceiver::~NetlinkReceiver()
{
    try {
        StopNonBlockingReceive();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to destruct receiver, error: %s.", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to destruct receiver, Unknown Error.", KEST_SRC, __LINE__);
    }
}

void NetlinkReceiver::StartNonBlockingReceive(const std::set<unsigned int>& indexes)
{
    StartNonBlockingReceive(indexes, WatchedNow());
}

void NetlinkReceiver::StartNonBlockingReceive(const std::set<unsigned int>& indexes, WatchedNow isWatchedNow)
{
    std::lock_guard<std::mutex> lock(startStopMutex_);
    if (isRunning_) {
        return;
    }
    watchedIndexes_ = indexes;
    isWatchedNow_ = std::move(isWatchedNow);
    // Without the wake-up descriptor a stop still works, only later: at the
    // end of the current receive wait.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        syslog(LOG_ERR, "%s:%d Failed to create the stop event of the receiver, errno: %d.", KEST_SRC, __LINE__,
               errno);
    }
    stopPromise_ = std::promise<void>();
    std::future<void> stop = stopPromise_.get_future();
    try {
        receiveThread_ = std::thread(&NetlinkReceiver::ReceiveTask, this, std::move(stop), wakeFd_);
    } catch (...) {
        if (wakeFd_ >= 0) {
            ::close(wakeFd_);
            wakeFd_ = -1;
        }
        throw;
    }
    isRunning_ = true;
}

void NetlinkReceiver::StopNonBlockingReceive()
{
    std::lock_guard<std::mutex> lock(startStopMutex_);
    if (!isRunning_) {
        return;
    }
    isRunning_ = false;
    stopPromise_.set_value();
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // Cannot fail short of an overflowing counter; the wait's timeout
        // still ends the thread if it did.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    receiveThread_.join();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void NetlinkReceiver::ReceiveTask(std::future<void> stop, int wakeFd) const
{
    // Nothing may leave a thread body: the daemon would end. A socket that
    // cannot be set up leaves the receiver deaf until it is restarted.
    try {
        KEST::Wifi::Util::Socket socket(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE);
        const int reuse = 1;
        if (::setsockopt(socket.GetFd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
            throw RuntimeError("Failed to setsockopt with error: %d", errno);
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_pid = 0;
        address.nl_groups = RTMGRP_LINK;
        if (::bind(socket.GetFd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw RuntimeError("Failed to bind RTMGRP_LINK with error: %d", errno);
        }
        while (stop.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            try {
                ReceiveEvent(socket.GetFd(), wakeFd);
            } catch (const std::exception& e) {
                syslog(LOG_ERR, "%s:%d Failed to receive task, error: %s.", KEST_SRC, __LINE__, e.what());
            } catch (...) {
                syslog(LOG_ERR, "%s:%d Failed to receive task, Unknown error.", KEST_SRC, __LINE__);
            }
        }
        socket.Close();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to start receive task, no wireless event is received, error: %s.", KEST_SRC,
               __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to start receive task, no wireless event is received, Unknown error.",
               KEST_SRC, __LINE__);
    }
}

void NetlinkReceiver::ReceiveEvent(int socket, int wakeFd) const
{
    // poll rather than select: a descriptor number above FD_SETSIZE, which a
    // busy daemon can reach, would make FD_SET write out of bounds.
    std::array<pollfd, 2> fds{};
    fds[0].fd = socket;
    fds[0].events = POLLIN;
    fds[1].fd = wakeFd;  // a negative descriptor is ignored by poll
    fds[1].events = POLLIN;
    const int ready = ::poll(fds.data(), fds.size(), kReceiveTimeoutSeconds * 1000);
    if (ready <= 0 || fds[1].revents != 0 || fds[0].revents == 0) {
        return;
    }

    std::array<std::uint8_t, kBufferSize> buffer{};
    sockaddr_nl source{};
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(socket, &message, 0);
    if (received <= 0) {
        syslog(LOG_ERR, "%s:%d recvmsg ret: [%zd] from fd [%d].", KEST_SRC, __LINE__, received, socket);
        return;
    }
    // Only the kernel speaks for the driver; a process allowed to send on the
    // link group could otherwise forge associations or blocks.
    if (message.msg_namelen < sizeof source || source.nl_family != AF_NETLINK || source.nl_pid != 0) {
        syslog(LOG_WARNING, "%s:%d Dropped a netlink message not sent by the kernel, port id [%u].", KEST_SRC,
               __LINE__, static_cast<unsigned int>(source.nl_pid));
        return;
    }
    HandleDatagram(buffer.data(), static_cast<std::size_t>(received));
}

void NetlinkReceiver::HandleDatagram(const void* data, std::size_t length) const
{
    ParseDatagram(
        data, length, [this](unsigned int index) { return IsWatched(index); },
        [this](const Event& event) { Dispatch(event); });
}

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

bool NetlinkReceiver::IsWatched(unsigned int index) const
{
    if (watchedIndexes_.count(index) != 0) {
        return true;
    }
    if (!isWatchedNow_) {
        return false;
    }
    try {
        return isWatchedNow_(index);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Failed to check interface index %u, error: %s.", KEST_SRC, __LINE__, index,
               e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Failed to check interface index %u, Unknown error.", KEST_SRC, __LINE__, index);
    }
    return false;
}

void NetlinkReceiver::Dispatch(const Event& event) const
{
    switch (event.kind) {
    case Event::Kind::Associate:
        associate_(event.mac);
        break;
    case Event::Kind::Deassociate:
        deassociate_(event.mac);
        break;
    case Event::Kind::PreCACCompleted:
        preCACCompleted_();
        break;
    case Event::Kind::Block:
        block_(MACAddress(event.text));
        break;
    case Event::Kind::DFSChannelUnavailable:
        HandleDFSChannelUnavailable(event.text);
        break;
    case Event::Kind::InvalidBlock:
        syslog(LOG_ERR, "%s:%d Invalid event %s with length %ld", KEST_SRC, __LINE__, kBlockTag, event.length);
        break;
    case Event::Kind::InvalidDFS:
        syslog(LOG_ERR, "%s:%d Invalid %s event length %ld", KEST_SRC, __LINE__, kDFSTag, event.length);
        break;
    }
}

void NetlinkReceiver::HandleDFSChannelUnavailable(const std::string& interface) const
{
    const KEST::Wifi::Util::RadioFrequency band = InterfaceHelper::GetRadioFrequency(interface);
    LogHandler::DFSChannelRunOut(band);
    // The band's name comes from a fixed table; quoting it still keeps the
    // shell line one command whatever that table holds.
    const std::string command = KEST::Wifi::Util::StringFormat(
        kNotifyFormat, KEST::Wifi::Util::ShellQuote(LogHandler::GetStrRadioNameForLog(band)));
    const auto [status, output] = KEST::Wifi::Util::Exec(command);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to send kestpvxnotify for dfs channel unavailable with interface %s, error: %s",
               KEST_SRC, __LINE__, interface.c_str(), output.c_str());
    }
}

}  // namespace KEST::Wifi::Daemon
