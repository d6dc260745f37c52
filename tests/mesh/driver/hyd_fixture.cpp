/*
 * Builds the surroundings a hyd helper expects on a unit. It writes fixed configuration texts to
 * the factory-default and source paths, installs stub programs and creates bridges through the ip
 * tool. WriteDefaults puts the same default hyd text under both roles and both networks, creates
 * the mesh configuration directory, and lays down the band-steering and switch VLAN sources.
 * InstallStubs and MakeBridge are independent of WriteDefaults and of each other.
 */
#include "hyd_fixture.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"

namespace kest::test::hyd {

// The global keys sit before any section header, and the three list keys are left empty.
const char* const kDefaultConf =
    "HybridBridgeInterfaceName=br-lan\n"
    "ManagedInterfacesList=\n"
    "WlanInterfaces=\n"
    "NoRelayGroupList=\n"
    "\n"
    "[GLOBAL]\n"
    "LogLevel=ERR\n"
    "\n"
    "[INTERFACE]\n"
    "ForceGroupRelaying=1\n"
    "SwitchCpuPort=\n"
    "\n"
    "[WLANIF2G]\n"
    "InterferenceDetectionEnable=0\n"
    "\n"
    "[HYFI]\n"
    "SendUpdateInterval=30\n";

const char* const kLbdConf =
    "[WLANIF2G]\n"
    "InterferenceDetectionEnable=1\n"
    "InactivityTimeout=10\n"
    "[WLANIF5G]\n"
    "InactivityTimeout=10\n"
    "[STAMON]\n"
    "RSSIMeasureSamples=5\n"
    "[BANDMON]\n"
    "MUCheckInterval=10\n"
    "[STEERALG]\n"
    "MinTxRateIncreaseThreshold=53\n"
    "[APSTEER]\n"
    "NotCopied=1\n";

// Its values (20, 60) differ from the main network's (10, 53), so a test can tell which source a
// value came from.
const char* const kGuestLbdConf =
    "[WLANIF2G]\n"
    "InactivityTimeout=20\n"
    "[WLANIF5G]\n"
    "InactivityTimeout=20\n"
    "[BANDMON]\n"
    "MUCheckInterval=20\n"
    "[STEERALG]\n"
    "MinTxRateIncreaseThreshold=60\n";

const char* const kSwitchVlan =
    "SwitchCpuPort=0\n"
    "SwitchLanVid=1\n"
    "VlanIds=1 2\n";

// The guest network uses LAN VLAN 3 alone, while the main network uses VLAN 1 with the list 1 2.
const char* const kGuestSwitchVlan =
    "SwitchCpuPort=0\n"
    "SwitchLanVid=3\n"
    "VlanIds=3\n";

void WriteDefaults()
{
    // Four files in all, cap and re each getting hyd.conf and hyd_guest.conf, all with
    // kDefaultConf.
    for (const char* role : {"cap", "re"}) {
        for (const char* file : {"hyd.conf", "hyd_guest.conf"}) {
            WriteFile(std::string("/usr/kest/etc.defaults/mesh/") + role + "/" + file, kDefaultConf);
        }
    }
    MakeDirs("/usr/kest/etc/mesh");
    WriteFile("/usr/kest/etc/wifi/lbd.conf", kLbdConf);
    WriteFile("/usr/kest/etc/wifi/lbd.guest.conf", kGuestLbdConf);
    WriteFile("/usr/kest/etc/switchvlan.conf", kSwitchVlan);
    WriteFile("/usr/kest/etc/switchvlan_guest.conf", kGuestSwitchVlan);
}

void InstallStubs()
{
    for (const char* program : {"/usr/sbin/hyctl", "/sbin/start", "/sbin/stop"}) StubPrograms::Install(program);
}

void Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult result = RunProgram(argv);
    // On failure the arguments and the captured output are printed. The ASSERT returns only from
    // Ip, not from its caller.
    ASSERT_EQ(result.exit_code, 0) << ::testing::PrintToString(args) << ": " << result.output;
}

void MakeBridge(const std::string& bridge, const std::vector<std::string>& members)
{
    Ip({"link", "add", bridge, "type", "bridge"});
    for (std::size_t i = 0; i < members.size(); ++i) {
        // The peer name is "p", the bridge name and the member index; for example, member 0 of
        // br-lan gets the peer pbr-lan0. Such a name must stay within the kernel's 15-character
        // interface-name limit.
        const std::string peer = "p" + bridge + std::to_string(i);
        Ip({"link", "add", members[i], "type", "veth", "peer", "name", peer});
        // Only the member end joins the bridge; the peer stays outside it. No link is set up, so
        // everything is left down.
        Ip({"link", "set", members[i], "master", bridge});
    }
}

bool IsUp(const std::string& ifname)
{
    // The sysfs flags file holds hex text such as 0x1003, which stoul with base 16 accepts along
    // with its prefix. Here 0x1003 & IFF_UP is nonzero, so the interface counts as up.
    const std::string flags = ReadFile("/sys/class/net/" + ifname + "/flags");
    return (std::stoul(flags, nullptr, 16) & IFF_UP) != 0;
}

}  // namespace kest::test::hyd
