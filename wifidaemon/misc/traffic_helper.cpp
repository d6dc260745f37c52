/*
 * Measures per-radio traffic rates by sampling two counter sources for each interface. Byte counts
 * come from a netlink RTM_GETLINK dump of every link, and frame counts are parsed from an external
 * apstats command's output. GetCurrents joins both by interface name into one Current per
 * configured radio, in the order of interfaces_. CalculateRates divides the change since the
 * previous sample by the elapsed time from the time seam. The constructor resolves the interfaces,
 * opens the socket and tries a first baseline. GetRates serializes callers with mutex_ and, until
 * a baseline exists, retries it instead of computing rates.
 */
#include "misc/traffic_helper.hpp"

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "utils/exec.hpp"
#include "utils/time_seam.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

constexpr std::size_t kHeaderSize = sizeof(struct nlmsghdr);                       // 16
constexpr std::size_t kAttributesOffset = kHeaderSize + sizeof(struct ifinfomsg);  // 32
// rtnl_link_stats64 starts with rx_packets and tx_packets, so rx_bytes sits at byte 16 and
// tx_bytes at byte 24 of the IFLA_STATS64 payload.
constexpr std::size_t kStats64RxBytesOffset = 2 * sizeof(std::uint64_t);
constexpr std::size_t kStats64TxBytesOffset = 3 * sizeof(std::uint64_t);

constexpr std::size_t Align4(std::size_t length)
{
    // Rounds up to the next multiple of 4, the netlink alignment: 13 becomes 16, and 16 stays 16.
    return (length + 3) & ~static_cast<std::size_t>(3);
}

// The wall clock, through the daemon's time seam.
struct timeval WallClock()
{
    const auto since = Util::TimeSeam::Now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    struct timeval tv {};
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    // Before the epoch the remainder is negative. For example, -1500000 µs gives -1 s and -500000
    // µs, which is normalized to -2 s and 500000 µs.
    if (tv.tv_usec < 0) {
        tv.tv_usec += 1000000;
        tv.tv_sec -= 1;
    }
    return tv;
}

struct LinkRequest {
    struct nlmsghdr header;
    struct rtgenmsg message;
    // Pads the 17 bytes of header and family byte to 20, a multiple of 4, as the static_assert
    // checks.
    std::uint8_t padding[3];
};
static_assert(sizeof(LinkRequest) == 20);

// One apstats matching rule: lines containing `key` (and not `unless`) add
// their fifth field to the transmitted or received sum.
struct ApstatsRule {
    const char* key;
    const char* unless;
    bool transmitted;
    const char* error;
};

// For each line only the first rule whose key appears is applied. A line that also contains that
// rule's `unless` text is skipped without trying later rules, so "Tx Data Packets per AC" adds
// nothing.
constexpr ApstatsRule kApstatsRules[] = {
    {"Tx Data Packets", "per AC", true, "Failed to parse tx data packets: %s"},
    {"Rx Data Packets", "per AC", false, "Failed to parse rx data packets: %s"},
    {"Tx Mgmt Frames", "dropped", true, "Failed to parse tx mgmt frames: %s"},
    {"Rx Mgmt Frames", "dropped", false, "Failed to parse rx mgmt frames: %s"},
    {"Tx Ctl Frames", nullptr, true, "Failed to parse tx ctrl frames: %s"},
    {"Rx Ctl Frames", nullptr, false, "Failed to parse rx ctrl frames: %s"},
};

}  // namespace

TrafficHelper::TrafficHelper(const std::vector<Util::RadioFrequency>& bands)
{
    try {
        InitInterfaces(bands);
        InitSocket();
    } catch (const WifiException& e) {
        throw RuntimeError("Failed to initialize traffic helper, error: %s", e.what());
    }
    // The rates are only a figure: a statistics tool that fails now must not
    // stop the radios from being configured. Without a first sample the
    // rates read 0 and the next GetRates tries again.
    TakeBaseline();
}

