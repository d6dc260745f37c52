// The hyd helper's file model: list texts and their parsers, the interface
// maps, the key writers, and the copies from the factory default, the switch
// VLAN file and the band-steering file.
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hyd_fixture.hpp"
#include "kestcore/key_value_read.h"
#include "kestmesh/driver/hy_helper.hpp"
#include "support/files.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::ETHER;
using KEST::MESH::SDK::IF_TYPE;
using KEST::MESH::SDK::WLAN;
using KEST::MESH::SDK::WLAN_VLAN;
using KEST::MESH::SDK::Driver::HY_IF_GRP_0;
using KEST::MESH::SDK::Driver::HY_IF_GRP_1;
using KEST::MESH::SDK::Driver::HyHelper;
using KEST::MESH::SDK::Driver::HyIf;
using kest::test::ReadFile;

namespace {

// The live file of the helpers built for the main network, which Key reads.
const std::string kConf = "/usr/kest/etc/mesh/hyd.conf";

// Builds a record in group 1 with broadcast on. Relay defaults to on and the radio to empty.
HyIf If(const std::string& name, IF_TYPE type, bool relay = true, const std::string& radio = "")
{
    HyIf item;
    item.ifname = name;
    item.type = type;
    item.relay = relay;
    item.radio_name = radio;
    item.group = HY_IF_GRP_1;
    item.bcast = true;
    return item;
}

// Reads one key from kConf into a 1024-byte buffer. A failed read gives "<error>", so a missing
// key can be told apart from an empty value.
std::string Key(const std::string& key)
{
    char buffer[1024];
    if (KLIBCFileGetKeyValue(kConf.c_str(), key.c_str(), buffer, sizeof(buffer), 0) < 0) return "<error>";
    return buffer;
}

// Each test starts from freshly written default files and installed program stubs.
class HyHelperConf : public ::testing::Test {
protected:
    void SetUp() override
    {
        kest::test::hyd::WriteDefaults();
        kest::test::hyd::InstallStubs();
    }
};

TEST(HyHelperListText, ListsToTexts)
{
    std::string out = "untouched";
    // Items come out as name:TYPE joined by commas, in the order given, with no sorting.
    EXPECT_EQ(HyHelper::ListToStr({If("eth0", ETHER), If("bwlan0.1", WLAN_VLAN), If("wlan0", WLAN)}, out), 0);
    EXPECT_EQ(out, "eth0:ETHER,bwlan0.1:WLAN_VLAN,wlan0:WLAN");
    // A type outside the known values is written as UNKNOWN, and this is no failure.
    EXPECT_EQ(HyHelper::ListToStr({If("x", static_cast<IF_TYPE>(-1))}, out), 0);
    EXPECT_EQ(out, "x:UNKNOWN");
    out = "untouched";
    // A default-constructed record makes the whole call fail with -1, rather than the earlier
    // items being written.
    EXPECT_EQ(HyHelper::ListToStr({If("eth0", ETHER), HyIf{}}, out), -1);  // an unclassified record
    EXPECT_EQ(out, "untouched");
    // An empty list succeeds and clears output.
    EXPECT_EQ(HyHelper::ListToStr({}, out), 0);
    EXPECT_EQ(out, "");

    // The no-relay text holds only the names, joined by commas.
    EXPECT_EQ(HyHelper::NoRelayListToStr({If("sta0.1", WLAN_VLAN), If("sta1.1", WLAN_VLAN)}, out), 0);
    EXPECT_EQ(out, "sta0.1,sta1.1");

    // Each item becomes radio:VAP, with a VLAN name cut at its dot, so bwlan1.1 on wifi0 gives
    // "wifi0:bwlan1". The VAP part is left empty for a name the tables do not know.
    EXPECT_EQ(HyHelper::WlanListToStr({If("wlan0", WLAN, true, "wifi1"), If("bwlan1.1", WLAN_VLAN, true, "wifi0"),
                                       If("ath5", WLAN, true, "wifi0")},
                                      out),
              0);
    EXPECT_EQ(out, "wifi1:wlan0,wifi0:bwlan1,wifi0:");  // ath5 is no VAP of the naming tables
    out = "untouched";
    // A WLAN with no radio makes the conversion fail with -300 and leaves output as it was.
    EXPECT_EQ(HyHelper::WlanListToStr({If("wlan0", WLAN, true, "wifi1"), If("wlan1", WLAN)}, out), -300);
    EXPECT_EQ(out, "untouched");
}

TEST(HyHelperListText, ParsesInterfaceListsKeepingWhatCameBeforeABadItem)
{
    struct Case {
        std::string text;
        int result;
        std::vector<std::string> names;
        std::vector<IF_TYPE> types;
    };
    // Text is parsed as comma-separated name:TYPE items, and a trailing comma is allowed. An empty
    // item, an empty name, a missing or lowercase type, UNKNOWN, or a third field each give -303.
    // Items parsed before the bad one stay in the outputs.
    const std::vector<Case> cases{
        {"", 0, {}, {}},
        {"eth0:ETHER,", 0, {"eth0"}, {ETHER}},
        {"eth0:ETHER,bwlan0.1:WLAN_VLAN,wlan0:WLAN", 0, {"eth0", "bwlan0.1", "wlan0"}, {ETHER, WLAN_VLAN, WLAN}},
        {"eth0:ETHER,,wlan0:WLAN", -303, {"eth0"}, {ETHER}},
        {"eth0:ETHER,:WLAN", -303, {"eth0"}, {ETHER}},
        {"eth0", -303, {}, {}},
        {"eth0:ether", -303, {}, {}},
        {"eth0:UNKNOWN", -303, {}, {}},
        {"eth0:ETHER:x", -303, {}, {}},
    };
    for (const Case& c : cases) {
        // The stale entries show that both outputs are cleared before parsing starts.
        std::vector<std::string> names{"stale"};
        std::vector<IF_TYPE> types{WLAN};
        EXPECT_EQ(HyHelper::StrToList(c.text, names, types), c.result) << c.text;
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(types, c.types) << c.text;
    }
}

TEST(HyHelperListText, ParsesWlanAndNoRelayLists)
{
    std::vector<std::string> vaps{"stale"};
    std::vector<std::string> radios;
    // Each item splits at its first colon only, so "wifi0:a:b" gives radio wifi0 and VAP "a:b". An
    // item with no colon gives -303, and the pairs parsed before it are kept.
    EXPECT_EQ(HyHelper::StrToWlanList("wifi1:wlan0,wifi0:a:b", vaps, radios), 0);
    EXPECT_EQ(vaps, (std::vector<std::string>{"wlan0", "a:b"}));
    EXPECT_EQ(radios, (std::vector<std::string>{"wifi1", "wifi0"}));
    EXPECT_EQ(HyHelper::StrToWlanList("wifi1:wlan0,wlan1", vaps, radios), -303);
    EXPECT_EQ(vaps, (std::vector<std::string>{"wlan0"}));

    std::vector<std::string> names{"stale"};
    // An empty item between commas is kept as an empty name, while a trailing comma adds nothing.
    // Empty text gives an empty list.
    EXPECT_EQ(HyHelper::StrToNoRelayList("sta0.1,,sta1.1,", names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"sta0.1", "", "sta1.1"}));
    EXPECT_EQ(HyHelper::StrToNoRelayList("", names), 0);
    EXPECT_TRUE(names.empty());
}

