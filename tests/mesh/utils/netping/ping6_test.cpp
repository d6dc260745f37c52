// The hand-built ICMPv6 echo: against a real kernel in a second network
// namespace, and against a responder on the far end of a veth pair that
// answers with crafted frames.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/utils/ping6.hpp"
#include "kestmesh/utils/time.hpp"
#include "kestmesh/utils/utils.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::Ping6;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Time;
using KEST::MESH::SDK::Utils;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using Frame = std::vector<unsigned char>;
using IP = kest::net::utils::IPAddress;

namespace {

void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << ": " << result.output;
}

std::string MacOf(const std::string& ifname)
{
    // The sysfs file ends with a newline, which Mac parsing must not see.
    std::string text = kest::test::ReadFile("/sys/class/net/" + ifname + "/address");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

double SeamSecondsSince(const timespec& start)
{
    timespec now{};
    // Read through Time so the elapsed time is on the same seam clock the pinger waits on.
    Time::MakeTimestamp(now);
    // The nanosecond difference may be negative and is added as a signed fraction. For start 1.9 s
    // and now 3.1 s: (3 − 1) + (1e8 − 9e8)/1e9 = 1.2 s.
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// "ip link set up" returns before the kernel's link watcher has given the
// device its real queue: until then a frame sent on it is dropped without an
// error, and under load that can take a while. Wait until the link is up
// with a queue that passes frames.
void WaitUntilCarrying(const std::string& ifname)
{
    const bool ready = kest::test::WaitUntil([&] {
        const auto shown = RunProgram({"/usr/sbin/ip", "link", "show", "dev", ifname}).output;
        // "qdisc noop" is shown until the device gets its real queue, and frames sent before then
        // vanish silently.
        return shown.find("state UP") != std::string::npos && shown.find("qdisc noop") == std::string::npos;
    });
    ASSERT_TRUE(ready) << RunProgram({"/usr/sbin/ip", "link", "show", "dev", ifname}).output;
}

// kp0 <-> kp1 without link-local addresses of the kernel's own.
void MakePair()
{
    // Written before the pair is created so both ends inherit them. No link-local addresses of
    // their own means the test frames are the only IPv6 traffic the responder's filter has to sort
    // through.
    kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1");
    Ip({"link", "add", "kp0", "type", "veth", "peer", "name", "kp1"});
    Ip({"link", "set", "kp0", "up"});
    Ip({"link", "set", "kp1", "up"});
    WaitUntilCarrying("kp0");
    WaitUntilCarrying("kp1");
}

// Listens on kp1 for echo requests and answers each with the frames that
// `answer` makes of it.
class Responder {
public:
    using Answer = std::function<std::vector<Frame>(const Frame& request)>;

    explicit Responder(Answer answer) : answer_(std::move(answer))
    {
        // A raw packet socket with ETH_P_IPV6 receives and sends whole Ethernet frames, header
        // included.
        fd_ = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IPV6));
        EXPECT_GE(fd_, 0);
        sockaddr_ll bind_to{};
        bind_to.sll_family = AF_PACKET;
        bind_to.sll_protocol = htons(ETH_P_IPV6);
        bind_to.sll_ifindex = static_cast<int>(if_nametoindex("kp1"));
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&bind_to), sizeof(bind_to)), 0);
        // The thread starts last, after the socket is bound and all members are set.
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder()
    {
        // The thread rechecks stop_ at least every 20 ms poll timeout, so join returns quickly.
        // The socket is closed only after join, so the thread never polls a closed descriptor.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::vector<Frame> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy taken under the lock, so the caller can read it while the thread keeps
        // appending.
        return requests_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            Frame frame(2048);
            sockaddr_ll from{};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            // A packet socket also sees frames this socket itself sends on kp1; these are skipped
            // so the responder never answers its own replies.
            if (n <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            frame.resize(static_cast<size_t>(n));
            // Offsets are in a 14-byte Ethernet header plus a 40-byte IPv6 header: byte 20 is the
            // next header (58, ICMPv6), and byte 54 is the ICMPv6 type (128, echo request). 62
            // bytes covers the 8-byte ICMPv6 header. Anything else on the link is ignored and not
            // recorded.
            if (frame.size() < 62 || frame[20] != 58 || frame[54] != 128) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before answering, so a test can count requests even when the answer is
                // empty.
                requests_.push_back(frame);
            }
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_ifindex = static_cast<int>(if_nametoindex("kp1"));
            to.sll_halen = ETH_ALEN;
            // The frames are sent out exactly as built. Several replies to one request go out in
            // order, which lets a test place wrong replies before the right one.
            for (const Frame& reply : answer_(frame)) {
                sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            }
        }
    }

    Answer answer_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Frame> requests_;
};

