// The Ethernet monitor: the state rule as a table, the ssdk_sh readers against
// a stub switch shell, and the worker with a short interval, the stub switch
// and real gateway pings over a veth pair into a second namespace.
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kestmesh/monitor/ethernet_monitor.hpp"
#include "kestmesh/utils/time.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::AcceleratedTimeSeam;
using KEST::MESH::SDK::Mac;
using KEST::MESH::SDK::ScopedTimeSeam;
using KEST::MESH::SDK::Monitor::EthernetMonitor;
using KEST::MESH::SDK::Monitor::EthernetMonitorState;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::SyslogCapture;
using kest::test::WaitUntil;
using State = EthernetMonitorState;

namespace {

// kCap is the CAP in colon form; the stub switch prints MACs dash-separated, as in
// 02-00-00-00-00-0a.
constexpr const char* kSsdk = "/usr/sbin/ssdk_sh";
constexpr const char* kCap = "02:00:00:00:00:0a";

// The stub script cats one file chosen by its first three arguments, so a test changes the
// switch's state mid-run just by rewriting /run/ssdk/status or /run/ssdk/fdb. Any other command,
// such as an fdb delete, prints nothing and exits with the answer set here (0).
// RemovalDeletesEveryIdAndReportsFailures later changes that answer to exit code 3 through
// SetAnswer.
void InstallSwitch(const std::string& status, const std::string& fdb)
{
    kest::test::MakeDirs("/run/ssdk");
    kest::test::WriteFile("/run/ssdk/status", status);
    kest::test::WriteFile("/run/ssdk/fdb", fdb);
    StubPrograms::Install(kSsdk, "", 0,
                          "case \"$1 $2 $3\" in\n"
                          "  'port ptslinkstatus get') cat /run/ssdk/status ;;\n"
                          "  'fdb entry show') cat /run/ssdk/fdb ;;\n"
                          "esac");
}

// For example, Status("0x22") is read back as bits 0x22: the reader takes the word after
// "[Status]:" on the second line.
std::string Status(const std::string& word)
{
    return "SSDK Init OK!\n[Status]:" + word + "\n";
}

// Each record takes three lines: the addr line with fid and dest_port, a dp_info line and an empty
// line. The empty third line is required; the "third line not empty" case is refused.
std::string FdbEntry(const std::string& mac, const std::string& fid, const std::string& port)
{
    return "[addr]:" + mac + " [fid]:" + fid + " [static]:no [dest_port]:" + port + " \n[dp_info]:x\n\n";
}

// The init line and a blank line come before the first record.
const std::string kFdbHeader = "SSDK Init OK!\n\n";

// Counts ssdk_sh calls whose first argument is "port". The worker tests below count these reads as
// rounds, so they can wait for a given number of rounds.
int StatusReads()
{
    int reads = 0;
    for (const auto& call : StubPrograms::Calls(kSsdk)) {
        if (!call.empty() && call[0] == "port") ++reads;
    }
    return reads;
}

// Keeps the whole logged command line, so tests can compare the exact argument order of each
// delete.
std::vector<std::string> DeleteCalls()
{
    std::vector<std::string> lines;
    for (const auto& line : StubPrograms::CallLines(kSsdk)) {
        if (line.find(" del ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// ASSERT_EQ in a void helper returns only from the helper: a failing ip command marks the test
// failed, but the caller goes on.
void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = RunProgram(argv);
    ASSERT_EQ(result.exit_code, 0) << testing::PrintToString(args) << ": " << result.output;
}

// Records the states the callbacks announce.
struct Announcements {
    // Callbacks run on the worker thread while the test reads the calls, so both sides take this
    // lock.
    std::mutex mutex;
    std::vector<std::string> calls;
    // Each announcement is recorded as name plus state, e.g. "a:connected".
    EthernetMonitor::Callback Make(const std::string& name)
    {
        return [this, name](State state) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(name + ":" + (state == State::CONNECTED ? "connected" : "disconnected"));
        };
    }
    // Returns a copy taken under the lock, so the test can inspect it while the worker keeps
    // appending.
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

}  // namespace

// ---- The state rule ----

TEST(EthernetStateRule, FirstFittingRowDecides)
{
    // bits is the port link mask. The first three rows show that bit 0 (0x01) and bit 6 (0x40)
    // never count as a port up, leaving bits 1 to 5.
    struct Row {
        unsigned int bits;
        bool capNeighbour;
        bool pinged;
        bool capInFdb;
        bool capSeen;
        State current;
        State next;
    };
    const std::vector<Row> rows = {
        {0x00, true, true, true, true, State::CONNECTED, State::DISCONNECTED},      // no port up
        {0x01, true, true, true, true, State::CONNECTED, State::DISCONNECTED},      // port 0 does not count
        {0x40, true, true, true, true, State::CONNECTED, State::DISCONNECTED},      // nor port 6
        {0x20, true, false, false, false, State::DISCONNECTED, State::CONNECTED},   // CAP seen as neighbour
        {0x02, false, true, false, false, State::DISCONNECTED, State::CONNECTED},   // gateway answers
        {0x04, false, false, true, false, State::DISCONNECTED, State::CONNECTED},   // CAP in FDB
        {0x08, false, false, true, false, State::CONNECTED, State::CONNECTED},      // tolerated
        {0x10, false, false, false, true, State::DISCONNECTED, State::CONNECTED},   // tolerated
        {0x3e, false, false, false, false, State::CONNECTED, State::DISCONNECTED},  // nothing confirms
    };
    for (const Row& row : rows) {
        // A fresh monitor per row, so the tolerance count of one row cannot carry into the next.
        EthernetMonitor monitor(State::DISCONNECTED, 1000);
        // next is seeded with the opposite of current. A row that expects the state to stay (0x08)
        // then passes only if GetNewState really wrote next.
        State next = row.current == State::CONNECTED ? State::DISCONNECTED : State::CONNECTED;
        const std::vector<std::string> reachable =
            row.pinged ? std::vector<std::string>{"eth0"} : std::vector<std::string>{};
        EXPECT_EQ(monitor.GetNewState(row.bits, row.capInFdb, reachable, row.capNeighbour, row.capSeen, row.current,
                                      next),
                  0);
        EXPECT_EQ(next, row.next) << "bits " << row.bits << " neighbour " << row.capNeighbour << " pinged "
                                  << row.pinged << " fdb " << row.capInFdb << " seen " << row.capSeen;
    }
}

TEST(EthernetStateRule, FiveToleratedRoundsInARowFallToDisconnected)
{
    EthernetMonitor monitor(State::CONNECTED, 1000);
    State state = State::CONNECTED;
    const std::vector<std::string> none;
    // The same variable is passed as both current and next, so each call moves state in place.
    // Bits 0x02 with the CAP in the FDB but no ping, neighbour or sighting is a tolerated round.
    const auto tolerated = [&] {
        monitor.GetNewState(0x02, true, none, false, false, state, state);
        return state;
    };
    for (int round = 1; round <= 4; ++round) EXPECT_EQ(tolerated(), State::CONNECTED) << round;
    // A gateway answer confirms and starts the count again.
    monitor.GetNewState(0x02, false, {"eth0"}, false, false, state, state);
    for (int round = 1; round <= 4; ++round) EXPECT_EQ(tolerated(), State::CONNECTED) << round;
    // The fifth tolerated round in a row falls to disconnected.
    EXPECT_EQ(tolerated(), State::DISCONNECTED);
    // The counter was reset with the fall: the CAP seen again tolerates anew.
    for (int round = 1; round <= 4; ++round) {
        // After the fall the CAP seen again moves the state back to connected on every round.
        monitor.GetNewState(0x02, false, none, false, true, state, state);
        EXPECT_EQ(state, State::CONNECTED) << round;
    }
}

// ---- Switch readers ----

TEST(EthernetSwitchStatus, ReadsTheStatusWordOfTheSecondLine)
{
    // On failure (-1) the reader must leave bits alone and log both its module prefix and
    // "Ill-formed SSDK output".
    struct Case {
        std::string output;
        int rc;
        unsigned int bits;
    };
    const std::vector<Case> cases = {
        {Status("0x22"), 0, 0x22},
        {Status("3e"), 0, 0x3e},
        {"first\nport status [Status]:0x0 trailing\n", 0, 0},
        {"first\n[Status]:zz\n", -1, 0},
        {"first\nStatus: 0x22\n", -1, 0},
        {"only one line\n", -1, 0},
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        // A capture per case keeps each case's log expectations from matching an earlier case's
        // lines.
        SyslogCapture log;
        InstallSwitch(c.output, "");
        // The 0xdead sentinel shows that a failed read writes nothing into bits.
        unsigned int bits = 0xdead;
        EXPECT_EQ(EthernetMonitor::GetSwitchPortLinkStatus(bits), c.rc) << c.output;
        if (c.rc == 0) {
            EXPECT_EQ(bits, c.bits) << c.output;
        } else {
            EXPECT_EQ(bits, 0xdeadu) << c.output;
            EXPECT_TRUE(log.WaitFor("monitor/ethernet_monitor:")) << c.output;
            EXPECT_TRUE(log.WaitFor("Ill-formed SSDK output")) << c.output;
        }
    }
    // The stub was last called as "port ptslinkstatus get".
    EXPECT_EQ(StubPrograms::Calls(kSsdk).back(), (std::vector<std::string>{"port", "ptslinkstatus", "get"}));
}

TEST(EthernetSwitchFdb, FindsTheCapOnMonitoredPortsOnly)
{
    struct Case {
        const char* name;
        std::string output;
        int rc;
        std::vector<unsigned int> ids;
        const char* logged;
    };
    // The CAP as the switch prints it, with dashes; an upper-case form also matches.
    const std::string cap = "02-00-00-00-00-0a";
    const std::vector<Case> cases = {
        {"ports 1 and 5",
         kFdbHeader + FdbEntry(cap, "1", "1") + FdbEntry("02-00-00-00-00-0b", "2", "3") + FdbEntry(cap, "7", "5") +
             "total 3 entries\n",
         0,
         {1, 7},
         nullptr},
        {"upper-case MAC", kFdbHeader + FdbEntry("02-00-00-00-00-0A", "4", "2"), 0, {4}, nullptr},
        {"port 6 and port 0 do not count", kFdbHeader + FdbEntry(cap, "1", "6") + FdbEntry(cap, "2", "0"), 0, {},
         nullptr},
        {"no destination port",
         kFdbHeader + "[addr]:" + cap + " [fid]:3 [static]:no [dest_port]: \n[x]\n\n", 0, {}, nullptr},
        {"headers only", kFdbHeader, 0, {}, nullptr},
        {"nothing at all", "", 0, {}, nullptr},
        {"entry not found", kFdbHeader + "Entry not found\n", 0, {}, nullptr},
        {"third line not empty", kFdbHeader + "[addr]:" + cap + " [fid]:1 [s]:no [dest_port]:1\nx\nnot empty\n", -1,
         {}, "Ill-formed SSDK return"},
        {"no addr", kFdbHeader + "garbage line\nx\n\n", -1, {}, "Ill-formed SSDK return"},
        {"cut after the first line", kFdbHeader + "[addr]:" + cap + " [fid]:1 [s]:no [dest_port]:1\n", -1, {},
         "Ill-formed SSDK return"},
        {"bad MAC", kFdbHeader + FdbEntry("02-00-00-zz-00-0a", "1", "1"), -1, {},
         "Ill-formed Mac [02:00:00:zz:00:0a] in SSDK return"},
        {"no fid", kFdbHeader + "[addr]:" + cap + " [dest_port]:1\nx\n\n", -1, {}, "Ill-formed SSDK return"},
    };
    // In the cases, fids are collected in record order (1 then 7), and ports 0 and 6 are skipped
    // as in the state rule. Output with no entry, or "Entry not found", is success with no ids.
    for (const auto& c : cases) {
        SyslogCapture log;
        InstallSwitch("", c.output);
        // ids is seeded with 99: every case, failing ones included, expects exactly its listed
        // ids, so the scan replaces the list rather than appending to it.
        std::vector<unsigned int> ids{99};
        EXPECT_EQ(EthernetMonitor::ScanCapFdb(Mac(kCap), ids), c.rc) << c.name;
        EXPECT_EQ(ids, c.ids) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.WaitFor(c.logged)) << c.name;
            EXPECT_TRUE(log.WaitFor("Fail to update CAP fids is physical port")) << c.name;
        }
    }
    SyslogCapture log;
    std::vector<unsigned int> ids;
    // A MAC text that does not parse is refused before the switch is read.
    EXPECT_EQ(EthernetMonitor::ScanCapFdb(Mac("not a mac"), ids), -1);
    EXPECT_TRUE(log.WaitFor("Ill-form MAC probided [not a mac]"));
}

TEST(EthernetSwitchFdb, RemovalDeletesEveryIdAndReportsFailures)
{
    InstallSwitch("", "");
    // One delete per fid, each followed by eleven "default" arguments, in the order the fids are
    // given.
    EXPECT_EQ(EthernetMonitor::RemoveCapFdbEntries(Mac(kCap), {1, 7}), 0);
    const std::string defaults =
        " default default default default default default default default default default default";
    EXPECT_EQ(DeleteCalls(), (std::vector<std::string>{
                                 "/usr/sbin/ssdk_sh fdb entry del 02-00-00-00-00-0a 1" + defaults,
                                 "/usr/sbin/ssdk_sh fdb entry del 02-00-00-00-00-0a 7" + defaults,
                             }));

    SyslogCapture log;
    StubPrograms::ClearCalls(kSsdk);
    // From here the stub exits with 3, so every delete fails.
    StubPrograms::SetAnswer(kSsdk, "", 3);
    EXPECT_EQ(EthernetMonitor::RemoveCapFdbEntries(Mac(kCap), {1, 7}), -1);
    // The first failure does not stop the loop: both fids are tried, each failure is logged with
    // its fid, then a summary line with the CAP MAC, and -1 is returned.
    EXPECT_EQ(DeleteCalls().size(), 2u);  // the second is still tried
    EXPECT_TRUE(log.WaitFor("Fail to delete CAP ssdk fdb entry / fid [1]"));
    EXPECT_TRUE(log.WaitFor("Fail to delete CAP ssdk fdb entry / fid [7]"));
    EXPECT_TRUE(log.WaitFor("Fail to delete CAP [02:00:00:00:00:0a] fdb entry"));
}

// ---- The worker ----

TEST(EthernetMonitorWorker, AnnouncesChangesToEveryCallbackAndRemovesTheCapOnAFall)
{
    SyslogCapture log;
    InstallSwitch(Status("0x2"), kFdbHeader + FdbEntry("02-00-00-00-00-0a", "3", "1"));
    // One round every 50 ms, starting disconnected; the stub reports port 1 up and the CAP in the
    // FDB under fid 3.
    EthernetMonitor monitor(State::DISCONNECTED, 50);
    monitor.SetCAPMac(Mac(kCap));
    Announcements seen;
    monitor.AddCallback("b", seen.Make("b"));
    monitor.AddCallback("a", seen.Make("a"));
    // The name "a" is already taken, so this callback is not the one called for "a".
    monitor.AddCallback("a", seen.Make("second a"));  // the name is taken
    // A throwing callback is logged ("callback bug") and does not stop the others from being
    // called.
    monitor.AddCallback("c", [](State) { throw std::runtime_error("callback bug"); });
    monitor.AddCallback("d", seen.Make("d"));
    monitor.RemoveCallback("d");
    monitor.RemoveCallback("nobody");

    ASSERT_EQ(monitor.StartDetection(), 0);
    // A second start while running also returns 0.
    EXPECT_EQ(monitor.StartDetection(), 0);
    EXPECT_TRUE(monitor.IsDetectionStarted());
    ASSERT_TRUE(WaitUntil([&] { return monitor.IsEthBackhaul(); }));
    EXPECT_TRUE(log.WaitFor("Ethernet state change to [connected]"));
    EXPECT_TRUE(log.WaitFor("callback bug"));
    // Only a and b are announced, in name order (a before b although b was added first): d was
    // removed and "second a" never took the name.
    EXPECT_EQ(seen.Get(), (std::vector<std::string>{"a:connected", "b:connected"}));

    // Unchanged rounds announce nothing.
    const int reads = StatusReads();
    // Three more rounds with no change bring no new announcements.
    ASSERT_TRUE(WaitUntil([&] { return StatusReads() >= reads + 3; }));
    EXPECT_EQ(seen.Get().size(), 2u);

    // All monitored ports down: disconnected, and the CAP's entries go.
    kest::test::WriteFile("/run/ssdk/status", Status("0x41"));
    ASSERT_TRUE(WaitUntil([&] { return !monitor.IsEthBackhaul(); }));
    EXPECT_TRUE(WaitUntil([&] { return seen.Get().size() == 4u; }));
    EXPECT_EQ(seen.Get(), (std::vector<std::string>{"a:connected", "b:connected", "a:disconnected",
                                                    "b:disconnected"}));
    EXPECT_TRUE(log.WaitFor("Ethernet state change to [disconnected]"));
    ASSERT_FALSE(DeleteCalls().empty());
    // On the fall the CAP's FDB entry is deleted under fid 3, the fid the earlier scan found.
    EXPECT_NE(DeleteCalls()[0].find("fdb entry del 02-00-00-00-00-0a 3 default"), std::string::npos);

    EXPECT_EQ(monitor.StopDetection(), 0);
    EXPECT_FALSE(monitor.IsDetectionStarted());
    // A second stop while stopped also returns 0.
    EXPECT_EQ(monitor.StopDetection(), 0);
}

TEST(EthernetMonitorWorker, AFailedProbeDecidesNothing)
{
    SyslogCapture log;
    // The status has no "[Status]:" word, so every round fails at its first probe.
    InstallSwitch("no status here\n", "");
    EthernetMonitor monitor(State::CONNECTED, 30);
    Announcements seen;
    monitor.AddCallback("a", seen.Make("a"));
    ASSERT_EQ(monitor.StartDetection(), 0);
    ASSERT_TRUE(WaitUntil([&] { return StatusReads() >= 3; }));
    EXPECT_TRUE(log.WaitFor("Fail to get physical port status"));
    // Port up but the FDB unreadable: still no decision.
    kest::test::WriteFile("/run/ssdk/status", Status("0x2"));
    kest::test::WriteFile("/run/ssdk/fdb", kFdbHeader + "garbage\nx\n\n");
    const int reads = StatusReads();
    ASSERT_TRUE(WaitUntil([&] { return StatusReads() >= reads + 3; }));
    monitor.StopDetection();
    // Neither failing probe changed the starting state, and no callback ran.
    EXPECT_TRUE(monitor.IsEthBackhaul());
    EXPECT_TRUE(seen.Get().empty());
}

TEST(EthernetMonitorWorker, EventsStartTheNextRoundAtOnce)
{
    InstallSwitch(Status("0x0"), "");
    // A minute between rounds: only events can start one within the test.
    EthernetMonitor monitor(State::DISCONNECTED, 60000);
    monitor.SetEthInterfacesWithoutHardwareSwitch({"eth1"});
    ASSERT_EQ(monitor.StartDetection(), 0);
    ASSERT_TRUE(WaitUntil([&] { return StatusReads() == 1; }));

    // A switch port change starts a round at once.
    monitor.OnPortChange(std::make_shared<const std::pair<unsigned char, bool>>(3, true));
    EXPECT_TRUE(WaitUntil([&] { return StatusReads() == 2; }));

    const auto name = [](const std::string& text) {
        return std::make_shared<const std::vector<char>>(text.c_str(), text.c_str() + text.size() + 1);
    };
    // eth0 is not among the interfaces without a hardware switch, so its link event is ignored;
    // null events are ignored as well.
    monitor.NetlinkNewLinkEventHandler(name("eth0"));  // behind the switch: nothing
    monitor.NetlinkNewLinkEventHandler(nullptr);
    monitor.OnPortChange(nullptr);
    // 200 ms with no round shows that none of the three calls above started one.
    usleep(200 * 1000);
    EXPECT_EQ(StatusReads(), 2);
    monitor.NetlinkNewLinkEventHandler(name("eth1"));
    EXPECT_TRUE(WaitUntil([&] { return StatusReads() == 3; }));
    monitor.StopDetection();
}

namespace {

// Builds an AF_INET6 RTM_NEWNEIGH with one NDA_LLADDR attribute: a 4-byte attribute header and 6
// MAC bytes make 10, and 2 padding bytes bring the message back to a multiple of 4.
std::shared_ptr<const std::vector<char>> Neighbour(int ifindex, std::uint16_t state, const unsigned char (&mac)[6])
{
    std::vector<char> bytes(NLMSG_LENGTH(sizeof(ndmsg)), 0);
    rtattr header{static_cast<unsigned short>(RTA_LENGTH(6)), NDA_LLADDR};
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(&header),
                 reinterpret_cast<const char*>(&header) + sizeof(header));
    bytes.insert(bytes.end(), reinterpret_cast<const char*>(mac), reinterpret_cast<const char*>(mac) + 6);
    bytes.resize(bytes.size() + 2, 0);
    auto* message = reinterpret_cast<nlmsghdr*>(bytes.data());
    message->nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    message->nlmsg_type = RTM_NEWNEIGH;
    auto* neigh = reinterpret_cast<ndmsg*>(bytes.data() + NLMSG_HDRLEN);
    neigh->ndm_family = AF_INET6;
    neigh->ndm_ifindex = ifindex;
    neigh->ndm_state = state;
    return std::make_shared<const std::vector<char>>(bytes);
}

}  // namespace

