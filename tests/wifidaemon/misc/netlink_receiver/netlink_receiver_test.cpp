// The netlink receiver: its callbacks, the DFS report (event log and the
// administrators' notification through the notify tool's stand-in), the
// watched interfaces, and its thread and socket in the test's own network
// namespace: start, stop, restart, kernel link messages, datagrams from a
// process (dropped), and a socket that cannot be opened.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kestsdk/event_log_reader.hpp"
#include "misc/log_handler.hpp"
#include "misc/netlink_receiver.hpp"
#include "netlink_bytes.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"
#include "utils/wifi_exception.hpp"

namespace {

using namespace kest::test::netlink;
using namespace std::chrono_literals;
using KEST::Wifi::Daemon::GlobalData;
using KEST::Wifi::Daemon::InterfaceHelper;
using KEST::Wifi::Daemon::LogHandler;
using KEST::Wifi::Daemon::NetlinkReceiver;
using KEST::Wifi::Util::MACAddress;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;

constexpr const char* kNotify = "/usr/kest/bin/kestpvxnotify";
constexpr std::uint32_t kWatched = 4242;
constexpr std::uint32_t kLate = 4343;
constexpr Octets kMAC{0x00, 0x11, 0x32, 0xaa, 0xbb, 0xcc};
const std::string kMACText = "00:11:32:aa:bb:cc";

// What the callbacks saw, in order; safe to fill from the receive thread.
class Calls {
public:
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    std::vector<std::string> Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

std::unique_ptr<NetlinkReceiver> MakeReceiver(const std::shared_ptr<Calls>& calls)
{
    return std::make_unique<NetlinkReceiver>(
        [calls](const MACAddress& mac) { calls->Add("associate " + mac.ToString()); },
        [calls](const MACAddress& mac) { calls->Add("deassociate " + mac.ToString()); },
        [calls](const MACAddress& mac) { calls->Add("block " + mac.ToString()); },
        [calls] { calls->Add("precac"); });
}

void Feed(const NetlinkReceiver& receiver, const Bytes& datagram)
{
    receiver.HandleDatagram(datagram.data(), datagram.size());
}

// A datagram the test can tell apart: associates `mac` on `index`.
Bytes Association(std::uint32_t index, const Octets& mac = kMAC)
{
    return NewLink(index, {Custom(30, MACData(mac, 0, 6))});
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The receive thread joins the link group some time after the start, and a
// multicast sent before that is not queued for it: repeats `action` until
// `done`, or gives up after `timeout`.
bool RepeatUntil(const std::function<void()>& action, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = 3s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        action();
        if (WaitUntil(done, 100ms)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
    }
}

// Changes the state of link `name`, which makes the kernel send RTM_NEWLINK.
void ToggleLink(const std::string& name)
{
    static bool up = false;
    up = !up;
    kest::test::RunProgram({"ip", "link", "set", name, up ? "up" : "down"});
}

class NetlinkReceiverTest : public ::testing::Test {
protected:
    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

TEST_F(NetlinkReceiverTest, EmptyCallbackIsRefused)
{
    const NetlinkReceiver::MACCallback mac = [](const MACAddress&) {};
    const NetlinkReceiver::PreCACCallback pre = [] {};
    const NetlinkReceiver::MACCallback noMac;
    const NetlinkReceiver::PreCACCallback noPre;
    struct Case {
        NetlinkReceiver::MACCallback a, d, b;
        NetlinkReceiver::PreCACCallback p;
    };
    const Case cases[] = {{noMac, mac, mac, pre}, {mac, noMac, mac, pre}, {mac, mac, noMac, pre},
                          {mac, mac, mac, noPre}};
    for (const auto& c : cases) {
        try {
            NetlinkReceiver receiver(c.a, c.d, c.b, c.p);
            ADD_FAILURE() << "constructed with an empty callback";
        } catch (const KEST::Wifi::RuntimeError& e) {
            EXPECT_EQ(e.code().value(), 2);
            EXPECT_NE(std::string(e.what()).find("Failed to construct NetlinkReceiver with empty callback function."),
                      std::string::npos);
        }
    }
}

TEST_F(NetlinkReceiverTest, EventsReachTheirCallbacksInOrder)
{
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched});
    Feed(*receiver,
         Concat({NewLink(kWatched, {Custom(24, MACData(kMAC, 8, 14)), Custom(52, Bytes{}),
                                    Custom(20, MACData({2, 0, 0, 0, 0, 1}, 8, 14))}),
                 Link(kDelLink, kWatched, {Wireless({Expired({2, 0, 0, 0, 0, 2}), Custom(30, MACData(kMAC, 0, 6))})}),
                 NewLink(kWatched + 1, {Custom(30, MACData({2, 0, 0, 0, 0, 3}, 0, 6))}),
                 NewLink(kWatched, {Custom(0, BlockText("17", kMACText))})}));
    EXPECT_EQ(calls_->Get(), (std::vector<std::string>{"associate 00:11:32:aa:bb:cc", "precac",
                                                       "deassociate 02:00:00:00:00:01",
                                                       "deassociate 02:00:00:00:00:02",
                                                       "associate 00:11:32:aa:bb:cc", "block 00:11:32:aa:bb:cc"}));
}

TEST_F(NetlinkReceiverTest, InvalidTextEventsAreLoggedAndDropped)
{
    SyslogCapture syslog;
    StubPrograms::Install(kNotify);
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched});
    Feed(*receiver, NewLink(kWatched, {Custom(0, BlockText("18", kMACText)), Custom(0, BlockText("-2", kMACText)),
                                       Custom(0, DFSText("5", "ath1")), Custom(0, DFSText("-1", "ath1"))}));
    // An unwatched interface's invalid event is not even looked at.
    Feed(*receiver, NewLink(kWatched + 1, {Custom(0, BlockText("99", kMACText))}));
    EXPECT_TRUE(calls_->Get().empty());
    EXPECT_TRUE(StubPrograms::Calls(kNotify).empty());
    std::vector<std::string> logged;
    for (const auto& record : syslog.Drain()) {
        if (record.message.find("Invalid") != std::string::npos) {
            EXPECT_EQ(record.level(), LOG_ERR);
            // Drop the line number after the source path.
            const auto colon = record.message.find(':');
            const auto blank = record.message.find(' ');
            logged.push_back(record.message.substr(0, colon) + record.message.substr(blank));
        }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "misc/netlink_receiver Invalid event wireless.deny.ether.host with length 18",
                          "misc/netlink_receiver Invalid event wireless.deny.ether.host with length -2",
                          "misc/netlink_receiver Invalid dfs.channel.unavailable  event length 5",
                          "misc/netlink_receiver Invalid dfs.channel.unavailable  event length -1",
                      }));
}

