// Rebuilding the hyd file from the bridge's real members: veth interfaces
// named as on the unit, in bridges of the test's own namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hyd_fixture.hpp"
#include "kestcore/key_value_read.h"
#include "kestmesh/driver/hy_helper.hpp"
#include "kestwirelesscore/topology.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::ETHER;
using KEST::MESH::SDK::IF_TYPE;
using KEST::MESH::SDK::WLAN;
using KEST::MESH::SDK::WLAN_VLAN;
using KEST::MESH::SDK::Driver::HY_IF_GRP;
using KEST::MESH::SDK::Driver::HyHelper;
using KEST::MESH::SDK::Driver::HyIf;
using kest::test::ReadFile;
using kest::test::hyd::IsUp;
using kest::test::hyd::MakeBridge;

namespace {

// The live files of the main and guest helpers.
const std::string kConf = "/usr/kest/etc/mesh/hyd.conf";
const std::string kGuestConf = "/usr/kest/etc/mesh/hyd_guest.conf";

// The file expected for this controller bridge. The bridge name and the three list keys sit at the
// top, and the lists are sorted by name. ath0 is absent, VLAN members appear under their VAP name
// in WlanInterfaces, NoRelayGroupList is empty and ForceGroupRelaying is 0. The switch keys and
// band-steering sections match the copies tested with the conf file.
const char* const kControllerGolden =
    "HybridBridgeInterfaceName=br0\n"
    "ManagedInterfacesList=bwlan0.1:WLAN_VLAN,bwlan1.1:WLAN_VLAN,eth0:ETHER,eth1:ETHER,wlan0:WLAN,wlan1:WLAN\n"
    "WlanInterfaces=wifi1:bwlan0,wifi0:bwlan1,wifi1:wlan0,wifi0:wlan1\n"
    "NoRelayGroupList=\n"
    "\n"
    "[GLOBAL]\n"
    "LogLevel=ERR\n"
    "\n"
    "[INTERFACE]\n"
    "ForceGroupRelaying=0\n"
    "SwitchCpuPort=0\n"
    "SwitchLanVid=1\n"
    "VlanIds=1 2\n"
    "\n"
    "[WLANIF2G]\n"
    "InterferenceDetectionEnable=1\n"
    "InactivityTimeout=10\n"
    "\n"
    "[HYFI]\n"
    "SendUpdateInterval=30\n"
    "\n"
    "[WLANIF5G]\n"
    "InactivityTimeout=10\n"
    "\n"
    "[STAMON]\n"
    "RSSIMeasureSamples=5\n"
    "\n"
    "[BANDMON]\n"
    "MUCheckInterval=10\n"
    "\n"
    "[STEERALG]\n"
    "MinTxRateIncreaseThreshold=53\n";

// The repeater version. The sta VLANs are managed but listed in NoRelayGroupList, they have no
// WlanInterfaces entry, and ForceGroupRelaying is 1.
const char* const kRepeaterGolden =
    "HybridBridgeInterfaceName=br0\n"
    "ManagedInterfacesList=bwlan1.1:WLAN_VLAN,eth0:ETHER,sta0.1:WLAN_VLAN,sta1.1:WLAN_VLAN,wlan0:WLAN\n"
    "WlanInterfaces=wifi0:bwlan1,wifi1:wlan0\n"
    "NoRelayGroupList=sta0.1,sta1.1\n"
    "\n"
    "[GLOBAL]\n"
    "LogLevel=ERR\n"
    "\n"
    "[INTERFACE]\n"
    "ForceGroupRelaying=1\n"
    "SwitchCpuPort=0\n"
    "SwitchLanVid=1\n"
    "VlanIds=1 2\n"
    "\n"
    "[WLANIF2G]\n"
    "InterferenceDetectionEnable=1\n"
    "InactivityTimeout=10\n"
    "\n"
    "[HYFI]\n"
    "SendUpdateInterval=30\n"
    "\n"
    "[WLANIF5G]\n"
    "InactivityTimeout=10\n"
    "\n"
    "[STAMON]\n"
    "RSSIMeasureSamples=5\n"
    "\n"
    "[BANDMON]\n"
    "MUCheckInterval=10\n"
    "\n"
    "[STEERALG]\n"
    "MinTxRateIncreaseThreshold=53\n";

// The guest version: bridge gbr0, VLAN values 3, the guest band-steering values, and no STAMON
// section.
const char* const kGuestGolden =
    "HybridBridgeInterfaceName=gbr0\n"
    "ManagedInterfacesList=bwlan0.2:WLAN_VLAN,gwlan0:WLAN,gwlan1:WLAN\n"
    "WlanInterfaces=wifi1:bwlan0,wifi1:gwlan0,wifi0:gwlan1\n"
    "NoRelayGroupList=\n"
    "\n"
    "[GLOBAL]\n"
    "LogLevel=ERR\n"
    "\n"
    "[INTERFACE]\n"
    "ForceGroupRelaying=0\n"
    "SwitchCpuPort=0\n"
    "SwitchLanVid=3\n"
    "VlanIds=3\n"
    "\n"
    "[WLANIF2G]\n"
    "InterferenceDetectionEnable=0\n"
    "InactivityTimeout=20\n"
    "\n"
    "[HYFI]\n"
    "SendUpdateInterval=30\n"
    "\n"
    "[WLANIF5G]\n"
    "InactivityTimeout=20\n"
    "\n"
    "[BANDMON]\n"
    "MUCheckInterval=20\n"
    "\n"
    "[STEERALG]\n"
    "MinTxRateIncreaseThreshold=60\n";

// Like Key in the conf test but for any file, returning "<error>" when the read fails.
std::string Key(const std::string& path, const std::string& key)
{
    char buffer[1024];
    if (KLIBCFileGetKeyValue(path.c_str(), key.c_str(), buffer, sizeof(buffer), 0) < 0) return "<error>";
    return buffer;
}

class HyHelperRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        kest::test::hyd::WriteDefaults();
        kest::test::hyd::InstallStubs();
    }
};