TEST_F(HyHelperConf, MapsKeepOneRecordPerNameAndRefuseConflictingAdds)
{
    // Built as controller for the main network. No bridge exists, so the maps start empty.
    HyHelper helper(true, false);
    ASSERT_EQ(helper.SetBr("br0", true), 0);
    // eth0 appears twice. With the trailing false the file is not touched, as the empty
    // ManagedInterfacesList below shows.
    ASSERT_EQ(helper.SetIfList({If("wlan0", WLAN), If("eth0", ETHER), If("eth0", ETHER, false)}, false), 0);
    std::vector<HyIf> list;
    helper.GetIfList(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ifname, "eth0");  // name order
    EXPECT_FALSE(list[0].relay);        // the later record of a name wins

    // An add that conflicts with the stored record for its name, here in the relay flag, is
    // refused with -302 and writes nothing.
    EXPECT_EQ(helper.AddIf(If("eth0", ETHER, true), true), -302);
    EXPECT_EQ(Key("ManagedInterfacesList"), "");  // nothing written
    HyIf same = If("eth0", ETHER, false, "wifi9");  // the radio does not count
    // The record differs only in its radio, so the add is accepted. The trailing true then
    // rewrites ManagedInterfacesList, sorted by name.
    EXPECT_EQ(helper.AddIf(same, true), 0);
    EXPECT_EQ(Key("ManagedInterfacesList"), "eth0:ETHER,wlan0:WLAN");
    EXPECT_EQ(helper.AddIf(If("bwlan0.1", WLAN_VLAN), true), 0);
    EXPECT_EQ(Key("ManagedInterfacesList"), "bwlan0.1:WLAN_VLAN,eth0:ETHER,wlan0:WLAN");
    EXPECT_EQ(helper.DelIf(If("wlan0", ETHER), true), 0);  // by name alone
    // Deleting a name that is not in the map also returns 0.
    EXPECT_EQ(helper.DelIf(If("none", ETHER), true), 0);
    EXPECT_EQ(Key("ManagedInterfacesList"), "bwlan0.1:WLAN_VLAN,eth0:ETHER");

    bool relay = true;
    // Relay and group lookups succeed only for names in the map. wlan0 was deleted above, so the
    // relay get, the relay set and the group get all return -312.
    EXPECT_EQ(helper.GetIfRelayImpl("eth0", relay), 0);
    EXPECT_FALSE(relay);
    EXPECT_EQ(helper.GetIfRelayImpl("wlan0", relay), -312);
    EXPECT_EQ(helper.SetIfRelayImpl("wlan0", false, true), -312);
    EXPECT_EQ(helper.SetIfGrp("eth0", HY_IF_GRP_0), 0);
    KEST::MESH::SDK::Driver::HY_IF_GRP group = HY_IF_GRP_1;
    EXPECT_EQ(helper.GetIfGrp("eth0", group), 0);
    EXPECT_EQ(group, HY_IF_GRP_0);
    EXPECT_EQ(helper.GetIfGrp("wlan0", group), -312);
}

