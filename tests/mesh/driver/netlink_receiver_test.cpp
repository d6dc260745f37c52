// The rtnetlink receiver: real kernel notifications in the sandbox's network
// namespace, crafted datagrams for what this kernel cannot send (the
// platform's bridge-change types), and the handler lists.
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestmesh/driver/netlink_receiver.hpp"
#include "kestmesh/utils/time.hpp"
#include "netlink_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"
#include "thread_probe.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Driver::NetlinkReceiver;
using kest::test::RunProgram;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;
namespace nl = kest::test::nl;
namespace threads = kest::test::threads;
using namespace std::chrono_literals;
using Handler = NetlinkReceiver::Handler;
using Payload = std::shared_ptr<const std::vector<char>>;

namespace {

void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << ": " << result.output;
}

// Records the payloads one handler receives, from any thread.
class Recorder {
public:
    Handler MakeHandler(const std::string& tag)
    {
        return Handler(std::make_shared<Handler::Function>([this, tag](Payload payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(tag + ":" + std::string(payload->begin(), payload->end()));
            payloads_.push_back(payload);
        }));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Payload> Payloads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }
    bool Has(const std::string& event)
    {
        const auto events = Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<Payload> payloads_;
};

std::string Name(const std::string& name)
{
    return name + std::string(1, '\0');
}

}  // namespace

TEST(NetlinkReceiverLive, DeliversLinkAddressAndNeighbourNotificationsOfTheKernel)
{
    kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    NetlinkReceiver receiver;
    Recorder links;
    Recorder addresses;
    Recorder neighbours;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.RegisterIPv6NewAddrHandler(addresses.MakeHandler("addr")), 0);
    ASSERT_EQ(receiver.RegisterNewNeighHandler(neighbours.MakeHandler("neigh")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);

    Ip({"link", "add", "kr0", "type", "veth", "peer", "name", "kr1"});
    EXPECT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("kr0")); }));
    Ip({"link", "set", "kr0", "up"});
    Ip({"link", "set", "kr1", "up"});
    Ip({"-6", "addr", "add", "fe80::77/64", "dev", "kr0", "nodad"});
    Ip({"-6", "neigh", "add", "fe80::88", "lladdr", "02:00:00:00:00:88", "dev", "kr0", "nud", "reachable"});

    // Whole messages, headers included.
    ASSERT_TRUE(WaitUntil([&] {
        for (const Payload& payload : addresses.Payloads()) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(payload->data());
            const auto* address = reinterpret_cast<const ifaddrmsg*>(payload->data() + sizeof(nlmsghdr));
            if (header->nlmsg_type == RTM_NEWADDR && header->nlmsg_len == payload->size() &&
                address->ifa_index == if_nametoindex("kr0") && address->ifa_scope == RT_SCOPE_LINK) {
                return true;
            }
        }
        return false;
    }));
    ASSERT_TRUE(WaitUntil([&] {
        for (const Payload& payload : neighbours.Payloads()) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(payload->data());
            const auto* neigh = reinterpret_cast<const ndmsg*>(payload->data() + sizeof(nlmsghdr));
            if (header->nlmsg_type == RTM_NEWNEIGH && neigh->ndm_ifindex == static_cast<int>(if_nametoindex("kr0"))) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_EQ(receiver.GetFd(), -1);
}

TEST(NetlinkReceiverLive, DropsDatagramsThatDoNotComeFromTheKernel)
{
    NetlinkReceiver receiver;
    Recorder links;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);

    sockaddr_nl target{};
    socklen_t length = sizeof(target);
    ASSERT_EQ(getsockname(receiver.GetFd(), reinterpret_cast<sockaddr*>(&target), &length), 0);
    ASSERT_NE(target.nl_pid, 0u);

    const int sender = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_ROUTE);
    ASSERT_GE(sender, 0);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(sender, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    const auto forged = nl::NewLink({{IFLA_IFNAME, Name("forged0")}});
    target.nl_groups = 0;
    ASSERT_EQ(sendto(sender, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)),
              static_cast<ssize_t>(forged.size()));
    close(sender);

    // A real notification sent after the forged one arrives; the forged one
    // never does.
    Ip({"link", "add", "kr0", "type", "veth", "peer", "name", "kr1"});
    ASSERT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("kr0")); }));
    EXPECT_FALSE(links.Has("link:" + Name("forged0")));
    receiver.StopLoop();
}

