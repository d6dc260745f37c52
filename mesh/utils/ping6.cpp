/*
 * Sends ICMPv6 echo requests as hand-built Ethernet frames on a raw AF_PACKET socket. Each frame
 * carries a caller-given tag as payload. The reply is awaited on a second raw socket, where a BPF
 * program passes only IPv6 frames carrying ICMPv6. Ping builds the IPv6 and ICMPv6 headers,
 * computes the checksum over the pseudo-header with checksum and icmp6_checksum, and retries up to
 * count attempts. Each attempt is bounded by kAttemptSeconds. A reply counts only when it is
 * addressed to mac_, has the same payload length and carries the same tag.
 */
#include "kestmesh/utils/ping6.hpp"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "kest/src_path.hpp"
#include "kestmesh/utils/time.hpp"

namespace KEST::MESH::SDK {

namespace {

constexpr int kAddressTextSize = 46;  // INET6_ADDRSTRLEN
constexpr std::size_t kIp6HeaderSize = 40;
constexpr std::size_t kIcmp6HeaderSize = 8;
// The pseudo-header is source and destination addresses (16 + 16), a 4-byte upper-layer length, 3
// zero bytes and the next-header byte: 40 in all.
constexpr std::size_t kPseudoHeaderSize = 40;
// Longest real-time slice of a wait, so an attempt's end is judged on the
// kit's clock.
constexpr long kWaitSliceUs = 100 * 1000;

// Passes IPv6 frames carrying ICMPv6, directly or behind one fragment header.
sock_filter kEchoFilter[] = {
    {0x28, 0, 0, 12},       // ldh [12]            EtherType
    {0x15, 0, 6, 0x86dd},   // jeq #0x86dd         else drop
    {0x30, 0, 0, 20},       // ldb [20]            next header
    {0x15, 3, 0, 58},       // jeq #58             accept
    {0x15, 0, 3, 44},       // jeq #44 (fragment)  else drop
    {0x30, 0, 0, 54},       // ldb [54]            next header of the fragment header
    {0x15, 0, 1, 58},       // jeq #58             else drop
    {0x06, 0, 0, 0x40000},  // ret #0x40000        accept
    {0x06, 0, 0, 0},        // ret #0              drop
};

// Owns one descriptor and closes it when the scope ends, so every early return in Ping releases
// its sockets; a negative fd is left alone.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string ErrorText(int err) {
    char buf[256];
    // The result goes straight into a std::string, which relies on the GNU strerror_r that returns
    // a pointer to the message; that pointer may not point into buf.
    return strerror_r(err, buf, sizeof(buf));
}

// 1 when fd became readable before the attempt's time ran out, else 0.
int WaitReadable(int fd, const timespec& start) {
    for (;;) {
        if (Time::IsTimeout(start, Ping6::kAttemptSeconds)) return 0;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval slice{0, kWaitSliceUs};
        // Waiting in slices of at most 100 ms means the timeout is rechecked often. EINTR just
        // starts another slice, and any other select error ends the wait as not ready.
        const int ready = select(fd + 1, &set, nullptr, nullptr, &slice);
        if (ready > 0) return 1;
        if (ready < 0 && errno != EINTR) return 0;
    }
}

}  // namespace

Ping6::Ping6(const kest::net::utils::IPAddress& source, const kest::net::utils::IPAddress& target, const Mac& mac,
             const std::string& ifname, const std::string& tag)
    : source_(source), target_(target), mac_(mac.ToEtherAddr()), ifname_(ifname), tag_(tag) {}

std::string Ping6::GetInterfaceName() const { return ifname_; }

// This is the one's-complement sum of 16-bit words, with a zero-padded odd last byte, folded and
// inverted. For example, words 0xffff and 0x0001 sum to 0x10000, which folds to 0x0001, and the
// result is 0xfffe. Words are read in memory order, so the result can be stored back as-is.
unsigned short Ping6::checksum(unsigned short* data, int length) {
    if (length < 1 || data == nullptr) return 0xffff;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    unsigned int sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        unsigned short word;
        std::memcpy(&word, bytes + i, sizeof(word));
        sum += word;
    }
    if (i < length) {
        unsigned char last[2] = {bytes[i], 0};
        unsigned short word;
        std::memcpy(&word, last, sizeof(word));
        sum += word;
    }
    while (sum > 0xffff) sum = (sum >> 16) + (sum & 0xffff);
    return static_cast<unsigned short>(~sum & 0xffff);
}

