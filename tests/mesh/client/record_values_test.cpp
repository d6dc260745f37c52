// The client records as values: every record filled, read back and written
// again to the same bytes; the widths the records keep their enumerations
// in; the MAC order that keys topology maps; the custom topology modes; the
// management password wiped when a record lets go of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "kestmesh/client/custom_topology.hpp"
#include "kestmesh/client/join_network.hpp"
#include "kestmesh/client/led_config.hpp"
#include "kestmesh/client/mesh_status.hpp"
#include "kestmesh/client/node_data.hpp"
#include "kestmesh/client/node_info.hpp"
#include "kestmesh/client/scan_result.hpp"
#include "kestmesh/client/setup_node.hpp"
#include "kestmesh/client/system_update_progress.hpp"
#include "kestmesh/device/device_info.hpp"
#include "kestmesh/utils/system_utilization.hpp"
#include "record_bytes.hpp"

namespace {

namespace SDK = KEST::MESH::SDK;
namespace Client = KEST::MESH::SDK::Client;
using kest::test::records::Decode;
using kest::test::records::Encode;
using kest::test::records::Hex;

// Six octets that differ only in the last one, so each call gives a distinct address and a
// distinct encoding.
ether_addr Ether(unsigned char last)
{
    ether_addr a{};
    const unsigned char octets[6] = {0x00, 0x4b, 0x9e, 0x10, 0x20, last};
    std::memcpy(a.ether_addr_octet, octets, 6);
    return a;
}

// A link-local fe80:: address whose last byte is the argument; all other bytes are zero.
in6_addr In6(unsigned char last)
{
    in6_addr a{};
    a.s6_addr[0] = 0xfe;
    a.s6_addr[1] = 0x80;
    a.s6_addr[15] = last;
    return a;
}

// Filled so that every member differs from its zero value.
Client::ScanResult FullScanResult()
{
    Client::ScanResult r;
    r.wire_entries.push_back({"os", "unique", "serial", "7.1", 42, 3, Ether(1), In6(2), 7784, 99, true, 4, 5});
    Client::WirelessScanReplyEntry w;
    w.text1 = "w";
    w.mac = Ether(3);
    // These values need more than 32 bits, a sign, or the top of their range, so any narrowing or
    // sign change along the way would alter the bytes read back.
    w.long1 = 1ull << 40;
    w.number1 = -7;
    w.short1 = 65535;
    w.byte1 = 1;
    w.text2 = "t";
    w.byte2 = 2;
    w.byte3 = 3;
    w.byte4 = 4;
    w.byte5 = 255;
    // Two equal entries: the first is written with its class preamble and the second without, so
    // both forms are read back.
    r.wireless_entries = {w, w};
    r.legacy_wireless_entries.push_back({"a", "b", Ether(4), 8, 9, 10});
    return r;
}

Client::SetupNodeProgress FullSetupProgress()
{
    Client::SetupNodeProgress p;
    p.code = Client::SETUP_IN_PROGRESS;
    Client::WirelessSetupNodeProgress w;
    w.name = "n";
    w.serial = "s";
    w.bssid = Ether(5);
    w.percentage = 90;
    w.step = SDK::MESH_SETUP_STEP_UPGRADE_DOWNLOADING;
    w.status = SDK::MESH_SETUP_STATUS_UPGRADE_DOWNLOADING;
    w.error_code = SDK::MESH_SETUP_ERROR_UPGRADE_FAILED;
    w.upgrade_version = "7.2";
    w.signal_strength = -70;
    p.wireless_progress.push_back(w);
    // The cast copies only the WireSetupNodeProgress part of w, so the wire list gets the shared
    // fields with the same values.
    p.wire_progress.push_back(static_cast<const Client::WireSetupNodeProgress&>(w));
    return p;
}

Client::JoinNetworkInfo FullJoinNetworkInfo()
{
    Client::JoinNetworkInfo j;
    j.text1 = "1";
    j.ipv6_address = In6(6);
    j.short1 = 2;
    j.number1 = -3;
    j.byte1 = 4;
    j.text2 = "2";
    j.text3 = "3";
    // Each call makes a new random key, which is why the value check further down encodes one
    // saved instance instead of calling this twice.
    j.key = SDK::AES_256_KEY::GenRandomKey();
    j.text4 = "4";
    j.text5 = "5";
    j.numbers = {1, 2, 3};
    j.text6 = "6";
    j.text7 = "7";
    j.text8 = "8";
    return j;
}

Client::JoinReturnInfo FullJoinReturnInfo()
{
    Client::JoinReturnInfo j;
    j.text1 = "1";
    j.number1 = 2;
    j.byte1 = 3;
    j.text2 = "2";
    j.text3 = "3";
    j.mac = Ether(7);
    j.macs_by_name = {{"a", Ether(8)}, {"b", Ether(9)}};
    j.macs = {Ether(10), Ether(11)};
    j.ipv6_address = In6(12);
    j.short1 = 13;
    j.short2 = 14;
    j.band_macs1 = {{SDK::WIFI_BAND_2G, Ether(15)}, {SDK::WIFI_BAND_5G, Ether(16)}};
    j.band_macs2 = {{SDK::WIFI_BAND_NONE, Ether(17)}};
    j.number2 = -18;
    j.numbers = {19};
    return j;
}

Client::NetworkInfo FullNetworkInfo()
{
    Client::NetworkInfo n;
    n.uplink.byte1 = 1;
    n.uplink.wireless_uplinks.push_back({Ether(20), Client::WIRELESS_UPLINK_CODE_2G, 1, 2, 3, 4});
    n.radios.push_back({Client::WIFI_RADIO_CODE_5G, 1, 2, 3, 4, 5});
    // Ports are keyed by type and index; the two entries differ in both, and also in their link
    // flag.
    n.ports[{kest::net::PORT_TYPE_WAN, 0}] = {1000, true};
    n.ports[{kest::net::PORT_TYPE_LAN, 2}] = {100, false};
    return n;
}

Client::Device FullDevice()
{
    Client::Device d;
    d.text1 = "1";
    d.text10 = "10";
    d.code = Client::DEVICE_CODE_WIRELESS;
    // Two strings are given out of order, so the round trip covers a member that the layout tests
    // write as a set.
    d.strings = {"b", "a"};
    Client::WirelessData w;
    w.long1 = 1;
    w.long7 = 7;
    w.text1 = "w";
    w.byte1 = 2;
    w.text2 = "x";
    w.number1 = -3;
    // All three optional parts are filled here, while the second device in the round trip is a
    // default Device, so both present and absent optionals are read back.
    d.wireless_data = w;
    d.ssdp_data = Client::SsdpData{"s1", "s2", "s3"};
    d.user_define_data = Client::UserDefineData{"u1", "u2"};
    return d;
}

Client::RepeaterAccessInfo FullAccess()
{
    Client::RepeaterAccessInfo r;
    r.number1 = 1;
    r.text1 = "t";
    r.ipv6_address = In6(21);
    // This is longer than the in-object buffer of common std::string implementations, so the
    // password lives on the heap; the wipe test covers a short one.
    r.password = "secret-password-longer-than-sso";
    r.port = 5001;
    return r;
}

// Encodes, reads back and encodes again; equal hex means that nothing the reader dropped or
// changed shows up in the bytes. Comparing hex text, tagged with what, keeps failure messages
// readable.
template <class T>
void ExpectStableBytes(const T& value, const char* what)
{
    const std::string once = Encode(value);
    const std::string twice = Encode(Decode<T>(once));
    EXPECT_EQ(Hex(twice), Hex(once)) << what;
    // Every payload here, including a bare map or a vector of records, opens with the top-level
    // class preamble: tracking level 0 in one byte, then class version 0 in four.
    EXPECT_EQ(Hex(once.substr(0, 5)), "0000000000") << what;
}

}  // namespace