TEST_F(HyHelperConf, RadioNameFindsTheVlanOfAVapName)
{
    HyHelper helper(false, false);
    // The third name only begins with the same letters and has an extra digit.
    ASSERT_EQ(helper.SetIfList({If("bwlan0.1", WLAN_VLAN), If("bwlan0.2", WLAN_VLAN), If("bwlan00.1", WLAN_VLAN)},
                               false),
              0);
    // Given the VAP name bwlan0, only bwlan0.1 takes the radio; bwlan0.2 and bwlan00.1 keep theirs
    // empty.
    EXPECT_EQ(helper.SetIfRadioName("bwlan0", "wifi1", false), 0);
    std::string radio;
    EXPECT_EQ(helper.GetIfRadioName("bwlan0.1", radio), 0);
    EXPECT_EQ(radio, "wifi1");
    EXPECT_EQ(helper.GetIfRadioName("bwlan0.2", radio), 0);
    EXPECT_EQ(radio, "");
    // A bare prefix that matches no VAP is refused with -312.
    EXPECT_EQ(helper.SetIfRadioName("bwlan", "wifi1", false), -312);
    EXPECT_EQ(helper.SetIfRadioName("bwlan0.1", "wifi0", false), 0);  // the exact name first
    EXPECT_EQ(helper.GetIfRadioName("bwlan0.1", radio), 0);
    EXPECT_EQ(radio, "wifi0");
    // A get by the VAP name finds nothing; reading needs the full interface name.
    EXPECT_EQ(helper.GetIfRadioName("bwlan0", radio), -312);
}