unsigned short Ping6::icmp6_checksum(ip6_hdr ip6, icmp6_hdr icmp6, unsigned char* data, int length) {
    // A negative length or null data is treated as having no payload, not as an error.
    if (length < 0 || (length > 0 && data == nullptr)) length = 0;
    // One spare zero byte lets an odd total round up with a zero pad. For a 5-byte tag, 40 + 8 + 5
    // = 53 bytes are summed as 54.
    std::vector<unsigned char> buf(kPseudoHeaderSize + kIcmp6HeaderSize + static_cast<std::size_t>(length) + 1, 0);
    unsigned char* p = buf.data();
    std::memcpy(p, &ip6.ip6_src, 16);
    std::memcpy(p + 16, &ip6.ip6_dst, 16);
    const uint32_t upperLength = htonl(static_cast<uint32_t>(length) + kIcmp6HeaderSize);
    std::memcpy(p + 32, &upperLength, 4);
    p[39] = ip6.ip6_nxt;
    p += kPseudoHeaderSize;
    p[0] = icmp6.icmp6_type;
    p[1] = icmp6.icmp6_code;
    // p[2], p[3]: the checksum field, zero
    std::memcpy(p + 4, &icmp6.icmp6_data16[0], 2);
    std::memcpy(p + 6, &icmp6.icmp6_data16[1], 2);
    if (length > 0) std::memcpy(p + kIcmp6HeaderSize, data, static_cast<std::size_t>(length));
    std::size_t total = kPseudoHeaderSize + kIcmp6HeaderSize + static_cast<std::size_t>(length);
    if (total % 2 != 0) ++total;  // zero pad
    return checksum(reinterpret_cast<unsigned short*>(buf.data()), static_cast<int>(total));
}