// The echo reply a well-behaved peer sends for `request` (checksum not
// recomputed: the pinger does not look at it).
Frame ReplyTo(const Frame& request)
{
    Frame reply = request;
    // The destination MAC is the requester's source MAC, at bytes 6 to 11.
    std::memcpy(reply.data(), request.data() + 6, 6);  // back to the sender's MAC
    const unsigned char peer_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(reply.data() + 6, peer_mac, 6);
    // IPv6 source (22) and destination (38) are swapped, so the reply comes from the pinged
    // address to the pinger.
    std::memcpy(reply.data() + 22, request.data() + 38, 16);
    std::memcpy(reply.data() + 38, request.data() + 22, 16);
    // 129 turns the echo request into an echo reply. Identifier, sequence and tag are kept as
    // sent.
    reply[54] = 129;
    return reply;
}

// Sixteen bytes, so a request frame is 14 + 40 + 8 + 16 = 78 bytes with payload length 24.
const std::string kTag = "kest-mesh-ping-1";  // 16 bytes

TEST(MeshPing6Checksum, InternetChecksum)
{
    const struct {
        std::vector<unsigned char> bytes;
        std::vector<unsigned char> expected;  // the result as stored in memory
    } cases[] = {
        {{}, {0xff, 0xff}},
        {{0x00, 0x01}, {0xff, 0xfe}},
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, {0x22, 0x0d}},  // RFC 1071's example
        {{0x00, 0x01, 0xf2}, {0x0d, 0xfe}},                                // odd byte padded with zero
        {{0xab}, {0x54, 0xff}},
        {{0xff, 0xff, 0xff, 0xff}, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // Sized to round an odd count up and add one spare zeroed word. Three bytes take 3 words,
        // the last byte's partner is 0, and even an empty case has a buffer to point at.
        std::vector<unsigned short> words((c.bytes.size() + 1) / 2 + 1, 0);
        // An empty vector's data() may be null, which memcpy must never get.
        if (!c.bytes.empty()) std::memcpy(words.data(), c.bytes.data(), c.bytes.size());
        const unsigned short sum = Ping6::checksum(words.data(), static_cast<int>(c.bytes.size()));
        unsigned char stored[2];
        std::memcpy(stored, &sum, 2);
        // Compared byte by byte as stored, so the expectations hold regardless of host byte order.
        EXPECT_EQ(std::vector<unsigned char>(stored, stored + 2), c.expected) << testing::PrintToString(c.bytes);
    }
    unsigned short word = 0;
    EXPECT_EQ(Ping6::checksum(&word, 0), 0xffff);
    // A zero or negative length sums nothing and gives the complement of 0.
    EXPECT_EQ(Ping6::checksum(&word, -4), 0xffff);
}

TEST(MeshPing6Checksum, Icmp6ChecksumMakesTheMessageSumToZero)
{
    // Summing pseudo-header and message with the checksum in place gives 0:
    // checked over an odd-length payload, so the zero pad matters.
    ip6_hdr ip6{};
    inet_pton(AF_INET6, "fe80::1", &ip6.ip6_src);
    inet_pton(AF_INET6, "fe80::24b:9eff:fe01:203", &ip6.ip6_dst);
    ip6.ip6_nxt = 58;
    icmp6_hdr icmp6{};
    icmp6.icmp6_type = 128;
    icmp6.icmp6_id = htons(1000);
    icmp6.icmp6_seq = htons(7);
    unsigned char data[] = {'a', 'b', 'c', 'd', 'e'};
    icmp6.icmp6_cksum = Ping6::icmp6_checksum(ip6, icmp6, data, sizeof(data));

    // Layout is the IPv6 pseudo-header: source, destination, 32-bit upper-layer length at 32..35,
    // three zeros and next header at 39. Then the 8-byte ICMPv6 header and 5 data bytes, plus one
    // zero byte so the 53 bytes become 27 whole words.
    std::vector<unsigned char> all(40 + 8 + sizeof(data) + 1, 0);
    std::memcpy(all.data(), &ip6.ip6_src, 16);
    std::memcpy(all.data() + 16, &ip6.ip6_dst, 16);
    all[35] = 8 + sizeof(data);
    all[39] = 58;
    std::memcpy(all.data() + 40, &icmp6, 8);
    std::memcpy(all.data() + 48, data, sizeof(data));
    std::vector<unsigned short> words(all.size() / 2);
    std::memcpy(words.data(), all.data(), words.size() * 2);
    // With the checksum field filled in, the one's-complement sum of everything is 0xffff, and its
    // complement is 0.
    EXPECT_EQ(Ping6::checksum(words.data(), static_cast<int>(words.size() * 2)), 0);
}

