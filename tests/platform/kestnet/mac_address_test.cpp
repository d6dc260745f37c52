/*
 * Checks MacAddress text handling. Colon- or dash-separated octets, or twelve bare hex digits in
 * either case, become lowercase colon-separated text and report IsFormalized; malformed texts are
 * kept exactly as given and report false. Further tests cover the all-zero default, equality and
 * set ordering on the normalised form, and whether ether_aton_r reads each normalised text back to
 * the same six bytes.
 */
#include "kestnet/mac_address.hpp"

#include <gtest/gtest.h>
#include <netinet/ether.h>

#include <set>

using kest::net::utils::MacAddress;

namespace {

struct TextCase {
    const char* input;
    bool formalized;
    const char* text;  // ToString
};

// Malformed inputs come back unchanged from ToString, so only IsFormalized tells a caller the text
// is valid. Eleven and thirteen bare digits bracket the twelve required, and a trailing colon is
// refused.
const TextCase kTextCases[] = {
                    TextCase{"00:4b:9e:01:02:03", true, "00:4b:9e:01:02:03"},
                    TextCase{"00:4B:9E:0A:0B:0C", true, "00:4b:9e:0a:0b:0c"},
                    TextCase{"004B9E0a0b0c", true, "00:4b:9e:0a:0b:0c"},
                    TextCase{"00-4b-9e-01-02-03", true, "00:4b:9e:01:02:03"},
                    // mixed separators, short octets, bad digits, wrong lengths
                    TextCase{"00:4b-9e:01:02:03", false, "00:4b-9e:01:02:03"},
                    TextCase{"0:1:2:3:4:5", false, "0:1:2:3:4:5"},
                    TextCase{"00:4b:9e:01:02:0g", false, "00:4b:9e:01:02:0g"},
                    TextCase{"004b9e01020", false, "004b9e01020"},
                    TextCase{"004b9e0102030", false, "004b9e0102030"},
                    TextCase{"00:4b:9e:01:02:03:", false, "00:4b:9e:01:02:03:"},
                    TextCase{"", false, ""}};

TEST(MacAddress, NormalisesWellFormedTextsAndKeepsOthers)
{
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.input);
        const MacAddress mac(c.input);
        EXPECT_EQ(mac.IsFormalized(), c.formalized);
        EXPECT_EQ(mac.ToString(), c.text);
        EXPECT_STREQ(mac.ToCString(), c.text);
    }
}

TEST(MacAddress, DefaultIsTheZeroAddress)
{
    const MacAddress mac;
    EXPECT_TRUE(mac.IsFormalized());
    EXPECT_EQ(mac.ToString(), "00:00:00:00:00:00");
}

TEST(MacAddress, EqualityFollowsTheNormalForm)
{
    EXPECT_EQ(MacAddress("004B9E010203"), MacAddress("00:4b:9e:01:02:03"));
    EXPECT_NE(MacAddress("00:4b:9e:01:02:03"), MacAddress("00:4b:9e:01:02:04"));
}

TEST(MacAddress, WellFormedTextsAreReadBackByEtherAtonAndOrderedByText)
{
    // Callers hand ToCString to ether_aton_r to fill their socket addresses.
    for (const TextCase& c : kTextCases) {
        if (!c.formalized) continue;
        SCOPED_TRACE(c.input);
        ether_addr addr{};
        ASSERT_NE(ether_aton_r(MacAddress(c.input).ToCString(), &addr), nullptr);
        // Eighteen bytes hold six two-digit octets and five colons, which make seventeen
        // characters, plus the terminator.
        char back[18] = {};
        // Printing the parsed octets with %02x rebuilds the lowercase colon form, so a match with
        // c.text shows the bytes survived the round trip.
        std::snprintf(back, sizeof back, "%02x:%02x:%02x:%02x:%02x:%02x", addr.ether_addr_octet[0],
                      addr.ether_addr_octet[1], addr.ether_addr_octet[2], addr.ether_addr_octet[3],
                      addr.ether_addr_octet[4], addr.ether_addr_octet[5]);
        EXPECT_EQ(std::string(back), c.text);
    }
    // Two of the three texts normalise to the same address, so the set keeps two elements. The one
    // ending in 03 comes first whatever case it was typed in, which shows that ordering follows
    // the normalised text.
    const std::set<MacAddress> ordered = {MacAddress("00:4B:9E:01:02:04"), MacAddress("00:4b:9e:01:02:03"),
                                          MacAddress("004b9e010203")};
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered.begin()->ToString(), "00:4b:9e:01:02:03");
}

}  // namespace
