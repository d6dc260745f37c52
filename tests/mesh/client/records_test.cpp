// Byte layout of the client records in "ay" payloads: the worked examples,
// where the class preambles fall when a type first occurs deep inside a
// record, enumerations in 4 bytes whatever their width, and replies that end
// early or carry address counts larger than the address.
#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>

#include <cstring>
#include <map>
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
#include "record_bytes.hpp"

namespace {

namespace SDK = KEST::MESH::SDK;
namespace Client = KEST::MESH::SDK::Client;
using boost::archive::archive_exception;
using kest::test::records::Compact;
using kest::test::records::Decode;
using kest::test::records::DecodeFailure;
using kest::test::records::EncodeHex;
using kest::test::records::Hex;
using kest::test::records::Unhex;

// A class preamble: tracking level 0, class version 0.
const std::string P = "0000000000 ";

// Needs at least 12 hex digits once spaces and bars are removed; the first six bytes become the
// octets.
ether_addr Ether(const std::string& hex)
{
    ether_addr a{};
    const std::string bytes = Unhex(hex);
    std::memcpy(a.ether_addr_octet, bytes.data(), 6);
    return a;
}

// Works the same way for an IPv6 address, from 32 hex digits.
in6_addr In6(const std::string& hex)
{
    in6_addr a{};
    const std::string bytes = Unhex(hex);
    std::memcpy(a.s6_addr, bytes.data(), 16);
    return a;
}

std::string OctetsHex(const ether_addr& a)
{
    return Hex(std::string(reinterpret_cast<const char*>(a.ether_addr_octet), 6));
}

// Each field has its own byte pattern, so the layout test can tell them apart: 0x01020304 must
// appear as 04030201, least significant byte first.
Client::WireScanReplyEntry WiredEntry()
{
    Client::WireScanReplyEntry e;
    e.os_name = "o";
    e.unique = "u";
    e.serial = "s";
    e.os_version = "v";
    e.os_build_num = 0x01020304;
    e.os_update_num = 5;
    e.mac_address = Ether("004b9e010203");
    e.ipv6_address = In6("fe800000000000000000000000000001");
    e.access_port = 7784;
    e.uptime = 1000;
    e.country_compatibility = true;
    e.flag1 = 2;
    e.flag2 = 3;
    return e;
}

// An empty list of records takes 13 bytes: its preamble, a count of zero and a zero word.
const std::string kEmptyList = P + "00000000 00000000 ";

}  // namespace

TEST(ClientRecordLayoutTest, WpsResultIsTheNineteenBytesOfTheExample)
{
    Client::WPSResultInfo info;
    info.code = static_cast<Client::WPS_RESULT>(2);
    info.text1 = "ab";
    // 19 bytes: the 5-byte preamble, the code in 4 bytes, "ab" as a 4-byte length 2 followed by
    // its two bytes, and the empty second text as a length of zero.
    EXPECT_EQ(EncodeHex(info), Compact("00 00 00 00 00 | 02 00 00 00 | 02 00 00 00 61 62 | 00 00 00 00"));
}

TEST(ClientRecordLayoutTest, ScanResultWithOneWiredEntryIntroducesEachTypeOnce)
{
    Client::ScanResult empty;
    EXPECT_EQ(EncodeHex(empty), Compact(P + kEmptyList + kEmptyList + kEmptyList));
    // 44 bytes: 5 for the record's preamble plus 13 for each of its three empty lists.
    EXPECT_EQ(EncodeHex(empty).size(), 44u * 2);

    Client::ScanResult result;
    result.wire_entries.push_back(WiredEntry());
    // After the entry's preamble come the four one-letter texts in the order o, s, u, v, each as
    // length 1 and a byte. Next are the build number 0x01020304 in 4 bytes and the update number
    // in 1. Each address has its preamble and a byte count, 6 and then 16 (10). 7784 is 0x1e68,
    // written 681e, and 1000 fills 8 bytes. The three one-byte fields and the two empty lists end
    // the payload.
    const std::string expected = P +                   // ScanResult
                                 P + "01000000 00000000 " +  // list of wired entries
                                 P +                         // WireScanReplyEntry
                                 "01000000 6f 01000000 73 01000000 75 01000000 76 "  // serial before unique
                                 "04030201 05 " +
                                 P + "06000000 004b9e010203 " +                          // ether_addr
                                 P + "10000000 fe800000000000000000000000000001 " +  // in6_addr
                                 "681e e803000000000000 01 02 03 " + kEmptyList + kEmptyList;
    EXPECT_EQ(EncodeHex(result), Compact(expected));

    // Reading the hand-written bytes also checks the reader: serial and unique must land in their
    // own fields despite the order they are written in.
    const auto back = Decode<Client::ScanResult>(Unhex(expected));
    ASSERT_EQ(back.wire_entries.size(), 1u);
    EXPECT_EQ(back.wire_entries[0].unique, "u");
    EXPECT_EQ(back.wire_entries[0].serial, "s");
    EXPECT_EQ(back.wire_entries[0].access_port, 7784);
    EXPECT_EQ(OctetsHex(back.wire_entries[0].mac_address), "004b9e010203");
}