TEST(MeshPing6, ConstructorRefusesBadMacBeforeAnySocket)
{
    // The MAC is parsed in the constructor, so a bad one throws instead of producing a Ping6 that
    // fails later.
    EXPECT_THROW(Ping6(IP("fe80::1"), IP("fe80::2"), Mac("not a mac"), "kp0", kTag),
                 KEST::MESH::SDK::Exception::RuntimeException);
    const Ping6 ping(IP("fe80::1"), IP("fe80::2"), Mac("02:00:00:00:00:01"), "kp0", kTag);
    // A copy keeps the interface name it was built with.
    const Ping6 copy = ping;
    EXPECT_EQ(copy.GetInterfaceName(), "kp0");
}

TEST(MeshPing6, RealPeerAnswers)
{
    kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    Ip({"netns", "add", "peer"});
    // kp1 is created straight inside the peer namespace, so the answer comes from that namespace's
    // kernel, not from a responder.
    Ip({"link", "add", "kp0", "type", "veth", "peer", "name", "kp1", "netns", "peer"});
    Ip({"addr", "add", "fe80::1/64", "dev", "kp0", "nodad"});
    Ip({"link", "set", "kp0", "up"});
    // nodad makes both addresses usable at once, so the first ping needs no wait.
    Ip({"-n", "peer", "addr", "add", "fe80::2/64", "dev", "kp1", "nodad"});
    Ip({"-n", "peer", "link", "set", "kp1", "up"});

    const Ping6 ping(IP("fe80::1"), IP("fe80::2"), Mac(MacOf("kp0")), "kp0", kTag);
    EXPECT_TRUE(ping.Ping(1));
    // Nobody owns fe80::3 over there.
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(10));
    const Ping6 nobody(IP("fe80::1"), IP("fe80::3"), Mac(MacOf("kp0")), "kp0", kTag);
    // Count 0 still sends one attempt, which gets no answer and returns false.
    EXPECT_FALSE(nobody.Ping(0));
    Ip({"netns", "del", "peer"});
}

TEST(MeshPing6, RequestFrameLayout)
{
    MakePair();
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(10));
    Responder responder([](const Frame&) { return std::vector<Frame>{}; });
    const std::string mac = MacOf("kp0");
    // The target is given in non-canonical upper-case text, and the frame must carry the same 16
    // bytes as the canonical fe80::24b:9eff:fe01:203.
    const Ping6 ping(IP("fe80::1"), IP("FE80::0:24B:9eff:fe01:203"), Mac(mac), "kp0", kTag);
    EXPECT_FALSE(ping.Ping(1));

    // The responder's thread may not have read the frame yet when the ping
    // gives up: wait for it rather than racing it.
    ASSERT_TRUE(kest::test::WaitUntil([&] { return !responder.Requests().empty(); }));
    const auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const Frame& f = requests[0];
    // 14 Ethernet + 40 IPv6 + 8 ICMPv6 + 16 tag bytes.
    ASSERT_EQ(f.size(), 78u);
    const ether_addr own = Mac(mac).ToEtherAddr();
    in6_addr src{}, dst{};
    inet_pton(AF_INET6, "fe80::1", &src);
    inet_pton(AF_INET6, "fe80::24b:9eff:fe01:203", &dst);
    Frame expected(62);
    // The request goes to the Ethernet broadcast address, not to a resolved neighbour.
    std::memset(expected.data(), 0xff, 6);
    std::memcpy(expected.data() + 6, own.ether_addr_octet, 6);
    // Ethertype 0x86dd, version 6 with zero traffic class and flow label, payload length 0x0018 =
    // 24 (8 header + 16 tag), next header 58, hop limit 255.
    const unsigned char fixed[] = {0x86, 0xdd, 0x60, 0, 0, 0, 0x00, 0x18, 58, 255};
    std::memcpy(expected.data() + 12, fixed, sizeof(fixed));
    std::memcpy(expected.data() + 22, &src, 16);
    std::memcpy(expected.data() + 38, &dst, 16);
    expected[54] = 128;
    expected[56] = f[56];  // checksum: checked below
    expected[57] = f[57];
    // Identifier 0x03e8 = 1000. The sequence bytes 60 and 61 stay zero.
    expected[58] = 0x03;
    expected[59] = 0xe8;
    expected.insert(expected.end(), kTag.begin(), kTag.end());
    EXPECT_EQ(f, expected);

    ip6_hdr ip6{};
    std::memcpy(&ip6, f.data() + 14, 40);
    icmp6_hdr icmp6{};
    std::memcpy(&icmp6, f.data() + 54, 8);
    const unsigned short sent = icmp6.icmp6_cksum;
    Frame tag(f.begin() + 62, f.end());
    // Recomputing over the sent headers with the frame's own checksum in place must give the same
    // value back.
    EXPECT_EQ(Ping6::icmp6_checksum(ip6, icmp6, tag.data(), static_cast<int>(tag.size())), sent);
}