TEST(ClientRecordValuesTest, EveryRecordReadsBackToTheSameBytes)
{
    ExpectStableBytes(FullScanResult(), "ScanResult");
    ExpectStableBytes(Client::SetupNodeInfo{{{"a", "b"}}, {{"c", "d", "e"}}}, "SetupNodeInfo");
    ExpectStableBytes(FullSetupProgress(), "SetupNodeProgress");
    ExpectStableBytes(Client::WPSResultInfo{Client::WPS_RESULT_TIMEOUT, "a", "b"}, "WPSResultInfo");
    ExpectStableBytes(FullJoinNetworkInfo(), "JoinNetworkInfo");
    ExpectStableBytes(FullJoinReturnInfo(), "JoinReturnInfo");
    ExpectStableBytes(std::map<unsigned int, Client::NodeInfo>{{0, {0, 1, 2, "a", "u", "v", "b", 3}}}, "NodeInfo");
    ExpectStableBytes(std::map<unsigned int, Client::NodeMACInfo>{{1, {{Ether(1), Ether(2)}, {Ether(3)}}}},
                      "NodeMACInfo");
    ExpectStableBytes(std::map<unsigned int, Client::RepeaterAccessInfo>{{2, FullAccess()}}, "RepeaterAccessInfo");
    ExpectStableBytes(std::vector<Client::NodeCapability>{{1, 2}, {-3, 4}}, "NodeCapability");
    Client::MeshSystemStatus status;
    status.status = Client::MESH_SYSTEM_STATUS_PAUSE;
    status.status_msg = Client::MESH_SYSTEM_STATUS_MSG_WIFI_BUTTON_PRI_DISABLED;
    status.nodes = {{1, Client::NETWORK_STATUS_OFFLINE, Client::NODE_STATUS_ERROR, Client::NODE_STATUS_MSG_OFFLINE},
                    {2, Client::NETWORK_STATUS_ONLINE, Client::NODE_STATUS_GOOD, Client::NODE_STATUS_MSG_GOOD}};
    ExpectStableBytes(status, "MeshSystemStatus");
    ExpectStableBytes(std::map<std::string, Client::SystemUtilization>{{"n", {50, 1, 2, 3}}}, "SystemUtilization");
    ExpectStableBytes(std::map<std::string, Client::NetworkInfo>{{"a", FullNetworkInfo()}, {"b", FullNetworkInfo()}},
                      "NetworkInfo");
    ExpectStableBytes(std::map<std::string, std::vector<Client::Device>>{{"n", {FullDevice(), Client::Device{}}}},
                      "Device");
    ExpectStableBytes(std::map<unsigned int, Client::LedConfig>{{1, {SDK::LED_MODE_SCHEDULE, std::string(168, '1')}}},
                      "LedConfig");
    ExpectStableBytes(std::map<unsigned int, bool>{{1, true}, {2, false}}, "blinking");
    ExpectStableBytes(std::map<unsigned int, Client::CustomTopologySetInfo>{{1, {Client::CUSTOM_TOPOLOGY_CODE_ETHERNET, 2}}},
                      "CustomTopologySetInfo");
    ExpectStableBytes(std::map<unsigned int, Client::CustomTopologyListInfo>{{1, {Client::CUSTOM_TOPOLOGY_CODE_WIRELESS, 3}}},
                      "CustomTopologyListInfo");
    ExpectStableBytes(std::map<unsigned int, Client::CustomTopologyScanResultInfo>{{1, {{{1, 2}, {3, 4}}}}},
                      "CustomTopologyScanResultInfo");
    ExpectStableBytes(Client::SystemUpdateProgress{"a", "b", 1, -2, 3, "c", "d"}, "SystemUpdateProgress");
    // Mac keys and values are written as their text.
    ExpectStableBytes(std::map<std::string, std::map<SDK::Mac, SDK::Mac>>{
                          {"n", {{SDK::Mac("00:4b:9e:00:00:01"), SDK::Mac("00:4b:9e:00:00:02")}}}},
                      "topology");

    // The values themselves survive, not just the bytes.
    const auto join = FullJoinNetworkInfo();
    EXPECT_EQ(Decode<Client::JoinNetworkInfo>(Encode(join)).key.GetData(), join.key.GetData());
    const auto access = Decode<std::map<unsigned int, Client::RepeaterAccessInfo>>(
        Encode(std::map<unsigned int, Client::RepeaterAccessInfo>{{2, FullAccess()}}));
    EXPECT_EQ(access.at(2).password, "secret-password-longer-than-sso");
    EXPECT_EQ(access.at(2).port, 5001);
}