// The time is read before the sample, as CalculateRates also does, so both ends of an interval are
// measured the same way. On failure previous_ is emptied, so a stale sample never pairs with a
// later one.
bool TrafficHelper::TakeBaseline()
{
    try {
        const struct timeval now = WallClock();
        previous_ = GetCurrents();
        previousTime_ = now;
        hasBaseline_ = true;
    } catch (const WifiException& e) {
        syslog(LOG_ERR, "%s:%d Failed to take the first traffic sample, rates stay 0 until one succeeds, error: %s",
               KEST_SRC, __LINE__, e.what());
        previous_.clear();
        hasBaseline_ = false;
    }
    return hasBaseline_;
}

void TrafficHelper::InitInterfaces(const std::vector<Util::RadioFrequency>& bands)
{
    for (Util::RadioFrequency band : bands) {
        // Names are resolved once here. Every later sample is matched against this list and
        // returned in this order.
        interfaces_.push_back(InterfaceHelper::GetRadio(band));
    }
}

void TrafficHelper::InitSocket()
{
    socket_.Open(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    socket_.SetSocketOption(SOL_SOCKET, SO_SNDBUF, kSendBufferSize);
    socket_.SetSocketOption(SOL_SOCKET, SO_RCVBUF, kReceiveBufferSize);
    struct sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_pid = 0;  // the kernel picks the port id
    local.nl_groups = 0;
    if (bind(socket_.GetFd(), reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) < 0) {
        throw RuntimeError("Failed to bind socket with source address.");
    }
}

void TrafficHelper::SendLinkRequest()
{
    // The sequence number is the time in seconds; two requests within one
    // second still get different numbers, so a reply left over from an
    // earlier, aborted dump is never taken for the answer to this one.
    auto sequence = static_cast<std::uint32_t>(std::time(nullptr));
    // The signed difference keeps the numbers rising even if the clock steps back or the 32-bit
    // value wraps. With lastSequence_ 5000 and a clock reading of 4990, the difference is -10, so
    // 5001 is used.
    if (lastSequence_ != 0 && static_cast<std::int32_t>(sequence - lastSequence_) <= 0) {
        sequence = lastSequence_ + 1;
    }
    lastSequence_ = sequence;

    LinkRequest request;
    std::memset(&request, 0, sizeof(request));
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETLINK;
    // NLM_F_ROOT | NLM_F_MATCH asks for a dump of every link. The reply may span several datagrams
    // and ends in NLMSG_DONE.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT | NLM_F_MATCH;
    request.header.nlmsg_seq = sequence;
    request.header.nlmsg_pid = 0;
    request.message.rtgen_family = AF_UNSPEC;
    if (send(socket_.GetFd(), &request, sizeof(request), 0) < 0) {
        throw RuntimeError("Failed to send request for getting links info.");
    }
}

TrafficHelper::Counters TrafficHelper::ParseLinkInfo(const struct nlmsghdr* message)
{
    const auto* base = reinterpret_cast<const std::uint8_t*>(message);
    const std::size_t length = message->nlmsg_len;
    std::string name;
    bool hasName = false;
    bool hasStats = false;
    std::uint64_t tx = 0;
    std::uint64_t rx = 0;

    // Attributes follow the netlink header and the ifinfomsg. Each one is bounds-checked against
    // nlmsg_len before it is read, and parsing stops at the first malformed one.
    std::size_t offset = kAttributesOffset;
    while (length >= offset + sizeof(struct rtattr)) {
        struct rtattr attribute;
        std::memcpy(&attribute, base + offset, sizeof(attribute));
        const std::size_t remaining = length - offset;
        if (attribute.rta_len < sizeof(struct rtattr) || attribute.rta_len > remaining) {
            break;
        }
        const std::uint8_t* payload = base + offset + sizeof(struct rtattr);
        const std::size_t payloadLength = attribute.rta_len - sizeof(struct rtattr);
        if (attribute.rta_type == IFLA_IFNAME) {
            // A name without a terminator takes the whole payload length.
            const void* end = std::memchr(payload, '\0', payloadLength);
            const std::size_t nameLength =
                end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - payload) : payloadLength;
            name.assign(reinterpret_cast<const char*>(payload), nameLength);
            hasName = true;
        } else if (attribute.rta_type == IFLA_STATS64 && payloadLength >= kStats64TxBytesOffset + sizeof(tx)) {
            std::memcpy(&rx, payload + kStats64RxBytesOffset, sizeof(rx));
            std::memcpy(&tx, payload + kStats64TxBytesOffset, sizeof(tx));
            hasStats = true;
        }
        offset += Align4(attribute.rta_len);
    }
    // Both the name and the 64-bit counters must be present. A message missing either aborts the
    // whole dump with an exception.
    if (!hasName || !hasStats) {
        throw RuntimeError("Missing interface name or link info.");
    }
    return {name, tx, rx};
}