TEST(MeshPing6, AttemptsAndTheirWaits)
{
    MakePair();
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(10));
    Responder responder([](const Frame&) { return std::vector<Frame>{}; });
    const Ping6 ping(IP("fe80::1"), IP("fe80::99"), Mac(MacOf("kp0")), "kp0", kTag);
    const struct {
        unsigned int count;
        size_t requests;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}};
    size_t seen = 0;
    for (const auto& c : cases) {
        timespec start{};
        Time::MakeTimestamp(start);
        EXPECT_FALSE(ping.Ping(c.count)) << c.count;
        const double waited = SeamSecondsSince(start);
        // About 2 seconds of seam time is spent per unanswered request. The 2.5 s margin allows
        // for scheduling.
        EXPECT_GE(waited, 2.0 * c.requests) << c.count;
        EXPECT_LT(waited, 2.0 * c.requests + 2.5) << c.count;
        // Waits for the responder thread to record this case's frames before the next case adds
        // more.
        ASSERT_TRUE(kest::test::WaitUntil([&] { return responder.Requests().size() >= seen + c.requests; }));
        seen += c.requests;
    }
    const auto requests = responder.Requests();
    ASSERT_EQ(requests.size(), 5u);
    // Every attempt repeats the same frame, sequence included; the sequence never advances.
    for (const Frame& f : requests) EXPECT_EQ(f, requests[0]);  // every attempt sends the same frame
}

TEST(MeshPing6, WhichRepliesAreAccepted)
{
    const struct {
        const char* name;
        std::function<void(Frame&)> change;
        bool accepted;
    } cases[] = {
        {"well-formed", [](Frame&) {}, true},
        {"any source, identifier and sequence",
         [](Frame& f) {
             // Byte 22 is the first source-address byte, byte 58 the identifier's high byte, byte
             // 61 the sequence's low byte. None of them is checked.
             f[22] = 0x20;
             f[58] = 0x12;
             f[61] = 9;
         },
         true},
        {"to the broadcast address", [](Frame& f) { std::memset(f.data(), 0xff, 6); }, false},
        {"another tag", [](Frame& f) { f[62 + 3] ^= 0x20; }, false},
        {"payload length one more", [](Frame& f) { f[19] += 1; }, false},
        {"payload length one less", [](Frame& f) { f[19] -= 1; }, false},
        {"echo request", [](Frame& f) { f[54] = 128; }, false},
        {"code 1", [](Frame& f) { f[55] = 1; }, false},
        {"not ICMPv6", [](Frame& f) { f[20] = 17; }, false},
        {"cut short", [](Frame& f) { f.resize(f.size() - 1); }, false},
    };
    MakePair();
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(10));
    const Ping6 ping(IP("fe80::1"), IP("fe80::99"), Mac(MacOf("kp0")), "kp0", kTag);
    for (const auto& c : cases) {
        // A new responder per case, whose destructor joins its thread before the next case starts,
        // so no case sees another's replies.
        Responder responder([&](const Frame& request) {
            Frame reply = ReplyTo(request);
            c.change(reply);
            return std::vector<Frame>{reply};
        });
        EXPECT_EQ(ping.Ping(0), c.accepted) << c.name;
    }
}

TEST(MeshPing6, WrongRepliesDoNotEndTheAttempt)
{
    MakePair();
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(10));
    Responder responder([](const Frame& request) {
        Frame wrong = ReplyTo(request);
        // Byte 62 is the first tag byte. The two wrong replies must be read and skipped while the
        // third, correct one still ends the attempt successfully.
        wrong[62] ^= 1;
        return std::vector<Frame>{wrong, wrong, ReplyTo(request)};
    });
    const Ping6 ping(IP("fe80::1"), IP("fe80::99"), Mac(MacOf("kp0")), "kp0", kTag);
    EXPECT_TRUE(ping.Ping(0));
    // Success came within the first attempt, as only one request was sent.
    EXPECT_EQ(responder.Requests().size(), 1u);
}