TEST(ClientRecordValuesTest, EnumerationsKeepTheirWidthsInMemory)
{
    // 16-bit codes of the status and setup records, the 8-bit topology code,
    // 32-bit codes elsewhere; all are 4 bytes on the wire.
    static_assert(sizeof(Client::NETWORK_STATUS) == 2);
    static_assert(sizeof(Client::NODE_STATUS) == 2);
    static_assert(sizeof(Client::NODE_STATUS_MSG) == 2);
    static_assert(sizeof(Client::MESH_SYSTEM_STATUS) == 2);
    static_assert(sizeof(Client::MESH_SYSTEM_STATUS_MSG) == 2);
    static_assert(sizeof(Client::ERROR_CODE) == 2);
    static_assert(sizeof(SDK::MESH_SETUP_STEP) == 2);
    static_assert(sizeof(SDK::MESH_SETUP_STATUS) == 2);
    static_assert(sizeof(SDK::MESH_SETUP_ERROR_CODE) == 2);
    // One byte in memory but four on the wire; the layout tests show a reader keeping only the low
    // 8 bits.
    static_assert(sizeof(Client::CUSTOM_TOPOLOGY_CODE) == 1);
    static_assert(sizeof(Client::WPS_RESULT) == 4);
    static_assert(sizeof(Client::DEVICE_CODE) == 4);
    static_assert(sizeof(SDK::LED_MODE) == 4);
    static_assert(sizeof(SDK::WIFI_BAND) == 4);
    // A 16-bit code with its top bit set is still written without sign.
    Client::NodeStatus node{1, Client::NETWORK_STATUS_ONLINE, static_cast<Client::NODE_STATUS>(0xffff),
                            Client::NODE_STATUS_MSG_GOOD};
    // In the encoded vector, the first 13 bytes are its preamble, count and a zero word, and the
    // next 5 are the NodeStatus preamble. Then come 4 bytes each for the id and the network
    // status, so the node status starts at byte 26, which is hex offset 52. 0xffff must come out
    // as ffff0000, zero-extended; sign extension would give ffffffff.
    EXPECT_EQ(Hex(Encode(std::vector<Client::NodeStatus>{node})).substr(52, 8), "ffff0000");
}