TEST_F(HyHelperRebuild, ControllerFileFromTheMeshBridge)
{
    MakeBridge("br0", {"eth0", "eth1", "wlan0", "wlan1", "bwlan0.1", "bwlan1.1", "ath0"});
    // Construction alone rebuilds the file from the bridge's members.
    HyHelper helper(true, false);
    EXPECT_EQ(ReadFile(kConf), kControllerGolden);
    // Each managed member is brought up.
    for (const char* member : {"eth0", "eth1", "wlan0", "wlan1", "bwlan0.1", "bwlan1.1"}) {
        EXPECT_TRUE(IsUp(member)) << member;
    }
    EXPECT_FALSE(IsUp("ath0"));  // not hyd's: left alone
    EXPECT_FALSE(kest::test::Exists(kGuestConf));
}

TEST_F(HyHelperRebuild, RepeaterFileKeepsStationUplinksOutOfRelaying)
{
    MakeBridge("br0", {"eth0", "wlan0", "bwlan1.1", "sta1.1", "sta0.1"});
    HyHelper helper(false, false);
    EXPECT_EQ(ReadFile(kConf), kRepeaterGolden);
}

TEST_F(HyHelperRebuild, GuestFileFromTheGuestBridgeWhateverTheTopology)
{
    // Topology 2 is written to show that it does not change the guest helper's bridge.
    kest::test::WriteFile(kestwireless::wifi::utils::kTopologyFile, "2\n");
    MakeBridge("br0", {"eth0"});
    MakeBridge("gbr0", {"gwlan0", "gwlan1", "bwlan0.2"});
    HyHelper helper(true, true);
    EXPECT_EQ(ReadFile(kGuestConf), kGuestGolden);
    EXPECT_FALSE(kest::test::Exists(kConf));  // the mesh file is not the guest helper's
}