TEST_F(HyHelperConf, WritersFollowTheMapsAndForceRelayingOnlyOffTheController)
{
    // Each step runs once for the controller and once for the repeater.
    for (const bool isCap : {true, false}) {
        HyHelper helper(isCap, false);
        std::string name;
        // No bridge was found at construction, so the bridge getter and both file writers fail
        // with -301.
        EXPECT_EQ(helper.GetBr(name), -301);
        EXPECT_EQ(helper.SetBrNameToFile(), -301);
        EXPECT_EQ(helper.SetToFile(), -301);

        // Empty maps write empty lists.
        ASSERT_EQ(helper.SetBr("br0", true), 0);
        // The full write sets the bridge name and all three lists. ForceGroupRelaying in
        // [INTERFACE] becomes 0 for the controller and 1 otherwise.
        EXPECT_EQ(helper.SetToFile(), 0);
        EXPECT_EQ(Key("HybridBridgeInterfaceName"), "br0");
        EXPECT_EQ(Key("ManagedInterfacesList"), "");
        EXPECT_EQ(Key("NoRelayGroupList"), "");
        EXPECT_EQ(Key("WlanInterfaces"), "");
        EXPECT_NE(ReadFile(kConf).find(std::string("[INTERFACE]\nForceGroupRelaying=") + (isCap ? "0" : "1") + "\n"),
                  std::string::npos);

        std::vector<HyIf> wlans{If("wlan0", WLAN, true, "wifi1"), If("wlan1", WLAN)};
        // The trailing true writes the list at once. sta1.1 enters with relaying off.
        ASSERT_EQ(helper.SetIfList({If("sta1.1", WLAN_VLAN, false), If("wlan0", WLAN)}, true), 0);
        ASSERT_EQ(helper.SetWlanList(wlans, true), 0);
        // Turning relaying off for wlan0 puts it beside sta1.1 in NoRelayGroupList.
        EXPECT_EQ(helper.SetIfRelayImpl("wlan0", false, true), 0);
        EXPECT_EQ(Key("ManagedInterfacesList"), "sta1.1:WLAN_VLAN,wlan0:WLAN");
        EXPECT_EQ(Key("NoRelayGroupList"), "sta1.1,wlan0");
        EXPECT_EQ(Key("WlanInterfaces"), "wifi1:wlan0");  // wlan1 has no radio

        // An unclassified record stops the list write and leaves the file.
        const std::string before = ReadFile(kConf);
        EXPECT_EQ(helper.AddIf(HyIf{"eth9", "", KEST::MESH::SDK::Driver::kHyIfTypeUnset}, true), -1);
        // SetToFile now fails too, so the refused add did not take the record back out of the map.
        EXPECT_EQ(helper.SetToFile(), -1);
        EXPECT_EQ(ReadFile(kConf), before);
    }
}

TEST_F(HyHelperConf, FailedWritesAreReportedAsWriteErrors)
{
    HyHelper helper(true, false);
    ASSERT_EQ(helper.SetBr("br0", false), 0);
    ASSERT_EQ(::unlink(kConf.c_str()), 0);
    // A directory in place of the file makes every file write fail.
    kest::test::MakeDirs(kConf);  // a folder where the file should be
    // Each writer reports the failure as -305.
    EXPECT_EQ(helper.SetBrNameToFile(), -305);
    EXPECT_EQ(helper.SetIfListToFile(), -305);
    EXPECT_EQ(helper.SetIfNoRelayListToFile(), -305);
    EXPECT_EQ(helper.SetWlanListToFile(), -305);
    // An unknown name is refused with -312 before any write is tried.
    EXPECT_EQ(helper.SetIfRelayImpl("none", true, true), -312);
    ASSERT_EQ(helper.AddIf(If("eth0", ETHER), false), 0);
    // The write fails with -305, yet the relay change is already in the map, as the get below
    // shows.
    EXPECT_EQ(helper.SetIfRelayImpl("eth0", false, true), -305);
    bool relay = true;
    EXPECT_EQ(helper.GetIfRelayImpl("eth0", relay), 0);
    EXPECT_FALSE(relay);  // the map keeps the change
}

TEST_F(HyHelperConf, DefaultCopyReplacesTheLiveFileOrLeavesItWhenMissing)
{
    // Repeater on the guest network: the live file is hyd_guest.conf, and the default comes from
    // the re directory.
    HyHelper helper(false, true);
    EXPECT_EQ(helper.GetConfFileName(), "/usr/kest/etc/mesh/hyd_guest.conf");
    EXPECT_EQ(helper.GetDefConfFileName(), "/usr/kest/etc.defaults/mesh/re/hyd_guest.conf");
    kest::test::WriteFile(helper.GetConfFileName(), "changed\n");
    // The copy overwrites the changed live file with the default's text.
    EXPECT_EQ(helper.ReplaceConfFileFromDef(), 0);
    EXPECT_EQ(ReadFile(helper.GetConfFileName()), kest::test::hyd::kDefaultConf);

    kest::test::SyslogCapture syslog;
    kest::test::WriteFile(helper.GetConfFileName(), "changed\n");
    ASSERT_EQ(::unlink(helper.GetDefConfFileName().c_str()), 0);
    // With the default gone, the copy returns -313, leaves the live file unchanged and logs the
    // missing path.
    EXPECT_EQ(helper.ReplaceConfFileFromDef(), -313);
    EXPECT_EQ(ReadFile(helper.GetConfFileName()), "changed\n");
    EXPECT_TRUE(syslog.WaitFor("Failed to find default conf file [/usr/kest/etc.defaults/mesh/re/hyd_guest.conf]"));
}