// A block event whose text is no MAC address fails the datagram: the events
// after it in that datagram are dropped, the ones before it stand.
TEST_F(NetlinkReceiverTest, BadBlockAddressEndsTheDatagram)
{
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched});
    EXPECT_ANY_THROW(Feed(*receiver, NewLink(kWatched, {Custom(30, MACData(kMAC, 0, 6)),
                                                        Custom(0, BlockText("17", "00:11:32:aa:bb:c;")),
                                                        Custom(52, Bytes{})})));
    EXPECT_EQ(calls_->Get(), std::vector<std::string>{"associate 00:11:32:aa:bb:cc"});
}

class NetlinkReceiverDFSTest : public NetlinkReceiverTest {
protected:
    void SetUp() override
    {
        auto data = std::make_shared<GlobalData>();
        data->SetDefaultModel(KEST::Wifi::Util::SupportedModel::HX1410BN);
        InterfaceHelper::Initialize(data);
        LogHandler::Initialize(data);
        StubPrograms::Install(kNotify);
        receiver_ = MakeReceiver(calls_);
        receiver_->StartNonBlockingReceive({kWatched});
    }
    std::unique_ptr<NetlinkReceiver> receiver_;
};

TEST_F(NetlinkReceiverDFSTest, ReportWritesTheEventLogAndNotifiesTheAdministrators)
{
    struct Case {
        const char* ifname;
        const char* band;
    };
    for (const Case c : {Case{"ath0", "2.4GHz"}, Case{"ath1", "5GHz"}, Case{"ath13", "5GHz"}}) {
        StubPrograms::ClearCalls(kNotify);
        const std::string name = c.ifname;
        Feed(*receiver_, NewLink(kWatched, {Custom(0, DFSText(std::to_string(name.size()), name))}));
        EXPECT_EQ(StubPrograms::Calls(kNotify),
                  (std::vector<std::vector<std::string>>{{"@administrators", "pvxnotify:system_event",
                                                          "router_wireless:dfs_channel_unavailable", c.band}}))
            << c.ifname;
        const auto log = kest::sdk::ReadEventLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().eventId, 0x13C01025u);
        EXPECT_EQ(log.back().texts[0], std::optional<std::string>(c.band));
    }
    EXPECT_TRUE(calls_->Get().empty());
}