// Under topology 2 the controller uses lbr0 and its member while the repeater keeps br0. Under
// topology 1 the controller goes back to br0.
TEST_F(HyHelperRebuild, LocalBridgeTopologySelectsLbr0OnlyOnTheController)
{
    kest::test::WriteFile(kestwireless::wifi::utils::kTopologyFile, "2\n");
    MakeBridge("br0", {"eth0"});
    MakeBridge("lbr0", {"eth1"});
    {
        HyHelper controller(true, false);
        EXPECT_EQ(Key(kConf, "HybridBridgeInterfaceName"), "lbr0");
        EXPECT_EQ(Key(kConf, "ManagedInterfacesList"), "eth1:ETHER");
    }
    {
        HyHelper repeater(false, false);
        EXPECT_EQ(Key(kConf, "HybridBridgeInterfaceName"), "br0");
        EXPECT_EQ(Key(kConf, "ManagedInterfacesList"), "eth0:ETHER");
    }
    kest::test::WriteFile(kestwireless::wifi::utils::kTopologyFile, "1\n");
    HyHelper controller(true, false);
    EXPECT_EQ(Key(kConf, "HybridBridgeInterfaceName"), "br0");
}

TEST_F(HyHelperRebuild, MembersAreClassifiedByTheFirstNameTheyContain)
{
    // The names mix known words, an Ethernet name with a VLAN suffix, and two names, ath0 and lo1,
    // that are not managed.
    MakeBridge("br0", {"wlansta1", "xsta0y", "gwlan0", "eth0.5", "bwlan1.2", "ath0", "lo1"});
    HyHelper helper(true, false);
    struct Expect {
        const char* name;
        IF_TYPE type;
        HY_IF_GRP group;
        bool bcast;
        bool relay;
        const char* radio;
    };
    // Expected records in name order. wlansta1 and xsta0y are station VLANs in group 0 without
    // relaying, and xsta0y also has broadcast off. bwlan1.2 and gwlan0 take radios wifi0 and
    // wifi1. ath0 and lo1 are absent.
    const std::vector<Expect> expected{
        {"bwlan1.2", WLAN_VLAN, KEST::MESH::SDK::Driver::HY_IF_GRP_1, true, true, "wifi0"},
        {"eth0.5", ETHER, KEST::MESH::SDK::Driver::HY_IF_GRP_1, true, true, ""},
        {"gwlan0", WLAN, KEST::MESH::SDK::Driver::HY_IF_GRP_1, true, true, "wifi1"},
        {"wlansta1", WLAN_VLAN, KEST::MESH::SDK::Driver::HY_IF_GRP_0, true, false, ""},
        {"xsta0y", WLAN_VLAN, KEST::MESH::SDK::Driver::HY_IF_GRP_0, false, false, ""},
    };
    std::vector<HyIf> list;
    helper.GetIfList(list);
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].ifname, expected[i].name);
        EXPECT_EQ(list[i].type, expected[i].type);
        EXPECT_EQ(list[i].group, expected[i].group);
        EXPECT_EQ(list[i].bcast, expected[i].bcast);
        EXPECT_EQ(list[i].relay, expected[i].relay);
        EXPECT_EQ(list[i].radio_name, expected[i].radio);
    }
    std::vector<HyIf> wlans;
    helper.GetWlanList(wlans);
    // Only members that have a radio enter the WLAN list.
    ASSERT_EQ(wlans.size(), 2u);
    EXPECT_EQ(wlans[0].ifname, "bwlan1.2");
    EXPECT_EQ(wlans[1].ifname, "gwlan0");
    EXPECT_EQ(Key(kConf, "NoRelayGroupList"), "wlansta1,xsta0y");
    // lo1 is not managed, so it is left down.
    EXPECT_FALSE(IsUp("lo1"));
}