TEST(ClientRecordLayoutTest, FirstAddressOfTheArchiveCarriesThePreambleWhereverItIs)
{
    // With no wired entry, the first wireless entry's MAC introduces
    // ether_addr; the legacy entry after it does not.
    Client::ScanResult result;
    // With no wired entry, ether_addr first occurs in the wireless entry. There -1 appears as
    // ffffffff, short1 as 0200 in two bytes, and the empty text2 as a zero length between the byte
    // fields.
    Client::WirelessScanReplyEntry wireless;
    wireless.text1 = "A";
    wireless.mac = Ether("aabbccddeeff");
    wireless.long1 = 1;
    wireless.number1 = -1;
    wireless.short1 = 2;
    wireless.byte1 = 3;
    wireless.byte2 = 4;
    wireless.byte3 = 5;
    wireless.byte4 = 6;
    wireless.byte5 = 7;
    result.wireless_entries.push_back(wireless);
    Client::LegacyWirelessScanReplyEntry legacy;
    // The legacy entry's MAC comes after ether_addr was introduced, so it carries only its count
    // 06 and the octets.
    legacy.mac = Ether("010203040506");
    result.legacy_wireless_entries.push_back(legacy);
    const std::string expected = P + kEmptyList + P + "01000000 00000000 " + P + "01000000 41 " + P +
                                 "06000000 aabbccddeeff 0100000000000000 ffffffff 0200 03 00000000 04 05 06 07 " +
                                 P + "01000000 00000000 " + P +
                                 "00000000 00000000 06000000 010203040506 0000000000000000 00 00";
    EXPECT_EQ(EncodeHex(result), Compact(expected));
}