TEST_F(NetlinkReceiverDFSTest, FailedNotificationIsLoggedWithItsOutput)
{
    SyslogCapture syslog;
    StubPrograms::SetAnswer(kNotify, "no administrators", 3);
    Feed(*receiver_, NewLink(kWatched, {Custom(0, DFSText("4", "ath0"))}));
    EXPECT_TRUE(syslog.WaitFor(
        "Failed to send kestpvxnotify for dfs channel unavailable with interface ath0, error: no administrators"));
    EXPECT_EQ(StubPrograms::Calls(kNotify).size(), 1u);
}

TEST_F(NetlinkReceiverDFSTest, InterfaceWithoutRadioIndexFails)
{
    EXPECT_THROW(Feed(*receiver_, NewLink(kWatched, {Custom(0, DFSText("3", "eth"))})), KEST::Wifi::InvalidArgument);
    EXPECT_TRUE(StubPrograms::Calls(kNotify).empty());
}

// An interface made after the start is watched when the manager says so at
// the time of the event; the answer is asked again for every message.
TEST_F(NetlinkReceiverTest, LateInterfaceIsResolvedAtEventTime)
{
    SyslogCapture syslog;
    auto asked = std::make_shared<Calls>();
    std::atomic<bool> lateExists{false};
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched}, [&, asked](unsigned int index) {
        asked->Add(std::to_string(index));
        if (index == 666) throw std::runtime_error("manager busy");
        return index == kLate && lateExists.load();
    });
    Feed(*receiver, Association(kLate));
    lateExists = true;
    Feed(*receiver, Concat({Association(666), Association(kLate), Association(kWatched)}));
    EXPECT_EQ(calls_->Get(),
              (std::vector<std::string>{"associate 00:11:32:aa:bb:cc", "associate 00:11:32:aa:bb:cc"}));
    // The set of the start is looked at first; only outside indexes are asked.
    EXPECT_EQ(asked->Get(), (std::vector<std::string>{"4343", "666", "4343"}));
    EXPECT_TRUE(syslog.WaitFor("Failed to check interface index 666, error: manager busy."));
}

TEST_F(NetlinkReceiverTest, StartTwiceKeepsTheFirstSetAndRestartTakesANewOne)
{
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched});
    receiver->StartNonBlockingReceive({kLate});
    Feed(*receiver, Concat({Association(kLate), Association(kWatched)}));
    EXPECT_EQ(calls_->Get().size(), 1u);

    receiver->StopNonBlockingReceive();
    receiver->StopNonBlockingReceive();
    receiver->StartNonBlockingReceive({kLate});
    Feed(*receiver, Concat({Association(kLate), Association(kWatched)}));
    EXPECT_EQ(calls_->Get().size(), 2u);
    receiver->StopNonBlockingReceive();
}