TEST(NetlinkReceiverLive, StopAndStartAgainOpensANewSocketAndDeliversAgain)
{
    NetlinkReceiver receiver;
    EXPECT_EQ(receiver.StopLoop(), 0);  // never started: nothing to do
    Recorder links;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);
    ASSERT_EQ(receiver.StopLoop(), 0);

    Ip({"link", "add", "ka0", "type", "veth", "peer", "name", "ka1"});
    ASSERT_EQ(receiver.StartLoop(), 0);
    EXPECT_GE(receiver.GetFd(), 0);
    Ip({"link", "add", "kb0", "type", "veth", "peer", "name", "kb1"});
    EXPECT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("kb0")); }));
    // Nothing of the time the receiver was stopped is replayed.
    EXPECT_FALSE(links.Has("link:" + Name("ka0")));
    receiver.StopLoop();
}

// A daemon with many files open gets socket numbers beyond what an fd_set
// holds (FD_SETSIZE, 1024): the wait must still work there, and must not
// write past a fixed-size set (the sanitizer builds catch that).
TEST(NetlinkReceiverLive, ASocketNumberBeyondTheFdSetSizeStillDelivers)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = FD_SETSIZE + 64;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, wanted);
    // Take every number below the limit, so the receiver's socket lands above.
    std::vector<int> fillers;
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (fd > FD_SETSIZE) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    NetlinkReceiver receiver;
    Recorder links;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);
    EXPECT_GT(receiver.GetFd(), FD_SETSIZE);
    Ip({"link", "add", "kh0", "type", "veth", "peer", "name", "kh1"});
    EXPECT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("kh0")); }));
    EXPECT_EQ(receiver.StopLoop(), 0);
    for (const int fd : fillers) {
        close(fd);
    }
}

TEST(NetlinkReceiverDispatch, WalksTheMessagesOfADatagramInOrderAndStopsAtATruncatedOne)
{
    NetlinkReceiver receiver;
    Recorder recorder;
    receiver.RegisterNewLinkHandler(recorder.MakeHandler("link"));
    receiver.RegisterWirelessHandler(recorder.MakeHandler("wireless"));
    receiver.RegisterNewNeighHandler(recorder.MakeHandler("neigh"));
    receiver.RegisterIPv6NewAddrHandler(recorder.MakeHandler("addr"));

    const auto neigh = nl::Message(RTM_NEWNEIGH, sizeof(ndmsg)).Build();
    const auto address = nl::Message(RTM_NEWADDR, sizeof(ifaddrmsg)).Build();
    // Wireless first, then the name, then a second wireless attribute: three
    // payloads, in attribute order.
    const auto link = nl::NewLink({{IFLA_WIRELESS, "w1"}, {IFLA_IFNAME, Name("eth9")}, {IFLA_MTU, "xxxx"},
                                   {IFLA_WIRELESS, "w2"}});
    // Claims more bytes than the datagram holds: the walk ends there.
    const auto truncated = nl::Message(RTM_NEWLINK, sizeof(ifinfomsg)).Attr(IFLA_IFNAME, Name("never")).Build(4000);

    const auto datagram = nl::Datagram({link, neigh, address, truncated, nl::NewLink({{IFLA_IFNAME, Name("late")}})});
    receiver.DispatchDatagram(datagram.data(), datagram.size());

    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 5u) << testing::PrintToString(events);
    EXPECT_EQ(events[0], "wireless:w1");
    EXPECT_EQ(events[1], "link:" + Name("eth9"));
    EXPECT_EQ(events[2], "wireless:w2");
    EXPECT_EQ(events[3].substr(0, 6), "neigh:");
    EXPECT_EQ(events[4].substr(0, 5), "addr:");
    // Whole messages for neighbours and addresses.
    const auto payloads = recorder.Payloads();
    EXPECT_EQ(*payloads[3], neigh);
    EXPECT_EQ(*payloads[4], address);
}

