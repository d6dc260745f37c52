/*
 * Exercises Mac: parsing and printing colon text, splitting it into OUI and device halves,
 * recognising and converting vendor OUI variants, 48-bit add and subtract, random locally
 * administered prefixes, taking an address from IPv6 link-local bytes, and conversion to
 * ether_addr. The failure paths return -1, leave the output argument as it was and write a syslog
 * line. The Logged helper finds those lines by their "mac:<line>" prefix.
 */
#include "kestmesh/mac.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "support/syslog_capture.hpp"

using KEST::MESH::SDK::Mac;
using kest::net::utils::IPAddress;
using testing::HasSubstr;

namespace {

// True when some of the captured messages reads "mac:<line> <text>".
bool Logged(const std::vector<std::string>& messages, const std::string& text)
{
    // The prefix test is rfind at position 0. The leading space in " " + text makes the match fall
    // after the line number, not inside it.
    for (const auto& m : messages) {
        if (m.rfind("mac:", 0) == 0 && m.find(" " + text) != std::string::npos) return true;
    }
    return false;
}

TEST(MacText, StrToMacNeedsSeventeenCharactersAndSixFields)
{
    struct Case {
        const char* text;
        int result;
    } cases[] = {{"00:4b:9e:01:02:03", 0}, {"FF:ff:00:10:20:30", 0}, {"0:1:2:3:4:5", -1},
                 {"00:4b:9e:01:02:03:", -1}, {"00:4b:9e:01:02", -1}, {"00:4b:9e:01:02:zz", -1},
                 {"004b9e010203", -1}, {"", -1}};
    for (const auto& c : cases) {
        // The octets are pre-filled with 0xee, so any write on a failed parse would show. The
        // cases accept upper or lower case, but reject single-digit fields, a trailing colon, five
        // fields, non-hex digits, bare digits and an empty string.
        unsigned char octets[6] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
        EXPECT_EQ(Mac::StrToMac(c.text, octets), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_EQ(octets[0], 0xee) << c.text;  // untouched on failure
        }
    }
    ether_addr addr{};
    ASSERT_EQ(Mac::StrToMac("60:3c:d5:aa:bb:cc", addr), 0);
    const unsigned char expected[6] = {0x60, 0x3c, 0xd5, 0xaa, 0xbb, 0xcc};
    EXPECT_EQ(0, std::memcmp(addr.ether_addr_octet, expected, 6));

    std::string text;
    // MacToStr prints lower-case hex with colons, the same text as Mac::ToString.
    EXPECT_EQ(Mac::MacToStr(addr, text), 0);
    EXPECT_EQ(text, "60:3c:d5:aa:bb:cc");
    EXPECT_EQ(Mac(addr).ToString(), "60:3c:d5:aa:bb:cc");
}

TEST(MacParts, SplitsFormalizedAddressesAndRefusesOthers)
{
    kest::test::SyslogCapture log;
    // The input is upper case and every part comes out lower case, so the parts are taken from the
    // normalised text. For example, 60:3C:D5:AA:BB:CC gives OUI "60:3c:d5", device "aa:bb:cc" and
    // digits "603cd5aabbcc".
    const Mac mac("60:3C:D5:AA:BB:CC");
    std::string oui, device, digits;
    EXPECT_EQ(Mac::ExtractOUI(mac, oui), 0);
    EXPECT_EQ(Mac::ExcludeOUI(mac, device), 0);
    EXPECT_EQ(Mac::ExcludeColon(mac, digits), 0);
    EXPECT_EQ(oui, "60:3c:d5");
    EXPECT_EQ(device, "aa:bb:cc");
    EXPECT_EQ(digits, "603cd5aabbcc");

    // A five-field address is refused by all three splitters, and out still reads "kept" after all
    // of them.
    const Mac bad("60:3c:d5:aa:bb");
    std::string out = "kept";
    EXPECT_EQ(Mac::ExtractOUI(bad, out), -1);
    EXPECT_EQ(Mac::ExcludeOUI(bad, out), -1);
    EXPECT_EQ(Mac::ExcludeColon(bad, out), -1);
    EXPECT_EQ(out, "kept");
    ASSERT_TRUE(log.WaitFor("Please give a valid mac address"));
}

TEST(MacBackhaul, RecognisesOnlyTheBackhaulOUIs)
{
    struct Case {
        const char* text;
        bool backhaul;
    } cases[] = {{"16:4b:9e:00:00:01", true},  {"76:3c:d5:10:20:30", true},  {"16:4B:9E:00:00:01", true},
                 {"00:4b:9e:00:00:01", false}, {"12:4b:9e:00:00:01", false}, {"02:4b:9e:00:00:01", false},
                 {"00:00:00:00:00:00", false}, {"16:4b:9e", false}};
    // Only 16:4b:9e and 76:3c:d5 count, in either case. The base OUI, its 12: and 02: variants,
    // the all-zero address, a three-field text and a default Mac do not.
    for (const auto& c : cases) EXPECT_EQ(Mac(c.text).IsKestBackhaulPrefix(), c.backhaul) << c.text;
    EXPECT_FALSE(Mac().IsKestBackhaulPrefix());
}

TEST(MacPrefix, ConvertsVendorOUIsToTheirVariants)
{
    using Convert = int (*)(const Mac&, Mac&);
    struct Case {
        Convert convert;
        const char* in;
        const char* out;
    } cases[] = {
        {Mac::ConvertToKestGuestPrefix, "00:4b:9e:01:02:03", "02:4b:9e:01:02:03"},
        {Mac::ConvertToKestBackhaulPrefix, "00:4b:9e:01:02:03", "16:4b:9e:01:02:03"},
        {Mac::ConvertToKestBackhaulSTAPrefix, "00:4b:9e:01:02:03", "12:4b:9e:01:02:03"},
        {Mac::ConvertToKestGuestPrefix, "60:3c:d5:aa:bb:cc", "62:3c:d5:aa:bb:cc"},
        {Mac::ConvertToKestBackhaulPrefix, "60:3c:d5:aa:bb:cc", "76:3c:d5:aa:bb:cc"},
        {Mac::ConvertToKestBackhaulSTAPrefix, "60:3c:d5:aa:bb:cc", "72:3c:d5:aa:bb:cc"},
    };
    // In these cases, guest, backhaul and backhaul-STA results equal the first octet OR-ed with
    // 0x02, 0x16 and 0x12: 0x60 becomes 0x62, 0x76 and 0x72, and 0x00 becomes 0x02, 0x16 and 0x12.
    // The other five octets are unchanged.
    for (const auto& c : cases) {
        Mac out;
        EXPECT_EQ(c.convert(Mac(c.in), out), 0) << c.in;
        EXPECT_EQ(out.ToString(), c.out) << c.in;
    }
}

TEST(MacPrefix, RefusesForeignVariantAndInvalidAddresses)
{
    kest::test::SyslogCapture log;
    Mac out("aa:aa:aa:aa:aa:aa");
    // Only a base vendor OUI converts. An existing variant (02:, 16:), a foreign OUI and the zero
    // address are each refused, and out keeps its value through all eight calls.
    for (const char* text : {"02:4b:9e:aa:bb:cc", "16:4b:9e:aa:bb:cc", "00:11:22:33:44:55", "00:00:00:00:00:00"}) {
        EXPECT_EQ(Mac::ConvertToKestGuestPrefix(Mac(text), out), -1) << text;
        EXPECT_EQ(Mac::ConvertToKestBackhaulPrefix(Mac(text), out), -1) << text;
    }
    EXPECT_EQ(out.ToString(), "aa:aa:aa:aa:aa:aa");
    EXPECT_EQ(Mac::ConvertToKestBackhaulSTAPrefix(Mac("not a mac"), out), -1);
    EXPECT_EQ(out.ToString(), "aa:aa:aa:aa:aa:aa");
    // A valid address with a foreign OUI and text that fails to parse are logged with different
    // messages.
    const auto messages = log.Messages();
    EXPECT_TRUE(Logged(messages, "The input mac does not start with Kestrova OUI: 02:4b:9e:aa:bb:cc"));
    EXPECT_TRUE(Logged(messages, "The input mac is invalid: not a mac"));
}

TEST(MacArithmetic, AddsAcrossAllSixOctets)
{
    struct Case {
        const char* in;
        int operand;
        int result;
        const char* out;
    } cases[] = {
        {"00:4b:9e:00:00:05", -5, 0, "00:4b:9e:00:00:00"},
        {"00:4b:9e:00:00:05", -6, 0, "00:4b:9d:ff:ff:ff"},
        {"00:4b:9e:ff:ff:ff", 1, 0, "00:4b:9f:00:00:00"},
        {"00:4b:9e:01:02:03", 0, 0, "00:4b:9e:01:02:03"},
        {"ff:ff:ff:ff:ff:fe", 1, 0, "ff:ff:ff:ff:ff:ff"},
        // outside 0 .. 2^48-1: the output holds the rejected digits
        {"00:00:00:00:00:00", -1, -1, "ffffffffffffffff"},
        {"ff:ff:ff:ff:ff:ff", 1, -1, "1000000000000"},
    };
    // The six octets act as one 48-bit number. 00:00:05 minus 6 borrows into the OUI, giving
    // 00:4b:9d:ff:ff:ff, and ff:ff:ff plus 1 carries into 9f. A result outside 0 .. 2^48-1 returns
    // -1. For 0 - 1, out shows 64-bit all-ones as sixteen f's. For 2^48, out shows the 13 digits
    // "1000000000000".
    for (const auto& c : cases) {
        Mac out;
        EXPECT_EQ(Mac::CalculateMac(Mac(c.in), c.operand, out), c.result) << c.in << " " << c.operand;
        EXPECT_EQ(out.ToString(), c.out) << c.in << " " << c.operand;
    }
}

TEST(MacArithmetic, LogsRefusals)
{
    kest::test::SyslogCapture log;
    Mac out;
    // A valid address whose result is out of range, and an unparsable address, produce the two
    // different messages.
    EXPECT_EQ(Mac::CalculateMac(Mac("00:00:00:00:00:00"), -1, out), -1);
    EXPECT_EQ(Mac::CalculateMac(Mac("00:00"), 1, out), -1);
    const auto messages = log.Messages();
    EXPECT_TRUE(Logged(messages, "Failed to calculate new MAC with operand: -1, MAC:00:00:00:00:00:00"));
    EXPECT_TRUE(Logged(messages, "The input mac is invalid: 00:00"));
}

TEST(MacArithmetic, OutputMayBeTheInput)
{
    kest::test::SyslogCapture log;
    Mac mac("00:4b:9e:ff:ff:ff");
    // Output and input may be the same object. On the failing call, the log still names the
    // original ff:ff:ff:ff:ff:ff.
    EXPECT_EQ(Mac::CalculateMac(mac, 1, mac), 0);
    EXPECT_EQ(mac.ToString(), "00:4b:9f:00:00:00");
    Mac top("ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(Mac::CalculateMac(top, 1, top), -1);
    EXPECT_TRUE(Logged(log.Messages(), "Failed to calculate new MAC with operand: 1, MAC:ff:ff:ff:ff:ff:ff"));
}

TEST(MacRandom, PrefixIsLocallyAdministeredUnicastHex)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string text;
        // Each of the 200 draws must be 17 characters, with a colon at every third position and
        // lower-case hex elsewhere.
        ASSERT_EQ(Mac::GenRandomLocalPrefixMac(17, text), 0);
        ASSERT_EQ(text.size(), 17u);
        for (std::size_t p = 0; p < text.size(); ++p) {
            if (p % 3 == 2) {
                ASSERT_EQ(text[p], ':') << text;
            } else {
                ASSERT_NE(std::string("0123456789abcdef").find(text[p]), std::string::npos) << text;
            }
        }
        // second digit: bit 1 (local) set, bit 0 (group) clear
        EXPECT_NE(std::string("26ae").find(text[1]), std::string::npos) << text;
        EXPECT_TRUE(Mac(text).IsFormalized());
        seen.insert(text);
    }
    // More than 195 distinct values out of 200 draws are required.
    EXPECT_GT(seen.size(), 195u);  // not a fixed or poorly seeded sequence