TEST(ClientRecordLayoutTest, JoinNetworkInfoKeyAndNumberList)
{
    Client::JoinNetworkInfo info;
    info.text1 = "a";
    info.ipv6_address = In6("00000000000000000000000000000001");
    info.short1 = 0x1234;
    info.number1 = -2;
    info.byte1 = 9;
    std::vector<unsigned char> key(32);
    for (unsigned i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
    // Key bytes run from 0 to 31, so any reordering inside the key is visible in its 32-byte run
    // (count 0x20).
    info.key.SetData(key);
    info.numbers = {7};
    const std::string key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f ";
    // 0x1234 is written 3412 and -2 as feffffff. The number list has no preamble and no zero word,
    // just the count 1 and the value 7.
    const std::string expected = P + "01000000 61 " + P + "10000000 00000000000000000000000000000001 3412 feffffff 09 " +
                                 "00000000 00000000 " + P + "20000000 " + key_hex +
                                 "00000000 00000000 01000000 07000000 00000000 00000000 00000000";
    EXPECT_EQ(EncodeHex(info), Compact(expected));

    // An empty list of numbers is its count alone.
    info.numbers.clear();
    // After the key come the two empty texts, the count 0 of the numbers with no elements, and the
    // three remaining empty texts: six zero words in all.
    EXPECT_NE(EncodeHex(info).find(Compact(key_hex + "00000000 00000000 00000000 00000000 00000000 00000000")),
              std::string::npos);

    const auto back = Decode<Client::JoinNetworkInfo>(Unhex(expected));
    EXPECT_EQ(back.key.GetData(), key);
    EXPECT_EQ(back.numbers, std::vector<std::uint32_t>{7});
}

TEST(ClientRecordLayoutTest, JoinReturnInfoMapsShareTheirPreambles)
{
    Client::JoinReturnInfo info;
    info.mac = Ether("010203040506");
    info.macs_by_name = {{"x", Ether("0a0a0a0a0a0a")}};
    info.band_macs1 = {{SDK::WIFI_BAND_NONE, Ether("111111111111")}};
    info.band_macs2 = {{SDK::WIFI_BAND_5G, Ether("222222222222")}};
    // After the five leading scalars, the first MAC introduces ether_addr. Map and pair preambles
    // precede the first entry of a map type, and the MACs inside maps then carry only their count.
    const std::string expected = P + "00000000 00000000 00 00000000 00000000 " + P + "06000000 010203040506 " +
                                 P + "01000000 00000000 " + P + "01000000 78 06000000 0a0a0a0a0a0a " +  // no ether P
                                 P + "00000000 00000000 " +                                       // macs
                                 P + "10000000 00000000000000000000000000000000 0000 0000 " +       // in6, shorts
                                 P + "01000000 00000000 " + P + "ffffffff 06000000 111111111111 " +  // band -1
                                 "01000000 00000000 03000000 06000000 222222222222 " +  // same map type: no P
                                 "00000000 00000000";
    EXPECT_EQ(EncodeHex(info), Compact(expected));

    const auto back = Decode<Client::JoinReturnInfo>(Unhex(expected));
    // Reading back must find the key -1 as WIFI_BAND_NONE, not as some other band.
    ASSERT_EQ(back.band_macs1.count(SDK::WIFI_BAND_NONE), 1u);
    EXPECT_EQ(OctetsHex(back.band_macs1.at(SDK::WIFI_BAND_NONE)), "111111111111");
    EXPECT_EQ(OctetsHex(back.macs_by_name.at("x")), "0a0a0a0a0a0a");
}

TEST(ClientRecordLayoutTest, SetupRequestWritesEachPreambleOnce)
{
    Client::SetupNodeInfo info;
    info.wireless_nodes = {{"a", "b"}, {"c", "d"}};
    info.wire_nodes = {{"e", "f", "g"}};
    // The record's preamble comes first, then the wireless list's, then the element preamble on
    // the first entry only. The wire list is another list type with another element type, so both
    // get fresh preambles.
    const std::string expected = P + P + "02000000 00000000 " + P + "01000000 61 01000000 62 " +
                                 "01000000 63 01000000 64 " + P + "01000000 00000000 " + P +
                                 "01000000 65 01000000 66 01000000 67";
    EXPECT_EQ(EncodeHex(info), Compact(expected));
}

TEST(ClientRecordLayoutTest, SetupProgressCodesTravelInFourBytes)
{
    Client::SetupNodeProgress progress;
    progress.code = Client::SETUP_IN_PROGRESS;
    Client::WirelessSetupNodeProgress node;
    node.name = "n";
    node.bssid = Ether("004b9e000001");
    node.percentage = 32;
    node.step = SDK::MESH_SETUP_STEP_JOINING;
    node.status = SDK::MESH_SETUP_STATUS_IN_PROGRESS;
    node.error_code = SDK::MESH_SETUP_ERROR_NO_PATCH_DOWNLOAD;
    node.signal_strength = -60;
    progress.wireless_progress.push_back(node);
    // SETUP_IN_PROGRESS travels as 03000000, and each 16-bit setup code takes 4 bytes too.
    // Percentage 32 is 20000000, and signal strength -60 is c4ffffff.
    const std::string expected = P + "03000000 " + P + "01000000 00000000 " + P + "01000000 6e 00000000 " + P +
                                 "06000000 004b9e000001 20000000 05000000 01000000 0f000000 00000000 c4ffffff " +
                                 kEmptyList;
    EXPECT_EQ(EncodeHex(progress), Compact(expected));
    const auto back = Decode<Client::SetupNodeProgress>(Unhex(expected));
    ASSERT_EQ(back.wireless_progress.size(), 1u);
    EXPECT_EQ(back.wireless_progress[0].signal_strength, -60);
    EXPECT_EQ(back.wireless_progress[0].error_code, SDK::MESH_SETUP_ERROR_NO_PATCH_DOWNLOAD);
}

TEST(ClientRecordLayoutTest, PlainNumberListsAndEmptyMaps)
{
    // A vector of plain numbers has no preamble and no zero word: just the count, then each value
    // in 4 bytes.
    EXPECT_EQ(EncodeHex(std::vector<std::uint32_t>{7, 9}), "020000000700000009000000");
    EXPECT_EQ(EncodeHex(std::vector<std::uint32_t>{}), "00000000");
    // An empty map still writes its own preamble, count and zero word, whatever its value type;
    // the element's preamble appears only with a first element.
    const std::string empty_map = Compact(P + "00000000 00000000");
    EXPECT_EQ(EncodeHex(std::map<std::uint32_t, bool>{}), empty_map);
    EXPECT_EQ(EncodeHex(std::map<std::uint32_t, Client::LedConfig>{}), empty_map);
    EXPECT_EQ(EncodeHex(std::map<std::uint32_t, Client::CustomTopologySetInfo>{}), empty_map);
    EXPECT_EQ(EncodeHex(std::map<std::string, Client::NetworkInfo>{}), empty_map);
}

TEST(ClientRecordLayoutTest, NodeMapsIntroducePairAndRecordInTheFirstEntryOnly)
{
    Client::NodeInfo first;
    first.id = 1;
    first.build_num = 42;
    first.nano_num = 3;
    first.unique = "u";
    first.product_version = "7.1";
    first.long1 = 9;
    Client::NodeInfo second = first;
    second.id = 2;
    const std::string body = "2a000000 03 00000000 01000000 75 03000000 372e31 00000000 0900000000000000 ";
    // The first entry carries the pair preamble before key 1 and the NodeInfo preamble before its
    // id. The second entry is just key 2, id 2 and the same body. In the body, 42 is 2a000000, the
    // nano number takes one byte, and "7.1" is a length of 3 and its three bytes.
    const std::string expected = P + "02000000 00000000 " + P + "01000000 " + P + "01000000 " + body +
                                 "02000000 02000000 " + body;
    const std::map<std::uint32_t, Client::NodeInfo> nodes = {{1, first}, {2, second}};
    EXPECT_EQ(EncodeHex(nodes), Compact(expected));
    const auto back = Decode<std::map<std::uint32_t, Client::NodeInfo>>(Unhex(expected));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at(2).product_version, "7.1");
}

