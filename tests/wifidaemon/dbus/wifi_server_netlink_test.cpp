// Driver events through the server's own receiver: the interfaces it watches
// come from the manager, an interface made after start-up is looked up when
// its event arrives, and station, block and pre-CAC events reach the manager
// and, for a block, the bus.
//
// The kernel's own link messages reach the receive thread here (a veth made
// in the test's namespace); the wireless events inside them can only come
// from a Wi-Fi driver, and the receiver drops every datagram a process sends,
// so the events are handed to the running receiver as the kernel would lay
// them out.
#include <net/if.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../misc/netlink_receiver/netlink_bytes.hpp"
#include "misc/netlink_receiver.hpp"
#include "support/syslog_capture.hpp"
#include "wifi_server_test_env.hpp"

namespace {

using namespace kest::test::wifiserver;
using namespace kest::test::netlink;
using kest::test::RunProgram;
using kest::test::StubPrograms;
using kest::test::WaitUntil;

constexpr Octets kStation{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::string kStationText = "02:11:22:33:44:55";

void Feed(const TestServer& server, const Bytes& datagram)
{
    server.GetNetlinkReceiver()->HandleDatagram(datagram.data(), datagram.size());
}

TEST_F(WifiServerTest, DriverEventsOfInterfacesOldAndNewReachTheManagerAndTheBus)
{
    kest::test::SyslogCapture syslog;
    StubPrograms::Install("/usr/kest/bin/kestpvxnotify");
    StartServer([](TestServer& server) { server.Manager().SetNetlinkInterfaces({"wifi1", "nlw0"}); });
    BusClient client;
    RecordingManager& manager = server_->Manager();
    ASSERT_NE(server_->GetNetlinkReceiver(), nullptr);

    // nlw0 does not exist yet: logged and skipped.
    ASSERT_TRUE(syslog.WaitFor("Failed to get interface's index: nlw0, error: 19.", kBusWait));

    // The kernel's messages about a link made now are checked against the
    // manager's interfaces at that moment.
    const int asked = manager.netlinkQueries.load();
    ASSERT_EQ(RunProgram({"ip", "link", "add", "nlw0", "type", "veth", "peer", "name", "nlw1"}).exit_code, 0);
    // The receive thread joins the link group on its own time: the link
    // changes state until one of its messages has been seen.
    bool up = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
            up = !up;
            RunProgram({"ip", "link", "set", "nlw0", up ? "up" : "down"});
            return manager.netlinkQueries.load() > asked;
        },
        kBusWait));

    const unsigned int late = if_nametoindex("nlw0");
    const unsigned int unwatched = if_nametoindex("nlw1");
    const unsigned int radio = if_nametoindex("wifi1");
    ASSERT_NE(late, 0u);
    ASSERT_NE(radio, 0u);
    manager.ClearCalls();
    client.Take();

    Feed(*server_, NewLink(late, {Custom(30, MACData(kStation, 0, 6))}));
    Feed(*server_, NewLink(unwatched, {Custom(30, MACData(kStation, 0, 6))}));
    Feed(*server_, NewLink(radio, {Expired(kStation)}));
    Feed(*server_, NewLink(radio, {Custom(52, Bytes{})}));
    Feed(*server_, NewLink(late, {Custom(0, BlockText("17", kStationText))}));
    // A radio out of DFS channels goes to the event log and the
    // administrators, not to the manager.
    Feed(*server_, NewLink(radio, {Custom(0, DFSText("4", "ath1"))}));

    const std::string mac = ArgText(Util::MACAddress(kStationText));
    EXPECT_EQ(manager.Calls(), (std::vector<std::string>{"OnDeviceAssociate(" + mac + ")",
                                                         "OnDeviceDeassociate(" + mac + ")", "OnPreCACCompleted()",
                                                         "OnDeviceBlock(" + mac + ")"}));
    ASSERT_TRUE(client.WaitFor("signal OnNetworkChange"));
    ASSERT_NE(client.Call("GetContextForTopo").value, nullptr);
    EXPECT_EQ(client.Take(),
              (std::vector<std::string>{"signal OnMACAddressBlock", "signal OnNetworkChange", "return"}));
    EXPECT_EQ(client.TakeBlockPayloads(), std::vector<std::string>{ToArchiveBytes(Util::MACAddress(kStationText))});
    EXPECT_EQ(StubPrograms::Calls("/usr/kest/bin/kestpvxnotify").size(), 1u);
}

TEST_F(WifiServerTest, AcquiringTheNameAgainReplacesTheReceiver)
{
    StartServer([](TestServer& server) { server.Manager().SetNetlinkInterfaces({"wifi1"}); });
    ASSERT_NE(server_->GetNetlinkReceiver(), nullptr);
    server_->StartNetlinkReceiver();
    ASSERT_NE(server_->GetNetlinkReceiver(), nullptr);
    // The new receiver answers; the old one was stopped and joined.
    server_->Manager().ClearCalls();
    const Bytes association = NewLink(if_nametoindex("wifi1"), {Custom(30, MACData(kStation, 0, 6))});
    Feed(*server_, association);
    EXPECT_EQ(server_->Manager().Calls().size(), 1u);
}

}  // namespace