std::vector<TrafficHelper::Counters> TrafficHelper::GetCurrentBytes()
{
    SendLinkRequest();
    std::vector<Counters> links;
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    // Blocks until a datagram carrying NLMSG_DONE for the current sequence arrives. links
    // accumulates entries across all datagrams of the dump.
    for (;;) {
        struct sockaddr_nl source {};
        struct iovec iov {
            buffer.data(), buffer.size()
        };
        struct msghdr header {};
        header.msg_name = &source;
        header.msg_namelen = sizeof(source);
        header.msg_iov = &iov;
        header.msg_iovlen = 1;
        const ssize_t received = recvmsg(socket_.GetFd(), &header, 0);
        if (received < 0) {
            throw RuntimeError("Failed to receive data from socket.");
        }
        if (received == 0) {
            throw RuntimeError("Socket is closed, failed to receive data.");
        }
        // Only the kernel (port 0) answers a link dump.
        if (header.msg_namelen < sizeof(source) || source.nl_family != AF_NETLINK || source.nl_pid != 0) {
            continue;
        }
        const auto size = static_cast<std::size_t>(received);
        // Datagrams too short for one header, or whose first header claims more than was received,
        // are dropped and the next one is awaited.
        if (size < kHeaderSize) {
            continue;
        }
        struct nlmsghdr first;
        std::memcpy(&first, buffer.data(), sizeof(first));
        if (first.nlmsg_len < kHeaderSize || first.nlmsg_len > size) {
            continue;
        }

        if (ParseLinkReply(buffer.data(), size, lastSequence_, links)) {
            return links;
        }
    }
}

bool TrafficHelper::ParseLinkReply(const std::uint8_t* data, std::size_t size, std::uint32_t sequence,
                                   std::vector<Counters>& links)
{
    std::size_t offset = 0;
    // Walks every netlink message in one datagram. Returns true once NLMSG_DONE for `sequence` is
    // seen, and false when the datagram ends first, so the caller reads another datagram.
    while (size - offset >= kHeaderSize) {
        struct nlmsghdr message;
        std::memcpy(&message, data + offset, sizeof(message));
        const std::size_t remaining = size - offset;
        if (message.nlmsg_len < kHeaderSize || message.nlmsg_len > remaining) {
            break;
        }
        // Anything else is left over from an earlier request.
        if (message.nlmsg_seq == sequence) {
            switch (message.nlmsg_type) {
            case RTM_NEWLINK:
                links.push_back(ParseLinkInfo(reinterpret_cast<const struct nlmsghdr*>(data + offset)));
                break;
            case NLMSG_DONE:
                return true;
            case NLMSG_ERROR:
                throw RuntimeError("Netlink: message error.");
            default:
                break;
            }
        }
        offset += Align4(message.nlmsg_len);
        if (offset > size) {
            break;
        }
    }
    return false;
}

TrafficHelper::Counters TrafficHelper::ParseApstats(const std::string& ifname, const std::string& output)
{
    std::uint64_t tx = 0;
    std::uint64_t rx = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        for (const ApstatsRule& rule : kApstatsRules) {
            if (line.find(rule.key) == std::string::npos) {
                continue;
            }
            if (rule.unless == nullptr || line.find(rule.unless) == std::string::npos) {
                unsigned long long value = 0;
                // The value is the fifth whitespace-separated field. A matching line with fewer
                // fields, or a non-number there, throws with the rule's message.
                if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %llu", &value) != 1) {
                    throw RuntimeError(rule.error, line.c_str());
                }
                (rule.transmitted ? tx : rx) += value;
            }
            break;
        }
    }
    return {ifname, tx, rx};
}