TEST_F(HyHelperRebuild, RelaySettingsSurviveRebuildsWhileTheMemberStays)
{
    MakeBridge("br0", {"eth0", "wlan0", "sta1.1"});
    HyHelper helper(false, false);
    // Relaying is set off for wlan0 and on for sta1.1. The immediate write lists only wlan0.
    EXPECT_EQ(helper.SetIfRelay("wlan0", false, true), 0);
    EXPECT_EQ(helper.SetIfRelay("sta1.1", true, true), 0);
    EXPECT_EQ(Key(kConf, "NoRelayGroupList"), "wlan0");
    ASSERT_EQ(helper.ReloadHydConfig(), 0);
    EXPECT_EQ(Key(kConf, "NoRelayGroupList"), "sta1.1,wlan0");  // a station uplink never relays

    // An interface that left the bridge takes its setting with it, and an
    // added record that is no member is dropped.
    ASSERT_EQ(helper.AddIf(HyIf{"eth9", "", ETHER, KEST::MESH::SDK::Driver::HY_IF_GRP_1, true, true}, true), 0);
    kest::test::hyd::Ip({"link", "set", "wlan0", "nomaster"});
    ASSERT_EQ(helper.ReloadHydConfig(), 0);
    // wlan0 has left and eth9 was dropped, so only eth0 and sta1.1 remain.
    EXPECT_EQ(Key(kConf, "ManagedInterfacesList"), "eth0:ETHER,sta1.1:WLAN_VLAN");
    kest::test::hyd::Ip({"link", "set", "wlan0", "master", "br0"});
    ASSERT_EQ(helper.ReloadHydConfig(), 0);
    // wlan0 comes back with relaying on, because its earlier off setting left with it.
    EXPECT_EQ(Key(kConf, "NoRelayGroupList"), "sta1.1");
    bool relay = false;
    EXPECT_EQ(helper.GetIfRelay("wlan0", relay), 0);
    EXPECT_TRUE(relay);
}

TEST_F(HyHelperRebuild, EmptyBridgeStillCopiesVlanAndBandSteering)
{
    // A bridge with no members, and no VLAN file.
    MakeBridge("br0", {});
    ::unlink("/usr/kest/etc/switchvlan.conf");
    HyHelper helper(true, false);
    // The rebuild still succeeds, writing empty lists and copying band steering.
    EXPECT_EQ(helper.ReloadHydConfig(), 0);
    EXPECT_EQ(Key(kConf, "ManagedInterfacesList"), "");
    EXPECT_EQ(Key(kConf, "NoRelayGroupList"), "");
    EXPECT_EQ(Key(kConf, "WlanInterfaces"), "");
    const std::string text = ReadFile(kConf);
    EXPECT_NE(text.find("[STEERALG]\nMinTxRateIncreaseThreshold=53\n"), std::string::npos);
    EXPECT_NE(text.find("SwitchCpuPort=\n"), std::string::npos);  // no VLAN file: left as it was
}

TEST_F(HyHelperRebuild, MissingBridgeChangesNeitherFileNorMaps)
{
    MakeBridge("br0", {"eth0"});
    HyHelper helper(true, false);
    ASSERT_EQ(Key(kConf, "HybridBridgeInterfaceName"), "br0");
    kest::test::hyd::Ip({"link", "del", "br0"});
    kest::test::WriteFile(kestwireless::wifi::utils::kTopologyFile, "2\n");  // now lbr0, which does not exist

    kest::test::SyslogCapture syslog;
    // Under topology 2 the rebuild looks for lbr0, fails with -314 and logs this. The file, the
    // bridge name and the map still hold br0 and eth0.
    EXPECT_EQ(helper.ReloadHydConfig(), -314);
    EXPECT_TRUE(syslog.WaitFor("Bridge lbr0 is not exist"));
    EXPECT_EQ(Key(kConf, "HybridBridgeInterfaceName"), "br0");
    std::string bridge;
    EXPECT_EQ(helper.GetBr(bridge), 0);
    EXPECT_EQ(bridge, "br0");
    std::vector<HyIf> list;
    helper.GetIfList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ifname, "eth0");
}

TEST_F(HyHelperRebuild, MissingBridgeAtConstructionLeavesTheDefaultCopy)
{
    // No bridge exists, so the live file stays a copy of the default and no bridge name is set.
    HyHelper helper(false, false);
    EXPECT_EQ(ReadFile(kConf), kest::test::hyd::kDefaultConf);
    std::string bridge;
    EXPECT_EQ(helper.GetBr(bridge), -301);
}

}  // namespace