    std::string oui;
    // Length 8 stops at "xx:xx:xx". Length 0 still succeeds and overwrites the argument with an
    // empty string.
    ASSERT_EQ(Mac::GenRandomLocalPrefixMac(8, oui), 0);
    EXPECT_EQ(oui.size(), 8u);
    EXPECT_EQ(oui[2], ':');
    std::string none = "x";
    ASSERT_EQ(Mac::GenRandomLocalPrefixMac(0, none), 0);
    EXPECT_EQ(none, "");
}

TEST(MacRandom, RefusesMoreThanSeventeenCharacters)
{
    kest::test::SyslogCapture log;
    std::string out = "untouched";
    // One character more than a full address is refused, and the output string is not touched.
    EXPECT_EQ(Mac::GenRandomLocalPrefixMac(18, out), -1);
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(log.WaitFor("random mac size can not be bigger than MAC_ADDR_LENGTH."));
}

TEST(MacRandom, RandomOUIKeepsTheDevicePart)
{
    Mac out;
    ASSERT_EQ(Mac::ConvertToRandomOUIPrefix(Mac("00:4b:9e:01:02:03"), out), 0);
    EXPECT_TRUE(out.IsFormalized());
    // From position 8 on, the text is the original device half, so only the OUI is replaced. The
    // second digit check shows the new OUI is also locally administered unicast.
    EXPECT_EQ(out.ToString().substr(8), ":01:02:03");
    EXPECT_NE(std::string("26ae").find(out.ToString()[1]), std::string::npos);

    kest::test::SyslogCapture log;
    Mac kept("aa:aa:aa:aa:aa:aa");
    EXPECT_EQ(Mac::ConvertToRandomOUIPrefix(Mac("bogus"), kept), -1);
    EXPECT_EQ(kept.ToString(), "aa:aa:aa:aa:aa:aa");
    ASSERT_TRUE(log.WaitFor("The input mac is invalid: bogus"));
}

