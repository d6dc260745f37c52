// The JSON form of a node found by a wired scan: exact texts for the
// addresses, the signed 32-bit reading of the numbers, and refusals.
#include <gtest/gtest.h>

#include <json/reader.h>
#include <json/writer.h>

#include <climits>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/ethernet_scan_reply_entry.hpp"
#include "response_fixture.hpp"

using namespace kest::test::wired;
using KEST::MESH::SDK::Exception::MalformedPacketException;
using KEST::MESH::SDK::Exception::RuntimeException;
using KEST::MESH::SDK::ScanWired::EthernetScanReplyEntry;

namespace {

// Copies SampleResponse but uses its own os_build_num 1234, uptime 3600 and country_compatibility
// true, values that differ from the response fixture.
EthernetScanReplyEntry SampleEntry()
{
    const auto r = SampleResponse();
    return EthernetScanReplyEntry(r.os_name, r.unique, r.serial, r.os_version, 1234, r.os_update_num, r.mac_address,
                                  r.ipv6_address, r.access_port, 3600, true);
}

// A parse error fails the test through EXPECT_TRUE, but whatever value was read is still returned.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

// With empty indentation the writer puts a value on one line, so two values compare as plain
// strings.
std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

TEST(EthernetScanReplyEntry, ToJsonWritesElevenKeysWithAddressTexts)
{
    const Json::Value json = SampleEntry().ToJson();
    const Json::Value expected = Parse(R"({
        "unique": "0123456789abcdef", "serial": "SN123", "os_name": "KestOS", "os_build_num": 1234,
        "os_update_num": 7, "os_version": "", "mac_address": "0a:1b:2c:3d:4e:5f", "ipv6_address": "fe80::1",
        "access_port": 443, "uptime": 3600, "country_compatibility": true})");
    // Compared as text: jsoncpp tells signed from unsigned numbers apart.
    EXPECT_EQ(Compact(json), Compact(expected));
    // Eleven keys, one for each constructor argument of the entry.
    EXPECT_EQ(json.size(), 11u);
    EXPECT_TRUE(json["country_compatibility"].isBool());
    // Reading the written JSON back gives an equal entry.
    EXPECT_TRUE(EthernetScanReplyEntry::FromJson(json) == SampleEntry());
}

TEST(EthernetScanReplyEntry, FromJsonReadsNumbersAsSigned32BitValues)
{
    struct Case {
        const char* key;
        Json::Value value;
        std::function<bool(const EthernetScanReplyEntry&)> check;
    };
    // Numbers are read as signed 32-bit and then narrowed or widened. Uptime -1 widens to all ones
    // (ULLONG_MAX). Port 65537 keeps its low 16 bits (1). Update number 300 keeps its low 8 bits
    // (300 - 256 = 44). Build number -1 becomes UINT_MAX. A one-digit MAC octet, an upper-case
    // uncompressed IPv6 text and an unknown key are all accepted.
    const Case cases[] = {
        {"uptime", -1, [](const auto& e) { return e.uptime == ULLONG_MAX; }},
        {"access_port", 65537, [](const auto& e) { return e.access_port == 1; }},
        {"os_update_num", 300, [](const auto& e) { return e.os_update_num == 44; }},
        {"os_build_num", -1, [](const auto& e) { return e.os_build_num == UINT_MAX; }},
        {"mac_address", "0:1b:2c:3d:4e:5f", [](const auto& e) { return e.mac_address.ether_addr_octet[0] == 0; }},
        {"ipv6_address", "FE80:0::0001", [](const auto& e) { return e.ipv6_address.s6_addr[15] == 1; }},
        {"extra", "ignored", [](const auto& e) { return e == SampleEntry(); }},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh valid JSON and changes only one key.
        Json::Value json = SampleEntry().ToJson();
        json[c.key] = c.value;
        EXPECT_TRUE(c.check(EthernetScanReplyEntry::FromJson(json))) << c.key;
    }
}

TEST(EthernetScanReplyEntry, FromJsonRefusesMissingWrongAndIllFormedValues)
{
    struct Case {
        const char* key;
        Json::Value value;  // null: the key is removed
        std::string message;
    };
    // 3000000000 is refused because it is above the signed 32-bit maximum, even as an unsigned
    // JSON number. The other cases cover a removed key, a value of the wrong JSON type, an IPv4
    // text where IPv6 is due, and a MAC with five octets.
    const Case cases[] = {
        {"uptime", Json::Value(Json::UInt64(3000000000u)), "Ill-formed json"},
        {"country_compatibility", Json::Value(), "Ill-formed json"},
        {"country_compatibility", "true", "Ill-formed json"},
        {"unique", 5, "Ill-formed json"},
        {"os_build_num", "1234", "Ill-formed json"},
        {"access_port", 1.5, "Ill-formed json"},
        {"serial", Json::Value(), "Ill-formed json"},
        {"ipv6_address", "1.2.3.4", "Ill-formed IPv6 address [1.2.3.4]"},
        {"mac_address", "0a:1b:2c:3d:4e", "ether_aton failed on [0a:1b:2c:3d:4e]"},
        {"mac_address", "not a mac", "ether_aton failed on [not a mac]"},
    };
    for (const auto& c : cases) {
        Json::Value json = SampleEntry().ToJson();
        if (c.value.isNull()) {
            // A null in the table means the key is removed rather than set to null.
            json.removeMember(c.key);
        } else {
            json[c.key] = c.value;
        }
        try {
            EthernetScanReplyEntry::FromJson(json);
            ADD_FAILURE() << c.key << " accepted";
        } catch (const MalformedPacketException& e) {
            ADD_FAILURE() << "not a packet error: " << e.what();
        } catch (const RuntimeException& e) {
            EXPECT_TRUE(EndsWith(e.what(), ": " + c.message)) << c.key << ": " << e.what();
        }
    }
    // A root that is not an object, whether an array or a string, is refused too.
    EXPECT_THROW(EthernetScanReplyEntry::FromJson(Json::Value(Json::arrayValue)), RuntimeException);
    EXPECT_THROW(EthernetScanReplyEntry::FromJson(Json::Value("text")), RuntimeException);
}