TEST(ClientRecordLayoutTest, DevicesIntroduceSetAndOptionalTypesOnce)
{
    Client::Device bare;
    Client::Device ssdp;
    ssdp.code = Client::DEVICE_CODE_WIRED;
    ssdp.ssdp_data = Client::SsdpData{"a", "", ""};
    const std::map<std::string, std::vector<Client::Device>> devices = {{"n", {bare, ssdp}}};
    std::string ten_strings;
    for (int i = 0; i < 10; ++i) ten_strings += "00000000 ";
    // The first device brings in the Device type, the set type and three optional types, each
    // optional absent as a single 00 after its preamble. The second device needs none of these
    // preambles: its code is 01000000 and its empty set is bare. Then comes 00 for the absent
    // first optional and 01 for the present SsdpData, whose own preamble appears here for the
    // first time.
    const std::string expected = P + "01000000 00000000 " + P + "01000000 6e " + P + "02000000 00000000 " + P +
                                 ten_strings + "00000000 " + P + "00000000 00000000 " +  // code, empty set
                                 P + "00 " + P + "00 " + P + "00 " +  // three absent optionals
                                 ten_strings + "01000000 00000000 00000000 " +  // second: no preambles
                                 "00 01 00000000 " + P + "01000000 61 00000000 00000000 00";
    EXPECT_EQ(EncodeHex(devices), Compact(expected));
    const auto back = Decode<std::map<std::string, std::vector<Client::Device>>>(Unhex(expected));
    ASSERT_EQ(back.at("n").size(), 2u);
    EXPECT_FALSE(back.at("n")[0].ssdp_data.has_value());
    ASSERT_TRUE(back.at("n")[1].ssdp_data.has_value());
    EXPECT_EQ(back.at("n")[1].ssdp_data->text1, "a");
    EXPECT_FALSE(back.at("n")[1].wireless_data.has_value());
}