TEST(MacLinkLocal, TakesTheAddressFromLinkLocalBytes)
{
    struct Case {
        const char* address;
        int result;
        const char* mac;
    } cases[] = {
        {"fe80::24b:9eff:fe01:203", 0, "02:4b:9e:01:02:03"},
        {"fe80::1", 0, "02:00:00:00:00:01"},
        {"fe80::623c:d5ff:feaa:bbcc%eth0", 0, "02:3c:d5:aa:bb:cc"},  // the zone is no part of the address
        {"2001:db8::1", -1, "aa:aa:aa:aa:aa:aa"},
        {"192.168.1.1", -1, "aa:aa:aa:aa:aa:aa"},
    };
    // In the three link-local cases, the first octet comes out 02 whether the address bytes hold
    // 0x02, 0x00 or 0x62. Octets two and three come from the interface id's second and third
    // bytes, octets four to six come from its last three bytes, and its two middle bytes are
    // unused. Global and IPv4 addresses return -1 and leave out as it was.
    for (const auto& c : cases) {
        Mac out("aa:aa:aa:aa:aa:aa");
        EXPECT_EQ(Mac::GetFromIPv6LinkLocalAddress(IPAddress(c.address), out), c.result) << c.address;
        EXPECT_EQ(out.ToString(), c.mac) << c.address;
    }
    kest::test::SyslogCapture log;
    Mac out;
    // Logs the non-link-local refusal with the address text in brackets.
    Mac::GetFromIPv6LinkLocalAddress(IPAddress("2001:db8::1"), out);
    ASSERT_TRUE(log.WaitFor("Can't parse mac from non link local address [2001:db8::1]."));
}