TEST(MeshPing6, FailuresAreLoggedAndFalse)
{
    MakePair();
    const std::string mac = MacOf("kp0");
    const struct {
        const char* source;
        const char* target;
        const char* ifname;
        std::string tag;
        const char* logged;
    } cases[] = {
        {"fe80::1", "fe80::2", "kestnosuch0", kTag, "if_nametoindex() failed to obtain interface index "},
        {"fe80::1", "not..an..address", "kp0", kTag, "getaddrinfo() failed: "},
        {"10.0.0.1", "fe80::2", "kp0", kTag, "inet_pton() failed. Error message: not an IPv6 address: [10.0.0.1]"},
        {"fe80::1", "fe80::2", "kp0", std::string(195, 'x'), "does not fit the frame"},
    };
    for (const auto& c : cases) {
        SyslogCapture log;
        const Ping6 ping(IP(c.source), IP(c.target), Mac(mac), c.ifname, c.tag);
        EXPECT_FALSE(ping.Ping(1)) << c.logged;
        EXPECT_TRUE(log.WaitFor(c.logged)) << c.logged;
        const auto records = log.Drain();
        ASSERT_FALSE(records.empty());
        // 3 is the syslog error level, and every failure's last record carries the module tag.
        EXPECT_EQ(records.back().level(), 3);
        EXPECT_THAT(records.back().message, testing::HasSubstr("utils/ping6:"));
    }
}

TEST(MeshPing6, LongestTagStillFits)
{
    MakePair();
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(10));
    Responder responder([](const Frame& request) { return std::vector<Frame>{ReplyTo(request)}; });
    const Ping6 ping(IP("fe80::1"), IP("fe80::99"), Mac(MacOf("kp0")), "kp0", std::string(194, 't'));
    EXPECT_TRUE(ping.Ping(0));
    ASSERT_EQ(responder.Requests().size(), 1u);
    // 62 header bytes + 194 tag bytes = 256.
    EXPECT_EQ(responder.Requests()[0].size(), 256u);
}

// ---- The background ping through the system's ping6 ----

TEST(MeshPing6Background, RunsPing6WithTheZoneForLinkLocalTargets)
{
    // A stub stands in for /bin/ping6 and records each call's arguments.
    StubPrograms::Install("/bin/ping6");
    SyslogCapture log;
    EXPECT_EQ(Utils::SendPing6NonBlocking(3, kest::net::utils::IPAddress("fe80::1"), "eth0"), 0);
    // The call returns before ping6 runs, so the test waits for the stub to record it.
    ASSERT_TRUE(kest::test::WaitUntil([] { return StubPrograms::Calls("/bin/ping6").size() == 1; }));
    EXPECT_EQ(Utils::SendPing6NonBlocking(1, kest::net::utils::IPAddress("2001:db8::1"), "eth0"), 0);
    ASSERT_TRUE(kest::test::WaitUntil([] { return StubPrograms::Calls("/bin/ping6").size() == 2; }));
    // A link-local target gets a %interface zone, and a global target is passed bare.
    const std::vector<std::vector<std::string>> expected{{"-c", "3", "fe80::1%eth0"}, {"-c", "1", "2001:db8::1"}};
    EXPECT_EQ(StubPrograms::Calls("/bin/ping6"), expected);
    EXPECT_TRUE(log.WaitFor("Send ping6 to fe80::1%eth0"));
    bool debug = false;
    for (const auto& r : log.Drain()) {
        if (r.message.find("Send ping6 to fe80::1%eth0") != std::string::npos) {
            // Only the record carrying this message is judged: it must be at debug level 7 and
            // carry the utils/utils tag.
            debug = r.level() == 7 && r.message.find("utils/utils:") != std::string::npos;
        }
    }
    EXPECT_TRUE(debug);
}

TEST(MeshPing6Background, RefusedArgumentsRunNothing)
{
    StubPrograms::Install("/bin/ping6");
    SyslogCapture log;
    EXPECT_EQ(Utils::SendPing6NonBlocking(1, kest::net::utils::IPAddress("fe80::1"), ""), -1);
    EXPECT_TRUE(log.WaitFor("Cannot pass empty string as interface name"));
    // "-f" is refused so it never reaches ping6 as an option.
    EXPECT_EQ(Utils::SendPing6NonBlocking(1, kest::net::utils::IPAddress("-f"), "eth0"), -1);
    EXPECT_TRUE(log.WaitFor("Invalid ping6 target [-f]"));
    EXPECT_EQ(Utils::SendPing6NonBlocking(1, kest::net::utils::IPAddress(""), "eth0"), -1);
    // Gives any wrongly started background ping6 time to be recorded by the stub before the check.
    usleep(100 * 1000);
    EXPECT_TRUE(StubPrograms::Calls("/bin/ping6").empty());
}

}  // namespace