TEST(ClientRecordValuesTest, MacValuesOrderByTheirText)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Each case gives two texts and whether the first orders before the second. The last case
    // shows bytes compared as unsigned: 'z' is 0x7a, while 0xff would be negative as a signed
    // char.
    const Case cases[] = {
        {"00:4b:9e:00:00:01", "00:4b:9e:00:00:02", true},
        {"00:4b:9e:00:00:02", "00:4b:9e:00:00:01", false},
        {"00:4b:9e:00:00:0a", "00:4b:9e:00:00:0b", true},
        {"00:4b", "00:4b:9e:00:00:01", true},  // a prefix orders first
        {"00:4b:9e:00:00:01", "00:4b", false},
        {"00:4b:9e:00:00:01", "00:4b:9e:00:00:01", false},
        {"zz", "\xff", true},  // bytes compare unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SDK::Mac(c.a) < SDK::Mac(c.b), c.less) << c.a << " < " << c.b;
    }
    // The entries are inserted in reverse order; a std::map keyed by Mac iterates by text, so the
    // ...01 entry comes first.
    const std::map<SDK::Mac, int> ordered = {{SDK::Mac("00:4b:9e:00:00:02"), 2}, {SDK::Mac("00:4b:9e:00:00:01"), 1}};
    EXPECT_EQ(ordered.begin()->second, 1);
}

TEST(ClientRecordValuesTest, CustomTopologyModes)
{
    using Link = Client::CustomTopologyLink;
    struct Case {
        std::vector<Link> links;
        int mode;
    };
    const Link wireless0{1, Link::kWireless, 0};
    const Link wireless3{1, Link::kWireless, 3};
    const Link wireless4{1, Link::kWireless, 4};
    const Link ether{1, Link::kEthernet, 0};
    // The table is the whole contract tested for GetMode. No links give 0, and wireless links
    // whose third value is 0 or 3 give 1. A single Ethernet link gives 2. A wireless link with 4,
    // a mix of kinds, or two Ethernet links give -1.
    const Case cases[] = {
        {{}, 0},
        {{wireless0, wireless3}, 1},
        {{ether}, 2},
        {{wireless4}, -1},
        {{wireless0, ether}, -1},
        {{ether, ether}, -1},
    };
    for (const auto& c : cases) {
        // A fresh config for each case, so no links carry over from the case before.
        Client::CustomTopologyConfig config;
        config.links = c.links;
        EXPECT_EQ(config.GetMode(), c.mode) << c.links.size() << " links";
    }
}