TEST(NetlinkReceiverDispatch, MessageKindsAndAttributesOutsideTheSubscriptionReachNobody)
{
    NetlinkReceiver receiver;
    Recorder recorder;
    receiver.RegisterNewLinkHandler(recorder.MakeHandler("link"));
    receiver.RegisterWirelessHandler(recorder.MakeHandler("wireless"));
    receiver.RegisterNewNeighHandler(recorder.MakeHandler("neigh"));
    receiver.RegisterIPv6NewAddrHandler(recorder.MakeHandler("addr"));
    receiver.RegisterBridgeChangeHandler(recorder.MakeHandler("bridge"));

    const std::vector<nl::Bytes> ignored = {
        nl::NewLink({{IFLA_IFNAME, Name("gone0")}}, RTM_DELLINK),
        nl::Message(RTM_DELADDR, sizeof(ifaddrmsg)).Build(),
        nl::Message(RTM_DELNEIGH, sizeof(ndmsg)).Build(),
        nl::Message(NLMSG_DONE, 4).Build(),
        nl::NewLink({{IFLA_MTU, "1500"}, {IFLA_ADDRESS, "abcdef"}}),
        // An attribute whose length runs past its message.
        nl::Message(RTM_NEWLINK, sizeof(ifinfomsg)).Attr(IFLA_IFNAME, Name("x")).Build(33),
    };
    for (const auto& message : ignored) {
        receiver.DispatchDatagram(message.data(), message.size());
    }
    // A datagram shorter than a header.
    receiver.DispatchDatagram("abc", 3);
    EXPECT_TRUE(recorder.Events().empty()) << testing::PrintToString(recorder.Events());
}

TEST(NetlinkReceiverDispatch, BridgeChangeMessagesNameTheMasterInterface)
{
    NetlinkReceiver receiver;
    Recorder recorder;
    receiver.RegisterBridgeChangeHandler(recorder.MakeHandler("bridge"));
    const std::uint32_t lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);

    const auto first = nl::Message(201, sizeof(ifinfomsg)).AttrU32(IFLA_MASTER, lo).Build();
    // An index that names no interface: an empty name.
    const auto second = nl::Message(202, sizeof(ifinfomsg)).AttrU32(IFLA_MASTER, 999999).Build();
    const auto datagram = nl::Datagram({first, second});
    receiver.DispatchDatagram(datagram.data(), datagram.size());

    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"bridge:lo", "bridge:"}));
}

TEST(NetlinkReceiverHandlers, IdentityIsTheFunctionObjectNotTheCallable)
{
    NetlinkReceiver receiver;
    int calls = 0;
    auto callable = [&calls](Payload) { ++calls; };
    const Handler first(std::make_shared<Handler::Function>(callable));
    const Handler copy = first;
    const Handler twin(std::make_shared<Handler::Function>(callable));

    EXPECT_EQ(receiver.RegisterNewLinkHandler(first), 0);
    EXPECT_EQ(receiver.RegisterNewLinkHandler(first), -1);
    EXPECT_EQ(receiver.RegisterNewLinkHandler(copy), -1);
    EXPECT_EQ(receiver.RegisterNewLinkHandler(twin), 0);
    // The same handler in another list is another registration.
    EXPECT_EQ(receiver.RegisterWirelessHandler(first), 0);

    const auto link = nl::NewLink({{IFLA_IFNAME, Name("eth0")}});
    receiver.DispatchDatagram(link.data(), link.size());
    EXPECT_EQ(calls, 2);

    EXPECT_EQ(receiver.UnregisterNewLinkHandler(copy), 0);
    EXPECT_EQ(receiver.UnregisterNewLinkHandler(first), -1);
    EXPECT_EQ(receiver.UnregisterBridgeChangeHandler(twin), -1);
    receiver.DispatchDatagram(link.data(), link.size());
    EXPECT_EQ(calls, 3);
}