bool Ping6::Ping(unsigned int count) const {
    if (tag_.size() > kMaxTagSize) {
        syslog(LOG_ERR, "%s:%d Tag of %zu bytes does not fit the frame (at most %zu)", KEST_SRC, __LINE__,
               tag_.size(), kMaxTagSize);
        return false;
    }
    std::vector<unsigned char> tag;
    std::vector<unsigned char> frame;
    std::vector<unsigned char> reply;
    std::vector<char> destination;
    try {
        tag.assign(kFrameSize, 0);
        frame.assign(kFrameSize, 0);
        reply.assign(kFrameSize, 0);
        destination.assign(kAddressTextSize, 0);
    } catch (const std::bad_alloc&) {
        syslog(LOG_ERR, "%s:%d Out of memories!", KEST_SRC, __LINE__);
        return false;
    }
    std::memcpy(tag.data(), tag_.data(), tag_.size());
    const std::size_t tagLength = tag_.size();

    Fd sendFd(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IPV6)));
    if (sendFd.fd < 0) {
        syslog(LOG_ERR, "%s:%d socket() failed to get socket descriptor for using ioctl() ", KEST_SRC, __LINE__);
        return false;
    }
    const unsigned int ifindex = if_nametoindex(ifname_.c_str());
    if (ifindex == 0) {
        syslog(LOG_ERR, "%s:%d if_nametoindex() failed to obtain interface index ", KEST_SRC, __LINE__);
        return false;
    }

    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* resolved = nullptr;
    const int gai = getaddrinfo(target_.ToCString(), nullptr, &hints, &resolved);
    if (gai != 0) {
        syslog(LOG_ERR, "%s:%d getaddrinfo() failed: %s", KEST_SRC, __LINE__, gai_strerror(gai));
        return false;
    }
    const auto* target = reinterpret_cast<const sockaddr_in6*>(resolved->ai_addr);
    const char* formatted = inet_ntop(AF_INET6, &target->sin6_addr, destination.data(), kAddressTextSize);
    // errno is saved before freeaddrinfo, which could overwrite it ahead of the error report.
    const int ntopErrno = errno;
    freeaddrinfo(resolved);
    if (formatted == nullptr) {
        syslog(LOG_ERR, "%s:%d inet_ntop() failed. Error message: %s", KEST_SRC, __LINE__,
               ErrorText(ntopErrno).c_str());
        return false;
    }

    sockaddr_ll device{};
    device.sll_family = AF_PACKET;
    device.sll_protocol = 0;
    device.sll_ifindex = static_cast<int>(ifindex);
    device.sll_halen = ETH_ALEN;
    // sll_addr is mac_, the same address used as the frame source below and as the required reply
    // destination.
    std::memcpy(device.sll_addr, mac_.ether_addr_octet, ETH_ALEN);

    ip6_hdr ip6{};
    // This sets version 6 with traffic class and flow label zero.
    ip6.ip6_flow = htonl(0x60000000u);
    ip6.ip6_plen = htons(static_cast<uint16_t>(tagLength + kIcmp6HeaderSize));
    ip6.ip6_nxt = IPPROTO_ICMPV6;
    ip6.ip6_hops = 255;
    // Both addresses are parsed back from text into the header; the target passes through
    // getaddrinfo and inet_ntop first.
    for (const auto& [text, field] : {std::pair<std::string, in6_addr*>{source_.ToString(), &ip6.ip6_src},
                                      std::pair<std::string, in6_addr*>{destination.data(), &ip6.ip6_dst}}) {
        if (inet_pton(AF_INET6, text.c_str(), field) != 1) {
            syslog(LOG_ERR, "%s:%d inet_pton() failed. Error message: %s", KEST_SRC, __LINE__,
                   ("not an IPv6 address: [" + text + "]").c_str());
            return false;
        }
    }

    icmp6_hdr icmp6{};
    icmp6.icmp6_type = ICMP6_ECHO_REQUEST;
    icmp6.icmp6_code = 0;
    icmp6.icmp6_cksum = 0;
    icmp6.icmp6_id = htons(kIdentifier);
    icmp6.icmp6_seq = htons(0);
    // The checksum must come after the addresses are filled in, because the pseudo-header is built
    // from ip6.
    icmp6.icmp6_cksum = icmp6_checksum(ip6, icmp6, tag.data(), static_cast<int>(tagLength));

    // The destination MAC is broadcast and the source is mac_; after the EtherType come the IPv6
    // header at offset 14, the ICMPv6 header at 54 and the tag at kHeaderSize.
    std::memset(frame.data(), 0xff, ETH_ALEN);
    std::memcpy(frame.data() + ETH_ALEN, mac_.ether_addr_octet, ETH_ALEN);
    frame[12] = ETH_P_IPV6 >> 8;
    frame[13] = ETH_P_IPV6 & 0xff;
    std::memcpy(frame.data() + 14, &ip6, kIp6HeaderSize);
    std::memcpy(frame.data() + 14 + kIp6HeaderSize, &icmp6, kIcmp6HeaderSize);
    std::memcpy(frame.data() + kHeaderSize, tag.data(), tagLength);
    const std::size_t frameLength = kHeaderSize + tagLength;

    Fd recvFd(socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IPV6)));
    if (recvFd.fd < 0) {
        syslog(LOG_ERR, "%s:%d socket() failed ", KEST_SRC, __LINE__);
        return false;
    }

    const auto accepted = [&](std::size_t length) {
        // Offsets follow the frame built above: 12–13 hold the EtherType, 18–19 the IPv6 payload
        // length, 20 the next header, and 54–55 the ICMPv6 type and code. The identifier and
        // sequence are not compared, so the tag is what ties a reply to this probe.
        return length >= frameLength && std::memcmp(reply.data(), mac_.ether_addr_octet, ETH_ALEN) == 0 &&
               reply[12] == 0x86 && reply[13] == 0xdd && reply[20] == IPPROTO_ICMPV6 &&
               reply[54] == ICMP6_ECHO_REPLY && reply[55] == 0 && std::memcmp(&reply[18], &ip6.ip6_plen, 2) == 0 &&
               std::memcmp(reply.data() + kHeaderSize, tag.data(), tagLength) == 0;
    };

    // At least one attempt is made even when count is 0; count 3 sends the same frame up to three
    // times.
    for (unsigned int attempt = 0; attempt == 0 || attempt < count; ++attempt) {
        if (sendto(sendFd.fd, frame.data(), frameLength, 0, reinterpret_cast<const sockaddr*>(&device),
                   sizeof(device)) < 1) {
            syslog(LOG_ERR, "%s:%d sendto() failed ", KEST_SRC, __LINE__);
            return false;
        }
        // The receive timeout keeps recvfrom from blocking past one attempt, and EAGAIN from it
        // ends the attempt.
        timeval receiveTimeout{kAttemptSeconds, 0};
        setsockopt(recvFd.fd, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof(receiveTimeout));
        sock_fprog program{static_cast<unsigned short>(sizeof(kEchoFilter) / sizeof(kEchoFilter[0])), kEchoFilter};
        setsockopt(recvFd.fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program));
        timespec start{};
        Time::MakeTimestamp(start);

        bool attemptOver = false;
        while (!attemptOver) {
            if (WaitReadable(recvFd.fd, start) == 0) break;
            ssize_t received;
            for (;;) {
                std::fill(reply.begin(), reply.end(), 0);
                // Calls interrupted by a signal are retried without counting against the attempt.
                received = recvfrom(recvFd.fd, reply.data(), kFrameSize, 0, nullptr, nullptr);
                if (received >= 0 || errno != EINTR) break;
            }
            if (received < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                syslog(LOG_ERR, "%s:%d recvfrom() failed. Error message: %s", KEST_SRC, __LINE__,
                       ErrorText(errno).c_str());
                return false;
            }
            if (accepted(static_cast<std::size_t>(received))) return true;
            // Frames that pass the filter but fail the check are dropped, and reading goes on
            // until the attempt's time runs out.
            attemptOver = Time::IsTimeout(start, kAttemptSeconds);
        }
    }
    return false;
}

}  // namespace KEST::MESH::SDK
