/*
 * Checks the static text helpers of IPAddress and the text an instance holds. In the
 * classification table, CheckIPType gives 1 for the IPv4 row, 2 for IPv6 rows and 0 for any text
 * that must be rejected, and the link-local and multicast predicates are checked beside it. Zone
 * appending and normalisation are checked on zoned, unzoned and non-IPv6 texts. The last tests
 * show that an IPAddress keeps its text through construction, assignment and copying, and that the
 * text it hands back parses with inet_pton.
 */
#include "kestnet/ip_address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using kest::net::utils::IPAddress;

namespace {

// One row of the classification table: the text, the CheckIPType code it must get (0 for a
// rejected text) and the two IPv6 predicates.
struct AddressCase {
    const char* text;
    int type;
    bool linkLocal;
    bool multicast;
};

// The febf and fec0 rows bracket fe80::/10. fe80 is 1111111010 in its top ten bits and febf
// (1111111010 11…) keeps them, while fec0 (1111111011 00…) does not. An empty zone after % makes
// the whole text invalid rather than merely not link-local.
const AddressCase kAddressCases[] = {AddressCase{"192.168.1.1", 1, false, false},
                                         AddressCase{"fe80::1", 2, true, false},
                                         AddressCase{"FE80::24b:9eff:fe01:203", 2, true, false},
                                         AddressCase{"febf::1", 2, true, false},    // last of fe80::/10
                                         AddressCase{"fec0::1", 2, false, false},   // just outside it
                                         AddressCase{"fe80::1%eth0", 2, true, false},
                                         AddressCase{"fe80::1%", 0, false, false},  // empty zone
                                         AddressCase{"2001:db8::1", 2, false, false},
                                         AddressCase{"ff02::1", 2, false, true},
                                         AddressCase{"not an address", 0, false, false},
                                         AddressCase{"", 0, false, false}};

TEST(IPAddress, ClassifiesTexts)
{
    // Each row checks all three functions and streams the text, so a failure names its row.
    for (const AddressCase& c : kAddressCases) {
        EXPECT_EQ(IPAddress::CheckIPType(c.text), c.type) << c.text;
        EXPECT_EQ(IPAddress::IsIPv6LinkLocal(c.text), c.linkLocal) << c.text;
        EXPECT_EQ(IPAddress::IsIPv6Multicast(c.text), c.multicast) << c.text;
    }
}

TEST(IPAddress, AppendsTheZoneOnlyToUnzonedLinkLocalAddresses)
{
    EXPECT_EQ(IPAddress::AppendIPv6LinkLocalIndex("fe80::1", "eth0"), "fe80::1%eth0");
    // A text that already carries a zone keeps that zone instead of gaining a second one.
    EXPECT_EQ(IPAddress::AppendIPv6LinkLocalIndex("fe80::1%br0", "eth0"), "fe80::1%br0");
    EXPECT_EQ(IPAddress::AppendIPv6LinkLocalIndex("2001:db8::1", "eth0"), "2001:db8::1");
    EXPECT_EQ(IPAddress::AppendIPv6LinkLocalIndex("10.0.0.1", "eth0"), "10.0.0.1");
    // An empty zone name leaves the address as it is, so the result never ends in a bare %, which
    // the table shows CheckIPType rejects.
    EXPECT_EQ(IPAddress::AppendIPv6LinkLocalIndex("fe80::1", ""), "fe80::1");
}

TEST(IPAddress, NormalisesIPv6TextsAndKeepsOthers)
{
    // Uppercase and leading zeros are dropped and the run of zero groups collapses to ::. In the
    // next case the zone suffix passes through unchanged.
    EXPECT_EQ(IPAddress::NormalizeIPv6("FE80:0000:0000:0000:0000:0000:0000:0001"), "fe80::1");
    EXPECT_EQ(IPAddress::NormalizeIPv6("fe80:0::1%eth0"), "fe80::1%eth0");
    EXPECT_EQ(IPAddress::NormalizeIPv6("10.0.0.1"), "10.0.0.1");
}

TEST(IPAddress, HoldsItsText)
{
    IPAddress a("fe80::1");
    EXPECT_EQ(a.ToString(), "fe80::1");
    // Assigning a std::string replaces the held text, and ToCString then returns the new text.
    a = std::string("10.0.0.2");
    EXPECT_STREQ(a.ToCString(), "10.0.0.2");
}

TEST(IPAddress, TextsCallersMakeAreTakenBackByInetPton)
{
    // The wired scan makes its values from the multicast group, an
    // interface's link-local text and the inet_ntop text of a probe's source,
    // and passes ToCString to inet_pton.
    in6_addr source{};
    ASSERT_EQ(inet_pton(AF_INET6, "fe80::24b:9eff:fe01:203", &source), 1);
    char ntop[INET6_ADDRSTRLEN] = {};
    ASSERT_NE(inet_ntop(AF_INET6, &source, ntop, sizeof ntop), nullptr);
    for (const std::string& text : {std::string("ff02::1"), std::string("fe80::1"), std::string(ntop)}) {
        // Each text is checked through a copy, so the copy constructor's result is what must equal
        // the input and parse back. inet_pton returns 1 only for a well-formed IPv6 text.
        const IPAddress original(text);
        const IPAddress copy(original);
        EXPECT_EQ(copy.ToString(), text);
        in6_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET6, copy.ToCString(), &parsed), 1) << text;
    }
}

}  // namespace
