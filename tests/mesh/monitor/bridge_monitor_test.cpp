// The bridge monitor against a real bridge of the sandbox: its own MAC's
// permanent entry is found, deleted by the test and added again by the
// monitor. The entry filter also gets crafted dump messages.
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/monitor/bridge_monitor.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Exception::InvalidArgumentException;
using KEST::MESH::SDK::Monitor::BridgeMonitor;
using kest::test::RunProgram;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;

namespace {

void Sh(const std::vector<std::string>& argv)
{
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(argv) << ": " << result.output;
}

std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// br0 with one veth port; the bridge takes the port's MAC, whose permanent
// entry sits on the port.
std::string MakeBridge()
{
    Sh({"/usr/sbin/ip", "link", "add", "br0", "type", "bridge"});
    Sh({"/usr/sbin/ip", "link", "add", "bv0", "type", "veth", "peer", "name", "bv1"});
    Sh({"/usr/sbin/ip", "link", "set", "bv0", "master", "br0"});
    Sh({"/usr/sbin/ip", "link", "set", "br0", "up"});
    return Trim(kest::test::ReadFile("/sys/class/net/br0/address"));
}

std::string FdbOf(const std::string& mac)
{
    const auto result = RunProgram({"/usr/sbin/bridge", "fdb", "show", "br", "br0"});
    std::string lines;
    std::size_t start = 0;
    while (start < result.output.size()) {
        const std::size_t end = result.output.find('\n', start);
        const std::string line = result.output.substr(start, end - start);
        if (line.find(mac) == 0) lines += line + "\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(BridgeMonitorConstruction, ABridgeThatDoesNotExistIsRefused)
{
    try {
        BridgeMonitor monitor("nobr0");
        FAIL() << "constructed";
    } catch (const InvalidArgumentException& e) {
        EXPECT_NE(std::string(e.what()).find("monitor/bridge_monitor:"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(": Interface [nobr0] does not exist"), std::string::npos) << e.what();
    }
}

TEST(BridgeMonitorLive, ADeletedEntryOfTheBridgeMacIsAddedAgain)
{
    // One check period of 30 s passes in 30 ms.
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(1000));
    SyslogCapture log;
    const std::string mac = MakeBridge();
    ASSERT_EQ(FdbOf(mac), mac + " dev bv0 master br0 permanent\n");

    BridgeMonitor monitor("br0");
    monitor.StartLoop();
    monitor.StartLoop();  // one thread only

    // The first check fixes the port and, having not yet seen the entry
    // there, adds it (the kernel accepts it for the existing entry).
    ASSERT_TRUE(log.WaitFor("local mac address not found, add bridge local mac address to fdb entry"));
    log.Drain();

    Sh({"/usr/sbin/bridge", "fdb", "del", mac, "dev", "bv0", "master"});
    EXPECT_TRUE(WaitUntil([&] { return FdbOf(mac) == mac + " dev bv0 master br0 permanent\n"; }))
        << FdbOf(mac);
    EXPECT_TRUE(log.WaitFor("add bridge local mac address to fdb entry"));
    for (const auto& message : log.Messages()) {
        EXPECT_EQ(message.find("cannot add local mac address"), std::string::npos) << message;
    }

    monitor.StopLoop();
    monitor.StopLoop();  // idle: nothing to do
    EXPECT_TRUE(log.WaitFor("socket IO thread terminated"));
}

TEST(BridgeMonitorLive, AnEntryOnTheBridgeDeviceItselfIsRestoredThere)
{
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(1000));
    SyslogCapture log;
    // A bridge given an address of its own keeps it when ports join: the
    // entry of its MAC sits on the bridge device, not on a port.
    const std::string mac = "02:00:00:00:be:01";
    Sh({"/usr/sbin/ip", "link", "add", "br0", "type", "bridge"});
    Sh({"/usr/sbin/ip", "link", "add", "bv0", "type", "veth", "peer", "name", "bv1"});
    Sh({"/usr/sbin/ip", "link", "set", "bv0", "master", "br0"});
    Sh({"/usr/sbin/ip", "link", "set", "br0", "address", mac});
    Sh({"/usr/sbin/ip", "link", "set", "br0", "up"});
    const std::string entry = mac + " dev br0 master br0 permanent\n";
    ASSERT_EQ(FdbOf(mac), entry);

    BridgeMonitor monitor("br0");
    monitor.StartLoop();
    // The first check adds the entry once; with the add taken, the checks of
    // the next ten periods find it and stay quiet.
    ASSERT_TRUE(log.WaitFor("local mac address not found, add bridge local mac address to fdb entry"));
    log.Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto count = [](const std::vector<std::string>& messages, const std::string& needle) {
        int n = 0;
        for (const auto& message : messages) n += message.find(needle) != std::string::npos;
        return n;
    };
    auto messages = log.Messages();
    EXPECT_EQ(count(messages, "add bridge local mac address to fdb entry"), 0) << testing::PrintToString(messages);
    EXPECT_EQ(count(messages, "cannot add local mac address"), 0) << testing::PrintToString(messages);
    EXPECT_EQ(FdbOf(mac), entry);

    // Deleted, it is found missing at the next check and added back where it
    // was.
    Sh({"/usr/sbin/bridge", "fdb", "del", mac, "dev", "br0", "self"});
    ASSERT_TRUE(log.WaitFor("local mac address not found, add bridge local mac address to fdb entry"));
    EXPECT_TRUE(WaitUntil([&] { return FdbOf(mac) == entry; })) << FdbOf(mac);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    messages = log.Messages();
    EXPECT_EQ(count(messages, "cannot add local mac address"), 0) << testing::PrintToString(messages);
    EXPECT_EQ(count(messages, "Cannot call rtnl_talk"), 0) << testing::PrintToString(messages);
    monitor.StopLoop();
}

TEST(BridgeMonitorLive, ABridgeWithoutTheEntryEndsTheThreadWithItsReason)
{
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(1000));
    SyslogCapture log;
    // A bridge whose own entry was removed holds no permanent entry of its MAC.
    Sh({"/usr/sbin/ip", "link", "add", "br0", "type", "bridge"});
    const std::string mac = Trim(kest::test::ReadFile("/sys/class/net/br0/address"));
    Sh({"/usr/sbin/bridge", "fdb", "del", mac, "dev", "br0", "self"});
    ASSERT_EQ(FdbOf(mac), "");
    BridgeMonitor monitor("br0");
    monitor.StartLoop();
    EXPECT_TRUE(log.WaitFor(
        "Unhandled exception: monitor/bridge_monitor:CheckLoop:"));
    EXPECT_TRUE(log.WaitFor("local mac address not found, bridge monitor init fail, ignore bridge fdb monitor"));
    EXPECT_TRUE(log.WaitFor("socket IO thread terminated"));
    // Still marked running until stopped: stopping joins the ended thread.
    monitor.StopLoop();
}

namespace {

struct Entry {
    std::uint16_t type = RTM_NEWNEIGH;
    std::uint8_t family = AF_BRIDGE;
    int ifindex = 5;
    std::uint16_t state = NUD_PERMANENT;
    bool lladdr = true;
    unsigned char mac[6] = {2, 0, 0, 0, 0, 1};
    bool master = true;
    std::uint32_t length = 0;  // 0: the real length
};

std::vector<char> Build(const Entry& entry)
{
    std::vector<char> bytes(NLMSG_LENGTH(sizeof(ndmsg)), 0);
    const auto attribute = [&bytes](std::uint16_t type, const void* data, std::size_t size) {
        while (bytes.size() % 4) bytes.push_back(0);
        rtattr header{static_cast<unsigned short>(RTA_LENGTH(size)), type};
        const char* raw = reinterpret_cast<const char*>(&header);
        bytes.insert(bytes.end(), raw, raw + sizeof(header));
        bytes.insert(bytes.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
    };
    if (entry.lladdr) attribute(NDA_LLADDR, entry.mac, 6);
    const std::uint32_t master = 9;
    if (entry.master) attribute(NDA_MASTER, &master, sizeof(master));
    while (bytes.size() % 4) bytes.push_back(0);
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_len = entry.length != 0 ? entry.length : static_cast<std::uint32_t>(bytes.size());
    header->nlmsg_type = entry.type;
    auto* neigh = reinterpret_cast<ndmsg*>(bytes.data() + NLMSG_HDRLEN);
    neigh->ndm_family = entry.family;
    neigh->ndm_ifindex = entry.ifindex;
    neigh->ndm_state = entry.state;
    return bytes;
}

}  // namespace

TEST(BridgeMonitorFilter, OnlyPermanentBridgeEntriesOfTheMacOnTheFixedPortCount)
{
    BridgeMonitor::CheckContext context;
    const unsigned char mac[6] = {2, 0, 0, 0, 0, 1};
    std::memcpy(context.mac, mac, 6);
    const auto feed = [&context](const Entry& entry) {
        auto bytes = Build(entry);
        return BridgeMonitor::BridgeFdbEntryFilter(reinterpret_cast<nlmsghdr*>(bytes.data()), &context);
    };

    // Entries that never count, before and after the port is fixed.
    std::vector<Entry> ignored(6);
    ignored[0].state = NUD_PERMANENT | NUD_NOARP;
    ignored[1].master = false;
    ignored[2].lladdr = false;
    ignored[3].family = AF_INET;
    ignored[4].type = RTM_GETNEIGH;
    ignored[5].mac[5] = 2;
    for (const auto& entry : ignored) EXPECT_EQ(feed(entry), 0);
    EXPECT_FALSE(context.portFixed);

    // The first matching entry fixes the port without counting as present.
    Entry first;
    EXPECT_EQ(feed(first), 0);
    EXPECT_TRUE(context.portFixed);
    EXPECT_EQ(context.port, 5);
    EXPECT_FALSE(context.present);
    // A second one on the same port (another VLAN) is present.
    EXPECT_EQ(feed(first), 0);
    EXPECT_TRUE(context.present);

    context.present = false;
    for (const auto& entry : ignored) feed(entry);
    Entry elsewhere;
    elsewhere.ifindex = 6;  // on another port it counts as missing
    feed(elsewhere);
    EXPECT_FALSE(context.present);
    Entry deleted;
    deleted.type = RTM_DELNEIGH;
    feed(deleted);
    EXPECT_TRUE(context.present);

    Entry truncated;
    truncated.length = 20;
    EXPECT_EQ(feed(truncated), -1);
}