TEST(ClientRecordLayoutTest, NetworkInfoUplinkPortsAndRadios)
{
    Client::NetworkInfo info;
    info.uplink.byte1 = 1;
    Client::WirelessUplink uplink;
    uplink.mac = Ether("aabbccddeeff");
    uplink.code = Client::WIRELESS_UPLINK_CODE_5G;
    uplink.byte1 = 1;
    uplink.long1 = 2;
    uplink.long2 = 3;
    uplink.short1 = 4;
    info.uplink.wireless_uplinks.push_back(uplink);
    Client::WifiRadio radio;
    radio.code = Client::WIFI_RADIO_CODE_5G;
    radio.long1 = 5;
    radio.number1 = 6;
    info.radios.push_back(radio);
    info.ports[kest::net::PORT_DEF{kest::net::PORT_TYPE_LAN, 1}] = kest::net::EthPort::LINK_INFO{1000, true};
    // The port's pair and PORT_DEF preambles come before type 0 and index 1, which takes two bytes
    // (0100). LINK_INFO follows with its preamble, speed 1000 as e8030000, and the link byte 01.
    const std::string expected =
        P + P + "01 " + P + "01000000 00000000 " + P + P + "06000000 aabbccddeeff 02000000 01 " +
        "0200000000000000 0300000000000000 0400 " + P + "01000000 00000000 " + P + "01000000 " +
        "0500000000000000 0000000000000000 0000000000000000 0000000000000000 06000000 " + P +
        "01000000 00000000 " + P + P + "00000000 0100 " + P + "e8030000 01";
    EXPECT_EQ(EncodeHex(info), Compact(expected));
    const auto back = Decode<Client::NetworkInfo>(Unhex(expected));
    ASSERT_EQ(back.ports.size(), 1u);
    EXPECT_EQ(back.ports.begin()->first.index, 1);
    EXPECT_EQ(back.ports.begin()->second.link_up, 1);
}

// The link byte is a byte value end to end: whatever the daemon sends comes
// back unchanged, and is written back as the same byte.
TEST(ClientRecordLayoutTest, LinkInfoCarriesItsByteUnchanged)
{
    using Ports = std::map<std::string, Client::NetworkInfo>;
    Client::NetworkInfo info;
    info.ports[kest::net::PORT_DEF{kest::net::PORT_TYPE_LAN, 2}] = kest::net::EthPort::LINK_INFO{100, 0x9f};
    const std::string bytes = kest::test::records::Encode(Ports{{"node", info}});
    // The last five bytes are the speed, 100 as 64000000, and the link byte 0x9f as it was set.
    ASSERT_EQ(Hex(bytes.substr(bytes.size() - 5)), "640000009f");
    const auto back = Decode<Ports>(bytes);
    EXPECT_EQ(back.at("node").ports.begin()->second.link_up, 0x9f);
    // Writing the decoded map again gives the same bytes, so the byte passed through the reader
    // unchanged.
    EXPECT_EQ(kest::test::records::Encode(back), bytes);
}