TEST(EthernetMonitorWorker, TheCapReachableAsNeighbourConnectsWithoutPinging)
{
    Ip({"link", "add", "eth1", "type", "veth", "peer", "name", "eth1p"});
    const int eth1 = static_cast<int>(if_nametoindex("eth1"));
    // Port up, but neither FDB nor pings would confirm anything.
    InstallSwitch(Status("0x2"), kFdbHeader);
    EthernetMonitor monitor(State::DISCONNECTED, 60000);
    monitor.SetCAPMac(Mac(kCap));
    monitor.SetEthInterfacesWithoutHardwareSwitch({"eth1"});
    ASSERT_EQ(monitor.StartDetection(), 0);
    // The first round made two calls, the status read and the FDB read.
    ASSERT_TRUE(WaitUntil([&] { return StatusReads() == 1 && StubPrograms::Calls(kSsdk).size() == 2; }));
    EXPECT_FALSE(monitor.IsEthBackhaul());

    const unsigned char cap[6] = {2, 0, 0, 0, 0, 0x0a};
    const unsigned char other[6] = {2, 0, 0, 0, 0, 0x0b};
    // None of these start a round: a different MAC, the CAP only STALE, or the CAP on ifindex 1,
    // which is not a switchless interface.
    monitor.NetlinkNewNeighEventHandler(Neighbour(eth1, NUD_REACHABLE, other));
    monitor.NetlinkNewNeighEventHandler(Neighbour(eth1, NUD_STALE, cap));
    monitor.NetlinkNewNeighEventHandler(Neighbour(1, NUD_REACHABLE, cap));  // lo is not switchless
    usleep(200 * 1000);
    EXPECT_EQ(StatusReads(), 1);

    monitor.NetlinkNewNeighEventHandler(Neighbour(eth1, NUD_REACHABLE, cap));
    ASSERT_TRUE(WaitUntil([&] { return monitor.IsEthBackhaul(); }));
    // That round read the port status and nothing else.
    const auto calls = StubPrograms::Calls(kSsdk);
    // The confirming round made a single ssdk_sh call, the port status read; no FDB scan followed.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2][0], "port");
    monitor.StopDetection();
}