std::vector<TrafficHelper::Counters> TrafficHelper::GetCurrentFrame() const
{
    std::vector<Counters> frames;
    for (const std::string& ifname : interfaces_) {
        // A non-zero exit status for any interface fails the whole sample.
        const auto [status, output] = Util::Exec(Util::StringFormat(kApstatsCommand, ifname.c_str()));
        if (status != 0) {
            throw RuntimeError("Failed to get apstats with interface: %s, code: %d", ifname.c_str(), status);
        }
        frames.push_back(ParseApstats(ifname, output));
    }
    return frames;
}

std::vector<TrafficHelper::Current> TrafficHelper::GetCurrents()
{
    const std::vector<Counters> bytes = GetCurrentBytes();
    const std::vector<Counters> frames = GetCurrentFrame();
    const auto named = [](const std::string& ifname) {
        // The inner lambda holds a reference to ifname, which stays alive for each find_if call in
        // the loop body.
        return [&ifname](const Counters& c) { return std::get<0>(c) == ifname; };
    };
    std::vector<Current> currents;
    // Results follow interfaces_ order, not the kernel's link order, which is what lets
    // CalculateRates pair samples by index.
    for (const std::string& ifname : interfaces_) {
        const auto byteRecord = std::find_if(bytes.begin(), bytes.end(), named(ifname));
        if (byteRecord == bytes.end()) {
            throw RuntimeError("Failed to get bytes of %s.", ifname.c_str());
        }
        const auto frameRecord = std::find_if(frames.begin(), frames.end(), named(ifname));
        if (frameRecord == frames.end()) {
            throw RuntimeError("Failed to get frame of %s.", ifname.c_str());
        }
        Current current;
        current.tx_frames = std::get<1>(*frameRecord);
        current.rx_frames = std::get<2>(*frameRecord);
        current.tx_bytes = std::get<1>(*byteRecord);
        current.rx_bytes = std::get<2>(*byteRecord);
        currents.push_back(current);
    }
    return currents;
}

std::vector<TrafficHelper::Rate> TrafficHelper::CalculateRates()
{
    const struct timeval now = WallClock();
    const std::vector<Current> currents = GetCurrents();
    // Elapsed seconds since the previous sample. For example, 2 s 200000 µs after 1 s 700000 µs
    // gives 1 + (-500000)/1000000 = 0.5.
    const double interval = static_cast<double>(now.tv_sec - previousTime_.tv_sec) +
                            static_cast<double>(now.tv_usec - previousTime_.tv_usec) / 1000000;
    const auto rate = [interval](std::uint64_t current, std::uint64_t previous) {
        // Example: 1500 more bytes over 0.5 s gives 3000 per second.
        const double value = static_cast<double>(current - previous) / interval;
        return value > 0 ? value : 0.0;  // also when undefined (NaN)
    };
    std::vector<Rate> rates;
    // If the previous sample holds fewer entries, only the common prefix gets a rate.
    for (std::size_t i = 0; i < currents.size() && i < previous_.size(); ++i) {
        Rate r;
        r.frame_rate_tx = rate(currents[i].tx_frames, previous_[i].tx_frames);
        r.frame_rate_rx = rate(currents[i].rx_frames, previous_[i].rx_frames);
        r.rate_tx = rate(currents[i].tx_bytes, previous_[i].tx_bytes);
        r.rate_rx = rate(currents[i].rx_bytes, previous_[i].rx_bytes);
        rates.push_back(r);
    }
    // previous_ and previousTime_ change only after a successful sample, so a throwing GetCurrents
    // leaves the old baseline for the next call.
    previousTime_ = now;
    previous_ = currents;
    return rates;
}

std::vector<TrafficHelper::Rate> TrafficHelper::GetRates()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasBaseline_) {
        // Nothing to measure from yet: this call's sample (if it works)
        // becomes the baseline of the next.
        TakeBaseline();
        // One default-constructed entry per configured interface.
        return std::vector<Rate>(interfaces_.size());
    }
    try {
        return CalculateRates();
    } catch (const WifiException& e) {
        throw RuntimeError("Failed to get rates, error: %s", e.what());
    }
}

}  // namespace KEST::Wifi::Daemon