// The daemon may bump a record's class version; the reader takes the bytes
// that follow as before, wherever the preamble stands (top level, container,
// pair, element).
TEST(ClientRecordLayoutTest, ClassVersionsOtherThanZeroAreReadAndIgnored)
{
    std::map<std::uint32_t, Client::NodeInfo> nodes;
    nodes[3].id = 3;
    nodes[3].build_num = 1234;
    nodes[3].unique = "u";
    const std::string zero = kest::test::records::Encode(nodes);
    // Map, pair and record preambles are the first three 5-byte groups (the
    // pair's before the key, the record's after it).
    ASSERT_EQ(Hex(zero.substr(0, 5)), "0000000000");
    for (const std::string version : {"01000000", "ffffffff"}) {
        std::string bumped = zero;
        // The map preamble starts at 0, so its version is bytes 1-4. After its count and zero
        // word, the pair preamble starts at 13, with its version at 14. After the 4-byte key, the
        // record preamble starts at 22, with its version at 23.
        bumped.replace(1, 4, Unhex(version));                  // the map's
        bumped.replace(5 + 8 + 1, 4, Unhex(version));          // the pair's
        bumped.replace(5 + 8 + 5 + 4 + 1, 4, Unhex(version));  // the record's
        const auto back = Decode<std::map<std::uint32_t, Client::NodeInfo>>(bumped);
        ASSERT_EQ(back.size(), 1u) << version;
        EXPECT_EQ(back.at(3).build_num, 1234) << version;
        EXPECT_EQ(back.at(3).unique, "u") << version;
        // What the client writes is still version 0.
        EXPECT_EQ(kest::test::records::Encode(back), zero);
    }

    // A whole reply with version 1 on the top-level record and its lists.
    Client::ScanResult scan;
    scan.wire_entries.push_back(WiredEntry());
    std::string reply = kest::test::records::Encode(scan);
    // Offset 1 is the ScanResult's version; the wired list's preamble starts at 5, so offset 6 is
    // its version.
    reply.replace(1, 4, Unhex("01000000"));
    reply.replace(6, 4, Unhex("01000000"));
    const auto back = Decode<Client::ScanResult>(reply);
    ASSERT_EQ(back.wire_entries.size(), 1u);
    EXPECT_EQ(back.wire_entries[0].serial, "s");
    EXPECT_EQ(back.wire_entries[0].uptime, 1000u);
}

TEST(ClientRecordLayoutTest, NarrowEnumerationsAreWidenedAndNarrowedBack)
{
    const std::map<std::uint32_t, Client::CustomTopologySetInfo> set = {
        {5, {static_cast<Client::CUSTOM_TOPOLOGY_CODE>(200), 7}}};
    // 200 is widened to 4 bytes, c8000000.
    EXPECT_EQ(EncodeHex(set), Compact(P + "01000000 00000000 " + P + "05000000 " + P + "c8000000 07000000"));

    // A reader keeps the low 8 bits of the 4 bytes.
    const auto listed = Decode<std::map<std::uint32_t, Client::CustomTopologyListInfo>>(
        Unhex(P + "01000000 00000000 " + P + "05000000 " + P + "c8010000 07000000"));
    // The reader got 0x1c8 and kept its low 8 bits, 0xc8, which is 200.
    EXPECT_EQ(static_cast<int>(listed.at(5).code), 200);

    Client::MeshSystemStatus status;
    status.status = Client::MESH_SYSTEM_STATUS_WARNING;
    status.status_msg = Client::MESH_SYSTEM_STATUS_MSG_OFFLINE;
    status.nodes.push_back({1, Client::NETWORK_STATUS_OFFLINE, Client::NODE_STATUS_ERROR,
                            Client::NODE_STATUS_MSG_TIMEOUT_REBOOT});
    // The 16-bit status codes also go out in 4 bytes: warning as 02000000, the message as
    // 07000000, and each node field likewise.
    EXPECT_EQ(EncodeHex(status), Compact(P + "02000000 07000000 " + P + "01000000 00000000 " + P +
                                         "01000000 01000000 03000000 06000000"));
}

TEST(ClientRecordLayoutTest, MacMapsCarryTheTextAndKeepIllFormedTexts)
{
    const std::map<std::string, std::map<SDK::Mac, SDK::Mac>> topology = {
        {"n", {{SDK::Mac("00:4b:9e:00:00:01"), SDK::Mac("00:4b:9e:00:00:02")}}}};
    const std::string mac1 = Hex("00:4b:9e:00:00:01");
    const std::string mac2 = Hex("00:4b:9e:00:00:02");
    // A Mac is written as its text: length 0x11, then the bytes of its 17 characters. The pair and
    // Mac preambles both precede the first key.
    const std::string expected = P + "01000000 00000000 " + P + "01000000 6e " + P + "01000000 00000000 " + P + P +
                                 "11000000 " + mac1 + " 11000000 " + mac2;
    EXPECT_EQ(EncodeHex(topology), Compact(expected));

    // A text that is no address is read as it is and reports so.
    const std::string odd = P + "01000000 00000000 " + P + "01000000 6e " + P + "01000000 00000000 " + P + P +
                            "02000000 7a7a 11000000 " + mac2;
    // The key is the 2-byte text zz. It is kept as it came, and only the well-formed value reports
    // IsFormalized.
    const auto back = Decode<std::map<std::string, std::map<SDK::Mac, SDK::Mac>>>(Unhex(odd));
    ASSERT_EQ(back.at("n").size(), 1u);
    EXPECT_EQ(back.at("n").begin()->first.ToString(), "zz");
    EXPECT_FALSE(back.at("n").begin()->first.IsFormalized());
    EXPECT_TRUE(back.at("n").begin()->second.IsFormalized());
}