TEST(EthernetMonitorWorker, GatewayAnswersOnAnInterfaceKeepTheBackhaul)
{
    // With duplicate address detection off and nodad, both link-local addresses can be used at
    // once, so pings can start straight away.
    kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
    Ip({"netns", "add", "gw"});
    Ip({"link", "add", "eth0", "type", "veth", "peer", "name", "gw0", "netns", "gw"});
    Ip({"addr", "add", "fe80::1/64", "dev", "eth0", "nodad"});
    Ip({"link", "set", "eth0", "up"});
    Ip({"-n", "gw", "addr", "add", "fe80::2/64", "dev", "gw0", "nodad"});
    Ip({"-n", "gw", "link", "set", "gw0", "up"});
    std::string mac = kest::test::ReadFile("/sys/class/net/eth0/address");
    // The address file holds 17 MAC characters plus a newline; resize drops the newline.
    mac.resize(17);

    // Port up, the CAP nowhere in the FDB: only the gateway can confirm.
    InstallSwitch(Status("0x2"), kFdbHeader);
    // Unanswered pings give up after 2 s of the kit's clock: 100 ms here.
    ScopedTimeSeam seam(std::make_shared<AcceleratedTimeSeam>(20));
    // 50 ms rounds. Port 1 is up and the FDB is empty, so only a gateway answer on eth0 can
    // confirm.
    EthernetMonitor monitor(State::DISCONNECTED, 50);
    monitor.SetCAPMac(Mac(kCap));
    monitor.SetBridgeMac(Mac(mac));
    monitor.SetLocalIP("fe80::1");
    monitor.SetDefaultGateway("fe80::2");
    monitor.AddInterface("eth0");
    monitor.AddInterface("");
    ASSERT_EQ(monitor.StartDetection(), 0);
    EXPECT_TRUE(WaitUntil([&] { return monitor.IsEthBackhaul(); }));

    // The gateway goes away: nothing confirms, and the CAP was never seen.
    Ip({"-n", "gw", "link", "set", "gw0", "down"});
    EXPECT_TRUE(WaitUntil([&] { return !monitor.IsEthBackhaul(); }));
    monitor.StopDetection();
    Ip({"netns", "del", "gw"});
}

TEST(EthernetMonitorDetection, StopsAndStartsAgainAndRetriesTheSwitchEvents)
{
    SyslogCapture log;
    InstallSwitch(Status("0x0"), "");
    EthernetMonitor monitor(State::DISCONNECTED, 60000);
    ASSERT_EQ(monitor.StartDetection(), 0);
    // No switch-port family here: detection runs without switch events.
    ASSERT_TRUE(log.WaitFor("Fail to start port event helper worker thread"));
    ASSERT_EQ(monitor.StopDetection(), 0);
    log.Drain();
    ASSERT_EQ(monitor.StartDetection(), 0);
    // After a stop the switch events are set up anew.
    EXPECT_TRUE(log.WaitFor("Fail to start port event helper worker thread"));
    EXPECT_TRUE(monitor.IsDetectionStarted());
    EXPECT_EQ(monitor.StopDetection(), 0);
}