TEST_F(HyHelperConf, FilesFollowTheRoleAndNetwork)
{
    struct Case {
        bool cap;
        bool guest;
        const char* conf;
        const char* def;
    };
    // The live file depends only on the network. The default directory is cap for the controller
    // and re for the repeater.
    for (const Case& c : {Case{true, false, "/usr/kest/etc/mesh/hyd.conf", "/usr/kest/etc.defaults/mesh/cap/hyd.conf"},
                          Case{true, true, "/usr/kest/etc/mesh/hyd_guest.conf",
                               "/usr/kest/etc.defaults/mesh/cap/hyd_guest.conf"},
                          Case{false, false, "/usr/kest/etc/mesh/hyd.conf", "/usr/kest/etc.defaults/mesh/re/hyd.conf"},
                          Case{false, true, "/usr/kest/etc/mesh/hyd_guest.conf",
                               "/usr/kest/etc.defaults/mesh/re/hyd_guest.conf"}}) {
        HyHelper helper(c.cap, c.guest);
        EXPECT_EQ(helper.GetConfFileName(), c.conf);
        EXPECT_EQ(helper.GetDefConfFileName(), c.def);
    }
}

TEST_F(HyHelperConf, VlanCopyNeedsAllThreeKeys)
{
    HyHelper helper(true, false);
    // The three switch keys are copied from /usr/kest/etc/switchvlan.conf into [INTERFACE], after
    // ForceGroupRelaying.
    ASSERT_EQ(helper.SetVlanToFile(), 0);
    const std::string text = ReadFile(kConf);
    EXPECT_NE(text.find("[INTERFACE]\nForceGroupRelaying=1\nSwitchCpuPort=0\nSwitchLanVid=1\nVlanIds=1 2\n"),
              std::string::npos)
        << text;

    kest::test::SyslogCapture syslog;
    // This VLAN file lacks SwitchLanVid.
    kest::test::WriteFile("/usr/kest/etc/switchvlan.conf", "SwitchCpuPort=6\nVlanIds=4\n");
    // Resets kConf to the default, so the unchanged check below compares against known text.
    ASSERT_EQ(helper.ReplaceConfFileFromDef(), 0);
    // One missing key fails the whole copy with -1. Nothing is written, not even the two keys that
    // were found.
    EXPECT_EQ(helper.SetVlanToFile(), -1);
    EXPECT_EQ(ReadFile(kConf), kest::test::hyd::kDefaultConf);  // nothing written
    EXPECT_TRUE(syslog.WaitFor("Failed to get value of key [SwitchLanVid]"));
    ::unlink("/usr/kest/etc/switchvlan.conf");
    // A missing VLAN file also gives -1 and is logged with its path.
    EXPECT_EQ(helper.SetVlanToFile(), -1);
    EXPECT_TRUE(syslog.WaitFor("switchvlan [/usr/kest/etc/switchvlan.conf] config does not exist"));
}

TEST_F(HyHelperConf, BandSteeringCopySkipsMissingSections)
{
    HyHelper helper(false, true);  // lbd.guest.conf has no STAMON
    kest::test::SyslogCapture syslog;
    // Band-steering sections are copied from the guest band-steering file into the live file. A
    // section that file lacks is skipped, and the call still returns 0.
    EXPECT_EQ(helper.ReloadLbdConfig(), 0);
    const std::string text = ReadFile(helper.GetConfFileName());
    EXPECT_NE(text.find("[WLANIF2G]\nInterferenceDetectionEnable=0\nInactivityTimeout=20\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[WLANIF5G]\nInactivityTimeout=20\n"), std::string::npos);
    EXPECT_NE(text.find("[BANDMON]\nMUCheckInterval=20\n"), std::string::npos);
    EXPECT_NE(text.find("[STEERALG]\nMinTxRateIncreaseThreshold=60\n"), std::string::npos);
    EXPECT_EQ(text.find("STAMON"), std::string::npos);
    bool logged = false;
    // The skipped section must be logged at LOG_INFO, not as an error.
    for (const auto& record : syslog.Drain()) {
        if (record.message.find("Failed to read section [STAMON]") != std::string::npos) {
            logged = true;
            EXPECT_EQ(record.level(), LOG_INFO);
        }
    }
    EXPECT_TRUE(logged);
}

}  // namespace
