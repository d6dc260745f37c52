/*
 * Checks GetBssid, which gives an interface's hardware address as lowercase colon text. A veth
 * pair made with a mixed-case address and lo show known values. Unknown, empty, path-like, spaced
 * or over-long names give an empty string.
 */
#include "kestwirelesscore/wifi_utils.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"

using kestwireless::wifi::utils::GetBssid;

namespace {

TEST(GetBssid, ReadsTheKernelAddressOfAnInterface)
{
    const auto r = kest::test::RunProgram({"ip", "link", "add", "veth0", "address", "00:4B:9E:01:02:03", "type", "veth",
                                    "peer", "name", "veth1"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(GetBssid("veth0"), "00:4b:9e:01:02:03");
    EXPECT_EQ(GetBssid("lo"), "00:00:00:00:00:00");
}

TEST(GetBssid, GivesEmptyForUnknownOrInvalidNames)
{
    for (const char* name : {"nosuch0", "", ".", "..", "../lo", "lo/", "a b", "0123456789abcdef"}) {
        EXPECT_EQ(GetBssid(name), "") << name;
    }
}

}  // namespace