TEST(ClientRecordValuesTest, NodeCodesConvertToSystemCodes)
{
    EXPECT_EQ(Client::NodeStatusToMeshSystemStatus(Client::NODE_STATUS_ERROR), Client::MESH_SYSTEM_STATUS_ERROR);
    EXPECT_EQ(Client::NodeStatusToMeshSystemStatus(Client::NODE_STATUS_UNKNOWN), Client::MESH_SYSTEM_STATUS_UNKNOWN);
    // A code with no named counterpart falls back to MESH_SYSTEM_STATUS_UNKNOWN.
    EXPECT_EQ(Client::NodeStatusToMeshSystemStatus(static_cast<Client::NODE_STATUS>(9)),
              Client::MESH_SYSTEM_STATUS_UNKNOWN);
    // Pairs of node message code and expected system message code: 0 and 4 stay as they are, 5, 6
    // and 10 move up by two, and 11, 12 and anything beyond, 300 here, all become 15.
    const int messages[][2] = {{0, 0}, {4, 4}, {5, 7}, {6, 8}, {10, 12}, {11, 15}, {12, 15}, {300, 15}};
    for (const auto& m : messages) {
        EXPECT_EQ(Client::NodeStatusMsgToMeshSystemStatusMsg(static_cast<Client::NODE_STATUS_MSG>(m[0])), m[1])
            << m[0];
    }
}

TEST(ClientRecordValuesTest, DeviceInfoCopiesThePartsThatArePresent)
{
    kest::device::Device device;
    device.text3 = "phone";
    device.code = kest::device::DEVICE_CODE_WIRELESS;
    device.strings = {"x"};
    device.ssdp_data = kest::device::SsdpData{"a", "b", "c"};
    // Built from an id and a kest::device::Device; the parts set on the source are copied, and the
    // optional parts left unset stay absent.
    const SDK::Device::DeviceInfo info(7, device);
    EXPECT_EQ(info.id, 7u);
    EXPECT_EQ(info.device.text3, "phone");
    EXPECT_EQ(info.device.strings, std::set<std::string>{"x"});
    ASSERT_TRUE(info.device.ssdp_data.has_value());
    EXPECT_EQ(info.device.ssdp_data->text3, "c");
    EXPECT_FALSE(info.device.wireless_data.has_value());
    EXPECT_FALSE(info.device.user_define_data.has_value());

    // A default-constructed SystemUtilization starts with every figure at zero.
    const SDK::SystemUtilization figures;
    EXPECT_EQ(figures.cpu_load, 0);
    EXPECT_EQ(figures.memory_used, 0u);
    EXPECT_EQ(figures.memory_size, 0u);
    EXPECT_EQ(figures.memory_reserved, 0u);
}

TEST(ClientRecordSecretTest, PasswordIsWipedWhenTheRecordLetsGoOfIt)
{
    // A short password lives inside the record itself: after destruction its
    // storage must hold no trace of it.
    alignas(Client::RepeaterAccessInfo) unsigned char storage[sizeof(Client::RepeaterAccessInfo)];
    auto* record = new (storage) Client::RepeaterAccessInfo();
    record->password = "hunter2";
    record->~RepeaterAccessInfo();
    // The whole of the storage is scanned, wherever inside it the string keeps its characters.
    const std::string raw(reinterpret_cast<const char*>(storage), sizeof storage);
    EXPECT_EQ(raw.find("hunter2"), std::string::npos);

    // Moving leaves no copy behind in the source's buffer.
    Client::RepeaterAccessInfo source;
    source.password = "hunter2";
    Client::RepeaterAccessInfo target(std::move(source));
    EXPECT_EQ(target.password, "hunter2");
    // The moved-from string's buffer is read up to its capacity, so a copy left past its new end
    // would also be found.
    EXPECT_EQ(std::string(source.password.data(), source.password.capacity()).find("hunter2"), std::string::npos);

    Client::RepeaterAccessInfo assigned;
    assigned = std::move(target);
    EXPECT_EQ(assigned.password, "hunter2");
    // Move assignment must leave the source's buffer as free of the password as the move
    // constructor does.
    EXPECT_EQ(std::string(target.password.data(), target.password.capacity()).find("hunter2"), std::string::npos);

    // A long password on the heap is zeroed before the buffer is released.
    std::string long_text(64, 'p');
    // The pointer and capacity are kept from before the wipe, so the check looks at the very bytes
    // the string held.
    const char* buffer = long_text.data();
    const std::size_t capacity = long_text.capacity();
    Client::WipeString(long_text);
    EXPECT_TRUE(long_text.empty());
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == '\0'; }));
}