// The stop wakes the receive thread instead of waiting out its receive
// timeout; destroying a running receiver stops it the same way.
TEST_F(NetlinkReceiverTest, StopAndDestructionArePrompt)
{
    auto receiver = MakeReceiver(calls_);
    for (int round = 0; round < 3; ++round) {
        receiver->StartNonBlockingReceive({kWatched});
        std::this_thread::sleep_for(20ms);  // let the thread reach its wait
        const auto before = std::chrono::steady_clock::now();
        receiver->StopNonBlockingReceive();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "round " << round;
    }
    receiver->StartNonBlockingReceive({kWatched});
    std::this_thread::sleep_for(20ms);
    const auto before = std::chrono::steady_clock::now();
    receiver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

// Real kernel link messages in the test's namespace: a veth pair made after
// the start reaches the receive thread, which asks about its index at the
// time of the event; nothing wireless is in them, so no callback runs.
TEST_F(NetlinkReceiverTest, KernelLinkMessagesReachTheReceiveThread)
{
    auto asked = std::make_shared<Calls>();
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched}, [asked](unsigned int index) {
        asked->Add(std::to_string(index));
        return true;
    });
    const auto made = kest::test::RunProgram({"ip", "link", "add", "nlr0", "type", "veth", "peer", "name", "nlr1"});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string index = std::to_string(if_nametoindex("nlr0"));
    EXPECT_TRUE(RepeatUntil([] { ToggleLink("nlr0"); },
                            [&] {
                                for (const auto& i : asked->Get()) {
                                    if (i == index) return true;
                                }
                                return false;
                            }));
    receiver.reset();
    EXPECT_TRUE(calls_->Get().empty());
}

// A netlink socket of this process sends a well-formed association to the
// link group: the receiver gets it and drops it, as not from the kernel.
TEST_F(NetlinkReceiverTest, DatagramFromAProcessIsDropped)
{
    SyslogCapture syslog;
    auto receiver = MakeReceiver(calls_);
    receiver->StartNonBlockingReceive({kWatched});

    const int sender = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(sender, 0);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    ASSERT_EQ(::bind(sender, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_nl group{};
    group.nl_family = AF_NETLINK;
    group.nl_groups = RTMGRP_LINK;
    const Bytes datagram = Association(kWatched);
    bool sent = true;
    const bool dropped = RepeatUntil(
        [&] {
            sent = sent && ::sendto(sender, datagram.data(), datagram.size(), 0,
                                    reinterpret_cast<sockaddr*>(&group), sizeof group) ==
                               static_cast<ssize_t>(datagram.size());
        },
        [&] { return syslog.WaitFor("Dropped a netlink message not sent by the kernel", 20ms); });
    ::close(sender);
    ASSERT_TRUE(sent) << "errno " << errno;
    EXPECT_TRUE(dropped);
    receiver.reset();
    EXPECT_TRUE(calls_->Get().empty());
}

// Makes socket(AF_NETLINK, ...) fail with EAFNOSUPPORT in the calling
// thread and the threads it starts from now on; other threads are not
// touched. False when the filter cannot be installed on this machine.
bool RefuseNetlinkSocketsInThisThread()
{
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A socket that cannot be opened: the failure is logged on the receive
// thread, the process goes on, the stop works, and a restart from a thread
// that may open sockets receives kernel messages.
TEST_F(NetlinkReceiverTest, SocketFailureIsLoggedAndARestartRecovers)
{
    SyslogCapture syslog;
    auto receiver = MakeReceiver(calls_);
    bool refused = false;
    std::thread starter([&] {
        refused = RefuseNetlinkSocketsInThisThread();
        if (refused) receiver->StartNonBlockingReceive({kWatched});
    });
    starter.join();
    ASSERT_TRUE(refused) << "cannot install the socket filter";
    EXPECT_TRUE(syslog.WaitFor("Failed to start receive task, no wireless event is received"));
    receiver->StopNonBlockingReceive();

    auto asked = std::make_shared<Calls>();
    receiver->StartNonBlockingReceive({kWatched}, [asked](unsigned int index) {
        asked->Add(std::to_string(index));
        return false;
    });
    ASSERT_EQ(kest::test::RunProgram({"ip", "link", "add", "nlr2", "type", "veth", "peer", "name", "nlr3"}).exit_code,
              0);
    EXPECT_TRUE(RepeatUntil([] { ToggleLink("nlr2"); }, [&] { return !asked->Get().empty(); }));
}

}  // namespace