TEST(NetlinkReceiverHandlers, EmptyHandlersAreRefusedAndAThrowingOneDoesNotSilenceTheRest)
{
    SyslogCapture log;
    NetlinkReceiver receiver;
    EXPECT_EQ(receiver.RegisterNewLinkHandler(Handler()), -1);
    EXPECT_EQ(receiver.RegisterNewLinkHandler(Handler(std::make_shared<Handler::Function>())), -1);

    Recorder recorder;
    receiver.RegisterNewLinkHandler(
        Handler(std::make_shared<Handler::Function>([](Payload) { throw std::runtime_error("daemon bug"); })));
    receiver.RegisterNewLinkHandler(recorder.MakeHandler("link"));
    const auto link = nl::NewLink({{IFLA_IFNAME, Name("eth0")}});
    receiver.DispatchDatagram(link.data(), link.size());

    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"link:" + Name("eth0")}));
    EXPECT_TRUE(log.WaitFor("daemon bug"));
}

namespace {

// Each select() of the receive thread waits 200 ms instead of 6 s, so a
// thread that spins once its wait fails shows within the test.
std::shared_ptr<AcceleratedTimeSeam> ShortWaits()
{
    return std::make_shared<AcceleratedTimeSeam>(30);
}

// Less than a sixth of the measuring window: an idle process uses next to
// nothing, a spinning thread the whole window.
constexpr auto kWindow = 900ms;
constexpr auto kIdleCpu = 150ms;

}  // namespace

TEST(NetlinkReceiverLifecycle, ASecondStartWhileRunningIsRefusedAndStopLeavesNothingRunning)
{
    ScopedTimeSeam seam(ShortWaits());
    SyslogCapture log;
    const int baseline = threads::Baseline();
    NetlinkReceiver receiver;
    Recorder links;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);
    EXPECT_EQ(receiver.StartLoop(), -1);
    EXPECT_TRUE(log.WaitFor("driver/netlink_receiver:"));
    EXPECT_TRUE(log.WaitFor("netlink thread is already running"));
    EXPECT_EQ(threads::Count(), baseline + 1);

    // The one thread still serves, each event once.
    Ip({"link", "add", "kd0", "type", "veth", "peer", "name", "kd1"});
    ASSERT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("kd0")); }));

    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    // Several select() timeouts pass: nothing wakes up and spins.
    EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);
    for (const auto& message : log.Messages()) {
        EXPECT_EQ(message.find("not cancelled"), std::string::npos) << message;
    }

    // A refused start does not stand in the way of the next run.
    ASSERT_EQ(receiver.StartLoop(), 0);
    EXPECT_EQ(threads::Count(), baseline + 1);
    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_TRUE(threads::SettleAt(baseline));
}

TEST(NetlinkReceiverLifecycle, DestroyingARunningReceiverStopsItsThread)
{
    ScopedTimeSeam seam(ShortWaits());
    const int baseline = threads::Baseline();
    {
        NetlinkReceiver receiver;
        ASSERT_EQ(receiver.StartLoop(), 0);
        EXPECT_EQ(threads::Count(), baseline + 1);
        // Let the thread reach its wait on the socket.
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);
}