TEST(MacEther, ToEtherAddrGivesTheOctetsOrThrows)
{
    // A formalized address gives its six octets in order, including the trailing 0xff.
    const ether_addr addr = Mac("00:4b:9e:01:02:ff").ToEtherAddr();
    const unsigned char expected[6] = {0x00, 0x4b, 0x9e, 0x01, 0x02, 0xff};
    EXPECT_EQ(0, std::memcmp(addr.ether_addr_octet, expected, 6));

    try {
        Mac("nonsense").ToEtherAddr();
        FAIL() << "no exception";
    } catch (const KEST::MESH::SDK::Exception::RuntimeException& e) {
        // The thrown RuntimeException's what() carries the "mac:ToEtherAddr:" location followed by
        // its message, which is how a caller can tell it apart from the -1 returns.
        EXPECT_THAT(e.what(), testing::StartsWith("mac:ToEtherAddr:"));
        EXPECT_THAT(e.what(), testing::EndsWith(": Not a formalized MAC"));
    }
}

TEST(MacTables, HoldTheVendorOUIsAndVariants)
{
    // The backhaul table holds exactly the two OUIs that IsKestBackhaulPrefix accepts, and the
    // guest mapping has one entry per base OUI. A default-constructed Mac prints as all zeros.
    EXPECT_EQ(Mac::KestBackhaulOUIList, (std::vector<std::string>{"16:4b:9e", "76:3c:d5"}));
    EXPECT_EQ(Mac::ConvertToKestGuestOUIMapping.size(), 2u);
    EXPECT_EQ(Mac().ToString(), "00:00:00:00:00:00");
}

}  // namespace