TEST(ClientRecordHostileTest, AddressCountsBeyondTheAddressAreRefused)
{
    // A legacy entry alone: its MAC count sits after two empty strings.
    const std::string head = P + kEmptyList + kEmptyList + P + "01000000 00000000 " + P + "00000000 00000000 " + P;
    const std::string tail = "0000000000000000 00 00";
    // A count of 7 is refused even with 7 octets present, since the address holds 6.
    EXPECT_EQ(DecodeFailure<Client::ScanResult>(Unhex(head + "07000000 01020304050607 " + tail)),
              archive_exception::array_size_too_short);
    // A count far beyond the bytes left is still a count beyond the address,
    // not a short input.
    EXPECT_EQ(DecodeFailure<Client::ScanResult>(Unhex(head + "ffffffff")), archive_exception::array_size_too_short);
    // Even with no octets after it, 7 is refused by size, so the count is checked before any octet
    // is read.
    EXPECT_EQ(DecodeFailure<Client::ScanResult>(Unhex(head + "07000000")), archive_exception::array_size_too_short);
    // A count the address holds, with the octets cut short, is a short input.
    EXPECT_EQ(DecodeFailure<Client::ScanResult>(Unhex(head + "06000000 0102")), archive_exception::input_stream_error);

    // Counts below 6 are accepted: 4 octets fill the first four and the rest stay zero, and a
    // count of 0 leaves all six zero.
    const auto four = Decode<Client::ScanResult>(Unhex(head + "04000000 aabbccdd " + tail));
    EXPECT_EQ(OctetsHex(four.legacy_wireless_entries.at(0).mac), "aabbccdd0000");
    const auto none = Decode<Client::ScanResult>(Unhex(head + "00000000 " + tail));
    EXPECT_EQ(OctetsHex(none.legacy_wireless_entries.at(0).mac), "000000000000");

    Client::RepeaterAccessInfo access;
    std::string bytes = kest::test::records::Encode(std::map<std::uint32_t, Client::RepeaterAccessInfo>{{1, access}});
    // With every field at its default, the first 10000000 is taken as the IPv6 address's count of
    // 16.
    const std::size_t count_at = bytes.find(Unhex("10000000"));
    ASSERT_NE(count_at, std::string::npos);
    bytes.replace(count_at, 4, Unhex("11000000"));
    // The count is raised to 17 with one more byte inserted, so the input is not short and only
    // the size limit can refuse it.
    bytes.insert(count_at + 4, 1, '\0');
    using AccessMap = std::map<std::uint32_t, Client::RepeaterAccessInfo>;
    EXPECT_EQ(DecodeFailure<AccessMap>(bytes), archive_exception::array_size_too_short);
}

TEST(ClientRecordHostileTest, RepliesThatEndEarlyFailWithTheStreamError)
{
    Client::JoinReturnInfo info;
    info.macs = {Ether("010203040506")};
    const std::string whole = kest::test::records::Encode(info);
    // Cutting at empty input, inside the first preamble, right after it, mid-record, and one byte
    // before the end all give the stream error.
    for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{5}, whole.size() / 2, whole.size() - 1}) {
        EXPECT_EQ(DecodeFailure<Client::JoinReturnInfo>(whole.substr(0, cut)), archive_exception::input_stream_error)
            << cut;
    }
    // Bytes after a complete record are left alone.
    EXPECT_EQ(DecodeFailure<Client::JoinReturnInfo>(whole + "xyz"), archive_exception::no_exception);
}