TEST(NetlinkReceiverLifecycle, ASocketClosedUnderTheThreadEndsItInsteadOfSpinning)
{
    ScopedTimeSeam seam(ShortWaits());
    SyslogCapture log;
    // Open the C library's log socket now, so no descriptor number moves
    // below.
    syslog(LOG_DEBUG, "opening the log socket");
    const int baseline = threads::Baseline();
    NetlinkReceiver receiver;
    Recorder links;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);
    const int fd = receiver.GetFd();
    ASSERT_GE(fd, 0);

    // Another part of the process closes the descriptor by mistake.
    ASSERT_EQ(close(fd), 0);
    EXPECT_TRUE(log.WaitFor("Netlink fd [" + std::to_string(fd) +
                            "] is no longer the receiver's socket, receive thread ends"));
    EXPECT_TRUE(threads::SettleAt(baseline)) << threads::Count();
    EXPECT_LT(threads::CpuUsedOver(kWindow), kIdleCpu);

    // The number now belongs to someone else: stopping must not close it.
    const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(other, fd);
    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "the receiver closed a descriptor it no longer owned";
    close(other);

    // A new start opens a new socket and serves again.
    ASSERT_EQ(receiver.StartLoop(), 0);
    Ip({"link", "add", "ke0", "type", "veth", "peer", "name", "ke1"});
    EXPECT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("ke0")); }));
    EXPECT_EQ(receiver.StopLoop(), 0);
    EXPECT_TRUE(threads::SettleAt(baseline));
    for (const auto& message : log.Messages()) {
        EXPECT_EQ(message.find("not cancelled"), std::string::npos) << message;
    }
}

TEST(NetlinkReceiverLifecycle, AnOverflowedQueueLosesEventsButNotTheSocket)
{
    ScopedTimeSeam seam(ShortWaits());
    SyslogCapture log;
    NetlinkReceiver receiver;
    // The first new link holds the thread in its handler, so the kernel's
    // further notifications pile up in a receive queue made as small as the
    // kernel allows.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false;
    bool open = false;
    const Handler gate(std::make_shared<Handler::Function>([&](Payload) {
        std::unique_lock<std::mutex> lock(gateMutex);
        held = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return open; });
    }));
    const auto openGate = [&] {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    };
    // Whatever fails below, the thread must not stay held: StopLoop waits
    // for it.
    const std::shared_ptr<void> release(nullptr, [&](void*) { openGate(); });
    Recorder links;
    ASSERT_EQ(receiver.RegisterNewLinkHandler(gate), 0);
    ASSERT_EQ(receiver.RegisterNewLinkHandler(links.MakeHandler("link")), 0);
    ASSERT_EQ(receiver.StartLoop(), 0);
    int usual = 0;
    socklen_t usualLength = sizeof(usual);
    ASSERT_EQ(getsockopt(receiver.GetFd(), SOL_SOCKET, SO_RCVBUF, &usual, &usualLength), 0);
    const int smallest = 1;
    ASSERT_EQ(setsockopt(receiver.GetFd(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest)), 0);

    Ip({"link", "add", "kq0", "type", "veth", "peer", "name", "kq1"});
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, 3s, [&] { return held; }));
    }
    for (int i = 1; i <= 4; ++i) {
        const std::string index = std::to_string(i);
        Ip({"link", "add", "kq" + index + "a", "type", "veth", "peer", "name", "kq" + index + "b"});
    }
    openGate();
    EXPECT_TRUE(log.WaitFor("recvmsg ret: [-1]")) << "the receive queue did not overflow";

    // The socket still serves, with a queue that holds a new link's burst of
    // notifications again (the kernel reports the size doubled).
    const int restored = usual / 2;
    ASSERT_EQ(setsockopt(receiver.GetFd(), SOL_SOCKET, SO_RCVBUF, &restored, sizeof(restored)), 0);
    Ip({"link", "add", "kz0", "type", "veth", "peer", "name", "kz1"});
    EXPECT_TRUE(WaitUntil([&] { return links.Has("link:" + Name("kz0")); }));
    EXPECT_EQ(receiver.StopLoop(), 0);
    for (const auto& message : log.Messages()) {
        EXPECT_EQ(message.find("receive thread ends"), std::string::npos) << message;
    }
}
